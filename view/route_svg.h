#pragma once

#include "report/map_file.h"
#include "report/route_drawing.h"
#include "report/route_map.h"

#include <QByteArray>
#include <QSize>

namespace vantorel {

class GeoTables;

// The route map for a browser: the report resets it and draws its hops with
// the window's own route drawing, and what is drawn becomes SVG shapes in
// the map picture's pixel coordinates, laid over the picture itself (served
// apart as PNG). Drawing into the picture as the window does would need a
// font database, which exists only beside a GUI application object, and the
// headless program has none.
class SvgRouteMap : public RouteMap, private RouteCanvas {
public:
    SvgRouteMap(const GeoTables& geo, MapFile& mapFile) : geo_(geo), mapFile_(mapFile) {}

    void ResetMap() override;
    void DrawHop(const QByteArray& code, const QByteArray& name) override;

    // The drawing as a standalone SVG picture, as large as the map picture.
    QByteArray svg() const;

private:
    void moveTo(QPoint to) override { penPos_ = to; }
    void lineTo(QPoint to) override;
    void textOut(QPoint at, const QByteArray& text) override;
    QSize textSize(const QByteArray& text) const override;
    void ellipse(QPoint corner1, QPoint corner2) override;

    const GeoTables& geo_;
    MapFile& mapFile_;
    QSize size_;
    QPoint penPos_;
    QByteArray shapes_;
    RouteDrawing route_{*this};
};

// The map picture as PNG, converted again only when the map file changed.
// Throws Failure as MapFile.
class MapPng {
public:
    explicit MapPng(MapFile& mapFile) : mapFile_(mapFile) {}
    const QByteArray& png();

private:
    MapFile& mapFile_;
    qint64 converted_ = 0; // the cache key of the picture converted
    QByteArray png_;
};

} // namespace vantorel
