// The program's --report, run as the operator would run it: in a working
// directory with the shipped reference files and stores written by the
// program's own stores.
#include "core/text.h"
#include "core/visit_log.h"
#include "stores/log_stores.h"
#include "tests/visit_log_access.h"

#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

using namespace vantorel;

// The one temporary directory is filled once by initTestCase, and each row of report then starts
// the program inside it. The rows therefore share the same two stored visits, and the positions
// they ask for depend on the order in which those visits are appended.
class TestReportCommand : public QObject {
    Q_OBJECT
    QTemporaryDir work_;

private Q_SLOTS:
    void initTestCase() {
        QVERIFY(work_.isValid());
        const QDir data(QStringLiteral(VANTOREL_DATA_DIR));
        // QFile::copy does not create folders, so Data/Geo must exist before the last three names
        // in the list are copied.
        QDir(work_.path()).mkpath(QStringLiteral("Data/Geo"));
        for (const char* name :
             {"BeginIP.txt", "EndIP.txt", "IDCiti.txt", "RusName.txt", "CountryName.txt",
              "Domain.txt", "Data/Geo/X.txt", "Data/Geo/Y.txt", "Data/Geo/Value.txt"}) {
            const QString n = QString::fromLatin1(name);
            QVERIFY(QFile::copy(data.filePath(n), work_.filePath(n)));
        }

        // LoadStores is given no path, so the stores are opened with the working directory set to
        // the same folder that report later hands to the program. The old directory is put back
        // afterwards.
        const QString before = QDir::currentPath();
        QDir::setCurrent(work_.path());
        {
            // The inner scope destroys the log, and with it the stores, before the directory is
            // switched back and before the first program run reads them.
            VisitLog log;
            log.LoadStores();
            LogStores& stores = VisitLogTestAccess::stores(log);
            TVisitRecord v;
            v.IP = "192.0.2.7";
            v.Time = "12:00:00 16.12.2026";
            v.Document = "/a.html";
            v.Other = "User-Agent: Lynx\r\nHost: h\r\n";
            // Two lines of text must give two entries in WhoisTxt: the line end after the last one
            // adds no empty third entry.
            v.Whois = QByteArray("inetnum: 192.0.2.0\nnetname: TEST\n");
            stores.appendVisit(0, v);
            TVisitRecord second;
            // The last part is not a number, which is what makes position 1 fail with the
            // conversion error that its row expects.
            second.IP = "192.0.2.x";
            second.Time = "12:00:01 16.12.2026";
            stores.appendVisit(1, second);
            stores.appendHop(0, {"0", "198.51.100.1", cp1251("Ответ за 3 ms"), 0, {}});
            TEnvRecord env;
            // The variables are separated by CR. VIA stands between two others, so the Proxylbl
            // check shows that it is picked out alone, without its neighbours.
            env.KeyValue = QByteArray("A=1\rVIA=proxy\rB=2\r");
            stores.appendEnv(0, env);
        }
        QDir::setCurrent(before);
    }

    void report_data() {
        QTest::addColumn<QString>("position");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("error");
        QTest::addColumn<QString>("ipLabel"); // empty: no JSON at all
        QTest::newRow("visit") << QStringLiteral("0") << 0 << QString()
                               << QStringLiteral(u"IP адрес:   192.0.2.7");
        QTest::newRow("failing location")
            << QStringLiteral("1") << 1 << QStringLiteral("'x' is not a valid integer value.")
            << QStringLiteral(u"IP адрес:   192.0.2.x");
        QTest::newRow("no visit there")
            << QStringLiteral("2") << 1 << QStringLiteral("no visit at position 2") << QString();
        // The minus sign must not turn the argument into an option or a syntax error: -1 counts as
        // a number with no visit behind it and gives status 1, while a word gives status 2.
        QTest::newRow("negative") << QStringLiteral("-1") << 1
                                  << QStringLiteral("no visit at position -1") << QString();
        QTest::newRow("not a number")
            << QStringLiteral("first") << 2 << QStringLiteral("not a visit position") << QString();
    }
    void report() {
        QFETCH(QString, position);
        QFETCH(int, status);
        QFETCH(QString, error);
        QFETCH(QString, ipLabel);
        QProcess program;
        program.setWorkingDirectory(work_.path());
        program.start(QStringLiteral(VANTOREL_BINARY), {QStringLiteral("--report"), position});
        // This also fails when the program could not be started, or when it is still running after
        // 60 seconds.
        QVERIFY(program.waitForFinished(60000));
        QCOMPARE(program.exitCode(), status);
        const QString stderrText = QString::fromUtf8(program.readAllStandardError());
        if (!error.isEmpty())
            QVERIFY2(stderrText.contains(error), qPrintable(stderrText));
        const QByteArray out = program.readAllStandardOutput();
        if (ipLabel.isEmpty()) {
            QVERIFY(out.isEmpty());
            return;
        }
        const QJsonObject json = QJsonDocument::fromJson(out).object();
        QCOMPARE(json.value(u"IpLbl").toString(), ipLabel);
        // A failing location still prints JSON. The address label is already filled in, while the
        // location and time labels hold their bare captions, so the run stopped between these
        // steps.
        if (status != 0) {
            QCOMPARE(json.value(u"Addrlbl").toString(), QStringLiteral(u"Местоположение:   "));
            QCOMPARE(json.value(u"TimeLbl").toString(), QStringLiteral(u"Время:   "));
            return;
        }
        // The CR at the end is expected: the header line is cut at LF, so the CR of its CR LF
        // stays in the label.
        QCOMPARE(json.value(u"UsrAgentlbl").toString(),
                 QStringLiteral(u"Браузер пользователя User-Agent: Lynx\r"));
        QCOMPARE(json.value(u"Proxylbl").toString(), QStringLiteral(u"Прокси:   VIA=proxy"));
        QCOMPARE(json.value(u"WhoisTxt").toArray().size(), 2);
        const QJsonArray hop = json.value(u"TraceView").toArray().at(0).toArray();
        QCOMPARE(hop.at(1).toString(), QStringLiteral("198.51.100.1"));
        QCOMPARE(hop.at(2).toString(), QStringLiteral(u"Ответ за 3 ms"));
    }
};

QTEST_GUILESS_MAIN(TestReportCommand)
#include "test_report_command.moc"
