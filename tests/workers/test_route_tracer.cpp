/*
 * Drives a RouteTracer against scripted echo answers and checks the rows that reach the visit log,
 * how many traces run together and when one visit takes over another's route. The trace tests
 * build a Bench, script a route for a target, start traces under a visit position and wait for
 * traceFinished before they read the log's tables. A route has one entry per TTL, "r" for a
 * router's answer and "v" for the visitor's own. The last test leaves the tracer out and feeds the
 * store of kept routes with made-up times.
 */
#include "fake_echo.h"

#include "core/text.h"
#include "core/visit_log.h"
#include "core/visit_workers.h"
#include "intake/intake.h"
#include "workers/route_tracer.h"

#include <QDir>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using namespace vantorel;

namespace {

constexpr const char* Visitor = "198.51.100.7";

// The request event starts only the traces here.
class TracesOnly : public VisitWorkers {
public:
    explicit TracesOnly(RouteTracer& tracer) : tracer_(tracer) {}
    // Passes the ceiling on untouched, so that the number of sends shows what the request event
    // made of CountReq.
    void startStepTrace(LogVisit v, const QByteArray& t, quint8 m) override {
        tracer_.startStepTrace(v, t, m);
    }
    void startEchoTrace(LogVisit v, const QByteArray& t) override { tracer_.startEchoTrace(v, t); }
    // The empty overrides keep the request event from starting any other lookup or capture in
    // these tests.
    void startWhois(LogVisit, const QByteArray&) override {}
    void startReverseName(LogVisit, const QByteArray&) override {}
    void startCapture(LogVisit, const QByteArray&, const QByteArray&) override {}

private:
    RouteTracer& tracer_;
};

// The order of the members matters: log and echo are used by the tracer's initializer, and the spy
// needs a finished tracer to connect to.
struct Bench {
    VisitLog log;
    // Owned by the tracer through the unique_ptr below; this plain pointer stays behind so that
    // tests can script routes and read counters, and must not be deleted here.
    FakeEcho* echo = new FakeEcho;
    // The 2 is the number of traces that may run at once; boundedInFlight relies on it.
    RouteTracer tracer{log, std::unique_ptr<EchoFacility>(echo), 2};
    QSignalSpy finished{&tracer, &RouteTracer::traceFinished};

    // The count is checked before each wait because a spy's wait returns true only for a new
    // signal, so a trace that had already finished would otherwise cost a time-out. The 5 seconds
    // start anew with each wait and don't bound the whole call.
    bool waitFor(int traces) {
        while (finished.count() < traces) {
            if (!finished.wait(5000))
                return false;
        }
        return true;
    }
};

} // namespace

class TestRouteTracer : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void boundedInFlight();
    void routeRecord();
    void ceilingFromSettings_data();
    void ceilingFromSettings();
    void noSocketSaidOnce();
    void closingDropsRows();
    void reusedRoutes_data();
    void reusedRoutes();
    void keptRoutesExpireAndAreCapped();

private:
    QTemporaryDir dir_;
};

void TestRouteTracer::initTestCase() {
    // The route store writes under ./Data.
    QVERIFY(dir_.isValid());
    QVERIFY(QDir(dir_.path()).mkpath(QStringLiteral("Data")));
    // Changes the working directory of the whole process, so the relative ./Data ends up in the
    // temporary directory for all the tests that follow.
    QVERIFY(QDir::setCurrent(dir_.path()));
}

void TestRouteTracer::boundedInFlight() {
    Bench b;
    b.echo->delayMs = 5;
    for (int p = 0; p < 6; ++p) {
        const QByteArray visitor = "198.51.100." + QByteArray::number(7 + p);
        b.echo->routes[visitor] = {"r", "v"};
        b.tracer.startEchoTrace({0, p}, visitor);
    }
    // Read before the test waits for anything: six starts against a limit of 2 leave two running
    // and four queued.
    QCOMPARE(b.tracer.inFlight(), 2);
    QCOMPARE(b.tracer.waiting(), 4);
    QVERIFY(b.waitFor(6));
    // The peak over the whole run has to equal the limit. A 3 would mean that a queued trace
    // started too early, a 1 that the traces ran one after another.
    QCOMPARE(b.echo->mostOutstanding, 2);
    QCOMPARE(b.tracer.inFlight(), 0);
    for (int p = 0; p < 6; ++p) {
        const TRouteRecord& route = b.log.tables().Routes[p];
        QCOMPARE(route[0].Ip, QByteArray("10.0.0.1"));
        QCOMPARE(route[1].Ip, "198.51.100." + QByteArray::number(7 + p));
    }
}

// A route longer than the record: the last slot is 40, while the ceiling of 45 lets the trace go
// on to hop 44.
void TestRouteTracer::routeRecord() {
    Bench b;
    QSignalSpy changed(&b.log, &VisitLog::visitChanged);
    b.echo->routes[Visitor] = QByteArrayList(50, "r");
    b.tracer.startStepTrace({0, 3}, Visitor, 45); // hops 0 to 44
    b.tracer.startStepTrace({0, 4}, "no-such-host.invalid", 2);
    QVERIFY(b.waitFor(2));

    const TRouteRecord& route = b.log.tables().Routes[3];
    QCOMPARE(route[40].Nom, QByteArray("40"));
    QCOMPARE(route[40].Ip, QByteArray("10.0.0.41"));
    QCOMPARE(route[40].Time, cp1251("Ответ за     16 ms"));
    // One change for each of hops 0 to 40 and one for the failure row of the other trace; hops 41
    // to 44 find no slot and announce nothing.
    QCOMPARE(changed.count(), 41 + 1);

    const TRouteRecord& failed = b.log.tables().Routes[4];
    // A failed trace is numbered -1 but still sits in slot 0 of its record.
    QCOMPARE(failed[0].Nom, QByteArray("-1"));
    QCOMPARE(failed[0].Ip, QByteArray("0.0.0.0"));
    QCOMPARE(failed[0].Time, cp1251("Ответ за Name or service not known"));
}

void TestRouteTracer::ceilingFromSettings_data() {
    QTest::addColumn<int>("countReq");
    QTest::addColumn<int>("sends");
    QTest::newRow("0") << 0 << 0;
    QTest::newRow("256 is 0") << 256 << 0;
    // 258 is 256 + 2, so its low 8 bits leave a ceiling of 2.
    QTest::newRow("258 is 2") << 258 << 2;
}

// The ceiling is taken from CountReq by the request event, as its low 8 bits.
void TestRouteTracer::ceilingFromSettings() {
    QFETCH(int, countReq);
    QFETCH(int, sends);
    Bench b;
    TracesOnly workers(b.tracer);
    Intake intake(b.log);
    intake.setWorkers(&workers);
    b.log.settingsToChange().Mode = TraceMode::Step;
    b.log.settingsToChange().CountReq = countReq;
    // One attempt per TTL, which makes the number of sends equal to the ceiling.
    b.log.settingsToChange().CountWait = 0;
    // Five routers and no visitor: only the ceiling can end these traces.
    b.echo->routes[Visitor] = QByteArrayList(5, "r");
    intake.IdHTTPServer1CommandGet(HttpRequest{"GET", "/", "\r\n"}, {Visitor, Visitor, 8080});
    // A ceiling of 0 sends nothing, yet the trace must still report its end.
    QVERIFY(b.waitFor(1));
    QCOMPARE(b.echo->sends, sends);
}

// Both traces fail to open a socket, but the status line is to say so a single time.
void TestRouteTracer::noSocketSaidOnce() {
    Bench b;
    b.echo->openError = "Operation not permitted";
    QSignalSpy status(&b.log.status(), &StatusLine::changed);
    b.tracer.startEchoTrace({0, 0}, Visitor);
    b.tracer.startStepTrace({0, 1}, Visitor, 2);
    QVERIFY(b.waitFor(2));
    QTest::qWait(0); // the note follows the request event's texts
    const QByteArray note = RouteTracer::unavailableText("Operation not permitted");
    int notes = 0;
    // Counts only the texts equal to the note, so other changes of the status line don't disturb
    // the result.
    for (const QList<QVariant>& args : status)
        notes += args.at(0).toByteArray() == note;
    QCOMPARE(notes, 1);
    QCOMPARE(b.log.tables().Routes[1][0].Time, cp1251("Ответ за Operation not permitted"));
    // The two kinds of trace differ on this failure: the step trace files a row with the reason,
    // the echo trace leaves its record empty.
    QVERIFY(b.log.tables().Routes[0][0].Nom.isEmpty());
}

// Once closing has begun, a trace's next row is dropped and the trace ends.
void TestRouteTracer::closingDropsRows() {
    Bench b;
    b.echo->routes[Visitor] = {"r", "r", "v"};
    b.tracer.startEchoTrace({0, 0}, Visitor);
    b.log.beginClosing();
    QVERIFY(b.waitFor(1));
    // The first probe went out, its row was refused, and so the second router was never probed.
    QCOMPARE(b.echo->sends, 1);
    QVERIFY(b.log.tables().Routes[0][0].Nom.isEmpty());
}

void TestRouteTracer::reusedRoutes_data() {
    QTest::addColumn<int>("reuseSeconds");
    QTest::addColumn<QByteArray>("target");
    QTest::addColumn<bool>("secondWhileFirstRuns");
    // The same target is traced for two visits, so 1 means that the second was served by the first
    // one's trace and 2 that it ran its own.
    QTest::addColumn<int>("traces"); // how many traces ran
    QTest::newRow("after the trace") << 600 << QByteArray(Visitor) << false << 1;
    QTest::newRow("during the trace") << 600 << QByteArray(Visitor) << true << 1;
    QTest::newRow("reuse off") << 0 << QByteArray(Visitor) << false << 2;
    QTest::newRow("reuse off, during") << 0 << QByteArray(Visitor) << true << 2;
    // A failure row: shared by who waited, not kept for later visits.
    QTest::newRow("failure not kept") << 600 << QByteArray("no-such-host.invalid") << false << 2;
    QTest::newRow("failure shared") << 600 << QByteArray("no-such-host.invalid") << true << 1;
}

// A visit from an address traced lately, or being traced, gets that trace's
// rows, marked with when it began, and sends nothing of its own.
void TestRouteTracer::reusedRoutes() {
    QFETCH(int, reuseSeconds);
    QFETCH(QByteArray, target);
    QFETCH(bool, secondWhileFirstRuns);
    QFETCH(int, traces);
    const auto trace = [&target](Bench& b, int position) {
        b.log.settingsToChange().CountWait = 0;
        b.echo->delayMs = 5;
        b.echo->routes[Visitor] = {"r", "r", "v"};
        b.tracer.startStepTrace({0, position}, target, 3);
    };
    // A bench of its own measures what one trace sends, so the expected total is a multiple of
    // that: 3 for the visitor's route, 0 for the name that doesn't resolve.
    Bench one;
    trace(one, 0);
    QVERIFY(one.waitFor(1));

    Bench b;
    b.tracer.setReuseSeconds(reuseSeconds);
    trace(b, 0);
    // Without this wait the second visit arrives while the first trace is still running.
    if (!secondWhileFirstRuns)
        QVERIFY(b.waitFor(1));
    trace(b, 1);
    QVERIFY(b.waitFor(2));
    QCOMPARE(b.echo->resolves, traces);
    QCOMPARE(b.echo->sends, traces * one.echo->sends);

    const TRouteRecord& first = b.log.tables().Routes[0];
    const TRouteRecord& second = b.log.tables().Routes[1];
    // Keeps the loop below from passing on two empty records.
    QVERIFY(first.hops() > 0);
    QCOMPARE(second.hops(), first.hops());
    for (int s = 0; s < first.hops(); ++s) {
        QCOMPARE(second[s].Nom, first[s].Nom);
        QCOMPARE(second[s].Ip, first[s].Ip);
        QCOMPARE(second[s].Time, first[s].Time);
    }
    QVERIFY(first.reusedFrom.isEmpty());
    // The mark is set just when the second visit ran no trace; the first visit's record never
    // carries one.
    QCOMPARE(second.reusedFrom.isEmpty(), traces == 2);
}

void TestRouteTracer::keptRoutesExpireAndAreCapped() {
    // Room for two routes. The times are passed in as plain numbers, so nothing here depends on
    // the clock.
    RouteReuse reuse(2);
    reuse.setKeepMs(1000);
    const QList<HopRow> rows{{0, "10.0.0.1", "t"}};
    reuse.keep("a", {rows, "t0", 0});
    reuse.keep("b", {rows, "t0", 500});
    QVERIFY(reuse.find("a", 999));
    // The keeping time is exclusive at its end: kept at 0 for 1000 ms, a route is found at 999 and
    // gone at 1000.
    QVERIFY(!reuse.find("a", 1000)); // expired
    QVERIFY(reuse.find("b", 1000));
    reuse.keep("c", {rows, "t1", 1100});
    reuse.keep("d", {rows, "t1", 1200}); // over the cap: b, the oldest, goes
    QCOMPARE(reuse.size(), 2);
    // Kept at 500, b would have lasted until 1500, so its absence at 1200 comes from the cap and
    // not from its age.
    QVERIFY(!reuse.find("b", 1200));
    QVERIFY(reuse.find("c", 1200) && reuse.find("d", 1200));
    QCOMPARE(reuse.find("d", 1200)->tracedAt, QByteArray("t1"));
}

QTEST_GUILESS_MAIN(TestRouteTracer)
#include "test_route_tracer.moc"
