/*
 * Draws lines, text and ellipses straight into an owned image, using a state that load() resets
 * and the setters change. Each drawing call opens its own painter and configures it from that
 * state, so nothing carries over inside a painter. Without a picture no pixels are drawn, yet the
 * pen still moves and text can still be measured.
 */
#include "map_canvas.h"

#include "core/text.h"

#include <QFont>
#include <QFontMetrics>
#include <QPainter>
#include <QPen>
#include <QRect>
#include <QRectF>

namespace vantorel {

namespace {

// Sizes in points are for a 96 dpi screen, as the picture's pixels are.
int pointsToPixels(int points) {
    // For example, 8 points give 10.67, rounded to 11 pixels.
    return qRound(points * 96.0 / 72.0);
}

QFont textFont(int points) {
    QFont font(QStringLiteral("Liberation Sans"));
    font.setStyleHint(QFont::SansSerif);
    font.setPixelSize(pointsToPixels(points));
    return font;
}

} // namespace

void MapCanvas::load(const QImage& picture) {
    // A null picture stays null here, which is what the drawing methods test for.
    picture_ = picture.convertToFormat(QImage::Format_RGB32);
    penColor_ = Qt::black;
    penWidth_ = 1;
    penMode_ = PenMode::Copy;
    fontColor_ = Qt::black;
    fontPoints_ = 8;
    brushColor_ = Qt::white;
    penPos_ = QPoint(0, 0);
}

namespace {

// A painter without antialiasing, so that inverting twice restores every
// pixel exactly. Inverting XORs with white: the pen's colour plays no part.
void preparePainter(QPainter& painter, MapCanvas::PenMode mode, const QColor& penColor,
                    int penWidth, const QColor& brushColor) {
    const bool invert = mode == MapCanvas::PenMode::Invert;
    if (invert)
        painter.setCompositionMode(QPainter::RasterOp_SourceXorDestination);
    // A width of 0 or less is drawn as 1.
    QPen pen(invert ? QColor(Qt::white) : penColor, qMax(1, penWidth), Qt::SolidLine, Qt::RoundCap,
             Qt::RoundJoin);
    painter.setPen(pen);
    painter.setBrush(invert ? QColor(Qt::white) : brushColor);
}

} // namespace

void MapCanvas::lineTo(QPoint to) {
    if (!picture_.isNull()) {
        QPainter painter(&picture_);
        preparePainter(painter, penMode_, penColor_, penWidth_, brushColor_);
        if (to == penPos_)
            painter.drawPoint(to);
        else
            painter.drawLine(penPos_, to);
    }
    penPos_ = to;
}

void MapCanvas::textOut(QPoint at, const QByteArray& text) {
    if (picture_.isNull())
        return;
    const QFont font = textFont(fontPoints_);
    const QFontMetrics metrics(font);
    // textSize() measures with the same font as the drawing below, so the filled box fits the
    // text.
    const QRect box(at, textSize(text));

    QPainter painter(&picture_);
    painter.fillRect(box, brushColor_);
    painter.setFont(font);
    painter.setPen(fontColor_);
    // drawText() takes the baseline, so the ascent is added to put the top of the text at `at`.
    painter.drawText(QPoint(at.x(), at.y() + metrics.ascent()), fromCp1251(text));
}

QSize MapCanvas::textSize(const QByteArray& text) const {
    const QFontMetrics metrics(textFont(fontPoints_));
    return QSize(metrics.horizontalAdvance(fromCp1251(text)), metrics.height());
}

void MapCanvas::ellipse(QPoint corner1, QPoint corner2) {
    if (picture_.isNull())
        return;
    QPainter painter(&picture_);
    preparePainter(painter, penMode_, penColor_, penWidth_, brushColor_);
    // Normalising lets the two corners come in any order.
    painter.drawEllipse(QRectF(QPointF(corner1), QPointF(corner2)).normalized());
}

} // namespace vantorel
