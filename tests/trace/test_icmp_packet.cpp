/*
 * Checks how ICMP messages are built and read, on packets put together byte by byte, with no
 * socket involved. Small builders make an IPv4 header and an ICMP header, and the tests join them
 * into replies, into errors that quote a request, and into malformed packets. A table of such
 * packets goes through readIcmp, which must give the type, identifier, sequence and quoted
 * destination, or nothing. A separate test builds a request with echoRequest and finds its numbers
 * again, both directly and inside a quoted error.
 */
#include "workers/icmp_packet.h"

#include <QByteArray>
#include <QTest>

using namespace vantorel;

namespace {

// An IPv4 header of `words` 32-bit words carrying `protocol` to 198.51.100.7.
QByteArray ip(int words = 5, char protocol = 1, int version = 4) {
    QByteArray h(qMax(words, 5) * 4, '\0'); // a claim below 5 words still has 20 bytes
    // The version takes the high four bits and the length in words the low four: version 4 with 5
    // words gives 0x45.
    h[0] = char(version << 4 | words);
    h[9] = protocol;
    h[16] = char(198), h[17] = 51, h[18] = 100, h[19] = 7;
    return h;
}

// An ICMP header: type, code, checksum, then identifier 0x1234 and sequence 0x0102.
QByteArray icmp(int type) {
    // The type replaces the first byte and the checksum stays zero, so the packets expected to be
    // read are read without a valid checksum.
    return QByteArray::fromHex("0000000012340102").replace(0, 1, QByteArray(1, char(type)));
}

} // namespace

class TestIcmpPacket : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void reads_data();
    void reads();
    void requestIsReadBack();
};

// The request we send: its checksum (0x0800 + 0x1234 + 0x0102, complemented),
// its sequence as the error queue hands it back, and its identifiers as a
// router's time-exceeded message quotes it.
void TestIcmpPacket::requestIsReadBack() {
    // The sum is 0x0800 + 0x1234 + 0x0102 = 0x1b36, with no carry to fold in; its complement
    // 0xe4c9 is bytes 3 and 4 of the expected text.
    const EchoRequest request = echoRequest(0x1234, 0x0102);
    const QByteArray bytes(reinterpret_cast<const char*>(request.data()),
                           qsizetype(request.size()));
    QCOMPARE(bytes.toHex(), QByteArray("0800e4c912340102"));
    QCOMPARE(requestSequence(request.data()), quint16(0x0102));

    // The layers in order: the router's IP header, eight bytes of ICMP header with type 0x0b,
    // which is 11, then the quoted IP header and the request.
    const QByteArray error = ip() + QByteArray::fromHex("0b00000000000000") + ip() + bytes;
    const auto m = readIcmp(reinterpret_cast<const unsigned char*>(error.constData()),
                            std::size_t(error.size()), true);
    QVERIFY(m);
    QCOMPARE(m->type, 11);
    QCOMPARE(m->ident, quint16(0x1234));
    QCOMPARE(m->sequence, quint16(0x0102));
}

void TestIcmpPacket::reads_data() {
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<bool>("withIpHeader");
    QTest::addColumn<int>("type"); // -1: nothing read
    QTest::addColumn<bool>("quoted");

    // An error is built from the first four bytes of icmp() and these four zeros. The identifier
    // 0x1234 is thereby cut from the error's own header, so the one that reads() finds can only
    // come from the quote.
    const QByteArray error4 = QByteArray(4, '\0'); // the rest of an error's header
    QTest::newRow("echo reply, raw") << ip() + icmp(0) << true << 0 << false;
    QTest::newRow("echo reply, datagram") << icmp(0) << false << 0 << false;
    QTest::newRow("time exceeded")
        << ip() + icmp(11).left(4) + error4 + ip() + icmp(8) << true << 11 << true;
    // The quoted header has 6 words, so the quoted ICMP header starts after 24 bytes and not 20.
    QTest::newRow("unreachable, quote with options")
        << ip() + icmp(3).left(4) + error4 + ip(6) + icmp(8) + "extra" << true << 3 << true;
    QTest::newRow("redirect") << ip(7) + icmp(5).left(4) + error4 + ip() + icmp(8) << true << 5
                              << true;
    // Seven of the eight bytes of the quoted ICMP header: the sequence is incomplete.
    QTest::newRow("quote cut short")
        << ip() + icmp(11).left(4) + error4 + ip() + icmp(8).left(7) << true << -1 << false;
    QTest::newRow("quote of UDP") << ip() + icmp(11).left(4) + error4 + ip(5, 17) + icmp(8) << true
                                  << -1 << false;
    QTest::newRow("quote of a reply")
        << ip() + icmp(11).left(4) + error4 + ip() + icmp(0) << true << -1 << false;
    QByteArray overlong = ip();
    // The low four bits are 15, and 15 words are 60 bytes, while header and ICMP part together
    // have 28.
    overlong[0] = char(0x4F); // claims 60 bytes, has 20
    QTest::newRow("quote claims more than it has")
        << ip() + icmp(11).left(4) + error4 + overlong + icmp(8) << true << -1 << false;
    QTest::newRow("echo request") << ip() + icmp(8) << true << -1 << false;
    // Four words claim 16 bytes, less than the smallest IPv4 header, though 20 bytes are there.
    QTest::newRow("header length below 20") << ip(4) + icmp(0) << true << -1 << false;
    QTest::newRow("IPv6 version") << ip(5, 1, 6) + icmp(0) << true << -1 << false;
    QTest::newRow("short ICMP header") << ip() + icmp(0).left(7) << true << -1 << false;
    QTest::newRow("empty") << QByteArray() << false << -1 << false;
}

void TestIcmpPacket::reads() {
    QFETCH(QByteArray, bytes);
    QFETCH(bool, withIpHeader);
    QFETCH(int, type);
    QFETCH(bool, quoted);

    const auto m = readIcmp(reinterpret_cast<const unsigned char*>(bytes.constData()),
                            std::size_t(bytes.size()), withIpHeader);
    QCOMPARE(m.has_value(), type >= 0);
    if (!m)
        return;
    QCOMPARE(m->type, type);
    QCOMPARE(m->ident, quint16(0x1234));
    QCOMPARE(m->sequence, quint16(0x0102));
    const unsigned char visitor[4] = {198, 51, 100, 7};
    quint32 destination;
    // The four bytes are copied as they stand, so the destination is expected in network order
    // whatever the machine's own order.
    std::memcpy(&destination, visitor, 4);
    // A direct reply quotes nothing, and its destination must stay 0 even though the IP header in
    // front of it holds an address.
    QCOMPARE(m->destination, quoted ? destination : 0u);
}

QTEST_APPLESS_MAIN(TestIcmpPacket)
#include "test_icmp_packet.moc"
