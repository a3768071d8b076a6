#pragma once

#include <QAbstractTableModel>

namespace vantorel {

class VisitLog;

// The visit list: row i is visit i of the visit table, showing its time, its
// address and its document. It reads the table on demand, so a list of
// 100,000 visits costs no more than the rows on screen.
class VisitListModel : public QAbstractTableModel {
    Q_OBJECT
public:
    explicit VisitListModel(const VisitLog& log, QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

    // The rows loaded from the stores at start-up, at once.
    void reload();
    // Shows another log's visits (an archive read for the window), or the
    // live one again; only the live one's changes come in.
    void show(const VisitLog& log);

private:
    void visitAdded(int position);
    void visitChanged(int position);

    const VisitLog& log_;
    const VisitLog* shown_;
    int rows_ = 0;
};

} // namespace vantorel
