// --view [ADDRESS:]PORT on the command line.
#include "app/options.h"

#include <QtTest>

using namespace vantorel;

class TestViewOption : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void parse_data() {
        QTest::addColumn<QString>("value");
        QTest::addColumn<bool>("valid");
        QTest::addColumn<QByteArray>("address");
        QTest::addColumn<int>("port");
        QTest::addColumn<bool>("loopback");
        QTest::newRow("port alone")
            << QStringLiteral("8081") << true << QByteArray("127.0.0.1") << 8081 << true;
        QTest::newRow("every address")
            << QStringLiteral("0.0.0.0:8081") << true << QByteArray("0.0.0.0") << 8081 << false;
        QTest::newRow("another loopback")
            << QStringLiteral("127.0.0.2:80") << true << QByteArray("127.0.0.2") << 80 << true;
        QTest::newRow("one address") << QStringLiteral("192.0.2.1:65535") << true
                                     << QByteArray("192.0.2.1") << 65535 << false;
        // Each string serves as its own row name. Ports 0 and 65536 lie just outside the accepted
        // range, whose top, 65535, passes above. The address must be dotted IPv4, so a host name
        // and IPv6 fail, even in brackets.
        for (const char* bad : {"", "0", "65536", "x", "localhost:8081", "192.0.2.1:", ":8081",
                                "192.0.2.256:80", "::1:8081", "[::1]:8081", "192.0.2.1:80:80"})
            QTest::newRow(bad) << QString::fromLatin1(bad) << false << QByteArray() << 0 << false;
    }
    void parse() {
        QFETCH(QString, value);
        QFETCH(bool, valid);
        QFETCH(QByteArray, address);
        QFETCH(int, port);
        QFETCH(bool, loopback);
        const ParsedOptions parsed =
            parseOptions({QStringLiteral("Vantorel_lite"), QStringLiteral("--view"), value});
        QCOMPARE(parsed.error.isEmpty(), valid);
        QCOMPARE(parsed.options.view.has_value(), valid);
        // A rejected value leaves the optional view empty, so it must not be dereferenced below.
        if (!valid)
            return;
        QCOMPARE(parsed.options.view->addressText(), address);
        QCOMPARE(parsed.options.view->port, port);
        QCOMPARE(parsed.options.view->isLoopback(), loopback);
    }
    void offUnlessGiven() {
        QVERIFY(!parseOptions({QStringLiteral("Vantorel_lite"), QStringLiteral("--headless")})
                     .options.view);
    }
};

QTEST_GUILESS_MAIN(TestViewOption)
#include "test_view_option.moc"
