#pragma once

#include "report/route_drawing.h"

#include <QByteArray>
#include <QColor>
#include <QImage>
#include <QPoint>

namespace vantorel {

// A picture with the drawing state of a painter's canvas: pen, font, brush
// and the pen's current position, kept across calls until the picture is
// replaced. Drawing goes into the picture's own 32-bit pixels, so whatever is
// drawn scales with the picture wherever it is shown.
class MapCanvas : public RouteCanvas {
public:
    enum class PenMode { Copy, Invert };

    // Replaces the picture (converted to 32-bit colour) and resets the state.
    void load(const QImage& picture);
    const QImage& picture() const { return picture_; }

    void setPenColor(const QColor& color) { penColor_ = color; }
    void setPenWidth(int width) { penWidth_ = width; }
    void setPenMode(PenMode mode) { penMode_ = mode; }
    void setFontColor(const QColor& color) { fontColor_ = color; }
    void setFontSize(int points) { fontPoints_ = points; }

    QPoint penPos() const { return penPos_; }
    void moveTo(QPoint to) override { penPos_ = to; }
    // A line from the pen's position; the pen ends at `to`. A line of length
    // zero leaves a round spot as wide as the pen.
    void lineTo(QPoint to) override;
    // Windows-1251 text with its top-left corner at `at`, on the brush.
    void textOut(QPoint at, const QByteArray& text) override;
    QSize textSize(const QByteArray& text) const override;
    // An ellipse in the box of two corners, outlined with the pen and filled
    // with the brush.
    void ellipse(QPoint corner1, QPoint corner2) override;

private:
    QImage picture_;
    QColor penColor_;
    int penWidth_ = 1;
    PenMode penMode_ = PenMode::Copy;
    QColor fontColor_;
    int fontPoints_ = 8;
    QColor brushColor_;
    QPoint penPos_;
};

} // namespace vantorel
