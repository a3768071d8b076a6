#pragma once

#include "http_answer.h"
#include "log_stats.h"
#include "route_svg.h"
#include "view_access.h"
#include "visit_list.h"
#include "visit_places.h"
#include "work_budget.h"

#include "agent/agent_book.h"
#include "core/visit_tables.h"
#include "http/http_request.h"
#include "report/map_file.h"

#include <QByteArray>

#include <optional>

namespace vantorel {

class GeoTables;
class PlaceLookup;

// The log in a browser: answers one request of the view with its whole
// response. It only reads the tables and the reference tables; nothing a
// request asks changes the log.
class LogView {
public:
    static constexpr int DefaultPageSize = 50;
    static constexpr int MaxPageSize = 200;
    // How soon a browser asks again for news of the log.
    static constexpr int RetryMs = 500;

    LogView(const VisitTables& tables, const GeoTables& geo, const PlaceLookup& lookup,
            ViewAccess access);

    // The whole answer, however long it takes.
    QByteArray respond(const HttpRequest& request);
    // The answer, or nothing when the budget was spent first: what was done
    // is kept, and asking again goes on from there.
    std::optional<QByteArray> respond(const HttpRequest& request, const WorkBudget& budget);

    // Looks up where every visit of the log comes from, so that the first
    // filter by place or the first statistics need not, and counts them for
    // the statistics: at start-up, before visitors come.
    void lookUpPlaces();

    // A worker's commit changed a visit: the open pages are told.
    void noteChange() { ++changes_; }

private:
    std::optional<HttpAnswer> route(const ViewRequest& request, const WorkBudget& budget);
    std::optional<HttpAnswer> visitList(const ViewRequest& request, const WorkBudget& budget);
    HttpAnswer visitReport(const ViewRequest& request);
    HttpAnswer routeSvg(const ViewRequest& request);
    HttpAnswer mapPng();
    HttpAnswer chart(const QByteArray& which, const LogStats& stats);
    HttpAnswer events(const ViewRequest& request);
    // The statistics of the log as it is now; null when the budget was spent first.
    const LogStats* stats(const WorkBudget& budget);
    // The position a request names with "n", -1 when it names no visit.
    int visitOf(const ViewRequest& request) const;

    const VisitTables& tables_;
    const GeoTables& geo_;
    const PlaceLookup& lookup_;
    ViewAccess access_;
    VisitPlaces places_;
    AgentBook agents_; // what the visits' User-Agent headers say, for the statistics and filters
    VisitFinder finder_;
    MapFile mapFile_;
    MapPng mapPng_{mapFile_};
    quint64 changes_ = 0;

    LogTally tally_;
    // The statistics of one state of the log, made again when it changed.
    struct StatsCache {
        LogStats stats;
        int newest = -2;
        quint64 changes = 0;
        qint64 hour = 0; // of the clock: the buckets move on the hour
    } stats_;
};

} // namespace vantorel
