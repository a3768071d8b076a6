/*
 * Checks the building and reading of ICMP and ICMPv6 echo messages on bytes in memory, without
 * sockets. Small builders make IP and ICMP headers, and the data rows join them into whole
 * messages: a reply, or an error that quotes the request it is about. The readers must return the
 * kind, identifier, sequence and quoted destination, or nothing if any needed part is short or of
 * the wrong sort. Most rows spoil a single part of a valid message.
 */
#include "workers/icmp_packet.h"

#include <QByteArray>
#include <QTest>

using namespace vantorel;

namespace {

// An IPv4 header of `words` 32-bit words carrying `protocol` to 198.51.100.7.
QByteArray ip(int words = 5, char protocol = 1, int version = 4) {
    QByteArray h(qMax(words, 5) * 4, '\0'); // a claim below 5 words still has 20 bytes
    // The version is in the high four bits and the length in words in the low four: 4 and 5 give
    // 0x45, a 20-byte header. Source address and checksums stay zero, so the rows that are read
    // rely on the reader not checking them.
    h[0] = char(version << 4 | words);
    h[9] = protocol;
    h[16] = char(198), h[17] = 51, h[18] = 100, h[19] = 7;
    return h;
}

// An ICMP header: type, code, checksum, then identifier 0x1234 and sequence 0x0102.
QByteArray icmp(int type) {
    // Eight bytes, with the type put over the first. Rows for errors keep just the first four and
    // add four zeros, so the expected identifier and sequence can come from nowhere but the quoted
    // request.
    return QByteArray::fromHex("0000000012340102").replace(0, 1, QByteArray(1, char(type)));
}

// An IPv6 header carrying `nextHeader` to 2001:db8::7.
QByteArray ip6(char nextHeader = 58, int version = 6) {
    QByteArray h(40, '\0');
    h[0] = char(version << 4);
    h[6] = nextHeader;
    // The destination address takes bytes 24 to 39, the last 16 of the fixed 40-byte header.
    h.replace(24, 16, QByteArray::fromHex("20010db8000000000000000000000007"));
    return h;
}

// The kinds are kept as int so that a data column can also hold None, for which EchoKind has no
// value here.
constexpr int None = -1;
constexpr int Reply = int(EchoKind::EchoReply);
constexpr int Exceeded = int(EchoKind::TimeExceeded);
constexpr int Unreachable = int(EchoKind::Unreachable);
constexpr int Other = int(EchoKind::OtherIcmp);

// What a data row expects read: nothing (None), or a message of `kind` about
// our request 0x1234/0x0102 to `destination`.
void compareRead(const std::optional<IcmpMessage>& m, int kind, const QByteArray& destination) {
    // A mismatch returns from this helper at once, so the message is not dereferenced below unless
    // it is there.
    QCOMPARE(m.has_value(), kind != None);
    if (!m)
        return;
    QCOMPARE(int(m->kind), kind);
    QCOMPARE(m->ident, quint16(0x1234));
    QCOMPARE(m->sequence, quint16(0x0102));
    QCOMPARE(m->destination.text(), destination);
}

} // namespace

class TestIcmpPacket : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void reads_data();
    void reads();
    void reads6_data();
    void reads6();
    void requestIsReadBack();
};

// The request we send: its checksum (0x0800 + 0x1234 + 0x0102, complemented),
// its sequence as the error queue hands it back, and its identifiers as a
// router's time-exceeded message quotes it.
void TestIcmpPacket::requestIsReadBack() {
    // The sum is 0x1B36 and its complement 0xE4C9, the checksum seen in the bytes below.
    const EchoRequest request = echoRequest(0x1234, 0x0102);
    const QByteArray bytes(reinterpret_cast<const char*>(request.data()),
                           qsizetype(request.size()));
    QCOMPARE(bytes.toHex(), QByteArray("0800e4c912340102"));
    QCOMPARE(requestSequence(request.data()), quint16(0x0102));

    // A raw socket's view of an error: 20 bytes of outer IP header, 8 of ICMP with type 11, then
    // the router's quote of our IP header and the 8-byte request.
    const QByteArray error = ip() + QByteArray::fromHex("0b00000000000000") + ip() + bytes;
    const auto m = readIcmp(reinterpret_cast<const unsigned char*>(error.constData()),
                            std::size_t(error.size()), true);
    QVERIFY(m);
    QCOMPARE(m->kind, EchoKind::TimeExceeded);
    QCOMPARE(m->ident, quint16(0x1234));
    QCOMPARE(m->sequence, quint16(0x0102));
    QVERIFY(isEchoRequest(request.data(), false));

    // ICMPv6: type 128, the checksum left to the kernel.
    const EchoRequest request6 = echoRequest6(0x1234, 0x0102);
    const QByteArray bytes6(reinterpret_cast<const char*>(request6.data()),
                            qsizetype(request6.size()));
    // The checksum field is zero because the ICMPv6 sum also covers the source address, which the
    // kernel knows when it sends.
    QCOMPARE(bytes6.toHex(), QByteArray("8000000012340102"));
    QVERIFY(isEchoRequest(request6.data(), true));
    // The flag chooses the family's type number: 128 is a request in ICMPv6 but not in ICMP, where
    // it is 8.
    QVERIFY(!isEchoRequest(request6.data(), false));
    // There is no outer IP header, as ICMPv6 sockets hand over the message alone. Type 3 means
    // time exceeded here, while in ICMP it means unreachable.
    const QByteArray error6 = QByteArray::fromHex("0300000000000000") + ip6() + bytes6;
    const auto m6 = readIcmp6(reinterpret_cast<const unsigned char*>(error6.constData()),
                              std::size_t(error6.size()));
    QVERIFY(m6);
    QCOMPARE(m6->kind, EchoKind::TimeExceeded);
    QCOMPARE(m6->sequence, quint16(0x0102));
    QCOMPARE(m6->destination.text(), QByteArray("2001:db8::7"));
}

void TestIcmpPacket::reads_data() {
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<bool>("withIpHeader");
    QTest::addColumn<int>("kind"); // None: nothing read
    QTest::addColumn<bool>("quoted");

    const QByteArray error4 = QByteArray(4, '\0'); // the rest of an error's header
    QTest::newRow("echo reply, raw") << ip() + icmp(0) << true << Reply << false;
    QTest::newRow("echo reply, datagram") << icmp(0) << false << Reply << false;
    QTest::newRow("time exceeded")
        << ip() + icmp(11).left(4) + error4 + ip() + icmp(8) << true << Exceeded << true;
    // The quoted header is 6 words, so the request starts at byte 24 of the quote and not at 20.
    // Bytes after the request are ignored.
    QTest::newRow("unreachable, quote with options")
        << ip() + icmp(3).left(4) + error4 + ip(6) + icmp(8) + "extra" << true << Unreachable
        << true;
    QTest::newRow("redirect") << ip(7) + icmp(5).left(4) + error4 + ip() + icmp(8) << true << Other
                              << true;
    // The quote is 27 bytes and lacks the last byte of the sequence, so it cannot be matched to a
    // request.
    QTest::newRow("quote cut short")
        << ip() + icmp(11).left(4) + error4 + ip() + icmp(8).left(7) << true << None << false;
    // The quoted bytes look like an echo request, but protocol 17 says they are UDP's.
    QTest::newRow("quote of UDP") << ip() + icmp(11).left(4) + error4 + ip(5, 17) + icmp(8) << true
                                  << None << false;
    QTest::newRow("quote of a reply")
        << ip() + icmp(11).left(4) + error4 + ip() + icmp(0) << true << None << false;
    QByteArray overlong = ip();
    // Fifteen words put the request at byte 60 of a quote that has 28; trusting the claim would
    // read past the end.
    overlong[0] = char(0x4F); // claims 60 bytes, has 20
    QTest::newRow("quote claims more than it has")
        << ip() + icmp(11).left(4) + error4 + overlong + icmp(8) << true << None << false;
    QTest::newRow("echo request") << ip() + icmp(8) << true << None << false;
    // The header claims 16 bytes although 20 are there, so the claim itself has to be checked, not
    // just the size.
    QTest::newRow("header length below 20") << ip(4) + icmp(0) << true << None << false;
    QTest::newRow("IPv6 version") << ip(5, 1, 6) + icmp(0) << true << None << false;
    QTest::newRow("short ICMP header") << ip() + icmp(0).left(7) << true << None << false;
    QTest::newRow("empty") << QByteArray() << false << None << false;
}

void TestIcmpPacket::reads() {
    QFETCH(QByteArray, bytes);
    QFETCH(bool, withIpHeader);
    QFETCH(int, kind);
    QFETCH(bool, quoted);

    const auto m = readIcmp(reinterpret_cast<const unsigned char*>(bytes.constData()),
                            std::size_t(bytes.size()), withIpHeader);
    compareRead(m, kind, quoted ? "198.51.100.7" : "0.0.0.0");
}

void TestIcmpPacket::reads6_data() {
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<int>("kind"); // None: nothing read

    const QByteArray rest = QByteArray(4, '\0'); // the rest of an error's header
    QTest::newRow("echo reply") << icmp(129) << Reply;
    QTest::newRow("time exceeded") << icmp(3).left(4) + rest + ip6() + icmp(128) << Exceeded;
    QTest::newRow("unreachable, quote with more after it")
        << icmp(1).left(4) + rest + ip6() + icmp(128) + "data" << Unreachable;
    QTest::newRow("packet too big") << icmp(2).left(4) + rest + ip6() + icmp(128) << Other;
    QTest::newRow("quote cut short") << icmp(3).left(4) + rest + ip6() + icmp(128).left(7) << None;
    QTest::newRow("quote of UDP") << icmp(3).left(4) + rest + ip6(17) + icmp(128) << None;
    // The first byte is 0x40, so the version is wrong while the next header is still ICMPv6.
    QTest::newRow("quote of IPv4") << icmp(3).left(4) + rest + ip6(58, 4) + icmp(128) << None;
    QTest::newRow("quote of a reply") << icmp(3).left(4) + rest + ip6() + icmp(129) << None;
    QTest::newRow("neighbour solicitation") << icmp(135) << None;
    // Type 0 is a reply in ICMP only; the two families' numbers must not be mixed.
    QTest::newRow("ICMP echo reply type") << icmp(0) << None;
    QTest::newRow("short header") << icmp(129).left(7) << None;
}

void TestIcmpPacket::reads6() {
    QFETCH(QByteArray, bytes);
    QFETCH(int, kind);

    const auto m = readIcmp6(reinterpret_cast<const unsigned char*>(bytes.constData()),
                             std::size_t(bytes.size()));
    // For None the destination is not looked at, since compareRead returns first.
    compareRead(m, kind, kind == Reply ? "::" : "2001:db8::7");
}

// Needs no application object, as these functions work on bytes and use no event loop.
QTEST_APPLESS_MAIN(TestIcmpPacket)
#include "test_icmp_packet.moc"
