#pragma once

#include "visit_report.h"

namespace vantorel {

// The route map a report is drawn on.
class RouteMap {
public:
    virtual ~RouteMap() = default;
    // Puts the unmarked map picture back. Throws Failure.
    virtual void ResetMap() = 0;
    // Draws one listed hop: its location code and the place name its row
    // shows.
    virtual void DrawHop(const QByteArray& code, const QByteArray& name) = 0;
};

// The report of the visit at `selected` with its route on `map`: a selected
// visit first puts the map back, and a failure there ends the report with its
// bare captions; the finished report's placed hops are then drawn in order.
VisitReport buildMappedReport(const VisitTables& tables, int selected, const PlaceLookup& lookup,
                              RouteMap& map);

} // namespace vantorel
