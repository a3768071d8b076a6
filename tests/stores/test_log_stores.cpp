// The stores across restarts: first start, rows going back to their own
// visits whatever order they were appended in, keys, route slots, and what a
// failed start-up does to the files.
#include "compare_readings.h"
#include "core/failure.h"
#include "core/text.h"
#include "core/visit_log.h"
#include "not_regular_files.h"
#include "stores/data_packet.h"
#include "tests/visit_log_access.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <memory>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

using namespace vantorel;

namespace {

// One run of the program: a fresh log whose stores are loaded from the
// working directory.
struct Run {
    std::unique_ptr<VisitLog> log = std::make_unique<VisitLog>();
    QByteArray failure;

    Run() {
        try {
            log->LoadStores();
        } catch (const Failure& f) {
            failure = f.text();
        }
    }
    VisitTables& tables() { return VisitLogTestAccess::tables(*log); }
    LogStores& stores() { return VisitLogTestAccess::stores(*log); }

    int takeVisit(const QByteArray& ip) {
        const int p = ++tables().VisitIndex;
        TVisitRecord& v = tables().Visits.at(p);
        v.IP = ip;
        v.Time = "12:00:00 16/12/2026";
        v.Port = 8080;
        v.Other = "Host: example\r\n";
        v.Document = "/" + ip;
        return p;
    }
    void storeVisit(int p, const QByteArray& whois) {
        tables().Visits.at(p).Whois = whois;
        stores().appendVisit(p, tables().Visits[p]);
    }
    void storeEnv(int p, const QByteArray& value) {
        tables().EnvDumps.at(p).KeyValue = value;
        stores().appendEnv(p, tables().EnvDumps[p]);
    }
};

QByteArray readFile(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

qint64 rowCount(const QByteArray& file, StoreLayout layout) {
    QByteArray data = file;
    QBuffer buffer(&data);
    buffer.open(QIODevice::ReadOnly);
    return readPacket(buffer, layout, [](PacketRow&) {}).rows;
}

// A visit with a hop, a capture and a whois answer goes into the run's log,
// which then closes; the next start reads every file whole and holds it.
void storeOneMoreAndStartAgain(Run& run) {
    TVisitRecord v;
    v.Document = "/new";
    const int n = *run.log->openVisit(v);
    run.log->commitHop({0, n}, 0, "203.0.113.1", "t");
    run.log->StoreEnv({0, n}, "new env");
    run.log->commitWhois({0, n}, "new whois");
    run.log.reset();
    Run again;
    QCOMPARE(again.failure, QByteArray());
    QVERIFY(again.stores().loadNotices().isEmpty());
    QCOMPARE(again.tables().VisitIndex, n);
    QCOMPARE(again.tables().Visits[n].Whois.bytes(), QByteArray("new whois"));
    QCOMPARE(again.tables().Routes[n][0].Ip, QByteArray("203.0.113.1"));
    QCOMPARE(again.tables().EnvDumps[n].KeyValue.bytes(), QByteArray("new env"));
}

} // namespace

class TestLogStores : public QObject {
    Q_OBJECT
    std::unique_ptr<QTemporaryDir> dir_;

private Q_SLOTS:
    void init() {
        dir_ = std::make_unique<QTemporaryDir>();
        QVERIFY(QDir::setCurrent(dir_->path()));
    }
    void cleanup() { dir_.reset(); }

    void firstStartCreatesEmptyStores() {
        {
            Run run;
            QCOMPARE(run.failure, QByteArray());
            for (const char* name : {"Data/info.xml", "Data/inTrace.xml", "Data/env.xml"})
                QVERIFY2(QFile::exists(QString::fromLatin1(name)), name);
            QCOMPARE(run.tables().VisitIndex, -1);
            const int p = run.takeVisit("192.0.2.1");
            run.storeVisit(p, "whois");
            QCOMPARE(run.stores().visitKey(p), 1);
        }
        Run again;
        QCOMPARE(again.failure, QByteArray());
        QCOMPARE(again.tables().VisitIndex, 0);
    }

    // Whois answers and captures end in any order, and a visit may never get
    // its visit row (closed before its whois ended). After restarts each
    // visit has its own rows, and a later visit that takes the position of
    // an earlier run's visit without a row does not inherit that one's rows.
    void rowsGoBackToTheirVisits() {
        {
            Run run;
            const int a = run.takeVisit("192.0.2.1");
            const int b = run.takeVisit("192.0.2.2");
            const int orphan = run.takeVisit("192.0.2.3");
            run.stores().appendHop(b, {"0", "198.51.100.2", "b0", b, {}});
            run.storeEnv(b, "env b");
            run.storeVisit(b, "whois b");
            run.stores().appendHop(orphan, {"0", "198.51.100.3", "orphan0", orphan, {}});
            run.storeEnv(orphan, "env orphan");
            run.stores().appendHop(a, {"0", "198.51.100.1", "a0", a, {}});
            run.stores().appendHop(a, {"1", "203.0.113.1", "a1", a, {}});
            run.storeEnv(a, "env a");
            run.storeVisit(a, "whois a");
        }
        {
            Run run;
            QCOMPARE(run.failure, QByteArray());
            QCOMPARE(run.tables().VisitIndex, 1);
            const TVisitRecord& a = run.tables().Visits[0];
            QCOMPARE(a.IP, QByteArray("192.0.2.1"));
            QCOMPARE(a.Whois.bytes(), QByteArray("whois a"));
            QCOMPARE(run.tables().Routes[0][0].Time, QByteArray("a0"));
            QCOMPARE(run.tables().Routes[0][1].Ip, QByteArray("203.0.113.1"));
            QCOMPARE(run.tables().EnvDumps[0].KeyValue.bytes(), QByteArray("env a"));
            QCOMPARE(run.stores().visitKey(0), 2);
            QCOMPARE(run.tables().Visits[1].Whois.bytes(), QByteArray("whois b"));
            QCOMPARE(run.tables().Routes[1][0].Time, QByteArray("b0"));
            QCOMPARE(run.tables().Routes[1][1].Nom, QByteArray());
            QCOMPARE(run.tables().EnvDumps[1].KeyValue.bytes(), QByteArray("env b"));
            QCOMPARE(run.tables().EnvDumps[1].Index, 1);
            QCOMPARE(run.stores().visitKey(1), 1);

            const int c = run.takeVisit("192.0.2.4");
            QCOMPARE(c, 2);
            QCOMPARE(run.tables().Routes[c][0].Nom, QByteArray());
            QCOMPARE(run.tables().EnvDumps[c].KeyValue.bytes(), QByteArray());
            run.stores().appendHop(c, {"0", "198.51.100.4", "c0", c, {}});
            run.storeVisit(c, "whois c");
            QCOMPARE(run.stores().visitKey(c), 3); // keys go on
        }
        Run run;
        QCOMPARE(run.tables().VisitIndex, 2);
        QCOMPARE(run.tables().Visits[2].IP, QByteArray("192.0.2.4"));
        QCOMPARE(run.tables().Routes[2][0].Time, QByteArray("c0"));
        QCOMPARE(run.tables().EnvDumps[2].KeyValue.bytes(), QByteArray());
        // The orphan's rows stay in the files.
        QCOMPARE(rowCount(readFile(QStringLiteral("Data/inTrace.xml")), RouteStoreFields), 5);
        QCOMPARE(rowCount(readFile(QStringLiteral("Data/env.xml")), EnvStoreFields), 3);
    }

    void hopSlots() {
        {
            Run run;
            const int p = run.takeVisit("192.0.2.1");
            run.stores().appendHop(p, {"-1", "0.0.0.0", "failed", p, {}});
            run.stores().appendHop(p, {"1", "198.51.100.1", "one", p, {}});
            run.stores().appendHop(p, {"40", "198.51.100.40", "forty", p, {}});
            run.stores().appendHop(p, {"41", "198.51.100.41", "too far", p, {}});
            // Another visit's hop between, then p's trace repeated: its
            // later hop holds the slot.
            const int q = run.takeVisit("192.0.2.2");
            // q's hop taken from an earlier trace, marked so.
            run.stores().appendHop(q, {"0", "198.51.100.2", "q0", q, "11:59:00 16.12.2026"});
            run.stores().appendHop(p, {"1", "203.0.113.1", "one again", p, {}});
            run.storeVisit(p, "w");
            run.storeVisit(q, "w");
        }
        Run run;
        QCOMPARE(run.failure, QByteArray());
        const TRouteRecord& route = run.tables().Routes[0];
        QCOMPARE(route[0].Nom, QByteArray("-1"));
        QCOMPARE(route[0].Time, QByteArray("failed"));
        QCOMPARE(route[1].Ip, QByteArray("203.0.113.1"));
        QCOMPARE(route[1].Time, QByteArray("one again"));
        QCOMPARE(route[40].Time, QByteArray("forty"));
        QCOMPARE(route.hops(), 3);
        QCOMPARE(route.reusedFrom, QByteArray());
        QCOMPARE(run.tables().Routes[1][0].Time, QByteArray("q0"));
        QCOMPARE(run.tables().Routes[1].reusedFrom, QByteArray("11:59:00 16.12.2026"));
    }

    void valuesComeBackAsStored() {
        QByteArray all(256, '\0');
        for (int b = 0; b < 256; ++b)
            all[b] = char(b);
        // As long as a request line may make it, with every byte in it.
        const QByteArray longDocument = "/blog/2024/12/how-to-configure-nginx-reverse-proxy.html/" +
                                        all + QByteArray(7800, 'd');
        {
            Run run;
            const int p = run.takeVisit("192.0.2.1");
            run.tables().Visits.at(p).Document = "/a";
            run.tables().Visits.at(p).Other = QByteArray(all).append(all);
            run.storeVisit(p, all);
            run.storeEnv(p, cp1251("ПУТЬ=/bin\r"));
            // IPv6 addresses longer than the address fields, whole after a restart.
            // Named by a trusted proxy, whose address is kept beside.
            const int q = run.takeVisit("2001:db8:1234:5678:9abc:def0:1234:5678");
            run.tables().Visits.at(q).Peer = "127.0.0.1";
            run.tables().Visits.at(q).Document = longDocument;
            run.storeVisit(q, {});
            run.log->commitHop({0, q}, 0, "2001:db8:ffff:ffff:ffff:ffff:ffff:1", "t");
        }
        Run run;
        QCOMPARE(run.tables().Visits[1].IP, QByteArray("2001:db8:1234:5678:9abc:def0:1234:5678"));
        QCOMPARE(run.tables().Routes[1][0].Ip, QByteArray("2001:db8:ffff:ffff:ffff:ffff:ffff:1"));
        QCOMPARE(run.tables().Visits[1].Peer, QByteArray("127.0.0.1"));
        // Whole after a restart; the field other readers know keeps its 20 bytes.
        QCOMPARE(run.tables().Visits[1].Document, longDocument);
        QVERIFY(readFile(QStringLiteral("Data/info.xml"))
                    .contains(" Document=\"/blog/2024/12/how-to\""));
        const TVisitRecord& v = run.tables().Visits[0];
        QVERIFY(v.Peer.isEmpty());
        QVERIFY(v.Whois.inFile()); // long: read from the file when asked for
        QCOMPARE(v.Whois.bytes(), all);
        QCOMPARE(v.Other, QByteArray(all).append(all));
        QCOMPARE(v.Document, QByteArray("/a"));
        QCOMPARE(v.Port, 8080);
        QCOMPARE(run.tables().EnvDumps[0].KeyValue.bytes(), cp1251("ПУТЬ=/bin\r"));
    }

    // The original of a damaged file is copied while visits go on being
    // stored: the copy is the file as it was loaded, torn tail and all, and
    // the live file, its damaged line blanked, holds the new rows after the
    // old ones.
    void damagedFileKeptWhileVisitsArrive() {
        {
            Run run;
            for (int i = 0; i < 200; ++i)
                run.storeVisit(run.takeVisit("192.0.2." + QByteArray::number(i % 250)),
                               QByteArray(300, 'w'));
        }
        QByteArray bytes = readFile(QStringLiteral("Data/info.xml"));
        const qsizetype row = bytes.indexOf("/192.0.2.7\"");
        bytes.insert(row, '<'); // a damaged line
        bytes.chop(packetTrailer().size());
        bytes += "<ROW visit=\"torn"; // a torn tail
        QFile out(QStringLiteral("Data/info.xml"));
        QVERIFY(out.open(QIODevice::WriteOnly | QIODevice::Truncate));
        out.write(bytes);
        out.close();
        {
            Run run;
            QCOMPARE(run.tables().VisitIndex, 198);
            for (int i = 0; i < 50; ++i)
                run.storeVisit(run.takeVisit("198.51.100.1"), QByteArray(300, 'n'));
            run.stores().finishKeeping();
            const QStringList kept =
                QDir(QStringLiteral("Data")).entryList({QStringLiteral("info.xml.*")});
            QCOMPARE(kept.size(), 1);
            QCOMPARE(readFile(u"Data/"_qs + kept[0]), bytes);
        }
        Run run;
        QVERIFY(run.stores().loadNotices().isEmpty());
        QCOMPARE(run.tables().VisitIndex, 198 + 50);
        QCOMPARE(run.tables().Visits[248].IP, QByteArray("198.51.100.1"));
        QCOMPARE(run.tables().Visits[248].Whois.bytes(), QByteArray(300, 'n'));
    }

    // An original that cannot be copied (no file can be made beside it, as
    // on a full disk) is told, and its file left as it was, damaged line and
    // all, for the next start to try again.
    void originalThatCannotBeKeptIsTold() {
        {
            Run run;
            for (int i = 0; i < 3; ++i)
                run.storeVisit(run.takeVisit("192.0.2." + QByteArray::number(i)), "w");
        }
        QByteArray bytes = readFile(QStringLiteral("Data/info.xml"));
        bytes.insert(bytes.indexOf("/192.0.2.1\""), '<');
        QFile out(QStringLiteral("Data/info.xml"));
        QVERIFY(out.open(QIODevice::WriteOnly | QIODevice::Truncate));
        out.write(bytes);
        out.close();
        // A folder no entry can be made in, even by root: the file system's
        // immutable flag, where it has one.
        const auto flag = [](const char* change) {
            return QProcess::execute(QStringLiteral("chattr"),
                                     {QString::fromLatin1(change), QStringLiteral("Data")}) == 0;
        };
        if (!flag("+i"))
            QSKIP("no immutable flag on this file system");
        const auto unflag = qScopeGuard([&] { flag("-i"); });
        Run run;
        QSignalSpy told(&run.log->status(), &StatusLine::changed);
        QCOMPARE(run.tables().VisitIndex, 1);
        run.stores().finishKeeping();
        QCOMPARE(told.size(), 1);
        QVERIFY(fromCp1251(told[0][0].toByteArray()).contains(u"сделать не удалось"));
        QCOMPARE(readFile(QStringLiteral("Data/info.xml")), bytes);
    }

    // Long texts stay in their files after a load and are read when asked
    // for; a file changed under the program gives what it held while the
    // descriptor still holds it (replaced, removed), and otherwise nothing,
    // told once, never a crash (cut short, written over).
    void textsLeftInChangedFiles_data() {
        QTest::addColumn<QString>("change");
        QTest::addColumn<bool>("readable");
        QTest::newRow("untouched") << QString() << true;
        QTest::newRow("replaced") << QStringLiteral("replaced") << true;
        QTest::newRow("removed") << QStringLiteral("removed") << true;
        QTest::newRow("cut short") << QStringLiteral("cut") << false;
        QTest::newRow("written over") << QStringLiteral("written over") << false;
    }
    void textsLeftInChangedFiles() {
        QFETCH(QString, change);
        QFETCH(bool, readable);
        const QByteArray whois = QByteArray("inetnum: 192.0.2.0 - 192.0.2.255\r\n").repeated(40);
        const QByteArray env = cp1251("ПУТЬ=/bin\r").repeated(50);
        {
            Run run;
            run.storeVisit(run.takeVisit("192.0.2.1"), whois);
            run.storeEnv(0, env);
        }
        Run run;
        QSignalSpy told(&run.log->status(), &StatusLine::changed);
        const StoreText& loadedWhois = run.tables().Visits[0].Whois;
        const StoreText& loadedEnv = run.tables().EnvDumps[0].KeyValue;
        QVERIFY(loadedWhois.inFile() && loadedEnv.inFile());
        // A visit of this run keeps its texts in memory.
        const int p = run.takeVisit("192.0.2.2");
        run.storeVisit(p, whois);
        QVERIFY(!run.tables().Visits[p].Whois.inFile());

        const QString path = QStringLiteral("Data/info.xml");
        if (change == u"replaced") {
            QFile other(QStringLiteral("Data/other.xml"));
            QVERIFY(other.open(QIODevice::WriteOnly));
            other.write(QByteArray(QFile(path).size(), 'x'));
            other.close();
            QVERIFY(QFile::remove(path) && QFile::rename(other.fileName(), path));
        } else if (change == u"removed") {
            QVERIFY(QFile::remove(path));
        } else if (change == u"cut") {
            QVERIFY(QFile::resize(path, QFile(path).size() / 2));
        } else if (change == u"written over") {
            QByteArray bytes = readFile(path);
            bytes.replace("inetnum", "\xff\xfe\xfd\xfc\xfb\xfa\xf9");
            QFile over(path);
            QVERIFY(over.open(QIODevice::ReadWrite)); // in place, the same file
            over.write(bytes);
        }
        for (int twice = 0; twice < 2; ++twice)
            QCOMPARE(loadedWhois.bytes(), readable ? whois : QByteArray());
        QCOMPARE(loadedEnv.bytes(), env); // its own file, untouched
        QCOMPARE(run.tables().Visits[p].Whois.bytes(), whois);
        if (readable) {
            QCOMPARE(told.size(), 0);
        } else {
            QCOMPARE(told.size(), 1);
            const QString text = fromCp1251(told[0][0].toByteArray());
            QVERIFY2(text.contains(path) && text.contains(u"изменён"), qPrintable(text));
        }
    }

    // A visit is stored when it is taken in, its whois answer and reverse
    // DNS name complete it later, in either order; one whose answer never
    // came reloads whole, whois text empty, and a name DNS did not answer
    // for leaves no row.
    void visitRowsAtIntake() {
        {
            Run run;
            TVisitRecord v;
            v.IP = "192.0.2.1";
            v.Other = "Host: x\r\n";
            v.Document = "/a";
            const int a = *run.log->openVisit(v);
            v.Document = "/b";
            const int b = *run.log->openVisit(v);
            v.Document = "/c";
            const int c = *run.log->openVisit(v);
            QCOMPARE(rowCount(readFile(QStringLiteral("Data/info.xml")), VisitStoreFields), 3);
            run.log->commitReverseName({0, a}, {true, "crawl.example", true});
            run.log->commitReverseName({0, b}, {true, {}, false});
            run.log->commitWhois({0, b}, "whois b");
            run.log->commitReverseName({0, c}, {});
            QCOMPARE(run.stores().visitKey(a), 1);
            QCOMPARE(run.stores().visitKey(b), 2);
        }
        Run run;
        QCOMPARE(run.failure, QByteArray());
        QCOMPARE(run.tables().VisitIndex, 2);
        const TVisitRecord& a = run.tables().Visits[0];
        QCOMPARE(a.Document, QByteArray("/a"));
        QCOMPARE(a.Whois.bytes(), QByteArray());
        QCOMPARE(a.Other, QByteArray("Host: x\r\n"));
        QCOMPARE(a.ReverseName + ' ' + a.ReverseNameConfirmed, QByteArray("crawl.example 1"));
        const TVisitRecord& b = run.tables().Visits[1];
        QCOMPARE(b.Whois.bytes(), QByteArray("whois b"));
        QCOMPARE(b.ReverseName + ' ' + b.ReverseNameConfirmed, QByteArray(" 0"));
        const TVisitRecord& c = run.tables().Visits[2];
        QCOMPARE(c.ReverseName + ' ' + c.ReverseNameConfirmed, QByteArray(" "));
        QCOMPARE(run.stores().visitKey(1), 2);
    }

    // A store file removed while the program runs: the next write says so
    // with the system's text, the file is made anew, and the rows that
    // waited reach it with the next append, told with their count.
    void removedFileIsMadeAnew() {
        Run run;
        TVisitRecord v;
        v.Document = "/a";
        run.log->openVisit(v);
        QVERIFY(QFile::remove(QStringLiteral("Data/info.xml")));
        QSignalSpy status(&run.log->status(), &StatusLine::changed);
        v.Document = "/b";
        run.log->openVisit(v);
        QCOMPARE(status.size(), 1);
        QVERIFY2(status[0][0].toByteArray().contains("./Data/info.xml: No such file or directory"),
                 status[0][0].toByteArray().constData());
        v.Document = "/c";
        run.log->openVisit(v);
        QCOMPARE(status.size(), 2);
        QCOMPARE(fromCp1251(status[1][0].toByteArray()),
                 QStringLiteral("В файл ./Data/info.xml записано с опозданием строк: 1"));
        run.log.reset();
        Run again;
        QCOMPARE(again.tables().VisitIndex, 1);
        QCOMPARE(again.tables().Visits[0].Document, QByteArray("/b"));
        QCOMPARE(again.tables().Visits[1].Document, QByteArray("/c"));
        QCOMPARE(again.stores().visitKey(1), 3); // keys go on
    }

    // Damaged files, each store: the line that does not read is skipped and
    // counted, every other row kept, the original kept under a dated name
    // and the operator told; a torn last line is dropped without a word; a
    // file that cannot be read at all is put aside and its store starts
    // empty, the others loading as ever. Qt's reader alone and the fast
    // reading make the same stores of each damaged file.
    void damagedFiles_data() {
        QTest::addColumn<QString>("file");
        QTest::addColumn<QByteArray>("change"); // what is done to the line of visit 3
        QTest::addColumn<int>("skipped");       // -1: the file cannot be read at all
        const QString files[] = {QStringLiteral("Data/info.xml"),
                                 QStringLiteral("Data/inTrace.xml"),
                                 QStringLiteral("Data/env.xml")};
        for (const QString& file : files) {
            const QByteArray name = file.toUtf8();
            QTest::newRow((name + ": bad byte").constData()) << file << QByteArray("bad byte") << 1;
            QTest::newRow((name + ": unescaped <").constData())
                << file << QByteArray("markup") << 1;
            QTest::newRow((name + ": entity").constData()) << file << QByteArray("entity") << 1;
            QTest::newRow((name + ": bad number").constData()) << file << QByteArray("number") << 1;
            QTest::newRow((name + ": earlier row cut").constData())
                << file << QByteArray("cut") << 1;
            QTest::newRow((name + ": last row torn").constData())
                << file << QByteArray("torn") << 0;
            QTest::newRow((name + ": another encoding").constData())
                << file << QByteArray("encoding") << -1;
            QTest::newRow((name + ": not XML").constData()) << file << QByteArray("not xml") << -1;
        }
    }
    void damagedFiles() {
        QFETCH(QString, file);
        QFETCH(QByteArray, change);
        QFETCH(int, skipped);
        constexpr int Visits = 6;
        {
            Run run;
            for (int i = 0; i < Visits; ++i) {
                TVisitRecord v;
                v.IP = "192.0.2." + QByteArray::number(i);
                v.Port = 8080;
                v.Document = "/doc" + QByteArray::number(i);
                const int p = *run.log->openVisit(v);
                run.log->commitHop({0, p}, 0, "198.51.100." + QByteArray::number(i), "t");
                run.log->StoreEnv({0, p}, "env" + QByteArray::number(i));
                run.log->commitWhois({0, p}, "whois" + QByteArray::number(i));
            }
        }
        const int target = change == "torn" ? Visits - 1 : 3;
        const QByteArray marker = file.endsWith(u"info.xml") ? "/doc" + QByteArray::number(target)
                                  : file.endsWith(u"inTrace.xml")
                                      ? "198.51.100." + QByteArray::number(target)
                                      : "env" + QByteArray::number(target);
        QByteArray bytes = readFile(file);
        const qsizetype at = bytes.indexOf(marker);
        const qsizetype begin = bytes.lastIndexOf('\n', at) + 1;
        const qsizetype end = bytes.indexOf('\n', at);
        const int line = int(bytes.left(begin).count('\n')) + 1;
        QByteArray row = bytes.mid(begin, end - begin);
        if (change == "bad byte")
            row.replace(marker, "\xff" + marker);
        else if (change == "markup")
            row.replace(" key", " <key");
        else if (change == "entity")
            row.replace(" key", " x=\"&nbsp;\" key");
        else if (change == "number")
            row.replace(" key=\"", " key=\"x").replace(" key1=\"", " key1=\"x");
        else if (change == "cut")
            row.truncate(row.size() / 2);
        bytes.replace(begin, end - begin, row);
        if (change == "torn") // the last row, and the closing tags, half written
            bytes.truncate(begin + row.size() / 2);
        else if (change == "encoding")
            bytes.replace("UTF-8", "ISO-8859-5");
        else if (change == "not xml")
            bytes = "\x89PNG\r\n\x1a\n not a store";
        QFile out(file);
        QVERIFY(out.open(QIODevice::WriteOnly | QIODevice::Truncate));
        out.write(bytes);
        out.close();
        const QByteArray damaged = bytes;
        compareReadings(QStringLiteral("Data/info.xml"), QStringLiteral("Data/inTrace.xml"),
                        QStringLiteral("Data/env.xml"));
        if (QTest::currentTestFailed())
            return;

        Run run;
        run.stores().finishKeeping();
        const QStringList kept =
            QDir(QStringLiteral("Data")).entryList({QFileInfo(file).fileName() + u".*"_qs});
        const QList<QByteArray>& notices = run.stores().loadNotices();
        if (skipped == 0) {
            QCOMPARE(run.failure, QByteArray());
            QVERIFY(notices.isEmpty());
            QVERIFY(kept.isEmpty());
        } else if (skipped > 0) {
            QCOMPARE(run.failure, QByteArray());
            QCOMPARE(notices.size(), 1);
            const QString notice = fromCp1251(notices[0]);
            QCOMPARE(kept.size(), 1);
            QVERIFY2(notice.contains(file) && notice.contains(u"пропущено строк: 1") &&
                         notice.contains(QStringLiteral("в строке %1 ").arg(line)) &&
                         notice.contains(kept[0]),
                     qPrintable(notice));
            QCOMPARE(readFile(u"Data/"_qs + kept[0]), damaged);
        } else {
            QVERIFY(notices.isEmpty());
            QCOMPARE(kept.size(), 1);
            QVERIFY2(run.failure.contains(file.toUtf8()) &&
                         fromCp1251(run.failure).contains(kept[0]),
                     run.failure.constData());
            QCOMPARE(readFile(u"Data/"_qs + kept[0]), damaged);
        }

        // The visits, hops and captures that were not hit are all there.
        int p = 0;
        for (int i = 0; i < Visits; ++i) {
            const bool lost = i == target || skipped < 0; // in `file`
            if (lost && file.endsWith(u"info.xml"))
                continue;
            const TVisitRecord& v = run.tables().Visits[p];
            QCOMPARE(v.Document, "/doc" + QByteArray::number(i));
            QCOMPARE(v.Whois.bytes(), "whois" + QByteArray::number(i));
            const bool hopLost = lost && file.endsWith(u"inTrace.xml");
            QCOMPARE(run.tables().Routes[p][0].Ip,
                     hopLost ? QByteArray() : "198.51.100." + QByteArray::number(i));
            const bool envLost = lost && file.endsWith(u"env.xml");
            QCOMPARE(run.tables().EnvDumps[p].KeyValue.bytes(),
                     envLost ? QByteArray() : "env" + QByteArray::number(i));
            ++p;
        }
        QCOMPARE(run.tables().VisitIndex, p - 1);

        // New rows are stored, and the next start reads every file whole.
        storeOneMoreAndStartAgain(run);
    }

    // Something other than a regular file at a store's name is never read
    // (a FIFO's open would wait for a writer for ever): it is told by name
    // and kind, put aside under the dated name as an unreadable file is, its
    // store starts empty and stores new rows, and the others load as ever.
    // A regression hangs in the load until the test's time runs out.
    void notRegularStoresPutAside_data() {
        notRegularRows({"fifo", "directory", "socket", "device"});
    }
    void notRegularStoresPutAside() {
        QFETCH(QString, file);
        QFETCH(QString, kind);
        QFETCH(QString, told);
        constexpr int Visits = 3;
        {
            Run run;
            for (int i = 0; i < Visits; ++i) {
                TVisitRecord v;
                v.Document = "/doc" + QByteArray::number(i);
                const int p = *run.log->openVisit(v);
                run.log->commitHop({0, p}, 0, "198.51.100." + QByteArray::number(i), "t");
                run.log->StoreEnv({0, p}, "env" + QByteArray::number(i));
                run.log->commitWhois({0, p}, "whois" + QByteArray::number(i));
            }
        }
        UniqueFd socket;
        QVERIFY(replaceBy(file, kind, socket));
        const mode_t type = typeOf(file);

        Run run;
        QCOMPARE(run.failure, QByteArray());
        const QList<QByteArray>& notices = run.stores().loadNotices();
        QCOMPARE(notices.size(), 1);
        const QStringList kept = QDir(QStringLiteral("Data"))
                                     .entryList({QFileInfo(file).fileName() + u".*"_qs},
                                                QDir::AllEntries | QDir::System);
        QCOMPARE(kept.size(), 1);
        const QString notice = fromCp1251(notices[0]);
        QVERIFY2(notice.contains(file) && notice.contains(told) && notice.contains(kept[0]),
                 qPrintable(notice));
        QCOMPARE(typeOf(u"Data/"_qs + kept[0]), type); // moved as it stood
        QCOMPARE(typeOf(file), mode_t(S_IFREG));

        const bool visitsLost = file.endsWith(u"info.xml");
        QCOMPARE(run.tables().VisitIndex, visitsLost ? -1 : Visits - 1);
        if (!visitsLost) {
            QCOMPARE(run.tables().Visits[1].Whois.bytes(), QByteArray("whois1"));
            QCOMPARE(run.tables().Routes[1][0].Ip,
                     file.endsWith(u"inTrace.xml") ? QByteArray() : QByteArray("198.51.100.1"));
            QCOMPARE(run.tables().EnvDumps[1].KeyValue.bytes(),
                     file.endsWith(u"env.xml") ? QByteArray() : QByteArray("env1"));
        }

        // New rows are stored, and the next start reads every file whole.
        storeOneMoreAndStartAgain(run);
    }
};

QTEST_GUILESS_MAIN(TestLogStores)
#include "test_log_stores.moc"
