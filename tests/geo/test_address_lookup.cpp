/*
 * Checks the way from address text to a number and from the number to a range. The _data slots
 * supply rows to the slots of the same name, which turn text into an AddressValue of up to 128
 * bits and compare it with exact decimal text or with a double bound. The other slots build an
 * index from lists of lower and upper bounds and ask for the first range, in list order, that
 * holds a value; -1 means none. Two of them also hold the index against a linear scan of the same
 * lists.
 */
#include "decimal_text.h"

#include "geo/address_value.h"
#include "geo/range_index.h"

#include <QRandomGenerator>
#include <QTest>

#include <limits>

using namespace vantorel;

namespace {

constexpr AddressValue most = std::numeric_limits<AddressValue>::max();

} // namespace

class TestAddressLookup : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void hexText_data();
    void hexText();
    void compareToBound_data();
    void compareToBound();
    void ipv6Value_data();
    void ipv6Value();
    void indexFindsTheFirstRange();
    void indexAgreesWithTheScan();
    void ipv6IndexIsExactAtTheTop();
};

void TestAddressLookup::hexText_data() {
    QTest::addColumn<QByteArray>("address");
    QTest::addColumn<QByteArray>("hex");
    QTest::addColumn<QByteArray>("value"); // decimal, exact
    QTest::newRow("private address")
        << QByteArray("192.168.1.1") << QByteArray("C0A80101") << QByteArray("3232235777");
    QTest::newRow("needs more than 24 bits")
        << QByteArray("20.13.5.151") << QByteArray("140D0597") << QByteArray("336397719");
    QTest::newRow("highest") << QByteArray("255.255.255.255") << QByteArray("FFFFFFFF")
                             << QByteArray("4294967295");
    QTest::newRow("zero") << QByteArray("0.0.0.0") << QByteArray("00000000") << QByteArray("0");
    QTest::newRow("part above 255")
        << QByteArray("1.256.0.0") << QByteArray("011000000") << QByteArray("285212672");
    // A negative part stands as its 32-bit two's complement: FFFFFFFF followed by 00 is 2^40 -
    // 256.
    QTest::newRow("negative part")
        << QByteArray("-1.0") << QByteArray("FFFFFFFF00") << QByteArray("1099511627520");
    QTest::newRow("leading spaces and sign")
        << QByteArray(" 1.+2") << QByteArray("0102") << QByteArray("258");
    QTest::newRow("one part") << QByteArray("10") << QByteArray("0A") << QByteArray("10");
    QTest::newRow("leading zeros")
        << QByteArray("01.002.3.255") << QByteArray("010203FF") << QByteArray("16909311");
    QTest::newRow("part of four digits")
        << QByteArray("1.2.3.0255") << QByteArray("010203FF") << QByteArray("16909311");
    QTest::newRow("five parts") << QByteArray("1.2.3.4.5") << QByteArray("0102030405")
                                << QByteArray("4328719365");
    QTest::newRow("more than 128 bits saturate")
        << QByteArray("-1.-1.-1.-1.-1") << QByteArray(40, 'F') << decimal(most);
}

void TestAddressLookup::hexText() {
    QFETCH(QByteArray, address);
    QFETCH(QByteArray, hex);
    QFETCH(QByteArray, value);
    QCOMPARE(addressHexText(address), hex);
    // Compared as decimal text, because C++ has no integer literals wide enough for the larger
    // expected values.
    QCOMPARE(decimal(addressValue(address)), value);
}

void TestAddressLookup::compareToBound_data() {
    QTest::addColumn<QByteArray>("address");
    QTest::addColumn<double>("bound");
    QTest::addColumn<int>("sign");
    // Single precision would make all of these bounds equal to their neighbours.
    QTest::newRow("one above a float step") << QByteArray("1.0.0.1") << 16777216.0 << 1;
    QTest::newRow("equal above 2^24") << QByteArray("1.0.0.1") << 16777217.0 << 0;
    QTest::newRow("one below") << QByteArray("192.168.1.0") << 3232235777.0 << -1;
    QTest::newRow("below a fraction") << QByteArray("5") << 5.5 << -1;
    QTest::newRow("above a fraction") << QByteArray("6") << 5.5 << 1;
    QTest::newRow("zero and negative zero") << QByteArray("0") << -0.0 << 0;
    QTest::newRow("negative bound") << QByteArray("0") << -1.0 << 1;
    // Nine parts put the 1 above eight zero bytes, which is 2^64. The next row adds one;
    // converting that value to double would round it back to 2^64 and report equality.
    QTest::newRow("2^64 exactly") << QByteArray("1.0.0.0.0.0.0.0.0") << 0x1p64 << 0;
    QTest::newRow("2^64 + 1") << QByteArray("1.0.0.0.0.0.0.0.1") << 0x1p64 << 1;
    QTest::newRow("saturated below a huge bound") << QByteArray("-1.-1.-1.-1.-1") << 1e39 << -1;
    QTest::newRow("saturated below infinity") << QByteArray("-1.-1.-1.-1.-1") << qInf() << -1;
}

void TestAddressLookup::compareToBound() {
    QFETCH(QByteArray, address);
    QFETCH(double, bound);
    QFETCH(int, sign);
    // The slot of the same name hides the free function, hence the namespace. Only the sign of the
    // result counts, so the line below reduces it to -1, 0 or 1.
    const int result = vantorel::compareToBound(addressValue(address), bound);
    QCOMPARE((result > 0) - (result < 0), sign);
}

void TestAddressLookup::ipv6Value_data() {
    QTest::addColumn<QByteArray>("address");
    QTest::addColumn<QByteArray>("value"); // decimal; empty: no IPv6 address
    QTest::newRow("compressed") << QByteArray("2001:db8::1")
                                << QByteArray("42540766411282592856903984951653826561");
    QTest::newRow("full, upper case") << QByteArray("2001:0DB8:0:0:0:0:0:1")
                                      << QByteArray("42540766411282592856903984951653826561");
    // Zero is a valid address and reads as "0", which keeps it apart from the empty text of a
    // rejected one.
    QTest::newRow("unspecified") << QByteArray("::") << QByteArray("0");
    QTest::newRow("highest") << QByteArray("ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff")
                             << decimal(most);
    QTest::newRow("IPv4-mapped") << QByteArray("::ffff:192.168.1.1")
                                 << QByteArray("281473913979137");
    QTest::newRow("two gaps") << QByteArray("1::2::3") << QByteArray();
    QTest::newRow("zone") << QByteArray("fe80::1%eth0") << QByteArray();
    QTest::newRow("group too long") << QByteArray("2001:db8::12345") << QByteArray();
    // The length 5 is given because the literal alone would end at the NUL and leave the valid
    // ::1.
    QTest::newRow("NUL inside") << QByteArray("::1\0x", 5) << QByteArray();
    QTest::newRow("dotted IPv4") << QByteArray("192.168.1.1") << QByteArray();
}

void TestAddressLookup::ipv6Value() {
    QFETCH(QByteArray, address);
    QFETCH(QByteArray, value);
    const std::optional<AddressValue> read = vantorel::ipv6Value(address);
    QCOMPARE(read ? decimal(*read) : QByteArray(), value);
}

void TestAddressLookup::indexFindsTheFirstRange() {
    // 0: 10..20, 1: 5..30 (wider, later), 2: 15..12 (empty), 3: 25.5..40,
    // 4: beyond the upper bounds' list (upper bound 0).
    const QList<double> begin{10, 5, 15, 25.5, 0};
    const QList<double> end{20, 30, 12, 40};
    RangeIndex index;
    index.build(begin, end, 5);
    // 26 lies in ranges 1 and 3 and goes to the earlier one. 0 goes to range 4, whose missing
    // upper bound counts as 0 and leaves it just 0..0.
    const QList<std::pair<AddressValue, int>> cases{{0, 4},  {4, -1}, {5, 1},  {9, 1},  {10, 0},
                                                    {15, 0}, {20, 0}, {21, 1}, {25, 1}, {26, 1},
                                                    {31, 3}, {40, 3}, {41, -1}};
    for (const auto& [value, range] : cases)
        QCOMPARE(index.firstRange(value), range);

    RangeIndex empty;
    empty.build({}, {}, 0);
    QCOMPARE(empty.firstRange(0), -1);
}

void TestAddressLookup::indexAgreesWithTheScan() {
    // Dense small ranges, with overlaps, repeats, fractions, reversed and
    // negative bounds, so that every kind of piece is met.
    QRandomGenerator random(20261216);
    for (int round = 0; round < 50; ++round) {
        const int count = random.bounded(1, 40);
        QList<double> begin;
        QList<double> end;
        for (int i = 0; i < count; ++i) {
            // Lower bounds run from -4 to 59.5 and the offset below from -3 to 24. A negative
            // offset gives a reversed range, and no range reaches beyond 83.5, so the values from
            // 84 to 99 must find nothing.
            const double low = random.bounded(-4, 60) + (random.bounded(4) == 0 ? 0.5 : 0.0);
            begin.append(low);
            end.append(low + random.bounded(-3, 25));
        }
        // Drops up to two upper bounds but keeps at least one: with a count of 1 the bounded call
        // can only give 0.
        end.resize(count - random.bounded(std::min(count, 3)));
        RangeIndex index;
        index.build(begin, end, count);
        for (AddressValue value = 0; value < 100; ++value) {
            QCOMPARE(index.firstRange(value),
                     RangeIndex::firstRangeLinear(begin, end, count, value));
        }
    }
}

// Bounds a double could not tell apart: neighbours at the top of the 128-bit
// line, and a single address inside a later, wider range.
void TestAddressLookup::ipv6IndexIsExactAtTheTop() {
    // Just below 2^128 neighbouring doubles are 2^75 apart, so the bounds near the top would fall
    // together. A range ending at the largest value also leaves no room for a boundary kept as end
    // + 1, which would wrap to 0.
    const QList<AddressValue> begin{most - 2, most - 10, 5};
    const QList<AddressValue> end{most - 2, most, 5};
    Ipv6RangeIndex index;
    index.build(begin, end, 3);
    const QList<std::pair<AddressValue, int>> cases{{most - 11, -1}, {most - 10, 1}, {most - 3, 1},
                                                    {most - 2, 0},   {most - 1, 1},  {most, 1},
                                                    {4, -1},         {5, 2}};
    for (const auto& [value, range] : cases) {
        QCOMPARE(index.firstRange(value), range);
        QCOMPARE(Ipv6RangeIndex::firstRangeLinear(begin, end, 3, value), range);
    }
}

QTEST_APPLESS_MAIN(TestAddressLookup)
#include "test_address_lookup.moc"
