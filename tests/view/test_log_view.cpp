// The view's answers, request by request: access, safety headers, the visit
// list's paging and filters, the report, the route map, statistics, news.
#include "tests/map_fixture.h"

#include "core/text.h"
#include "report/geo_lookup.h"
#include "report/report_json.h"
#include "view/bar_chart.h"
#include "view/log_view.h"
#include "view/svg_text.h"

#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QtTest>

using namespace vantorel;

using namespace Qt::StringLiterals;

namespace {

// One response taken apart by ask(): head is the status line and the header lines without the
// blank line after them. A status that is not a number reads as 0.
struct Answer {
    int status = 0;
    QByteArray head;
    QByteArray body;
    // Gives the first header of that name, compared without regard to case. Lines are split at
    // '\n' alone, so trimmed() also takes off the '\r' left at the end. A missing header and an
    // empty one both compare equal to an empty array.
    QByteArray header(const QByteArray& name) const {
        for (const QByteArray& line : head.split('\n'))
            if (line.toLower().startsWith(name.toLower() + ':'))
                return line.mid(name.size() + 1).trimmed();
        return {};
    }
    // A body that is not a JSON object gives an empty object, so later lookups yield 0 or empty
    // values and the comparison fails there.
    QJsonObject json() const { return QJsonDocument::fromJson(body).object(); }
};

// Sends one request straight to the view, with no socket between. The headers must be whole lines,
// each with its CRLF, because the blank line that ends the block is added here.
Answer ask(LogView& view, const QByteArray& target, const QByteArray& headers = {},
           const QByteArray& method = "GET") {
    // A loopback Host is put in unless the caller's headers begin with "Host:"; a Host further
    // down would come on top of this one.
    const QByteArray host = headers.startsWith("Host:") ? QByteArray() : "Host: 127.0.0.1:8081\r\n";
    HttpRequest request{method, target, host + headers + "\r\n"};
    const QByteArray bytes = view.respond(request);
    const qsizetype end = bytes.indexOf("\r\n\r\n");
    Answer a;
    a.head = bytes.left(end);
    a.body = bytes.mid(end + 4);
    // The code follows the nine characters of "HTTP/1.1 ", so "HTTP/1.1 200 OK" gives 200.
    a.status = a.head.mid(9, 3).toInt();
    return a;
}

// Keeps the order of the rows, so a comparison checks the sorting as well as the selection.
QList<int> positions(const QJsonObject& list) {
    QList<int> out;
    for (const QJsonValue& row : list.value(QLatin1String("rows")).toArray())
        out.append(row.toObject().value(QLatin1String("n")).toInt());
    return out;
}

// A list of one label and its count, as the statistics give it.
QJsonArray counts(const char16_t* label, int n) {
    // The pair is wrapped in a list so that a top list with one entry can be compared whole; where
    // only the entry is wanted, the tests take first().
    QJsonArray pair;
    pair.append(QString::fromUtf16(label));
    pair.append(n);
    QJsonArray list;
    list.append(pair);
    return list;
}

// Counts down with both ends included, the order in which the list shows visits: range(19, 0) is
// 20 positions, 19 first.
QList<int> range(int from, int downTo) {
    QList<int> out;
    for (int p = from; p >= downTo; --p)
        out.append(p);
    return out;
}

} // namespace

// Every test fills tables_ through addVisit and asks a LogView built over it. The view reads the
// tables as they are at each request, so visits may also be added after it is built. The map
// fixture comes before the lookup and the view in each test because both are made from its tables.
class TestLogView : public QObject {
    Q_OBJECT
    VisitTables tables_;

    // Appends at the next position; the first visit of a test gets position 0, which is the n of
    // the requests. An empty whois makes the visit count as still being investigated.
    void addVisit(const QByteArray& ip, const QByteArray& time, const QByteArray& document,
                  const QByteArray& agent, const QByteArray& whois = "whois text") {
        const int p = ++tables_.VisitIndex;
        TVisitRecord& v = tables_.Visits.at(p);
        v.IP = ip;
        v.Time = time;
        v.Document = document;
        // The agent is pasted in unchanged, so a caller can add header lines by putting
        // "\r\nReferer: ..." after it. The Host is "example" for every visit, which decides which
        // referrers count as this site.
        v.Other = "Host: example\r\nUser-Agent: " + agent + "\r\n\r\n";
        v.Whois = whois;
    }

private Q_SLOTS:
    // Qt Test calls this before every test function and every data row, so positions start again
    // at 0 each time.
    void init() {
        // The object is destroyed and built anew in the same storage. The two lines belong
        // together: between them there is no live object, and the test class destroys tables_ once
        // more at its end.
        tables_.~VisitTables();
        new (&tables_) VisitTables;
    }

    void everyAnswerCarriesTheSafetyHeaders() {
        MapFixture fixture;
        const GeoLookup lookup(fixture.geo);
        addVisit("10.0.0.1", "10:00:00 16.12.2026", "/", "Lynx");
        LogView view(tables_, fixture.geo, lookup, ViewAccess::loopback(8081));
        // Each target with the start of its expected content type. The pages with n=0 need the one
        // visit added above.
        const std::pair<const char*, const char*> pages[] = {
            {"/", "text/html"},
            {"/visit.html?n=0", "text/html"},
            {"/stats.html", "text/html"},
            {"/view.js", "text/javascript"},
            {"/view.css", "text/css"},
            {"/api/visits", "application/json"},
            {"/api/visit?n=0", "application/json"},
            {"/api/stats", "application/json"},
            {"/chart/hours.svg", "image/svg+xml"},
            {"/map.png", "image/png"},
            {"/route.svg?n=0", "image/svg+xml"},
            {"/events", "text/event-stream"},
        };
        for (const auto& [target, type] : pages) {
            const Answer a = ask(view, target);
            QCOMPARE(a.status, 200);
            // Only the beginning is compared, so a charset may follow the type.
            QVERIFY2(a.header("Content-Type").startsWith(type), target);
            QCOMPARE(a.header("Content-Security-Policy"), QByteArray("default-src 'self'"));
            QCOMPARE(a.header("X-Content-Type-Options"), QByteArray("nosniff"));
            QCOMPARE(a.header("Content-Length").toInt(), a.body.size());
        }
        // The pages hold no script of their own and load only ours.
        const QByteArray index = ask(view, "/").body;
        QVERIFY(index.contains("<script src=\"/view.js\" defer></script>"));
        // Together with the line above, this rules out a second script element, inline or loaded.
        QCOMPARE(index.count("<script"), 1);
        // innerHTML would parse a visitor's text as markup, so the script must not contain the
        // word at all.
        QVERIFY(!ask(view, "/view.js").body.contains("innerHTML"));

        QCOMPARE(ask(view, "/nothing").status, 404);
        // The log holds position 0 only, so 1 is just past its end and -1 just before its start.
        QCOMPARE(ask(view, "/api/visit?n=1").status, 404);
        QCOMPARE(ask(view, "/api/visit?n=-1").status, 404);
        const Answer post = ask(view, "/api/visits", "Content-Length: 0\r\n", "POST");
        QCOMPARE(post.status, 405);
        QCOMPARE(post.header("Allow"), QByteArray("GET, HEAD"));
        // HEAD gives the headers a GET would give, the length included, but no body.
        const Answer head = ask(view, "/api/visits", {}, "HEAD");
        QCOMPARE(head.status, 200);
        QVERIFY(head.body.isEmpty());
        QVERIFY(head.header("Content-Length").toInt() > 0);
    }

    void access_data() {
        QTest::addColumn<bool>("token");
        QTest::addColumn<QByteArray>("target");
        QTest::addColumn<QByteArray>("headers");
        QTest::addColumn<int>("status");
        // The same token that access() gives the view; the wrong ones below differ from it in the
        // last character or stop short.
        const QByteArray right = "cafe0123";
        QTest::newRow("loopback") << false << QByteArray("/") << QByteArray() << 200;
        // Loopback names, alone or with the view's port, and names a page
        // elsewhere could point at 127.0.0.1 (DNS rebinding).
        const std::pair<const char*, int> hosts[] = {
            {"127.0.0.1", 200},
            {"127.0.0.1:8081", 200},
            {"LOCALHOST", 200},
            {"localhost:8081", 200},
            {"[::1]", 200},
            {"[::1]:8081", 200},
            {"evil.example:8081", 403},
            {"127.attacker.example", 403},
            {"127.0.0.1.attacker.example", 403},
            {"localhost.attacker.example:8081", 403},
            {"127.0.0.2", 403},
            {"127.0.0.1:8082", 403},
            {"127.0.0.1:", 403},
            {"[::1].attacker.example", 403},
            {"localhost@attacker.example", 403},
            {"", 403},
        };
        // Each row brings its own Host line, which keeps ask() from adding the loopback one.
        for (const auto& [host, status] : hosts)
            QTest::addRow("loopback, Host \"%s\"", host)
                << false << QByteArray("/") << QByteArray("Host: ") + host + "\r\n"
                << status;
        QTest::newRow("no token") << true << QByteArray("/api/visits") << QByteArray() << 401;
        QTest::newRow("wrong token in the address")
            << true << QByteArray("/?token=cafe0124") << QByteArray() << 401;
        // A correct beginning is not enough: the token has to match over its full length.
        QTest::newRow("shorter token") << true << QByteArray("/?token=cafe") << QByteArray() << 401;
        QTest::newRow("wrong cookie")
            << true << QByteArray("/") << QByteArray("Cookie: vantorel_view=cafe0124\r\n") << 401;
        // The right token in the address is answered with a redirect that sets the cookie, so the
        // address the browser ends at no longer holds the token.
        QTest::newRow("token in the address")
            << true << QByteArray("/?token=" + right) << QByteArray() << 303;
        QTest::newRow("token on the statistics page")
            << true << QByteArray("/stats.html?token=" + right) << QByteArray() << 303;
        // Decoded, this path holds a line break and a header of its own. The answer must redirect
        // to "/" and carry only the view's one cookie.
        QTest::newRow("token on a path with a line break")
            << true << QByteArray("/%0d%0aSet-Cookie:%20a=b?token=" + right) << QByteArray() << 303;
        // The view's cookie is found behind another one in the same header.
        QTest::newRow("cookie") << true << QByteArray("/api/visits")
                                << QByteArray("Cookie: a=b; vantorel_view=" + right + "\r\n")
                                << 200;
    }
    void access() {
        QFETCH(bool, token);
        QFETCH(QByteArray, target);
        QFETCH(QByteArray, headers);
        QFETCH(int, status);
        MapFixture fixture;
        const GeoLookup lookup(fixture.geo);
        LogView view(tables_, fixture.geo, lookup,
                     token ? ViewAccess::withToken("cafe0123") : ViewAccess::loopback(8081));
        const Answer a = ask(view, target, headers);
        QCOMPARE(a.status, status);
        if (status == 303) {
            // The statistics page is kept as the target of the redirect; the other targets in the
            // table lead to "/".
            QCOMPARE(a.header("Location"),
                     QByteArray(target.startsWith("/stats.html") ? "/stats.html" : "/"));
            // header() returns only the first match, so the count is what would reveal a second
            // cookie line.
            QCOMPARE(a.head.count("Set-Cookie"), 1);
            QCOMPARE(a.header("Set-Cookie"),
                     QByteArray("vantorel_view=cafe0123; Path=/; HttpOnly; SameSite=Strict"));
        }
        // The refusal must not give away the token it asked for.
        if (status == 401)
            QVERIFY(!a.body.contains("cafe0123"));
    }

    // Starts from an existing file that others may read, so that writing the token has to narrow
    // the permissions and not just create a file with the right ones.
    void tokenFileIsTheOwnersAlone() {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("view-token"));
        QFile old(path);
        QVERIFY(old.open(QIODevice::WriteOnly));
        old.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                           QFileDevice::ReadOther);
        old.close();
        const QByteArray token = ViewAccess::newToken();
        QCOMPARE(token.size(), 64);
        // Two calls must differ, so the token cannot be a constant.
        QVERIFY(token != ViewAccess::newToken());
        QVERIFY(ViewAccess::writeTokenFile(path, token));
        // Qt reports the rights of the current user beside those of the owner. The test's process
        // owns the file, so both pairs are set and nothing remains for group or others.
        QCOMPARE(QFileInfo(path).permissions(), QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                                    QFileDevice::ReadUser | QFileDevice::WriteUser);
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), token + '\n');
    }

    void pagesAndFilters_data() {
        QTest::addColumn<QByteArray>("query");
        QTest::addColumn<int>("matching");
        QTest::addColumn<QList<int>>("shown");
        // Visits 0..119: 10.0.0.x (Town) for even positions, 10.0.1.x
        // (Germany) for odd ones; document /page/<p mod 10>; a browser
        // "Lynx" every third visit; one visit a minute from 10:00.
        QTest::newRow("first page") << QByteArray() << 120 << range(119, 70);
        // Pages count from 0 and hold 50 visits by default: page 2 skips 119 to 70 and 69 to 20,
        // which leaves the last 20.
        QTest::newRow("third page") << QByteArray("page=2") << 120 << range(19, 0);
        QTest::newRow("past the end") << QByteArray("page=9") << 120 << QList<int>();
        // Page 1 of size 3 skips 119, 118 and 117.
        QTest::newRow("page size") << QByteArray("size=3&page=1") << 120 << range(116, 114);
        QTest::newRow("size capped") << QByteArray("size=100000") << 120 << range(119, 0);
        QTest::newRow("address") << QByteArray("ip=10.0.1.11") << 6
                                 << QList<int>{119, 117, 115, 113, 111, 11};
        QTest::newRow("place, any case")
            << QByteArray("place=germ&size=2") << 60 << QList<int>{119, 117};
        // The value is percent-decoded to /page/7, which every tenth visit asked for: 12 of 120.
        QTest::newRow("document") << QByteArray("document=%2Fpage%2F7&size=3") << 12
                                  << QList<int>{117, 107, 97};
        QTest::newRow("browser") << QByteArray("browser=LYNX&size=2") << 40 << QList<int>{117, 114};
        // Both ends count. Positions 65 to 67 have the same minutes but a year later, so they stay
        // out.
        QTest::newRow("time span")
            << QByteArray("from=2026-12-16T10:05&to=2026-12-16T10:07") << 3 << QList<int>{7, 6, 5};
        // The filters are joined by "and": Town needs an even position and Lynx a multiple of 3,
        // so multiples of 6 remain, and the time span stops them at 30.
        QTest::newRow("all at once")
            << QByteArray("place=town&browser=lynx&from=2026-12-16T10:00&to=2026-12-16T10:30") << 6
            << QList<int>{30, 24, 18, 12, 6, 0};
        // The page number is no error even when nothing matches: the list is just empty.
        QTest::newRow("no match, page past it")
            << QByteArray("document=none&page=3") << 0 << QList<int>();
        // A top list's link: its key whole, not a part of a document.
        QTest::newRow("exact document")
            << QByteArray("is_document=%2Fpage%2F7&size=1") << 12 << QList<int>{117};
        // As a part, this text would match every visit; as a whole key it is no visit's document.
        QTest::newRow("exact document, a part of one")
            << QByteArray("is_document=%2Fpage%2F") << 0 << QList<int>();
        // The key is the browser as the statistics count it, name and major version, so the agent
        // "Lynx/2.9" is found under "Lynx 2".
        QTest::newRow("exact browser")
            << QByteArray("is_browser=Lynx%202&size=1") << 40 << QList<int>{117};
        QTest::newRow("bots hidden, none here")
            << QByteArray("bots=hide&size=1") << 120 << QList<int>{119};
        // Broken escapes are no error either: the values simply match no visit.
        QTest::newRow("malformed escapes")
            << QByteArray("is_browser=%E0%&document=%&bots=%zz") << 0 << QList<int>();
    }
    void pagesAndFilters() {
        QFETCH(QByteArray, query);
        QFETCH(int, matching);
        QFETCH(QList<int>, shown);
        MapFixture fixture;
        const GeoLookup lookup(fixture.geo);
        for (int p = 0; p < 120; ++p)
            addVisit("10.0." + QByteArray::number(p % 2) + '.' + QByteArray::number(p),
                     QByteArray("10:") + QByteArray::number(p % 60).rightJustified(2, '0') +
                         ":00 16.12.202" + (p < 60 ? '6' : '7'),
                     "/page/" + QByteArray::number(p % 10), p % 3 == 0 ? "Lynx/2.9" : "Other");
        LogView view(tables_, fixture.geo, lookup, ViewAccess::loopback(8081));
        const QJsonObject list = ask(view, "/api/visits?" + query).json();
        QCOMPARE(list.value(QLatin1String("matching")).toInt(), matching);
        QCOMPARE(positions(list), shown);
        // newest is the last position of the log, whatever the filter leaves.
        QCOMPARE(list.value(QLatin1String("newest")).toInt(), 119);
    }

    void filteredListFollowsNewVisits() {
        MapFixture fixture;
        const GeoLookup lookup(fixture.geo);
        LogView view(tables_, fixture.geo, lookup, ViewAccess::loopback(8081));
        // Returns the number of matches and the positions shown, since a page can show fewer than
        // match.
        const auto shown = [&](const QByteArray& query) {
            const QJsonObject list = ask(view, "/api/visits?" + query).json();
            return std::pair(list.value(QLatin1String("matching")).toInt(), positions(list));
        };
        addVisit("10.0.0.1", "10:00:00 16.12.2026", "/a", "Lynx");
        addVisit("10.0.0.2", "10:00:01 16.12.2026", "/b", "Lynx");
        QCOMPARE(shown("document=/a"), std::pair(1, QList<int>{0}));
        // Added after the filter has been asked once: what the view kept from that answer has to
        // be extended by these two visits, not reused as it is.
        addVisit("10.0.0.3", "10:00:02 16.12.2026", "/a", "Lynx");
        addVisit("10.0.0.4", "10:00:03 16.12.2026", "/c", "Lynx");
        QCOMPARE(shown("document=/a"), std::pair(2, QList<int>{2, 0}));
        // Same filter, other page: of the matches 2 and 0, page 1 of size 1 shows the second.
        QCOMPARE(shown("document=/a&size=1&page=1"), std::pair(2, QList<int>{0}));
        // More filters than are kept: each still sees every visit.
        for (const char* other : {"/b", "/c", "/d", "/e", "/f"})
            shown(QByteArray("document=") + other);
        addVisit("10.0.0.5", "10:00:04 16.12.2026", "/a", "Lynx");
        QCOMPARE(shown("document=/a"), std::pair(3, QList<int>{4, 2, 0}));
        QCOMPARE(shown("document=/c"), std::pair(1, QList<int>{3}));
        // A part and a whole key of the same text are filters apart.
        addVisit("10.0.0.6", "10:00:05 16.12.2026", "/ab", "Lynx");
        // "/ab" contains "/a", so the part finds four visits and the whole key three. The part is
        // asked once more afterwards, to show that the key's result has not taken its place.
        QCOMPARE(shown("document=/a").first, 4);
        QCOMPARE(shown("is_document=/a").first, 3);
        QCOMPARE(shown("document=/a").first, 4);
    }

    // Every entry of every top list, and the not-located figure, link to
    // the very visits they count; hiding the bots leaves the humans.
    void topListsLinkToTheirVisits() {
        MapFixture fixture;
        const GeoLookup lookup(fixture.geo);
        const QByteArray firefox = "Mozilla/5.0 (X11; Linux x86_64; rv:121.0) Gecko/20100101 "
                                   "Firefox/121.0";
        const QByteArray googlebot =
            "Mozilla/5.0 (compatible; Googlebot/2.1; +http://www.google.com/bot.html)";
        addVisit("10.0.0.1", "10:00:00 16.12.2026", "/a", firefox);
        addVisit("10.0.0.2", "10:00:01 16.12.2026", "/ab", googlebot);
        // The Referer line travels in the agent argument, which addVisit puts into the header
        // block unchanged.
        addVisit("10.0.1.1", "10:00:02 16.12.2026", "/a",
                 firefox + "\r\nReferer: https://www.Search.example/?q=1");
        addVisit("10.0.3.1", "10:00:03 16.12.2026", cp1251("/путь"), cp1251("Дюссельдорф"));
        // The space, '+', '&' and '%' all have a meaning in a query, so the link works only if it
        // escapes each of them.
        addVisit("10.9.9.9", "10:00:04 16.12.2026", "/%D0%BF a+b&c", googlebot);
        addVisit("10.9.9.8", "10:00:05 16.12.2026", "/a", "D\xc3\xbcsseldorf");
        LogView view(tables_, fixture.geo, lookup, ViewAccess::loopback(8081));
        // The count covers all matches, so a page of one visit is enough.
        const auto matching = [&](const QByteArray& query) {
            return ask(view, "/api/visits?size=1&" + query)
                .json()[QLatin1String("matching")]
                .toInt();
        };
        const QJsonObject stats = ask(view, "/api/stats").json();
        const QJsonObject links = stats[QLatin1String("links")].toObject();
        int counted = 0;
        // Follows each link the statistics offer and compares the number of visits behind it with
        // the number printed beside the label. Entry i and query i belong together, hence the
        // check that the lists are equally long.
        for (const char* top : {"countries", "cities", "documents", "browsers", "systems",
                                "devices", "referrers", "networks"}) {
            const QJsonArray entries = stats[QLatin1String(top)].toArray();
            const QJsonArray queries = links[QLatin1String(top)].toArray();
            QCOMPARE(queries.size(), entries.size());
            for (qsizetype i = 0; i < entries.size(); ++i) {
                const QByteArray query = queries[i].toString().toLatin1();
                QVERIFY2(!query.isEmpty(), top);
                QVERIFY2(matching(query) == entries[i][1].toInt(), query.constData());
                counted += entries[i][1].toInt();
            }
        }
        // Each visit in each list, the places' but for the two not located,
        // the networks' but for the three in none.
        QCOMPARE(stats[QLatin1String("notLocated")].toInt(), 2);
        // Five lists count all 6 visits, 30 in all. Countries and cities share the 4 located
        // visits, as each counts in one of the two, and the networks have 3: together 37. The sum
        // would reveal a list that came back empty and so passed the loop unchecked.
        QCOMPARE(counted, 5 * 6 + 6 - 2 + 6 - 3);
        QCOMPARE(
            stats[QLatin1String("networks")].toArray(),
            (QJsonArray{QJsonArray{u"AS64500 Example Net"_s, 2}, QJsonArray{u"AS64501"_s, 1}}));
        QCOMPARE(matching(links[QLatin1String("notLocated")].toString().toLatin1()), 2);
        // Hiding the bots must leave exactly the visits that the statistics call humans.
        QCOMPARE(matching("bots=hide"), stats[QLatin1String("humans")].toInt());
        // Filters that exclude each other give an empty list.
        QCOMPARE(matching("bots=hide&is_device=bot"), 0);

        // The list names the keys it is narrowed to, as the page shows them.
        const QJsonObject list =
            ask(view, "/api/visits?is_city=" + cp1251("Village").toPercentEncoding() +
                          "&is_document=" + cp1251("/путь").toPercentEncoding())
                .json();
        QCOMPARE(positions(list), QList<int>{3});
        // Each pair is the caption and the key as readable text. The document comes before the
        // city although the query names the city first, so the order is the view's own.
        QCOMPARE(list[QLatin1String("exact")].toArray(),
                 (QJsonArray{QJsonArray{u"Запрос на"_s, u"/путь"_s},
                             QJsonArray{u"Город"_s, u"Village"_s}}));
    }

    // Walks over the log cut into turns by a spent budget give what one
    // whole walk gives, with visits taken between the turns.
    void workInTurnsAnswersAsAWhole() {
        MapFixture fixture;
        const GeoLookup lookup(fixture.geo);
        // Enough visits that the walk cannot end within one turn; the differing divisors mix
        // addresses, documents and agents.
        for (int i = 0; i < 2000; ++i)
            addVisit("10.0.0." + QByteArray::number(i % 200), "10:00:00 16.12.2026",
                     "/d" + QByteArray::number(i % 7), i % 3 ? "Lynx" : "Firefox");
        for (const char* target : {"/api/visits?document=/d3&browser=fire", "/api/visits?ip=.1",
                                   "/api/stats", "/chart/days.svg"}) {
            const HttpRequest request{"GET", target, "Host: localhost\r\n\r\n"};
            LogView inTurns(tables_, fixture.geo, lookup, ViewAccess::loopback(8081));
            int turns = 0;
            std::optional<QByteArray> answer;
            // An empty result means that the work is not finished and the same request has to be
            // made again on the same view, which keeps its place. A budget of 0 ms is spent at
            // once, so each call goes as short a way as it can.
            while (!(answer = inTurns.respond(request, WorkBudget::milliseconds(0)))) {
                // Each turn has to get at least one stride further; this bound turns a walk that
                // makes no progress into a failure instead of an endless loop.
                QVERIFY2(++turns < 2000 / WorkBudget::Stride + 2, target);
                if (turns == 2) // a visit taken between two turns
                    addVisit("10.0.0.3", "10:00:00 16.12.2026", "/d3", "Firefox");
            }
            // An answer given at the first call would not have tested the turns at all.
            QVERIFY2(turns > 0, target);
            // A fresh view has nothing kept from earlier turns. It sees the same log, the visit
            // added between the turns included, so the answers must agree byte for byte.
            LogView whole(tables_, fixture.geo, lookup, ViewAccess::loopback(8081));
            QCOMPARE(*answer, whole.respond(request));
        }
    }

    void hostileBytesComeBackAsTheirText() {
        MapFixture fixture;
        const GeoLookup lookup(fixture.geo);
        const QByteArray agent = "<script>alert(1)</script>\"><img src=x onerror=alert(2)>";
        const QByteArray document = "/\"><svg onload=alert(3)>&amp;";
        addVisit("10.0.0.1", "10:00:00 16.12.2026", document, agent, "");
        tables_.Visits.at(0).Other += cp1251("Кириллица: \xff\x01\r\n");
        LogView view(tables_, fixture.geo, lookup, ViewAccess::loopback(8081));

        const QJsonObject row =
            ask(view, "/api/visits").json()[QLatin1String("rows")].toArray()[0].toObject();
        // JSON carries the text unchanged: nothing is escaped for HTML here, so whoever shows it
        // has to treat it as text.
        QCOMPARE(row[QLatin1String("browser")].toString(), QString::fromLatin1(agent));
        QCOMPARE(row[QLatin1String("document")].toString(), QString::fromLatin1(document));
        QCOMPARE(row[QLatin1String("place")].toString(), QStringLiteral("Town"));
        QCOMPARE(row[QLatin1String("investigating")].toBool(), true);

        // The report: the --report model's texts, each as it is.
        const QJsonObject report = ask(view, "/api/visit?n=0").json();
        const QJsonObject model =
            QJsonDocument::fromJson(reportJson(buildVisitReport(tables_, 0, lookup))).object();
        // Every key of the model must be in the answer with an equal value; the answer may hold
        // more keys than the model.
        for (auto it = model.begin(); it != model.end(); ++it)
            QCOMPARE(report.value(it.key()), it.value());
        QVERIFY(report[QLatin1String("Headlbl")].toString().contains(QString::fromLatin1(agent)));
        // A default QJsonValue is null, which differs from the undefined value of a missing key.
        // So the key must be there, with null for a check that has no result yet.
        QCOMPARE(report[QLatin1String("reverseNameConfirmed")], QJsonValue());
        tables_.Visits.at(0).ReverseName = "<img src=x>.example";
        tables_.Visits.at(0).ReverseNameConfirmed = "0";
        const QJsonObject named = ask(view, "/api/visit?n=0").json();
        QCOMPARE(named[QLatin1String("reverseName")].toString(),
                 QStringLiteral("<img src=x>.example"));
        QCOMPARE(named[QLatin1String("reverseNameConfirmed")], QJsonValue(false));
        // The default "x" would come back for a missing key or a value that is no string; the
        // empty result shows that the key holds an empty string.
        QCOMPARE(named[QLatin1String("crawlerCheck")].toString(u"x"_s), QString());

        // A long visitor text is cut in the list, whole in the report.
        tables_.Visits.at(0).Document = '/' + QByteArray(5000, 'a');
        const QString cut = ask(view, "/api/visits")
                                .json()[QLatin1String("rows")]
                                .toArray()[0]
                                .toObject()[QLatin1String("document")]
                                .toString();
        // The stored document has 5001 characters, the slash and 5000 letters.
        QCOMPARE(cut.size(), 301);
        QVERIFY(ask(view, "/api/visit?n=0").body.contains(QByteArray(5000, 'a')));
    }

    // A visitor's UTF-8 reads as UTF-8, Windows-1251 as before, and a
    // percent-encoded document decoded beside its raw form.
    void visitorEncodings() {
        MapFixture fixture;
        const GeoLookup lookup(fixture.geo);
        // The path is escaped UTF-8, while the lone %CF in the query is no valid UTF-8 and reads
        // as the Windows-1251 letter П. One document can thus mix both encodings, and each part is
        // decoded by itself.
        addVisit("10.0.0.1", "10:00:00 16.12.2026", "/%D0%BF%D1%83%D1%82%D1%8C?q=%CF",
                 "D\xc3\xbcsseldorf");
        addVisit("10.0.0.2", "10:00:01 16.12.2026", "/a", cp1251("Дюссельдорф"));
        LogView view(tables_, fixture.geo, lookup, ViewAccess::loopback(8081));

        const QJsonArray rows = ask(view, "/api/visits").json()[QLatin1String("rows")].toArray();
        // The newest visit comes first, so the first visit added is row 1.
        const QJsonObject utf8 = rows[1].toObject();
        QCOMPARE(utf8[QLatin1String("browser")].toString(), u"Düsseldorf"_s);
        QCOMPARE(utf8[QLatin1String("document")].toString(), u"/%D0%BF%D1%83%D1%82%D1%8C?q=%CF"_s);
        QCOMPARE(utf8[QLatin1String("documentDecoded")].toString(), u"/путь?q=П"_s);
        const QJsonObject cp = rows[0].toObject();
        QCOMPARE(cp[QLatin1String("browser")].toString(), u"Дюссельдорф"_s);
        // Nothing in "/a" changes by decoding, so no decoded form is given beside it.
        QCOMPARE(cp[QLatin1String("documentDecoded")].toString(), QString());

        const QJsonObject report = ask(view, "/api/visit?n=0").json();
        QVERIFY(
            report[QLatin1String("Headlbl")].toString().contains(u"User-Agent: Düsseldorf\r\n"_s));
        QCOMPARE(report[QLatin1String("Requestlbl")].toString(),
                 u"Запрос на:   /%D0%BF%D1%83%D1%82%D1%8C?q=%CF"_s);
        QCOMPARE(report[QLatin1String("documentDecoded")].toString(), u"/путь?q=П"_s);
        QVERIFY(ask(view, "/api/visit?n=1")
                    .json()[QLatin1String("Headlbl")]
                    .toString()
                    .contains(u"User-Agent: Дюссельдорф\r\n"_s));

        // The statistics label holds the decoded document and, in brackets after it, the form in
        // which it was sent.
        const QJsonArray documents =
            ask(view, "/api/stats").json()[QLatin1String("documents")].toArray();
        QVERIFY(
            documents.contains(QJsonArray{u"/путь?q=П  (/%D0%BF%D1%83%D1%82%D1%8C?q=%CF)"_s, 1}));
        // Neither agent names a browser uap-core knows: both count as unknown.
        QVERIFY(ask(view, "/api/stats")
                    .json()[QLatin1String("browsers")]
                    .toArray()
                    .contains(QJsonArray{u"?"_s, 2}));
    }

    // The form's texts are looked for in the texts the list shows: a
    // visitor's UTF-8 as UTF-8, Windows-1251 as its letters, a document
    // decoded too. Typed in the page, a text comes as UTF-8.
    void textFiltersMatchTheShownText_data() {
        QTest::addColumn<QString>("parameter");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QList<int>>("found");
        QTest::newRow("UTF-8 agent") << u"browser"_s << u"düsseldorf"_s << QList<int>{0};
        QTest::newRow("Windows-1251 agent") << u"browser"_s << u"Дюссельдорф"_s << QList<int>{1};
        QTest::newRow("Latin letters in any case")
            << u"browser"_s << u"DüSSELDORF"_s << QList<int>{0};
        // The same path in its four forms: escaped UTF-8, raw UTF-8, raw Windows-1251 and escaped
        // Windows-1251, at positions 2 to 5. One typed text has to find them all.
        QTest::newRow("document, every storing")
            << u"document"_s << u"/путь"_s << QList<int>{5, 4, 3, 2};
        // The raw form stays searchable too, and only visit 2 was sent with these escapes.
        QTest::newRow("document as the visitor sent it")
            << u"document"_s << u"%D0%BF"_s << QList<int>{2};
        // What UTF-8's bytes of "п" would read as in Windows-1251 is not shown.
        QTest::newRow("no mojibake") << u"document"_s << u"Рї"_s << QList<int>{};
    }
    void textFiltersMatchTheShownText() {
        QFETCH(QString, parameter);
        QFETCH(QString, text);
        QFETCH(QList<int>, found);
        MapFixture fixture;
        const GeoLookup lookup(fixture.geo);
        addVisit("10.0.0.1", "10:00:00 16.12.2026", "/a", "D\xc3\xbcsseldorf/1");
        addVisit("10.0.0.2", "10:00:01 16.12.2026", "/b", cp1251("Дюссельдорф/1"));
        addVisit("10.0.0.3", "10:00:02 16.12.2026", "/%D0%BF%D1%83%D1%82%D1%8C", "Lynx");
        addVisit("10.0.0.4", "10:00:03 16.12.2026", "/\xd0\xbf\xd1\x83\xd1\x82\xd1\x8c", "Lynx");
        addVisit("10.0.0.5", "10:00:04 16.12.2026", cp1251("/путь"), "Lynx");
        addVisit("10.0.0.6", "10:00:05 16.12.2026", "/%EF%F3%F2%FC", "Lynx");
        LogView view(tables_, fixture.geo, lookup, ViewAccess::loopback(8081));
        // The text goes out as escaped UTF-8, as a browser sends a form's field.
        QCOMPARE(positions(ask(view, "/api/visits?" + parameter.toUtf8() + '=' +
                                         text.toUtf8().toPercentEncoding())
                               .json()),
                 found);
    }

    void svgTextEscapes_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QByteArray>("svg");
        // The five characters with a meaning in XML are replaced, both quotes included, so the
        // result also fits inside an attribute.
        QTest::newRow("markup") << QStringLiteral("<b a=\"1\" c='2'>&</b>")
                                << QByteArray(
                                       "&lt;b a=&quot;1&quot; c=&#39;2&#39;&gt;&amp;&lt;/b&gt;");
        // The literal is split because a hex escape takes in every hex digit after it: "\x1f"
        // followed by b would become one other character. XML 1.0 forbids the two control
        // characters but allows the tab, which stays.
        QTest::newRow("controls dropped") << QStringLiteral("a\x01\x1f"
                                                            "b\tc")
                                          << QByteArray("ab\tc");
        QTest::newRow("cyrillic") << QStringLiteral(u"Москва")
                                  << QStringLiteral(u"Москва").toUtf8();
    }
    void svgTextEscapes() {
        QFETCH(QString, text);
        QFETCH(QByteArray, svg);
        QCOMPARE(svgText(text), svg);
    }

    void routeIsDrawnWhereTheWindowDrawsIt() {
        MapFixture fixture;
        const GeoLookup lookup(fixture.geo);
        addVisit("10.0.0.1", "10:00:00 16.12.2026", "/", "Lynx");
        TRouteRecord& route = tables_.Routes.at(0);
        // Hop addresses are chosen by what the fixture's tables say of them: the first belongs to
        // a city, the second only to a country.
        route.set(0, "0", "10.0.0.9", {});
        route.set(1, "1", "10.0.1.9", {});
        LogView view(tables_, fixture.geo, lookup, ViewAccess::loopback(8081));
        const QByteArray svg = ask(view, "/route.svg?n=0").body;
        // As large as the map picture, so that it lies exactly over it.
        QVERIFY(svg.contains("viewBox=\"0 0 " + QByteArray::number(fixture.map.width()) + ' ' +
                             QByteArray::number(fixture.map.height()) + '"'));
        // Hop 0 at the city, hop 1 at both points of its country, joined in
        // table order from the last point drawn.
        QVERIFY(svg.contains("<line x1=\"40\" y1=\"30\" x2=\"40\" y2=\"30\"/>"));
        // The line into the country begins at the city, and the next one at the country's first
        // point. The very first line has no length because no point was drawn before it.
        QVERIFY(svg.contains("<line x1=\"40\" y1=\"30\" x2=\"120\" y2=\"60\"/>"));
        QVERIFY(svg.contains("<line x1=\"120\" y1=\"60\" x2=\"160\" y2=\"20\"/>"));
        // One mark for the city and one for each of the country's two points.
        QCOMPARE(svg.count("<ellipse"), 3);
        QVERIFY(svg.contains(">Town</text>"));
        QCOMPARE(svg.count(">Germany</text>"), 2);

        // The map picture, decoded from the served PNG, is the map file.
        QImage png;
        QVERIFY(png.loadFromData(ask(view, "/map.png").body, "PNG"));
        // QImage takes images of different formats as unequal, so the decoded picture is first
        // brought to RGB32.
        QCOMPARE(png.convertToFormat(QImage::Format_RGB32), fixture.map);
        fixture.removeMap();
        // The picture was served a moment ago and must still be gone with its file; the report
        // below does not depend on it.
        QCOMPARE(ask(view, "/map.png").status, 404);
        const QJsonObject report = ask(view, "/api/visit?n=0").json();
        QCOMPARE(report[QLatin1String("TraceView")].toArray().size(), 2);
    }

    // A route's private first hops draw nothing and no line comes from the
    // picture's corner; the names of close places do not cover each other.
    void routeStartsAtItsFirstPlacedHop() {
        MapFixture fixture;
        const GeoLookup lookup(fixture.geo);
        addVisit("10.0.0.1", "10:00:00 16.12.2026", "/", "Lynx");
        TRouteRecord& route = tables_.Routes.at(0);
        // The first two hops have no place on the map; then come Town, Village and Town again.
        const QList<QByteArray> hops{"192.168.0.1", "10.0.2.1", "10.0.0.9", "10.0.3.9", "10.0.0.8"};
        for (int k = 0; k < hops.size(); ++k)
            route.set(k, QByteArray::number(k), hops[k], {});
        LogView view(tables_, fixture.geo, lookup, ViewAccess::loopback(8081));
        const QByteArray svg = ask(view, "/route.svg?n=0").body;

        const QRegularExpression line(QStringLiteral("<line x1=\"(\\d+)\" y1=\"(\\d+)\""));
        QStringList starts;
        for (const auto& m : line.globalMatch(QString::fromUtf8(svg)))
            starts.append(m.captured(1) + u',' + m.captured(2));
        // Three placed hops give three lines. The first starts at Town itself, where a start left
        // at its initial value would show as 0,0.
        QCOMPARE(starts, (QStringList{QStringLiteral("40,30"), QStringLiteral("40,30"),
                                      QStringLiteral("46,36")}));

        const QRegularExpression rect(QStringLiteral(
            "<rect [^>]*x=\"(\\d+)\" y=\"(\\d+)\" width=\"(\\d+)\" height=\"(\\d+)\""));
        QList<QRect> labels;
        for (const auto& m : rect.globalMatch(QString::fromUtf8(svg)))
            labels.append(QRect(m.captured(1).toInt(), m.captured(2).toInt(), m.captured(3).toInt(),
                                m.captured(4).toInt()));
        QCOMPARE(labels.size(), 2); // the city's once, though it is there twice
        // The two points lie only 6 apart in each direction, so labels put at the same offset from
        // them would overlap.
        QVERIFY(!labels[0].intersects(labels[1]));
        QCOMPARE(svg.count(">Town</text>"), 1);
        QCOMPARE(svg.count(">Village</text>"), 1);
    }

    void statistics() {
        MapFixture fixture;
        const GeoLookup lookup(fixture.geo);
        // Taken once and used both for the visits' times and for the charts below, so the hours
        // cannot shift between the two.
        const QDateTime now = QDateTime::currentDateTime();
        const auto at = [&](qint64 hoursAgo) {
            return now.addSecs(-3600 * hoursAgo)
                .toString(QStringLiteral("hh:mm:ss dd.MM.yyyy"))
                .toLatin1();
        };
        addVisit("10.0.0.1", at(0), "/a", "Lynx");
        addVisit("10.0.0.2", at(0), "/a",
                 "Mozilla/5.0 (compatible; Googlebot/2.1; +http://www.google.com/bot.html)\r\n"
                 "Referer: https://www.Search.example:8443/?q=x",
                 "");
        // This Referer names "example", the Host of every test visit, and is therefore counted as
        // coming from this site.
        addVisit("10.0.1.1", at(2), "/<b>", "Other\r\nReferer: http://example/b");
        // The address cannot be read, so the visit counts in no city or country, yet still as a
        // visitor.
        addVisit("192.0.2.x", at(24 * 40), "/a", "Lynx", "");
        LogView view(tables_, fixture.geo, lookup, ViewAccess::loopback(8081));
        const QJsonObject stats = ask(view, "/api/stats").json();
        QCOMPARE(stats[QLatin1String("visits")].toInt(), 4);
        QCOMPARE(stats[QLatin1String("investigating")].toInt(), 2);
        QCOMPARE(stats[QLatin1String("cities")].toArray(), counts(u"Town", 2));
        QCOMPARE(stats[QLatin1String("countries")].toArray(), counts(u"Germany", 1));
        QCOMPARE(stats[QLatin1String("documents")].toArray().first(), counts(u"/a", 3).first());
        // Who they are: addresses, people and crawlers, where they came from.
        QCOMPARE(stats[QLatin1String("visitors")].toInt(), 4);
        QCOMPARE(stats[QLatin1String("bots")].toInt(), 1);
        QCOMPARE(stats[QLatin1String("humans")].toInt(), 3);
        const QJsonArray referrers = stats[QLatin1String("referrers")].toArray();
        QCOMPARE(referrers.first(), counts(u"(direct)", 2).first());
        QVERIFY(referrers.contains(counts(u"search.example", 1).first()));
        QVERIFY(referrers.contains(counts(u"(this site)", 1).first()));
        QVERIFY(stats[QLatin1String("devices")].toArray().contains(counts(u"bot", 1).first()));
        QVERIFY(
            stats[QLatin1String("browsers")].toArray().contains(counts(u"Googlebot 2", 1).first()));

        // The charts: the last 48 hours and the last 30 days, oldest first.
        const LogStats figures = [&] {
            // Runs the tally directly so that now can be passed in and every bar checked by its
            // index.
            VisitPlaces places(lookup);
            AgentBook agents;
            LogTally tally;
            tally.update(tables_, places, agents);
            return tally.stats(tables_, now);
        }();
        QCOMPARE(figures.hours.size(), 48);
        QCOMPARE(figures.hours.last().second, 2);
        // The last of the 48 bars, index 47, is the current hour, so two hours ago is index 45.
        QCOMPARE(figures.hours[45].second, 1);
        QCOMPARE(figures.days.size(), 30);
        // The days are summed because two hours ago may already have been yesterday, depending on
        // when the test runs.
        int inDays = 0;
        for (const auto& day : figures.days)
            inDays += day.second;
        QCOMPARE(inDays, 3); // the visit of 40 days ago is outside them
        // Title and label both hold markup, which must come out escaped in the picture.
        const QByteArray chart =
            barChartSvg(QStringLiteral("<t>"), {{QStringLiteral("<x>"), 3}}, 1);
        QVERIFY(chart.contains("&lt;t&gt;") && chart.contains("&lt;x&gt;: 3"));
        QVERIFY(!chart.contains("<x>") && !chart.contains("<t>"));
    }

    void newsOfTheLog() {
        MapFixture fixture;
        const GeoLookup lookup(fixture.geo);
        addVisit("10.0.0.1", "10:00:00 16.12.2026", "/", "Lynx");
        LogView view(tables_, fixture.geo, lookup, ViewAccess::loopback(8081));
        const Answer first = ask(view, "/events");
        // The retry line tells the browser to connect again after 500 ms; each answer ends, and
        // the browser's next request carries the last id it saw.
        QVERIFY(first.body.startsWith("retry: 500\n\n"));
        QVERIFY(first.body.contains("id: 0-0\ndata: {\"newest\":0}\n\n"));
        // Nothing new since the browser's last event: the stream ends at once.
        QCOMPARE(ask(view, "/events", "Last-Event-ID: 0-0\r\n").body, QByteArray("retry: 500\n\n"));
        addVisit("10.0.0.2", "10:00:01 16.12.2026", "/", "Lynx");
        // The id is the newest position, a dash and the number of changes noted; the new visit
        // raises the first part from 0 to 1.
        QVERIFY(ask(view, "/events", "Last-Event-ID: 0-0\r\n").body.contains("id: 1-0\n"));
        // A change to visits already in the log leaves the newest position as it was, so it needs
        // this call to raise the second part and reach the browser.
        view.noteChange();
        QVERIFY(ask(view, "/events", "Last-Event-ID: 1-0\r\n").body.contains("id: 1-1\n"));
    }
};

// Starts only a QCoreApplication, so the view's pictures have to be made without anything that
// needs a GUI application.
QTEST_GUILESS_MAIN(TestLogView)
#include "test_log_view.moc"
