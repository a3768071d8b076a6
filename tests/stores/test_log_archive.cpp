// Switching to a new log: the old files go whole into their archive, the new
// log starts at position 0 with keys from 1, and rows of the old log's
// visits that come late land in the archive, never in the new log.
#include "core/failure.h"
#include "core/text.h"
#include "core/visit_log.h"
#include "stores/log_archive.h"

#include <QDir>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <cstdlib>
#include <sys/wait.h>
#include <unistd.h>

using namespace vantorel;

namespace {

TVisitRecord visitFrom(const QByteArray& document) {
    TVisitRecord v;
    v.IP = "198.51.100.9";
    v.Time = "12:00:00 16/12/2026";
    v.Port = 8080;
    v.Document = document;
    return v;
}

// The log in `dir` as --export reads it.
struct ReadLog {
    VisitLog log;
    explicit ReadLog(const QString& dir) {
        log.setLogFolder(dir);
        log.LoadStores(LogStores::Load::ReadOnly);
    }
    const VisitTables& tables() const { return log.tables(); }
};

} // namespace

class TestLogArchive : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void lateRowsGoToTheArchive();
    void oldLogStaysOrGoesWhole();
    void archiveThatCannotBeMade();
};

void TestLogArchive::lateRowsGoToTheArchive() {
    QTemporaryDir dir;
    VisitLog log;
    log.setLogFolder(dir.path());
    log.LoadStores();
    log.setCapacity(2);
    QSignalSpy switched(&log, &VisitLog::logSwitched);

    QCOMPARE(log.openVisit(visitFrom("/a")), 0);
    const LogVisit a = log.visit(0);
    QCOMPARE(log.openVisit(visitFrom("/b")), 1);
    QCOMPARE(log.openVisit(visitFrom("/c")), 0); // the log was full
    QCOMPARE(switched.size(), 1);
    const QString archive = switched.first().first().toString();
    QCOMPARE(log.tables().VisitIndex, 0);
    QCOMPARE(log.stores().visitKey(0), 1);

    // Visit a's answers come after the switch; c is at a's position now.
    log.commitWhois(a, "whois of a");
    log.commitHop(a, 0, "203.0.113.1", "1 ms");
    log.StoreEnv(a, QByteArray("env of a"));
    log.commitWhois(log.visit(0), "whois of c");
    QVERIFY(!log.writeWaiting()); // as the end of the event loop's pass does

    ReadLog old(archive);
    QCOMPARE(old.tables().VisitIndex, 1);
    QCOMPARE(old.tables().Visits[0].Document, QByteArray("/a"));
    QCOMPARE(old.tables().Visits[0].Whois.bytes(), QByteArray("whois of a"));
    QCOMPARE(old.tables().Routes[0][0].Ip, QByteArray("203.0.113.1"));
    QCOMPARE(old.tables().EnvDumps[0].KeyValue.bytes(), QByteArray("env of a"));
    QCOMPARE(old.log.stores().visitKey(1), 2);

    ReadLog current(dir.path());
    QCOMPARE(current.tables().VisitIndex, 0);
    QCOMPARE(current.tables().Visits[0].Document, QByteArray("/c"));
    QCOMPARE(current.tables().Visits[0].Whois.bytes(), QByteArray("whois of c"));
    QVERIFY(current.tables().Routes[0][0].Ip.isEmpty());
    QVERIFY(current.tables().EnvDumps[0].KeyValue.isEmpty());
    QCOMPARE(current.log.stores().visitKey(0), 1);

    // Many switches later the first archive is closed: a row for it is told.
    for (int i = 0; i < 8; ++i)
        QVERIFY(log.startNewLog());
    QSignalSpy told(&log.status(), &StatusLine::changed);
    log.commitWhois(a, "far too late");
    QCOMPARE(told.size(), 1);
    QVERIFY(told.first().first().toByteArray().endsWith(": 1"));
}

// A switch cut short at each of its steps, then start-up: either the old log
// is in place or it is whole in its archive and the new log is empty.
void TestLogArchive::oldLogStaysOrGoesWhole() {
    for (int step = int(SwitchStep::FolderMade); step <= int(SwitchStep::Done); ++step) {
        QTemporaryDir dir;
        {
            VisitLog log;
            log.setLogFolder(dir.path());
            log.LoadStores();
            log.openVisit(visitFrom("/old"));
        }
        // The cut is made by a child that ends at that step, as a kill would.
        const pid_t child = fork();
        if (child == 0) {
            archiveLog(
                dir.path(),
                [&] {
                    LogStores fresh(dir.path(), [](const QByteArray&) {});
                    fresh.startEmpty();
                },
                step);
            std::_Exit(0);
        }
        int status = 0;
        QCOMPARE(waitpid(child, &status, 0), child);
        QVERIFY2(WIFEXITED(status) && WEXITSTATUS(status) == 9, qPrintable(QString::number(step)));

        VisitLog restarted;
        restarted.setLogFolder(dir.path());
        restarted.LoadStores();
        const QStringList archives =
            QDir(dir.filePath(QStringLiteral("Archive")))
                .entryList(QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot);
        if (step == int(SwitchStep::Done)) {
            QCOMPARE(archives.size(), 1);
            QCOMPARE(restarted.tables().VisitIndex, -1);
            ReadLog old(dir.filePath(QStringLiteral("Archive/") + archives.first()));
            QCOMPARE(old.tables().VisitIndex, 0);
            QCOMPARE(old.tables().Visits[0].Document, QByteArray("/old"));
        } else {
            QVERIFY2(archives.isEmpty(), qPrintable(archives.join(u' ')));
            QCOMPARE(restarted.tables().VisitIndex, 0);
            QCOMPARE(restarted.tables().Visits[0].Document, QByteArray("/old"));
        }
    }
}

// A full log whose archive cannot be made (here Archive is a file; a full
// disk does the same): the log stays whole in place, visits find it full,
// and the failure is told once, not tried again at every visit.
void TestLogArchive::archiveThatCannotBeMade() {
    QTemporaryDir dir;
    QFile blocker(dir.filePath(QStringLiteral("Archive")));
    QVERIFY(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    VisitLog log;
    log.setLogFolder(dir.path());
    log.LoadStores();
    log.setCapacity(2);
    QCOMPARE(log.openVisit(visitFrom("/a")), 0);
    QCOMPARE(log.openVisit(visitFrom("/b")), 1);

    QSignalSpy told(&log.status(), &StatusLine::changed);
    QSignalSpy switched(&log, &VisitLog::logSwitched);
    for (int i = 0; i < 50; ++i)
        QCOMPARE(log.openVisit(visitFrom("/late")), std::nullopt);
    QCOMPARE(switched.size(), 0);
    QCOMPARE(told.size(), 1);
    QVERIFY(told.first().first().toByteArray().startsWith(cp1251("Журнал не перенесён в архив")));

    // Asked for by hand, the switch is tried at once; the log stays whole.
    QVERIFY(!log.startNewLog());
    ReadLog kept(dir.path());
    QCOMPARE(kept.tables().VisitIndex, 1);
    QCOMPARE(kept.tables().Visits[1].Document, QByteArray("/b"));

    QVERIFY(QFile::remove(dir.filePath(QStringLiteral("Archive"))));
    QVERIFY(log.startNewLog());
    QCOMPARE(log.openVisit(visitFrom("/c")), 0);
}

QTEST_GUILESS_MAIN(TestLogArchive)
#include "test_log_archive.moc"
