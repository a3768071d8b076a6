/*
 * Runs route traces against a scripted echo source, so no real packets are sent. A test gives
 * FakeEcho a route for each target, hands TTraceObj the commit function of a RowLog and starts it
 * with Execute; the trace then goes on in the event loop until it emits finished. The committed
 * rows and the number of echoes sent are compared after that. Routes and failures have to be set
 * before Execute.
 */
#include "fake_echo.h"

#include "core/text.h"
#include "workers/echo_trace.h"

#include <QSignalSpy>
#include <QTest>

using namespace vantorel;

namespace {

constexpr const char* Visitor = "198.51.100.7";
constexpr const char* Other = "203.0.113.9";
constexpr const char* Visitor6 = "2001:db8::7";

} // namespace

class TestEchoTrace : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void rows_data();
    void rows();
    void rowTexts();
    void tracesRunSideBySide();
};

void TestEchoTrace::rows_data() {
    QTest::addColumn<QByteArray>("target");
    // One letter for each TTL, from 1: r is a router's answer, u an unreachable message, v the
    // visitor, o another ICMP message, x a failed send, and a dot is silence.
    QTest::addColumn<QByteArrayList>("route");
    QTest::addColumn<QByteArray>("openError");
    // The hop whose commit fails; -1 lets them all succeed.
    QTest::addColumn<int>("failAt");
    QTest::addColumn<int>("sends");
    QTest::addColumn<QByteArrayList>("rows");

    const QByteArray v = Visitor;
    const QByteArray none;
    // Rows count hops from 0, so the answer to TTL 1 is row 0.
    QTest::newRow("visitor at TTL 1")
        << v << QByteArrayList{"v"} << none << -1 << 1 << QByteArrayList{"0 " + v};
    QTest::newRow("three routers")
        << v << QByteArrayList{"r", "r", "r", "v"} << none << -1 << 4
        << QByteArrayList{"0 10.0.0.1", "1 10.0.0.2", "2 10.0.0.3", "3 " + v};
    // Silence does not end the trace: the hop gets a row with the zero address and the next TTL is
    // tried.
    QTest::newRow("silent router gives 0.0.0.0")
        << v << QByteArrayList{"r", ".", "v"} << none << -1 << 3
        << QByteArrayList{"0 10.0.0.1", "1 0.0.0.0", "2 " + v};
    QTest::newRow("unreachable goes on") << v << QByteArrayList{"u", "v"} << none << -1 << 2
                                         << QByteArrayList{"0 10.0.0.1", "1 " + v};
    // The failed send is counted too, so there are 2 sends but one row.
    QTest::newRow("send failure ends, no row")
        << v << QByteArrayList{"r", "x", "v"} << none << -1 << 2 << QByteArrayList{"0 10.0.0.1"};
    QTest::newRow("other ICMP ends, no row")
        << v << QByteArrayList{"r", "o", "v"} << none << -1 << 2 << QByteArrayList{"0 10.0.0.1"};
    // Hop 1 was answered but its row could not be stored, so the third echo is not sent.
    QTest::newRow("failed commit ends")
        << v << QByteArrayList{"r", "r", "v"} << none << 1 << 2 << QByteArrayList{"0 10.0.0.1"};
    QTest::newRow("unresolved target, nothing")
        << QByteArray("no-such-host.invalid") << QByteArrayList{"v"} << none << -1 << 0
        << QByteArrayList{};
    QTest::newRow("IPv6: routers, a silent one, the visitor")
        << QByteArray(Visitor6) << QByteArrayList{"r", ".", "u", "v"} << none << -1 << 4
        << QByteArrayList{"0 2001:db8:ff::1", "1 ::", "2 2001:db8:ff::3", "3 2001:db8::7"};
    QTest::newRow("IPv4-mapped visitor is traced over IPv4")
        << "::ffff:" + v << QByteArrayList{"r", "v"} << none << -1 << 2
        << QByteArrayList{"0 10.0.0.1", "1 " + v};
    QTest::newRow("no echo socket, nothing")
        << v << QByteArrayList{"v"} << QByteArray("Operation not permitted") << -1 << 0
        << QByteArrayList{};

    // Never answered: the trace stops after the record's last slot, 40.
    QByteArrayList rows;
    // Slots 0 to 40 make 41 rows, and so 41 echoes.
    for (int h = 0; h <= 40; ++h)
        rows << QByteArray::number(h) + " 0.0.0.0";
    QTest::newRow("stops after slot 40") << v << QByteArrayList{} << none << -1 << 41 << rows;
}

void TestEchoTrace::rows() {
    QFETCH(QByteArray, target);
    QFETCH(QByteArrayList, route);
    QFETCH(QByteArray, openError);
    QFETCH(int, failAt);
    QFETCH(int, sends);
    QFETCH(QByteArrayList, rows);

    FakeEcho echo;
    echo.routes[Visitor] = route;
    // Both families get the row's route; the target decides which is used.
    echo.routes[Visitor6] = route;
    echo.openError = openError;
    RowLog log;
    log.failAt = failAt;
    TTraceObj trace(echo, target, log.commit());
    QSignalSpy finished(&trace, &TTraceObj::finished);
    trace.Execute();
    // This wait needs a signal that comes after it begins. A trace that cannot start must
    // therefore also report its end from the event loop, not from within Execute.
    QVERIFY(finished.wait(5000));
    QCOMPARE(echo.sends, sends);
    QCOMPARE(log.brief(), rows);
}

void TestEchoTrace::rowTexts() {
    FakeEcho echo;
    echo.routes[Visitor] = {".", "v"};
    RowLog log;
    TTraceObj trace(echo, Visitor, log.commit());
    QSignalSpy finished(&trace, &TTraceObj::finished);
    trace.Execute();
    QVERIFY(finished.wait(5000));
    QCOMPARE(log.rows.size(), 2);
    // The text means "answer in 0 ms": a silent hop is written with time 0.
    QCOMPARE(log.rows[0].time, cp1251("Ответ за 0 м. сек"));
    QCOMPARE(log.rows[1].time, cp1251("Ответ за 16 м. сек"));
}

// Two visits traced at once: the echoes interleave, and each trace keeps
// its own TTL and hop numbers and commits to its own visit.
void TestEchoTrace::tracesRunSideBySide() {
    FakeEcho echo;
    echo.routes[Visitor] = {"r", "r", "r", "v"};
    echo.routes[Other] = {"r", ".", "v"};
    // Each trace has its own log, so a row committed to the wrong visit shows up in both
    // comparisons.
    RowLog ofFirst, ofSecond;
    TTraceObj first(echo, Visitor, ofFirst.commit());
    TTraceObj second(echo, Other, ofSecond.commit());
    QSignalSpy firstDone(&first, &TTraceObj::finished);
    QSignalSpy secondDone(&second, &TTraceObj::finished);
    first.Execute();
    second.Execute();
    QVERIFY(firstDone.wait(5000));
    // The second trace may end while the first is being waited for, and a wait begun after that
    // would time out.
    QVERIFY(secondDone.count() == 1 || secondDone.wait(5000));
    // Two echoes were under way at once, one for each trace; traces run one after the other would
    // give 1.
    QCOMPARE(echo.mostOutstanding, 2);

    QCOMPARE(ofFirst.brief(), (QByteArrayList{"0 10.0.0.1", "1 10.0.0.2", "2 10.0.0.3",
                                              "3 " + QByteArray(Visitor)}));
    QCOMPARE(ofSecond.brief(),
             (QByteArrayList{"0 10.0.0.1", "1 0.0.0.0", "2 " + QByteArray(Other)}));
}

QTEST_GUILESS_MAIN(TestEchoTrace)
#include "test_echo_trace.moc"
