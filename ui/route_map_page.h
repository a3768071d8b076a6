#pragma once

namespace vantorel {

class GeoTables;
class RouteMapView;
class TForm1;

// Puts the route map on the main window's route page, lets the report draw
// on it and the route list mark its hops. The window owns what it creates.
RouteMapView* addRouteMap(TForm1& form, const GeoTables& geo);

} // namespace vantorel
