// A visit is complete once, when the last of its four parts ends, in
// whatever order they end; what was not opened, or ended already, changes
// nothing; the visits still under way come out in position order.
#include "core/visit_completion.h"

#include <QTest>

using namespace vantorel;

using P = VisitCompletion::Part;

class TestVisitCompletion : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void completesOnTheLastPart() {
        VisitCompletion c;
        for (const int p : {5, 6, 7})
            c.open(p);
        // Visit 6 ends first, out of order and with a part ended twice.
        QVERIFY(!c.end(6, P::Capture));
        QVERIFY(!c.end(6, P::Capture));
        QVERIFY(!c.end(6, P::Whois));
        QVERIFY(!c.end(6, P::ReverseName));
        QVERIFY(c.end(6, P::Trace));
        QVERIFY(!c.end(6, P::Trace));
        // Positions never opened, before and after the window.
        QVERIFY(!c.end(4, P::Whois));
        QVERIFY(!c.end(9, P::Whois));
        for (const P part : {P::Whois, P::Trace, P::Capture})
            QVERIFY(!c.end(5, part));
        QVERIFY(c.end(5, P::ReverseName));
        QVERIFY(!c.end(7, P::Whois));
        c.open(8);
        QCOMPARE(c.takeAll(), (std::vector<int>{7, 8}));
        QCOMPARE(c.takeAll(), std::vector<int>());
        QVERIFY(!c.end(8, P::Trace));
    }

    // After a switch to a new log positions begin again lower; a position
    // below the window (not met in the program) is kept all the same.
    void opensBelowTheWindow() {
        VisitCompletion c;
        c.open(100);
        c.open(3);
        c.open(1);
        QVERIFY(!c.end(2, P::Whois));
        for (const P part : {P::Whois, P::Trace, P::Capture})
            QVERIFY(!c.end(1, part));
        QVERIFY(c.end(1, P::ReverseName));
        QCOMPARE(c.takeAll(), (std::vector<int>{3, 100}));
    }
};

QTEST_GUILESS_MAIN(TestVisitCompletion)
#include "test_visit_completion.moc"
