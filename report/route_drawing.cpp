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

void RouteDrawing::restart() {
    started_ = false;
    labels_ = RouteLabels();
}

void RouteDrawing::drawHop(const GeoTables& geo, const QByteArray& code, const QByteArray& name) {
    const QPoint spot(RouteStyle::SpotRadius, RouteStyle::SpotRadius);
    bool drawn = false;
    forEachMapPoint(geo, code, [&](QPoint at) {
        // Each point of the first placed hop starts the line afresh; a later
        // hop's points are joined to the last point drawn.
        if (!started_)
            canvas_.moveTo(at);
        canvas_.lineTo(at);
        if (const auto corner = labels_.place(at, canvas_.textSize(name), name))
            canvas_.textOut(*corner, name);
        canvas_.moveTo(at);
        canvas_.ellipse(at + spot, at - spot);
        drawn = true;
    });
    started_ = started_ || drawn;
}

} // namespace vantorel
