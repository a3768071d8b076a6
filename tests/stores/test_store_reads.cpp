// Reading the store files in pieces on several threads gives what reading
// each file from start to end gives, rows and damaged lines alike, for the
// files the program writes and for those it must not cut (a row torn by a
// crash, a line break inside a value, a bad number, bad bytes, another
// encoding); and the fast reading gives what Qt's reader alone gives.
#include "compare_readings.h"
#include "store_read_text.h"
#include "stores/data_packet.h"
#include "stores/store_file.h"
#include "stores/store_pieces.h"
#include "stores/store_reading.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <functional>

using namespace vantorel;

namespace {

const QString VisitsPath = QStringLiteral("info.xml");
const QString RoutesPath = QStringLiteral("inTrace.xml");
const QString EnvsPath = QStringLiteral("env.xml");

// Two runs whose rows interleave, as after a restart while older whois
// answers were still ending.
void writeLog() {
    StoreFile visits(VisitsPath, VisitStoreFields);
    StoreFile routes(RoutesPath, RouteStoreFields);
    StoreFile envs(EnvsPath, EnvStoreFields);
    StoreFile* const files[] = {&visits, &routes, &envs};
    StoreFile::createEmpty(files);
    for (StoreFile* file : files)
        file->loaded(QFile(file->path()).size() - packetTrailer().size(), 1);
    for (int p = 0; p < 40; ++p) {
        const QByteArray mark = (p % 3 ? "00000000aaaa-" : "00000000bbbb-") + QByteArray::number(p);
        const QByteArray n = QByteArray::number(p);
        visits.append(mark, {"192.0.2." + n, "12:00:00", "8080", "", "whois " + n + "\r\nend",
                             "Host: x\r\n", "/" + n});
        for (int h = -1; h < 3; ++h)
            routes.append(mark, {QByteArray::number(h), "198.51.100." + n, "time", n});
        envs.append(mark, {"", "env \xff " + n});
    }
}

void changeFile(const QString& path, const std::function<void(QByteArray&)>& change) {
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadWrite));
    QByteArray bytes = file.readAll();
    change(bytes);
    QVERIFY(file.resize(0));
    QVERIFY(file.write(bytes) == bytes.size());
}

} // namespace

class TestStoreReads : public QObject {
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> dir_;

private Q_SLOTS:
    void init() {
        dir_ = std::make_unique<QTemporaryDir>();
        QVERIFY(QDir::setCurrent(dir_->path()));
        writeLog();
    }
    void cleanup() { dir_.reset(); }

    void piecesReadAsTheWholeFile_data() {
        QTest::addColumn<QString>("path");
        QTest::addColumn<std::function<void(QByteArray&)>>("change");
        QTest::addColumn<bool>("cut");
        using Change = std::function<void(QByteArray&)>;
        QTest::newRow("as written") << VisitsPath << Change([](QByteArray&) {}) << true;
        QTest::newRow("torn last row")
            << RoutesPath << Change([](QByteArray& b) { b.chop(packetTrailer().size() + 9); })
            << false;
        QTest::newRow("line break inside a memo") << VisitsPath << Change([](QByteArray& b) {
            b.replace("whois 30", "whois\n<ROW visit=\"00000000aaaa-3\" key1=\"99\"/>\n");
        }) << true;
        QTest::newRow("bad number in a late row") << RoutesPath << Change([](QByteArray& b) {
            b.replace(b.lastIndexOf("nom=\"2\""), 7, "nom=\"x\"");
        }) << true;
        QTest::newRow("bad byte and entity in middle rows")
            << VisitsPath << Change([](QByteArray& b) {
                   b.replace("whois 17", "whois \xff 17");
                   b.replace("/25\"", "/&x;25\"");
               })
            << true;
        QTest::newRow("rows cut short in the middle") << EnvsPath << Change([](QByteArray& b) {
            b.replace(b.indexOf("env \xd1\x8f 9"), 60, "\n");
        }) << true;
        // The reader counts a CR no LF follows as a line end of its own: a
        // later damaged line is placed alike however the rows were read.
        QTest::newRow("CRs in a memo, then a damaged line")
            << VisitsPath << Change([](QByteArray& b) {
                   b.replace("whois 12", "whois \r\r 12");
                   b.replace("/25\"", "/\x01"
                                      "25\"");
               })
            << true;
        QTest::newRow("closing tag among the rows") << RoutesPath << Change([](QByteArray& b) {
            b.insert(b.indexOf("<ROW visit=\"00000000aaaa-7\""), "</ROWDATA>\n");
        }) << true;
        QTest::newRow("another encoding")
            << EnvsPath << Change([](QByteArray& b) { b.replace("UTF-8", "ISO-8859-1"); }) << false;
    }
    void piecesReadAsTheWholeFile() {
        QFETCH(QString, path);
        QFETCH(std::function<void(QByteArray&)>, change);
        QFETCH(bool, cut);
        changeFile(path, change);
        {
            QFile file(path);
            QVERIFY(file.open(QIODevice::ReadOnly));
            const StoreLayout layout = path == VisitsPath   ? StoreLayout(VisitStoreFields)
                                       : path == RoutesPath ? StoreLayout(RouteStoreFields)
                                                            : StoreLayout(EnvStoreFields);
            QCOMPARE(storePieces(file, layout, 1).size() > 1, cut);
        }

        StoreReads whole(VisitsPath, RoutesPath, EnvsPath, {}, qint64(1) << 40);
        StoreReads pieces(VisitsPath, RoutesPath, EnvsPath, {}, 1); // a row per piece
        QCOMPARE(described(pieces.visits.get()), described(whole.visits.get()));
        QCOMPARE(described(pieces.routes.get()), described(whole.routes.get()));
        QCOMPARE(described(pieces.envs.get()), described(whole.envs.get()));
        compareReadings(VisitsPath, RoutesPath, EnvsPath);
    }
};

QTEST_GUILESS_MAIN(TestStoreReads)
#include "test_store_reads.moc"
