/*
 * Presents a visit log as a table of three text columns, fetching each cell when a view asks for
 * it. `rows_` is the number of rows the views have been told about, so after construction it
 * changes only between a begin and an end call. Signals from the live log extend or refresh the
 * rows only while that log is shown; `show()` catches up on the rest by resetting the model.
 */
#include "visit_list_model.h"

#include "core/text.h"
#include "core/visit_log.h"

namespace vantorel {

VisitListModel::VisitListModel(const VisitLog& log, QObject* parent)
    : QAbstractTableModel(parent), log_(log), shown_(&log), rows_(log.tables().VisitIndex + 1) {
    connect(&log, &VisitLog::visitAdded, this, &VisitListModel::visitAdded);
    connect(&log, &VisitLog::visitChanged, this, &VisitListModel::visitChanged);
    connect(&log, &VisitLog::logSwitched, this, &VisitListModel::reload);
}

int VisitListModel::rowCount(const QModelIndex& parent) const {
    // A valid parent is a cell, and cells in a table have no children.
    return parent.isValid() ? 0 : rows_;
}

int VisitListModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : 3;
}

QVariant VisitListModel::data(const QModelIndex& index, int role) const {
    if (role != Qt::DisplayRole || !index.isValid())
        return {};
    const TVisitRecord& visit = shown_->tables().Visits[index.row()];
    switch (index.column()) {
    case 0:
        return fromCp1251(visit.Time);
    case 1:
        return fromCp1251(visit.IP);
    default:
        return fromCp1251(visit.Document);
    }
}

QVariant VisitListModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (role != Qt::DisplayRole || orientation != Qt::Horizontal)
        return {};
    switch (section) {
    case 0:
        return QStringLiteral(u"Время");
    case 1:
        return QStringLiteral(u"IP");
    default:
        return QStringLiteral(u"Запрос");
    }
}

void VisitListModel::reload() {
    beginResetModel();
    // `VisitIndex` is the position of the last visit, so 4 means five rows.
    rows_ = shown_->tables().VisitIndex + 1;
    endResetModel();
}

void VisitListModel::show(const VisitLog& log) {
    shown_ = &log;
    reload();
}

void VisitListModel::visitAdded(int position) {
    // A position below `rows_` was already counted, for instance by a reload, and must not be
    // inserted twice.
    if (shown_ != &log_ || position < rows_)
        return;
    // Covers skipped positions too: with 5 rows, position 7 announces rows 5 to 7.
    beginInsertRows({}, rows_, position);
    rows_ = position + 1;
    endInsertRows();
}

void VisitListModel::visitChanged(int position) {
    if (shown_ == &log_ && position < rows_)
        Q_EMIT dataChanged(index(position, 0), index(position, 2));
}

} // namespace vantorel
