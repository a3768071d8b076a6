#pragma once

#include <QRect>
#include <QSize>

namespace vantorel {

// Where the map image lies in its panel, and the mouse and button rules that
// pan and zoom it. Pure arithmetic on the image control's bounds, so that the
// widget only applies the result. The width may fall to 0 and below; the
// widget shows nothing then.
class MapFrame {
public:
    // The design sizes: the panel `karta` and the image `image4` at (0, 0).
    static constexpr QSize DesignPanel{457, 225};
    static constexpr QRect DesignImage{0, 0, 465, 225};
    static constexpr QSize FullSize{1536, 768};

    QSize panel() const { return panel_; }
    QRect image() const { return image_; }
    bool dragging() const { return Dragging; }

    // The image follows the panel's four edges: it grows and shrinks with it.
    void setPanel(QSize panel);

    // Mouse positions are in pixels of the image, from its top-left corner.
    void image4MouseDown(int x, int y);
    void image4MouseMove(int x, int y);
    void image4MouseUp() { Dragging = false; }

    void SpeedButton1Click(); // zoom in
    void SpeedButton2Click(); // zoom out
    void SpeedButton3Click(); // fit to the panel
    void SpeedButton4Click(); // full size

private:
    QSize panel_ = DesignPanel;
    QRect image_ = DesignImage;
    bool Dragging = false;
    int DragStartX = 0;
    int DragStartY = 0;
};

} // namespace vantorel
