#include "visit_list.h"

#include "program_text.h"
#include "shown_document.h"
#include "visit_places.h"

#include "agent/agent_book.h"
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

bool isAscii(QByteArrayView bytes) {
    return std::all_of(bytes.begin(), bytes.end(), [](char c) { return uchar(c) < 0x80; });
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

// Whether the text the list shows for a visitor's bytes (visitorTextToUtf8)
// holds `lowerPart`, UTF-8. ASCII is itself in that text and in the bytes,
// so an ASCII part, or a field of ASCII alone, is looked for in the bytes as
// they are; only other parts in other fields need the text made.
bool showsPart(QByteArrayView visitorBytes, const QByteArray& lowerPart) {
    if (isAscii(lowerPart) || isAscii(visitorBytes))
        return holds(visitorBytes, lowerPart);
    return holds(visitorTextToUtf8(visitorBytes), lowerPart);
}

// A document shows raw and, when it has percent escapes, decoded too.
bool documentShows(const QByteArray& document, const QByteArray& lowerPart) {
    return showsPart(document, lowerPart) ||
           (document.contains('%') &&
            showsPart(QByteArray::fromPercentEncoding(document), lowerPart));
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

bool passes(FilteredVisit& v, const VisitFilter& filter) {
    const TVisitRecord& visit = v.visit;
    // The header block is walked only when a browser is asked for.
    if (!holds(visit.IP, filter.ip) || !documentShows(visit.Document, filter.document) ||
        (!filter.browser.isEmpty() && !showsPart(userAgentOf(visit.Other), filter.browser)))
        return false;
    if (!filter.from.isEmpty() || !filter.to.isEmpty()) {
        const QByteArray time = sortableTime(visit.Time);
        if (time.isEmpty() || (!filter.from.isEmpty() && time < filter.from) ||
            (!filter.to.isEmpty() && time > filter.to))
            return false;
    }
    if (filter.hideBots && v.agent().kind == AgentKind::Bot)
        return false;
    for (std::size_t k = 0; k < ExactFilterCount; ++k)
        if (!filter.exact[k].isEmpty() && v.key(ExactFilter(k)) != filter.exact[k])
            return false;
    return filter.place.isEmpty() || holds(v.place().name, filter.place);
}

// A text of a list row: long texts cut, so that a page stays small whatever
// the visitors sent; the report shows them whole. The cut goes back to the
// start of a UTF-8 sequence it would split.
QString rowText(QByteArrayView field, ShownText shown = fromVisitorText) {
    constexpr qsizetype Shown = 300;
    if (field.size() <= Shown)
        return shown(field);
    qsizetype cut = Shown;
    while (cut > Shown - 3 && (uchar(field[cut]) & 0xC0) == 0x80)
        --cut;
    return shown(field.first(cut)) + u'…';
}

} // namespace

VisitFilter VisitFilter::fromRequest(const ViewRequest& request) {
    VisitFilter filter;
    // Latin letters lowered alone: the match folds no other case.
    const auto utf8 = [&](const char* name) {
        return QString::fromUtf8(request.parameter(name)).trimmed().toUtf8().toLower();
    };
    filter.ip = utf8("ip");
    filter.place = toCp1251(QString::fromUtf8(request.parameter("place")).trimmed()).toLower();
    filter.document = utf8("document");
    filter.browser = utf8("browser");
    filter.from = spanBound(request.parameter("from"), "00");
    filter.to = spanBound(request.parameter("to"), "59");
    for (std::size_t k = 0; k < ExactFilterCount; ++k)
        filter.exact[k] = request.parameter(exactFilterParameter(ExactFilter(k)));
    filter.hideBots = request.parameter("bots") == "hide";
    return filter;
}

bool VisitFilter::isEmpty() const {
    return *this == VisitFilter();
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
                                           AgentBook& agents, const VisitFilter& filter, int page,
                                           int size, const WorkBudget& budget) {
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
        FilteredVisit visit(tables.Visits[p], p, places, agents);
        if (passes(visit, filter))
            f.positions.push_back(p);
        f.readUpTo = p;
    }

    found.matching = int(f.positions.size());
    for (int k = found.matching - 1 - skip; k >= 0 && found.positions.size() < size; --k)
        found.positions.append(f.positions[std::size_t(k)]);
    return found;
}

QByteArray visitPageJson(const VisitTables& tables, VisitPlaces& places, const VisitFilter& filter,
                         const VisitPage& found, int page, int size) {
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
    QJsonArray exact;
    for (std::size_t k = 0; k < ExactFilterCount; ++k) {
        if (filter.exact[k].isEmpty())
            continue;
        const auto f = ExactFilter(k);
        exact.append(QJsonArray{exactFilterCaption(f), rowText(filter.exact[k], exactKeyShown(f))});
    }
    QJsonObject json;
    json.insert(QLatin1String("newest"), tables.VisitIndex);
    json.insert(QLatin1String("matching"), found.matching);
    json.insert(QLatin1String("page"), page);
    json.insert(QLatin1String("size"), size);
    json.insert(QLatin1String("exact"), exact);
    json.insert(QLatin1String("rows"), rows);
    return QJsonDocument(json).toJson(QJsonDocument::Compact);
}

} // namespace vantorel
