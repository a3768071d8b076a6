// Reading the registries' referrals and blocks from their answers, which are
// hostile text, and the walk's shared time and size.
#include "workers/whois_referral.h"

#include "core/failure.h"

#include <QTest>

#include <vector>

using namespace vantorel;

namespace {

// Turns the optional results into text, so that one column can hold both "none" and a host with
// its port, and a failed comparison prints something readable.
QByteArray shown(const std::optional<Settings::WhoisServer>& server) {
    return server ? server->Host + ' ' + QByteArray::number(server->Port) : "none";
}

// Writes both ends as 32 hex digits. An IPv4 address fills the first four bytes and zeros follow,
// so the text alone doesn't tell the family.
QByteArray shown(const std::optional<AddressBlock>& block) {
    if (!block)
        return "none";
    return QByteArray(reinterpret_cast<const char*>(block->first.bytes.data()), 16).toHex() + '-' +
           QByteArray(reinterpret_cast<const char*>(block->last.bytes.data()), 16).toHex();
}

} // namespace

class TestWhoisReferral : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // The root column picks the parser, because the root's answer and a registry's answer name the
    // next server under different keys.
    void referrals_data() {
        QTest::addColumn<bool>("root");
        QTest::addColumn<QByteArray>("answer");
        QTest::addColumn<QByteArray>("next");

        const QByteArray iana = "% IANA WHOIS server\n\nrefer:        whois.afrinic.net\n\n"
                                "inetnum:      41.0.0.0 - 41.255.255.255\n"
                                "whois:        whois.afrinic.net\n";
        QTest::newRow("root: refer") << true << iana << QByteArray("whois.afrinic.net 43");
        // The key matches in any case, the blanks around the value go, the host comes out in lower
        // case, and 43 is used where no port is given.
        QTest::newRow("root: whois line alone, CR LF, any case")
            << true << QByteArray("WHOIS:\twhois.ARIN.net \r\n") << QByteArray("whois.arin.net 43");
        QTest::newRow("root: first refer wins")
            << true << QByteArray("refer: a.example\nrefer: b.example\n")
            << QByteArray("a.example 43");
        QTest::newRow("root: no referral")
            << true << QByteArray("% reserved\nstatus: RESERVED\n") << QByteArray("none");
        // A key counts only at the very start of its line.
        QTest::newRow("root: indented key is no key")
            << true << QByteArray("  refer: a.example\n") << QByteArray("none");
        QTest::newRow("root: IPv4 and port")
            << true << QByteArray("refer: 192.0.2.1:4343\n") << QByteArray("192.0.2.1 4343");
        // The brackets separate the address from the port. Without them, as in the next row, the
        // whole text is the address, so the 1 after :: isn't taken for a port.
        QTest::newRow("root: IPv6 in brackets")
            << true << QByteArray("refer: [2001:DB8::1]:44\n") << QByteArray("2001:db8::1 44");
        QTest::newRow("root: IPv6 bare")
            << true << QByteArray("refer: 2001:db8::1\n") << QByteArray("2001:db8::1 43");
        QTest::newRow("registry: whois scheme")
            << false << QByteArray("NetRange: x\nReferralServer:  whois://whois.ripe.net\n")
            << QByteArray("whois.ripe.net 43");
        // A single slash at the end is accepted, while the list below expects a longer path to be
        // refused. The host's name begins with rwhois, but it is the scheme that decides.
        QTest::newRow("registry: port and slash")
            << false << QByteArray("ReferralServer: whois://rwhois.example.net:4321/\r\n")
            << QByteArray("rwhois.example.net 4321");
        QTest::newRow("registry: rwhois not followed")
            << false << QByteArray("ReferralServer: rwhois://rwhois.example.net:4321\n")
            << QByteArray("none");
        QTest::newRow("registry: refer line is the root's")
            << false << QByteArray("refer: whois.ripe.net\n") << QByteArray("none");

        // Each target breaks a rule for hosts or ports: characters that no host name has, a port
        // that is zero, too large or not plain digits, hyphens at the edge of a label, empty
        // labels, shortened or impossible IPv4 addresses, and brackets that are unclosed, hold
        // IPv4 or have text behind them. The 64 letters are one more than a label may have. The
        // four labels of 62 are short enough by themselves, but with their dots and "example" the
        // name comes to 259 characters, over the 253 allowed.
        const std::vector<QByteArray> hostile = {"evil;rm -rf/",
                                                 "evil host.example",
                                                 "evil.example:0",
                                                 "evil.example:99999",
                                                 "evil.example:+43",
                                                 "evil.example:",
                                                 "evil.example:43:43",
                                                 "-evil.example",
                                                 "evil-.example",
                                                 "evil..example",
                                                 "evil.example.",
                                                 "127.1",
                                                 "999.1.1.1",
                                                 "[2001:db8::1",
                                                 "[192.0.2.1]",
                                                 "[2001:db8::1]x",
                                                 "evil_host.example",
                                                 "evil.example/path",
                                                 QByteArray(64, 'a') + ".example",
                                                 (QByteArray(62, 'a') + '.').repeated(4) +
                                                     "example",
                                                 QByteArray("evil\0.example", 13),
                                                 QByteArray("192.0.2.1\0x", 11)};
        for (const QByteArray& target : hostile) {
            // Percent encoding keeps the row names printable and distinct; a raw zero byte would
            // cut the name short.
            QTest::addRow("root: hostile %s", target.toPercentEncoding().constData())
                << true << "refer: " + target + "\n"
                << QByteArray("none");
            // The same target is tried behind the registry's key, so both parsers must refuse it.
            QTest::addRow("registry: hostile %s", target.toPercentEncoding().constData())
                << false << "ReferralServer: whois://" + target + "\n"
                << QByteArray("none");
        }
    }
    void referrals() {
        QFETCH(bool, root);
        QFETCH(QByteArray, answer);
        QFETCH(QByteArray, next);
        QCOMPARE(shown(root ? rootReferral(answer) : registryReferral(answer)), next);
    }

    void blocks_data() {
        QTest::addColumn<QByteArray>("answer");
        QTest::addColumn<QByteArray>("block");
        // The twelve bytes after an IPv4 address, as 24 hex zeros.
        const QByteArray v4 = "000000000000000000000000";
        // 41 is 29 in hex, so the block runs from 29000000 to 29ffffff.
        QTest::newRow("IPv4 range") << QByteArray("inetnum:      41.0.0.0 - 41.255.255.255\n")
                                    << "29000000" + v4 + "-29ffffff" + v4;
        QTest::newRow("IPv4 prefix")
            << QByteArray("inetnum: 198.51.100.7/24\n") << "c6336400" + v4 + "-c63364ff" + v4;
        // Twelve bits are three hex digits, so 260 stays fixed and the last address is 260f
        // followed by f digits.
        QTest::newRow("IPv6 prefix")
            << QByteArray("inet6num:     2600:0:0:0:0:0:0:0/12\r\n")
            << QByteArray("26000000000000000000000000000000-260fffffffffffffffffffffffffffff");
        QTest::newRow("whole IPv4 space")
            << QByteArray("inetnum: 0.0.0.0/0\n") << "00000000" + v4 + "-ffffffff" + v4;
        // A range whose end lies before its start gives no block at all; the ends aren't swapped.
        QTest::newRow("reversed range")
            << QByteArray("inetnum: 41.255.0.0 - 41.0.0.0\n") << QByteArray("none");
        QTest::newRow("mixed families")
            << QByteArray("inetnum: 41.0.0.0 - 2600::\n") << QByteArray("none");
        QTest::newRow("prefix too long")
            << QByteArray("inetnum: 41.0.0.0/33\n") << QByteArray("none");
        QTest::newRow("not an address") << QByteArray("inetnum: AFRINIC\n") << QByteArray("none");
        QTest::newRow("none") << QByteArray("refer: whois.afrinic.net\n") << QByteArray("none");
    }
    void blocks() {
        QFETCH(QByteArray, answer);
        QFETCH(QByteArray, block);
        QCOMPARE(shown(rootBlock(answer)), block);
    }

    // The servers after the first get only the time and bytes the earlier
    // ones left; once the bytes are spent no further server is asked.
    void sharedLimits() {
        // Records the limits passed with each call, which also counts the servers asked.
        std::vector<WhoisLimits> given;
        // 22 bytes of referral, 600 of filler and a line end make 623, which leaves 377 of the
        // 1000 for the next server.
        const QByteArray first = "refer: whois.arin.net\n" + QByteArray(600, 'x') + '\n';
        const ReferringWhoisConnection connection(
            [&](const Settings::WhoisServer& server, const QByteArray&, const WhoisLimits& l) {
                given.push_back(l);
                if (server.Host == RootWhoisHost)
                    return first;
                // This answer names a further server in a form that would be followed, but its 543
                // bytes are more than the 377 left. So it is the spent size that stops the walk
                // after two servers.
                return QByteArray("ReferralServer: whois://rwhois.example.net\n") +
                       QByteArray(500, 'y');
            },
            WhoisLimits{1000, 5000, 1000});
        const QByteArray answer = connection.exchange({RootWhoisHost, 43}, "192.0.2.7\r\n");
        QCOMPARE(given.size(), std::size_t(2));
        QCOMPARE(given[0].maxAnswer, 1000);
        QCOMPARE(given[1].maxAnswer, 1000 - first.size());
        // The time left depends on how fast the first call ran, so only its range can be checked.
        QVERIFY(given[1].exchangeMs <= 5000 && given[1].exchangeMs > 0);
        // The joined answer opens with a line naming the second server, followed by that server's
        // text; the root's own answer doesn't stand in front.
        QVERIFY(answer.startsWith("% whois.arin.net\r\nReferralServer:"));
    }

    void blockKeptForItsAddressesOnly() {
        RegistryBlocks blocks;
        blocks.keep(*rootBlock("inetnum: 41.0.0.0 - 41.255.255.255\n"), {"whois.afrinic.net", 43});
        // The same bytes in the other family are another address.
        QCOMPARE(shown(blocks.registryFor(*blockAddress("2900::"))), QByteArray("none"));
        blocks.keep(*rootBlock("inet6num: 2600::/12\n"), {"whois.arin.net", 43});
        QCOMPARE(shown(blocks.registryFor(*blockAddress("41.7.7.7"))),
                 QByteArray("whois.afrinic.net 43"));
        QCOMPARE(shown(blocks.registryFor(*blockAddress("42.0.0.0"))), QByteArray("none"));
        QCOMPARE(shown(blocks.registryFor(*blockAddress("40.255.255.255"))), QByteArray("none"));
        // The /12 covers 2600 to 260f in the first group, so 2604::1 lies inside although its
        // first 16 bits differ from the block's start.
        QCOMPARE(shown(blocks.registryFor(*blockAddress("2604::1"))),
                 QByteArray("whois.arin.net 43"));
    }
};

QTEST_GUILESS_MAIN(TestWhoisReferral)
#include "test_whois_referral.moc"
