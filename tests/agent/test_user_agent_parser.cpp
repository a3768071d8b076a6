// uap-core's own test cases (from its Debian package) read by our parser:
// browser family and major, system family and major, device family. Every
// pattern must compile, and at least 99 % of each file's cases must agree.
// Then the kinds of client that statistics count apart.
#include "agent/agent_kind.h"
#include "agent/user_agent_parser.h"

#include <QTest>

#include <yaml-cpp/yaml.h>

#include <functional>

using namespace vantorel;

namespace {

// A key that is absent or null in the YAML, such as the major version of an unknown browser,
// becomes an empty array, which compares equal to an empty field of the parser. Without the test,
// as<std::string>() would throw on an absent key.
QByteArray textOf(const YAML::Node& node) {
    if (!node || node.IsNull())
        return {};
    const std::string text = node.as<std::string>();
    return QByteArray(text.data(), qsizetype(text.size()));
}

} // namespace

// One parser, loaded in initTestCase(), serves all the slots; each row only hands it another
// header.
class TestUserAgentParser : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Qt Test runs this before the other slots and skips them if it fails, which is why they use
    // `parser` without testing it.
    void initTestCase() {
        QByteArray why;
        parser = UserAgentParser::load(UserAgentParser::DebianRegexes, why);
        QVERIFY2(parser, why.constData());
        QCOMPARE(parser->skipped(), 0);
    }

    void uapCases_data() {
        QTest::addColumn<QString>("file");
        // `part` picks what uapCases() compares: 0 the browser, 1 the system, 2 the device.
        QTest::addColumn<int>("part");
        QTest::newRow("browsers") << QStringLiteral("test_ua.yaml") << 0;
        QTest::newRow("systems") << QStringLiteral("test_os.yaml") << 1;
        QTest::newRow("devices") << QStringLiteral("test_device.yaml") << 2;
    }
    void uapCases() {
        QFETCH(QString, file);
        QFETCH(int, part);
        // LoadFile throws when the file is not there, so the uap-core package has to be installed
        // with its tests.
        const YAML::Node cases =
            YAML::LoadFile("/usr/share/uap-core/tests/" + file.toStdString())["test_cases"];
        int agreed = 0;
        int total = 0;
        QByteArray firstMiss;
        for (const YAML::Node& c : cases) {
            const QByteArray header = textOf(c["user_agent_string"]);
            const UserAgent agent = parser->parse(header);
            // Browsers and systems are compared as family and major in one text, such as
            // "Firefox|121", so a case agrees only if both do. Devices have a family alone.
            const QByteArray expected =
                part == 2 ? textOf(c["family"]) : textOf(c["family"]) + '|' + textOf(c["major"]);
            const QByteArray got = part == 0   ? agent.browser + '|' + agent.browserMajor
                                   : part == 1 ? agent.os + '|' + agent.osMajor
                                               : agent.device;
            ++total;
            if (got == expected)
                ++agreed;
            else if (firstMiss.isEmpty())
                firstMiss = header + ": " + got + " instead of " + expected;
        }
        qInfo("%s: %d of %d cases agree (%.2f %%)", qPrintable(file), agreed, total,
              100.0 * agreed / total);
        // With no cases at all the next check would be 0 >= 0 and pass, so a file without its list
        // of cases must be caught here.
        QVERIFY(total > 400);
        // The division rounds the threshold down: of 450 cases 445 must agree, so 5 may miss. Only
        // the first miss is shown on failure.
        QVERIFY2(agreed >= total * 99 / 100, firstMiss.constData());
    }

    void kinds_data() {
        QTest::addColumn<QByteArray>("header");
        QTest::addColumn<QByteArray>("kind");
        QTest::newRow("Firefox on Windows")
            << QByteArray("Mozilla/5.0 (Windows NT 10.0; Win64; x64; rv:121.0) Gecko/20100101 "
                          "Firefox/121.0")
            << QByteArray("desktop");
        QTest::newRow("Safari on a Mac")
            << QByteArray("Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7) AppleWebKit/605.1.15 "
                          "(KHTML, like Gecko) Version/17.1 Safari/605.1.15")
            << QByteArray("desktop");
        QTest::newRow("iPhone") << QByteArray(
                                       "Mozilla/5.0 (iPhone; CPU iPhone OS 17_1 like Mac OS X) "
                                       "AppleWebKit/605.1.15 (KHTML, like Gecko) Version/17.1 "
                                       "Mobile/15E148 Safari/604.1")
                                << QByteArray("phone");
        QTest::newRow("Android phone")
            << QByteArray("Mozilla/5.0 (Linux; Android 14; Pixel 8) AppleWebKit/537.36 (KHTML, "
                          "like Gecko) Chrome/120.0.0.0 Mobile Safari/537.36")
            << QByteArray("phone");
        // Chrome on an Android tablet leaves out the word Mobile that the phone above sends; the
        // system is Android in both.
        QTest::newRow("Android tablet")
            << QByteArray("Mozilla/5.0 (Linux; Android 13; SM-X700) AppleWebKit/537.36 (KHTML, "
                          "like Gecko) Chrome/120.0.0.0 Safari/537.36")
            << QByteArray("tablet");
        // An iPad sends Mobile just as the iPhone does, so that word alone cannot decide for a
        // phone.
        QTest::newRow("iPad") << QByteArray("Mozilla/5.0 (iPad; CPU OS 16_6 like Mac OS X) "
                                            "AppleWebKit/605.1.15 (KHTML, like Gecko) "
                                            "Version/16.6 Mobile/15E148 Safari/604.1")
                              << QByteArray("tablet");
        QTest::newRow("Googlebot")
            << QByteArray(
                   "Mozilla/5.0 (compatible; Googlebot/2.1; +http://www.google.com/bot.html)")
            << QByteArray("bot");
        QTest::newRow("bingbot")
            << QByteArray("Mozilla/5.0 (compatible; bingbot/2.0; +http://www.bing.com/bingbot.htm)")
            << QByteArray("bot");
        // No kind here, though TestCrawlerList expects a bot for the same header: there the
        // crawler list is consulted as well, here only the parser's result and the header.
        QTest::newRow("a tool") << QByteArray("curl/8.4.0") << QByteArray();
        QTest::newRow("nothing") << QByteArray() << QByteArray();
    }
    void kinds() {
        QFETCH(QByteArray, header);
        QFETCH(QByteArray, kind);
        QCOMPARE(agentKindName(agentKind(parser->parse(header), header)), kind);
    }

    // A stranger's header of 64 KiB is read no further than its start.
    void longHeaderBounded() {
        // The browser's name stands within the first 44 bytes, so it must survive the cut. The row
        // checks the answer, not how much was read.
        const QByteArray header =
            "Mozilla/5.0 (Windows NT 10.0) Firefox/121.0 " + QByteArray(64 * 1024, 'a');
        QCOMPARE(parser->parse(header).browser, QByteArray("Firefox"));
    }

private:
    // Empty until initTestCase() fills it, since a parser comes only from load(), which may fail.
    std::optional<UserAgentParser> parser;
};

QTEST_GUILESS_MAIN(TestUserAgentParser)
#include "test_user_agent_parser.moc"
