#pragma once

// Everything one reading of a store gave, as lines of text to compare.
#include "core/store_reading.h"

#include <QByteArray>
#include <QList>

namespace vantorel {

inline QList<QByteArray> fieldsOf(const StoreRead<StoredVisit>&, const StoredVisit& v) {
    const TVisitRecord& r = v.record;
    return {QByteArray::number(v.key), r.IP,    r.Time,    QByteArray::number(r.Port), r.Host,
            r.Whois.bytes(),           r.Other, r.Document};
}
inline QList<QByteArray> fieldsOf(const StoreRead<StoredHop>& read, const StoredHop& h) {
    const QByteArrayView texts(read.hopTexts);
    return {QByteArray::number(h.slot), texts.sliced(h.at, h.nom).toByteArray(),
            texts.sliced(h.at + h.nom, h.ip).toByteArray(),
            texts.sliced(h.at + h.nom + h.ip, h.time).toByteArray()};
}
inline QList<QByteArray> fieldsOf(const StoreRead<StoredEnv>&, const StoredEnv& e) {
    return {e.value.bytes()};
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
                     ": " + fieldsOf(read, row).join('|');
    return lines;
}

} // namespace vantorel
