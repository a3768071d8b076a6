#pragma once

// Everything one reading of a store gave, as lines of text to compare.
#include "core/store_reading.h"

#include <QByteArray>
#include <QList>

namespace vantorel {

inline QList<QByteArray> fieldsOf(const StoredVisit& v) {
    const TVisitRecord& r = v.record;
    return {QByteArray::number(v.key),
            r.IP,
            r.Time,
            QByteArray::number(r.Port),
            r.Host,
            r.Whois,
            r.Other,
            r.Document};
}
inline QList<QByteArray> fieldsOf(const StoredHop& h) {
    return {QByteArray::number(h.slot), h.nom, h.ip, h.time};
}
inline QList<QByteArray> fieldsOf(const StoredEnv& e) {
    return {e.value};
}

template <class Row> QList<QByteArray> described(const StoreRead<Row>& read) {
    const PacketScan& scan = read.scan;
    QList<QByteArray> lines{read.failure.value_or("no failure"),
                            QByteArray::number(int(scan.outcome)),
                            QByteArray::number(scan.nextKey),
                            QByteArray::number(scan.rowsEnd),
                            QByteArray::number(scan.rows),
                            QByteArray::number(scan.damagedRows),
                            QByteArray::number(scan.firstDamagedLine),
                            scan.damage.toUtf8(),
                            QByteArray::number(scan.lines)};
    for (const auto& [begin, end] : scan.damagedLines)
        lines << "damaged " + QByteArray::number(begin) + '-' + QByteArray::number(end);
    for (const Row& row : read.rows)
        lines << read.runs.names()[row.mark.run] + '-' + QByteArray::number(row.mark.position) +
                     ": " + fieldsOf(row).join('|');
    return lines;
}

} // namespace vantorel
