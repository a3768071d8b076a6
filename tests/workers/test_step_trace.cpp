#include "fake_echo.h"

#include "core/text.h"
#include "workers/step_trace.h"

#include <QSignalSpy>
#include <QTest>

using namespace vantorel;

namespace {

constexpr const char* Visitor = "198.51.100.7";
constexpr const char* Visitor6 = "2001:db8::7";

struct StepRun {
    FakeEcho echo;
    RowLog log;
    // An atomic because the trace reads it again while it runs. The low 8 bits plus one give the
    // attempts per TTL, so 3 makes four.
    std::atomic<qint32> countWait{3};

    void run(const QByteArray& target, int maxTtl) {
        TTraceThread trace(echo, target, quint8(maxTtl), countWait, log.commit());
        // The spy has to exist before Execute, or an early end could go unseen.
        QSignalSpy finished(&trace, &TTraceThread::finished);
        trace.Execute();
        // The wait counts only a signal that comes after it began, so the trace must report its
        // end from the event loop and not inside Execute. A failed check leaves just this helper;
        // the calling test goes on to its own checks.
        QVERIFY(finished.wait(5000));
    }
};

} // namespace

class TestStepTrace : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void attemptsAndRows_data();
    void attemptsAndRows();
    void rowTexts();
    void failureRows_data();
    void failureRows();
    void ipv6Rows();
    void countWaitReadAtEveryTtl();
    void failedCommitEndsTrace();
    void addrToStr_data();
    void addrToStr();
};

// Each expected row is the hop number, which is the TTL less one, followed by the address that
// answered.
void TestStepTrace::attemptsAndRows_data() {
    QTest::addColumn<int>("maxTtl");
    QTest::addColumn<int>("countWait");
    QTest::addColumn<QByteArrayList>("route");
    QTest::addColumn<int>("sends");
    QTest::addColumn<QByteArrayList>("rows");

    const QByteArray v = Visitor;
    QTest::newRow("ceiling 0 sends nothing")
        << 0 << 3 << QByteArrayList{"v"} << 0 << QByteArrayList{};
    QTest::newRow("defaults, visitor at TTL 1")
        << 2 << 3 << QByteArrayList{"v"} << 4 << QByteArrayList{"0 " + v};
    QTest::newRow("CountWait 0 makes one attempt")
        << 2 << 0 << QByteArrayList{"r", "v"} << 2 << QByteArrayList{"0 10.0.0.1", "1 " + v};
    QTest::newRow("CountWait 255 makes 256")
        << 1 << 255 << QByteArrayList{"v"} << 256 << QByteArrayList{"0 " + v};
    // The low 8 bits of -1 are 255, which makes 256 attempts; those of 257 are 1, which makes two.
    QTest::newRow("CountWait -1 makes 256")
        << 1 << -1 << QByteArrayList{"v"} << 256 << QByteArrayList{"0 " + v};
    QTest::newRow("CountWait 257 makes 2")
        << 1 << 257 << QByteArrayList{"r"} << 2 << QByteArrayList{"0 10.0.0.1"};
    // TTL 2 stays silent and gives no row, but the numbering doesn't close up: the visitor at TTL
    // 3 is still hop 2. The fourth entry is never probed.
    QTest::newRow("silent hop leaves a gap, visitor ends it")
        << 5 << 0 << QByteArrayList{"r", ".", "v", "r"} << 3
        << QByteArrayList{"0 10.0.0.1", "2 " + v};
    QTest::newRow("ceiling reached before the visitor")
        << 2 << 1 << QByteArrayList{"r", "r", "v"} << 4
        << QByteArrayList{"0 10.0.0.1", "1 10.0.0.2"};
    // Two TTLs with two attempts each: the router that answered first is kept although the second
    // attempt got nothing.
    QTest::newRow("failure after success keeps the router")
        << 2 << 1 << QByteArrayList{"r.", "v"} << 4 << QByteArrayList{"0 10.0.0.1", "1 " + v};
    // The visitor answers the first of three attempts. The other two are still made, and only then
    // does the trace end, before TTL 2.
    QTest::newRow("visitor then failures still ends the trace")
        << 5 << 2 << QByteArrayList{"v.."} << 3 << QByteArrayList{"0 " + v};
    QTest::newRow("answer from 255.255.255.255 is a failure")
        << 2 << 0 << QByteArrayList{"b", "v"} << 2 << QByteArrayList{"1 " + v};
    QTest::newRow("unreachable counts as an answer")
        << 3 << 0 << QByteArrayList{"u", "u", "u"} << 3
        << QByteArrayList{"0 10.0.0.1", "1 10.0.0.2", "2 10.0.0.3"};
    // Failed sends are counted too: two at TTL 1, then one failure and the visitor's answer at TTL
    // 2.
    QTest::newRow("failed sends are failed attempts")
        << 2 << 1 << QByteArrayList{"x", "xv"} << 4 << QByteArrayList{"1 " + v};

    // Hops above the route record's last slot still give rows.
    QByteArrayList routers(44, "r");
    // The visitor stands at TTL 45, below the ceiling of 60, so the trace ends there after 45
    // sends.
    routers << "v";
    QByteArrayList rows;
    for (int h = 0; h < 44; ++h)
        rows << QByteArray::number(h) + " 10.0.0." + QByteArray::number(h + 1);
    rows << "44 " + v;
    QTest::newRow("hops above 40") << 60 << 0 << routers << 45 << rows;
}

void TestStepTrace::attemptsAndRows() {
    QFETCH(int, maxTtl);
    QFETCH(int, countWait);
    QFETCH(QByteArrayList, route);
    QFETCH(int, sends);
    QFETCH(QByteArrayList, rows);

    StepRun r;
    r.countWait = countWait;
    r.echo.routes[Visitor] = route;
    r.run(Visitor, maxTtl);
    QCOMPARE(r.echo.sends, sends);
    // Compares the whole list, so a missing, extra or misplaced row fails as well as a wrong
    // address.
    QCOMPARE(r.log.brief(), rows);
}

void TestStepTrace::rowTexts() {
    StepRun r;
    r.echo.routes[Visitor] = {"r"};
    r.run(Visitor, 1);
    QCOMPARE(r.log.rows.size(), 1);
    QCOMPARE(r.log.rows[0].nom(), QByteArray("0"));
    QCOMPARE(r.log.rows[0].slot(), 0);
    // The figure is padded on the left, so the number of spaces in this literal counts.
    QCOMPARE(r.log.rows[0].time, cp1251("Ответ за     16 ms"));
}

void TestStepTrace::failureRows_data() {
    QTest::addColumn<QByteArray>("target");
    QTest::addColumn<QByteArray>("openError");
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QByteArray>("ip");

    QTest::newRow("target does not resolve")
        << QByteArray("no-such-host.invalid") << QByteArray()
        << QByteArray("Name or service not known") << QByteArray("0.0.0.0");
    QTest::newRow("no echo socket")
        << QByteArray(Visitor) << QByteArray("Operation not permitted")
        << QByteArray("Operation not permitted") << QByteArray("0.0.0.0");
    QTest::newRow("no ICMPv6 socket")
        << QByteArray(Visitor6) << QByteArray("Address family not supported by protocol")
        << QByteArray("Address family not supported by protocol") << QByteArray("::");
}

void TestStepTrace::failureRows() {
    QFETCH(QByteArray, target);
    QFETCH(QByteArray, openError);
    QFETCH(QByteArray, text);
    QFETCH(QByteArray, ip);

    StepRun r;
    r.echo.openError = openError;
    r.echo.routes[Visitor] = {"v"};
    r.run(target, 2);
    // The visitor would have answered; no sends shows that the failure came before the first
    // probe.
    QCOMPARE(r.echo.sends, 0);
    QCOMPARE(r.log.rows.size(), 1);
    const HopRow& row = r.log.rows[0];
    QCOMPARE(row.nom(), QByteArray("-1"));
    QCOMPARE(row.slot(), 0);
    QCOMPARE(row.ip, ip);
    QCOMPARE(row.time, cp1251("Ответ за ") + text);
}

// The same rules over ICMPv6: a hop limit per step, a success kept over a
// later time-out, the visitor's reply ending the trace.
void TestStepTrace::ipv6Rows() {
    StepRun r;
    r.countWait = 1;
    r.echo.routes[Visitor6] = {"r", "r.", ".", "v"};
    r.run(Visitor6, 5);
    QCOMPARE(r.echo.opened, QList<bool>{true});
    // Four TTLs with two attempts each. The third is silent, which is why the rows below skip hop
    // 2.
    QCOMPARE(r.echo.sends, 8);
    QCOMPARE(r.log.brief(),
             (QByteArrayList{"0 2001:db8:ff::1", "1 2001:db8:ff::2", "3 2001:db8::7"}));
}

void TestStepTrace::countWaitReadAtEveryTtl() {
    StepRun r;
    r.countWait = 0;
    r.echo.routes[Visitor] = {"r", "r", "v"};
    // The operator changes the value while TTL 1 is probed: TTL 2 on use it.
    r.echo.onSend = [&](const IpAddress&, int ttl) {
        if (ttl == 1)
            r.countWait = 0x102; // low 8 bits: 2, three attempts
    };
    r.run(Visitor, 3);
    // TTL 1 keeps the single attempt it began with, and TTLs 2 and 3 make three each. A value read
    // once at the start would give 3 sends instead of 7.
    QCOMPARE(r.echo.sends, 1 + 3 + 3);
    QCOMPARE(r.log.rows.size(), 3);
}

void TestStepTrace::failedCommitEndsTrace() {
    StepRun r;
    r.countWait = 0;
    // The very first commit fails, so the trace must stop after one send with two scripted hops
    // still ahead.
    r.log.failAt = 0;
    r.echo.routes[Visitor] = {"r", "r", "v"};
    r.run(Visitor, 3);
    QCOMPARE(r.echo.sends, 1);
    QVERIFY(r.log.rows.isEmpty());
}

void TestStepTrace::addrToStr_data() {
    QTest::addColumn<QByteArray>("text");
    QTest::newRow("zero") << QByteArray("0.0.0.0");
    QTest::newRow("first byte first") << QByteArray("192.168.0.1");
    QTest::newRow("all bits") << QByteArray("255.255.255.255");
}

void TestStepTrace::addrToStr() {
    QFETCH(QByteArray, text);
    QCOMPARE(AddrToStr(ipv4(text.constData())), text);
}

QTEST_GUILESS_MAIN(TestStepTrace)
#include "test_step_trace.moc"
