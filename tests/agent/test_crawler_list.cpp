// The shipped crawler list read by RE2 whole, and what it adds to uap-core:
// today's crawlers and tools are bots, browsers stay people. A list that
// is missing, empty or holds a pattern RE2 refuses is told, not fatal to
// the rest. Then the claims of crawlers whose addresses can be checked.
#include "agent/agent_book.h"
#include "agent/crawler_claim.h"
#include "agent/crawler_list.h"

#include <QTemporaryDir>
#include <QTest>

using namespace vantorel;

namespace {

// VANTOREL_DATA_DIR must be defined as a quoted string, since it is joined to the file name at
// compile time.
const char ShippedList[] = VANTOREL_DATA_DIR "/CrawlerAgents.txt";

} // namespace

// Qt Test runs each _data slot before the slot of the same name and then calls that slot once for
// each row. The shipped list serves the first two groups; claims() passes in a ready-made DNS
// answer, and damagedLists() writes small lists of its own.
class TestCrawlerList : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void shippedListCompilesWhole() {
        QByteArray why;
        const auto list = CrawlerList::load(ShippedList, why);
        QVERIFY2(list, why.constData());
        // A pattern that does not compile is left out and the load still succeeds, so a loaded
        // list alone does not prove that the whole of it is in use.
        QCOMPARE(list->skipped(), 0);
        // A floor and not the exact count, so that the list can change without an edit here, while
        // one cut down to a fraction still fails.
        QVERIFY(list->size() > 1000);
    }

    void kinds_data() {
        QTest::addColumn<QByteArray>("header");
        QTest::addColumn<bool>("bot");
        QTest::newRow("Chrome on Windows")
            << QByteArray("Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, "
                          "like Gecko) Chrome/131.0.0.0 Safari/537.36")
            << false;
        QTest::newRow("Edge") << QByteArray("Mozilla/5.0 (Windows NT 10.0; Win64; x64) "
                                            "AppleWebKit/537.36 (KHTML, like Gecko) "
                                            "Chrome/131.0.0.0 Safari/537.36 Edg/131.0.0.0")
                              << false;
        QTest::newRow("Safari on an iPhone")
            << QByteArray("Mozilla/5.0 (iPhone; CPU iPhone OS 18_1 like Mac OS X) "
                          "AppleWebKit/605.1.15 (KHTML, like Gecko) Version/18.1 Mobile/15E148 "
                          "Safari/604.1")
            << false;
        QTest::newRow("Firefox on Android")
            << QByteArray("Mozilla/5.0 (Android 14; Mobile; rv:133.0) Gecko/133.0 Firefox/133.0")
            << false;
        QTest::newRow("GPTBot") << QByteArray("Mozilla/5.0 AppleWebKit/537.36 (KHTML, like Gecko; "
                                              "compatible; GPTBot/1.2; +https://openai.com/gptbot)")
                                << true;
        QTest::newRow("ClaudeBot") << QByteArray("Mozilla/5.0 AppleWebKit/537.36 (KHTML, like "
                                                 "Gecko; compatible; ClaudeBot/1.0; "
                                                 "+claudebot@anthropic.com)")
                                   << true;
        // Up to its last parenthesis this is the header of a phone's Chrome; only the part that
        // names Googlebot makes it a bot.
        QTest::newRow("Googlebot smartphone")
            << QByteArray("Mozilla/5.0 (Linux; Android 6.0.1; Nexus 5X Build/MMB29P) "
                          "AppleWebKit/537.36 (KHTML, like Gecko) Chrome/131.0.6778.69 Mobile "
                          "Safari/537.36 (compatible; Googlebot/2.1; "
                          "+http://www.google.com/bot.html)")
            << true;
        QTest::newRow("python-requests") << QByteArray("python-requests/2.31.0") << true;
        QTest::newRow("curl") << QByteArray("curl/8.4.0") << true;
        QTest::newRow("empty") << QByteArray() << false;
        // The name begins after 12 bytes of prefix, 65536 of filler and a space, so it is not seen
        // and the client counts as no bot. That is the accepted cost of reading a bounded part of
        // a header.
        QTest::newRow("64 KiB, the crawler's name past the part read")
            << QByteArray("Mozilla/5.0 " + QByteArray(64 * 1024, 'a') + " GPTBot/1.2") << false;
    }
    void kinds() {
        QFETCH(QByteArray, header);
        QFETCH(bool, bot);
        // A new book for each row, so that nothing carries over from one header to the next. Its
        // failure is checked first because the browser rows expect no bot and could pass with no
        // list at all.
        AgentBook book(UserAgentParser::DebianRegexes, ShippedList);
        QCOMPARE(book.failure(), QByteArray());
        QCOMPARE(book.of(header).kind == AgentKind::Bot, bot);
    }

    // A claim to be Googlebot or bingbot stands only on a forward-confirmed
    // name under the engine's own domain.
    void claims_data() {
        // The column `confirmed` has three states, which claims() turns into a ReverseName: "1" is
        // an answer whose name was confirmed, "0" an answer without that, and empty means that DNS
        // gave no answer.
        QTest::addColumn<QByteArray>("agent");
        QTest::addColumn<QByteArray>("name");
        QTest::addColumn<QByteArray>("confirmed");
        QTest::addColumn<QByteArray>("claim");
        const QByteArray google = "Mozilla/5.0 (compatible; Googlebot/2.1; "
                                  "+http://www.google.com/bot.html)";
        const QByteArray bing = "Mozilla/5.0 (compatible; bingbot/2.0; "
                                "+http://www.bing.com/bingbot.htm)";
        QTest::newRow("Googlebot, confirmed")
            << google << QByteArray("crawl-66-249-66-1.googlebot.com") << QByteArray("1")
            << QByteArray("verified");
        // The name's capitals must not matter, as DNS names are compared without regard to case.
        QTest::newRow("Googlebot, Google's other domain, any case")
            << google << QByteArray("rate-limited-proxy.Google.COM") << QByteArray("1")
            << QByteArray("verified");
        // The domain is right and the claim still fails: whoever runs an address can give it any
        // reverse name, so only the lookup back from name to address counts.
        QTest::newRow("Googlebot, a name not confirmed")
            << google << QByteArray("crawl.googlebot.com") << QByteArray("0") << QByteArray("fake");
        QTest::newRow("Googlebot, a hosting provider's name")
            << google << QByteArray("host.example.net") << QByteArray("1") << QByteArray("fake");
        // "notgooglebot.com" ends with the letters of "googlebot.com", so a plain test of the
        // ending would accept it; the match has to start at a dot.
        QTest::newRow("Googlebot, a look-alike domain")
            << google << QByteArray("crawl.notgooglebot.com") << QByteArray("1")
            << QByteArray("fake");
        QTest::newRow("Googlebot, no name")
            << google << QByteArray() << QByteArray("0") << QByteArray("fake");
        // Differs from the row above only in `confirmed`: silence from DNS proves nothing against
        // the client, so the claim is left open and not called fake.
        QTest::newRow("Googlebot, DNS did not answer")
            << google << QByteArray() << QByteArray() << QByteArray("unverified");
        QTest::newRow("bingbot, confirmed")
            << bing << QByteArray("msnbot-40-77-167-1.search.msn.com") << QByteArray("1")
            << QByteArray("verified");
        // A confirmed name counts only for the engine that the agent claims to be, not for any
        // engine known here.
        QTest::newRow("bingbot, Google's name")
            << bing << QByteArray("crawl.googlebot.com") << QByteArray("1") << QByteArray("fake");
        // An agent that claims to be no such crawler has no claim to judge, whatever its name, and
        // the text for that is empty.
        QTest::newRow("a browser")
            << QByteArray("Mozilla/5.0 (X11; Linux x86_64) Firefox/133.0")
            << QByteArray("host.example.net") << QByteArray("1") << QByteArray();
    }
    void claims() {
        QFETCH(QByteArray, agent);
        QFETCH(QByteArray, name);
        QFETCH(QByteArray, confirmed);
        QFETCH(QByteArray, claim);
        const ReverseName dns{!confirmed.isEmpty(), name, confirmed == "1"};
        QCOMPARE(crawlerClaimName(crawlerClaim(agent, dns)), claim);
    }

    void damagedLists_data() {
        QTest::addColumn<QByteArray>("text"); // null: no file at all
        QTest::addColumn<QByteArray>("failure");
        QTest::addColumn<int>("skipped");
        QTest::newRow("missing") << QByteArray() << QByteArray("No such file") << 0;
        // QByteArray("") is empty but not null, so a file of no bytes is written; the row above,
        // with a null array, leaves the path without a file.
        QTest::newRow("empty") << QByteArray("") << QByteArray("no pattern") << 0;
        QTest::newRow("one pattern refused, the next kept")
            << QByteArray("Broken(\nExampleBot\n") << QByteArray() << 1;
        // Put inside a group, this text would become (a)|(b), which is valid and matches any agent
        // with a "b" in it. It has to be refused on its own, before it is joined to others.
        QTest::newRow("a pattern that would close the others' group")
            << QByteArray("a)|(b\nExampleBot\n") << QByteArray() << 1;
    }
    void damagedLists() {
        QFETCH(QByteArray, text);
        QFETCH(QByteArray, failure);
        QFETCH(int, skipped);
        QTemporaryDir dir;
        const QByteArray path = QFile::encodeName(dir.filePath(QStringLiteral("list.txt")));
        if (!text.isNull()) {
            QFile file(QString::fromLocal8Bit(path));
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(text);
        }
        QByteArray why;
        const auto list = CrawlerList::load(path.constData(), why);
        if (!failure.isEmpty()) {
            QVERIFY(!list);
            QVERIFY2(why.startsWith(path) && why.contains(failure), why.constData());
            return;
        }
        QVERIFY2(list, why.constData());
        QCOMPARE(list->skipped(), skipped);
        QVERIFY(list->firstSkipped().startsWith(path + ":1: "));
        QVERIFY(list->matches("Mozilla/5.0 (compatible; ExampleBot/1.0)"));
        // Holds no ExampleBot but does hold a "b", so it would match if half of the pattern
        // "a)|(b" had slipped in.
        QVERIFY(!list->matches("Mozilla/5.0 b"));
    }
};

QTEST_GUILESS_MAIN(TestCrawlerList)
#include "test_crawler_list.moc"
