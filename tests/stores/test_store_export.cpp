// The export of the loaded stores: exact keys, texts in UTF-8 whatever bytes
// they hold, the route up to its first empty slot, CSV quoting, the query
// kept beside the document, the network of the visitor's address.
#include "app/store_export.h"
#include "core/text.h"
#include "core/visit_log.h"
#include "geo/geo_tables.h"
#include "tests/geo/reference_fixture.h"

#include <QBuffer>
#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTest>

using namespace vantorel;
using namespace Qt::StringLiterals;

// The tests share one folder of stores and one set of reference tables, both written once by
// initTestCase. The stores are found through the current directory, not through a path argument,
// so a test that moves elsewhere has to come back to dir_ before the shared fixture can be read
// again. json, csv and noNetwork only read the fixture and expect its single visit.
class TestStoreExport : public QObject {
    Q_OBJECT
    QTemporaryDir dir_;
    // Apart from dir_, so that the reference tables do not lie among the store files.
    QTemporaryDir referenceDir_;
    // The visit's address, 192.0.2.1, alone in an AS range whose
    // organisation CSV must quote.
    GeoTables geo_;

    // Stores one visit with a two-hop route (and a hop after a gap, which
    // the export leaves out), then loads it back as a new run.
    static void storeFixture() {
        // The log ends with this function, so what the tests see later has been through the files
        // and does not come from this object's memory.
        VisitLog log;
        log.LoadStores();
        TVisitRecord v;
        v.IP = "192.0.2.1";
        v.Time = "12:00:00 16/12/2026";
        v.Port = 8080;
        v.Other = "Host: x\r\n";
        v.Document = "/a,b";
        v.Query = "q=\"1\",2"; // kept under --pass-query
        // The folder is new, so the first visit gets position 0; json and csv expect position 0
        // and key 1 from it.
        const int p = *log.openVisit(v);
        log.commitHop({0, p}, 0, "198.51.100.1", cp1251("Ответ за 1 мс"));
        log.commitHop({0, p}, 1, "198.51.100.2", "t1");
        log.commitHop({0, p}, 3, "198.51.100.4", "after a gap");
        log.StoreEnv({0, p}, QByteArray("PATH=/bin\r"));
        // The text gathers what the two formats have to escape: a comma and quotes for CSV, and
        // quotes, a line feed, the control byte 0x01 and a backslash for JSON.
        log.commitWhois({0, p}, cp1251("Ответ, \"quoted\"\n\x01\\"));
        // The last false comes out as reverse_name_confirmed false in JSON and as the word
        // "unconfirmed" in CSV.
        log.commitReverseName({0, p}, {true, "host.example", false});
    }

    // Loads the stores of the current directory into a fresh log and writes them to memory. The
    // result therefore depends on where the process stands when this is called, and on geo_ having
    // been loaded.
    QByteArray exported(ExportFormat format) const {
        VisitLog log;
        log.LoadStores();
        QBuffer out;
        out.open(QIODevice::WriteOnly);
        writeVisits(log, geo_, format, out);
        return out.data();
    }

private Q_SLOTS:
    // The directory is changed before storeFixture runs, since the log opens its stores relative
    // to it.
    void initTestCase() {
        QVERIFY(QDir::setCurrent(dir_.path()));
        storeFixture();
        // The range begins and ends at the same number, so it holds one address: 192 * 16777216 +
        // 0 * 65536 + 2 * 256 + 1 = 3221225985, which is 192.0.2.1. The organisation's name holds
        // both quotes and a comma, so its CSV field needs quoting and doubled quotes.
        QVERIFY(reference_fixture::write(referenceDir_.path(),
                                         {{u"AsnBeginIP.txt"_s, "3221225985\n"},
                                          {u"AsnEndIP.txt"_s, "3221225985\n"},
                                          {u"AsnNumber.txt"_s, "64500\n"},
                                          {u"AsnName.txt"_s, "64500\tExample \"Net\", Inc.\n"}}));
        geo_.LoadGeoTables(referenceDir_.path());
    }

    void json() {
        QJsonParseError error;
        const QJsonDocument doc = QJsonDocument::fromJson(exported(ExportFormat::Json), &error);
        QCOMPARE(error.error, QJsonParseError::NoError);
        const QJsonArray visits = doc.object().value(u"visits").toArray();
        QCOMPARE(visits.size(), 1);
        const QJsonObject v = visits[0].toObject();
        // QJsonObject returns its keys sorted, so the list is alphabetical and says nothing of the
        // order of writing. The whole list is compared: a key added to the export or dropped from
        // it fails here until the list follows.
        QCOMPARE(
            v.keys(),
            (QStringList{QStringLiteral("as_org"),        QStringLiteral("asn"),
                         QStringLiteral("bot"),           QStringLiteral("browser"),
                         QStringLiteral("browser_major"), QStringLiteral("crawler_check"),
                         QStringLiteral("device"),        QStringLiteral("document"),
                         QStringLiteral("environment"),   QStringLiteral("headers"),
                         QStringLiteral("host"),          QStringLiteral("ip"),
                         QStringLiteral("key"),           QStringLiteral("os"),
                         QStringLiteral("os_major"),      QStringLiteral("peer"),
                         QStringLiteral("port"),          QStringLiteral("position"),
                         QStringLiteral("query"),         QStringLiteral("referrer"),
                         QStringLiteral("reverse_name"),  QStringLiteral("reverse_name_confirmed"),
                         QStringLiteral("route"),         QStringLiteral("route_reused"),
                         QStringLiteral("time"),          QStringLiteral("whois")}));
        // No User-Agent, no Referer: nothing known of the agent, a direct visit.
        QCOMPARE(v[u"bot"].toBool(true), false);
        // The default "x" would come back for a missing key, a null or a number, so the comparison
        // passes just for a string that is there and empty. toBool(true) serves the same end where
        // false is expected.
        QCOMPARE(v[u"browser"].toString(u"x"_s), QString());
        QCOMPARE(v[u"referrer"].toString(), QStringLiteral("(direct)"));
        QCOMPARE(v[u"reverse_name"].toString(), QStringLiteral("host.example"));
        QCOMPARE(v[u"reverse_name_confirmed"].toBool(true), false);
        QCOMPARE(v[u"crawler_check"].toString(u"x"_s), QString());
        // toInt gives 0 for a value that is not a number, so this also shows that the number is
        // not written as a string.
        QCOMPARE(v[u"asn"].toInt(), 64500);
        QCOMPARE(v[u"as_org"].toString(), QStringLiteral("Example \"Net\", Inc."));
        QCOMPARE(v[u"position"].toInt(), 0);
        // The key is one more than the position: position 0 has key 1.
        QCOMPARE(v[u"key"].toInt(), 1);
        QCOMPARE(v[u"port"].toInt(), 8080);
        QCOMPARE(v[u"whois"].toString(), u"Ответ, \"quoted\"\n\x01\\"_qs);
        QCOMPARE(v[u"environment"].toString(), QStringLiteral("PATH=/bin\r"));
        QCOMPARE(v[u"query"].toString(), QStringLiteral("q=\"1\",2"));
        const QJsonArray route = v[u"route"].toArray();
        QCOMPARE(route.size(), 2);
        QCOMPARE(route[0].toObject()[u"time"].toString(), QStringLiteral("Ответ за 1 мс"));
        // The hop's number is a string in JSON, unlike position and port.
        QCOMPARE(route[1].toObject()[u"nom"].toString(), QStringLiteral("1"));
    }

    // Every byte value comes out of a JSON string as the character it
    // stands for, alone and among others.
    void jsonStringOfEveryByte() {
        QByteArray all(256, '\0');
        for (int b = 0; b < 256; ++b)
            all[b] = char(b);
        // Neither of the first two texts is valid UTF-8: in both, a byte from 0x80 to 0xBF follows
        // an ASCII one with no lead byte before it. That leaves the Windows-1251 reading as the
        // expected one. The empty text must still give a valid JSON string.
        for (const QByteArray& text : {all, QByteArray("a\"b\\c\x7f\x98\xff"), QByteArray()}) {
            QJsonParseError error;
            // The brackets are there because a QJsonDocument has an array or an object at its top
            // level, not a bare string.
            const QJsonDocument doc = QJsonDocument::fromJson('[' + jsonString(text) + ']', &error);
            QCOMPARE(error.error, QJsonParseError::NoError);
            QCOMPARE(doc.array()[0].toString(), fromCp1251(text));
        }
    }

    void csv() {
        const QByteArray text = exported(ExportFormat::Csv);
        // A field holding a comma, a quote, a CR or an LF stands in quotes, with its own quotes
        // doubled: q="1",2 becomes "q=""1"",2". The hops share one field as number, address and
        // time, parted by "; ". After the query come five empty fields, browser to device, before
        // "human".
        const QByteArray expected =
            "position,key,time,ip,port,host,whois,headers,document,route,"
            "environment,peer,route_reused,query,browser,browser_major,os,"
            "os_major,device,bot,referrer,reverse_name,reverse_name_check,crawler_check,asn,as_"
            "org\r\n"
            "0,1,12:00:00 16/12/2026,192.0.2.1,8080,,\"" +
            QString::fromUtf8("Ответ, \"\"quoted\"\"\n\x01\\").toUtf8() +
            "\",\"Host: x\r\n\",\"/a,b\",0 198.51.100.1 " +
            QString::fromUtf8("Ответ за 1 мс").toUtf8() +
            "; 1 198.51.100.2 t1,\"PATH=/bin\r\",,,\"q=\"\"1\"\",2\",,,,,,human,"
            "(direct),host.example,unconfirmed,,64500,\"Example \"\"Net\"\", Inc.\"\r\n";
        QCOMPARE(text, expected);
    }

    // An address no AS range holds: null in JSON, empty in CSV.
    void noNetwork() {
        // Tables that were not loaded hold no range, so the fixture's address finds no network.
        // exported() is tied to geo_, which is why the log and the buffers are set up by hand
        // here.
        const GeoTables none;
        VisitLog log;
        log.LoadStores();
        QBuffer json;
        json.open(QIODevice::WriteOnly);
        writeVisits(log, none, ExportFormat::Json, json);
        const QJsonObject v =
            QJsonDocument::fromJson(json.data()).object()[u"visits"].toArray()[0].toObject();
        // A missing key would read as undefined, for which isNull is false, so the key has to be
        // there with a null.
        QVERIFY(v[u"asn"].isNull());
        QCOMPARE(v[u"as_org"].toString(u"x"_s), QString());
        QBuffer csv;
        csv.open(QIODevice::WriteOnly);
        writeVisits(log, none, ExportFormat::Csv, csv);
        // The three commas before the line end leave crawler_check, asn and as_org empty.
        QVERIFY(csv.data().endsWith(",(direct),host.example,unconfirmed,,,\r\n"));
    }

    // A visitor's UTF-8 comes out as UTF-8 in both formats, Windows-1251 as
    // before, and the stored bytes stay as they were sent.
    void visitorEncodings() {
        // A folder of its own, so that the two visits get positions 0 and 1 and the shared fixture
        // keeps its single visit.
        QTemporaryDir other;
        QVERIFY(QDir::setCurrent(other.path()));
        const QByteArray utf8Agent = "User-Agent: D\xc3\xbcsseldorf\r\n";
        // In Windows-1251 the name starts with 0xC4 0xFE. 0xC4 would open a two-byte UTF-8
        // character, but 0xFE cannot continue one, so these bytes are not valid UTF-8 and the two
        // agents can be told apart.
        const QByteArray cp1251Agent = "User-Agent: " + cp1251("Дюссельдорф") + "\r\n";
        {
            // The block ends this log before exported() loads the same files into another.
            VisitLog log;
            log.LoadStores();
            for (const QByteArray& agent : {utf8Agent, cp1251Agent}) {
                TVisitRecord v;
                v.IP = "192.0.2.1";
                v.Other = agent;
                log.openVisit(v);
            }
        }
        const QJsonArray visits =
            QJsonDocument::fromJson(exported(ExportFormat::Json)).object()[u"visits"].toArray();
        QCOMPARE(visits[0].toObject()[u"headers"].toString(), u"User-Agent: Düsseldorf\r\n"_s);
        QCOMPARE(visits[1].toObject()[u"headers"].toString(), u"User-Agent: Дюссельдорф\r\n"_s);
        const QByteArray csv = exported(ExportFormat::Csv);
        QVERIFY(csv.contains(u"\"User-Agent: Düsseldorf\r\n\""_s.toUtf8()));
        QVERIFY(csv.contains(u"\"User-Agent: Дюссельдорф\r\n\""_s.toUtf8()));

        // Loaded once more to look at the bytes themselves: the conversion belongs to the export,
        // not to the stores.
        VisitLog log;
        log.LoadStores();
        QCOMPARE(log.tables().Visits[0].Other, utf8Agent);
        QCOMPARE(log.tables().Visits[1].Other, cp1251Agent);
        // The folder of `other` is deleted on return, so the process must not be left standing in
        // it.
        QVERIFY(QDir::setCurrent(dir_.path()));
    }
};

QTEST_GUILESS_MAIN(TestStoreExport)
#include "test_store_export.moc"
