/*
 * Paints the zoom and fit icons at run time on small transparent pixmaps. The two zoom icons share
 * one routine and differ by a single vertical stroke, while the fit icon is a sheet with the same
 * arrow drawn twice, half a turn apart.
 */
#include "map_button_pictures.h"

#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

namespace vantorel {

namespace {

constexpr int Side = 15;

QPixmap blank() {
    QPixmap pixmap(Side, Side);
    pixmap.fill(Qt::transparent);
    return pixmap;
}

// A glass with its handle towards the lower right and a sign inside.
QIcon magnifier(bool plus) {
    QPixmap pixmap = blank();
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(QColor(0x6b, 0x4a, 0x1f), 3, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(QPointF(9.5, 9.5), QPointF(13.5, 13.5));
    p.setPen(QPen(Qt::black, 1.2));
    p.setBrush(QColor(0xd8, 0xec, 0xff));
    p.drawEllipse(QRectF(1, 1, 10, 10));
    p.setPen(QPen(Qt::black, 1.5));
    p.drawLine(QPointF(3.5, 6), QPointF(8.5, 6));
    if (plus)
        p.drawLine(QPointF(6, 3.5), QPointF(6, 8.5));
    // The painter must let go of the pixmap before the icon takes it.
    p.end();
    return QIcon(pixmap);
}

// One arrow bent along a quarter-circle and more, with its head.
void circlingArrow(QPainter& p, int startAngle) {
    const QRectF ring(4, 4, 9, 9);
    QPainterPath arc;
    arc.arcMoveTo(ring, startAngle);
    arc.arcTo(ring, startAngle, 140);
    p.setBrush(Qt::NoBrush);
    p.drawPath(arc);
    const QPointF tip = arc.currentPosition();
    const QPointF centre = ring.center();
    // The tip lies on the ring, 4.5 from its centre, so `out` is 2.2 long and the head is 4.4
    // wide.
    const QPointF out = (tip - centre) / 4.5 * 2.2; // radial, head width
    // Positive angles run counterclockwise on screen while y grows downwards, so the head's point
    // is at tip - along.
    const QPointF along(-out.y(), out.x());         // direction of travel
    QPainterPath head;
    head.moveTo(tip + out);
    head.lineTo(tip - out);
    head.lineTo(tip - along);
    head.closeSubpath();
    p.setBrush(p.pen().color());
    p.drawPath(head);
}

} // namespace

QIcon zoomInPicture() {
    return magnifier(true);
}

QIcon zoomOutPicture() {
    return magnifier(false);
}

QIcon fitPicture() {
    QPixmap pixmap = blank();
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(Qt::gray, 1));
    p.setBrush(Qt::white);
    p.drawRect(QRectF(0.5, 0.5, 10, 13));
    p.setPen(QPen(QColor(0x1f, 0x9a, 0x2a), 1.6));
    circlingArrow(p, 20);
    // The arcs cover 20 to 160 and 200 to 340 degrees, leaving gaps of 40.
    circlingArrow(p, 200);
    p.end();
    return QIcon(pixmap);
}

} // namespace vantorel
