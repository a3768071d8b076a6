/*
 * Lays out a report page at its design size, with a blue title on top, and paints its picture and
 * dotted frame. Child controls go through place(), which hands their designed rectangles and edges
 * to the anchors.
 */
#include "report_page.h"

#include "fonts.h"

#include <QLabel>
#include <QPainter>

namespace vantorel {

ReportPage::ReportPage(const QString& title, const QRect& titleArea, QWidget* parent)
    : QWidget(parent), anchors_(this, DesignSize), title_(new QLabel(title, this)) {
    resize(DesignSize);
    title_->setFont(sansFont(10, true));
    title_->setStyleSheet(QStringLiteral("color: blue"));
    title_->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    title_->setWordWrap(true);
    QRect area = titleArea;
    // A width or height of 0 or less means no size was given, so the title's own hint is used from
    // the same corner. The font and word wrap are set earlier because the hint depends on them.
    if (area.size().isEmpty())
        area.setSize(title_->sizeHint());
    place(title_, area, Qt::TopEdge);
}

void ReportPage::place(QWidget* child, const QRect& designed, Qt::Edges edges) {
    child->setParent(this);
    anchors_.place(child, designed, edges);
}

void ReportPage::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    if (!picture_.isNull()) {
        const QRect box(QPoint(), picture_.size());
        painter.drawPixmap(box.translated(rect().center() - box.center()), picture_);
    }
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(Qt::blue, 1, Qt::DotLine));
    painter.setBrush(Qt::NoBrush);
    // The frame ends one pixel above the page's bottom edge (352 of 353 at
    // the design size).
    painter.drawRoundedRect(QRectF(rect().adjusted(0, 0, -1, -2)).translated(0.5, 0.5), 8, 8);
}

} // namespace vantorel
