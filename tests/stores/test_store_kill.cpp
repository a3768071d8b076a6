// A process appending to the stores is killed with SIGKILL at random moments;
// every row whose append had returned must load again, keys without gaps.
#include "append_child.h"

#include "core/failure.h"
#include "core/visit_log.h"

#include <QDir>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTest>

using namespace vantorel;

class TestStoreKill : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void killedAppendsLoseNothing() {
        QTemporaryDir dir;
        QVERIFY(QDir::setCurrent(dir.path()));
        int reported = -1; // the highest position the children said was stored
        // The rounds share one folder: a later child starts on the files an earlier one was killed
        // over, and `reported` carries on from round to round.
        for (int round = 0; round < 12; ++round) {
            QProcess child;
            child.setWorkingDirectory(dir.path());
            child.start(QStringLiteral(STORE_APPEND_CHILD), {});
            QVERIFY(child.waitForStarted());
            // The first output shows that the child is already appending, so the kill lands among
            // appends and not during its start.
            QVERIFY2(child.waitForReadyRead(), child.readAllStandardError().constData());
            QTest::qWait(int(QRandomGenerator::global()->bounded(80)));
            child.kill();
            // Output is read after the end, to get all that was written before the kill. A last
            // line cut short can only give a smaller number, which leaves the maximum valid.
            QVERIFY(child.waitForFinished());
            for (const QByteArray& line : child.readAllStandardOutput().split('\n'))
                if (!line.isEmpty())
                    reported = std::max(reported, line.toInt());

            VisitLog log;
            log.LoadStores();
            const VisitTables& tables = log.tables();
            // More rows than reported are allowed: a child can be killed after an append and
            // before its report.
            QVERIFY2(tables.VisitIndex >= reported, qPrintable(QString::number(round)));
            for (int p = 0; p <= tables.VisitIndex; ++p) {
                QCOMPARE(tables.Visits[p].Document, childDocument(p));
                QCOMPARE(tables.Visits[p].Whois.bytes(), childValue(p, 'w'));
                QCOMPARE(tables.Visits[p].Other, childValue(p + 1, 'o'));
                QCOMPARE(tables.EnvDumps[p].KeyValue.bytes(), childValue(p, 'e'));
                QCOMPARE(tables.Routes[p][0].Nom, QByteArray("0"));
                QCOMPARE(log.stores().visitKey(p), p + 1);
            }
        }
        // Without a report the loop would have had next to nothing to check.
        QVERIFY(reported > 0);
    }
};

QTEST_GUILESS_MAIN(TestStoreKill)
#include "test_store_kill.moc"
