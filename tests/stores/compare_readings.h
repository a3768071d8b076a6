#pragma once

// The stores that Qt's stream reader alone makes of the three files, against
// those the fast reading makes: they must be the same in every respect.
#include "store_read_text.h"
#include "stores/store_reading.h"

#include <QString>
#include <QTest>

namespace vantorel {

inline void compareReadings(const QString& visits, const QString& routes, const QString& envs) {
    constexpr qint64 Whole = qint64(1) << 40;
    StoreReads reference(visits, routes, envs, {}, Whole, PacketReading::Reference);
    StoreReads fast(visits, routes, envs, {}, Whole, PacketReading::Fast);
    QCOMPARE(described(fast.visits.get()), described(reference.visits.get()));
    QCOMPARE(described(fast.routes.get()), described(reference.routes.get()));
    QCOMPARE(described(fast.envs.get()), described(reference.envs.get()));
}

} // namespace vantorel
