/*
 * Turns a store reading into a flat list of byte strings, so that two readings can be compared
 * with == and the first differing line printed. described() puts the scan's results first and then
 * one line per row, whose values come from the fieldsOf overload for that row type.
 */
#pragma once

// Everything one reading of a store gave, as lines of text to compare.
#include "stores/store_reading.h"

#include <QByteArray>
#include <QList>

namespace vantorel {

// A value has to be listed here for the comparisons to notice a difference in it.
inline QList<QByteArray> fieldsOf(const StoreRead<StoredVisit>&, const StoredVisit& v) {
    const TVisitRecord& r = v.record;
    return {QByteArray::number(v.key), r.IP,    r.Time,    QByteArray::number(r.Port), r.Host,
            r.Whois.bytes(),           r.Other, r.Document};
}
// A route's hops by slot (a written hop's number is never empty).
inline QList<QByteArray> fieldsOf(const StoreRead<StoredRoute>&, const StoredRoute& r) {
    // The slot leads each entry, so the same hop in another slot compares as different.
    QList<QByteArray> hops;
    for (int s = 0; s < HopSlots; ++s)
        if (const RouteHop hop = r.route[s]; !hop.Nom.isEmpty())
            hops << QByteArray::number(s) + ' ' + hop.Nom + ' ' + hop.Ip + ' ' + hop.Time;
    return hops;
}
inline QList<QByteArray> fieldsOf(const StoreRead<StoredEnv>&, const StoredEnv& e) {
    return {e.value.bytes()};
}

template <class Row> QList<QByteArray> described(const StoreRead<Row>& read) {
    const PacketScan& scan = read.scan;
    // These nine lines are always present, in this order.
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
    // The run's name is written, not its index, which has meaning only within this reading's own
    // table.
    for (const Row& row : read.rows)
        lines << read.runs.names()[row.mark.run] + '-' + QByteArray::number(row.mark.position) +
                     ": " + fieldsOf(read, row).join('|');
    return lines;
}

} // namespace vantorel
