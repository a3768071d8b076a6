// Appends visits to the stores in the working directory until it is killed,
// printing each position once its visit row is stored.
#include "append_child.h"

#include "core/failure.h"
#include "core/visit_log.h"
#include "tests/visit_log_access.h"

#include <QCoreApplication>

#include <cstdio>

using namespace vantorel;

int main(int argc, char* argv[]) {
    QCoreApplication app(argc, argv);
    VisitLog log;
    try {
        log.LoadStores();
        VisitTables& tables = VisitLogTestAccess::tables(log);
        LogStores& stores = VisitLogTestAccess::stores(log);
        for (;;) {
            const int p = ++tables.VisitIndex;
            TVisitRecord& visit = tables.Visits.at(p);
            visit.IP = "192.0.2.7";
            visit.Document = childDocument(p);
            visit.Whois = childValue(p, 'w');
            visit.Other = childValue(p + 1, 'o');
            stores.appendHop(p, {"0", "198.51.100.1", "t", p, {}});
            tables.EnvDumps.at(p).KeyValue = childValue(p, 'e');
            stores.appendEnv(p, tables.EnvDumps[p]);
            // The hop and the capture wait for the end of the event loop's
            // pass, as in the program; the visit row goes at once.
            stores.retryWaiting();
            stores.appendVisit(p, tables.Visits[p]);
            std::printf("%d\n", p);
            std::fflush(stdout);
        }
    } catch (const Failure& failure) {
        std::fprintf(stderr, "%s\n", failure.text().constData());
        return 1;
    }
}
