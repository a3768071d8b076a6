// The reference files, map points and map picture that ship in data/: what the
// loader would accept silently but the operator would see as wrong places.
#include "core/text.h"
#include "geo/geo_tables.h"
#include "geo/reference_text.h"

#include <QDir>
#include <QFile>
#include <QImageReader>
#include <QProcess>
#include <QSet>
#include <QStringDecoder>
#include <QTest>

using namespace vantorel;

namespace {

const QString dataDir = QStringLiteral(VANTOREL_DATA_DIR);

QByteArray fileBytes(const QString& name) {
    QFile file(dataDir + u'/' + name);
    if (!file.open(QIODevice::ReadOnly))
        qFatal("cannot read %s", qPrintable(file.fileName()));
    return file.readAll();
}

// The entries of a file as the loader takes them: one a line, LF-ended.
QList<QByteArray> lines(const QString& name) {
    QByteArray bytes = fileBytes(name);
    if (bytes.endsWith('\n'))
        bytes.chop(1);
    return bytes.split('\n');
}

bool wholeNumber(const QByteArray& text, qint64* value = nullptr) {
    bool ok = false;
    const qint64 v = text.toLongLong(&ok);
    if (value)
        *value = v;
    return ok && !text.isEmpty() && text == QByteArray::number(v);
}

bool isCountryCode(const QByteArray& text) {
    return text.size() == 2 && text[0] >= 'A' && text[0] <= 'Z' && text[1] >= 'A' && text[1] <= 'Z';
}

} // namespace

class ShippedData : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void filesAreCleanLines_data();
    void filesAreCleanLines();
    void partnersAgreeAndFitTheTables();
    void rangesAreExactAndLabelled();
    void everyCodeHasAName();
    void namesAreRussianWindows1251();
    void pointsLieOnThePicture();
    void pictureIsTheMap();
    void locateGivesRegistriesCountries_data();
    void locateGivesRegistriesCountries();
};

void ShippedData::filesAreCleanLines_data() {
    QTest::addColumn<QString>("name");
    for (const char* name : {"BeginIP.txt", "EndIP.txt", "IDCiti.txt", "RusName.txt",
                             "CountryName.txt", "Domain.txt", "Data/Geo/X.txt", "Data/Geo/Y.txt",
                             "Data/Geo/Value.txt", "BeginIP6.txt", "EndIP6.txt", "IDCiti6.txt"})
        QTest::newRow(name) << QString::fromLatin1(name);
}

// An empty line shifts every later entry of a line file away from its
// partners, and a blank after the last line end adds an entry 0 to a number
// file; a CR or Ctrl-Z would end up inside names or cut the file.
void ShippedData::filesAreCleanLines() {
    QFETCH(QString, name);
    const QByteArray bytes = fileBytes(name);
    QVERIFY(bytes.endsWith('\n'));
    QVERIFY(!bytes.contains('\r'));
    QVERIFY(!bytes.contains(char(26)));
    const QList<QByteArray> entries = lines(name);
    for (qsizetype k = 0; k < entries.size(); ++k)
        QVERIFY2(!entries[k].isEmpty() && entries[k].trimmed() == entries[k],
                 qPrintable(QStringLiteral("entry %1").arg(k)));
}

void ShippedData::partnersAgreeAndFitTheTables() {
    const qsizetype ranges = lines(QStringLiteral("BeginIP.txt")).size();
    QCOMPARE(lines(QStringLiteral("EndIP.txt")).size(), ranges);
    QCOMPARE(lines(QStringLiteral("IDCiti.txt")).size(), ranges);
    QVERIFY(ranges <= GeoTables::RangeCapacity);
    const qsizetype ranges6 = lines(QStringLiteral("BeginIP6.txt")).size();
    QCOMPARE(lines(QStringLiteral("EndIP6.txt")).size(), ranges6);
    QCOMPARE(lines(QStringLiteral("IDCiti6.txt")).size(), ranges6);
    QVERIFY(ranges6 <= GeoTables::Ipv6RangeCapacity);

    const qsizetype domains = lines(QStringLiteral("Domain.txt")).size();
    QCOMPARE(lines(QStringLiteral("CountryName.txt")).size(), domains);
    QVERIFY(domains <= GeoTables::NameCapacity);
    QVERIFY(lines(QStringLiteral("RusName.txt")).size() <= GeoTables::NameCapacity);

    const qsizetype points = lines(QStringLiteral("Data/Geo/X.txt")).size();
    QCOMPARE(lines(QStringLiteral("Data/Geo/Y.txt")).size(), points);
    QCOMPARE(lines(QStringLiteral("Data/Geo/Value.txt")).size(), points);
    QVERIFY(points <= GeoTables::GeoCapacity);

    // The program reads them all, to the last entry.
    GeoTables tables;
    tables.LoadGeoTables(dataDir);
    QCOMPARE(tables.RangeCount(), int(ranges));
    QCOMPARE(tables.Ipv6RangeCount(), int(ranges6));
    QCOMPARE(tables.DomainCount(), int(domains));
    QCOMPARE(tables.GeoCount(), int(points));
}

// Bounds are compared exactly by the lookup: whole numbers of the 32-bit
// address space, first not after last.
void ShippedData::rangesAreExactAndLabelled() {
    const QList<QByteArray> begins = lines(QStringLiteral("BeginIP.txt"));
    const QList<QByteArray> ends = lines(QStringLiteral("EndIP.txt"));
    for (qsizetype k = 0; k < begins.size(); ++k) {
        qint64 first = -1;
        qint64 last = -1;
        QVERIFY2(wholeNumber(begins[k], &first) && wholeNumber(ends[k], &last),
                 qPrintable(QStringLiteral("range %1").arg(k)));
        QVERIFY2(0 <= first && first <= last && last <= 0xFFFFFFFFLL,
                 qPrintable(QStringLiteral("range %1").arg(k)));
    }
    // IPv6 ones inside global unicast, 2000::/3.
    const QList<QByteArray> begins6 = lines(QStringLiteral("BeginIP6.txt"));
    const QList<QByteArray> ends6 = lines(QStringLiteral("EndIP6.txt"));
    const AddressValue unicast = AddressValue(0x2000) << 112;
    for (qsizetype k = 0; k < begins6.size(); ++k) {
        const std::optional<AddressValue> first = addressNumber(begins6[k]);
        const std::optional<AddressValue> last = addressNumber(ends6[k]);
        QVERIFY2(first && last && unicast <= *first && *first <= *last && *last < 2 * unicast,
                 qPrintable(QStringLiteral("IPv6 range %1").arg(k)));
    }
}

// A code without a name reaches the operator as a bare code; a city number
// beyond "RusName.txt" as an empty name; a point's code that no range gives
// is a point never drawn.
void ShippedData::everyCodeHasAName() {
    const QList<QByteArray> domains = lines(QStringLiteral("Domain.txt"));
    const QSet<QByteArray> countries(domains.begin(), domains.end());
    QCOMPARE(countries.size(), domains.size());
    const qsizetype cities = lines(QStringLiteral("RusName.txt")).size();

    QSet<QByteArray> used;
    for (const QByteArray& code :
         lines(QStringLiteral("IDCiti.txt")) + lines(QStringLiteral("IDCiti6.txt")))
        used.insert(code);
    const QList<QByteArray> values = lines(QStringLiteral("Data/Geo/Value.txt"));
    const QSet<QByteArray> pointCodes(values.begin(), values.end());
    QCOMPARE(pointCodes.size(), values.size()); // one point per code: no stray lines
    for (const QByteArray& code : used + pointCodes) {
        qint64 number = -1;
        if (wholeNumber(code, &number))
            QVERIFY2(0 <= number && number < cities, code.constData());
        else
            QVERIFY2(isCountryCode(code) && countries.contains(code), code.constData());
    }
    QVERIFY(used.contains(pointCodes));
    for (qint64 n = 0; n < cities; ++n)
        QVERIFY2(pointCodes.contains(QByteArray::number(n)), "a numbered city without a point");
}

// Names are shown as they stand: Windows-1251 Cyrillic, every byte defined
// in that code page, nothing that the terminal or the map would draw oddly.
void ShippedData::namesAreRussianWindows1251() {
    for (const char* name : {"RusName.txt", "CountryName.txt"}) {
        for (const QByteArray& entry : lines(QString::fromLatin1(name))) {
            QVERIFY2(!entry.contains(char(0x98)), entry.constData());
            const QString text = fromCp1251(entry);
            QCOMPARE(toCp1251(text), entry);
            bool cyrillic = false;
            for (QChar c : text) {
                QVERIFY2(c.isPrint(), name);
                cyrillic = cyrillic || c.script() == QChar::Script_Cyrillic;
            }
            QVERIFY2(cyrillic, qPrintable(text));
        }
    }
}

void ShippedData::pointsLieOnThePicture() {
    GeoTables tables;
    tables.LoadGeoTables(dataDir);
    QVERIFY(tables.GeoCount() > 0);
    for (int k = 0; k < tables.GeoCount(); ++k) {
        const TGeoPoint& p = tables.GeoPoint(k);
        QVERIFY2(p.X >= 0 && p.X < 1536 && p.Y >= 0 && p.Y < 768, p.Value.constData());
    }
    // Same projection as the picture: Moscow's point (55.75 N, 37.62 E).
    const QList<QByteArray> names = lines(QStringLiteral("RusName.txt"));
    const qsizetype moscow = names.indexOf(cp1251("Москва"));
    QVERIFY(moscow >= 0);
    for (int k = 0; k < tables.GeoCount(); ++k) {
        if (tables.GeoPoint(k).Value == QByteArray::number(moscow)) {
            QCOMPARE(tables.GeoPoint(k).X, 928); // (37.62 + 180) / 360 * 1536
            QCOMPARE(tables.GeoPoint(k).Y, 146); // (90 - 55.75) / 180 * 768
        }
    }
}

void ShippedData::pictureIsTheMap() {
    const QByteArray bmp = fileBytes(QStringLiteral("Data/Geo/BluePlanet.bmp"));
    QVERIFY(bmp.startsWith("BM"));
    QVERIFY(bmp.size() > 54);
    const auto u16 = [&](int at) { return quint8(bmp[at]) | quint8(bmp[at + 1]) << 8; };
    QCOMPARE(u16(28), 8);  // bits per pixel
    QVERIFY(u16(30) <= 1); // uncompressed or RLE8
    QImageReader reader(dataDir + QStringLiteral("/Data/Geo/BluePlanet.bmp"));
    const QImage image = reader.read();
    QVERIFY2(!image.isNull(), qPrintable(reader.errorString()));
    QCOMPARE(image.size(), QSize(1536, 768));
    QCOMPARE(image.format(), QImage::Format_Indexed8);
    QVERIFY(image.colorCount() <= 256);
    // Land at Moscow's point, sea in the middle of the Pacific, and the route's
    // pure red appears nowhere on the map.
    const QImage rgb = image.convertToFormat(QImage::Format_RGB32);
    QVERIFY(rgb.pixel(928, 146) != rgb.pixel(100, 384));
    for (QRgb colour : image.colorTable())
        QVERIFY(!(qRed(colour) > 200 && qGreen(colour) < 80 && qBlue(colour) < 80));
}

void ShippedData::locateGivesRegistriesCountries_data() {
    QTest::addColumn<QByteArray>("address");
    QTest::addColumn<QString>("place");
    QTest::addColumn<QByteArray>("network"); // the AS number, empty where none
    // The registries' own addresses stay in their home countries, in their
    // own networks.
    QTest::newRow("RIPE NCC") << QByteArray("193.0.6.139") << QStringLiteral("Нидерланды")
                              << QByteArray("3333");
    QTest::newRow("LACNIC") << QByteArray("200.3.14.10") << QStringLiteral("Уругвай")
                            << QByteArray("28001");
    QTest::newRow("APNIC") << QByteArray("202.12.29.20") << QStringLiteral("Австралия")
                           << QByteArray("4608");
    QTest::newRow("private") << QByteArray("192.168.1.1") << QStringLiteral("Не определено.")
                             << QByteArray("");
    QTest::newRow("loopback") << QByteArray("127.0.0.1") << QStringLiteral("Не определено.")
                              << QByteArray("");
    QTest::newRow("RIPE NCC, IPv6") << QByteArray("2001:67c:2e8:22::c100:68b")
                                    << QStringLiteral("Нидерланды") << QByteArray("3333");
    QTest::newRow("LACNIC, IPv6") << QByteArray("2001:13c7:7001:4000::3")
                                  << QStringLiteral("Уругвай") << QByteArray("7777");
    QTest::newRow("APNIC, IPv6") << QByteArray("2001:dc0:2001:11::194")
                                 << QStringLiteral("Австралия") << QByteArray("4608");
    QTest::newRow("IPv4-mapped") << QByteArray("::ffff:193.0.6.139") << QStringLiteral("Нидерланды")
                                 << QByteArray("3333");
    // Addresses that carry an IPv4 address, placed as that address.
    QTest::newRow("6to4") << QByteArray("2002:c100:68b::1") << QStringLiteral("Нидерланды")
                          << QByteArray("3333");
    QTest::newRow("NAT64") << QByteArray("64:ff9b::200.3.14.10") << QStringLiteral("Уругвай")
                           << QByteArray("28001");
    QTest::newRow("IPv4-compatible")
        << QByteArray("::202.12.29.20") << QStringLiteral("Австралия") << QByteArray("4608");
    QTest::newRow("IPv6 documentation")
        << QByteArray("2001:db8::1") << QStringLiteral("Не определено.") << QByteArray("");
    QTest::newRow("IPv6 loopback")
        << QByteArray("::1") << QStringLiteral("Не определено.") << QByteArray("");
}

void ShippedData::locateGivesRegistriesCountries() {
    QFETCH(QByteArray, address);
    QFETCH(QString, place);
    QFETCH(QByteArray, network);
    QProcess program;
    program.setWorkingDirectory(dataDir);
    program.start(QStringLiteral(VANTOREL_BINARY),
                  {QStringLiteral("--locate"), QString::fromLatin1(address)});
    QVERIFY(program.waitForFinished(60000));
    QCOMPARE(program.exitCode(), 0);
    const QByteArray line = program.readAllStandardOutput();
    QVERIFY(line.endsWith('\n'));
    const QList<QByteArray> fields = line.chopped(1).split('\t');
    QCOMPARE(fields.size(), 5);
    QCOMPARE(fields[0], address);
    QCOMPARE(QString::fromUtf8(fields[2]), place);
    QCOMPARE(fields[3], network);
}

QTEST_MAIN(ShippedData)
#include "test_shipped_data.moc"
