#include "route_map_picture.h"

#include "core/failure.h"
#include "core/text.h"
#include "geo/geo_tables.h"

#include <QFileInfo>
#include <QImageReader>

namespace vantorel {

RouteMapPicture::RouteMapPicture(const GeoTables& geo, QObject* parent)
    : QObject(parent), geo_(geo) {
    // The map compiled into the program, shown until the first report.
    canvas_.load(QImage(QStringLiteral(":/map/BluePlanet.bmp"), "BMP"));
}

const QImage& RouteMapPicture::mapFilePicture() {
    // Every report puts the map back: the file is decoded only when it is
    // new or changed, but still looked at each time, so that a file gone or
    // unreadable fails every report.
    const QFileInfo file(mapFile());
    if (!file.isFile() || !file.isReadable())
        throw Failure("Cannot open file " + toCp1251(mapFile()));
    if (mapFile_.picture.isNull() || file.size() != mapFile_.size ||
        file.lastModified() != mapFile_.changed) {
        QImageReader reader(mapFile(), "BMP");
        const QImage picture = reader.read();
        if (picture.isNull())
            throw Failure("Cannot open file " + toCp1251(mapFile()));
        // Kept in the canvas's colour format, so that each reset shares it.
        mapFile_ = {picture.convertToFormat(QImage::Format_RGB32), file.size(),
                    file.lastModified()};
    }
    return mapFile_.picture;
}

void RouteMapPicture::ResetMap() {
    canvas_.load(mapFilePicture());
    Q_EMIT pictureChanged();
}

void RouteMapPicture::forEachPoint(const QByteArray& code,
                                   const std::function<void(QPoint)>& draw) const {
    for (int k = 0; k < geo_.GeoCount(); ++k) {
        const TGeoPoint& point = geo_.GeoPoint(k);
        if (point.Value == code)
            draw(QPoint(point.X, point.Y));
    }
}

void RouteMapPicture::DrawHop(const QByteArray& nom, const QByteArray& code,
                              const QByteArray& name) {
    canvas_.setPenColor(Qt::red);
    canvas_.setPenWidth(2);
    canvas_.setFontSize(10);
    forEachPoint(code, [&](QPoint at) {
        // The route starts at hop "0"; any other hop is joined to the last
        // point drawn (the top-left corner when nothing was drawn yet).
        if (nom == "0")
            canvas_.moveTo(at);
        canvas_.lineTo(at);
        canvas_.textOut(at, name);
        canvas_.moveTo(at);
        canvas_.ellipse(at + QPoint(5, 5), at - QPoint(5, 5));
    });
    Q_EMIT pictureChanged();
}

void RouteMapPicture::TraceViewChange(int row, const TRouteRecord& route) {
    if (!VisitTables::isHopSlot(row))
        return;
    canvas_.setPenMode(MapCanvas::PenMode::Invert);
    canvas_.setPenWidth(16);
    canvas_.setFontColor(Qt::blue);
    canvas_.setFontSize(12);
    const QByteArray code = geo_.LocateIP(route.Ip[std::size_t(row)]);
    const QByteArray name = geo_.PlaceName(code);
    forEachPoint(code, [&](QPoint at) {
        // A line of length zero: a round inverted spot as wide as the pen, so
        // marking the same hop twice restores the map under it.
        canvas_.moveTo(at);
        canvas_.lineTo(at);
        canvas_.textOut(at, name);
    });
    Q_EMIT pictureChanged();
}

} // namespace vantorel
