/*
 * Builds a visit's report and draws its route, resetting the map first so that hops never land on
 * an earlier visit's drawing.
 */
#include "route_map.h"

#include "core/failure.h"

namespace vantorel {

VisitReport buildMappedReport(const VisitTables& tables, int selected, const PlaceLookup& lookup,
                              RouteMap& map) {
    if (selected >= 0) {
        try {
            map.ResetMap();
        } catch (const Failure& failure) {
            VisitReport bare = buildVisitReport(tables, -1, lookup);
            bare.failure = failure.text();
            return bare;
        }
    }
    const VisitReport report = buildVisitReport(tables, selected, lookup);
    // Row k belongs to code k because only the last row can lack a code.
    for (qsizetype k = 0; k < report.placeCodes.size(); ++k) {
        const auto& row = report.TraceView[k];
        map.DrawHop(report.placeCodes[k], row[3]);
    }
    return report;
}

} // namespace vantorel
