/*
 * Moves and resizes child widgets as their parent changes size. place() stores a child's designed
 * rectangle and edges and applies them at once; the event filter then applies every entry again on
 * each resize of the parent. Each result is worked out from the design, not from the last
 * position, so rounding errors do not add up.
 */
#include "anchors.h"

#include <QEvent>
#include <QWidget>

namespace vantorel {
namespace {

// One axis: start and length of a child in a parent that grew by `growth`.
std::pair<int, int> span(int start, int length, int designed, int now, bool near, bool far) {
    const int growth = now - designed;
    if (near && far)
        return {start, qMax(0, length + growth)};
    if (far)
        return {start + growth, length};
    if (near)
        return {start, length};
    if (designed <= 0)
        return {start, length};
    // A child 100 long at 50 in a design of 200 has its centre at 100; at 300 the centre is 150
    // and the child starts at 100.
    const double centre = (start + length / 2.0) * now / designed;
    return {int(centre - length / 2.0), length};
}

} // namespace

Anchors::Anchors(QWidget* parent, QSize designSize)
    : QObject(parent), parent_(parent), design_(designSize) {
    parent_->installEventFilter(this);
}

void Anchors::place(QWidget* child, const QRect& designed, Qt::Edges edges) {
    entries_.append({child, designed, edges});
    apply(entries_.last());
}

bool Anchors::eventFilter(QObject* watched, QEvent* event) {
    if (watched == parent_ && event->type() == QEvent::Resize) {
        for (const Entry& entry : entries_)
            apply(entry);
    }
    return QObject::eventFilter(watched, event);
}

void Anchors::apply(const Entry& entry) const {
    const QSize now = parent_->size();
    const QRect& d = entry.designed;
    const auto [x, w] = span(d.x(), d.width(), design_.width(), now.width(),
                             entry.edges & Qt::LeftEdge, entry.edges & Qt::RightEdge);
    const auto [y, h] = span(d.y(), d.height(), design_.height(), now.height(),
                             entry.edges & Qt::TopEdge, entry.edges & Qt::BottomEdge);
    entry.child->setGeometry(x, y, w, h);
}

} // namespace vantorel
