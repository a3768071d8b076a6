#pragma once

#include <QList>
#include <QObject>
#include <QRect>
#include <QSize>

class QWidget;

namespace vantorel {

// Places children of one parent as the window was designed: a child anchored
// to an edge keeps its distance from that edge when the parent is resized,
// one anchored to both opposite edges stretches, and one anchored to neither
// keeps its centre at the same proportion of the parent.
class Anchors : public QObject {
    Q_OBJECT
public:
    // `designSize` is the parent's size the children's geometries refer to.
    Anchors(QWidget* parent, QSize designSize);

    // Puts `child` at `designed` (in the parent's design size) and keeps it
    // anchored to `edges` from now on.
    void place(QWidget* child, const QRect& designed, Qt::Edges edges);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    struct Entry {
        QWidget* child;
        QRect designed;
        Qt::Edges edges;
    };
    void apply(const Entry& entry) const;

    QWidget* parent_;
    QSize design_;
    QList<Entry> entries_;
};

} // namespace vantorel
