#include "route_drawing.h"

#include "geo/geo_tables.h"

namespace vantorel {

void forEachMapPoint(const GeoTables& geo, const QByteArray& code,
                     const std::function<void(QPoint)>& draw) {
    for (int k = 0; k < geo.GeoCount(); ++k) {
        const TGeoPoint& point = geo.GeoPoint(k);
        if (point.Value == code)
            draw(QPoint(point.X, point.Y));
    }
}

void drawHop(RouteCanvas& canvas, const GeoTables& geo, const QByteArray& nom,
             const QByteArray& code, const QByteArray& name) {
    const QPoint spot(RouteStyle::SpotRadius, RouteStyle::SpotRadius);
    forEachMapPoint(geo, code, [&](QPoint at) {
        // The route starts at hop "0"; any other hop is joined to the last
        // point drawn (the top-left corner when nothing was drawn yet).
        if (nom == "0")
            canvas.moveTo(at);
        canvas.lineTo(at);
        canvas.textOut(at, name);
        canvas.moveTo(at);
        canvas.ellipse(at + spot, at - spot);
    });
}

} // namespace vantorel
