#pragma once

#include "route_labels.h"

#include <QByteArray>
#include <QPoint>
#include <QSize>

#include <functional>

namespace vantorel {

class GeoTables;

// What a route is drawn on: the pen operations of the map's canvas. The
// window draws into the picture's pixels, the browser view into SVG over it.
class RouteCanvas {
public:
    virtual ~RouteCanvas() = default;
    virtual void moveTo(QPoint to) = 0;
    // A line from the pen's position; the pen ends at `to`.
    virtual void lineTo(QPoint to) = 0;
    // Windows-1251 text with its top-left corner at `at`, on the brush.
    virtual void textOut(QPoint at, const QByteArray& text) = 0;
    // The box textOut fills for `text`.
    virtual QSize textSize(const QByteArray& text) const = 0;
    // An ellipse in the box of two corners.
    virtual void ellipse(QPoint corner1, QPoint corner2) = 0;
};

// The look of a drawn route, set on the canvas before its hops.
struct RouteStyle {
    static constexpr quint32 PenRgb = 0xFF0000; // red
    static constexpr int PenWidth = 2;
    static constexpr int FontPoints = 10;
    static constexpr int SpotRadius = 5;
};

// Every map point of the location code, in table order.
void forEachMapPoint(const GeoTables& geo, const QByteArray& code,
                     const std::function<void(QPoint)>& draw);

// One route drawn on a canvas, hop by hop in slot order. It starts at its
// first placed hop: real routes begin with private gateways that no table
// places, and the canvas's corner is no place to join them from.
class RouteDrawing {
public:
    explicit RouteDrawing(RouteCanvas& canvas) : canvas_(canvas) {}

    // Forgets the route drawn so far, for a fresh picture.
    void restart();
    // Draws one hop at every map point of its location code, joined to the
    // last point drawn; a hop without a point draws nothing.
    void drawHop(const GeoTables& geo, const QByteArray& code, const QByteArray& name);

private:
    RouteCanvas& canvas_;
    bool started_ = false;
    RouteLabels labels_;
};

} // namespace vantorel
