// The environment capture: the dump file's text rules, the safe read, and
// the capture task with its commit.
#include "workers/investigations.h"
#include "workers/my_get_env.h"
#include "workers/worker_pool.h"

#include "core/text.h"
#include "core/visit_log.h"
#include "tests/visit_log_access.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>
#include <unistd.h>

using namespace vantorel;

namespace {

void writeFile(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

} // namespace

class TestCapture : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void textRules_data() {
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<QByteArray>("text");
        QTest::newRow("CR LF lines") << QByteArray("A=1\r\nB=2\r\n") << QByteArray("A=1\rB=2\r");
        QTest::newRow("LF lines") << QByteArray("A=1\nB=2\n") << QByteArray("A=1\rB=2\r");
        QTest::newRow("last line without end")
            << QByteArray("A=1\nB=2") << QByteArray("A=1\rB=2\r");
        QTest::newRow("empty file") << QByteArray() << QByteArray();
        QTest::newRow("empty line inside") << QByteArray("a\n\nb\n") << QByteArray("a\r\rb\r");
        QTest::newRow("lone CR dropped") << QByteArray("a\rb\r\n\r") << QByteArray("ab\r");
        QTest::newRow("Ctrl-Z ends the text") << QByteArray("a\nb\x1A"
                                                            "c\nd\n")
                                              << QByteArray("a\rb\r");
        QTest::newRow("Ctrl-Z first") << QByteArray("\x1A"
                                                    "a\n")
                                      << QByteArray();
        QTest::newRow("any other byte kept")
            << QByteArray("\x00\xFF\xE9<b>\t\n", 8) << QByteArray("\x00\xFF\xE9<b>\t\r", 8);
    }
    void textRules() {
        QFETCH(QByteArray, file);
        QFETCH(QByteArray, text);
        QCOMPARE(capturedText(file), text);
    }

    // What may be read at the dump path, and what must stay untouched.
    void takeChecksTheFile_data() {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<bool>("read");
        QTest::addColumn<bool>("said"); // a refusal for the status panel
        QTest::newRow("regular file") << QStringLiteral("file") << true << false;
        QTest::newRow("exactly 1 MiB") << QStringLiteral("1MiB") << true << false;
        QTest::newRow("missing") << QStringLiteral("missing") << false << false;
        QTest::newRow("symbolic link") << QStringLiteral("symlink") << false << true;
        QTest::newRow("hard link") << QStringLiteral("hardlink") << false << true;
        QTest::newRow("FIFO, not waited on") << QStringLiteral("fifo") << false << true;
        QTest::newRow("folder") << QStringLiteral("folder") << false << true;
        QTest::newRow("over 1 MiB") << QStringLiteral("big") << false << true;
        QTest::newRow("its folder a symbolic link")
            << QStringLiteral("folderlink") << false << true;
    }
    void takeChecksTheFile() {
        QFETCH(QString, kind);
        QFETCH(bool, read);
        QFETCH(bool, said);
        QTemporaryDir dir;
        QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("dump")));
        QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("private")));
        const QString dumpDir = dir.filePath(QStringLiteral("dump"));
        QString dump = dumpDir + QStringLiteral("/getevn.zelto");
        const QString secret = dir.filePath(QStringLiteral("private/secret"));
        writeFile(secret, "PASSWORD=1\n");
        QByteArray content = "A=1\n";
        if (kind == QStringLiteral("file")) {
            writeFile(dump, content);
        } else if (kind == QStringLiteral("1MiB")) {
            content = QByteArray(MaxDumpBytes, 'x');
            writeFile(dump, content);
        } else if (kind == QStringLiteral("big")) {
            writeFile(dump, QByteArray(MaxDumpBytes + 1, 'x'));
        } else if (kind == QStringLiteral("symlink")) {
            QVERIFY(QFile::link(secret, dump));
        } else if (kind == QStringLiteral("hardlink")) {
            QVERIFY(::link(QFile::encodeName(secret).constData(),
                           QFile::encodeName(dump).constData()) == 0);
        } else if (kind == QStringLiteral("fifo")) {
            QVERIFY(::mkfifo(QFile::encodeName(dump).constData(), 0600) == 0);
        } else if (kind == QStringLiteral("folder")) {
            QVERIFY(QDir(dumpDir).mkdir(QStringLiteral("getevn.zelto")));
        } else if (kind == QStringLiteral("folderlink")) {
            // The dump's folder swapped for a link to a private folder.
            QVERIFY(QDir(dumpDir).removeRecursively());
            QVERIFY(QFile::link(dir.filePath(QStringLiteral("private")), dumpDir));
            dump = dumpDir + QStringLiteral("/secret");
        }
        const QFileInfo before(dump);

        const DumpTaken taken = takeDumpFile(QFile::encodeName(dump));
        QCOMPARE(bool(taken.bytes), read);
        if (read)
            QVERIFY(*taken.bytes == content);
        QCOMPARE(!taken.refusal.isEmpty(), said);
        // Only a file that was read is deleted; the targets of links stay.
        QCOMPARE(QFileInfo(dump).exists() || QFileInfo(dump).isSymLink(),
                 !read && (before.exists() || before.isSymLink()));
        QVERIFY(QFileInfo::exists(secret));
    }

    void taskCommitsAndDeletes_data() {
        QTest::addColumn<int>("kind"); // 0 file, 1 missing, 2 symbolic link
        QTest::addColumn<QByteArray>("held");
        QTest::addColumn<QByteArray>("keyValue");
        QTest::addColumn<bool>("remains"); // the dump file or link is still there
        QTest::newRow("file read, appended, deleted")
            << 0 << QByteArray("held\r") << QByteArray("held\rA=1\rProxy: none\rend\r") << false;
        QTest::newRow("missing file: marker replaces")
            << 1 << QByteArray("held\r") << captureFailureText() << false;
        QTest::newRow("planted link: marker, nothing deleted")
            << 2 << QByteArray() << captureFailureText() << true;
    }
    void taskCommitsAndDeletes() {
        QFETCH(int, kind);
        QFETCH(QByteArray, held);
        QFETCH(QByteArray, keyValue);
        QFETCH(bool, remains);
        QTemporaryDir dir;
        const QString dump = dir.filePath(QStringLiteral("getevn.zelto"));
        const QString target = dir.filePath(QStringLiteral("target"));
        if (kind == 0)
            writeFile(dump, "A=1\r\nProxy: none\r\nend\r\n");
        if (kind == 2) {
            writeFile(target, "HOME=/root\n");
            QVERIFY(QFile::link(target, dump));
        }

        VisitLog log;
        VisitLogTestAccess::tables(log).EnvDumps.at(3).KeyValue = held;
        auto gate = std::make_shared<CommitGate>(log);
        QSignalSpy changed(&log, &VisitLog::visitChanged);
        QByteArrayList said;
        TCountObj task(
            dump.toLocal8Bit(), gate,
            [&log](const std::optional<QByteArray>& text) {
                log.StoreEnv({0, 3}, text);
            },
            [&said](const QByteArray& why) { said << why; });
        static WorkerPool& pool = WorkerPool::create(1);
        pool.start([task]() mutable { task.Execute(); });
        QVERIFY(changed.wait(10'000));
        QCOMPARE(changed.first().first().toInt(), 3);
        QCOMPARE(log.tables().EnvDumps[3].Index, 3);
        QCOMPARE(log.tables().EnvDumps[3].KeyValue.bytes(), keyValue);
        QCOMPARE(QFileInfo::exists(dump) || QFileInfo(dump).isSymLink(), remains);
        QCOMPARE(said.size(), kind == 2 ? 1 : 0);
        if (kind == 2)
            QVERIFY(QFileInfo::exists(target));
    }

    // The visit's capture starts by itself once its wait is over.
    void captureFollowsTheVisit() {
        QTemporaryDir dir;
        const QString dump = dir.filePath(QStringLiteral("getevn.zelto"));
        VisitLog log;
        log.settingsToChange().DumpFile = dump.toLocal8Bit();
        Investigations investigations(log);
        QSignalSpy changed(&log, &VisitLog::visitChanged);
        investigations.startCapture({0, 0});
        investigations.startCapture({0, 1});
        writeFile(dump, "REMOTE_ADDR=192.0.2.7\n");
        QVERIFY(changed.wait(Investigations::CaptureDelayMs + 10'000));
        if (changed.size() < 2)
            QVERIFY(changed.wait(10'000));
        QCOMPARE(changed.at(0).first().toInt(), 0);
        QCOMPARE(log.tables().EnvDumps[0].KeyValue.bytes(), QByteArray("REMOTE_ADDR=192.0.2.7\r"));
        QCOMPARE(log.tables().EnvDumps[1].KeyValue.bytes(), captureFailureText());
        QVERIFY(!QFileInfo::exists(dump));
    }

    // A planted dump is refused at every visit, and the status panel says
    // why once.
    void refusalSaidOnce() {
        QTemporaryDir dir;
        const QString dump = dir.filePath(QStringLiteral("getevn.zelto"));
        const QString target = dir.filePath(QStringLiteral("target"));
        writeFile(target, "HOME=/root\n");
        QVERIFY(::link(QFile::encodeName(target).constData(),
                       QFile::encodeName(dump).constData()) == 0);
        VisitLog log;
        log.settingsToChange().DumpFile = dump.toLocal8Bit();
        Investigations investigations(log);
        QSignalSpy changed(&log, &VisitLog::visitChanged);
        QSignalSpy status(&log.status(), &StatusLine::changed);
        for (int v = 0; v < 3; ++v)
            investigations.startCapture({0, v});
        QTRY_COMPARE_WITH_TIMEOUT(changed.size(), 3, Investigations::CaptureDelayMs + 10'000);
        for (int v = 0; v < 3; ++v)
            QCOMPARE(log.tables().EnvDumps[v].KeyValue.bytes(), captureFailureText());
        // The stores may say things of their own meanwhile.
        int said = 0;
        for (const QList<QVariant>& text : status)
            said += fromCp1251(text[0].toByteArray()).contains(QStringLiteral("жёсткая ссылка"));
        QCOMPARE(said, 1);
        QVERIFY(QFileInfo::exists(dump) && QFileInfo::exists(target));
    }
};

QTEST_GUILESS_MAIN(TestCapture)
#include "test_capture.moc"
