/*
 * Draws a visit's route as an SVG picture the size of the map, and keeps the map itself as PNG.
 * ResetMap starts an empty drawing, DrawHop hands each hop to the route, and the drawing methods
 * append their shapes to one string that svg wraps in a document. The SVG does not contain the map
 * picture, only what lies over it.
 */
#include "route_svg.h"

#include "svg_text.h"

#include "core/text.h"

#include <QBuffer>
#include <QRect>

namespace vantorel {
namespace {

QByteArray num(int n) {
    return QByteArray::number(n);
}

// Points to pixels at 96 to the inch: 12 points would be 16 pixels.
int fontPixels() {
    return qRound(RouteStyle::FontPoints * 96.0 / 72.0);
}

// Padded because SVG needs all six digits: 0xff becomes "#0000ff".
QByteArray penColour() {
    return '#' + QByteArray::number(RouteStyle::PenRgb, 16).rightJustified(6, '0');
}

} // namespace

void SvgRouteMap::ResetMap() {
    size_ = mapFile_.picture().size();
    penPos_ = QPoint(0, 0);
    shapes_.clear();
    route_.restart();
}

void SvgRouteMap::DrawHop(const QByteArray& code, const QByteArray& name) {
    route_.drawHop(geo_, code, name);
}

// Each line starts where the last one ended, so the pen position must move along with it.
void SvgRouteMap::lineTo(QPoint to) {
    shapes_ += "<line x1=\"" + num(penPos_.x()) + "\" y1=\"" + num(penPos_.y()) + "\" x2=\"" +
               num(to.x()) + "\" y2=\"" + num(to.y()) + "\"/>\n";
    penPos_ = to;
}

// Takes a character as three fifths of the font size wide: ten characters at 16 pixels give a box
// of 96 by 19.
QSize SvgRouteMap::textSize(const QByteArray& text) const {
    // The browser measures nothing here, so the box is a fair guess at the
    // name's width.
    return QSize(int(fromCp1251(text).size()) * fontPixels() * 3 / 5, fontPixels() + 3);
}

void SvgRouteMap::textOut(QPoint at, const QByteArray& text) {
    // On the brush, as in the window: white behind the name.
    const QSize box = textSize(text);
    // Has no fill of its own and takes white from the group in svg. It must come before the text,
    // since later shapes cover earlier ones.
    shapes_ += "<rect stroke=\"none\" x=\"" + num(at.x()) + "\" y=\"" + num(at.y()) +
               "\" width=\"" + num(box.width()) + "\" height=\"" + num(box.height()) + "\"/>\n";
    // SVG places text by its baseline while `at` is the top corner, hence the font size added to
    // y.
    shapes_ += "<text stroke=\"none\" fill=\"black\" x=\"" + num(at.x()) + "\" y=\"" +
               num(at.y() + fontPixels()) + "\" font-size=\"" + num(fontPixels()) + "\">" +
               svgText(fromCp1251(text)) + "</text>\n";
}

void SvgRouteMap::ellipse(QPoint corner1, QPoint corner2) {
    const QRect box = QRect(corner1, corner2).normalized();
    const QPointF centre = QRectF(box).center();
    // A QRect counts both edge pixels: corners at 10 and 16 give a width of 7, and taking off 1
    // gives the radius 3.
    shapes_ += "<ellipse cx=\"" + QByteArray::number(centre.x()) + "\" cy=\"" +
               QByteArray::number(centre.y()) + "\" rx=\"" +
               QByteArray::number((box.width() - 1) / 2.0) + "\" ry=\"" +
               QByteArray::number((box.height() - 1) / 2.0) + "\"/>\n";
}

QByteArray SvgRouteMap::svg() const {
    const QByteArray w = num(size_.width()), h = num(size_.height());
    return "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" + w + "\" height=\"" + h +
           "\" viewBox=\"0 0 " + w + ' ' + h +
           "\" font-family=\"Liberation Sans, sans-serif\">\n"
           "<g stroke=\"" +
           penColour() + "\" stroke-width=\"" + num(RouteStyle::PenWidth) +
           "\" stroke-linecap=\"round\" fill=\"white\">\n" + shapes_ + "</g>\n</svg>\n";
}

const QByteArray& MapPng::png() {
    const QImage& picture = mapFile_.picture();
    // Encodes again only when the picture's cache key has changed. An empty result is not kept as
    // final, so the next call tries again.
    if (png_.isEmpty() || picture.cacheKey() != converted_) {
        QByteArray bytes;
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        picture.save(&buffer, "PNG");
        png_ = bytes;
        converted_ = picture.cacheKey();
    }
    return png_;
}

} // namespace vantorel
