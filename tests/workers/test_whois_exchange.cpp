// The whois client against small loopback servers.
#include "workers/whois_connection.h"

#include "core/failure.h"

#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <QThread>

#include <optional>

using namespace vantorel;

namespace {

// Answer and Nothing take the same path through the server: Nothing is an Answer with an empty
// reply.
enum class Behaviour { Answer, Nothing, CloseAtOnce, Stall, Endless };

// Serves one behaviour to every connection and keeps the query it received.
class WhoisServer : public QTcpServer {
public:
    WhoisServer(Behaviour behaviour, QByteArray reply,
                QHostAddress::SpecialAddress address = QHostAddress::LocalHost)
        : behaviour_(behaviour), reply_(std::move(reply)) {
        connect(this, &QTcpServer::newConnection, this, [this] {
            // One signal may stand for several waiting connections, so the queue is emptied each
            // time.
            while (QTcpSocket* s = nextPendingConnection())
                serve(s);
        });
        // No port is given, so the system picks a free one; the tests read it back with
        // serverPort().
        listen(address);
    }
    // Grows with all that any connection sends and is never cleared, so a test should use a server
    // for one exchange only.
    QByteArray query;

private:
    void serve(QTcpSocket* s) {
        if (behaviour_ == Behaviour::CloseAtOnce) {
            s->abort();
            // This path returns before the disconnected handler is connected, so the socket has to
            // be scheduled for deletion here.
            s->deleteLater();
            return;
        }
        connect(s, &QTcpSocket::readyRead, s, [this, s] {
            // The query may arrive in pieces; nothing is answered until the collected bytes end
            // with CR LF. A stalling server reads it too, but then keeps the connection open in
            // silence.
            query += s->readAll();
            if (!query.endsWith("\r\n") || behaviour_ == Behaviour::Stall)
                return;
            if (behaviour_ == Behaviour::Endless) {
                // Talks for as long as the client listens.
                connect(s, &QTcpSocket::bytesWritten, s, [this, s] {
                    // Refills only when less than one reply is unsent, which keeps the send buffer
                    // below two replies however slowly the client reads.
                    if (s->bytesToWrite() < reply_.size())
                        s->write(reply_);
                });
                s->write(reply_);
                return;
            }
            s->write(reply_);
            // Closes only after the pending bytes have been written, so a long reply isn't cut
            // short by the server.
            s->disconnectFromHost();
        });
        connect(s, &QTcpSocket::disconnected, s, &QObject::deleteLater);
    }
    Behaviour behaviour_;
    QByteArray reply_;
};

// Three results must be told apart: not finished in time, failed, and answered, where an empty
// answer still counts as an answer. Check finished first, as a thread that is still running may
// yet write the answer.
struct Outcome {
    bool finished = false;
    std::optional<QByteArray> answer; // nothing: the exchange failed
};

// Runs the blocking exchange on a thread of its own while this thread's
// event loop serves the test server.
Outcome exchange(const Settings::WhoisServer& server, const QByteArray& query,
                 WhoisLimits limits = {}) {
    // The thread's lambda uses out and connection by reference, so both are declared before the
    // thread.
    Outcome out;
    const TcpWhoisConnection connection(limits);
    std::unique_ptr<QThread> thread(QThread::create([&] {
        try {
            out.answer = connection.exchange(server, query);
        } catch (const Failure&) {
        }
    }));
    thread->start();
    // Polled, not a signal spy's wait: a thread that ends before the wait
    // begins would leave that waiting for a second end.
    out.finished = QTest::qWaitFor([&] { return thread->isFinished(); }, 20'000);
    return out;
}

// Listens just long enough to be given a free port. The probe closes on return, so a connection to
// that port is refused.
qint32 closedPort() {
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost);
    return probe.serverPort();
}

} // namespace

class TestWhoisExchange : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void answers_data() {
        QTest::addColumn<int>("behaviour");
        QTest::addColumn<QByteArray>("reply");
        QTest::addColumn<QByteArray>("answer");

        // Mixed line ends, double spaces and trailing blanks are there on purpose: none of them
        // may be tidied away.
        const QByteArray ascii =
            "% whois\r\ninetnum: 192.0.2.0 - 192.0.2.255\n\n  netname: X  \r\n";
        QTest::newRow("7-bit answer kept byte for byte")
            << int(Behaviour::Answer) << ascii << ascii;
        // E9 loses its top bit and becomes 69, the letter i; FF becomes 7F and 80 becomes 00. The
        // lengths are given because the expected text holds a zero byte, which would otherwise end
        // it.
        QTest::newRow("top bit cleared")
            << int(Behaviour::Answer) << QByteArray("\xE9\xFF\x80 x", 5)
            << QByteArray("i\x7F\x00 x", 5);
        QTest::newRow("query taken, nothing sent")
            << int(Behaviour::Nothing) << QByteArray() << QByteArray();
        // A connection closed without a word is an empty answer here and not a failure.
        QTest::newRow("closed at once")
            << int(Behaviour::CloseAtOnce) << QByteArray() << QByteArray();
    }
    void answers() {
        QFETCH(int, behaviour);
        QFETCH(QByteArray, reply);
        QFETCH(QByteArray, answer);
        WhoisServer server(Behaviour(behaviour), reply);
        const Outcome out = exchange({"127.0.0.1", server.serverPort()}, "192.0.2.7\r\n");
        QVERIFY(out.finished);
        QVERIFY(out.answer);
        QCOMPARE(*out.answer, answer);
        // The server that closes at once never reads the query, so there is nothing to compare.
        if (Behaviour(behaviour) != Behaviour::CloseAtOnce)
            QCOMPARE(server.query, QByteArray("192.0.2.7\r\n"));
    }

    void hostNameIsResolved() {
        WhoisServer server(Behaviour::Answer, "ok\n");
        // The server listens on the IPv4 loopback address alone, so the name must lead there even
        // on a host that also maps it to ::1.
        const Outcome out = exchange({"localhost", server.serverPort()}, "192.0.2.7\r\n");
        QVERIFY(out.finished);
        QCOMPARE(out.answer.value_or("failed"), QByteArray("ok\n"));
    }

    // An IPv6 server, and an IPv6 visitor's query sent as it is.
    void ipv6Server() {
        WhoisServer server(Behaviour::Answer, "ok\n", QHostAddress::LocalHostIPv6);
        // On a host without an IPv6 loopback address this fails first, which keeps that case apart
        // from a fault in the client.
        QVERIFY(server.isListening());
        const Outcome out = exchange({"::1", server.serverPort()}, "2001:db8::7\r\n");
        QVERIFY(out.finished);
        QCOMPARE(out.answer.value_or("failed"), QByteArray("ok\n"));
        QCOMPARE(server.query, QByteArray("2001:db8::7\r\n"));
    }

    void failures_data() {
        QTest::addColumn<qint32>("port");
        QTest::addColumn<bool>("stall");
        QTest::newRow("refused") << closedPort() << false;
        // This 0 is only a placeholder: the stalling server's port isn't known until the test runs
        // and replaces it there.
        QTest::newRow("stalled past the limit") << 0 << true;
        QTest::newRow("port 0") << 0 << false;
        // Ports outside 1 to 65535 must end as failures and not wrap round to 16 bits, where 65536
        // would be 0 and -43 would be 65493.
        QTest::newRow("port 65536") << 65536 << false;
        QTest::newRow("negative port") << -43 << false;
    }
    void failures() {
        QFETCH(qint32, port);
        QFETCH(bool, stall);
        WhoisServer staller(Behaviour::Stall, {});
        if (stall)
            port = staller.serverPort();
        WhoisLimits limits;
        // Far below the 20 seconds that the helper waits, so a stalled exchange has to end by its
        // own limit.
        limits.exchangeMs = 300;
        const Outcome out = exchange({"127.0.0.1", port}, "192.0.2.7\r\n", limits);
        // Finished without an answer means that the exchange gave up by itself; a mere time-out of
        // the helper would fail here.
        QVERIFY(out.finished);
        QVERIFY(!out.answer);
    }

    // An answer is kept up to 64 KiB; a last line says that the rest was
    // dropped, also when the server would never stop.
    void longAnswerIsCut_data() {
        QTest::addColumn<int>("behaviour");
        QTest::addColumn<qsizetype>("size");
        QTest::addColumn<bool>("cut");
        // Taken from the default limits, so the rows on either side of the boundary move along
        // with it.
        const qsizetype limit = WhoisLimits{}.maxAnswer;
        QTest::newRow("exactly the limit") << int(Behaviour::Answer) << limit << false;
        QTest::newRow("one byte more") << int(Behaviour::Answer) << limit + 1 << true;
        QTest::newRow("2 MiB") << int(Behaviour::Answer) << qsizetype(2 << 20) << true;
        QTest::newRow("never ending") << int(Behaviour::Endless) << qsizetype(1 << 16) << true;
    }
    void longAnswerIsCut() {
        QFETCH(int, behaviour);
        QFETCH(qsizetype, size);
        QFETCH(bool, cut);
        QByteArray flood(size, 'a');
        // A line break every 1000 bytes makes a lost or shifted piece visible, which a run of
        // equal letters would hide.
        for (qsizetype i = 0; i < flood.size(); i += 1000)
            flood[i] = '\n';
        WhoisServer server(Behaviour(behaviour), flood);
        const qsizetype limit = WhoisLimits{}.maxAnswer;
        const Outcome out = exchange({"127.0.0.1", server.serverPort()}, "192.0.2.7\r\n");
        QVERIFY(out.finished);
        QVERIFY(out.answer);
        // Rebuilds what the client should have kept. The endless server repeats its reply, so the
        // text is repeated until it covers the limit and then cut: a reply of 65536 bytes against
        // a limit of 65536 gives two copies, cut back to one.
        const QByteArray kept = flood.repeated(limit / size + 1).left(limit);
        QVERIFY(out.answer->startsWith(kept));
        // All that follows the limit is compared, so nothing may stand after the cut line, and an
        // answer of exactly the limit gets no such line.
        QCOMPARE(out.answer->mid(limit), cut ? "\r\n" + answerCutLine(limit) : QByteArray());
    }
};

QTEST_GUILESS_MAIN(TestWhoisExchange)
#include "test_whois_exchange.moc"
