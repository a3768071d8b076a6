/*
 * Runs a real HttpListener against local sockets to check when it closes a connection. One test
 * holds back the request, by silence or by single bytes, and expects a close with the handler
 * never called. The other sends a whole request and reads the answer slowly, and expects each byte
 * before the close. Client and listener both live on the Qt event loop, so the waits must keep it
 * running.
 */
#include "core/http_listener.h"

#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>

using namespace vantorel;

// The listener's own limits on slow clients, with time-outs shortened, and a
// slow reader that takes an answer larger than the socket buffers.
class TestListenerTimeouts : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void silentAndTricklingClientsAreClosed() {
        int answered = 0;
        HttpListener listener([&](const HttpRequest&, const QByteArray&, quint16) {
            ++answered;
            return QByteArray("HTTP/1.1 302 Moved Temporarily\r\n\r\n");
        });
        // The first value is the idle limit and the second the limit for the whole request, both
        // in milliseconds.
        listener.setTimeouts(400, 1500);
        // Listening on port 0 lets the system choose a free port. The probe is closed again so
        // that the listener can take that number.
        QTcpServer probe;
        QVERIFY(probe.listen(QHostAddress::AnyIPv4, 0));
        const quint16 port = probe.serverPort();
        probe.close();
        QVERIFY(listener.start(port));

        QTcpSocket silent, trickling;
        silent.connectToHost(QHostAddress::LocalHost, port);
        trickling.connectToHost(QHostAddress::LocalHost, port);
        QVERIFY(silent.waitForConnected(5000) && trickling.waitForConnected(5000));
        // A client can be connected before the listener has accepted it, so the count is polled.
        QTRY_COMPARE(listener.openConnections(), 2);

        // One byte every 200 ms never lets the idle limit strike; the whole
        // request's limit does.
        QSignalSpy silentClosed(&silent, &QTcpSocket::disconnected);
        QSignalSpy tricklingClosed(&trickling, &QTcpSocket::disconnected);
        const QByteArray request = "GET /" + QByteArray(100, 'a');
        // All 105 bytes would take 21 seconds, so the loop is meant to end early, through the
        // close at about 1.5 seconds.
        for (int i = 0; i < request.size() && tricklingClosed.isEmpty(); ++i) {
            trickling.write(request.mid(i, 1));
            QTest::qWait(200);
        }
        QCOMPARE(silentClosed.size(), 1);
        QCOMPARE(tricklingClosed.size(), 1);
        QCOMPARE(listener.openConnections(), 0);
        QCOMPARE(answered, 0);
    }

    void slowReaderGetsTheWholeAnswer() {
        // The letters placed every 4099 bytes change from mark to mark, so a lost, repeated or
        // shifted block shows up in the comparison and not just in the size.
        QByteArray big(16 << 20, 'x');
        for (qsizetype i = 0; i < big.size(); i += 4099)
            big[i] = char('a' + i % 26);
        HttpListener listener([&](const HttpRequest&, const QByteArray&, quint16) { return big; });
        QTcpServer probe;
        QVERIFY(probe.listen(QHostAddress::AnyIPv4, 0));
        const quint16 port = probe.serverPort();
        probe.close();
        QVERIFY(listener.start(port));

        QTcpSocket client;
        client.setReadBufferSize(1 << 16); // the kernel's buffers fill up behind it
        client.connectToHost(QHostAddress::LocalHost, port);
        QVERIFY(client.waitForConnected(5000));
        client.write("GET / HTTP/1.1\r\n\r\n");
        QByteArray got;
        QElapsedTimer clock;
        clock.start();
        // At most 64 KiB are taken per turn, so 16 MiB need at least 256 turns. The clock ends the
        // loop if the answer stalls.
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
