#include "route_map_picture.h"

#include "geo/geo_tables.h"

namespace vantorel {

RouteMapPicture::RouteMapPicture(const GeoTables& geo, QObject* parent)
    : QObject(parent), geo_(geo) {
    // The map compiled into the program, shown until the first report.
    canvas_.load(QImage(QStringLiteral(":/map/BluePlanet.bmp"), "BMP"));
}

void RouteMapPicture::ResetMap() {
    canvas_.load(mapFile_.picture());
    route_.restart();
    Q_EMIT pictureChanged();
}

void RouteMapPicture::DrawHop(const QByteArray& code, const QByteArray& name) {
    canvas_.setPenColor(QColor::fromRgb(RouteStyle::PenRgb));
    canvas_.setPenWidth(RouteStyle::PenWidth);
    canvas_.setFontSize(RouteStyle::FontPoints);
    route_.drawHop(geo_, code, name);
    Q_EMIT pictureChanged();
}

void RouteMapPicture::TraceViewChange(int row, const TRouteRecord& route) {
    if (!VisitTables::isHopSlot(row))
        return;
    canvas_.setPenMode(MapCanvas::PenMode::Invert);
    canvas_.setPenWidth(16);
    canvas_.setFontColor(Qt::blue);
    canvas_.setFontSize(12);
    const QByteArray code = geo_.LocateIP(route[row].Ip);
    const QByteArray name = geo_.PlaceName(code);
    forEachMapPoint(geo_, code, [&](QPoint at) {
        // A line of length zero: a round inverted spot as wide as the pen, so
        // marking the same hop twice restores the map under it.
        canvas_.moveTo(at);
        canvas_.lineTo(at);
        canvas_.textOut(at, name);
    });
    Q_EMIT pictureChanged();
}

} // namespace vantorel
