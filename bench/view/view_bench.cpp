// Figures for the log's view on a full log of 100,000 visits, run in the
// shipped working directory: each request timed from the parsed request to
// the response's bytes, the first time (nothing looked up yet) and again,
// against the goals, and the view's report against the bare --report model.
#include "../big_log.h"

#include "core/text.h"
#include "geo/geo_tables.h"
#include "report/geo_lookup.h"
#include "report/report_json.h"
#include "view/log_view.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>

#include <algorithm>
#include <cstdio>
#include <string_view>
#include <vector>

using namespace vantorel;

namespace {

constexpr int Visits = 100'000;

QByteArray addressOf(quint32 value) {
    return QByteArray::number(value >> 24) + '.' + QByteArray::number((value >> 16) & 255) + '.' +
           QByteArray::number((value >> 8) & 255) + '.' + QByteArray::number(value & 255);
}

// Visits from addresses across the reference ranges, a minute apart over
// the last ten weeks, with browser-sized header blocks and every hundredth
// with a full route.
void fill(VisitTables& tables, const GeoTables& geo) {
    const QDateTime start = QDateTime::currentDateTime().addSecs(-60LL * Visits);
    const char* agents[] = {
        "Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/120.0",
        "Mozilla/5.0 (Windows NT 10.0; Win64; x64; rv:121.0) Gecko/20100101 Firefox/121.0",
        "curl/7.88.1", "Lynx/2.9.0dev.12 libwww-FM/2.14"};
    for (int p = 0; p < Visits; ++p) {
        TVisitRecord& v = tables.Visits.at(p);
        const int range = int((quint64(p) * 7919) % quint64(qMax(1, geo.RangeCount())));
        v.IP = addressOf(quint32(geo.BeginIP(range)) + 1);
        v.Time = start.addSecs(60LL * p).toString(QStringLiteral("hh:mm:ss dd.MM.yyyy")).toLatin1();
        v.Document = "/news/" + QByteArray::number(p % 200) + ".html";
        v.Other = "Host: www.example.org\r\nUser-Agent: " + QByteArray(agents[p % 4]) +
                  "\r\nAccept: text/html,application/xhtml+xml,application/xml;q=0.9,*/*;q=0.8\r\n"
                  "Accept-Language: ru-RU,ru;q=0.9,en;q=0.8\r\nAccept-Encoding: gzip, deflate\r\n"
                  "Connection: keep-alive\r\n\r\n";
        v.Whois = p % 10 == 0 ? QByteArray() : QByteArray("inetnum: x\nnetname: EXAMPLE\n");
        if (p % 100 == 0) {
            TRouteRecord& route = tables.Routes.at(p);
            for (int k = 0; k < HopSlots; ++k)
                route.set(k, QByteArray::number(k),
                          addressOf(quint32(geo.BeginIP((range + k * 97) % geo.RangeCount()))),
                          "12 ms");
        }
    }
    tables.VisitIndex = Visits - 1;
}

HttpRequest get(const QByteArray& target) {
    return {"GET", target, "Host: 127.0.0.1:8081\r\n\r\n"};
}

template <class F> double milliseconds(F work) {
    QElapsedTimer timer;
    timer.start();
    work();
    return timer.nsecsElapsed() / 1e6;
}

// The median of `runs` timings.
template <class F> double median(int runs, F work) {
    std::vector<double> t;
    for (int i = 0; i < runs; ++i)
        t.push_back(milliseconds(work));
    std::sort(t.begin(), t.end());
    return t[t.size() / 2];
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    // For bench/view/hammered.py: the big log of the store bench in DIR/Data,
    // with VISITS visits.
    if (argc == 4 && argv[1] == std::string_view("--write-log")) {
        QDir::setCurrent(QString::fromLocal8Bit(argv[2]));
        QDir().mkpath(QStringLiteral("Data"));
        QRandomGenerator random(1);
        bench::writeBigLog(
            random,
            {.visits = std::clamp(QByteArray(argv[3]).toInt(), 1, Visits),
             .address = [](int p) { return "192.0.2." + QByteArray::number(p % 250); },
             .hopAddress = [](int hop) { return "198.51.100." + QByteArray::number(hop); }});
        return 0;
    }
    GeoTables geo;
    geo.LoadGeoTables();
    const GeoLookup lookup(geo);
    VisitTables tables;
    fill(tables, geo);
    const int routed = Visits - 100;
    const QByteArray place = QByteArray::fromPercentEncoding("%D0%9C%D0%BE%D1%81%D0%BA%D0%B2%D0%B0")
                                 .toPercentEncoding(); // Москва

    struct Case {
        const char* name;
        QByteArray target;
        double goalMs;
    };
    const QByteArray routedN = QByteArray::number(routed);
    const Case cases[] = {
        {"first page", "/api/visits", 100},
        {"filter: place", "/api/visits?place=" + place, 200},
        {"filter: browser", "/api/visits?browser=firefox", 200},
        {"filter: document and time span",
         "/api/visits?document=news%2F42.&from=" + QDateTime::currentDateTime()
                                                       .addDays(-7)
                                                       .toString(QStringLiteral("yyyy-MM-ddThh:mm"))
                                                       .toLatin1(),
         200},
        {"filter: bots hidden", "/api/visits?bots=hide", 200},
        {"filter: a top list's browser", "/api/visits?is_browser=Firefox%20121", 200},
        {"filter: UTF-8 browser text", "/api/visits?browser=D%C3%BCsseldorf", 200},
        {"report (41 hops)", "/api/visit?n=" + routedN, 50},
        {"route map SVG (41 hops)", "/route.svg?n=" + routedN, 50},
        {"statistics", "/api/stats", 0},
        {"chart of hours", "/chart/hours.svg", 0},
        {"news (server-sent event)", "/events", 0},
    };
    std::printf("view bench: %d visits; ms from the parsed request to the response's bytes\n",
                Visits);
    // "again": the median of nine more; a filter asked again reads only the
    // visits that came since, as an open page's refresh does.
    std::printf("  %-34s %10s %10s %8s\n", "request", "first", "again", "goal");
    LogView view(tables, geo, lookup, ViewAccess::loopback(8081));
    std::printf("  %-34s %10.2f   (at start-up, before visitors)\n", "places of every visit",
                milliseconds([&] { view.lookUpPlaces(); }));
    for (const Case& c : cases) {
        QByteArray answer;
        const double first = milliseconds([&] { answer = view.respond(get(c.target)); });
        if (!answer.startsWith("HTTP/1.1 200"))
            std::printf("  %s: answered %s\n", c.name, answer.left(20).constData());
        const double again = median(9, [&] { view.respond(get(c.target)); });
        std::printf("  %-34s %10.2f %10.2f %8s\n", c.name, first, again,
                    c.goalMs > 0 ? QByteArray::number(c.goalMs).constData() : "-");
    }
    // The peer: the bare model the view's report is made from, as --report prints it.
    const double model = median(9, [&] { reportJson(buildVisitReport(tables, routed, lookup)); });
    const double viewed = median(9, [&] { view.respond(get("/api/visit?n=" + routedN)); });
    std::printf("  report: view %.2f ms, bare --report model %.2f ms, ratio %.2f\n", viewed, model,
                viewed / model);
    return 0;
}
