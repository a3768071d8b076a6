/*
 * Builds the route map's picture and its view, places the view on the route page and connects the
 * window's hop selections to it.
 */
#include "route_map_page.h"

#include "ui/main_window.h"
#include "ui/report_page.h"
#include "ui/route_map_picture.h"
#include "ui/route_map_view.h"

namespace vantorel {

RouteMapView* addRouteMap(TForm1& form, const GeoTables& geo) {
    auto* picture = new RouteMapPicture(geo, &form);
    auto* view = new RouteMapView(*picture);
    form.routePage()->place(view, RouteMapView::PageRect,
                            Qt::LeftEdge | Qt::TopEdge | Qt::RightEdge | Qt::BottomEdge);
    form.setRouteMap(picture);
    QObject::connect(&form, &TForm1::TraceViewChange, view, [view, &form](int visit, int hop) {
        // A negative visit has no route to index, so it stops here; the hop number is checked
        // later, by the picture.
        if (visit >= 0)
            view->TraceViewChange(hop, form.shownTables().Routes[visit]);
    });
    return view;
}

} // namespace vantorel
