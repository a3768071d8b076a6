#pragma once

#include "core/visit_tables.h"
#include "report/map_file.h"
#include "report/route_map.h"
#include "ui/map_canvas.h"

#include <QByteArray>
#include <QImage>
#include <QObject>
#include <QString>

namespace vantorel {

class GeoTables;

// The route map's picture and what is drawn on it: the report resets it and
// draws the selected visit's hops, the route list marks single hops. All
// drawing lands in the picture's pixels, at the map points' coordinates.
class RouteMapPicture : public QObject, public RouteMap {
    Q_OBJECT
public:
    // Starts with the map compiled into the program.
    explicit RouteMapPicture(const GeoTables& geo, QObject* parent = nullptr);

    // The picture file, relative to the working directory.
    static QString mapFile() { return MapFile::path(); }

    const QImage& picture() const { return canvas_.picture(); }

    // Replaces the picture and its drawing with a fresh copy of the map file.
    // Throws Failure "Cannot open file <name>" and keeps the old picture.
    void ResetMap() override;
    // Draws one hop at every map point of its location code, joined to the
    // last point drawn.
    void DrawHop(const QByteArray& code, const QByteArray& name) override;
    // Marks (or unmarks) the hop in row `row` of the route list: an inverted
    // spot and its name at each of its points. A row below 0 is no selection.
    // Throws Failure when the address cannot be read.
    void TraceViewChange(int row, const TRouteRecord& route);

Q_SIGNALS:
    void pictureChanged();

private:
    const GeoTables& geo_;
    MapCanvas canvas_;
    RouteDrawing route_{canvas_};
    MapFile mapFile_;
};

} // namespace vantorel
