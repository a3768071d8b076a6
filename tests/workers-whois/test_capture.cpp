// The environment capture: the dump file's text rules, the safe read, and
// the capture task with its commit.
#include "workers/investigations.h"
#include "workers/my_get_env.h"
#include "workers/worker_pool.h"

#include "core/visit_log.h"
#include "tests/visit_log_access.h"

#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>

using namespace vantorel;

namespace {

// Checks the path of an environment dump from file bytes to the text kept in a visit's row. The
// text rules are tried on bytes in memory, the reading on files in a temporary directory, and the
// capture on a real VisitLog whose visitChanged signal tells when a row may be inspected. The spy
// on that signal has to exist before a capture starts, or an early commit could be missed.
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
        // An unfinished last line still gets its CR, so B=2 becomes B=2 plus CR.
        QTest::newRow("last line without end")
            << QByteArray("A=1\nB=2") << QByteArray("A=1\rB=2\r");
        QTest::newRow("empty file") << QByteArray() << QByteArray();
        QTest::newRow("empty line inside") << QByteArray("a\n\nb\n") << QByteArray("a\r\rb\r");
        // Only LF ends a line. The CR after a is dropped, which joins a and b, and the CR left at
        // the very end does not open another line.
        QTest::newRow("lone CR dropped") << QByteArray("a\rb\r\n\r") << QByteArray("ab\r");
        // The literal is split after \x1A because the c that follows is a hex digit and would be
        // taken into the escape.
        QTest::newRow("Ctrl-Z ends the text") << QByteArray("a\nb\x1A"
                                                            "c\nd\n")
                                              << QByteArray("a\rb\r");
        QTest::newRow("Ctrl-Z first") << QByteArray("\x1A"
                                                    "a\n")
                                      << QByteArray();
        // The length of 8 is given because the data starts with a NUL byte, where a plain C string
        // would end.
        QTest::newRow("any other byte kept")
            << QByteArray("\x00\xFF\xE9<b>\t\n", 8) << QByteArray("\x00\xFF\xE9<b>\t\r", 8);
    }
    void textRules() {
        QFETCH(QByteArray, file);
        QFETCH(QByteArray, text);
        QCOMPARE(capturedText(file), text);
    }

    void readRefusesWhatIsNotARegularFile() {
        QTemporaryDir dir;
        const QByteArray secret = dir.filePath(QStringLiteral("secret")).toLocal8Bit();
        writeFile(QString::fromLocal8Bit(secret), "PASSWORD=1\n");
        const QByteArray link = dir.filePath(QStringLiteral("link")).toLocal8Bit();
        // The link leads to a readable regular file, so a refusal can only come from the link
        // itself.
        QVERIFY(::symlink(secret.constData(), link.constData()) == 0);
        const QByteArray fifo = dir.filePath(QStringLiteral("fifo")).toLocal8Bit();
        // Nothing ever writes to this FIFO, so an ordinary blocking open for reading would hang
        // the test.
        QVERIFY(::mkfifo(fifo.constData(), 0600) == 0);

        QVERIFY(!readDumpFile(link));
        QVERIFY(!readDumpFile(fifo)); // and does not block on it
        QVERIFY(!readDumpFile(dir.path().toLocal8Bit()));
        QVERIFY(!readDumpFile(dir.filePath(QStringLiteral("missing")).toLocal8Bit()));
        // Reading the same file by its own path succeeds. If it were refused, value_or turns the
        // empty result into a plain mismatch.
        QCOMPARE(readDumpFile(secret).value_or("none"), QByteArray("PASSWORD=1\n"));
    }

    void readTakesTheFirstMebibyte() {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("big"));
        // The file is 4096 bytes over the limit, and its first byte differs from the rest, so a
        // read that started anywhere else would not match.
        QByteArray big(MaxDumpBytes + 4096, 'x');
        big[0] = 'A';
        writeFile(path, big);
        const auto bytes = readDumpFile(path.toLocal8Bit());
        QVERIFY(bytes);
        QVERIFY(*bytes == big.left(MaxDumpBytes));
    }

    void taskCommitsAndDeletes_data() {
        QTest::addColumn<int>("kind"); // 0 file, 1 missing, 2 symbolic link
        QTest::addColumn<QByteArray>("held");
        QTest::addColumn<QByteArray>("keyValue");
        QTest::addColumn<bool>("remains"); // the dump file or link is still there
        // A successful read adds to what the row held: the held line stays in front of the three
        // new ones.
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
        // Row 3 is filled beforehand so that appending and replacing give different results.
        VisitLogTestAccess::tables(log).EnvDumps.at(3).KeyValue = held;
        auto gate = std::make_shared<CommitGate>(log);
        QSignalSpy changed(&log, &VisitLog::visitChanged);
        TCountObj task(
            3, dump.toLocal8Bit(), gate,
            [&log](int v, const std::optional<QByteArray>& text) { log.StoreEnv(v, text); });
        // The function runs once for each data row, and static lets the runs share one pool with a
        // single worker.
        static WorkerPool& pool = WorkerPool::create(1);
        // Without mutable the captured task would be const inside the lambda.
        pool.start([task]() mutable { task.Execute(); });
        QVERIFY(changed.wait(10'000));
        QCOMPARE(changed.first().first().toInt(), 3);
        QCOMPARE(log.tables().EnvDumps[3].Index, 3);
        QCOMPARE(log.tables().EnvDumps[3].KeyValue, keyValue);
        // Looked at right after the signal, so the deletion must be done by then. exists() follows
        // a link and would be false if its target were gone, hence the separate question about the
        // link itself.
        QCOMPARE(QFileInfo::exists(dump) || QFileInfo(dump).isSymLink(), remains);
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
        // Both captures start before the file exists and find it only because they wait first.
        // Visit 0 reads and deletes it, so visit 1 meets a missing file and gets the failure text.
        investigations.startCapture(0);
        investigations.startCapture(1);
        writeFile(dump, "REMOTE_ADDR=192.0.2.7\n");
        QVERIFY(changed.wait(Investigations::CaptureDelayMs + 10'000));
        // Both signals may have arrived during the first wait, and waiting for a third would only
        // time out.
        if (changed.size() < 2)
            QVERIFY(changed.wait(10'000));
        QCOMPARE(changed.at(0).first().toInt(), 0);
        QCOMPARE(log.tables().EnvDumps[0].KeyValue, QByteArray("REMOTE_ADDR=192.0.2.7\r"));
        QCOMPARE(log.tables().EnvDumps[1].KeyValue, captureFailureText());
        QVERIFY(!QFileInfo::exists(dump));
    }
};

QTEST_GUILESS_MAIN(TestCapture)
#include "test_capture.moc"
