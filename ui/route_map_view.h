#pragma once

#include "ui/map_frame.h"

#include <QRect>
#include <QWidget>

class QFrame;
class QToolButton;

namespace vantorel {

class RouteMapPicture;
class TRouteRecord;

// The map part of the route page: the four zoom buttons above the panel
// `karta`, in which the image `image4` shows the map picture stretched to its
// own size. The image is panned with the mouse and zoomed with the buttons.
class RouteMapView : public QWidget {
    Q_OBJECT
public:
    // Where the view stands on the route page at its design size; it follows
    // the page's four edges.
    static constexpr QRect PageRect{24, 8, 457, 249};

    RouteMapView(RouteMapPicture& picture, QWidget* parent = nullptr);

    const MapFrame& frame() const { return frame_; }
    QWidget* image4() const { return image4_; }
    QFrame* karta() const { return karta_; }
    QToolButton* speedButton(int n) const { return buttons_[n - 1]; }

    // The route list's selection changed to `row` (-1: none) of `route`;
    // a failure goes to the error box.
    void TraceViewChange(int row, const TRouteRecord& route);

protected:
    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void layOut();
    void placeImage();
    QToolButton* addButton(int n, int left);

    RouteMapPicture& picture_;
    MapFrame frame_;
    QFrame* karta_;
    QWidget* image4_;
    QToolButton* buttons_[4] = {};
    bool errorBoxOpen_ = false;
};

} // namespace vantorel
