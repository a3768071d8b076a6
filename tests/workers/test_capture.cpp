// The environment capture: the dump file's text rules, the safe read, each
// visit's own dump among others, the folder's sweep, and the capture task
// with its commit.
#include "workers/investigations.h"
#include "workers/my_get_env.h"
#include "workers/worker_pool.h"

#include "core/text.h"
#include "core/visit_log.h"
#include "tests/visit_log_access.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace vantorel;

namespace {

// QVERIFY here leaves this helper alone, so the calling test runs on after a failed open. The
// bytes reach the disk when the QFile goes out of scope, so the dump is complete once the call
// returns.
void writeFile(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

// A dump as the script leaves it, sorted by name, for a call sent on to
// http://site + `document`.
QByteArray dumpOf(const QByteArray& client, const QByteArray& document,
                  const QByteArray& more = {}) {
    return more + "QUERY_STRING=http://site" + document + "\nREMOTE_ADDR=" + client + '\n';
}

// What the capture of a visit from `client` to `document`, answered just
// now, looks for.
DumpWanted wanted(const char* client, const QByteArray& document) {
    // The parsed address is dereferenced unchecked, so `client` must be a valid literal. The clock
    // is read at each call, mostly just after the dump was written, so these tests need take() to
    // accept a file slightly older than the visit's time.
    return {*NetAddress::parse(client), "http://site" + document,
            QDateTime::currentMSecsSinceEpoch()};
}

} // namespace

// Qt Test runs each slot as a test, and a slot with a _data twin once for each row. Tests that
// touch files make their own QTemporaryDir, so no dump is carried from one run into the next.
class TestCapture : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void textRules_data() {
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<QByteArray>("text");
        // The LF turns into the CR that ends the line, while the file's own CR is dropped; keeping
        // both would give two CRs for each line.
        QTest::newRow("CR LF lines") << QByteArray("A=1\r\nB=2\r\n") << QByteArray("A=1\rB=2\r");
        QTest::newRow("LF lines") << QByteArray("A=1\nB=2\n") << QByteArray("A=1\rB=2\r");
        // The unfinished line gets a CR as well, which is the one case where the text is a byte
        // longer than the file.
        QTest::newRow("last line without end")
            << QByteArray("A=1\nB=2") << QByteArray("A=1\rB=2\r");
        QTest::newRow("empty file") << QByteArray() << QByteArray();
        QTest::newRow("empty line inside") << QByteArray("a\n\nb\n") << QByteArray("a\r\rb\r");
        // The CRs go and the LF ends the line: "a\rb\r\n\r" becomes "ab" and its CR. The last CR
        // leaves nothing behind it, so no empty line is added.
        QTest::newRow("lone CR dropped") << QByteArray("a\rb\r\n\r") << QByteArray("ab\r");
        // The literal is split because a hex escape takes every hex digit that follows, and
        // "\x1Ac" would be read as one number. The line cut off by Ctrl-Z still gets its CR.
        QTest::newRow("Ctrl-Z ends the text") << QByteArray("a\nb\x1A"
                                                            "c\nd\n")
                                              << QByteArray("a\rb\r");
        // Nothing stands before the Ctrl-Z, so the text is empty and has no CR of its own.
        QTest::newRow("Ctrl-Z first") << QByteArray("\x1A"
                                                    "a\n")
                                      << QByteArray();
        // The length 8 is given because the first byte is NUL, at which a plain C string would
        // end.
        QTest::newRow("any other byte kept")
            << QByteArray("\x00\xFF\xE9<b>\t\n", 8) << QByteArray("\x00\xFF\xE9<b>\t\r", 8);
    }
    void textRules() {
        QFETCH(QByteArray, file);
        QFETCH(QByteArray, text);
        QCOMPARE(capturedText(file), text);
    }

    // What may be read in the dump folder, and what must stay untouched.
    void takeChecksTheFile_data() {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<bool>("read");
        QTest::addColumn<bool>("said"); // a refusal for the status panel
        QTest::newRow("regular file") << QStringLiteral("file") << true << false;
        // The limit is inclusive: a dump of MaxDumpBytes is read, a longer one is refused.
        QTest::newRow("exactly 1 MiB") << QStringLiteral("1MiB") << true << false;
        // A missing dump is the one kind that is neither read nor reported, so an absent file puts
        // nothing on the status panel.
        QTest::newRow("missing") << QStringLiteral("missing") << false << false;
        QTest::newRow("symbolic link") << QStringLiteral("symlink") << false << true;
        // A hard link is a regular file by type, so a check of the type alone would let it
        // through.
        QTest::newRow("hard link") << QStringLiteral("hardlink") << false << true;
        // Opening a FIFO for reading normally blocks until a writer comes, and none comes here; a
        // blocking open would hang the test instead of failing it.
        QTest::newRow("FIFO, not waited on") << QStringLiteral("fifo") << false << true;
        QTest::newRow("folder") << QStringLiteral("folder") << false << true;
        QTest::newRow("over 1 MiB") << QStringLiteral("big") << false << true;
        // The last part of the path is a regular file in this case. The link is one level up, so
        // looking at the file itself does not reveal it.
        QTest::newRow("its folder a symbolic link")
            << QStringLiteral("folderlink") << false << true;
    }
    // Builds one kind of entry under the dump's name, asks the folder for it once, then compares
    // three things: whether the bytes came back, whether a notice was given, and what is left on
    // disk.
    void takeChecksTheFile() {
        QFETCH(QString, kind);
        QFETCH(bool, read);
        QFETCH(bool, said);
        QTemporaryDir dir;
        QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("dump")));
        QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("private")));
        const QString dumpDir = dir.filePath(QStringLiteral("dump"));
        QString dumpName = dumpDir + QStringLiteral("/getevn.zelto");
        QString dump = dumpName + QStringLiteral(".1");
        const QString secret = dir.filePath(QStringLiteral("private/secret.1"));
        // The target holds just what the capture looks for, so a refusal comes from the kind of
        // file and not from a wrong client or document.
        writeFile(secret, dumpOf("192.0.2.7", "/a"));
        QByteArray content = dumpOf("192.0.2.7", "/a");
        if (kind == QStringLiteral("file")) {
            writeFile(dump, content);
        } else if (kind == QStringLiteral("1MiB")) {
            // The 49 bytes of variables are filled up to MaxDumpBytes exactly. The "big" case
            // below adds MaxDumpBytes to them and so ends 49 bytes over the limit.
            content += QByteArray(MaxDumpBytes - content.size(), 'x');
            writeFile(dump, content);
        } else if (kind == QStringLiteral("big")) {
            writeFile(dump, content + QByteArray(MaxDumpBytes, 'x'));
        } else if (kind == QStringLiteral("symlink")) {
            QVERIFY(QFile::link(secret, dump));
        } else if (kind == QStringLiteral("hardlink")) {
            QVERIFY(::link(QFile::encodeName(secret).constData(),
                           QFile::encodeName(dump).constData()) == 0);
        } else if (kind == QStringLiteral("fifo")) {
            QVERIFY(::mkfifo(QFile::encodeName(dump).constData(), 0600) == 0);
        } else if (kind == QStringLiteral("folder")) {
            QVERIFY(QDir(dumpDir).mkdir(QStringLiteral("getevn.zelto.1")));
        } else if (kind == QStringLiteral("folderlink")) {
            // The dump's folder swapped for a link to a private folder.
            QVERIFY(QDir(dumpDir).removeRecursively());
            // The old folder has to be gone first, as a link cannot be made over an existing name.
            // The prefix then changes to "secret", so that prefix plus ".1" reaches
            // private/secret.1 through the link.
            QVERIFY(QFile::link(dir.filePath(QStringLiteral("private")), dumpDir));
            dumpName = dumpDir + QStringLiteral("/secret");
            dump = dumpName + QStringLiteral(".1");
        }
        const QFileInfo before(dump);

        DumpFolder folder;
        const DumpsTaken taken =
            folder.take(QFile::encodeName(dumpName), {wanted("192.0.2.7", "/a")},
                        QDateTime::currentMSecsSinceEpoch());
        // `bytes` has one entry for each dump asked for, in the order asked; an entry without a
        // value means that nothing was taken for it.
        QCOMPARE(bool(taken.bytes.at(0)), read);
        if (read)
            QVERIFY(*taken.bytes[0] == content);
        QCOMPARE(!taken.notices.isEmpty(), said);
        // Only a file that was read is deleted; the targets of links stay.
        QCOMPARE(QFileInfo(dump).exists() || QFileInfo(dump).isSymLink(),
                 !read && (before.exists() || before.isSymLink()));
        // In the folder link case this is the very file the dump's path led to, so it also shows
        // that a refusal deletes nothing through a link.
        QVERIFY(QFileInfo::exists(secret));
    }

    // Visitors interleaved inside the capture's window, and calls of the
    // script that no visit sent: each capture takes its own visitor's dump
    // for its own document, or none.
    void eachCaptureTakesItsOwn() {
        QTemporaryDir dir;
        const QByteArray name = QFile::encodeName(dir.filePath(QStringLiteral("getevn.zelto")));
        const qint64 now = QDateTime::currentMSecsSinceEpoch();
        // The suffixes are out of step with the visits, and .a1 and .a2 share a client, so a dump
        // can be told apart only by its content: client and document together.
        writeFile(QString::fromLocal8Bit(name + ".b1"), dumpOf("198.51.100.2", "/b"));
        writeFile(QString::fromLocal8Bit(name + ".a1"), dumpOf("198.51.100.1", "/a"));
        writeFile(QString::fromLocal8Bit(name + ".a2"), dumpOf("198.51.100.1", "/other"));
        writeFile(QString::fromLocal8Bit(name + ".v6"), dumpOf("2001:db8::7", "/a%20b"));
        // A bookmark of the script's own address, and a dump being written.
        writeFile(QString::fromLocal8Bit(name + ".direct"), dumpOf("198.51.100.3", "/a"));
        // The name starts with a dot and so lacks the dump's prefix. Its content is what the first
        // visitor wants, so the second take of /a below would find it if unfinished files were
        // read.
        writeFile(dir.filePath(QStringLiteral(".getevn.zelto.XYZ")), dumpOf("198.51.100.1", "/a"));

        DumpFolder folder;
        // The folder is given a clock 5 s past the writing of the files, while the visit's own
        // time stays the present. "none" stands for an entry without a value, which no dump here
        // equals.
        const auto take = [&](const char* client, const QByteArray& query) {
            return folder.take(name, {wanted(client, query)}, now + 5000)
                .bytes.at(0)
                .value_or(QByteArray("none"));
        };
        QCOMPARE(take("198.51.100.1", "/a"), dumpOf("198.51.100.1", "/a"));
        // The first take deleted .a1. What is left of this visitor is .a2, for another document,
        // and the unfinished file.
        QCOMPARE(take("198.51.100.1", "/a"), QByteArray("none")); // taken once only
        QCOMPARE(take("198.51.100.2", "/b"), dumpOf("198.51.100.2", "/b"));
        QCOMPARE(take("198.51.100.2", "/a"), QByteArray("none"));
        // IPv6 written another way; the query escaped by the browser as the
        // 302 did not.
        QCOMPARE(take("2001:0db8:0::7", "/a b"), dumpOf("2001:db8::7", "/a%20b"));
        // Dumps from before the visit's answer are another visit's.
        const DumpWanted later{*NetAddress::parse("198.51.100.1"), "http://site/other",
                               now + 10'000};
        // The .a2 file fits both client and document, so time alone rules it out: it was written
        // at about `now`, and the visit was answered 10 s later.
        QVERIFY(!folder.take(name, {later}, now + 10'000).bytes.at(0));
        QVERIFY(QFileInfo::exists(QString::fromLocal8Bit(name + ".direct")));

        // Two visits of one visitor to one page, due together: one dump each.
        writeFile(QString::fromLocal8Bit(name + ".c1"), dumpOf("198.51.100.4", "/c", "N=1\n"));
        // The N lines make the two dumps differ, so the test can see whether one file was handed
        // out twice.
        writeFile(QString::fromLocal8Bit(name + ".c2"), dumpOf("198.51.100.4", "/c", "N=2\n"));
        // Both are asked for in one call, so a file given to the first has to be struck off before
        // the second is matched. Which of the two gets which is left open.
        const DumpsTaken both =
            folder.take(name, {wanted("198.51.100.4", "/c"), wanted("198.51.100.4", "/c")}, now);
        QVERIFY(both.bytes.at(0) && both.bytes.at(1));
        QVERIFY(*both.bytes[0] != *both.bytes[1]);

        // A minute later nobody's dumps are gone, the unfinished one too.
        QVERIFY(folder.sweep(name, now + DumpFolder::UnclaimedMs + 1000).isEmpty());
        // Three files were still there before the sweep: .a2, .direct and the unfinished one,
        // which needs QDir::Hidden to be listed. The sweep returned no notices, so removal by age
        // is silent.
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList());
    }

    // Behind a trusted proxy the script sees the proxy; its forwarding
    // variables name the client, by the intake's rule.
    void forwardedDumpsFollowTheTrustedList() {
        QTemporaryDir dir;
        const QByteArray name = QFile::encodeName(dir.filePath(QStringLiteral("getevn.zelto")));
        const qint64 now = QDateTime::currentMSecsSinceEpoch();
        const QByteArray forwarded =
            dumpOf("127.0.0.1", "/a", "HTTP_X_FORWARDED_FOR=6.6.6.6, 203.0.113.9\n");
        writeFile(QString::fromLocal8Bit(name + ".1"), forwarded);
        DumpFolder untrusting;
        QVERIFY(!untrusting.take(name, {wanted("203.0.113.9", "/a")}, now).bytes.at(0));
        DumpFolder trusting(*TrustedProxies::parse("127.0.0.0/8"));
        QCOMPARE(trusting.take(name, {wanted("203.0.113.9", "/a")}, now).bytes.at(0).value_or(""),
                 forwarded);
    }

    // The folder is kept within its count, oldest first, and says so.
    void fullFolderLosesItsOldest() {
        QTemporaryDir dir;
        const QByteArray name = QFile::encodeName(dir.filePath(QStringLiteral("getevn.zelto")));
        const qint64 now = QDateTime::currentMSecsSinceEpoch();
        // The bound is inclusive, which makes MaxFiles + 1 files, one more than the folder may
        // hold.
        for (int i = 0; i <= DumpFolder::MaxFiles; ++i) {
            const QString file = QString::fromLocal8Bit(name) + u'.' + QString::number(i);
            writeFile(file, dumpOf("192.0.2.1", "/" + QByteArray::number(i)));
            // Oldest first: file i is i ms younger than file 0.
            const timespec times[2] = {{0, UTIME_OMIT},
                                       {now / 1000 - 40 + i / 1000, long(i % 1000) * 1'000'000}};
            // Set after the write, which would itself reset the time. For i = 1500 the file gets
            // now - 39 s plus 500 ms, so seconds and nanoseconds together keep the order. All
            // files are about 40 s old at most, so the count and not their age removes file 0.
            QVERIFY(::utimensat(AT_FDCWD, QFile::encodeName(file).constData(), times, 0) == 0);
        }
        DumpFolder folder;
        const QByteArrayList said = folder.sweep(name, now);
        QCOMPARE(said.size(), 1);
        // The notice is CP1251 text and is decoded before the search; the word means "overfull".
        QVERIFY(fromCp1251(said[0]).contains(QStringLiteral("переполнена")));
        QVERIFY(!QFileInfo::exists(QString::fromLocal8Bit(name + ".0")));
        QVERIFY(QFileInfo::exists(QString::fromLocal8Bit(name + ".1")));
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files).size(), DumpFolder::MaxFiles);
    }

    void taskCommitsAndDeletes_data() {
        QTest::addColumn<int>("kind"); // 0 file, 1 missing, 2 symbolic link
        // `held` is what the visit's slot contains before the task runs. A dump that was read is
        // appended to it, while the failure marker replaces it.
        QTest::addColumn<QByteArray>("held");
        QTest::addColumn<QByteArray>("keyValue");
        QTest::addColumn<bool>("remains"); // the dump file or link is still there
        QTest::newRow("file read, appended, deleted")
            << 0 << QByteArray("held\r")
            << QByteArray("held\rQUERY_STRING=http://site/a\rREMOTE_ADDR=192.0.2.7\r") << false;
        QTest::newRow("missing file: marker replaces")
            << 1 << QByteArray("held\r") << captureFailureText() << false;
        QTest::newRow("planted link: marker, nothing deleted")
            << 2 << QByteArray() << captureFailureText() << true;
    }
    // Runs one capture from end to end: the task takes the dump on a pool thread, its commit
    // stores the text in the log, and the log's visitChanged ends the wait. The slot, the disk and
    // the notices are checked after that.
    void taskCommitsAndDeletes() {
        QFETCH(int, kind);
        QFETCH(QByteArray, held);
        QFETCH(QByteArray, keyValue);
        QFETCH(bool, remains);
        QTemporaryDir dir;
        const QString dumpName = dir.filePath(QStringLiteral("getevn.zelto"));
        const QString dump = dumpName + QStringLiteral(".1");
        const QString target = dir.filePath(QStringLiteral("target"));
        // The dump is written with CR LF ends while the expected text has bare CRs, so the row
        // also shows that the text rules are applied on the way to the log.
        if (kind == 0)
            writeFile(dump, dumpOf("192.0.2.7", "/a").replace("\n", "\r\n"));
        if (kind == 2) {
            writeFile(target, dumpOf("192.0.2.7", "/a"));
            QVERIFY(QFile::link(target, dump));
        }

        VisitLog log;
        VisitLogTestAccess::tables(log).EnvDumps.at(3).KeyValue = held;
        auto gate = std::make_shared<CommitGate>(log);
        QSignalSpy changed(&log, &VisitLog::visitChanged);
        QByteArrayList said;
        // The commit's first argument is unused, as one dump is wanted. A text without a value
        // makes StoreEnv write the failure marker.
        TCountObj task(
            std::make_shared<DumpFolder>(), dumpName.toLocal8Bit(), {wanted("192.0.2.7", "/a")},
            gate,
            [&log](std::size_t, const std::optional<QByteArray>& text) {
                log.StoreEnv({0, 3}, text);
            },
            [&said](const QByteArray& why) { said << why; });
        // Static, so the pool is created for the first row and used again by the later ones.
        static WorkerPool& pool = WorkerPool::create(1);
        // The lambda works on its own copy of the task, and `mutable` permits a non-const call on
        // that copy.
        pool.start([task]() mutable { task.Execute(); });
        QVERIFY(changed.wait(10'000));
        QCOMPARE(changed.first().first().toInt(), 3);
        QCOMPARE(log.tables().EnvDumps[3].Index, 3);
        QCOMPARE(log.tables().EnvDumps[3].KeyValue.bytes(), keyValue);
        QCOMPARE(QFileInfo::exists(dump) || QFileInfo(dump).isSymLink(), remains);
        // A missing file stores the marker too but gives no notice; the link gives one.
        QCOMPARE(said.size(), kind == 2 ? 1 : 0);
        if (kind == 2)
            QVERIFY(QFileInfo::exists(target));
    }

    // The visit's capture starts by itself once its wait is over, and finds
    // its own visitor's dump though another's came first.
    void captureFollowsTheVisit() {
        QTemporaryDir dir;
        const QString dumpName = dir.filePath(QStringLiteral("getevn.zelto"));
        VisitLog log;
        log.settingsToChange().DumpFile = dumpName.toLocal8Bit();
        Investigations investigations(log);
        QSignalSpy changed(&log, &VisitLog::visitChanged);
        investigations.startCapture({0, 0}, "192.0.2.7", "http://site/a");
        investigations.startCapture({0, 1}, "192.0.2.8", "http://site/a");
        // Written after both captures were started, so the dump appears during their wait, as it
        // would when the script runs after the visit's answer.
        writeFile(dumpName + QStringLiteral(".2"), dumpOf("192.0.2.8", "/a"));
        QVERIFY(changed.wait(Investigations::CaptureDelayMs + 10'000));
        // Both signals may arrive within the first wait. A second wait would then see nothing new
        // and time out.
        if (changed.size() < 2)
            QVERIFY(changed.wait(10'000));
        // The captures finish in the order they were started. Visit 0 comes first, finds a dump
        // that is not its own and gets the marker, leaving the file to visit 1.
        QCOMPARE(changed.at(0).first().toInt(), 0);
        QCOMPARE(log.tables().EnvDumps[0].KeyValue.bytes(), captureFailureText());
        QCOMPARE(log.tables().EnvDumps[1].KeyValue.bytes(),
                 capturedText(dumpOf("192.0.2.8", "/a")));
        QVERIFY(!QFileInfo::exists(dumpName + QStringLiteral(".2")));
    }

    // A planted dump is refused at every visit, and the status panel says
    // why once.
    void refusalSaidOnce() {
        QTemporaryDir dir;
        const QString dumpName = dir.filePath(QStringLiteral("getevn.zelto"));
        const QString dump = dumpName + QStringLiteral(".1");
        const QString target = dir.filePath(QStringLiteral("target"));
        writeFile(target, dumpOf("192.0.2.7", "/a"));
        QVERIFY(::link(QFile::encodeName(target).constData(),
                       QFile::encodeName(dump).constData()) == 0);
        VisitLog log;
        log.settingsToChange().DumpFile = dumpName.toLocal8Bit();
        Investigations investigations(log);
        QSignalSpy changed(&log, &VisitLog::visitChanged);
        QSignalSpy status(&log.status(), &StatusLine::changed);
        for (int v = 0; v < 3; ++v)
            investigations.startCapture({0, v}, "192.0.2.7", "http://site/a");
        // Counts the signals instead of waiting for the next one, since several captures may
        // finish within one turn of the event loop.
        QTRY_COMPARE_WITH_TIMEOUT(changed.size(), 3, Investigations::CaptureDelayMs + 10'000);
        for (int v = 0; v < 3; ++v)
            QCOMPARE(log.tables().EnvDumps[v].KeyValue.bytes(), captureFailureText());
        // The stores may say things of their own meanwhile.
        int said = 0;
        // A true comparison adds 1, so `said` counts the status texts with this phrase, which
        // means "hard link". Other texts are passed over.
        for (const QList<QVariant>& text : status)
            said += fromCp1251(text[0].toByteArray()).contains(QStringLiteral("жёсткая ссылка"));
        QCOMPARE(said, 1);
        QVERIFY(QFileInfo::exists(dump) && QFileInfo::exists(target));
    }
};

// Gives a main() with an event loop, which the signal waits need, but no GUI. The moc file comes
// last because the Q_OBJECT class is defined in this source file.
QTEST_GUILESS_MAIN(TestCapture)
#include "test_capture.moc"
