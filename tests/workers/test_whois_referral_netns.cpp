// Referrals over real sockets, run by netns_referral.sh inside a network
// namespace whose hosts file maps the registries' names to fake servers on
// loopback, port 43 as in the world.
#include "workers/whois_cache.h"
#include "workers/whois_referral.h"

#include "core/failure.h"

#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <QThread>

#include <functional>
#include <map>
#include <memory>
#include <optional>

using namespace vantorel;

namespace {

// A whois server that answers each query line with what `reply` makes of it
// and keeps the queries.
class FakeWhois : public QTcpServer {
public:
    using Reply = std::function<QByteArray(const QByteArray& query)>;
    // Listening begins in the constructor, so a fake can be asked as soon as it exists. A port
    // that cannot be opened ends the whole run through qFatal, because the expected answers depend
    // on each fake being there.
    FakeWhois(const char* address, quint16 port, Reply reply) : reply_(std::move(reply)) {
        connect(this, &QTcpServer::newConnection, this, [this] {
            // Takes every connection waiting by now, so several clients arriving together are all
            // served.
            while (QTcpSocket* s = nextPendingConnection())
                serve(s);
        });
        if (!listen(QHostAddress(QString::fromLatin1(address)), port))
            qFatal("cannot listen on %s:%u: %s (not inside the test's namespace?)", address, port,
                   qPrintable(errorString()));
    }
    QByteArrayList queries;

private:
    void serve(QTcpSocket* s) {
        // The buffer is shared with the lambda below and lives as long as that connection does.
        // Each socket has its own, so queries from two clients do not mix.
        auto query = std::make_shared<QByteArray>();
        connect(s, &QTcpSocket::readyRead, s, [this, s, query] {
            *query += s->readAll();
            // TCP may deliver the line in pieces; "41.1." is kept until the rest arrives with its
            // line end.
            if (!query->endsWith("\r\n"))
                return;
            queries += *query;
            s->write(reply_(*query));
            // Pending bytes are still sent before the socket closes. The close tells the client
            // that the answer is complete.
            s->disconnectFromHost();
        });
        connect(s, &QTcpSocket::disconnected, s, &QObject::deleteLater);
    }
    Reply reply_;
};

// The answer is captured by value, because the lambda outlives the argument it was made from.
FakeWhois::Reply always(QByteArray answer) {
    return [answer](const QByteArray&) { return answer; };
}

// The root server's answer about one block.
QByteArray rootAnswer(const QByteArray& block, const QByteArray& registry) {
    // The registry is named twice, under "refer:" and under "whois:", with the block's own line
    // between them.
    return "% IANA WHOIS server\n\nrefer:        " + registry + "\n\n" + block +
           "\norganisation: X\n\nwhois:        " + registry + "\n";
}

const Settings::WhoisServer Root{RootWhoisHost, 43};

// Runs the blocking exchange on a thread of its own while this thread's
// event loop serves the fakes; nothing when it fails.
std::optional<QByteArray> ask(const WhoisConnection& connection,
                              const Settings::WhoisServer& server, const QByteArray& address) {
    // Written by the worker thread and read here after that thread has finished, so it needs no
    // lock. A Failure leaves it empty.
    std::optional<QByteArray> answer;
    std::unique_ptr<QThread> thread(QThread::create([&] {
        try {
            answer = connection.exchange(server, address + "\r\n");
        } catch (const Failure&) {
        }
    }));
    thread->start();
    // qWaitFor keeps this thread's events running, without which the fakes could not accept or
    // reply. On a timeout the process ends instead of returning, since the thread still holds
    // references to this function's locals.
    if (!QTest::qWaitFor([&] { return thread->isFinished(); }, 20'000))
        qFatal("whois exchange hung");
    return answer;
}

} // namespace

// Each test creates its fakes as locals before it calls ask(); their ports are released at its
// end, so the next test can listen on the same addresses.
class TestWhoisReferralNetns : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void twoSteps() {
        FakeWhois iana(
            "127.0.0.2", 43,
            always(rootAnswer("inetnum:      41.0.0.0 - 41.255.255.255", "whois.afrinic.net")));
        FakeWhois afrinic("127.0.0.5", 43,
                          always("inetnum: 41.1.1.0 - 41.1.1.255\nnetname: \xC9X\n"));
        const ReferringWhoisConnection connection(askOverTcp);
        // The last server's answer comes back under a "% host" line, without the root's answer.
        // The byte 0xC9 is expected as "I", 0x49, which is its value with the top bit cleared.
        QCOMPARE(
            ask(connection, Root, "41.1.1.1").value_or("failed"),
            QByteArray("% whois.afrinic.net\r\ninetnum: 41.1.1.0 - 41.1.1.255\nnetname: IX\n"));
        // Both servers get the same query line, passed on unchanged.
        QCOMPARE(iana.queries, QByteArrayList{"41.1.1.1\r\n"});
        QCOMPARE(afrinic.queries, QByteArrayList{"41.1.1.1\r\n"});
    }

    void threeSteps() {
        FakeWhois iana(
            "127.0.0.2", 43,
            always(rootAnswer("inetnum: 198.0.0.0 - 198.255.255.255", "whois.arin.net")));
        FakeWhois arin("127.0.0.3", 43,
                       always("NetRange: 198.51.100.0 - 198.51.100.255\n"
                              "ReferralServer:  whois://rwhois.example.net:4321\n"));
        // This server listens on the port given in the referral. The heading of the answer names
        // that port, while for port 43 it names the host alone.
        FakeWhois holder("127.0.0.6", 4321, always("network:Org-Name:Holder\n"));
        const ReferringWhoisConnection connection(askOverTcp);
        QCOMPARE(ask(connection, Root, "198.51.100.7").value_or("failed"),
                 QByteArray("% rwhois.example.net:4321\r\nnetwork:Org-Name:Holder\n"));
        QCOMPARE(iana.queries.size() + arin.queries.size() + holder.queries.size(), 3);
    }

    // A referral back to a server already asked, or one more than three
    // servers allow, is not followed.
    void loops_data() {
        // Each row gives what the second and third servers refer to, and the answer that must be
        // left when following stops.
        QTest::addColumn<QByteArray>("arinRefers");
        QTest::addColumn<QByteArray>("ripeRefers");
        QTest::addColumn<QByteArray>("answer");
        QTest::newRow("back to the root")
            << QByteArray("whois://whois.iana.org") << QByteArray()
            << QByteArray("% whois.arin.net\r\nReferralServer: whois://whois.iana.org\n");
        // Differs from the server's first mention in letter case, in the written port and in the
        // final slash, and must still count as the same server.
        QTest::newRow("back to itself")
            << QByteArray("whois://WHOIS.ARIN.NET:43/") << QByteArray()
            << QByteArray("% whois.arin.net\r\nReferralServer: whois://WHOIS.ARIN.NET:43/\n");
        // The root, ARIN and RIPE make three, so RIPE's answer stands with its referral
        // unfollowed.
        QTest::newRow("a fourth server")
            << QByteArray("whois://whois.ripe.net") << QByteArray("whois://whois.afrinic.net")
            << QByteArray("% whois.ripe.net\r\nReferralServer: whois://whois.afrinic.net\n");
    }
    void loops() {
        QFETCH(QByteArray, arinRefers);
        QFETCH(QByteArray, ripeRefers);
        QFETCH(QByteArray, answer);
        FakeWhois iana(
            "127.0.0.2", 43,
            always(rootAnswer("inetnum: 198.0.0.0 - 198.255.255.255", "whois.arin.net")));
        FakeWhois arin("127.0.0.3", 43, always("ReferralServer: " + arinRefers + "\n"));
        // Not reached in the rows where ripeRefers is empty, because there the chain ends at ARIN.
        FakeWhois ripe("127.0.0.4", 43, always("ReferralServer: " + ripeRefers + "\n"));
        FakeWhois afrinic("127.0.0.5", 43, always("fourth\n"));
        const ReferringWhoisConnection connection(askOverTcp);
        QCOMPARE(ask(connection, Root, "198.51.100.7").value_or("failed"), answer);
        QCOMPARE(iana.queries.size(), 1);
        QCOMPARE(arin.queries.size(), 1);
        QCOMPARE(afrinic.queries.size(), 0);
    }

    // A server further on that fails leaves the answer before it; a root
    // server that fails is the exchange's failure.
    void deadServers() {
        // No fake answers for the name referred to, so the second step fails and the root's own
        // answer is returned under its heading.
        FakeWhois iana("127.0.0.2", 43,
                       always(rootAnswer("inetnum: 41.0.0.0/8", "whois.dead.example")));
        const ReferringWhoisConnection connection(askOverTcp);
        QCOMPARE(ask(connection, Root, "41.1.1.1").value_or("failed"),
                 "% whois.iana.org\r\n" + rootAnswer("inetnum: 41.0.0.0/8", "whois.dead.example"));
        // Nothing listens on port 44, so the first step already fails and there is no earlier
        // answer to fall back on.
        QCOMPARE(ask(connection, {RootWhoisHost, 44}, "198.51.100.7"), std::nullopt);
    }

    // Referrals are followed from the root server alone. An exchange that starts elsewhere returns
    // the bytes as received, without a heading, even if they contain both referral forms.
    void otherServerAskedAlone() {
        const QByteArray referring = "refer: whois.arin.net\n"
                                     "ReferralServer: whois://whois.arin.net\n";
        FakeWhois ripe("127.0.0.4", 43, always(referring));
        FakeWhois arin("127.0.0.3", 43, always("arin\n"));
        const ReferringWhoisConnection connection(askOverTcp);
        QCOMPARE(ask(connection, {"whois.ripe.net", 43}, "41.1.1.1").value_or("failed"), referring);
        QCOMPARE(arin.queries.size(), 0);
    }

    // Visitors of one block: the root server is asked about the first only;
    // each address is asked about once.
    void blockRemembered() {
        // One fake stands for the root in both families: a colon in the query selects the IPv6
        // block. 2C0F::/16 covers both IPv6 addresses asked about below.
        FakeWhois iana("127.0.0.2", 43, [](const QByteArray& query) {
            return query.contains(':')
                       ? rootAnswer("inet6num: 2C0F:0:0:0:0:0:0:0/16", "whois.afrinic.net")
                       : rootAnswer("inetnum: 41.0.0.0 - 41.255.255.255", "whois.afrinic.net");
        });
        FakeWhois afrinic("127.0.0.5", 43,
                          [](const QByteArray& query) { return "answer about " + query; });
        const ReferringWhoisConnection referring(askOverTcp);
        // The cache is put in front of the referring connection, so a repeated address need not
        // reach any server.
        const CachedWhoisConnection connection(referring);
        for (const QByteArray address :
             {"41.1.1.1", "41.2.2.2", "41.1.1.1", "2c0f:f000::1", "2c0f:fe00::2"})
            QCOMPARE(ask(connection, Root, address).value_or("failed"),
                     "% whois.afrinic.net\r\nanswer about " + address + "\r\n");
        QCOMPARE(iana.queries, (QByteArrayList{"41.1.1.1\r\n", "2c0f:f000::1\r\n"}));
        QCOMPARE(afrinic.queries.size(), 4);
    }
};

// The sockets need an event loop but no display, so the tests run under a QCoreApplication.
QTEST_GUILESS_MAIN(TestWhoisReferralNetns)
#include "test_whois_referral_netns.moc"
