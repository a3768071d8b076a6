// The switch to a new log at full capacity: the time it holds the main
// thread (the budget is 100 ms), against freeing a full set of tables on the
// main thread, which the switch hands to another thread instead.
#include "core/visit_log.h"
#include "tests/visit_log_access.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QTemporaryDir>

#include <cstdio>
#include <memory>

using namespace vantorel;

namespace {

// Every text its own block, as visits taken in one by one have them.
void fill(VisitTables& tables) {
    for (int p = 0; p < VisitCapacity; ++p) {
        TVisitRecord& v = tables.Visits.at(p);
        v.IP = QByteArray("192.0.2.") + QByteArray::number(p % 250);
        v.Time = QByteArray("12:00:00 16/12/2026");
        v.Port = 8080;
        v.Whois = QByteArray(600, 'w');
        v.Other = QByteArray(300, 'h');
        v.Document = QByteArray("/index.html?") + QByteArray::number(p);
        TRouteRecord& route = tables.Routes.at(p);
        for (int h = 0; h < 10; ++h)
            route.set(h, QByteArray::number(h), QByteArray("198.51.100.") + QByteArray::number(h),
                      "12 ms");
        tables.EnvDumps.at(p).KeyValue = QByteArray(300, 'e');
    }
    tables.VisitIndex = VisitCapacity - 1;
}

} // namespace

int main(int argc, char* argv[]) {
    QCoreApplication app(argc, argv);
    QTemporaryDir dir;
    QDir::setCurrent(dir.path());

    VisitLog log;
    log.LoadStores();
    for (int i = 0; i < 100; ++i)
        log.openVisit({});
    fill(VisitLogTestAccess::tables(log));
    QElapsedTimer timer;
    timer.start();
    const bool switched = log.startNewLog();
    const double switchMs = timer.nsecsElapsed() / 1e6;

    auto peer = std::make_unique<VisitTables>();
    fill(*peer);
    timer.start();
    peer.reset();
    const double freeMs = timer.nsecsElapsed() / 1e6;

    std::printf("switch to a new log at full capacity (%d visits, 10 hops each):\n", VisitCapacity);
    std::printf("  main thread held     %8.2f ms (%s; budget 100 ms, %.2f of it)\n", switchMs,
                switched ? "switched" : "NOT switched", switchMs / 100.0);
    std::printf("  freeing full tables  %8.2f ms on the main thread (ratio switch/free %.3f)\n",
                freeMs, switchMs / freeMs);
    return switched ? 0 : 1;
}
