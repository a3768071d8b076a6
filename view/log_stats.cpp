#include "log_stats.h"

#include "visit_list.h"
#include "visit_places.h"

#include "core/text.h"

#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>

namespace vantorel {
namespace {

// Counts by key, as the texts the page shows.
class Tally {
public:
    void add(const QByteArray& key) { ++counts_[key]; }
    LogStats::Counts top() const {
        LogStats::Counts out;
        for (auto it = counts_.cbegin(); it != counts_.cend(); ++it)
            out.append({fromCp1251(it.key().left(200)), it.value()});
        std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) {
            return a.second != b.second ? a.second > b.second : a.first < b.first;
        });
        if (out.size() > LogStats::TopCount)
            out.resize(LogStats::TopCount);
        return out;
    }

private:
    QHash<QByteArray, int> counts_;
};

// Buckets of equal length back from `now`, keyed by the first `keyLength`
// characters of a sortable time.
struct Buckets {
    LogStats::Counts counts;
    QHash<QByteArray, int> index;
};

Buckets lastHours(const QDateTime& now, int count) {
    Buckets b;
    for (int i = count - 1; i >= 0; --i) {
        const QDateTime t = now.addSecs(-3600 * qint64(i));
        b.index.insert(t.toString(QStringLiteral("yyyyMMddhh")).toLatin1(), int(b.counts.size()));
        b.counts.append({t.toString(QStringLiteral("dd.MM hh:00")), 0});
    }
    return b;
}

Buckets lastDays(const QDateTime& now, int count) {
    Buckets b;
    for (int i = count - 1; i >= 0; --i) {
        const QDate d = now.date().addDays(-i);
        b.index.insert(d.toString(QStringLiteral("yyyyMMdd")).toLatin1(), int(b.counts.size()));
        b.counts.append({d.toString(QStringLiteral("dd.MM")), 0});
    }
    return b;
}

void count(Buckets& b, const QByteArray& key) {
    const auto it = b.index.constFind(key);
    if (it != b.index.cend())
        ++b.counts[it.value()].second;
}

QJsonArray countsJson(const LogStats::Counts& counts) {
    QJsonArray out;
    for (const auto& [label, n] : counts)
        out.append(QJsonArray{label, n});
    return out;
}

} // namespace

LogStats logStats(const VisitTables& tables, VisitPlaces& places, const QDateTime& now) {
    LogStats stats;
    Buckets hours = lastHours(now, 48);
    Buckets days = lastDays(now, 30);
    Tally countries, cities, documents, browsers;
    for (int p = 0; p <= tables.VisitIndex; ++p) {
        const TVisitRecord& visit = tables.Visits[p];
        ++stats.visits;
        if (isInvestigating(visit))
            ++stats.investigating;
        const QByteArray time = sortableTime(visit.Time);
        count(hours, time.left(10));
        count(days, time.left(8));
        const VisitPlaces::Place& place = places.of(p, visit.IP);
        if (!place.code.isEmpty()) {
            const char first = place.code[0];
            (first >= '0' && first <= '9' ? cities : countries).add(place.name);
        }
        documents.add(visit.Document);
        browsers.add(userAgentOf(visit.Other));
    }
    stats.hours = hours.counts;
    stats.days = days.counts;
    stats.countries = countries.top();
    stats.cities = cities.top();
    stats.documents = documents.top();
    stats.browsers = browsers.top();
    return stats;
}

QByteArray statsJson(const LogStats& stats) {
    QJsonObject json;
    json.insert(QLatin1String("visits"), stats.visits);
    json.insert(QLatin1String("investigating"), stats.investigating);
    json.insert(QLatin1String("countries"), countsJson(stats.countries));
    json.insert(QLatin1String("cities"), countsJson(stats.cities));
    json.insert(QLatin1String("documents"), countsJson(stats.documents));
    json.insert(QLatin1String("browsers"), countsJson(stats.browsers));
    return QJsonDocument(json).toJson(QJsonDocument::Compact);
}

} // namespace vantorel
