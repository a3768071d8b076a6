// Visit lines beyond the bound of the waiting lines: the lines' file is a
// link to /dev/full, where every write fails for want of space. The first
// failure and the first line let go are told once each; once the name leads
// to a file that takes writes (log rotation), the waiting lines go there in
// order, told with their count and the count of the lines let go. A
// visitor's UTF-8 reads as UTF-8 in the lines.
#include "app/visit_lines.h"
#include "core/text.h"
#include "core/visit_log.h"
#include "geo/geo_tables.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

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
