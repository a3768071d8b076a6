/*
 * Loads the fixture's reference files into GeoTables and checks what comes out: the stored
 * entries, the code LocateIP gives for an address, and the name PlaceName gives for a code. Except
 * in the test of irregular files, load() fills the tables and returns the failure's text, empty
 * when all went well. The files are read in a fixed order and a failure stops the reading, so the
 * counts and lookups after a failed load show how far it came. Tables must be loaded before a
 * lookup can find anything, and each run of a slot loads its own, so rows share no state.
 */
#include "fixture_tables.h"

#include "core/failure.h"
#include "core/text.h"
#include "geo/geo_tables.h"

#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>

using namespace vantorel;

namespace {

// LocateIP's answer when no range holds the address, in Windows-1251 bytes. It is an ordinary
// result and no Failure.
const QByteArray unknown = cp1251("Не определено.");

using reference_fixture::load;

} // namespace

class TestGeoTables : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void loadsTheNineFiles();
    void locate_data();
    void locate();
    void locateFailure_data();
    void locateFailure();
    void placeName_data();
    void placeName();
    void failedLoading_data();
    void failedLoading();
    void longFileStopsAtCapacity();
    void notRegularFileFailsTheLoad_data();
    void notRegularFileFailsTheLoad();
};

void TestGeoTables::loadsTheNineFiles() {
    GeoTables tables;
    QCOMPARE(load(tables), QByteArray());
    QCOMPARE(tables.RangeCount(), 4);
    // The fixture's line is "3232235520 home" with a carriage return, so whatever follows the
    // number after a blank must not disturb it.
    QCOMPARE(tables.BeginIP(1), 3232235520.0);
    QCOMPARE(tables.EndIP(3), 16777217.0);
    // A code need not be a number; this one has to survive as text.
    QCOMPARE(tables.IDCiti(2), QByteArray("12abc"));
    // Lines count from 0: the fixture's first line is index 0 and the thirteenth, Moscow, is 12.
    QCOMPARE(tables.RusName(12), QByteArray("\xcc\xee\xf1\xea\xe2\xe0"));
    QCOMPARE(tables.DomainCount(), 4);
    QCOMPARE(tables.GeoCount(), 2);
    // A point takes its three fields from the same line of X.txt, Y.txt and Value.txt.
    QCOMPARE(tables.GeoPoint(1).X, 20);
    QCOMPARE(tables.GeoPoint(1).Y, 40);
    QCOMPARE(tables.GeoPoint(1).Value, QByteArray("7"));
    QCOMPARE(tables.Ipv6RangeCount(), 4);
    QCOMPARE(tables.IDCiti6(3), QByteArray("DE"));
}

// Rows on both sides of each edge show that the two bounds of a range belong to it.
void TestGeoTables::locate_data() {
    QTest::addColumn<QByteArray>("address");
    QTest::addColumn<QByteArray>("code");
    // The file has 007 for this range; a code that is a number comes back without its leading
    // zeros.
    QTest::newRow("overlap: first range in file order wins")
        << QByteArray("192.168.1.1") << QByteArray("7");
    QTest::newRow("edge of the narrow range") << QByteArray("192.168.1.255") << QByteArray("7");
    QTest::newRow("outside the narrow range") << QByteArray("192.168.2.1") << QByteArray("RU");
    QTest::newRow("last of the wide range") << QByteArray("192.168.255.255") << QByteArray("RU");
    QTest::newRow("just after it") << QByteArray("192.169.0.0") << unknown;
    QTest::newRow("first address of a range") << QByteArray("20.13.5.151") << QByteArray("12abc");
    // 336397718 and the range's start 336397719 differ by one, while floats of this size are 32
    // apart, so single precision would place this address inside.
    QTest::newRow("just before that range") << QByteArray("20.13.5.150") << unknown;
    QTest::newRow("single address range") << QByteArray("1.0.0.1") << QByteArray("US");
    QTest::newRow("its neighbour below") << QByteArray("1.0.0.0") << unknown;
    QTest::newRow("its neighbour above") << QByteArray("1.0.0.2") << unknown;
    QTest::newRow("0.0.0.0") << QByteArray("0.0.0.0") << unknown;
    // The part 256 is 100 in hexadecimal, so the digits are 100 00 01, which is 16777217, the same
    // value as 1.0.0.1.
    QTest::newRow("part above 255 shifts the value") << QByteArray("256.0.1") << QByteArray("US");
    QTest::newRow("IPv6: first range in file order wins")
        << QByteArray("2a00:1450::1") << QByteArray("7");
    QTest::newRow("IPv6: last of the narrow range")
        << QByteArray("2a00:1450:ffff:ffff:ffff:ffff:ffff:ffff") << QByteArray("7");
    QTest::newRow("IPv6: just after it") << QByteArray("2a00:1451::") << QByteArray("RU");
    QTest::newRow("IPv6: just before it")
        << QByteArray("2a00:144f:ffff:ffff:ffff:ffff:ffff:ffff") << QByteArray("RU");
    // 2a00::/12 covers 2a00 to 2a0f in the first group, so 2a10:: is the first address behind it.
    QTest::newRow("IPv6: after the wide range") << QByteArray("2a10::") << unknown;
    QTest::newRow("IPv6: single address") << QByteArray("2001:db8::1") << QByteArray("US");
    QTest::newRow("IPv6: its neighbour below") << QByteArray("2001:db8::") << unknown;
    QTest::newRow("IPv6: its neighbour above") << QByteArray("2001:db8::2") << unknown;
    QTest::newRow("IPv6: highest address")
        << QByteArray("FFFF:FFFF:FFFF:FFFF:FFFF:FFFF:FFFF:FFFF") << QByteArray("DE");
    QTest::newRow("IPv6: below the top range")
        << QByteArray("ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffef") << unknown;
    QTest::newRow("IPv6: unspecified") << QByteArray("::") << unknown;
    QTest::newRow("IPv4-mapped uses the IPv4 ranges")
        << QByteArray("::ffff:192.168.1.1") << QByteArray("7");
    // Addresses that carry an IPv4 address are placed as that address.
    QTest::newRow("6to4") << QByteArray("2002:c0a8:201::1") << QByteArray("RU");
    QTest::newRow("6to4 of an unplaced address") << QByteArray("2002:c0a9::1") << unknown;
    QTest::newRow("NAT64") << QByteArray("64:ff9b::192.168.1.1") << QByteArray("7");
    QTest::newRow("NAT64's local prefix is no well-known one")
        << QByteArray("64:ff9b:1::c0a8:101") << unknown;
    QTest::newRow("IPv4-compatible") << QByteArray("::1.0.0.1") << QByteArray("US");
    QTest::newRow("IPv4-compatible, hexadecimal") << QByteArray("::100:1") << QByteArray("US");
    QTest::newRow("a 6to4 look-alike elsewhere stays IPv6")
        << QByteArray("2a00:1450::c0a8:101") << QByteArray("7");
}

void TestGeoTables::locate() {
    QFETCH(QByteArray, address);
    QFETCH(QByteArray, code);
    GeoTables tables;
    QCOMPARE(load(tables), QByteArray());
    QCOMPARE(tables.LocateIP(address), code);
}

// For dotted text the failure quotes only the part that could not be read, which is empty for two
// dots in a row or a dot at the end. Text with colons is quoted whole.
void TestGeoTables::locateFailure_data() {
    QTest::addColumn<QByteArray>("address");
    QTest::addColumn<QByteArray>("text");
    QTest::newRow("empty") << QByteArray() << QByteArray("'' is not a valid integer value");
    QTest::newRow("two dots") << QByteArray("1..2.3")
                              << QByteArray("'' is not a valid integer value");
    QTest::newRow("dot at the end")
        << QByteArray("1.2.3.4.") << QByteArray("'' is not a valid integer value");
    QTest::newRow("letters") << QByteArray("1.2.x3.4")
                             << QByteArray("'x3' is not a valid integer value");
    QTest::newRow("trailing blank")
        << QByteArray("1.2.3.4 ") << QByteArray("'4 ' is not a valid integer value");
    QTest::newRow("IPv6 with two gaps")
        << QByteArray("1::2::3") << QByteArray("'1::2::3' is not a valid IPv6 address");
    QTest::newRow("IPv6 with a zone")
        << QByteArray("fe80::1%eth0") << QByteArray("'fe80::1%eth0' is not a valid IPv6 address");
}

void TestGeoTables::locateFailure() {
    QFETCH(QByteArray, address);
    QFETCH(QByteArray, text);
    GeoTables tables;
    // The load must succeed first, so that the failure caught below can only come from the lookup.
    QCOMPARE(load(tables), QByteArray());
    try {
        tables.LocateIP(address);
        // Reached only if LocateIP returned normally; QFAIL then ends the slot as failed.
        QFAIL("no failure");
    } catch (const Failure& failure) {
        QCOMPARE(failure.text(), text);
    }
}

void TestGeoTables::placeName_data() {
    QTest::addColumn<QByteArray>("code");
    QTest::addColumn<QByteArray>("name");
    QTest::newRow("city number") << QByteArray("12") << QByteArray("\xcc\xee\xf1\xea\xe2\xe0");
    // 500 is a number the name table has room for but no line was read for it, so the name is
    // empty. 1001 and -1 lie outside the table and come back unchanged.
    QTest::newRow("city without a line") << QByteArray("500") << QByteArray();
    QTest::newRow("city number out of range") << QByteArray("1001") << QByteArray("1001");
    QTest::newRow("negative city number") << QByteArray("-1") << QByteArray("-1");
    QTest::newRow("country, first of two entries")
        << QByteArray("RU") << QByteArray("\xd0\xee\xf1\xf1\xe8\xff");
    // Going through the entries in file order, US turns into USA at the second entry, and USA into
    // its Russian name at the third. RU is replaced at the first entry, so the second RU entry no
    // longer matches.
    QTest::newRow("chained replacement") << QByteArray("US") << QByteArray("\xd1\xd8\xc0");
    QTest::newRow("unknown country code") << QByteArray("DE") << QByteArray("DE");
    QTest::newRow("lower-case code") << QByteArray("ru") << QByteArray("ru");
    // One letter is enough to make this no city number; as a country code it is unknown and stays
    // as it is.
    QTest::newRow("number and letters") << QByteArray("12abc") << QByteArray("12abc");
    QTest::newRow("default text") << unknown << unknown;
    QTest::newRow("empty") << QByteArray() << QByteArray();
}

void TestGeoTables::placeName() {
    QFETCH(QByteArray, code);
    QFETCH(QByteArray, name);
    GeoTables tables;
    QCOMPARE(load(tables), QByteArray());
    QCOMPARE(tables.PlaceName(code), name);
}

// The rows follow the reading order: IPv4 ranges and their codes, then country names, points and
// IPv6 ranges. Everything read before the failure must stay usable, and everything after it must
// be empty.
void TestGeoTables::failedLoading_data() {
    QTest::addColumn<QString>("file");
    QTest::addColumn<QByteArray>("content"); // null: the file is missing
    QTest::addColumn<QByteArray>("failure");
    QTest::addColumn<int>("rangeCount");
    QTest::addColumn<int>("domainCount");
    QTest::addColumn<int>("geoCount");
    QTest::addColumn<QByteArray>("located");  // LocateIP of 192.168.1.1 afterwards
    QTest::addColumn<QByteArray>("named");    // PlaceName of "RU" afterwards
    QTest::addColumn<QByteArray>("located6"); // LocateIP of 2a00:1450::1 afterwards

    const QByteArray russia("\xd0\xee\xf1\xf1\xe8\xff");
    QTest::newRow("missing BeginIP.txt") << QStringLiteral("BeginIP.txt") << QByteArray()
                                         << QByteArray("File not found (BeginIP.txt)") << 0 << 0
                                         << 0 << unknown << QByteArray("RU") << unknown;
    QTest::newRow("bad number in BeginIP.txt")
        << QStringLiteral("BeginIP.txt") << QByteArray("3232235776\n12abc\n")
        << QByteArray("Invalid numeric input (BeginIP.txt, line 2)") << 0 << 0 << 0 << unknown
        << QByteArray("RU") << unknown;
    // The four lower bounds are in, but with upper bounds of 0 each range ends before it begins,
    // so no address is found.
    QTest::newRow("missing EndIP.txt: upper bounds are 0")
        << QStringLiteral("EndIP.txt") << QByteArray() << QByteArray("File not found (EndIP.txt)")
        << 4 << 0 << 0 << unknown << QByteArray("RU") << unknown;
    QTest::newRow("missing Domain.txt")
        << QStringLiteral("Domain.txt") << QByteArray() << QByteArray("File not found (Domain.txt)")
        << 4 << 0 << 0 << QByteArray("7") << QByteArray("RU") << unknown;
    // The count of points is 2 because X.txt was read before Y.txt failed. The IPv6 files come
    // later and are not reached.
    QTest::newRow("bad number in Y.txt")
        << QStringLiteral("Data/Geo/Y.txt") << QByteArray("x\n")
        << QByteArray("Invalid numeric input (Data/Geo/Y.txt, line 1)") << 4 << 4 << 2
        << QByteArray("7") << russia << unknown;
    // Were the empty line skipped, RU would be entry 0 and keep its Russian name. Counted as an
    // entry, it moves RU to entry 1, where CountryName.txt has USA.
    QTest::newRow("empty line in Domain.txt is an entry")
        << QStringLiteral("Domain.txt") << QByteArray("\nRU\n") << QByteArray() << 4 << 2 << 2
        << QByteArray("7") << QByteArray("USA") << QByteArray("7");
    QTest::newRow("no IPv6 files: no IPv6 ranges, no failure")
        << QStringLiteral("BeginIP6.txt") << QByteArray() << QByteArray() << 4 << 4 << 2
        << QByteArray("7") << russia << unknown;
    // The number is 2^128, one more than the largest value 128 bits can hold.
    QTest::newRow("IPv6 bound beyond 128 bits")
        << QStringLiteral("BeginIP6.txt") << QByteArray("340282366920938463463374607431768211456\n")
        << QByteArray("Invalid numeric input (BeginIP6.txt, line 1)") << 4 << 4 << 2
        << QByteArray("7") << russia << unknown;
    // Only a missing BeginIP6.txt means that there are no IPv6 ranges; once it is there, its upper
    // bounds are required.
    QTest::newRow("missing EndIP6.txt")
        << QStringLiteral("EndIP6.txt") << QByteArray() << QByteArray("File not found (EndIP6.txt)")
        << 4 << 4 << 2 << QByteArray("7") << russia << unknown;
}

void TestGeoTables::failedLoading() {
    QFETCH(QString, file);
    QFETCH(QByteArray, content);
    QFETCH(QByteArray, failure);
    QFETCH(int, rangeCount);
    QFETCH(int, domainCount);
    QFETCH(int, geoCount);
    QFETCH(QByteArray, located);
    QFETCH(QByteArray, named);
    QFETCH(QByteArray, located6);
    GeoTables tables;
    // A null content leaves the file out, while any other replaces the fixture's text.
    QCOMPARE(load(tables, {{file, content}}), failure);
    QCOMPARE(tables.RangeCount(), rangeCount);
    QCOMPARE(tables.DomainCount(), domainCount);
    QCOMPARE(tables.GeoCount(), geoCount);
    QCOMPARE(tables.LocateIP("192.168.1.1"), located);
    QCOMPARE(tables.PlaceName("RU"), named);
    QCOMPARE(tables.LocateIP("2a00:1450::1"), located6);
}

void TestGeoTables::longFileStopsAtCapacity() {
    QByteArray begin;
    // The <= writes one line more than the table holds. Each line is its own index, so the last
    // entry shows which line was kept last.
    for (int i = 0; i <= GeoTables::RangeCapacity; ++i)
        begin += QByteArray::number(i) + '\n';
    QByteArray names;
    for (int i = 0; i <= GeoTables::NameCapacity; ++i)
        names += "N\n";
    GeoTables tables;
    // Too many lines are no failure: reading stops at the capacity and the load goes on to the
    // next file.
    QCOMPARE(load(tables,
                  {{QStringLiteral("BeginIP.txt"), begin}, {QStringLiteral("Domain.txt"), names}}),
             QByteArray());
    QCOMPARE(tables.RangeCount(), GeoTables::RangeCapacity);
    QCOMPARE(tables.BeginIP(GeoTables::RangeCapacity - 1), double(GeoTables::RangeCapacity - 1));
    QCOMPARE(tables.DomainCount(), GeoTables::NameCapacity);
}

// A FIFO or a directory at a reference file's name is not read (a FIFO would
// hold the start for ever): the load fails there, naming it and its kind, as
// for a missing file.
void TestGeoTables::notRegularFileFailsTheLoad_data() {
    QTest::addColumn<QString>("file");
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("told");
    QTest::addColumn<int>("rangeCount");
    QTest::addColumn<int>("domainCount");
    QTest::newRow("FIFO for BeginIP.txt") << QStringLiteral("BeginIP.txt") << QStringLiteral("fifo")
                                          << QStringLiteral(u"именованный канал") << 0 << 0;
    QTest::newRow("directory for Domain.txt")
        << QStringLiteral("Domain.txt") << QStringLiteral("directory") << QStringLiteral(u"каталог")
        << 4 << 0;
}

void TestGeoTables::notRegularFileFailsTheLoad() {
    QFETCH(QString, file);
    QFETCH(QString, kind);
    QFETCH(QString, told);
    QFETCH(int, rangeCount);
    QFETCH(int, domainCount);
    QTemporaryDir dir;
    // The null text keeps the name free, so that the FIFO or directory can be made there. That has
    // to happen between writing and loading, which is why LoadGeoTables is called directly here.
    QVERIFY(reference_fixture::write(dir.path(), {{file, QByteArray()}}));
    const QString path = dir.filePath(file);
    if (kind == u"fifo")
        QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
    else
        QVERIFY(QDir().mkdir(path));
    GeoTables tables;
    QByteArray failure;
    try {
        tables.LoadGeoTables(dir.path());
    } catch (const Failure& f) {
        failure = f.text();
    }
    // The failure's text is Windows-1251 and has to be decoded before it is compared with the
    // path. If nothing was thrown the text is empty, and this check fails.
    QVERIFY2(fromCp1251(failure).contains(path) && fromCp1251(failure).contains(told),
             failure.constData());
    // With Domain.txt at fault the four ranges are already in; with BeginIP.txt nothing is.
    QCOMPARE(tables.RangeCount(), rangeCount);
    QCOMPARE(tables.DomainCount(), domainCount);
}

QTEST_APPLESS_MAIN(TestGeoTables)
#include "test_geo_tables.moc"
