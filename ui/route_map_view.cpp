/*
 * Shows the route map picture in an image that can be panned and zoomed inside a sunken panel.
 * Button clicks and mouse events change `frame_`, which works out the image's rectangle, and
 * `placeImage()` then copies that rectangle to the widget; a change to `frame_` is not visible
 * until that second step. Resizing goes through `layOut()`, which gives `frame_` the new panel
 * size before the image is placed. Drawing on the picture comes back as `pictureChanged`, which
 * repaints the image.
 */
#include "route_map_view.h"

#include "core/failure.h"
#include "ui/fonts.h"
#include "ui/map_button_pictures.h"
#include "ui/message_boxes.h"
#include "ui/route_map_picture.h"

#include <QFrame>
#include <QMouseEvent>
#include <QPainter>
#include <QToolButton>

namespace vantorel {

namespace {

// The image control: the map picture stretched to whatever size it has.
class MapImage : public QWidget {
public:
    MapImage(const RouteMapPicture& picture, QWidget* parent) : QWidget(parent), picture_(picture) {
        // The map is stretched over the whole widget, so Qt need not erase the background before
        // each paint.
        setAttribute(Qt::WA_OpaquePaintEvent);
        setCursor(Qt::PointingHandCursor);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        const QImage& map = picture_.picture();
        if (map.isNull() || width() <= 0 || height() <= 0)
            return;
        QPainter painter(this);
        // Both sides must be smaller than the map's. For an 800 by 400 map, a 600 by 300 widget is
        // averaged down here, while a 600 by 500 one is stretched by the painter below.
        if (width() < map.width() && height() < map.height()) {
            // Shrunk, every screen pixel averages the map pixels it covers,
            // so the 2-pixel route lines fade but never drop out.
            painter.drawImage(0, 0,
                              map.scaled(size(), Qt::IgnoreAspectRatio, Qt::SmoothTransformation));
        } else {
            painter.setRenderHint(QPainter::SmoothPixmapTransform);
            painter.drawImage(rect(), map);
        }
    }

private:
    const RouteMapPicture& picture_;
};

// The panel's top edge lies below the row of buttons.
constexpr int PanelTop = 24;

} // namespace

RouteMapView::RouteMapView(RouteMapPicture& picture, QWidget* parent)
    : QWidget(parent), picture_(picture), karta_(new QFrame(this)),
      image4_(new MapImage(picture, karta_)) {
    setObjectName(QStringLiteral("RouteMapView"));
    karta_->setObjectName(QStringLiteral("karta"));
    image4_->setObjectName(QStringLiteral("image4"));
    karta_->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    karta_->setAutoFillBackground(true);
    QPalette white = karta_->palette();
    white.setColor(QPalette::Window, Qt::white);
    karta_->setPalette(white);
    // The image has no mouse handlers of its own; its events are taken in `eventFilter()`, where
    // the frame is at hand.
    image4_->installEventFilter(this);

    addButton(1, 32)->setIcon(zoomInPicture());
    addButton(2, 56)->setIcon(zoomOutPicture());
    addButton(3, 80)->setIcon(fitPicture());
    QToolButton* full = addButton(4, 104);
    full->setText(QStringLiteral("xX"));
    full->setFont(serifFont(8, true));
    QPalette green = full->palette();
    green.setColor(QPalette::ButtonText, QColor(0, 128, 0));
    full->setPalette(green);

    using Click = void (MapFrame::*)();
    // Entry i belongs to `buttons_[i]`, which `addButton(i + 1, ...)` has filled. All four buttons
    // must therefore exist before the loop connects them.
    const Click clicks[] = {&MapFrame::SpeedButton1Click, &MapFrame::SpeedButton2Click,
                            &MapFrame::SpeedButton3Click, &MapFrame::SpeedButton4Click};
    for (int i = 0; i < 4; ++i) {
        // The member pointer is captured by value because the `clicks` array is gone once the
        // constructor returns.
        connect(buttons_[i], &QToolButton::clicked, this, [this, click = clicks[i]] {
            (frame_.*click)();
            placeImage();
        });
    }
    connect(&picture_, &RouteMapPicture::pictureChanged, image4_, qOverload<>(&QWidget::update));

    // A widget that is not yet shown gets its resize event only later, so the first layout is done
    // by hand.
    resize(PageRect.size());
    layOut();
}

QToolButton* RouteMapView::addButton(int n, int left) {
    auto* button = new QToolButton(this);
    button->setObjectName(QStringLiteral("SpeedButton%1").arg(n));
    button->setAutoRaise(true);
    button->setGeometry(left, 0, 17, 17);
    button->setIconSize(QSize(15, 15));
    buttons_[n - 1] = button;
    return button;
}

void RouteMapView::resizeEvent(QResizeEvent*) {
    layOut();
}

void RouteMapView::layOut() {
    // At the design size of 457 by 249 the panel gets 457 by 225. A view lower than the button row
    // gets a panel of height 0, not a negative one.
    karta_->setGeometry(0, PanelTop, width(), qMax(0, height() - PanelTop));
    frame_.setPanel(karta_->size());
    placeImage();
}

void RouteMapView::placeImage() {
    const QRect r = frame_.image();
    // A width or height of 0 or less shows nothing.
    image4_->setGeometry(r.left(), r.top(), qMax(0, r.width()), qMax(0, r.height()));
}

// Positions are relative to the image, not the panel, so they shift whenever the image itself is
// moved. Mouse tracking is left off, so moves arrive only while a button is held. Returning true
// ends the handling of the event here.
bool RouteMapView::eventFilter(QObject* watched, QEvent* event) {
    if (watched != image4_)
        return QWidget::eventFilter(watched, event);
    switch (event->type()) {
    case QEvent::MouseButtonPress: {
        const QPoint at = static_cast<QMouseEvent*>(event)->position().toPoint();
        frame_.image4MouseDown(at.x(), at.y());
        placeImage();
        return true;
    }
    case QEvent::MouseMove: {
        const QPoint at = static_cast<QMouseEvent*>(event)->position().toPoint();
        frame_.image4MouseMove(at.x(), at.y());
        placeImage();
        return true;
    }
    case QEvent::MouseButtonRelease:
        frame_.image4MouseUp();
        return true;
    default:
        return QWidget::eventFilter(watched, event);
    }
}

// Runs as a slot, and Qt does not support exceptions passing through a signal's emission, so a
// Failure is caught here. One that arrives while the box is open is dropped without a message.
void RouteMapView::TraceViewChange(int row, const TRouteRecord& route) {
    try {
        picture_.TraceViewChange(row, route);
    } catch (const Failure& failure) {
        // One box at a time, however often the selection changes meanwhile.
        if (errorBoxOpen_)
            return;
        errorBoxOpen_ = true;
        showFailure(window(), failure.text());
        errorBoxOpen_ = false;
    }
}

} // namespace vantorel
