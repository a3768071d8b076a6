#include "core/soon_calls.h"

#include <QCoreApplication>
#include <QTest>

#include <memory>

using namespace vantorel;

class TestSoonCalls : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Not within add(), in the order added, once; a call whose context has
    // gone is dropped; a call added while they run waits for the next turn.
    void runLaterInOrder() {
        SoonCalls soon;
        QObject kept;
        auto gone = std::make_unique<QObject>();
        QList<int> ran;
        soon.add(&kept, [&] {
            ran << 1;
            soon.add(&kept, [&] { ran << 4; });
        });
        soon.add(gone.get(), [&] { ran << 2; });
        soon.add(&kept, [&] { ran << 3; });
        gone.reset();
        QVERIFY(ran.isEmpty());
        QTRY_COMPARE(ran, QList<int>({1, 3, 4}));
        QTest::qWait(20);
        QCOMPARE(ran, QList<int>({1, 3, 4}));
    }
};

QTEST_GUILESS_MAIN(TestSoonCalls)
#include "test_soon_calls.moc"
