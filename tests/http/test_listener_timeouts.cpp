#include "http/http_listener.h"

#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>

#include <cerrno>
#include <memory>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

using namespace vantorel;

namespace {

quint16 freePort() {
    QTcpServer probe;
    probe.listen(QHostAddress::AnyIPv4, 0);
    return probe.serverPort();
}

const QByteArray Redirect = "HTTP/1.1 302 Moved Temporarily\r\n\r\n";

// A listener with shortened limits that answers every request with the
// redirect and counts them, to be started on a free port.
struct CountingListener {
    explicit CountingListener(const HttpListener::Limits& limits) { listener.setLimits(limits); }
    bool start() { return listener.start(port); }

    int answered = 0;
    HttpListener listener{[this](const HttpRequest&, const HttpListener::Origin&) {
        ++answered;
        return Redirect;
    }};
    const quint16 port = freePort();
};

// A plain client socket from one of the loopback addresses 127.0.0.x. Unlike
// QTcpSocket it keeps its side open after the listener's half close, and
// its waits run the event loop that serves the listener.
class Client {
public:
    Client(int x, quint16 port) : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
        sockaddr_in from{};
        from.sin_family = AF_INET;
        from.sin_addr.s_addr = htonl(INADDR_LOOPBACK - 1 + quint32(x));
        ::bind(fd_, reinterpret_cast<const sockaddr*>(&from), sizeof from);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        to.sin_port = htons(port);
        // The kernel completes the handshake whether or not the listener accepts.
        connected_ = ::connect(fd_, reinterpret_cast<const sockaddr*>(&to), sizeof to) == 0;
    }
    ~Client() { ::close(fd_); }
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;

    bool connected() const { return connected_; }
    void send(const QByteArray& bytes) const {
        (void)::send(fd_, bytes.constData(), std::size_t(bytes.size()), MSG_NOSIGNAL);
    }
    // What has come so far; closed() once the listener's close has been read.
    QByteArray take() {
        char buffer[4096];
        QByteArray got;
        for (;;) {
            const ssize_t n = ::recv(fd_, buffer, sizeof buffer, MSG_DONTWAIT);
            if (n > 0) {
                got.append(buffer, n);
                continue;
            }
            closed_ = closed_ || n == 0 || (errno != EAGAIN && errno != EINTR);
            return got;
        }
    }
    bool closed() const { return closed_; }
    // Everything until the listener closes, or what came by the deadline.
    QByteArray answer(int waitMs = 10'000) {
        QByteArray got = take();
        QElapsedTimer clock;
        clock.start();
        while (!closed_ && clock.elapsed() < waitMs) {
            QTest::qWait(10);
            got += take();
        }
        return got;
    }

private:
    int fd_;
    bool connected_ = false;
    bool closed_ = false;
};

} // namespace

// The listener's own limits on slow and crowding clients, shortened, and a
// slow reader that takes an answer larger than the socket buffers.
class TestListenerTimeouts : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void headNotCompleteInTimeIsClosed() {
        HttpListener::Limits limits;
        limits.headMs = 1000;
        CountingListener served(limits);
        QVERIFY(served.start());

        QTcpSocket silent, trickling;
        silent.connectToHost(QHostAddress::LocalHost, served.port);
        trickling.connectToHost(QHostAddress::LocalHost, served.port);
        QVERIFY(silent.waitForConnected(5000) && trickling.waitForConnected(5000));
        QTRY_COMPARE(served.listener.openConnections(), 2);

        // One byte every 100 ms: however busy, the head never completes in time.
        QSignalSpy silentClosed(&silent, &QTcpSocket::disconnected);
        QSignalSpy tricklingClosed(&trickling, &QTcpSocket::disconnected);
        const QByteArray request = "GET /" + QByteArray(100, 'a');
        for (int i = 0; i < request.size() && tricklingClosed.isEmpty(); ++i) {
            trickling.write(request.mid(i, 1));
            QTest::qWait(100);
        }
        QTRY_COMPARE(silentClosed.size(), 1);
        QCOMPARE(tricklingClosed.size(), 1);
        QCOMPARE(served.listener.openConnections(), 0);
        QCOMPARE(served.answered, 0);
    }

    // The answer comes with the end of the head; a body that never comes, or
    // never ends, is waited for only the lingering time.
    void bodyThatNeverComes_data() {
        QTest::addColumn<QByteArray>("request");
        QTest::newRow("length, no body")
            << QByteArray("POST /p HTTP/1.1\r\nContent-Length: 100\r\n\r\n");
        QTest::newRow("half a body") << QByteArray("POST /p HTTP/1.1\r\nContent-Length: 100\r\n"
                                                   "\r\n0123456789");
        QTest::newRow("chunked, no last chunk")
            << QByteArray("POST /p HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nabcde\r\n");
        QTest::newRow("malformed") << QByteArray("POST /p HTTP/1.1\r\nA : b\r\n\r\n");
    }
    void bodyThatNeverComes() {
        QFETCH(QByteArray, request);
        HttpListener::Limits limits;
        limits.lingerMs = 1000;
        CountingListener served(limits);
        QVERIFY(served.start());

        Client client(1, served.port);
        QVERIFY(client.connected());
        client.send(request);
        // The answer arrives while the client still holds the connection open.
        QByteArray got;
        QTRY_VERIFY((got += client.take()).endsWith("\r\n\r\n"));
        const bool malformed = request.contains(" :");
        QVERIFY(got.startsWith(malformed ? "HTTP/1.1 400" : "HTTP/1.1 302"));
        QCOMPARE(served.answered, malformed ? 0 : 1);
        // Only the listener's sending side is closed: some more body bytes
        // are taken and dropped, then the wait ends.
        QCOMPARE(served.listener.openConnections(), 1);
        client.send("more");
        QTRY_COMPARE(served.listener.openConnections(), 0);
    }

    // A body longer than the lingering allows is cut off at that much.
    void endlessBodyIsCut() {
        HttpListener::Limits limits;
        limits.lingerBytes = 64 * 1024;
        limits.lingerMs = 30'000;
        CountingListener served(limits);
        QVERIFY(served.start());
        Client client(1, served.port);
        client.send("POST / HTTP/1.1\r\nContent-Length: 99999999\r\n\r\n");
        QTRY_COMPARE(served.listener.openConnections(), 1);
        for (int i = 0; i < 200 && served.listener.openConnections() == 1; ++i) {
            client.send(QByteArray(4096, 'b'));
            QTest::qWait(5);
        }
        QCOMPARE(served.listener.openConnections(), 0);
        QVERIFY(client.answer().startsWith("HTTP/1.1 302"));
    }

    // Slow clients hold at most their share: from one address and from
    // many, an ordinary visitor is still answered.
    void slowClientsLeaveRoom() {
        HttpListener::Limits limits;
        limits.maxConnections = 40;
        limits.perAddress = 8;
        limits.slowAfterMs = 300;
        CountingListener served(limits);
        QVERIFY(served.start());

        std::vector<std::unique_ptr<Client>> slow;
        for (int i = 0; i < 30; ++i) // one address
            slow.push_back(std::make_unique<Client>(1, served.port));
        for (int x = 2; x < 8; ++x) // and six more, ten each
            for (int i = 0; i < 10; ++i)
                slow.push_back(std::make_unique<Client>(x, served.port));
        for (auto& client : slow)
            client->send("GET /slow HTTP/1.1\r\nX: ");
        QTRY_COMPARE(served.listener.openConnections(), limits.maxConnections);

        for (const int x : {1, 2, 9}) {
            Client visitor(x, served.port);
            visitor.send("GET /now HTTP/1.1\r\n\r\n");
            QCOMPARE(visitor.answer(), Redirect);
            QVERIFY(served.listener.openConnections() <= limits.maxConnections);
        }
        QCOMPARE(served.answered, 3);
        // Once they are slow, one address keeps no more than its share.
        const auto openOfFirst = [&] {
            int open = 0;
            for (int i = 0; i < 30; ++i) {
                slow[std::size_t(i)]->take();
                open += slow[std::size_t(i)]->closed() ? 0 : 1;
            }
            return open;
        };
        QTRY_VERIFY(openOfFirst() <= limits.perAddress);
    }

    // At the cap, newcomers wait in the kernel's queue, none turned away,
    // and are served as slots free.
    void burstAboveTheCapWaits() {
        HttpListener::Limits limits;
        limits.maxConnections = 10;
        limits.lingerMs = 30'000;
        CountingListener served(limits);
        QVERIFY(served.start());

        // Ten answered clients whose bodies never come hold every slot.
        std::vector<std::unique_ptr<Client>> holders;
        for (int i = 0; i < limits.maxConnections; ++i) {
            holders.push_back(std::make_unique<Client>(1, served.port));
            holders.back()->send("POST / HTTP/1.1\r\nContent-Length: 9\r\n\r\n");
        }
        QTRY_COMPARE(served.answered, limits.maxConnections);
        std::vector<std::unique_ptr<Client>> burst;
        for (int i = 0; i < 30; ++i) {
            burst.push_back(std::make_unique<Client>(2, served.port));
            QVERIFY(burst.back()->connected());
            burst.back()->send("GET / HTTP/1.1\r\n\r\n");
        }
        QTest::qWait(500);
        QCOMPARE(served.answered, limits.maxConnections);
        QCOMPARE(served.listener.openConnections(), limits.maxConnections);

        holders.clear(); // slots free
        for (auto& client : burst)
            QCOMPARE(client->answer(), Redirect);
        QCOMPARE(served.answered, limits.maxConnections + 30);
    }

    // A crowd from one address fills the listener and writes its requests
    // late, as a client holding thousands of connections does: none of it
    // is reset, and the newcomers waiting in the kernel's queue are served
    // after it.
    void crowdWritingLateIsServed() {
        HttpListener::Limits limits;
        limits.maxConnections = 20;
        limits.perAddress = 4;
        limits.crowdAfterMs = 50;
        limits.slowAfterMs = 5'000;
        CountingListener served(limits);
        QVERIFY(served.start());
        std::vector<std::unique_ptr<Client>> crowd;
        for (int i = 0; i < limits.maxConnections + 10; ++i) {
            crowd.push_back(std::make_unique<Client>(1, served.port));
            QVERIFY(crowd.back()->connected());
        }
        QTRY_COMPARE(served.listener.openConnections(), limits.maxConnections);
        QTest::qWait(300); // long past the crowd's moment
        for (auto& client : crowd)
            client->send("GET / HTTP/1.1\r\n\r\n");
        for (auto& client : crowd)
            QCOMPARE(client->answer(), Redirect);
        QCOMPARE(served.answered, limits.maxConnections + 10);
    }

    // A request put off is answered when its answer is ready, while others
    // are answered at once; one whose client has gone is awaited no more.
    void answerPutOff() {
        std::vector<HttpListener::Ticket> later;
        HttpListener* self = nullptr;
        HttpListener listener([&](const HttpRequest& request, const HttpListener::Origin&) {
            if (request.target == "/later")
                later.push_back(self->answerLater());
            return Redirect;
        });
        self = &listener;
        const quint16 port = freePort();
        QVERIFY(listener.start(port));
        Client waiting(1, port);
        auto leaving = std::make_unique<Client>(1, port);
        waiting.send("GET /later HTTP/1.1\r\n\r\n");
        leaving->send("GET /later HTTP/1.1\r\n\r\n");
        QTRY_COMPARE(later.size(), std::size_t(2));
        Client now(1, port);
        now.send("GET /now HTTP/1.1\r\n\r\n");
        QCOMPARE(now.answer(), Redirect);
        QVERIFY(waiting.take().isEmpty() && !waiting.closed());

        leaving.reset();
        QTRY_VERIFY(!listener.awaits(later[1]));
        listener.answer(later[1], "gone");
        QVERIFY(listener.awaits(later[0]));
        listener.answer(later[0], "HTTP/1.1 200 OK\r\n\r\nlate");
        QCOMPARE(waiting.answer(), QByteArray("HTTP/1.1 200 OK\r\n\r\nlate"));
        QVERIFY(!listener.awaits(later[0]));
        QTRY_COMPARE(listener.openConnections(), 0);
    }

    void slowReaderGetsTheWholeAnswer() {
        QByteArray big(16 << 20, 'x');
        for (qsizetype i = 0; i < big.size(); i += 4099)
            big[i] = char('a' + i % 26);
        HttpListener listener([&](const HttpRequest&, const HttpListener::Origin&) { return big; });
        const quint16 port = freePort();
        QVERIFY(listener.start(port));

        QTcpSocket client;
        client.setReadBufferSize(1 << 16); // the kernel's buffers fill up behind it
        client.connectToHost(QHostAddress::LocalHost, port);
        QVERIFY(client.waitForConnected(5000));
        client.write("GET / HTTP/1.1\r\n\r\n");
        QByteArray got;
        QElapsedTimer clock;
        clock.start();
        while (got.size() < big.size() && clock.elapsed() < 20000) {
            QTest::qWait(1);
            got += client.read(1 << 16);
        }
        QCOMPARE(got.size(), big.size());
        QVERIFY(got == big);
        QTRY_COMPARE(listener.openConnections(), 0);
    }
};

QTEST_GUILESS_MAIN(TestListenerTimeouts)
#include "test_listener_timeouts.moc"
