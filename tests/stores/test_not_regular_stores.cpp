// A FIFO or a directory at a store's name, met by the program as the operator
// runs it: --export and --report tell it and end with status 3, a headless
// start tells it, puts it aside and stores the visits that come. None of them
// opens it for reading, which for a FIFO would wait for ever; a program that
// does not end in time is killed and the test fails.
#include "not_regular_files.h"

#include "core/text.h"
#include "core/visit_log.h"
#include "tests/geo/reference_fixture.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QHostAddress>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QScopeGuard>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>

#include <memory>
#include <sys/stat.h>

using namespace vantorel;

namespace {

constexpr int Patience = 60000; // ms: far beyond what any of these takes

// The program run in `dir` to its end, or killed when it takes too long.
struct Ran {
    bool ended = false;
    int status = -1;
    QByteArray out;
    QString err;
};
Ran run(const QString& dir, const QStringList& arguments) {
    QProcess program;
    program.setWorkingDirectory(dir);
    program.start(QStringLiteral(VANTOREL_BINARY), arguments);
    Ran ran;
    ran.ended = program.waitForFinished(Patience);
    if (!ran.ended) {
        program.kill();
        program.waitForFinished();
    }
    ran.status = program.exitCode();
    ran.out = program.readAllStandardOutput();
    ran.err = QString::fromUtf8(program.readAllStandardError());
    return ran;
}

int visitCount(const QByteArray& json) {
    return int(QJsonDocument::fromJson(json).object().value(u"visits").toArray().size());
}

} // namespace

class TestNotRegularStores : public QObject {
    Q_OBJECT
    std::unique_ptr<QTemporaryDir> dir_;

    // The reference files and one visit with a hop and a capture.
    void writeLog() {
        QVERIFY(reference_fixture::write(dir_->path()));
        const QString before = QDir::currentPath();
        QVERIFY(QDir::setCurrent(dir_->path()));
        {
            VisitLog log;
            log.LoadStores();
            TVisitRecord v;
            v.IP = "192.168.1.1";
            v.Document = "/a";
            const int p = *log.openVisit(v);
            log.commitHop({0, p}, 0, "198.51.100.1", "t");
            log.StoreEnv({0, p}, "A=1\r");
            log.commitWhois({0, p}, "whois");
        }
        QDir::setCurrent(before);
    }
    QString path(const QString& name) const { return dir_->filePath(name); }

private Q_SLOTS:
    void init() {
        dir_ = std::make_unique<QTemporaryDir>();
        writeLog();
    }
    void cleanup() { dir_.reset(); }

    void commands_data() { notRegularRows({"fifo", "directory"}); }
    // Both only read: the thing stays where it stands.
    void commands() {
        QFETCH(QString, file);
        QFETCH(QString, kind);
        QFETCH(QString, told);
        UniqueFd socket;
        QVERIFY(replaceBy(path(file), kind, socket));
        const mode_t type = typeOf(path(file));
        const bool visitLost = file.endsWith(u"info.xml");

        const Ran exported = run(dir_->path(), {u"--export"_qs, u"json"_qs});
        QVERIFY2(exported.ended, "--export hangs");
        QCOMPARE(exported.status, 3);
        QVERIFY2(exported.err.contains(file) && exported.err.contains(told),
                 qPrintable(exported.err));
        QCOMPARE(visitCount(exported.out), visitLost ? 0 : 1);

        const Ran reported = run(dir_->path(), {u"--report"_qs, u"0"_qs});
        QVERIFY2(reported.ended, "--report hangs");
        QVERIFY2(reported.err.contains(file) && reported.err.contains(told),
                 qPrintable(reported.err));
        // Without its visit there is nothing to report at 0.
        QCOMPARE(reported.status, visitLost ? 1 : 3);
        QCOMPARE(reported.out.isEmpty(), visitLost);

        QCOMPARE(typeOf(path(file)), type);
        QCOMPARE(QDir(path(u"Data"_qs)).entryList({u"*.xml.*"_qs}, QDir::AllEntries | QDir::System),
                 QStringList());
    }

    // The start that hung with a FIFO for the visit store: it is told and
    // put aside, the listener answers, and the visit is in the new store.
    void headlessStart() {
        UniqueFd unused;
        QVERIFY(replaceBy(path(u"Data/info.xml"_qs), u"fifo"_qs, unused));
        QTcpServer probe; // a port free a moment ago, and one refusing whois queries
        QVERIFY(probe.listen(QHostAddress::LocalHost));
        const quint16 port = probe.serverPort();
        probe.close();
        QTcpServer whois;
        QVERIFY(whois.listen(QHostAddress::LocalHost));
        const quint16 whoisPort = whois.serverPort();
        whois.close();

        QProcess program;
        program.setWorkingDirectory(dir_->path());
        program.start(QStringLiteral(VANTOREL_BINARY),
                      {u"--headless"_qs, u"--port"_qs, QString::number(port), u"--whois-host"_qs,
                       u"127.0.0.1"_qs, u"--whois-port"_qs, QString::number(whoisPort),
                       u"--dump-file"_qs, path(u"dump"_qs)});
        QVERIFY(program.waitForStarted(Patience));
        const auto stop = qScopeGuard([&] {
            program.kill();
            program.waitForFinished();
        });
        QByteArray answer;
        QTcpSocket visitor;
        // The listener opens once the stores are loaded.
        for (QDeadlineTimer patience(Patience); !patience.hasExpired() && answer.isEmpty();) {
            QVERIFY2(program.state() == QProcess::Running,
                     program.readAllStandardError().constData());
            visitor.connectToHost(QHostAddress::LocalHost, port);
            if (!visitor.waitForConnected(1000)) {
                visitor.abort();
                QTest::qWait(100);
                continue;
            }
            visitor.write("GET /new HTTP/1.0\r\nHost: x\r\n\r\n");
            while (visitor.waitForReadyRead(Patience) || visitor.bytesAvailable())
                answer += visitor.readAll();
        }
        QVERIFY2(answer.startsWith("HTTP/1.1 302 "), "no visit answered");
        program.terminate();
        QVERIFY(program.waitForFinished(Patience));
        const QString out = QString::fromUtf8(program.readAllStandardOutput());
        QVERIFY2(out.contains(u"Data/info.xml") && out.contains(u"именованный канал"),
                 qPrintable(out));

        const QStringList kept =
            QDir(path(u"Data"_qs)).entryList({u"info.xml.*"_qs}, QDir::AllEntries | QDir::System);
        QCOMPARE(kept.size(), 1);
        QCOMPARE(typeOf(path(u"Data/"_qs + kept[0])), mode_t(S_IFIFO));
        const Ran exported = run(dir_->path(), {u"--export"_qs, u"json"_qs});
        QCOMPARE(exported.status, 0);
        const QJsonArray visits =
            QJsonDocument::fromJson(exported.out).object().value(u"visits").toArray();
        QCOMPARE(visits.size(), 1);
        QCOMPARE(visits[0].toObject().value(u"document").toString(), u"/new"_qs);
    }
};

QTEST_GUILESS_MAIN(TestNotRegularStores)
#include "test_not_regular_stores.moc"
