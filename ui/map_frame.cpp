#include "map_frame.h"

namespace vantorel {

namespace {

// Half the width, rounded to the nearest whole number, halves to the even
// neighbour (382.5 gives 382, 207.5 gives 208), negative widths included.
int halfToEven(int width) {
    const int floorHalf = width >> 1;
    return (width & 1) && (floorHalf & 1) ? floorHalf + 1 : floorHalf;
}

// QRect's width and height are derived from its corners; these keep the left
// and top edges and set the size, which may be 0 or negative.
void setSize(QRect& r, int width, int height) {
    r.setWidth(width);
    r.setHeight(height);
}

} // namespace

void MapFrame::setPanel(QSize panel) {
    setSize(image_, image_.width() + panel.width() - panel_.width(),
            image_.height() + panel.height() - panel_.height());
    panel_ = panel;
}

void MapFrame::image4MouseDown(int x, int y) {
    if (panel_.width() - image_.left() > image_.width()) {
        // A gap on the right: close it, its right edge 10 pixels beyond.
        image_.moveLeft(panel_.width() - image_.width() + 10);
        return;
    }
    if (panel_.height() - image_.top() > image_.height()) {
        image_.moveTop(panel_.height() - image_.height() + 20);
        return;
    }
    Dragging = true;
    DragStartX = x;
    DragStartY = y;
}

void MapFrame::image4MouseMove(int x, int y) {
    if (!Dragging)
        return;
    // Each axis moves only while its leading edge stays outside the panel and
    // its trailing edge lay beyond the panel's before the move.
    const int left = image_.left() + x - DragStartX;
    if (left < 0 && panel_.width() - image_.left() < image_.width())
        image_.moveLeft(left);
    const int top = image_.top() + y - DragStartY;
    if (top < 0 && panel_.height() - image_.top() < image_.height())
        image_.moveTop(top);
}

void MapFrame::SpeedButton1Click() {
    const int width = image_.width() + 300;
    setSize(image_, width, halfToEven(width));
}

void MapFrame::SpeedButton2Click() {
    const int width = image_.width() - 50;
    setSize(image_, width, halfToEven(width));
}

void MapFrame::SpeedButton3Click() {
    image_ = QRect(QPoint(0, 0), panel_);
}

void MapFrame::SpeedButton4Click() {
    setSize(image_, FullSize.width(), FullSize.height());
}

} // namespace vantorel
