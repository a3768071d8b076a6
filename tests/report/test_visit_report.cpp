/*
 * Builds visit reports from tables filled in memory and compares their labels, lists and JSON byte
 * for byte with what is expected. A test fills one position of VisitTables, passes it with a fake
 * place lookup to buildVisitReport, or to buildMappedReport with a map that records its calls, and
 * checks the result. The header, whois and environment parsing is driven by data tables, where a
 * row's name states the case. Failures thrown by the fakes show which labels were already set when
 * building stopped.
 */
#include "core/failure.h"
#include "core/text.h"
#include "report/browser_line.h"
#include "report/report_json.h"
#include "report/route_map.h"
#include "report/visit_report.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QtTest>

using namespace vantorel;
using namespace Qt::StringLiterals;

namespace {

// Codes are "C" + address; an address starting with "bad" cannot be read.
class FakeLookup : public PlaceLookup {
public:
    QByteArray LocateIP(const QByteArray& address) const override {
        // One prefix serves two cases: a visit's own address that fails ends the report with this
        // text, while a hop's address that fails only ends the route.
        if (address.startsWith("bad"))
            throw Failure("'" + address + "' is not a valid integer value");
        return "C" + address;
    }
    QByteArray PlaceName(const QByteArray& code) const override { return "N" + code; }
    quint32 LocateNetwork(const QByteArray&) const override { return 0; }
    QByteArray NetworkName(quint32) const override { return {}; }
};

// Keeps the map calls in one list, so that comparing it checks their order as well as their
// arguments. A hop is stored as its code, a blank and its name.
class RecordingMap : public RouteMap {
public:
    QList<QByteArray> calls;
    // When set, the reset is still recorded before it throws.
    bool failReset = false;
    void ResetMap() override {
        calls.append("reset");
        if (failReset)
            throw Failure("Cannot open file ./Data/Geo/BluePlanet.bmp");
    }
    void DrawHop(const QByteArray& code, const QByteArray& name) override {
        calls.append(code + ' ' + name);
    }
};

// Fills slot k of the route at position p, with k itself as the hop's number. The position must be
// the visit's own, since the report takes both from the same one.
void setHop(VisitTables& t, int p, int k, const QByteArray& ip) {
    t.Routes.at(p).set(k, QByteArray::number(k), ip, cp1251("Ответ за ") + "10 ms");
}

} // namespace

class TestVisitReport : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void noSelectionShowsBarePrefixes() {
        VisitTables t;
        t.Visits.at(0).IP = "1.2.3.4";
        // Position -1 stands for no selection. The visit stored at 0 must not show through: the
        // captions stay bare and the lists empty.
        const VisitReport r = buildVisitReport(t, -1, FakeLookup());
        QCOMPARE(r.IpLbl, cp1251("IP адрес:   "));
        QCOMPARE(r.Proxylbl, cp1251("Прокси:   "));
        QCOMPARE(r.Wholbl, cp1251("Доп. Информация:   "));
        QVERIFY(r.Headlbl.isEmpty() && r.UsrAgentlbl.isEmpty());
        QVERIFY(r.TraceView.isEmpty() && r.WhoisTxt.isEmpty() && r.ProxyTxt.isEmpty());
        QVERIFY(r.failure.isEmpty());
    }

    void browserLine_data() {
        QTest::addColumn<QByteArray>("headers");
        QTest::addColumn<QByteArray>("shown");
        // An agent in the first line is shown up to and including its CR; only the LF is dropped.
        QTest::newRow("agent first")
            << QByteArray("User-Agent: X (a)\r\nHost: h\r\n") << QByteArray("User-Agent: X (a)\r");
        // An agent further down is cut differently: the text starts at the LF before it and ends
        // just before the ")".
        QTest::newRow("agent later, its own )")
            << QByteArray("Host: h\r\nUser-Agent: M (W; x) G\r\n")
            << QByteArray("\nUser-Agent: M (W; x");
        QTest::newRow("agent later, no )")
            << QByteArray("Host: h\r\nUser-Agent: M\r\n") << QByteArray();
        // The first ")" of all the headers counts. Here it stands before the agent, so nothing is
        // shown although the agent has one of its own.
        QTest::newRow(") before the agent")
            << QByteArray("X: (y)\r\nUser-Agent: M (z)\r\n") << QByteArray();
        // Without an agent the first header line is shown, with its CR LF.
        QTest::newRow("no agent") << QByteArray("Host: h\r\nAccept: */*\r\n")
                                  << QByteArray("Host: h\r\n");
        // With no line end to cut at, a single byte is left of the header.
        QTest::newRow("no agent, no CR") << QByteArray("Host: h") << QByteArray("H");
        QTest::newRow("empty") << QByteArray() << QByteArray();
        // This search minds the case, so the line is treated as a first line without an agent and
        // keeps its CR LF. userAgentOf below ignores case.
        QTest::newRow("lower case is no agent")
            << QByteArray("user-agent: M (x)\r\n") << QByteArray("user-agent: M (x)\r\n");
    }
    void browserLine() {
        QFETCH(QByteArray, headers);
        QFETCH(QByteArray, shown);
        // The namespace is needed because the test method of the same name hides the function.
        QCOMPARE(vantorel::browserLine(headers), cp1251("Браузер пользователя ") + shown);
    }

    void userAgentOf_data() {
        QTest::addColumn<QByteArray>("headers");
        QTest::addColumn<QByteArray>("agent");
        QTest::newRow("later line, blanks around")
            << QByteArray("Host: h\r\nUser-Agent: \t M (x) \r\n") << QByteArray("M (x)");
        QTest::newRow("any case") << QByteArray("uSER-aGENT:M\r\n") << QByteArray("M");
        QTest::newRow("first line wins")
            << QByteArray("User-Agent: a\r\nUser-Agent: b\r\n") << QByteArray("a");
        QTest::newRow("a line's start only")
            << QByteArray("X-User-Agent: a\r\nuser-agent: b") << QByteArray("b");
        // A name with nothing before the LF does not count as found, so the search goes on to the
        // next line.
        QTest::newRow("no value before LF: next line")
            << QByteArray("User-Agent:\nUser-Agent: b\n") << QByteArray("b");
        // The CR counts as a value here, which ends the search at the first line; trimming then
        // leaves it empty.
        QTest::newRow("CR as the value: empty")
            << QByteArray("User-Agent:\r\nUser-Agent: b\r\n") << QByteArray();
        QTest::newRow("no agent") << QByteArray("Host: h\r\n") << QByteArray();
    }
    void userAgentOf() {
        QFETCH(QByteArray, headers);
        QFETCH(QByteArray, agent);
        QCOMPARE(vantorel::userAgentOf(headers).toByteArray(), agent);
    }

    void whoisLines_data() {
        QTest::addColumn<QByteArray>("whois");
        QTest::addColumn<QList<QByteArray>>("lines");
        QTest::newRow("LF drops blank lines")
            << QByteArray("a\n\nb\n") << QList<QByteArray>{"a", "b"};
        // Only LF separates lines, so a blank line still holds its CR and is not dropped as empty.
        QTest::newRow("CR LF keeps them with their CR")
            << QByteArray("a\r\n\r\nb\r\n") << QList<QByteArray>{"a\r", "\r", "b\r"};
        QTest::newRow("last line without end")
            << QByteArray("\na\nb") << QList<QByteArray>{"a", "b"};
        QTest::newRow("marker") << QByteArray("error") << QList<QByteArray>{"error"};
        QTest::newRow("not yet") << QByteArray() << QList<QByteArray>{};
    }
    void whoisLines() {
        QFETCH(QByteArray, whois);
        QFETCH(QList<QByteArray>, lines);
        QCOMPARE(vantorel::whoisLines(whois), lines);
    }

    void proxyLine_data() {
        QTest::addColumn<QByteArray>("env");
        QTest::addColumn<int>("lines");
        QTest::addColumn<QByteArray>("proxy");
        // The proxy shown is the line before the last, and a CR at the very end starts no further
        // line. Three lines give the second, two give the first, and one line gives none.
        QTest::newRow("three lines") << QByteArray("A=1\rB=2\rC=3\r") << 3 << QByteArray("B=2");
        QTest::newRow("last without CR") << QByteArray("A\rB") << 2 << QByteArray("A");
        QTest::newRow("empty middle line") << QByteArray("A\r\rC\r") << 3 << QByteArray();
        QTest::newRow("one line") << QByteArray("A=1\r") << 1 << QByteArray();
        QTest::newRow("marker") << QByteArray("Error. FUCK!!. AS!!!") << 1 << QByteArray();
        QTest::newRow("empty") << QByteArray() << 0 << QByteArray();
    }
    void proxyLine() {
        QFETCH(QByteArray, env);
        QFETCH(int, lines);
        QFETCH(QByteArray, proxy);
        VisitTables t;
        t.Visits.at(0).IP = "1.2.3.4";
        t.EnvDumps.at(0).KeyValue = env;
        const VisitReport r = buildVisitReport(t, 0, FakeLookup());
        QCOMPARE(r.ProxyTxt.size(), lines);
        QCOMPARE(r.Proxylbl, cp1251("Прокси:   ") + proxy);
    }

    void visitWithRouteAndMap() {
        VisitTables t;
        TVisitRecord& v = t.Visits.at(1);
        v.IP = "1.2.3.4";
        v.Time = "12:00:00 01.02.2026";
        v.Document = "/a.html";
        v.Other = "User-Agent: <img src=x>\r\n";
        v.Whois = QByteArray("inetnum: 1.2.3.0\n");
        for (int k = 0; k < 3; ++k)
            setHop(t, 1, k, "10.0.0." + QByteArray::number(k));
        RecordingMap map;
        const VisitReport r = buildMappedReport(t, 1, FakeLookup(), map);
        QCOMPARE(r.IpLbl, cp1251("IP адрес:   ") + "1.2.3.4");
        QCOMPARE(r.Addrlbl, cp1251("Местоположение:   ") + "NC1.2.3.4");
        QCOMPARE(r.TimeLbl, cp1251("Время:   ") + "12:00:00 01.02.2026");
        QCOMPARE(r.Requestlbl, cp1251("Запрос на:   ") + "/a.html");
        QCOMPARE(r.Headlbl, v.Other);
        // The separator follows each address, the last one too.
        QCOMPARE(r.Tracelbl, cp1251("Путь:   ") + "10.0.0.0  -  10.0.0.1  -  10.0.0.2  -  ");
        QCOMPARE(r.TraceView.size(), 3);
        QCOMPARE(r.TraceView[2][3], QByteArray("NC10.0.0.2"));
        // The reset must come first, and the hops follow in slot order.
        QCOMPARE(map.calls, (QList<QByteArray>{"reset", "C10.0.0.0 NC10.0.0.0",
                                               "C10.0.0.1 NC10.0.0.1", "C10.0.0.2 NC10.0.0.2"}));
        QCOMPARE(r.WhoisTxt, QList<QByteArray>{"inetnum: 1.2.3.0"});
    }

    void fullRouteAndUnplaceableHop() {
        VisitTables t;
        t.Visits.at(0).IP = "1.2.3.4";
        // With every slot taken there is no empty one to mark the route's end, so the report has
        // to stop at HopSlots by itself.
        for (int k = 0; k < HopSlots; ++k)
            setHop(t, 0, k, "10.0.0.1");
        QCOMPARE(buildVisitReport(t, 0, FakeLookup()).TraceView.size(), HopSlots);

        // Slots 0 and 1 stay good and those after 2 stay filled. The unreadable hop still gets its
        // row, without a place name, but it is the last row and is not drawn.
        setHop(t, 0, 2, "bad");
        RecordingMap map;
        const VisitReport r = buildMappedReport(t, 0, FakeLookup(), map);
        QCOMPARE(r.TraceView.size(), 3);
        QCOMPARE(r.TraceView[2][1], QByteArray("bad"));
        QVERIFY(r.TraceView[2][3].isEmpty());
        QCOMPARE(map.calls.size(), 3); // reset and two hops
        QVERIFY(r.failure.isEmpty());
    }

    void failuresStopTheRebuild() {
        VisitTables t;
        t.Visits.at(0).IP = "bad.1";
        t.Visits.at(0).Time = "T";
        VisitReport r = buildVisitReport(t, 0, FakeLookup());
        QCOMPARE(r.failure, QByteArray("'bad.1' is not a valid integer value"));
        // The address label is set before the lookup that fails, and the time label after it, so
        // the first is filled and the second keeps its bare caption.
        QCOMPARE(r.IpLbl, cp1251("IP адрес:   ") + "bad.1");
        QCOMPARE(r.TimeLbl, cp1251("Время:   "));

        t.Visits.at(0).IP = "1.2.3.4";
        RecordingMap map;
        // The map is reset before any label is filled, so this failure leaves even the address
        // label bare.
        map.failReset = true;
        r = buildMappedReport(t, 0, FakeLookup(), map);
        QCOMPARE(r.failure, QByteArray("Cannot open file ./Data/Geo/BluePlanet.bmp"));
        QCOMPARE(r.IpLbl, cp1251("IP адрес:   "));
    }

    // A query kept under --pass-query follows the document, as the visitor
    // asked for the page.
    void requestShowsAKeptQuery() {
        VisitTables t;
        t.Visits.at(0).IP = "1.2.3.4";
        t.Visits.at(0).Document = "/search";
        const QByteArray caption = cp1251("Запрос на:   ");
        QCOMPARE(buildVisitReport(t, 0, FakeLookup()).Requestlbl, caption + "/search");
        // The "?" comes from the report and appears only with a query; the markup passes through
        // unchanged.
        t.Visits.at(0).Query = "q=<b>&x";
        QCOMPARE(buildVisitReport(t, 0, FakeLookup()).Requestlbl, caption + "/search?q=<b>&x");
    }

    void jsonKeepsEveryByteAsText() {
        VisitTables t;
        t.Visits.at(0).IP = "1.2.3.4";
        // E9 would open a three-byte UTF-8 character, but the CR after 98 breaks it off. Both
        // bytes are therefore read singly: E9 as the Cyrillic letter U+0439, and 98, which
        // Windows-1251 leaves unassigned, as U+0098.
        t.Visits.at(0).Other = "User-Agent: <b>\xE9\x98\r\n";
        setHop(t, 0, 0, "10.0.0.1");
        const QJsonObject json =
            QJsonDocument::fromJson(reportJson(buildVisitReport(t, 0, FakeLookup()))).object();
        QCOMPARE(json.value(u"Headlbl").toString(),
                 QStringLiteral(u"User-Agent: <b>\u0439\u0098\r\n"));
        QCOMPARE(json.value(u"TraceView").toArray().at(0).toArray().size(), 4);
        QCOMPARE(json.value(u"Tracelbl").toString(), QStringLiteral(u"Путь:   10.0.0.1  -  "));
        QVERIFY(json.value(u"WhoisTxt").isArray());
        // A key added to or taken from the JSON changes this count.
        QCOMPARE(json.keys().size(), 12);
    }

    // The visitor's texts keep their UTF-8 and read other bytes as
    // Windows-1251; the program's own words and place names stay Windows-1251.
    void jsonReadsVisitorUtf8() {
        VisitTables t;
        TVisitRecord& v = t.Visits.at(0);
        v.IP = "1.2.3.4";
        // C3 BC is a whole UTF-8 character, while CF has no byte following it and is read as
        // Windows-1251.
        v.Document = "/D\xc3\xbc/\xcf";
        // Both encodings stand in one value, so the choice cannot be made once for the whole text.
        v.Other = "User-Agent: D\xc3\xbcsseldorf\r\nX-City: " + cp1251("Дюссельдорф") + "\r\n";
        v.Whois = QByteArray("descr: D\xc3\xbcsseldorf\n") + cp1251("descr: Москва\n");
        // The second CR at the end makes an empty third line, which puts CITY before the last,
        // where the proxy is taken from.
        t.EnvDumps.at(0).KeyValue = QByteArray("A=1\rCITY=D\xc3\xbcsseldorf\r\r");
        const QJsonObject json =
            QJsonDocument::fromJson(reportJson(buildVisitReport(t, 0, FakeLookup()))).object();
        QCOMPARE(json.value(u"Headlbl").toString(),
                 u"User-Agent: Düsseldorf\r\nX-City: Дюссельдорф\r\n"_s);
        QCOMPARE(json.value(u"Requestlbl").toString(), u"Запрос на:   /Dü/П"_s);
        QCOMPARE(json.value(u"WhoisTxt").toArray(),
                 (QJsonArray{u"descr: Düsseldorf"_s, u"descr: Москва"_s}));
        QCOMPARE(json.value(u"Proxylbl").toString(), u"Прокси:   CITY=Düsseldorf"_s);
        QCOMPARE(json.value(u"Addrlbl").toString(), u"Местоположение:   NC1.2.3.4"_s);
    }
};

QTEST_APPLESS_MAIN(TestVisitReport)
#include "test_visit_report.moc"
