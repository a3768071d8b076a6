#pragma once

#include <QByteArray>
#include <QPoint>
#include <QRect>
#include <QSize>

#include <optional>
#include <vector>

namespace vantorel {

// Where a route's place names go, so that the names of places close to each
// other stay readable: a name stands at its point unless it would cover one
// already placed, and then goes below that one.
class RouteLabels {
public:
    // The top-left corner for `text` of `size` at `at`, or none when the same
    // text already stands for the same point (hops of one place share one
    // name).
    std::optional<QPoint> place(QPoint at, QSize size, const QByteArray& text);

private:
    struct Label {
        QPoint at;
        QByteArray text;
        QRect box;
    };
    std::vector<Label> placed_;
};

} // namespace vantorel
