#include "route_labels.h"

namespace vantorel {

std::optional<QPoint> RouteLabels::place(QPoint at, QSize size, const QByteArray& text) {
    for (const Label& label : placed_)
        if (label.at == at && label.text == text)
            return std::nullopt;
    QRect box(at, size);
    // Each move goes below a box it covered, so the walk ends; a route has few
    // names.
    for (bool moved = true; moved;) {
        moved = false;
        for (const Label& label : placed_) {
            if (label.box.intersects(box)) {
                box.moveTop(label.box.bottom() + 1);
                moved = true;
            }
        }
    }
    placed_.push_back({at, text, box});
    return box.topLeft();
}

} // namespace vantorel
