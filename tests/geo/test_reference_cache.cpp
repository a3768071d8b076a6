// The reference tables' binary form: made beside the text files by a load,
// used while they stay as they were, made again when one changes, and
// ignored (then made again) when it is damaged or cut short. Files changed
// just now are read from their text alone: the fixture is set an hour back.
#include "reference_fixture.h"

#include "core/failure.h"
#include "geo/geo_tables.h"
#include "geo/reference_cache.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <cstring>

using namespace vantorel;

namespace {

QString cachePath(const QTemporaryDir& dir) {
    return dir.filePath(QString::fromLatin1(ReferenceCacheName));
}

QByteArray readAll(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

bool writeAll(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

bool setTime(const QString& path, const QDateTime& time) {
    QFile file(path);
    return file.open(QIODevice::ReadWrite) &&
           file.setFileTime(time, QFileDevice::FileModificationTime);
}

// The fixture's files as written an hour ago: files changed just now are
// read from their text until they have settled.
bool writeSettled(const QTemporaryDir& dir) {
    if (!reference_fixture::write(dir.path()))
        return false;
    const QDateTime hourAgo = QDateTime::currentDateTime().addSecs(-3600);
    const auto files = reference_fixture::files();
    return std::all_of(files.keyBegin(), files.keyEnd(),
                       [&](const QString& name) { return setTime(dir.filePath(name), hourAgo); });
}

// What the lookups answer for an address of each table: the places and the
// networks of both families.
QByteArray answers(const QTemporaryDir& dir) {
    GeoTables tables;
    try {
        tables.LoadGeoTables(dir.path());
    } catch (const Failure& failure) {
        return failure.text();
    }
    QByteArray all;
    for (const char* address : {"192.168.1.1", "1.0.0.1", "2a00:1450::1", "8.8.8.8", "8.8.9.9",
                                "2001:4860::1", "ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff"}) {
        const quint32 network = tables.LocateNetwork(address);
        all += tables.LocateIP(address) + ' ' + QByteArray::number(network) + ' ' +
               tables.NetworkName(network).toByteArray() + '\n';
    }
    return all;
}

// The file with its checksum made right again (the header's third word
// covers everything after the 32-byte header).
QByteArray withChecksum(QByteArray bytes) {
    const quint64 sum = cacheChecksum(QByteArrayView(bytes).sliced(32));
    std::memcpy(bytes.data() + 16, &sum, sizeof sum);
    return bytes;
}

} // namespace

class TestReferenceCache : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void madeAndUsed();
    void changedTextIsRead_data();
    void changedTextIsRead();
    void damagedFormIgnored_data();
    void damagedFormIgnored();
};

void TestReferenceCache::madeAndUsed() {
    QTemporaryDir dir;
    QVERIFY(writeSettled(dir));
    const QByteArray fromText = answers(dir);
    QVERIFY(QFile::exists(cachePath(dir)));
    QCOMPARE(answers(dir), fromText);

    // A rewrite that keeps a file's size and time is not seen: the load took
    // the binary form, not the text.
    const QString numbers = dir.filePath(QStringLiteral("AsnNumber.txt"));
    const QDateTime time = QFileInfo(numbers).lastModified();
    QVERIFY(writeAll(numbers, "15168\n3356\n13335\n4294967294\n"));
    QVERIFY(setTime(numbers, time));
    QCOMPARE(answers(dir), fromText);
}

void TestReferenceCache::changedTextIsRead_data() {
    QTest::addColumn<QString>("file");
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QByteArray>("changed"); // a line of the answers that the change makes

    QTest::newRow("an IPv4 network's number")
        << QStringLiteral("AsnNumber.txt") << QByteArray("64500\n3356\n13335\n4294967294\n")
        << QByteArray(" 64500 \n");
    QTest::newRow("an IPv6 network's range")
        << QStringLiteral("AsnEndIP6.txt")
        << QByteArray("42541956101370907050197289607612071936\n"
                      "340282366920938463463374607431768211455\n")
        << QByteArray(" 0 \nDE 64512");
    QTest::newRow("an organisation")
        << QStringLiteral("AsnName.txt") << QByteArray("15169\tAnother name\n")
        << QByteArray(" 15169 Another name\n");
    QTest::newRow("an IPv6 place")
        << QStringLiteral("IDCiti6.txt") << QByteArray("008\nRU\nUS\nDE\n") << QByteArray("\n8 0");
    QTest::newRow("the IPv6 places gone")
        << QStringLiteral("BeginIP6.txt") << QByteArray() << QByteArray(". 64512 ");
}

void TestReferenceCache::changedTextIsRead() {
    QFETCH(QString, file);
    QFETCH(QByteArray, content);
    QFETCH(QByteArray, changed);
    QTemporaryDir dir;
    QVERIFY(writeSettled(dir));
    const QByteArray before = answers(dir);
    QVERIFY(!before.contains(changed));
    const QByteArray madeBefore = readAll(cachePath(dir));

    // Changed two hours ago, settled: the binary form is made again at once.
    const QString path = dir.filePath(file);
    if (content.isEmpty())
        QVERIFY(QFile::remove(path));
    else
        QVERIFY(writeAll(path, content) &&
                setTime(path, QDateTime::currentDateTime().addSecs(-7200)));
    const QByteArray after = answers(dir);
    QVERIFY2(after.contains(changed), after.constData());
    QVERIFY(readAll(cachePath(dir)) != madeBefore);
    QCOMPARE(answers(dir), after);
}

void TestReferenceCache::damagedFormIgnored_data() {
    QTest::addColumn<int>("kept");    // bytes kept; -1: all, -2: half
    QTest::addColumn<int>("flipped"); // a byte changed; -1: none
    QTest::addColumn<int>("wordAt");  // a word set, the checksum made right again; -1: none
    QTest::addColumn<qint64>("word");

    QTest::newRow("empty") << 0 << -1 << -1 << qint64(0);
    QTest::newRow("the header alone") << 32 << -1 << -1 << qint64(0);
    QTest::newRow("cut in the middle") << -2 << -1 << -1 << qint64(0);
    QTest::newRow("a byte of the magic") << -1 << 0 << -1 << qint64(0);
    QTest::newRow("a byte of the format version") << -1 << 8 << -1 << qint64(0);
    QTest::newRow("a byte of the tables") << -1 << 300 << -1 << qint64(0);
    // After the header (32 bytes) and the stamps (a count in 16 bytes and 26
    // words): the IPv4 ranges' count, then the length of their lower bounds.
    QTest::newRow("fewer ranges than the index names") << -1 << -1 << 256 << qint64(1);
    QTest::newRow("a list longer than the file") << -1 << -1 << 272 << qint64(150001);
    QTest::newRow("a list longer than its table") << -1 << -1 << 272 << (qint64(1) << 40);
    QTest::newRow("a negative length") << -1 << -1 << 272 << qint64(-4);
}

void TestReferenceCache::damagedFormIgnored() {
    QFETCH(int, kept);
    QFETCH(int, flipped);
    QFETCH(int, wordAt);
    QFETCH(qint64, word);
    QTemporaryDir dir;
    QVERIFY(writeSettled(dir));
    const QByteArray fromText = answers(dir);
    const QByteArray made = readAll(cachePath(dir));
    QVERIFY(made.size() > 300);

    QByteArray damaged = made;
    if (kept >= 0)
        damaged.truncate(kept);
    else if (kept == -2)
        damaged.truncate(made.size() / 2);
    if (flipped >= 0)
        damaged[flipped] = char(damaged[flipped] ^ 0x40);
    if (wordAt >= 0) {
        std::memcpy(damaged.data() + wordAt, &word, sizeof word);
        damaged = withChecksum(damaged);
    }
    QVERIFY(writeAll(cachePath(dir), damaged));

    QCOMPARE(answers(dir), fromText);
    QCOMPARE(readAll(cachePath(dir)), made);
}

QTEST_GUILESS_MAIN(TestReferenceCache)
#include "test_reference_cache.moc"
