/*
 * Answers the view's requests: pages and scripts from the program's resources, visits and
 * statistics as JSON, and charts, map and route as pictures. A request passes the method check,
 * then the access check, and only then reaches route, which picks the handler by exact path.
 * Handlers share the places and agents already looked up, so work done for the visit list also
 * serves the statistics. An empty result from the list or the statistics means the budget ran out,
 * and it travels up to the caller, who may ask again.
 */
#include "log_view.h"

#include "bar_chart.h"
#include "shown_document.h"
#include "visit_list.h"

#include "agent/crawler_claim.h"
#include "core/failure.h"
#include "core/text.h"
#include "report/browser_line.h"
#include "report/error_text.h"
#include "report/report_json.h"
#include "report/route_map.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>

namespace vantorel {
namespace {

constexpr char Json[] = "application/json; charset=utf-8";

// The view's own files, compiled into the program.
HttpAnswer shipped(const char* name, const char* type) {
    QFile file(QStringLiteral(":/view/") + QLatin1String(name));
    if (!file.open(QIODevice::ReadOnly))
        return HttpAnswer::text(404, "Not found");
    return {200, type, file.readAll(), {}};
}

// The pages a token may be given on, which the browser is sent back to: a
// path of the request is never copied into a header as it came.
bool isPage(const QByteArray& path) {
    return path == "/" || path == "/index.html" || path == "/visit.html" || path == "/stats.html";
}

} // namespace

// The tables and the lookup are held by reference and must outlive the view.
LogView::LogView(const VisitTables& tables, const GeoTables& geo, const PlaceLookup& lookup,
                 ViewAccess access)
    : tables_(tables), geo_(geo), lookup_(lookup), access_(std::move(access)), places_(lookup) {}

void LogView::lookUpPlaces() {
    tally_.update(tables_, places_, agents_);
}

QByteArray LogView::respond(const HttpRequest& request) {
    // Taking the value without a test relies on a default WorkBudget never running out.
    return *respond(request, WorkBudget());
}

std::optional<QByteArray> LogView::respond(const HttpRequest& request, const WorkBudget& budget) {
    const ViewRequest r = ViewRequest::from(request);
    // HEAD runs the same handlers as GET and differs only in the bytes written, so its status and
    // length agree with GET's.
    const bool head = r.method == "HEAD";
    if (r.method != "GET" && !head) {
        // Nothing here changes the log: there is nothing to post.
        HttpAnswer refused = HttpAnswer::text(405, "Only GET and HEAD");
        refused.headers.append(std::pair<QByteArray, QByteArray>("Allow", "GET, HEAD"));
        return refused.bytes(false);
    }
    // Stands before routing, so the pages, scripts and pictures need access just as the data does.
    switch (access_.check(r)) {
    case ViewAccess::Verdict::Allowed:
        break;
    case ViewAccess::Verdict::TokenGiven: {
        // The token leaves the address at once: it would stay in the
        // history and the screen otherwise.
        HttpAnswer moved = HttpAnswer::text(303, "See Other");
        // The path must equal a page name exactly, so no query can follow it into the header. A
        // token given on "/api/stats" leads to "/".
        moved.headers = {{"Location", isPage(r.path) ? r.path : QByteArray("/")},
                         {"Set-Cookie", access_.cookie()}};
        return moved.bytes(head);
    }
    case ViewAccess::Verdict::Refused:
        return HttpAnswer::text(401, "The view's token is required: open the address printed "
                                     "at start-up.")
            .bytes(head);
    case ViewAccess::Verdict::WrongHost:
        return HttpAnswer::text(403, "Open the view as 127.0.0.1 or localhost.").bytes(head);
    }
    try {
        const std::optional<HttpAnswer> answer = route(r, budget);
        if (!answer)
            return std::nullopt;
        return answer->bytes(head);
    } catch (const std::exception& e) {
        // A standard exception from a handler becomes an answer with status 500 and does not reach
        // the caller.
        return HttpAnswer::text(500, QByteArray(e.what())).bytes(head);
    }
}

std::optional<HttpAnswer> LogView::route(const ViewRequest& r, const WorkBudget& budget) {
    const QByteArray& p = r.path;
    if (p == "/" || p == "/index.html")
        return shipped("index.html", "text/html; charset=utf-8");
    if (p == "/visit.html")
        return shipped("visit.html", "text/html; charset=utf-8");
    if (p == "/stats.html")
        return shipped("stats.html", "text/html; charset=utf-8");
    if (p == "/view.js")
        return shipped("view.js", "text/javascript; charset=utf-8");
    if (p == "/view.css")
        return shipped("view.css", "text/css; charset=utf-8");
    if (p == "/api/visits")
        return visitList(r, budget);
    if (p == "/api/visit")
        return visitReport(r);
    // The figures and both charts come from one cached state, so a page that loads all three makes
    // the statistics once as long as the log and the hour stay the same.
    if (p == "/api/stats" || p == "/chart/hours.svg" || p == "/chart/days.svg") {
        const LogStats* s = stats(budget);
        if (!s)
            return std::nullopt;
        return p == "/api/stats" ? HttpAnswer{200, Json, statsJson(*s), {}} : chart(p, *s);
    }
    if (p == "/map.png")
        return mapPng();
    if (p == "/route.svg")
        return routeSvg(r);
    if (p == "/events")
        return events(r);
    return HttpAnswer::text(404, "Not found");
}

int LogView::visitOf(const ViewRequest& r) const {
    // A missing "n" becomes -1 and fails the range test. The test is made on 64 bits before
    // narrowing: 4294967296 cut to an int first would pass as visit 0.
    const qint64 n = r.number("n", -1);
    return n >= 0 && n <= tables_.VisitIndex ? int(n) : -1;
}

std::optional<HttpAnswer> LogView::visitList(const ViewRequest& r, const WorkBudget& budget) {
    // Out-of-range sizes are pulled in rather than refused: size=1000 gives 200 and size=0 gives
    // 1. Clamping before the cast also keeps both numbers within an int.
    const int size = int(std::clamp<qint64>(r.number("size", DefaultPageSize), 1, MaxPageSize));
    const int page = int(std::clamp<qint64>(r.number("page", 0), 0, VisitCapacity));
    const VisitFilter filter = VisitFilter::fromRequest(r);
    const std::optional<VisitPage> found =
        finder_.find(tables_, places_, agents_, filter, page, size, budget);
    if (!found)
        return std::nullopt;
    return HttpAnswer{200, Json, visitPageJson(tables_, places_, filter, *found, page, size), {}};
}

HttpAnswer LogView::visitReport(const ViewRequest& r) {
    const int n = visitOf(r);
    if (n < 0)
        return HttpAnswer::text(404, "No visit at that position");
    // The report the window and --report make, as --report prints it.
    const VisitReport report = buildVisitReport(tables_, n, lookup_);
    // The report's JSON is read back into an object so that the page's extra fields can join it. A
    // key inserted below replaces one of the same name in the report.
    QJsonObject json = QJsonDocument::fromJson(reportJson(report)).object();
    json.insert(QLatin1String("n"), n);
    json.insert(QLatin1String("documentDecoded"), decodedDocument(tables_.Visits[n].Document));
    json.insert(QLatin1String("peer"), fromCp1251(tables_.Visits[n].Peer));
    json.insert(QLatin1String("routeReused"), fromCp1251(tables_.Routes[n].reusedFrom));
    const TVisitRecord& visit = tables_.Visits[n];
    const ReverseName dns = reverseNameOf(visit);
    json.insert(QLatin1String("reverseName"), fromCp1251(dns.name));
    // Three states: true or false when the name lookup answered, null when it did not.
    json.insert(QLatin1String("reverseNameConfirmed"),
                dns.answered ? QJsonValue(dns.confirmed) : QJsonValue());
    json.insert(QLatin1String("crawlerCheck"),
                QString::fromLatin1(crawlerClaimName(crawlerClaim(userAgentOf(visit.Other), dns))));
    json.insert(QLatin1String("newest"), tables_.VisitIndex);
    json.insert(QLatin1String("failure"),
                report.failure.isEmpty() ? QString() : errorBoxText(report.failure));
    return {200, Json, QJsonDocument(json).toJson(QJsonDocument::Compact), {}};
}

HttpAnswer LogView::routeSvg(const ViewRequest& r) {
    const int n = visitOf(r);
    if (n < 0)
        return HttpAnswer::text(404, "No visit at that position");
    // The map is made for this request alone, while the map file behind it is shared with the
    // other pictures.
    SvgRouteMap map(geo_, mapFile_);
    const VisitReport report = buildMappedReport(tables_, n, lookup_, map);
    if (!report.failure.isEmpty())
        return HttpAnswer::text(404, errorBoxText(report.failure).toUtf8());
    return {200, "image/svg+xml", map.svg(), {}};
}

HttpAnswer LogView::mapPng() {
    // A Failure is answered here as 404 with its own text instead of being left to respond.
    try {
        return {200, "image/png", mapPng_.png(), {}};
    } catch (const Failure& failure) {
        return HttpAnswer::text(404, errorBoxText(failure.text()).toUtf8());
    }
}

const LogStats* LogView::stats(const WorkBudget& budget) {
    const QDateTime now = QDateTime::currentDateTime();
    const qint64 hour = now.toSecsSinceEpoch() / 3600;
    // The cache is stale after a new visit, a noted change or a new clock hour. At 15:00 the hour
    // buckets move even if nobody came, and an investigation may end without adding a visit.
    if (stats_.newest != tables_.VisitIndex || stats_.changes != changes_ || stats_.hour != hour) {
        // When the budget ends first, the cache and its marks stay as they were. The next call
        // therefore comes here again, and the tally goes on from the visit it stopped before.
        if (!tally_.update(tables_, places_, agents_, budget))
            return nullptr;
        stats_ = {tally_.stats(tables_, now), tables_.VisitIndex, changes_, hour};
    }
    // Points into the cache, so it is good only until the next call makes new statistics.
    return &stats_.stats;
}

HttpAnswer LogView::chart(const QByteArray& which, const LogStats& s) {
    // The last argument spaces the labels: every sixth of 48 hours gives 8 of them, every fifth of
    // 30 days gives 6.
    const QByteArray svg = which == "/chart/hours.svg"
                               ? barChartSvg(QStringLiteral(u"Визиты по часам"), s.hours, 6)
                               : barChartSvg(QStringLiteral(u"Визиты по дням"), s.days, 5);
    return {200, "image/svg+xml", svg, {}};
}

HttpAnswer LogView::events(const ViewRequest& r) {
    // One answer per connection: the news since the browser's last event,
    // then the end of the stream, which the browser opens again after the
    // retry time. No connection stays open, so a watching browser holds
    // nothing of the listener between its questions.
    const QByteArray id =
        QByteArray::number(tables_.VisitIndex) + '-' + QByteArray::number(changes_);
    QByteArray body = "retry: " + QByteArray::number(RetryMs) + "\n\n";
    // The id joins the newest position and the change count, as in "12-3", so either one moving is
    // news. The test is for difference, not order: a browser without an id gets the event at once,
    // and so does one holding an id from before a restart. With an equal id only the retry time is
    // sent.
    if (r.header("Last-Event-ID") != id)
        body +=
            "id: " + id + "\ndata: {\"newest\":" + QByteArray::number(tables_.VisitIndex) + "}\n\n";
    return {200, "text/event-stream; charset=utf-8", body, {}};
}

} // namespace vantorel
