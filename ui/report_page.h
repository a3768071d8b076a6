#pragma once

#include "anchors.h"

#include <QPixmap>
#include <QWidget>

class QLabel;

namespace vantorel {

// One page of the report: a blue dotted rounded frame, a bold blue title that
// stays centred, and optionally a faint picture centred behind the controls.
// Children are placed in the page's design size and follow its edges.
class ReportPage : public QWidget {
    Q_OBJECT
public:
    static constexpr QSize DesignSize{505, 353};

    // `titleArea`: the title's place; an empty size means the title's own size.
    ReportPage(const QString& title, const QRect& titleArea, QWidget* parent = nullptr);

    void setPicture(const QPixmap& picture) { picture_ = picture; }
    void place(QWidget* child, const QRect& designed, Qt::Edges edges);
    QLabel* title() const { return title_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    Anchors anchors_;
    QLabel* title_;
    QPixmap picture_;
};

} // namespace vantorel
