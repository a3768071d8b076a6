// The networks' tables through GeoTables, as the program meets them: the AS
// number of the first range holding an address, in either family, and its
// organisation.
#include "fixture_tables.h"

#include "core/failure.h"
#include "geo/geo_tables.h"

#include <QTemporaryDir>
#include <QTest>

using namespace vantorel;

namespace {

using reference_fixture::load;

// UTF-8 bytes, compared as they stand; the place names in the same fixture are Windows-1251.
const QByteArray cyrillicName = "\xd0\xa1\xd0\xb5\xd1\x82\xd1\x8c 1";

} // namespace

class TestAsnTables : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void network_data();
    void network();
    void withoutTheFiles();
    void failedLoadKeepsTheRest();
};

// A number of 0 with an empty name stands for an address in no network's range.
void TestAsnTables::network_data() {
    QTest::addColumn<QByteArray>("address");
    QTest::addColumn<quint32>("number");
    QTest::addColumn<QByteArray>("name");

    QTest::newRow("overlap: first range in file order wins")
        << QByteArray("8.8.8.8") << 15169u << QByteArray("Google LLC");
    QTest::newRow("the wide range beside the narrow one")
        << QByteArray("8.8.9.0") << 3356u << QByteArray("Level 3 Parent, LLC");
    QTest::newRow("lowest of the wide range")
        << QByteArray("8.8.0.0") << 3356u << QByteArray("Level 3 Parent, LLC");
    QTest::newRow("highest of the wide range")
        << QByteArray("8.8.255.255") << 3356u << QByteArray("Level 3 Parent, LLC");
    QTest::newRow("just below it") << QByteArray("8.7.255.255") << 0u << QByteArray();
    QTest::newRow("just above it") << QByteArray("8.9.0.0") << 0u << QByteArray();
    QTest::newRow("single address")
        << QByteArray("1.0.0.1") << 13335u << QByteArray("Cloudflare, Inc.");
    QTest::newRow("between two ranges") << QByteArray("1.0.0.2") << 0u << QByteArray();
    // 4294967294 is 2^32 - 2, too large for a signed 32-bit integer, so the column is quint32. The
    // address is found, and only its name is empty.
    QTest::newRow("a number without a name")
        << QByteArray("1.0.0.4") << 4294967294u << QByteArray();
    QTest::newRow("IPv4-mapped uses the IPv4 ranges")
        << QByteArray("::ffff:8.8.8.8") << 15169u << QByteArray("Google LLC");
    QTest::newRow("IPv6: lowest of a range")
        << QByteArray("2001:4860::") << 15169u << QByteArray("Google LLC");
    QTest::newRow("IPv6: highest of it") << QByteArray("2001:4860:ffff:ffff:ffff:ffff:ffff:ffff")
                                         << 15169u << QByteArray("Google LLC");
    QTest::newRow("IPv6: just below it")
        << QByteArray("2001:485f:ffff:ffff:ffff:ffff:ffff:ffff") << 0u << QByteArray();
    QTest::newRow("IPv6: just above it") << QByteArray("2001:4861::") << 0u << QByteArray();
    QTest::newRow("IPv6: highest address, a UTF-8 name")
        << QByteArray("ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff") << 64512u << cyrillicName;
    // The 32 bits after 2002 are 0808:0808, which is 8.8.8.8.
    QTest::newRow("6to4 uses the IPv4 ranges too")
        << QByteArray("2002:808:808::1") << 15169u << QByteArray("Google LLC");
    QTest::newRow("IPv6: not the IPv4 ranges' value")
        << QByteArray("2001:db8::808:808") << 0u << QByteArray();
}

void TestAsnTables::network() {
    QFETCH(QByteArray, address);
    QFETCH(quint32, number);
    QFETCH(QByteArray, name);
    // Static, so that the tables are loaded once, on the first row, and later rows only look up.
    // The failure text is kept as well, so a failed load fails each row at the comparison below.
    static GeoTables tables;
    static const QByteArray failure = load(tables);
    QCOMPARE(failure, QByteArray());
    QCOMPARE(tables.LocateNetwork(address), number);
    // A failing QCOMPARE leaves the slot, so this line is reached only when the expected number is
    // also the one found.
    QCOMPARE(tables.NetworkName(number).toByteArray(), name);
}

void TestAsnTables::withoutTheFiles() {
    GeoTables tables;
    // The null text leaves this one file out. The load still succeeds, but both families then
    // answer 0, although the IPv6 network files are in place.
    QCOMPARE(load(tables, {{QStringLiteral("AsnBeginIP.txt"), QByteArray()}}), QByteArray());
    QCOMPARE(tables.LocateNetwork("8.8.8.8"), 0u);
    QCOMPARE(tables.LocateNetwork("2001:4860::1"), 0u);
    QCOMPARE(tables.LocateIP("1.0.0.1"), QByteArray("US"));
}

void TestAsnTables::failedLoadKeepsTheRest() {
    GeoTables tables;
    QCOMPARE(load(tables, {{QStringLiteral("AsnBeginIP6.txt"), "1\nnonsense\n"}}),
             QByteArray("Invalid numeric input (AsnBeginIP6.txt, line 2)"));
    // The IPv4 networks were read before the failure; the locations all were.
    QCOMPARE(tables.LocateNetwork("8.8.8.8"), 15169u);
    QCOMPARE(tables.LocateIP("2a00:1450::1"), QByteArray("7"));
    QCOMPARE(tables.LocateIP("1.0.0.1"), QByteArray("US"));
}

QTEST_GUILESS_MAIN(TestAsnTables)
#include "test_asn_tables.moc"
