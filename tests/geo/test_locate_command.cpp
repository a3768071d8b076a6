// The real program's --locate road: files from the working directory,
// addresses from the command line and from stdin, failures on stderr.
#include "reference_fixture.h"

#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

namespace {

// "Не определено." in UTF-8: the code and place of an address in no range.
const QByteArray unknownUtf8 = "\xd0\x9d\xd0\xb5 \xd0\xbe\xd0\xbf\xd1\x80\xd0\xb5\xd0\xb4\xd0\xb5"
                               "\xd0\xbb\xd0\xb5\xd0\xbd\xd0\xbe.";

} // namespace

// Each row runs the real program in a fresh directory of reference files and compares both output
// streams byte for byte and the exit code, so the wording of the messages and the tab-separated
// columns are part of what is tested.
class TestLocateCommand : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void locate_data();
    void locate();
};

// An answer line holds the address as it was given, code, place, network number and network name.
// Without a network the last two columns are empty, but their tabs stay. A null content with a
// file name takes that file away; an empty file name leaves the fixture whole.
void TestLocateCommand::locate_data() {
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<QString>("file");       // a reference file changed, or none
    QTest::addColumn<QByteArray>("content"); // its content; null: the file is missing
    QTest::addColumn<QByteArray>("out");
    QTest::addColumn<QByteArray>("err");
    QTest::addColumn<int>("status");

    QTest::newRow("addresses as arguments")
        << QStringList{QStringLiteral("192.168.1.1"), QStringLiteral("192.168.7.7"),
                       QStringLiteral("10.0.0.1")}
        << QByteArray() << QString() << QByteArray()
        << QByteArray("192.168.1.1\t7\t\xd0\xa2\xd0\xb2\xd0\xb5\xd1\x80\xd1\x8c\t\t\n"
                      "192.168.7.7\tRU\t\xd0\xa0\xd0\xbe\xd1\x81\xd1\x81\xd0\xb8\xd1\x8f\t\t\n"
                      "10.0.0.1\t\xd0\x9d\xd0\xb5 \xd0\xbe\xd0\xbf\xd1\x80\xd0\xb5\xd0\xb4\xd0\xb5"
                      "\xd0\xbb\xd0\xb5\xd0\xbd\xd0\xbe.\t\xd0\x9d\xd0\xb5 \xd0\xbe\xd0\xbf\xd1\x80"
                      "\xd0\xb5\xd0\xb4\xd0\xb5\xd0\xbb\xd0\xb5\xd0\xbd\xd0\xbe.\t\t\n")
        << QByteArray() << 0;
    QTest::newRow("stdin, a bad address in between")
        << QStringList{QStringLiteral("-")} << QByteArray("1.0.0.1\r\n1..2\n256.0.1") << QString()
        << QByteArray()
        << QByteArray("1.0.0.1\tUS\t\xd0\xa1\xd0\xa8\xd0\x90\t13335\tCloudflare, Inc.\n"
                      "256.0.1\tUS\t\xd0\xa1\xd0\xa8\xd0\x90\t13335\tCloudflare, Inc.\n")
        << QByteArray("'1..2' is not an IPv4 or IPv6 address\n") << 1;
    QTest::newRow("IPv6 addresses, a bad one in between")
        << QStringList{QStringLiteral("2a00:1450::1"), QStringLiteral("2a00::1::2"),
                       QStringLiteral("::ffff:1.0.0.1"), QStringLiteral("2002:100:1::1")}
        << QByteArray() << QString() << QByteArray()
        << QByteArray("2a00:1450::1\t7\t\xd0\xa2\xd0\xb2\xd0\xb5\xd1\x80\xd1\x8c\t\t\n"
                      "::ffff:1.0.0.1\tUS\t\xd0\xa1\xd0\xa8\xd0\x90\t13335\tCloudflare, Inc.\n"
                      "2002:100:1::1\tUS\t\xd0\xa1\xd0\xa8\xd0\x90\t13335\tCloudflare, Inc.\n")
        << QByteArray("'2a00::1::2' is not an IPv4 or IPv6 address\n") << 1;
    // A reference file the lookups need, missing or damaged: named, and no
    // answers (tables cut short would make some up), stdin left unread.
    const QStringList one{QStringLiteral("1.0.0.1"), QStringLiteral("-")};
    QTest::newRow("missing Domain.txt")
        << one << QByteArray("192.168.1.1\n") << QStringLiteral("Domain.txt") << QByteArray()
        << QByteArray() << QByteArray("File not found (Domain.txt).\n") << 1;
    QTest::newRow("a bad number in EndIP.txt, named with its line")
        << one << QByteArray() << QStringLiteral("EndIP.txt")
        << QByteArray("3232236031\n\n  3232301055 comment\n33639772O\n16777217\n") << QByteArray()
        << QByteArray("Invalid numeric input (EndIP.txt, line 4).\n") << 1;
    QTest::newRow("missing IPv6 codes beside the IPv6 bounds")
        << one << QByteArray() << QStringLiteral("IDCiti6.txt") << QByteArray() << QByteArray()
        << QByteArray("File not found (IDCiti6.txt).\n") << 1;
    // The map's points are no part of a lookup.
    QTest::newRow("map points missing or damaged: answers as ever")
        << QStringList{QStringLiteral("1.0.0.1")} << QByteArray()
        << QStringLiteral("Data/Geo/X.txt") << QByteArray("x\n")
        << QByteArray("1.0.0.1\tUS\t\xd0\xa1\xd0\xa8\xd0\x90\t13335\tCloudflare, Inc.\n")
        << QByteArray() << 0;
    QTest::newRow("map points missing: answers as ever")
        << QStringList{QStringLiteral("1.0.0.1")} << QByteArray()
        << QStringLiteral("Data/Geo/Value.txt") << QByteArray()
        << QByteArray("1.0.0.1\tUS\t\xd0\xa1\xd0\xa8\xd0\x90\t13335\tCloudflare, Inc.\n")
        << QByteArray() << 0;
    // Place and network are looked up apart: an address in no place range can still have a
    // network. The last address is the highest of IPv6, so the range that holds it has to include
    // its own upper bound.
    QTest::newRow("networks of both families, the overlap's first range")
        << QStringList{QStringLiteral("8.8.8.8"), QStringLiteral("8.8.9.9"),
                       QStringLiteral("2001:4860::1"),
                       QStringLiteral("ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff")}
        << QByteArray() << QString() << QByteArray()
        << QByteArray("8.8.8.8\t" + unknownUtf8 + '\t' + unknownUtf8 + "\t15169\tGoogle LLC\n" +
                      "8.8.9.9\t" + unknownUtf8 + '\t' + unknownUtf8 +
                      "\t3356\tLevel 3 Parent, LLC\n" + "2001:4860::1\t" + unknownUtf8 + '\t' +
                      unknownUtf8 + "\t15169\tGoogle LLC\n" +
                      "ffff:ffff:ffff:ffff:ffff:ffff:ffff:"
                      "ffff\tDE\tDE\t64512\t\xd0\xa1\xd0\xb5\xd1\x82\xd1\x8c 1\n")
        << QByteArray() << 0;
    // Unlike Domain.txt, this file may be missing: the network columns stay empty, nothing goes to
    // stderr and the status is 0.
    QTest::newRow("a directory without the networks' files")
        << QStringList{QStringLiteral("1.0.0.1")} << QByteArray()
        << QStringLiteral("AsnBeginIP.txt") << QByteArray()
        << QByteArray("1.0.0.1\tUS\t\xd0\xa1\xd0\xa8\xd0\x90\t\t\n") << QByteArray() << 0;
}

void TestLocateCommand::locate() {
    QFETCH(QStringList, arguments);
    QFETCH(QByteArray, input);
    QFETCH(QString, file);
    QFETCH(QByteArray, content);
    QFETCH(QByteArray, out);
    QFETCH(QByteArray, err);
    QFETCH(int, status);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QMap<QString, QByteArray> changes;
    if (!file.isEmpty())
        changes[file] = content;
    QVERIFY(reference_fixture::write(dir.path(), changes));

    QProcess program;
    program.setWorkingDirectory(dir.path());
    // VANTOREL_BINARY has to be a string literal, since QStringLiteral builds its data at compile
    // time.
    program.start(QStringLiteral(VANTOREL_BINARY),
                  QStringList{QStringLiteral("--locate")} + arguments);
    QVERIFY(program.waitForStarted());
    program.write(input);
    // The channel closes once the input has been written. A program reading stdin for "-" sees the
    // end only then; without this it would wait until waitForFinished gives up.
    program.closeWriteChannel();
    // The streams and the exit code are read after the end, when they are complete.
    QVERIFY(program.waitForFinished());
    QCOMPARE(program.readAllStandardOutput(), out);
    QCOMPARE(program.readAllStandardError(), err);
    QCOMPARE(program.exitCode(), status);
}

QTEST_GUILESS_MAIN(TestLocateCommand)
#include "test_locate_command.moc"
