// Figures for the route map, run in the shipped working directory: the map
// work of one report (a fresh picture and 41 hops), and one paint of the map
// at the fit size, averaged shrinking against plain stretching in the same run.
#include "geo/geo_tables.h"
#include "ui/route_map_picture.h"
#include "ui/route_map_view.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QPainter>
#include <QToolButton>

#include <cstdio>

using namespace vantorel;

namespace {

// 41 hops through the located ranges, spread over the table, so that most
// of them land on a map point.
TRouteRecord longRoute(const GeoTables& geo) {
    TRouteRecord route;
    const int step = qMax(1, geo.RangeCount() / HopSlots);
    for (int k = 0; k < HopSlots; ++k) {
        const auto value = quint32(geo.BeginIP(k * step));
        route.set(k, QByteArray::number(k),
                  QByteArray::number(value >> 24) + '.' + QByteArray::number((value >> 16) & 255) +
                      '.' + QByteArray::number((value >> 8) & 255) + '.' +
                      QByteArray::number(value & 255),
                  {});
    }
    return route;
}

template <class F> double millisecondsPer(int runs, F work) {
    QElapsedTimer timer;
    timer.start();
    for (int i = 0; i < runs; ++i)
        work();
    return timer.nsecsElapsed() / 1e6 / runs;
}

} // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    GeoTables geo;
    geo.LoadGeoTables();
    RouteMapPicture picture(geo);
    const TRouteRecord route = longRoute(geo);
    // The hops' place codes, as the finished report hands them to the map.
    QList<QByteArray> codes;
    for (int k = 0; k < HopSlots; ++k)
        codes.append(geo.LocateIP(route[k].Ip));

    const double report = millisecondsPer(50, [&] {
        picture.ResetMap();
        for (int k = 0; k < HopSlots; ++k)
            picture.DrawHop(codes[k], "x");
    });
    std::printf("map work of one report (reload, 41 hops): %.2f ms\n", report);
    const double reload = millisecondsPer(50, [&] { picture.ResetMap(); });
    std::printf("reload alone: %.2f ms\n", reload);

    RouteMapView view(picture);
    view.speedButton(3)->click();
    QImage target(view.image4()->size(), QImage::Format_RGB32);
    const double averaged = millisecondsPer(200, [&] { view.image4()->render(&target); });
    const double plain = millisecondsPer(200, [&] {
        QPainter painter(&target);
        painter.drawImage(target.rect(), picture.picture());
    });
    std::printf("paint at the fit size %dx%d: averaged %.2f ms, plain stretch %.2f ms, "
                "ratio %.1f\n",
                target.width(), target.height(), averaged, plain, averaged / plain);
    return 0;
}
