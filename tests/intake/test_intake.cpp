/*
 * Drives a real Intake over loopback sockets and checks what each request leaves behind: the bytes
 * of the answer, the row in VisitLog, the status text and the traces and lookups asked for. init()
 * builds a new log folder, log, Intake and port, and swaps the workers for a recorder, so no trace
 * or lookup leaves the machine. Requests go through exchange(), which runs the event loop until
 * the connection closes, so the log and the recorded calls can be read as soon as it returns.
 * Settings are changed through the log that Intake was built on.
 */
#include "core/status_line.h"
#include "core/text.h"
#include "core/time_text.h"
#include "core/visit_log.h"
#include "core/visit_workers.h"
#include "intake/intake.h"
#include "tests/visit_log_access.h"

#include <QFile>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <memory>

using namespace vantorel;

namespace {

// Writes down each call as one line of text, visit position first, in the order the calls come.
// Tests compare these lines whole, so order and arguments are checked together. No work is started
// and no result comes back, which is why Host and Whois stay empty in the rows.
struct RecordingWorkers : VisitWorkers {
    QStringList calls;
    void startStepTrace(LogVisit v, const QByteArray& target, quint8 maxTtl) override {
        calls << QStringLiteral("step %1 %2 %3")
                     .arg(v.position)
                     .arg(QString::fromLatin1(target))
                     .arg(maxTtl);
    }
    void startEchoTrace(LogVisit v, const QByteArray& target) override {
        calls << QStringLiteral("echo %1 %2").arg(v.position).arg(QString::fromLatin1(target));
    }
    void startWhois(LogVisit v, const QByteArray& address) override {
        calls << QStringLiteral("whois %1 %2").arg(v.position).arg(QString::fromLatin1(address));
    }
    void startReverseName(LogVisit v, const QByteArray& address) override {
        calls << QStringLiteral("name %1 %2").arg(v.position).arg(QString::fromLatin1(address));
    }
    void startCapture(LogVisit v, const QByteArray& client, const QByteArray& query) override {
        // One arg() call fills in both texts and does not look for place markers in what it
        // inserts, so percent escapes in the query come through unchanged.
        calls << QStringLiteral("capture %1 %2 %3")
                     .arg(v.position)
                     .arg(QString::fromLatin1(client), QString::fromLatin1(query));
    }
};

// Listening on port 0 makes the system pick an unused port. The probe closes on return, as it must
// before Intake can listen there, so the number is free but not reserved.
qint32 freePort() {
    QTcpServer probe;
    probe.listen(QHostAddress::Any, 0);
    return probe.serverPort();
}

// Sends bytes and collects everything until the listener closes.
QByteArray exchange(qint32 port, const QByteArray& bytes,
                    QHostAddress::SpecialAddress to = QHostAddress::LocalHost) {
    QTcpSocket client;
    client.connectToHost(to, quint16(port));
    // Failures come back as texts that no HTTP answer can equal, so a plain comparison fails with
    // the cause in view. startAndStop() also expects this one after a stop.
    if (!client.waitForConnected(5000))
        return "<no connection>";
    client.write(bytes);
    QByteArray answer;
    // The spy and the readyRead handler are attached before the event loop runs again, so neither
    // the answer nor the close can slip by unseen.
    QSignalSpy closed(&client, &QTcpSocket::disconnected);
    QObject::connect(&client, &QTcpSocket::readyRead, [&] { answer += client.readAll(); });
    if (!closed.wait(10000))
        return "<still open>";
    // Bytes still in the socket's buffer at the close are added here.
    return answer + client.readAll();
}

// The location goes in as given, so callers pass it already percent-encoded. There is no
// Content-Length: the close ends the answer.
QByteArray redirectTo(const QByteArray& location) {
    return "HTTP/1.1 302 Moved Temporarily\r\nLocation: " + location +
           "\r\nServer: Vantorel_lite\r\nContent-Type: text/html\r\n\r\n";
}

} // namespace

class TestIntake : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();
    void getBecomesVisit();
    void methodsAndForms_data();
    void methodsAndForms();
    void passQuery_data();
    void passQuery();
    void stepModeGetsLowByteOfCeiling();
    void successiveVisits();
    void ipv6Visitor();
    void startAndStop();
    void idleClientsDoNotDelayAVisitor();
    void fullLogStartsNewOne();
    void fullLogNotArchivedStillForwards();
    void timeTextForm();
    void visitorBehindProxies_data();
    void visitorBehindProxies();
    void proxyWithoutVisitorToldOnce();

private:
    // Replaced by the next init(), thus removed from disk only after cleanup() has deleted the log
    // that writes into it.
    std::unique_ptr<QTemporaryDir> logDir;
    VisitLog* log = nullptr;
    Intake* intake = nullptr;
    // Owned by the test: cleanup() deletes it, and Intake is only handed the pointer.
    RecordingWorkers* workers = nullptr;
    qint32 port = 0;
};

// Qt Test runs this before each test function and again before each data row, so every row starts
// with an empty log, VisitIndex -1 and no recorded calls.
void TestIntake::init() {
    logDir = std::make_unique<QTemporaryDir>();
    log = new VisitLog;
    log->setLogFolder(logDir->path());
    intake = new Intake(*log);
    workers = new RecordingWorkers;
    intake->setWorkers(workers);
    port = freePort();
    // Must be set before StartListening(), which takes its port from the log's settings.
    log->settingsToChange().ListenPort = port;
    intake->StartListening();
    QVERIFY(intake->isListening());
}

void TestIntake::cleanup() {
    // Intake goes first because it was given both the log and the workers and must not outlive
    // either.
    delete intake;
    delete log;
    delete workers;
}

void TestIntake::getBecomesVisit() {
    QSignalSpy added(log, &VisitLog::visitAdded);
    const QByteArray answer = exchange(
        port, "GET /news/index.html?id=5 HTTP/1.1\r\nHost: site\r\nUser-Agent: <b>x</b>\r\n\r\n");
    // The Location is the server address, the script path, a question mark and then the address of
    // the real page. The request's "?id=5" is missing from it because PassQuery is off.
    QCOMPARE(answer,
             redirectTo("http://127.0.0.1/www/getenv.exe?http://127.0.0.1/news/index.html"));
    // VisitIndex is the position of the newest row, not a count: -1 for an empty log, 0 after the
    // first visit.
    QCOMPARE(log->tables().VisitIndex, 0);
    QCOMPARE(added.size(), 1);
    QCOMPARE(added[0][0].toInt(), 0);
    const TVisitRecord& v = log->tables().Visits[0];
    QCOMPARE(v.IP, QByteArray("127.0.0.1"));
    QCOMPARE(v.Port, port);
    QCOMPARE(v.Document, QByteArray("/news/index.html"));
    QCOMPARE(v.Other, QByteArray("Host: site\r\nUser-Agent: <b>x</b>\r\n\r\n"));
    // Eight characters of time, one between, ten of date; timeTextForm() checks the layout.
    QCOMPARE(v.Time.size(), 19);
    QVERIFY(v.Host.isEmpty() && v.Whois.isEmpty() && v.Query.isEmpty()); // off by default: no query
    // The order is trace, whois, name, capture. Other tests pick calls by these places, such as
    // value(1) for whois and value(3) for the capture, so a new or moved call changes them too.
    QCOMPARE(workers->calls,
             QStringList({QStringLiteral("echo 0 127.0.0.1"), QStringLiteral("whois 0 127.0.0.1"),
                          QStringLiteral("name 0 127.0.0.1"),
                          QStringLiteral("capture 0 127.0.0.1 http://127.0.0.1/news/index.html")}));
    // The status text is held as Windows-1251 bytes, so the Russian parts are converted before the
    // comparison, while the document is put in as it came.
    QCOMPARE(log->status().text(), cp1251("Данные получены, полователь перенаправлен на:   ") +
                                       "/news/index.html" + cp1251("  Ожидание запроса"));
    // Its row was on disk before the answer left.
    QFile store(logDir->filePath(QStringLiteral("info.xml")));
    QVERIFY(store.open(QIODevice::ReadOnly));
    QVERIFY(store.readAll().contains("Document=\"/news/index.html\""));
}

// The answer column also tells methodsAndForms() whether a visit is due: only a 302 means one. An
// empty answer stands for a connection closed without a single byte.
void TestIntake::methodsAndForms_data() {
    QTest::addColumn<QByteArray>("request");
    QTest::addColumn<QByteArray>("answer");
    QTest::addColumn<QByteArray>("document");
    const QByteArray root = redirectTo("http://127.0.0.1/www/getenv.exe?http://127.0.0.1/");
    QTest::newRow("head") << QByteArray("HEAD / HTTP/1.1\r\n\r\n") << root << QByteArray("/");
    QTest::newRow("lower-case get")
        << QByteArray("get / HTTP/1.0\r\n\r\n") << root << QByteArray("/");
    QTest::newRow("post body dropped")
        << QByteArray("POST / HTTP/1.1\r\nContent-Length: 3\r\n\r\nabc") << root << QByteArray("/");
    // Without a length there is no body to wait for; waiting for one would run into the "<still
    // open>" timeout of exchange().
    QTest::newRow("post without length answered at once")
        << QByteArray("POST / HTTP/1.1\r\nHost: x\r\n\r\n") << root << QByteArray("/");
    // Unsupported methods get no error status, just the close, and leave no row.
    QTest::newRow("put") << QByteArray("PUT / HTTP/1.1\r\n\r\n") << QByteArray() << QByteArray();
    QTest::newRow("options") << QByteArray("OPTIONS * HTTP/1.1\r\n\r\n") << QByteArray()
                             << QByteArray();
    QTest::newRow("no blank") << QByteArray("GET\r\n\r\n") << QByteArray() << QByteArray();
    // Control bytes and blanks of the target never reach the answer's header lines.
    QTest::newRow("blank and control bytes in target")
        << QByteArray("GET /a\x0bSet-Cookie:\x7f x HTTP/1.1\r\n\r\n")
        << redirectTo("http://127.0.0.1/www/getenv.exe?http://127.0.0.1/a%0BSet-Cookie:%7F%20x")
        << QByteArray("/a\x0bSet-Cookie:\x7f x");
    // The row keeps the raw bytes while the Location carries each as an upper-case escape: byte E9
    // is stored as E9 and sent as %E9.
    QTest::newRow("bytes from 0x80 up in target")
        << QByteArray("GET /\xE9\x80\xFF/\xCF\xF0 HTTP/1.1\r\n\r\n")
        << redirectTo("http://127.0.0.1/www/getenv.exe?http://127.0.0.1/%E9%80%FF/%CF%F0")
        << QByteArray("/\xE9\x80\xFF/\xCF\xF0");
    // Both leading empty lines are skipped; taking the first one as the request line would lose
    // the visit.
    QTest::newRow("empty lines before the request line")
        << QByteArray("\r\n\r\nGET / HTTP/1.1\r\n\r\n") << root << QByteArray("/");
    // The five announced bytes are never sent, and the first thing to come back must be the 302,
    // with no interim 100 before it.
    QTest::newRow("expecting 100-continue: answered without the body")
        << QByteArray("POST / HTTP/1.1\r\nContent-Length: 5\r\nExpect: 100-continue\r\n\r\n")
        << root << QByteArray("/");
    // Malformed requests: 400 and the close, no visit.
    const QByteArray bad = "HTTP/1.1 400 Bad Request\r\nServer: Vantorel_lite\r\n"
                           "Content-Length: 0\r\nConnection: close\r\n\r\n";
    // The third line begins with a blank, which makes it a continuation of Foo and not a
    // Content-Length of its own. Such a request is refused whole, not joined or guessed at.
    QTest::newRow("obs-fold") << QByteArray(
                                     "POST / HTTP/1.1\r\nFoo: bar\r\n Content-Length: 38\r\n\r\n")
                              << bad << QByteArray();
    QTest::newRow("bare CR in target")
        << QByteArray("GET /a\rSet-Cookie: x HTTP/1.1\r\n\r\n") << bad << QByteArray();
    // With both headers present the end of the body could be read in two ways, so the request is
    // refused and neither is preferred.
    QTest::newRow("coding beside a length")
        << QByteArray("POST / HTTP/1.1\r\nContent-Length: 3\r\nTransfer-Encoding: chunked\r\n"
                      "\r\n0\r\n\r\n")
        << bad << QByteArray();
    // Heads over their limits are told why before the close.
    const auto refused = [](const char* status) {
        return "HTTP/1.1 " + QByteArray(status) +
               "\r\nServer: Vantorel_lite\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
    };
    // An overlong request line has its own status, 414; the two rows below keep the line short and
    // overrun the header part, which gives 431.
    QTest::newRow("request line of 100 KB")
        << "GET /" + QByteArray(100'000, 'a') + " HTTP/1.1\r\n\r\n"
        << refused("414 URI Too Long") << QByteArray();
    QTest::newRow("header block of 1 MiB")
        << "GET / HTTP/1.1\r\nX: " + QByteArray(1 << 20, 'h') + "\r\n\r\n"
        << refused("431 Request Header Fields Too Large") << QByteArray();
    // 20,000 lines of 8 bytes are 160,000 bytes, far less than the 1 MiB of the row above, and
    // must still be refused.
    QTest::newRow("20,000 header lines")
        << "GET / HTTP/1.1\r\n" + QByteArray("X-A: 1\r\n").repeated(20'000) + "\r\n"
        << refused("431 Request Header Fields Too Large") << QByteArray();
    // Blanks around the target are dropped however many there are. A blank inside it, as in the
    // control-byte row above, belongs to the document and is sent as %20.
    QTest::newRow("several blanks between the parts")
        << QByteArray("GET    /a    HTTP/1.1\r\n\r\n")
        << redirectTo("http://127.0.0.1/www/getenv.exe?http://127.0.0.1/a") << QByteArray("/a");
    // Number parsers such as strtol in base 16 accept a "0x" prefix and would read 5 here; a chunk
    // size may hold hexadecimal digits only.
    QTest::newRow("chunk size not hexadecimal")
        << QByteArray("POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n0x5\r\nabcde\r\n"
                      "0\r\n\r\n")
        << bad << QByteArray();
}

void TestIntake::methodsAndForms() {
    QFETCH(QByteArray, request);
    QFETCH(QByteArray, answer);
    QFETCH(QByteArray, document);
    QCOMPARE(exchange(port, request), answer);
    const bool visit = answer.startsWith("HTTP/1.1 302");
    QCOMPARE(log->tables().VisitIndex, visit ? 0 : -1);
    // Also checked when no visit is due: row 0 of a new log has an empty Document, which matches
    // the empty column.
    QCOMPARE(log->tables().Visits[0].Document, document);
    // One visit makes four calls, and a refused request must make none.
    QCOMPARE(workers->calls.size(), visit ? 4 : 0);
}

// Under --pass-query the real page gets the query too, percent-encoded as
// the rest of the Location, and the visit keeps it as it came.
void TestIntake::passQuery_data() {
    QTest::addColumn<QByteArray>("target");
    QTest::addColumn<QByteArray>("location"); // after the real server's address
    QTest::addColumn<QByteArray>("document");
    QTest::addColumn<QByteArray>("query");
    QTest::newRow("a query") << QByteArray("/search?q=hello") << QByteArray("/search?q=hello")
                             << QByteArray("/search") << QByteArray("q=hello");
    // Raw bytes are escaped, E9 to %E9 and 0B to %0B, but the %20 that came in stays %20 and does
    // not become %2520.
    QTest::newRow("bytes a header line cannot carry")
        << QByteArray("/s?q=\xE9\x0b&x=%20") << QByteArray("/s?q=%E9%0B&x=%20") << QByteArray("/s")
        << QByteArray("q=\xE9\x0b&x=%20");
    QTest::newRow("a fragment is left out") << QByteArray("/s?q=1#part") << QByteArray("/s?q=1")
                                            << QByteArray("/s") << QByteArray("q=1");
    // Scheme, host and port are cut off, so the visitor is sent to the configured server and not
    // to the one named in the request. Only the first question mark splits: the query is "a=1?b".
    QTest::newRow("an absolute address")
        << QByteArray("http://site:81/p?a=1?b") << QByteArray("/p?a=1?b") << QByteArray("/p")
        << QByteArray("a=1?b");
    // No bare question mark is left at the end of the Location.
    QTest::newRow("an empty query: the document alone")
        << QByteArray("/a?") << QByteArray("/a") << QByteArray("/a") << QByteArray();
    // The fragment has to be cut before the question mark is looked for; the other way round,
    // "/a#b?c" would give the query "c".
    QTest::newRow("a question mark within the fragment")
        << QByteArray("/a#b?c") << QByteArray("/a") << QByteArray("/a") << QByteArray();
}

void TestIntake::passQuery() {
    QFETCH(QByteArray, target);
    QFETCH(QByteArray, location);
    QFETCH(QByteArray, document);
    QFETCH(QByteArray, query);
    // Set while the listener is already running: the setting has to be read for each request, not
    // at the start.
    log->settingsToChange().PassQuery = true;
    QCOMPARE(exchange(port, "GET " + target + " HTTP/1.1\r\n\r\n"),
             redirectTo("http://127.0.0.1/www/getenv.exe?http://127.0.0.1" + location));
    QCOMPARE(log->tables().Visits[0].Document, document);
    QCOMPARE(log->tables().Visits[0].Query, query);
    // The capture knows the script's dump by the page it was asked for.
    const QByteArray page = query.isEmpty() ? document : document + '?' + query;
    // value(3) gives an empty string when there are fewer calls, so a missing capture fails the
    // comparison and does not read past the list.
    QCOMPARE(workers->calls.value(3),
             QStringLiteral("capture 0 127.0.0.1 http://127.0.0.1") + QString::fromLatin1(page));
}

void TestIntake::stepModeGetsLowByteOfCeiling() {
    log->settingsToChange().Mode = TraceMode::Step;
    // The ceiling reaches the workers as a quint8: 258 is 256 + 2, so 2 arrives.
    log->settingsToChange().CountReq = 258;
    exchange(port, "GET / HTTP/1.1\r\n\r\n");
    QCOMPARE(workers->calls.value(0), QStringLiteral("step 0 127.0.0.1 2"));
}

void TestIntake::successiveVisits() {
    exchange(port, "GET /one HTTP/1.1\r\n\r\n");
    exchange(port, "GET /two HTTP/1.1\r\n\r\n");
    QCOMPARE(log->tables().VisitIndex, 1);
    QCOMPARE(log->tables().Visits[0].Document, QByteArray("/one"));
    QCOMPARE(log->tables().Visits[1].Document, QByteArray("/two"));
    // Skips the four calls of the first visit.
    QCOMPARE(workers->calls.mid(4),
             QStringList({QStringLiteral("echo 1 127.0.0.1"), QStringLiteral("whois 1 127.0.0.1"),
                          QStringLiteral("name 1 127.0.0.1"),
                          QStringLiteral("capture 1 127.0.0.1 http://127.0.0.1/two")}));
    QVERIFY(log->status().text().contains("/two"));
}

// One socket takes both families: an IPv4 visitor is plain dotted (above),
// an IPv6 one as it is; the server may have an IPv6 address.
void TestIntake::ipv6Visitor() {
    // The brackets belong to the address as configured and appear in both halves of the Location,
    // whereas the visitor's own address is logged and passed to the workers without them.
    log->settingsToChange().ServerAddress = "http://[2001:db8::1]";
    const QByteArray answer =
        exchange(port, "GET /page HTTP/1.1\r\n\r\n", QHostAddress::LocalHostIPv6);
    QCOMPARE(answer, redirectTo("http://[2001:db8::1]/www/getenv.exe?http://[2001:db8::1]/page"));
    QCOMPARE(log->tables().Visits[0].IP, QByteArray("::1"));
    QCOMPARE(workers->calls,
             QStringList({QStringLiteral("echo 0 ::1"), QStringLiteral("whois 0 ::1"),
                          QStringLiteral("name 0 ::1"),
                          QStringLiteral("capture 0 ::1 http://[2001:db8::1]/page")}));
}

void TestIntake::startAndStop() {
    QSignalSpy states(intake, &Intake::commandStateChanged);
    QSignalSpy failures(intake, &Intake::startFailed);
    QVERIFY(intake->started());

    intake->StopListening();
    QVERIFY(!intake->started() && !intake->isListening());
    // This request reaches nobody and leaves no row, so the visit made after the restart below is
    // still row 0.
    QCOMPARE(exchange(port, "GET / HTTP/1.1\r\n\r\n"), QByteArray("<no connection>"));

    // A taken port and unusable numbers fail and leave the stopped state.
    QTcpServer squatter;
    QVERIFY(squatter.listen(QHostAddress::AnyIPv4, 0));
    // ListenPort is a qint32, so values outside the port range can arrive. 65536 cut to 16 bits
    // would be 0, which asks the system for any free port and would seem to succeed.
    for (const qint32 bad : {qint32(squatter.serverPort()), 0, -1, 65536}) {
        log->settingsToChange().ListenPort = bad;
        intake->StartListening();
        QVERIFY(!intake->started() && !intake->isListening());
    }
    // One signal for each failed start, in the order of the loop: index 0 is the taken port, index
    // 1 is port 0.
    QCOMPARE(failures.size(), 4);
    // The service's own text, then which listener could not listen and why.
    const QByteArray where = HttpListener::takesIpv6() ? "[::]:" : "0.0.0.0:";
    QCOMPARE(failures[0][0].toByteArray(), Intake::startFailureText() + "(HTTP " + where +
                                               QByteArray::number(squatter.serverPort()) +
                                               ": Address already in use)");
    QCOMPARE(failures[1][0].toByteArray(),
             Intake::startFailureText() + "(HTTP port 0: not a port from 1 to 65535)");

    // A changed port applies from the next start.
    const qint32 next = freePort();
    log->settingsToChange().ListenPort = next;
    // The same Intake starts again after four failures, so a failed start must leave nothing
    // behind that blocks the next one.
    intake->StartListening();
    QVERIFY(intake->started());
    QCOMPARE(exchange(next, "GET /x HTTP/1.1\r\n\r\n").left(12), QByteArray("HTTP/1.1 302"));
    QCOMPARE(log->tables().Visits[0].Port, next);
    QCOMPARE(states.last()[0].toBool(), true);
}

void TestIntake::idleClientsDoNotDelayAVisitor() {
    std::vector<std::unique_ptr<QTcpSocket>> idle;
    // The count must not be smaller than Limits{}.perAddress, or the wait below could never see
    // that limit reached.
    for (int i = 0; i < 300; ++i) {
        idle.push_back(std::make_unique<QTcpSocket>());
        idle.back()->connectToHost(QHostAddress::LocalHost, quint16(port));
        // Odd clients send an unfinished head, even ones nothing at all, so both kinds of waiting
        // connection are held.
        idle.back()->write(i % 2 ? "GET /slow HTTP/1.1\r\nHo" : "");
    }
    // One address holds only its share; the visitor, from the same one, is
    // answered all the same.
    QTRY_COMPARE_WITH_TIMEOUT(intake->openConnections(), HttpListener::Limits{}.perAddress, 10000);
    QCOMPARE(exchange(port, "GET /now HTTP/1.1\r\n\r\n").left(12), QByteArray("HTTP/1.1 302"));
    // Row 0 is the visitor's: the unfinished "/slow" requests must not have become visits.
    QCOMPARE(log->tables().Visits[0].Document, QByteArray("/now"));
}

void TestIntake::fullLogStartsNewOne() {
    QTemporaryDir dir;
    log->setLogFolder(dir.path());
    // Moving the index to the last position makes the log count as full without sending
    // VisitCapacity requests. The next visit then has to switch logs before it can be stored.
    VisitLogTestAccess::tables(*log).VisitIndex = VisitCapacity - 1;
    QSignalSpy switched(log, &VisitLog::logSwitched);
    QSignalSpy told(&log->status(), &StatusLine::changed);
    QCOMPARE(exchange(port, "GET /next HTTP/1.1\r\n\r\n"),
             redirectTo("http://127.0.0.1/www/getenv.exe?http://127.0.0.1/next"));
    QCOMPARE(switched.size(), 1);
    const QString archive = switched.first().first().toString();
    QVERIFY(archive.startsWith(dir.path() + QStringLiteral("/Archive/")));
    // The status line changes more than once during the exchange, so all its texts are searched
    // for the archive path, not just the last.
    QVERIFY(std::any_of(told.begin(), told.end(), [&](const QList<QVariant>& text) {
        return fromCp1251(text.first().toByteArray()).contains(archive);
    }));
    QCOMPARE(log->tables().VisitIndex, 0);
    QCOMPARE(log->tables().Visits[0].Document, QByteArray("/next"));
    QCOMPARE(log->currentLog(), 1);
    // The workers get the position in the new log, 0, and not one carried on from the full log.
    QCOMPARE(workers->calls.first(), QStringLiteral("echo 0 127.0.0.1"));
}

void TestIntake::fullLogNotArchivedStillForwards() {
    // Archive, a plain file, cannot hold folders: the log stays full.
    QTemporaryDir dir;
    QFile blocker(dir.filePath(QStringLiteral("Archive")));
    QVERIFY(blocker.open(QIODevice::WriteOnly));
    log->setLogFolder(dir.path());
    VisitLogTestAccess::tables(*log).VisitIndex = VisitCapacity - 1;
    // The visitor is redirected as usual although there is no room for a row. Without a row there
    // is no position for results to go to, so the workers are not called.
    QCOMPARE(exchange(port, "GET /late HTTP/1.1\r\n\r\n"),
             redirectTo("http://127.0.0.1/www/getenv.exe?http://127.0.0.1/late"));
    QCOMPARE(log->tables().VisitIndex, VisitCapacity - 1);
    QVERIFY(workers->calls.isEmpty());
    QVERIFY(fromCp1251(log->status().text()).contains(QStringLiteral("заполнен")));
}

void TestIntake::timeTextForm() {
    // A std::tm counts years from 1900 and months from 0, so month 10 is November and must be
    // printed as 11.
    std::tm moment{};
    moment.tm_year = 2024 - 1900;
    moment.tm_mon = 10;
    moment.tm_mday = 3;
    moment.tm_hour = 14;
    moment.tm_min = 5;
    moment.tm_sec = 9;
    const QByteArray text = timeText(moment);
    QCOMPARE(text.size(), 19);
    // Digits are picked by position: hours, minutes and seconds at 0, 3 and 6, then day, month and
    // year at 9, 12 and 15.
    QCOMPARE(text.left(2) + text.mid(3, 2) + text.mid(6, 2), QByteArray("140509"));
    QCOMPARE(text.mid(9, 2) + text.mid(12, 2) + text.mid(15, 4), QByteArray("03112024"));
    // The separators are compared with each other and not with fixed characters: the two in the
    // time must match, and so must the two in the date.
    QCOMPARE(text[2], text[5]);
    QCOMPARE(text[11], text[14]);
    const QByteArray now = currentTimeText();
    QCOMPARE(now.size(), 19);
    QCOMPARE(now[2], text[2]);
    QCOMPARE(now[11], text[11]);
}

// A trusted proxy names the visitor by its PROXY header or its forwarding
// headers; any other peer is the visitor itself, and its PROXY header is a
// bad request.
void TestIntake::visitorBehindProxies_data() {
    // Tells visitorBehindProxies() whether to trust the loopback range the test connects from. The
    // peer column is the proxy's address, left empty when the visitor connected directly.
    QTest::addColumn<bool>("trusted");
    QTest::addColumn<QByteArray>("request");
    QTest::addColumn<QByteArray>("ip"); // empty: no visit, a 400
    QTest::addColumn<QByteArray>("peer");
    const QByteArray get = "GET /p HTTP/1.1\r\n\r\n";
    // The size is given because the header contains zero bytes, at which a conversion from a plain
    // literal would stop.
    QByteArray v2("\r\n\r\n\0\r\nQUIT\n\x21\x11\x00\x0C", 16);
    v2 += QByteArray("\xC6\x33\x64\x4D\x7F\x00\x00\x01\x10\x92\x1F\x90", 12);
    QTest::newRow("PROXY v1") << true << "PROXY TCP4 198.51.100.7 127.0.0.1 4242 80\r\n" + get
                              << QByteArray("198.51.100.7") << QByteArray("127.0.0.1");
    // The address differs from the v1 row's in its last number, 77 against 7.
    QTest::newRow("PROXY v2") << true << v2 + get << QByteArray("198.51.100.77")
                              << QByteArray("127.0.0.1");
    // The rightmost entry wins, being the one added by the proxy nearest to us; entries to its
    // left may have been written by the client itself.
    QTest::newRow("X-Forwarded-For")
        << true << QByteArray("GET /p HTTP/1.1\r\nX-Forwarded-For: 6.6.6.6, 203.0.113.9\r\n\r\n")
        << QByteArray("203.0.113.9") << QByteArray("127.0.0.1");
    QTest::newRow("PROXY v1 from an untrusted peer")
        << false << "PROXY TCP4 198.51.100.7 127.0.0.1 4242 80\r\n" + get << QByteArray()
        << QByteArray();
    QTest::newRow("PROXY v2 from an untrusted peer")
        << false << v2 + get << QByteArray() << QByteArray();
    // Refused at its signature, not held open for the 64 KiB it announces.
    QTest::newRow("PROXY v2 from an untrusted peer, never finished")
        << false << v2.left(14) + "\xFF\xFF" << QByteArray() << QByteArray();
    // Unlike a PROXY header, this is an ordinary header that anyone may send: it is ignored, and
    // the visit is kept under the peer's own address.
    QTest::newRow("X-Forwarded-For from an untrusted peer")
        << false << QByteArray("GET /p HTTP/1.1\r\nX-Forwarded-For: 198.51.100.7\r\n\r\n")
        << QByteArray("127.0.0.1") << QByteArray();
}

void TestIntake::visitorBehindProxies() {
    QFETCH(bool, trusted);
    QFETCH(QByteArray, request);
    QFETCH(QByteArray, ip);
    QFETCH(QByteArray, peer);
    // A new Intake trusts no proxy, so the untrusted rows need no setting.
    if (trusted)
        intake->setTrustedProxies(*TrustedProxies::parse("127.0.0.0/8"));
    const QByteArray answer = exchange(port, request);
    if (ip.isEmpty()) {
        QVERIFY2(answer.startsWith("HTTP/1.1 400 "), answer.constData());
        QCOMPARE(log->tables().VisitIndex, -1);
        return;
    }
    QCOMPARE(answer, redirectTo("http://127.0.0.1/www/getenv.exe?http://127.0.0.1/p"));
    QCOMPARE(log->tables().Visits[0].IP, ip);
    QCOMPARE(log->tables().Visits[0].Peer, peer);
    // Lookups must follow the visitor named by the proxy, or they would all describe the proxy.
    QCOMPARE(workers->calls.value(1), QStringLiteral("whois 0 ") + QString::fromLatin1(ip));
}

// Neither request names a usable visitor: the first has no forwarding header, the second an
// unreadable one. Both are still logged, under the proxy's address, and the notice must appear
// once for the two.
void TestIntake::proxyWithoutVisitorToldOnce() {
    intake->setTrustedProxies(*TrustedProxies::parse("127.0.0.1"));
    QSignalSpy status(&log->status(), &StatusLine::changed);
    exchange(port, "GET / HTTP/1.1\r\n\r\n");
    exchange(port, "GET / HTTP/1.1\r\nX-Forwarded-For: nonsense\r\n\r\n");
    QCOMPARE(log->tables().Visits[1].IP, QByteArray("127.0.0.1"));
    int said = 0;
    // contains() adds 0 or 1 for each status text, so the sum is the number of texts with the
    // notice.
    for (const QList<QVariant>& text : status)
        said += fromCp1251(text[0].toByteArray()).contains(QStringLiteral("Доверенный прокси"));
    QCOMPARE(said, 1);
}

// Sockets need an event loop but no display, so the main without a GUI is enough. The .moc include
// below is needed because the Q_OBJECT class is defined in a .cpp file.
QTEST_GUILESS_MAIN(TestIntake)
#include "test_intake.moc"
