/*
 * Counts the log's visits into tallies by hour, day, place, agent, document and referrer, and
 * makes the statistics page's figures and JSON from them. LogTally::update adds visits from where
 * it last stopped, and stats then reads the tallies without changing them, so update has to run
 * first for new visits to show. Each top list keeps its raw keys beside the shown labels, and
 * statsJson turns those keys into links to the visit list.
 */
#include "log_stats.h"

#include "exact_filter.h"
#include "program_text.h"
#include "shown_document.h"
#include "visit_keys.h"
#include "visit_list.h"
#include "visit_places.h"

#include "agent/agent_book.h"
#include "core/text.h"
#include "geo/geo_tables.h"
#include "report/browser_line.h"
#include "report/referrer.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>
#include <vector>

namespace vantorel {
namespace {

// The most frequent keys, most first, with the texts the page shows.
LogStats::Top top(const QHash<QByteArray, int>& tally, QString (*shown)(QByteArrayView)) {
    // Points at the keys inside the hash instead of copying them, which holds as long as the tally
    // is not changed here.
    std::vector<std::pair<int, const QByteArray*>> all;
    all.reserve(std::size_t(tally.size()));
    for (auto it = tally.cbegin(); it != tally.cend(); ++it)
        all.emplace_back(it.value(), &it.key());
    // Equal counts are ordered by key bytes. A QHash has no fixed order, so without this tied
    // entries could change places, or drop in and out of the list, between calls.
    const auto before = [](const auto& a, const auto& b) {
        return a.first != b.first ? a.first > b.first : *a.second < *b.second;
    };
    const std::size_t n = std::min<std::size_t>(all.size(), LogStats::TopCount);
    std::partial_sort(all.begin(), all.begin() + std::ptrdiff_t(n), all.end(), before);
    LogStats::Top out;
    // Only the label is cut, to 200 bytes before decoding. The key stays whole, because the link
    // must match it exactly.
    for (std::size_t i = 0; i < n; ++i)
        out.append({shown(all[i].second->left(200)), all[i].first, *all[i].second});
    return out;
}

// `count` buckets back from `now`, oldest first, each `step` seconds long.
LogStats::Counts lastBuckets(const QHash<QByteArray, int>& tally, const QDateTime& now, int count,
                             qint64 step, const QString& keyForm, const QString& labelForm) {
    LogStats::Counts out;
    for (int i = count - 1; i >= 0; --i) {
        // Days are stepped by the calendar: a day on which the clocks change has 23 or 25 hours,
        // and steps of 86400 seconds could then miss a date or name it twice. With a count of 30,
        // i runs from 29 days back to 0, today.
        const QDateTime t = step == 86400 ? now.addDays(-i) : now.addSecs(-step * i);
        // A bucket without visits is absent from the tally and reads as 0, so the chart keeps its
        // gaps.
        out.append({t.toString(labelForm), tally.value(t.toString(keyForm).toLatin1())});
    }
    return out;
}

QString linkQuery(ExactFilter filter, const QByteArray& key) {
    return QString::fromLatin1(exactFilterQuery(filter, key));
}

// A top list as [label, count] pairs under `name`, and the list's query for
// each entry's visits at the same place under links' `name` (empty where no
// link can carry its key): the pairs stay as their readers know them.
void insertTop(QJsonObject& json, QJsonObject& links, const char* name, const LogStats::Top& top,
               ExactFilter filter) {
    // Both arrays grow together: the query at position i belongs to the entry at position i, even
    // when it is empty.
    QJsonArray entries, queries;
    for (const LogStats::Entry& entry : top) {
        entries.append(QJsonArray{entry.label, entry.count});
        queries.append(linkQuery(filter, entry.key));
    }
    json.insert(QLatin1String(name), entries);
    links.insert(QLatin1String(name), queries);
}

} // namespace

bool LogTally::update(const VisitTables& tables, VisitPlaces& places, AgentBook& agents,
                      const WorkBudget& budget) {
    // VisitIndex is the last visit's position, so it is included. counted_ moves on only after a
    // visit is in all its tallies, so stopping between two visits neither loses one nor counts it
    // twice.
    for (const int from = counted_; counted_ <= tables.VisitIndex; ++counted_) {
        if (budget.stopsBefore(counted_, from))
            return false;
        const TVisitRecord& visit = tables.Visits[counted_];
        const QByteArray time = sortableTime(visit.Time);
        // A visit whose time gives no sortable form is missing from hours and days but counts
        // everywhere else. For "2024030517…" the hour key is "2024030517" and the day key
        // "20240305".
        if (!time.isEmpty()) {
            ++hours_[time.left(10)];
            ++days_[time.left(8)];
        }
        const VisitPlaces::Place& place = places.of(counted_, visit.IP);
        // An unread place adds to none of the three counts, so cities, countries and not-located
        // visits need not sum up to all visits.
        switch (placeKind(place)) {
        case PlaceKind::NotLocated:
            ++notLocated_;
            break;
        case PlaceKind::City:
            ++cities_[place.name];
            break;
        case PlaceKind::Country:
            ++countries_[place.name];
            break;
        case PlaceKind::Unread:
            break;
        }
        if (!place.network.isEmpty())
            ++networks_[place.network];
        visitors_.insert(visit.IP);
        ++documents_[visit.Document];
        const AgentBook::Facts& agent = agents.of(userAgentOf(visit.Other));
        ++browsers_[browserKey(agent.agent)];
        ++systems_[systemKey(agent.agent)];
        ++devices_[deviceKey(agent.kind)];
        bots_ += agent.kind == AgentKind::Bot;
        ++referrers_[referrerOf(visit.Other)];
    }
    return true;
}

// Needs the same tables that update counted, since it reads their first counted_ records again.
LogStats LogTally::stats(const VisitTables& tables, const QDateTime& now) const {
    LogStats stats;
    stats.visits = counted_;
    stats.visitors = int(visitors_.size());
    stats.bots = bots_;
    stats.humans = counted_ - bots_;
    stats.notLocated = notLocated_;
    for (int p = 0; p < counted_; ++p)
        stats.investigating += isInvestigating(tables.Visits[p]);
    // The key forms must match the prefixes update cuts: ten characters for an hour, eight for a
    // day. Otherwise every bucket would read 0.
    stats.hours = lastBuckets(hours_, now, 48, 3600, QStringLiteral("yyyyMMddhh"),
                              QStringLiteral("dd.MM hh:00"));
    stats.days =
        lastBuckets(days_, now, 30, 86400, QStringLiteral("yyyyMMdd"), QStringLiteral("dd.MM"));
    // Places are the reference files' names; documents and browsers what the
    // visitors sent.
    stats.countries = top(countries_, programText);
    stats.cities = top(cities_, programText);
    stats.documents = top(documents_, shownDocument);
    stats.browsers = top(browsers_, fromVisitorText);
    stats.systems = top(systems_, fromVisitorText);
    stats.devices = top(devices_, fromVisitorText);
    stats.referrers = top(referrers_, fromVisitorText);
    stats.networks = top(networks_, fromVisitorText);
    return stats;
}

QByteArray statsJson(const LogStats& stats) {
    QJsonObject json;
    json.insert(QLatin1String("visits"), stats.visits);
    json.insert(QLatin1String("investigating"), stats.investigating);
    QJsonObject links;
    insertTop(json, links, "countries", stats.countries, ExactFilter::Country);
    insertTop(json, links, "cities", stats.cities, ExactFilter::City);
    insertTop(json, links, "documents", stats.documents, ExactFilter::Document);
    insertTop(json, links, "browsers", stats.browsers, ExactFilter::Browser);
    insertTop(json, links, "systems", stats.systems, ExactFilter::System);
    insertTop(json, links, "devices", stats.devices, ExactFilter::Device);
    insertTop(json, links, "referrers", stats.referrers, ExactFilter::Referrer);
    insertTop(json, links, "networks", stats.networks, ExactFilter::Network);
    // Not-located visits have no top list entry, so their link is made here, through the country
    // filter.
    links.insert(QLatin1String("notLocated"),
                 linkQuery(ExactFilter::Country, GeoTables::notLocatedCode()));
    json.insert(QLatin1String("links"), links);
    json.insert(QLatin1String("visitors"), stats.visitors);
    json.insert(QLatin1String("humans"), stats.humans);
    json.insert(QLatin1String("bots"), stats.bots);
    json.insert(QLatin1String("notLocated"), stats.notLocated);
    return QJsonDocument(json).toJson(QJsonDocument::Compact);
}

} // namespace vantorel
