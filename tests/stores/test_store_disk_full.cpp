// The stores on a small file system that fills up: the first failed write is
// told once with the system's text, the rows wait in memory in order up to
// the bound, rows beyond it are counted as not stored, and once there is
// space again the waiting rows reach the disk in order, told with their
// count, and every file is well-formed XML.
#include "core/text.h"
#include "core/visit_log.h"
#include "tests/visit_log_access.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <cerrno>
#include <cstring>
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

using namespace vantorel;

namespace {

TVisitRecord visit(int i) {
    TVisitRecord v;
    v.IP = "192.0.2.7";
    v.Port = 8080;
    v.Other = QByteArray(2000, 'h');
    v.Document = "/doc" + QByteArray::number(i);
    return v;
}

// Fills the file system with a file of its own; removing it gives the space back.
void fill(const QString& path) {
    QFile filler(path);
    QVERIFY(filler.open(QIODevice::WriteOnly));
    const QByteArray block(4096, 'f');
    while (filler.write(block) == block.size() && filler.flush()) {
    }
}

} // namespace

class TestStoreDiskFull : public QObject {
    Q_OBJECT
    QTemporaryDir dir_;
    bool mounted_ = false;

private Q_SLOTS:
    void initTestCase() {
        if (geteuid() != 0)
            QSKIP("mounting a small tmpfs needs root (CI runs as root)");
        // A mount namespace of this process: the tmpfs goes away with it.
        if (unshare(CLONE_NEWNS) != 0 ||
            mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
            QSKIP(qPrintable(QStringLiteral("no mount namespace: ") +
                             QString::fromLocal8Bit(std::strerror(errno))));
        if (mount("tmpfs", QFile::encodeName(dir_.path()).constData(), "tmpfs", 0, "size=512k") !=
            0)
            QSKIP(qPrintable(QStringLiteral("cannot mount a tmpfs: ") +
                             QString::fromLocal8Bit(std::strerror(errno))));
        QVERIFY(QDir::setCurrent(dir_.path()));
        mounted_ = true;
    }
    void cleanupTestCase() {
        if (mounted_) {
            QDir::setCurrent(QDir::rootPath());
            umount2(QFile::encodeName(dir_.path()).constData(), MNT_DETACH);
        }
    }

    void fullDiskWaitsAndCatchesUp() {
        constexpr qint64 Bound = 40 << 10;
        int stored = 0; // visits on disk before the disk filled up
        int waiting = 0;
        {
            VisitLog log;
            log.LoadStores();
            VisitLogTestAccess::stores(log).setWaitingLimit(Bound);
            QSignalSpy status(&log.status(), &StatusLine::changed);
            for (; stored < 5; ++stored)
                log.openVisit(visit(stored));
            fill(QStringLiteral("filler"));
            QCOMPARE(status.size(), 0);

            // Every new row fails; the first failure is told once.
            int next = stored;
            for (; next < stored + 60; ++next)
                log.openVisit(visit(next));
            QStringList said;
            for (const QList<QVariant>& line : status)
                said << fromCp1251(line[0].toByteArray());
            QCOMPARE(said.filter(QStringLiteral("No space left on device")).size(), 1);
            QVERIFY2(said[0].contains(u"./Data/info.xml"), qPrintable(said[0]));
            // The bound holds about 20 rows of 2 KB; the rest were not stored.
            QVERIFY2(said.last().startsWith(u"Не сохранено строк: "), qPrintable(said.last()));
            const int notStored = said.last().section(u' ', 3, 3).toInt();
            QVERIFY2(notStored > 20 && notStored < 60, qPrintable(said.last()));
            waiting = 60 - notStored;

            // Space comes back: the waiting rows go first, then the new one.
            QVERIFY(QFile::remove(QStringLiteral("filler")));
            status.clear();
            log.openVisit(visit(next));
            QCOMPARE(status.size(), 1);
            QCOMPARE(fromCp1251(status[0][0].toByteArray()),
                     QStringLiteral("В файл ./Data/info.xml записано с опозданием строк: %1")
                         .arg(waiting));
            QVERIFY(!VisitLogTestAccess::stores(log).hasWaiting());
        }

        const QString xmllint = QStandardPaths::findExecutable(QStringLiteral("xmllint"));
        QVERIFY2(!xmllint.isEmpty(), "xmllint (libxml2-utils) is a test package");
        for (const char* name : {"Data/info.xml", "Data/inTrace.xml", "Data/env.xml"}) {
            QProcess lint;
            lint.start(xmllint, {QStringLiteral("--noout"), QString::fromLatin1(name)});
            QVERIFY(lint.waitForFinished());
            QVERIFY2(lint.exitCode() == 0, lint.readAllStandardError().constData());
        }

        // What waited came back in order, after the rows stored before.
        VisitLog again;
        again.LoadStores();
        const VisitTables& tables = again.tables();
        QCOMPARE(tables.VisitIndex, stored + waiting);
        for (int p = 0; p < stored + waiting; ++p)
            QCOMPARE(tables.Visits[p].Document, "/doc" + QByteArray::number(p));
        QCOMPARE(tables.Visits[stored + waiting].Document,
                 "/doc" + QByteArray::number(stored + 60));
    }
};

QTEST_GUILESS_MAIN(TestStoreDiskFull)
#include "test_store_disk_full.moc"
