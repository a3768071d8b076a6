// Which addresses public DNS is asked about, and the name it is asked; the
// answers themselves are tested against a DNS server in a namespace
// (netns_reverse_name.sh).
#include "workers/reverse_name.h"

#include <QTest>

using namespace vantorel;

// The address rules and the name building are tested apart, since both are pure functions that
// need no DNS server.
class TestReverseName : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void publicOrNot_data() {
        QTest::addColumn<QByteArray>("address");
        QTest::addColumn<bool>("asked");
        for (const char* local :
             {"127.0.0.1", "10.1.2.3", "172.16.0.1", "172.31.255.255", "192.168.1.1", "169.254.0.1",
              "100.64.0.1", "0.0.0.0", "::1", "::", "fe80::1", "fd00::1", "fc00::1", "192.0.2.1",
              "198.51.100.7", "203.0.113.255", "2001:db8::7"})
            QTest::newRow(local) << QByteArray(local) << false;
        for (const char* open :
             {"172.32.0.1", "172.15.255.255", "100.128.0.1", "192.169.0.1", "198.51.101.7",
              "203.0.112.1", "66.249.66.1", "2001:db9::7", "2001:4860:4801::1", "fec0::1", "::2"})
            QTest::newRow(open) << QByteArray(open) << true;
    }
    void publicOrNot() {
        QFETCH(QByteArray, address);
        QFETCH(bool, asked);
        // The result of fromText is dereferenced at once, so a new row must hold text that parses
        // as an address.
        QCOMPARE(hasPublicReverseName(*IpAddress::fromText(address)), asked);
    }

    void queryNames() {
        QCOMPARE(reverseQueryName(*IpAddress::fromText("198.51.100.7")),
                 QByteArray("7.100.51.198.in-addr.arpa"));
        // IPv6 takes one label per hex digit, lowest first, with the zeros behind :: written out:
        // a7 becomes 7.a and 2001 becomes 1.0.0.2.
        QCOMPARE(
            reverseQueryName(*IpAddress::fromText("2001:db8::a7")),
            QByteArray("7.a.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.8.b.d.0.1.0.0.2.ip6.arpa"));
    }
};

QTEST_GUILESS_MAIN(TestReverseName)
#include "test_reverse_name.moc"
