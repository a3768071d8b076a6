// Who the visitor is behind a proxy: the PROXY protocol header, the
// forwarding headers walked against the trusted list, and the list itself.
#include "http/proxy_header.h"
#include "http/trusted_proxies.h"

#include <QTest>

using namespace vantorel;
using State = ProxyHeader::State;

namespace {

// Builds a version 2 header around any body. The length field is computed from the body, so rows
// can send a body that is too short for its family while the header itself stays consistent.
QByteArray binaryHeader(quint8 versionCommand, quint8 family, const QByteArray& body) {
    // The signature contains a NUL, so its 12 bytes are given by count; without it the array would
    // end after four.
    QByteArray h("\r\n\r\n\0\r\nQUIT\n", 12);
    h += char(versionCommand);
    h += char(family);
    // The body length goes out high byte first in 16 bits: 12 bytes give 0x00 0x0C. A body over
    // 65535 bytes would not fit.
    h += char(body.size() >> 8);
    h += char(body.size() & 0xFF);
    return h + body;
}

// Source 198.51.100.7:4242, destination 203.0.113.1:80, then `tlvs`.
QByteArray ipv4Body(const QByteArray& tlvs = {}) {
    // The explicit 12 keeps the zero bytes inside the addresses and the port.
    return QByteArray("\xC6\x33\x64\x07\xCB\x00\x71\x01\x10\x92\x00\x50", 12) + tlvs;
}

} // namespace

// Each table calls one parsing function on its rows, with no socket involved: first the header a
// proxy puts before the request, then the trusted list, then the walk through the forwarding
// fields that depends on that list.
class TestVisitorAddress : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void proxyHeaders_data() {
        QTest::addColumn<QByteArray>("bytes");
        // States are stored as int, so no metatype has to be declared for the enum; the row helper
        // and the test cast on both sides.
        QTest::addColumn<int>("state");
        QTest::addColumn<int>("length");
        QTest::addColumn<QByteArray>("source"); // empty: the peer itself

        const QByteArray v1 = "PROXY TCP4 198.51.100.7 203.0.113.1 4242 80\r\n";
        // The high half of 0x21 is the protocol version, 2, and the low half the command, PROXY;
        // 0x11 stands for IPv4 over TCP.
        const QByteArray v2 = binaryHeader(0x21, 0x11, ipv4Body());
        // Two 16-byte addresses and two 2-byte ports, 36 bytes in all, which is the length the
        // IPv6 row adds to the 16 fixed bytes.
        const QByteArray v6body = QByteArray::fromHex("20010db8000000000000000000000007"
                                                      "20010db8000000000000000000000001"
                                                      "10920050");
        const auto row = [](const char* name, const QByteArray& bytes, State state,
                            qsizetype length, const QByteArray& source) {
            QTest::newRow(name) << bytes << int(state) << int(length) << source;
        };
        // The length covers the header alone, 45 bytes here with its CR LF. That is where the
        // request begins, so the bytes after it must not be counted.
        row("v1 TCP4, request after it", v1 + "GET / HTTP/1.1\r\n", State::Complete, v1.size(),
            "198.51.100.7");
        row("v1 TCP6", "PROXY TCP6 2001:db8::7 2001:db8::1 4242 443\r\n", State::Complete, 45,
            "2001:db8::7");
        // The addresses after UNKNOWN are not used, so there is no source, but the whole line
        // still counts as header and has to be skipped.
        row("v1 UNKNOWN", "PROXY UNKNOWN ffff::1 ffff::2 1 2\r\n", State::Complete, 35, {});
        row("v1 cut before its line end", v1.left(30), State::Incomplete, 0, {});
        // One "P" could still become PROXY or POST, so the answer is to wait. The POST row below
        // shows it settled as Absent once more bytes are there.
        row("v1 one byte", "P", State::Incomplete, 0, {});
        row("v1 family and address disagree", "PROXY TCP4 2001:db8::7 2001:db8::1 1 2\r\n",
            State::Malformed, 0, {});
        // Ports end at 65535; this is the first value that no longer fits in 16 bits.
        row("v1 port out of range", "PROXY TCP4 198.51.100.7 203.0.113.1 65536 80\r\n",
            State::Malformed, 0, {});
        row("v1 a word missing", "PROXY TCP4 198.51.100.7 203.0.113.1 4242\r\n", State::Malformed,
            0, {});
        // These are 131 bytes with no line end. Past the limit it is an error and no longer a
        // reason to wait, or a peer could keep the header open for ever.
        row("v1 over 107 bytes without a line end", "PROXY TCP4 " + QByteArray(120, '1'),
            State::Malformed, 0, {});
        row("v2 IPv4", v2 + "GET", State::Complete, v2.size(), "198.51.100.7");
        // The declared length is 12 + 5 = 17, and the total of 33 includes the TLV, so its bytes
        // are not taken for the start of the request.
        row("v2 IPv4, TLVs skipped",
            binaryHeader(0x21, 0x11, ipv4Body(QByteArray("\x04\x00\x02xy", 5))), State::Complete,
            16 + 12 + 5, "198.51.100.7");
        row("v2 IPv6", binaryHeader(0x21, 0x21, v6body), State::Complete, 16 + 36, "2001:db8::7");
        row("v2 LOCAL", binaryHeader(0x20, 0x00, {}), State::Complete, 16, {});
        // Without a known family the three body bytes carry no address, but they are still passed
        // over: 16 + 3 = 19.
        row("v2 unspecified family", binaryHeader(0x21, 0x00, "abc"), State::Complete, 19, {});
        row("v2 unknown family", binaryHeader(0x21, 0x41, ipv4Body()), State::Malformed, 0, {});
        row("v2 version 1", binaryHeader(0x11, 0x11, ipv4Body()), State::Malformed, 0, {});
        // The header has arrived in full, since it declares just 2 bytes. More input cannot supply
        // the 12 that IPv4 needs, hence Malformed and not Incomplete.
        row("v2 address block too short", binaryHeader(0x21, 0x11, "\x01\x02"), State::Malformed, 0,
            {});
        // Has the 16 fixed bytes and 4 of the 12 address bytes, so the declared length is known
        // but not yet reached.
        row("v2 cut in its addresses", v2.left(20), State::Incomplete, 0, {});
        row("v2 cut in its signature", v2.left(5), State::Incomplete, 0, {});
        // A tab in place of the blank means this is no PROXY line at all, so it is Absent rather
        // than Malformed.
        row("wrong signature", "PROXY" + QByteArray("\tTCP4"), State::Absent, 0, {});
        row("a request", "GET / HTTP/1.1\r\n", State::Absent, 0, {});
        row("a POST", "POST / HTTP/1.1\r\n", State::Absent, 0, {});
        // CR LF also opens the binary signature; the third byte tells the two apart.
        row("empty line before a request", "\r\nGET / HTTP/1.1\r\n", State::Absent, 0, {});
    }
    void proxyHeaders() {
        QFETCH(QByteArray, bytes);
        QFETCH(int, state);
        QFETCH(int, length);
        QFETCH(QByteArray, source);
        const ProxyHeader header = readProxyHeader(bytes);
        QCOMPARE(int(header.state), state);
        QCOMPARE(int(header.length), length);
        // A header may name no source, as with LOCAL or UNKNOWN; an empty text stands for that in
        // the table.
        QCOMPARE(header.source ? header.source->text() : QByteArray(), source);
    }

    void trustedLists_data() {
        QTest::addColumn<QByteArray>("list");
        QTest::addColumn<QByteArray>("address");
        QTest::addColumn<int>("contains"); // -1: the list is refused
        QTest::newRow("IPv4 range") << QByteArray("10.0.0.0/8") << QByteArray("10.200.1.1") << 1;
        QTest::newRow("outside it") << QByteArray("10.0.0.0/8") << QByteArray("11.0.0.1") << 0;
        QTest::newRow("host bits ignored")
            << QByteArray("10.9.9.9/8") << QByteArray("10.0.0.1") << 1;
        QTest::newRow("bare address") << QByteArray("192.0.2.5") << QByteArray("192.0.2.5") << 1;
        QTest::newRow("odd prefix") << QByteArray("192.0.2.0/25") << QByteArray("192.0.2.128") << 0;
        QTest::newRow("list with blanks")
            << QByteArray("127.0.0.1, 2001:db8::/32") << QByteArray("2001:db8:ff::9") << 1;
        // A range holds for its own family only: even the IPv4 range of prefix 0 does not contain
        // an IPv6 peer.
        QTest::newRow("IPv4 range, IPv6 peer")
            << QByteArray("0.0.0.0/0") << QByteArray("2001:db8::1") << 0;
        QTest::newRow("everything IPv6") << QByteArray("::/0") << QByteArray("2001:db8::1") << 1;
        QTest::newRow("prefix too long") << QByteArray("10.0.0.0/33") << QByteArray() << -1;
        QTest::newRow("IPv6 prefix too long") << QByteArray("::/129") << QByteArray() << -1;
        QTest::newRow("no prefix after slash") << QByteArray("10.0.0.0/") << QByteArray() << -1;
        QTest::newRow("signed prefix") << QByteArray("10.0.0.0/+8") << QByteArray() << -1;
        QTest::newRow("a name") << QByteArray("proxy.example") << QByteArray() << -1;
        // One bad item refuses the whole list, even the empty one after a trailing comma.
        QTest::newRow("empty item") << QByteArray("10.0.0.1,") << QByteArray() << -1;
    }
    void trustedLists() {
        QFETCH(QByteArray, list);
        QFETCH(QByteArray, address);
        QFETCH(int, contains);
        QByteArray why;
        const auto proxies = TrustedProxies::parse(list, &why);
        QCOMPARE(proxies.has_value(), contains >= 0);
        // Refused rows have no address to look up, so the test must return before the parse below
        // is dereferenced.
        if (!proxies) {
            QVERIFY(why.contains("CIDR"));
            return;
        }
        QCOMPARE(int(proxies->contains(*NetAddress::parse(address))), contains);
    }

    void forwardingHeaders_data() {
        QTest::addColumn<QByteArray>("peer");
        // Each list element is one instance of the header field, in the order received.
        QTest::addColumn<QByteArrayList>("forwarded");
        QTest::addColumn<QByteArrayList>("xForwardedFor");
        QTest::addColumn<QByteArray>("client");
        QTest::addColumn<int>("namedBy");
        const auto row = [](const char* name, const char* peer, QByteArrayList forwarded,
                            QByteArrayList xff, const char* client, ClientNamedBy by) {
            QTest::newRow(name) << QByteArray(peer) << forwarded << xff << QByteArray(client)
                                << int(by);
        };
        using B = ClientNamedBy;
        // Trusted below: 127.0.0.0/8, 10.0.0.0/8, 2001:db8:1::/48.
        row("untrusted peer: headers are text", "192.0.2.1", {}, {"198.51.100.7"}, "192.0.2.1",
            B::Peer);
        row("one address", "127.0.0.1", {}, {"198.51.100.7"}, "198.51.100.7", B::Header);
        row("spoofed left entries", "127.0.0.1", {}, {"6.6.6.6, 1.2.3.4, 198.51.100.7"},
            "198.51.100.7", B::Header);
        row("trusted hops skipped", "127.0.0.1", {}, {"198.51.100.7, 10.0.0.2,10.0.0.3"},
            "198.51.100.7", B::Header);
        row("instances in order", "127.0.0.1", {}, {"6.6.6.6, 198.51.100.7", "10.0.0.2"},
            "198.51.100.7", B::Header);
        row("IPv4 with a port", "127.0.0.1", {}, {"198.51.100.7:5555"}, "198.51.100.7", B::Header);
        row("IPv6 bracketed with a port", "127.0.0.1", {}, {"[2001:db8::7]:443"}, "2001:db8::7",
            B::Header);
        row("bare IPv6", "127.0.0.1", {}, {"2001:db8::7"}, "2001:db8::7", B::Header);
        // Empty elements are passed over here, unlike in the trusted list, where one refuses the
        // list.
        row("empty elements", "127.0.0.1", {}, {", 198.51.100.7,,"}, "198.51.100.7", B::Header);
        // With no untrusted address to stop at, the walk runs to its left end and takes the last
        // one it met.
        row("all trusted: the farthest", "127.0.0.1", {}, {"10.0.0.9, 10.0.0.2"}, "10.0.0.9",
            B::Header);
        // The unreadable element is the first from the right. It is not skipped to reach the good
        // address before it; the peer is kept instead.
        row("garbage", "127.0.0.1", {}, {"198.51.100.7, <script>"}, "127.0.0.1",
            B::HeaderMalformed);
        row("none sent", "127.0.0.1", {}, {}, "127.0.0.1", B::HeaderMissing);
        row("Forwarded", "127.0.0.1", {"for=198.51.100.7;proto=https;by=10.0.0.1"}, {},
            "198.51.100.7", B::Header);
        row("Forwarded before X-Forwarded-For", "127.0.0.1", {"for=198.51.100.7"}, {"203.0.113.5"},
            "198.51.100.7", B::Header);
        // The third group, cafe, puts this address outside the trusted 2001:db8:1::/48, while the
        // peer is inside it. The parameter name matches in any case.
        row("Forwarded quoted IPv6 and port", "2001:db8:1::5",
            {R"(for=6.6.6.6, For="[2001:db8:cafe::17]:4711")"}, {}, "2001:db8:cafe::17", B::Header);
        row("Forwarded list in two instances", "127.0.0.1",
            {"for=198.51.100.7", "for=10.0.0.2;proto=http"}, {}, "198.51.100.7", B::Header);
        // Splitting at the comma inside the quotes would leave a second element without a "for",
        // and the field would count as malformed.
        row("Forwarded comma inside quotes", "127.0.0.1", {R"(for="198.51.100.7";ext="a,b")"}, {},
            "198.51.100.7", B::Header);
        row("Forwarded obfuscated", "127.0.0.1", {"for=_hidden"}, {}, "127.0.0.1",
            B::HeaderMalformed);
        row("Forwarded unknown", "127.0.0.1", {"for=unknown"}, {}, "127.0.0.1", B::HeaderMalformed);
        // A well-formed element that names no address breaks the chain just as garbage does, so
        // the peer is reported.
        row("Forwarded element without for", "127.0.0.1", {"proto=https"}, {}, "127.0.0.1",
            B::HeaderMalformed);
        row("Forwarded no pair", "127.0.0.1", {"198.51.100.7"}, {}, "127.0.0.1",
            B::HeaderMalformed);
    }
    void forwardingHeaders() {
        QFETCH(QByteArray, peer);
        QFETCH(QByteArrayList, forwarded);
        QFETCH(QByteArrayList, xForwardedFor);
        QFETCH(QByteArray, client);
        QFETCH(int, namedBy);
        const TrustedProxies trusted =
            *TrustedProxies::parse("127.0.0.0/8,10.0.0.0/8,2001:db8:1::/48");
        const ForwardedClient found =
            forwardedClient(*NetAddress::parse(peer), forwarded, xForwardedFor, trusted);
        QCOMPARE(found.client.text(), client);
        QCOMPARE(int(found.namedBy), namedBy);
    }

    // Names match in any case but only in full, so "X-Forwarded-Fo" is left out. Blanks and tabs
    // around a value are trimmed.
    void headerValuesInOrder() {
        const QByteArray block =
            "Host: a\r\nX-Forwarded-For: 1.1.1.1 \r\nx-forwarded-for:\t2.2.2.2\r\n"
            "X-Forwarded-Fo: 3.3.3.3\r\n\r\n";
        QCOMPARE(headerValues(block, "X-Forwarded-For"), QByteArrayList({"1.1.1.1", "2.2.2.2"}));
    }

    // Addresses as the visit names them: IPv4 written by hand, each byte's
    // width and both ends; IPv6 in its short form; a mapped IPv4 as IPv4.
    void addressTexts() {
        for (const QByteArray address :
             {"0.0.0.0", "255.255.255.255", "1.22.103.4", "192.0.2.10", "2001:db8::1", "::1"})
            QCOMPARE(NetAddress::parse(address)->text(), address);
        // The mapped form has to come out as plain IPv4, so that one visitor has one text however
        // the socket reports it.
        QCOMPARE(NetAddress::parse("::ffff:198.51.100.7")->text(), QByteArray("198.51.100.7"));
    }
};

QTEST_GUILESS_MAIN(TestVisitorAddress)
#include "test_visitor_address.moc"
