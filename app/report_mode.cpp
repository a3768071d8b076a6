/*
 * Loads a log read-only, builds the report of one visit and prints it as JSON on stdout, while
 * failures and notices go to stderr and leave stdout to the report. Trouble in loading does not
 * stop the run; it is remembered and decides the exit status at the end. A position outside the
 * log returns early, before anything is printed on stdout.
 */
#include "report_mode.h"

#include "output.h"
#include "program.h"

#include "report/error_text.h"
#include "report/geo_lookup.h"
#include "report/report_json.h"
#include "stores/heap_reserve.h"

#include <cstdio>

namespace vantorel {
namespace {

void sayFailure(const QByteArray& text) {
    writeBytes(stderr, errorBoxText(text).toUtf8() + '\n');
}

} // namespace

int runReport(int position, const QString& folder) {
    VisitLog log;
    log.setLogFolder(folder);
    GeoTables geo;
    const QByteArray startFailure = openLog(log, geo, LogStores::Load::ReadOnly);
    if (!startFailure.isEmpty())
        sayFailure(startFailure);
    const QList<QByteArray>& notices = log.loadNotices();
    for (const QByteArray& notice : notices)
        writeCp1251Line(stderr, notice);

    const VisitTables& tables = log.tables();
    // VisitIndex is the last valid position, not a count: an empty log has -1, so even position 0
    // is refused.
    if (position < 0 || position > tables.VisitIndex) {
        writeBytes(stderr,
                   QStringLiteral("Vantorel_lite: no visit at position %1 (the log holds %2)\n")
                       .arg(position)
                       .arg(tables.VisitIndex + 1)
                       .toUtf8());
        return 1;
    }
    const VisitReport report = buildVisitReport(tables, position, GeoLookup(geo));
    writeBytes(stdout, reportJson(report));
    std::fflush(stdout);
    if (!report.failure.isEmpty())
        sayFailure(report.failure);
    // A failure outranks notices: with both, the status is 1 and not DamagedStoreStatus.
    const int status = !report.failure.isEmpty() || !startFailure.isEmpty() ? 1
                       : notices.isEmpty()                                  ? 0
                                                                            : DamagedStoreStatus;
    // Nothing is left to do but end: the log is not freed record by record.
    exitUnfreed(status);
    return status;
}

} // namespace vantorel
