#include "visit_list.h"

#include "shown_document.h"
#include "visit_places.h"

#include "core/text.h"
#include "report/browser_line.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>

namespace vantorel {
namespace {

char folded(char c) {
    return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c;
}

// Whether `field` holds `lowerPart`, Latin letters in any case, other bytes
// as they are. No copy: the filter runs over every visit of the log.
bool holds(QByteArrayView field, const QByteArray& lowerPart) {
    const qsizetype n = lowerPart.size();
    if (n == 0)
        return true;
    const char first = lowerPart[0];
    for (qsizetype i = 0; i + n <= field.size(); ++i) {
        if (folded(field[i]) != first)
            continue;
        qsizetype k = 1;
        while (k < n && folded(field[i + k]) == lowerPart[k])
            ++k;
        if (k == n)
            return true;
    }
    return false;
}

// "2026-12-16T09:30" (a time field's value) as "20261216093000"; empty when
// it is not of that shape.
QByteArray spanBound(const QByteArray& text, const char* seconds) {
    QByteArray digits;
    for (const char c : text)
        if (c >= '0' && c <= '9')
            digits += c;
    if (digits.size() < 12)
        return {};
    return digits.left(12) + (digits.size() >= 14 ? digits.mid(12, 2) : QByteArray(seconds));
}

bool passes(const TVisitRecord& visit, VisitPlaces& places, int position,
            const VisitFilter& filter) {
    // The header block is walked only when a browser is asked for.
    if (!holds(visit.IP, filter.ip) || !holds(visit.Document, filter.document) ||
        (!filter.browser.isEmpty() && !holds(userAgentOf(visit.Other), filter.browser)))
        return false;
    if (!filter.from.isEmpty() || !filter.to.isEmpty()) {
        const QByteArray time = sortableTime(visit.Time);
        if (time.isEmpty() || (!filter.from.isEmpty() && time < filter.from) ||
            (!filter.to.isEmpty() && time > filter.to))
            return false;
    }
    return filter.place.isEmpty() || holds(places.of(position, visit.IP).name, filter.place);
}

// A field of a list row: long texts cut, so that a page stays small whatever
// the visitors sent; the report shows them whole. The cut goes back to the
// start of a UTF-8 sequence it would split.
QString rowText(QByteArrayView field, QString (*shown)(QByteArrayView) = fromVisitorText) {
    constexpr qsizetype Shown = 300;
    if (field.size() <= Shown)
        return shown(field);
    qsizetype cut = Shown;
    while (cut > Shown - 3 && (uchar(field[cut]) & 0xC0) == 0x80)
        --cut;
    return shown(field.first(cut)) + u'…';
}

QString programText(QByteArrayView cp1251Text) {
    return fromCp1251(cp1251Text.toByteArray());
}

} // namespace

VisitFilter VisitFilter::fromRequest(const ViewRequest& request) {
    VisitFilter filter;
    const auto text = [&](const char* name) {
        return toCp1251(QString::fromUtf8(request.parameter(name)).trimmed()).toLower();
    };
    filter.ip = text("ip");
    filter.place = text("place");
    filter.document = text("document");
    filter.browser = text("browser");
    filter.from = spanBound(request.parameter("from"), "00");
    filter.to = spanBound(request.parameter("to"), "59");
    return filter;
}

bool VisitFilter::isEmpty() const {
    return ip.isEmpty() && place.isEmpty() && document.isEmpty() && browser.isEmpty() &&
           from.isEmpty() && to.isEmpty();
}

QByteArray sortableTime(const QByteArray& t) {
    // hh:nn:ss dd.mm.yyyy, whatever the separators.
    if (t.size() != 19)
        return {};
    const QByteArray out =
        t.mid(15, 4) + t.mid(12, 2) + t.mid(9, 2) + t.mid(0, 2) + t.mid(3, 2) + t.mid(6, 2);
    for (const char c : out)
        if (c < '0' || c > '9')
            return {};
    return out;
}

bool isInvestigating(const TVisitRecord& visit) {
    return visit.Whois.isEmpty();
}

std::optional<VisitPage> VisitFinder::find(const VisitTables& tables, VisitPlaces& places,
                                           const VisitFilter& filter, int page, int size,
                                           const WorkBudget& budget) {
    VisitPage found;
    const int skip = page * size;
    if (filter.isEmpty()) {
        found.matching = tables.VisitIndex + 1;
        for (int p = tables.VisitIndex - skip; p >= 0 && found.positions.size() < size; --p)
            found.positions.append(p);
        return found;
    }
    auto it = std::find_if(recent_.begin(), recent_.end(),
                           [&](const Found& f) { return f.filter == filter; });
    if (it == recent_.end()) {
        recent_.push_front({filter, {}, -1});
        if (recent_.size() > Kept)
            recent_.pop_back();
    } else {
        recent_.splice(recent_.begin(), recent_, it);
    }
    Found& f = recent_.front();
    for (int from = f.readUpTo + 1, p = from; p <= tables.VisitIndex; ++p) {
        if (budget.stopsBefore(p, from))
            return std::nullopt;
        if (passes(tables.Visits[p], places, p, filter))
            f.positions.push_back(p);
        f.readUpTo = p;
    }

    found.matching = int(f.positions.size());
    for (int k = found.matching - 1 - skip; k >= 0 && found.positions.size() < size; --k)
        found.positions.append(f.positions[std::size_t(k)]);
    return found;
}

QByteArray visitPageJson(const VisitTables& tables, VisitPlaces& places, const VisitPage& found,
                         int page, int size) {
    QJsonArray rows;
    for (const int p : found.positions) {
        const TVisitRecord& visit = tables.Visits[p];
        QJsonObject row;
        row.insert(QLatin1String("n"), p);
        row.insert(QLatin1String("time"), rowText(visit.Time, programText));
        row.insert(QLatin1String("ip"), rowText(visit.IP, programText));
        row.insert(QLatin1String("peer"), rowText(visit.Peer, programText));
        row.insert(QLatin1String("place"), rowText(places.of(p, visit.IP).name, programText));
        row.insert(QLatin1String("document"), rowText(visit.Document));
        row.insert(QLatin1String("documentDecoded"), rowText(visit.Document, decodedDocument));
        row.insert(QLatin1String("browser"), rowText(userAgentOf(visit.Other)));
        row.insert(QLatin1String("investigating"), isInvestigating(visit));
        rows.append(row);
    }
    QJsonObject json;
    json.insert(QLatin1String("newest"), tables.VisitIndex);
    json.insert(QLatin1String("matching"), found.matching);
    json.insert(QLatin1String("page"), page);
    json.insert(QLatin1String("size"), size);
    json.insert(QLatin1String("rows"), rows);
    return QJsonDocument(json).toJson(QJsonDocument::Compact);
}

} // namespace vantorel
