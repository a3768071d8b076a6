// A route keeps only the slots written: each reads back as written, whatever
// the order, a slot written again holds its new hop only, any byte survives,
// and slots never written or outside the route read empty.
#include "core/route_record.h"

#include <QTest>

using namespace vantorel;

class TestRouteRecord : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void slotsReadBackAsWritten() {
        TRouteRecord route;
        QByteArray allBytes;
        for (int b = 0; b < 256; ++b)
            allBytes += char(b);
        route.set(40, "40", "10.0.0.41", "forty");
        route.set(0, "-1", "0.0.0.0", allBytes);
        route.set(2, "2", "", "t2");
        route.set(0, "0", "10.0.0.1", "again"); // written again: the old hop goes
        route.set(HopSlots, "41", "x", "x");    // outside the route
        route.set(-1, "x", "x", "x");
        QCOMPARE(route.hops(), 3);

        const struct {
            int slot;
            RouteHop hop;
        } cases[] = {
            {0, {"0", "10.0.0.1", "again"}},    {1, {}},  {2, {"2", "", "t2"}},
            {40, {"40", "10.0.0.41", "forty"}}, {41, {}}, {-1, {}},
        };
        for (const auto& c : cases) {
            const RouteHop hop = route[c.slot];
            QCOMPARE(hop.Nom, c.hop.Nom);
            QCOMPARE(hop.Ip, c.hop.Ip);
            QCOMPARE(hop.Time, c.hop.Time);
        }
        route.set(1, "1", allBytes, allBytes);
        QCOMPARE(route[1].Ip, allBytes);
        QCOMPARE(route[1].Time, allBytes);
        QCOMPARE(route[2].Time, QByteArray("t2"));
    }
};

QTEST_APPLESS_MAIN(TestRouteRecord)
#include "test_route_record.moc"
