// Visit lines beyond the bound of the waiting lines: the lines' file is a
// link to /dev/full, where every write fails for want of space. The first
// failure and the first line let go are told once each; once the name leads
// to a file that takes writes (log rotation), the waiting lines go there in
// order, told with their count and the count of the lines let go.
#include "app/visit_lines.h"
#include "core/text.h"
#include "core/visit_log.h"
#include "geo/geo_tables.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <cstdlib>
#include <ctime>

using namespace vantorel;
using namespace Qt::StringLiterals;

class TestVisitLines : public QObject {
    Q_OBJECT
    QTemporaryDir dir_;

private Q_SLOTS:
    void initTestCase() { QVERIFY(QDir::setCurrent(dir_.path())); }

    void linesBeyondTheBoundAreCounted() {
        QVERIFY(QFile::link(QStringLiteral("/dev/full"), QStringLiteral("visits.jsonl")));
        VisitLog log;
        log.LoadStores();
        GeoTables geo;
        VisitLines lines(log, geo, "visits.jsonl");
        QVERIFY(lines.open().isEmpty());
        lines.setWaitingLimit(8 << 10); // three lines of some 2.1 KB
        QSignalSpy status(&log.status(), &StatusLine::changed);
        const auto complete = [&log](int i) {
            TVisitRecord v;
            v.IP = "192.0.2.7";
            v.Other = QByteArray(2000, 'h');
            v.Document = "/doc" + QByteArray::number(i);
            Q_EMIT log.visitCompleted(*log.openVisit(v));
        };
        const auto said = [&status] {
            QStringList texts;
            for (const QList<QVariant>& line : status)
                if (const QString text = fromCp1251(line[0].toByteArray());
                    text.startsWith(u"Визиты для"))
                    texts << text.section(QStringLiteral(": "), 1);
            status.clear();
            return texts;
        };

        for (int i = 0; i < 10; ++i)
            complete(i);
        QCOMPARE(said(), QStringList({
                             QStringLiteral("строка визита 0 не записана: No space left on "
                                            "device; строки ждут записи в памяти"),
                             QStringLiteral("нет места для ожидающих записи строк; строки "
                                            "сверх предела не записываются"),
                         }));

        QVERIFY(QFile::remove(QStringLiteral("visits.jsonl")));
        lines.reopen();
        QCOMPARE(said(), QStringList({QStringLiteral("записано с опозданием строк: 3; не "
                                                     "записано строк сверх предела: 7")}));
        complete(10);
        QCOMPARE(said(), QStringList());
        QCOMPARE(lines.finish(), QByteArray());

        QFile file(QStringLiteral("visits.jsonl"));
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QList<QByteArray> written = file.readAll().split('\n');
        QCOMPARE(written.size(), 5); // four lines and what follows the last
        for (int i = 0; i < 4; ++i)
            QVERIFY2(written[i].contains("\"document\":\"/doc" +
                                         QByteArray::number(i < 3 ? i : 10) + '"'),
                     written[i].left(80).constData());
    }

    // The local time texts the visits store, read back as UTC instants in
    // zones with and without summer time (POSIX zone texts: no tzdata).
    void utcTimeOfLocalTexts_data() {
        QTest::addColumn<QByteArray>("zone");
        QTest::addColumn<QByteArray>("local");
        QTest::addColumn<QByteArray>("utc");
        const QByteArray berlin = "CET-1CEST,M3.5.0,M10.5.0/3";
        QTest::newRow("east of UTC, day before")
            << QByteArray("MSK-3") << QByteArray("01:30:05 02.01.2026")
            << QByteArray("2026-01-01T22:30:05Z");
        QTest::newRow("west of UTC, day after")
            << QByteArray("EST5") << QByteArray("22:00:00 31.12.2025")
            << QByteArray("2026-01-01T03:00:00Z");
        QTest::newRow("other separators") << QByteArray("UTC0") << QByteArray("07-08-09 10/11/2012")
                                          << QByteArray("2012-11-10T07:08:09Z");
        QTest::newRow("winter") << berlin << QByteArray("12:00:00 15.01.2026")
                                << QByteArray("2026-01-15T11:00:00Z");
        QTest::newRow("summer") << berlin << QByteArray("12:00:00 15.07.2026")
                                << QByteArray("2026-07-15T10:00:00Z");
        QTest::newRow("leap day") << QByteArray("UTC0") << QByteArray("23:59:59 29.02.2028")
                                  << QByteArray("2028-02-29T23:59:59Z");
        QTest::newRow("no such day")
            << QByteArray("UTC0") << QByteArray("12:00:00 31.02.2026") << QByteArray();
        QTest::newRow("before 1970")
            << QByteArray("UTC0") << QByteArray("12:00:00 01.01.1969") << QByteArray();
        QTest::newRow("hour 24") << QByteArray("UTC0") << QByteArray("24:00:00 01.01.2026")
                                 << QByteArray();
        QTest::newRow("letters") << QByteArray("UTC0") << QByteArray("ab:00:00 01.01.2026")
                                 << QByteArray();
        QTest::newRow("cut") << QByteArray("UTC0") << QByteArray("12:00:00 01.01.20")
                             << QByteArray();
        QTest::newRow("hostile") << QByteArray("UTC0") << QByteArray("\x01\xff:00:00 01.01.2026")
                                 << QByteArray();
    }
    void utcTimeOfLocalTexts() {
        QFETCH(QByteArray, zone);
        QFETCH(QByteArray, local);
        QFETCH(QByteArray, utc);
        const QByteArray before = qgetenv("TZ");
        qputenv("TZ", zone);
        ::tzset();
        const QByteArray got = utcTimeOf(local);
        qputenv("TZ", before);
        ::tzset();
        QCOMPARE(got, utc);
    }

    // A run killed while visits were under investigation owes their lines:
    // the next run writes them once from the stores, each line whole, with
    // its UTC time and instance; lines written before the kill are not
    // written again, and a clean run leaves nothing owed.
    void linesOwedAtAKillAreWrittenByTheNextRun() {
        QTemporaryDir work;
        // Back to the test's folder before this one goes, for the tests after.
        const auto back = qScopeGuard([before = QDir::currentPath()] { QDir::setCurrent(before); });
        QVERIFY(QDir::setCurrent(work.path()));
        const auto visit = [](VisitLog& log, int i) {
            TVisitRecord v;
            v.IP = "192.0.2." + QByteArray::number(i);
            v.Time = "12:00:0" + QByteArray::number(i) + " 01.01.2026";
            v.Document = "/doc" + QByteArray::number(i);
            return *log.openVisit(v);
        };
        const auto read = [] {
            QFile file(QStringLiteral("visits.jsonl"));
            return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
        };
        GeoTables geo;
        {
            // The first run: visits 0 and 2 complete, 1 and 3 do not; then
            // the run ends as a kill would, with no finish().
            VisitLog log;
            log.LoadStores();
            VisitLines lines(log, geo, "visits.jsonl");
            lines.setInstance("web-1");
            QVERIFY(lines.open().isEmpty());
            lines.resume();
            for (int i = 0; i < 4; ++i)
                visit(log, i);
            Q_EMIT log.visitCompleted(0);
            Q_EMIT log.visitCompleted(2);
        }
        QCOMPARE(read().count('\n'), 2);
        {
            VisitLog log;
            log.LoadStores();
            VisitLines lines(log, geo, "visits.jsonl");
            lines.setInstance("web-1");
            QVERIFY(lines.open().isEmpty());
            lines.resume();
            const int next = visit(log, 4);
            Q_EMIT log.visitCompleted(next);
            QCOMPARE(lines.finish(), QByteArray());
        }
        QStringList documents;
        for (const QByteArray& line : read().split('\n')) {
            if (line.isEmpty())
                continue;
            const QJsonObject object = QJsonDocument::fromJson(line).object();
            QVERIFY2(!object.isEmpty(), line.constData());
            QCOMPARE(object[u"instance"].toString(), QStringLiteral("web-1"));
            QVERIFY2(object[u"time_utc"].toString().startsWith(u"2026-01-01T"), line.constData());
            documents << object[u"document"].toString();
        }
        QCOMPARE(documents, QStringList({QStringLiteral("/doc0"), QStringLiteral("/doc2"),
                                         QStringLiteral("/doc1"), QStringLiteral("/doc3"),
                                         QStringLiteral("/doc4")}));
        QFile journal(QStringLiteral("Data/visits-out.pending"));
        QVERIFY(journal.exists());
        QCOMPARE(journal.size(), 0);
    }

    // A line reads a visitor's UTF-8 as UTF-8 and Windows-1251 as before.
    void visitorEncodings() {
        VisitLog log;
        log.LoadStores();
        GeoTables geo;
        VisitLines lines(log, geo, "encodings.jsonl");
        QVERIFY(lines.open().isEmpty());
        for (const QByteArray& agent : {QByteArray("D\xc3\xbcsseldorf"), cp1251("Дюссельдорф")}) {
            TVisitRecord v;
            v.IP = "192.0.2.8";
            v.Other = "User-Agent: " + agent + "\r\n";
            Q_EMIT log.visitCompleted(*log.openVisit(v));
        }
        QCOMPARE(lines.finish(), QByteArray());
        QFile file(QStringLiteral("encodings.jsonl"));
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QList<QByteArray> written = file.readAll().split('\n');
        QCOMPARE(written.size(), 3);
        const auto headers = [](const QByteArray& line) {
            return QJsonDocument::fromJson(line).object()[u"headers"].toString();
        };
        QCOMPARE(headers(written[0]), u"User-Agent: Düsseldorf\r\n"_s);
        QCOMPARE(headers(written[1]), u"User-Agent: Дюссельдорф\r\n"_s);
    }
};

QTEST_GUILESS_MAIN(TestVisitLines)
#include "test_visit_lines.moc"
