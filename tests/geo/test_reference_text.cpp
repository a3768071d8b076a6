/*
 * Checks the readers that turn a reference file's text into entries (lines, real numbers, 32-bit
 * whole numbers, address values) and the two functions that parse a single number. A test of
 * number entries reads a row's file in one go, compares the result with the row, then hands it to
 * compareInBlocks, which reads the same bytes in many small steps and expects no difference. The
 * line reader is tested on whole files alone. The row tests use capacities well above their entry
 * counts, so that reading ends by End or Invalid; stopsAtCapacity covers the limit itself.
 */
#include "decimal_text.h"

#include "geo/reference_text.h"

#include <QTest>

#include <cstring>
#include <memory>

using namespace vantorel;

// addColumn and QFETCH carry ReadStop by its metatype. The macro specialises a global template, so
// it has to stay outside the namespaces.
Q_DECLARE_METATYPE(vantorel::ReadStop)

namespace {

// The file handed over in pieces of `piece` bytes, whatever the block asked.
TextSource pieces(const QByteArray& file, qsizetype piece) {
    // Shared, so that copies of the lambda go on from one position instead of each starting at 0.
    auto at = std::make_shared<qsizetype>(0);
    return TextSource{[file, piece, at](char* into, qsizetype room) {
                          // With a file of 5 bytes, piece 4 and room 64, the calls give 4, 1 and
                          // then 0, which marks the end of the file.
                          const qsizetype n = std::min({room, piece, file.size() - *at});
                          std::memcpy(into, file.constData() + *at, std::size_t(n));
                          *at += n;
                          return n;
                      },
                      file.size()};
}

// A file read a block at a time gives what it gives read whole, wherever the
// blocks or the pieces a source hands over end: within a word, a CR LF, at a
// Ctrl-Z; the line of a word that is no number too.
template <class T>
void compareInBlocks(const QByteArray& file, qsizetype capacity,
                     Entries<T> (*reader)(const TextSource&, qsizetype, qsizetype),
                     const Entries<T>& whole) {
    // Block 1 puts a boundary after each byte. A piece of file.size() + 1 never limits a read, and
    // is still 1 for an empty file, so there the block size alone decides.
    for (const qsizetype block : {1, 2, 3, 5, 64})
        for (const qsizetype piece : {qsizetype(1), qsizetype(4), file.size() + 1}) {
            // A source cannot go back to its start, so each pass gets a new one.
            const Entries<T> read = reader(pieces(file, piece), capacity, block);
            // A mismatch returns from this helper only, not from the test that called it, so the
            // callers have it as their last statement.
            QVERIFY2(read.values == whole.values && read.stop == whole.stop &&
                         read.invalidLine == whole.invalidLine,
                     qPrintable(QStringLiteral("block %1, piece %2").arg(block).arg(piece)));
        }
}

} // namespace

class TestReferenceText : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void lineEntries_data();
    void lineEntries();
    void invalidEntryLine_data();
    void invalidEntryLine();
    void realEntries_data();
    void realEntries();
    void wholeEntries_data();
    void wholeEntries();
    void addressEntries_data();
    void addressEntries();
    void stopsAtCapacity();
    void wholeNumber_data();
    void wholeNumber();
    void realNumber_data();
    void realNumber();
};

void TestReferenceText::lineEntries_data() {
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<QList<QByteArray>>("entries");
    using L = QList<QByteArray>;
    QTest::newRow("empty file") << QByteArray() << L{};
    // A line end closes a line and does not open another: two entries, not three with an empty
    // last one.
    QTest::newRow("last line end ends the file") << QByteArray("a\nb\n") << L{"a", "b"};
    QTest::newRow("last line without end") << QByteArray("a\nb") << L{"a", "b"};
    QTest::newRow("CR LF") << QByteArray("a\r\nb\r\n") << L{"a", "b"};
    QTest::newRow("lone CR dropped") << QByteArray("a\rb\n\rc") << L{"ab", "c"};
    QTest::newRow("empty line inside counts") << QByteArray("a\n\nb\n") << L{"a", "", "b"};
    QTest::newRow("trailing empty line") << QByteArray("a\n\n") << L{"a", ""};
    QTest::newRow("blanks kept") << QByteArray(" a \t\n") << L{" a \t"};
    // The literal is split because c is a hex digit and would be taken into the escape. The b cut
    // short by Ctrl-Z still counts as a line.
    QTest::newRow("Ctrl-Z ends the file") << QByteArray("a\nb\x1a"
                                                        "c\nd\n")
                                          << L{"a", "b"};
    QTest::newRow("Ctrl-Z at a line start") << QByteArray("a\n\x1a\n") << L{"a"};
    QTest::newRow("Cyrillic bytes kept")
        << QByteArray("\xcc\xee\xf1\xea\xe2\xe0\n") << L{"\xcc\xee\xf1\xea\xe2\xe0"};
    // The lengths are given because QByteArray would otherwise end the text at the NUL.
    QTest::newRow("NUL kept") << QByteArray("a\0b\n", 4) << L{QByteArray("a\0b", 3)};
}

void TestReferenceText::lineEntries() {
    QFETCH(QByteArray, file);
    QFETCH(QList<QByteArray>, entries);
    const Entries<QByteArray> read = readLineEntries(file, 1001);
    QCOMPARE(read.values, entries);
    QCOMPARE(read.stop, ReadStop::End);
}

// The line of the first word that is no number, counted as an editor counts
// lines: the operator goes there to mend the file.
void TestReferenceText::invalidEntryLine_data() {
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<qsizetype>("line"); // 0: every word a number
    QTest::newRow("second line") << QByteArray("5\n12abc\n7\n") << qsizetype(2);
    QTest::newRow("after empty and blank lines") << QByteArray("\n\n  \n x\n") << qsizetype(4);
    QTest::newRow("after the rest of lines and CR LF")
        << QByteArray("1 comment\r\n\r\n\t2 more 3\r\n3x") << qsizetype(4);
    QTest::newRow("the first word") << QByteArray("-\n1\n") << qsizetype(1);
    QTest::newRow("none") << QByteArray("1\n\n2 x\n") << qsizetype(0);
}

void TestReferenceText::invalidEntryLine() {
    QFETCH(QByteArray, file);
    QFETCH(qsizetype, line);
    const Entries<qint32> read = readWholeEntries(file, 150001);
    QCOMPARE(read.stop, line ? ReadStop::Invalid : ReadStop::End);
    QCOMPARE(read.invalidLine, line);
    compareInBlocks(file, 150001, readWholeEntries, read);
}

void TestReferenceText::realEntries_data() {
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<QList<double>>("entries");
    QTest::addColumn<ReadStop>("stop");
    using L = QList<double>;
    // 16777217 is 2^24 + 1, the first whole number a 32-bit float cannot hold; a detour through
    // float would give 16777216.
    QTest::newRow("bounds stay exact") << QByteArray("16777216\n16777217\n3232235777\n")
                                       << L{16777216, 16777217, 3232235777.0} << ReadStop::End;
    QTest::newRow("rest of line ignored")
        << QByteArray("3232235520 first range\n7") << L{3232235520.0, 7} << ReadStop::End;
    QTest::newRow("empty lines passed over")
        << QByteArray("1\n\n\n2\n") << L{1, 2} << ReadStop::End;
    // After the 2 one more line is left with no word in it, and it becomes a 0. The empty lines of
    // the row before give nothing because a number still follows them.
    QTest::newRow("trailing empty line gives 0")
        << QByteArray("1\n2\n\n") << L{1, 2, 0} << ReadStop::End;
    QTest::newRow("trailing blanks give 0") << QByteArray("1\n \t") << L{1, 0} << ReadStop::End;
    QTest::newRow("blank-only file gives 0") << QByteArray("\n") << L{0} << ReadStop::End;
    QTest::newRow("CR LF and leading blanks")
        << QByteArray("  1.5\r\n\t-2e3\r\n") << L{1.5, -2000} << ReadStop::End;
    QTest::newRow("CR inside a word is dropped") << QByteArray("1\r2\n") << L{12} << ReadStop::End;
    QTest::newRow("Ctrl-Z ends the word") << QByteArray("12\x1a"
                                                        "34")
                                          << L{12} << ReadStop::End;
    // The 5 read before the bad word is kept; reading ends there, so the 7 does not appear.
    QTest::newRow("digits then letters")
        << QByteArray("5\n12abc\n7\n") << L{5} << ReadStop::Invalid;
    // The 1 and 63 zeros fill the 64 characters, so the x is cut off before the word is checked
    // and the value is 1e63.
    QTest::newRow("word cut after 64 characters")
        << QByteArray("1" + QByteArray(63, '0') + "x\n") << L{1e63} << ReadStop::End;
    // The 64 ones just fit. In the second word 61 zeros and 1e2 make 64 characters, the x falls
    // off, and the rest reads as 100.
    QTest::newRow("cut word still checked")
        << QByteArray(QByteArray(64, '1') + "\n" + QByteArray(61, '0') + "1e2x")
        << L{QByteArray(64, '1').toDouble(), 100} << ReadStop::End;
}

void TestReferenceText::realEntries() {
    QFETCH(QByteArray, file);
    QFETCH(QList<double>, entries);
    QFETCH(ReadStop, stop);
    const Entries<double> read = readRealEntries(file, 150001);
    QCOMPARE(read.values, entries);
    QCOMPARE(read.stop, stop);
    compareInBlocks(file, 150001, readRealEntries, read);
}

void TestReferenceText::wholeEntries_data() {
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<QList<qint32>>("entries");
    QTest::addColumn<ReadStop>("stop");
    using L = QList<qint32>;
    QTest::newRow("points") << QByteArray("10\n-3 west\n\n+7\n") << L{10, -3, 7} << ReadStop::End;
    QTest::newRow("trailing blank line") << QByteArray("10\n\n") << L{10, 0} << ReadStop::End;
    QTest::newRow("fraction is no whole number")
        << QByteArray("1\n2.5\n") << L{1} << ReadStop::Invalid;
    // 2147483647 is 2^31 - 1; the number after it does not wrap to a negative one but stops the
    // reading.
    QTest::newRow("beyond 32 bits")
        << QByteArray("2147483647\n2147483648\n") << L{2147483647} << ReadStop::Invalid;
    // Of these 33 characters the 31 zeros and the 1 are kept and the 2 is cut off, which gives 1
    // and not 12.
    QTest::newRow("word cut after 32 characters")
        << QByteArray(QByteArray(31, '0') + "12") << L{1} << ReadStop::End;
}

void TestReferenceText::wholeEntries() {
    QFETCH(QByteArray, file);
    QFETCH(QList<qint32>, entries);
    QFETCH(ReadStop, stop);
    const Entries<qint32> read = readWholeEntries(file, 301);
    QCOMPARE(read.values, entries);
    QCOMPARE(read.stop, stop);
    compareInBlocks(file, 301, readWholeEntries, read);
}

void TestReferenceText::addressEntries_data() {
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<QList<QByteArray>>("entries"); // decimal, exact
    QTest::addColumn<ReadStop>("stop");
    using L = QList<QByteArray>;
    const QByteArray most("340282366920938463463374607431768211455");
    // 9007199254740993 is 2^53 + 1, which a double would turn into 9007199254740992.
    QTest::newRow("exact beyond a double's 53 bits")
        << QByteArray("42540766411282592856903984951653826561 doc\n\n9007199254740993\n")
        << L{"42540766411282592856903984951653826561", "9007199254740993"} << ReadStop::End;
    QTest::newRow("highest IPv6 value") << most + "\n" << L{most} << ReadStop::End;
    QTest::newRow("one above it") << QByteArray("1\n340282366920938463463374607431768211456\n")
                                  << L{"1"} << ReadStop::Invalid;
    QTest::newRow("sign is no part of a bound") << QByteArray("+1\n") << L{} << ReadStop::Invalid;
    // The first word has 42 characters and is valid, so the limit has to be on the value and not
    // on the word's length.
    QTest::newRow("leading zeros beyond 39 digits")
        << QByteArray("000" + most + "\n00\n") << L{most, "0"} << ReadStop::End;
    // Ten above the highest value and just as long, so counting digits does not catch it; the two
    // differ only in the last digit but one.
    QTest::newRow("39 digits above the highest in a late digit")
        << QByteArray("340282366920938463463374607431768211465\n") << L{} << ReadStop::Invalid;
    QTest::newRow("40 digits") << QByteArray("1000000000000000000000000000000000000000\n") << L{}
                               << ReadStop::Invalid;
    // These are 2^64 - 1, 2^64 and 10^19; the last lies above 2^63 and so fits 64 bits only
    // without a sign.
    QTest::newRow("about 2^64, where 64 bits end")
        << QByteArray("18446744073709551615\n18446744073709551616\n10000000000000000000\n")
        << L{"18446744073709551615", "18446744073709551616", "10000000000000000000"}
        << ReadStop::End;
    QTest::newRow("trailing blank line gives 0")
        << QByteArray("5\n\n") << L{"5", "0"} << ReadStop::End;
}

void TestReferenceText::addressEntries() {
    QFETCH(QByteArray, file);
    QFETCH(QList<QByteArray>, entries);
    QFETCH(ReadStop, stop);
    const Entries<AddressValue> read = readAddressEntries(file, 150001);
    QList<QByteArray> decimals;
    for (const AddressValue value : read.values)
        decimals.append(decimal(value));
    QCOMPARE(decimals, entries);
    QCOMPARE(read.stop, stop);
    compareInBlocks(file, 150001, readAddressEntries, read);
}

void TestReferenceText::stopsAtCapacity() {
    // The third line finds no room: the two before it are kept, and the stop tells that there was
    // more.
    const Entries<QByteArray> lines = readLineEntries("a\nb\nc\n", 2);
    QCOMPARE(lines.values, (QList<QByteArray>{"a", "b"}));
    QCOMPARE(lines.stop, ReadStop::Capacity);

    QCOMPARE(readLineEntries("a\nb\n", 2).stop, ReadStop::End);
    // The extra 0 of a trailing blank line is one entry too many.
    QCOMPARE(readRealEntries("1\n2\n\n", 2).stop, ReadStop::Capacity);
    QCOMPARE(readWholeEntries("1\n2\n", 2).stop, ReadStop::End);
    compareInBlocks("1\n2\n\n", 2, readRealEntries, readRealEntries("1\n2\n\n", 2));
}

void TestReferenceText::wholeNumber_data() {
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<bool>("valid");
    QTest::addColumn<qint32>("value");
    QTest::newRow("plain") << QByteArray("192") << true << 192;
    QTest::newRow("leading zeros") << QByteArray("007") << true << 7;
    QTest::newRow("leading spaces and sign") << QByteArray("  +12") << true << 12;
    QTest::newRow("negative") << QByteArray("-1") << true << -1;
    // Written as a difference because 2147483648 on its own does not fit an int.
    QTest::newRow("lowest") << QByteArray("-2147483648") << true << qint32(-2147483647 - 1);
    QTest::newRow("highest") << QByteArray("2147483647") << true << 2147483647;
    QTest::newRow("too high") << QByteArray("2147483648") << false << 0;
    // These 23 digits go beyond 64 bits too, so a sum kept in a 64-bit integer would overflow as
    // well.
    QTest::newRow("far too high") << QByteArray("99999999999999999999999") << false << 0;
    QTest::newRow("empty") << QByteArray() << false << 0;
    QTest::newRow("spaces only") << QByteArray("  ") << false << 0;
    QTest::newRow("sign only") << QByteArray("-") << false << 0;
    QTest::newRow("trailing space") << QByteArray("12 ") << false << 0;
    // A space may lead here but a tab may not, though the entry readers pass over tabs before a
    // word.
    QTest::newRow("leading tab") << QByteArray("\t12") << false << 0;
    QTest::newRow("letters after") << QByteArray("12ab") << false << 0;
    QTest::newRow("hexadecimal") << QByteArray("$1F") << false << 0;
    QTest::newRow("default text") << QByteArray(
                                         "\xcd\xe5 \xee\xef\xf0\xe5\xe4\xe5\xeb\xe5\xed\xee.")
                                  << false << 0;
}

void TestReferenceText::wholeNumber() {
    QFETCH(QByteArray, text);
    QFETCH(bool, valid);
    QFETCH(qint32, value);
    // The qualification is needed: inside the class the plain name means this slot.
    const std::optional<qint32> number = vantorel::wholeNumber(text);
    QCOMPARE(number.has_value(), valid);
    // Without a number there is nothing to compare, and reading an empty optional is undefined.
    if (valid)
        QCOMPARE(*number, value);
}

void TestReferenceText::realNumber_data() {
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<bool>("valid");
    QTest::addColumn<double>("value");
    QTest::newRow("integer") << QByteArray("3232235777") << true << 3232235777.0;
    QTest::newRow("15 digits") << QByteArray("999999999999999") << true << 999999999999999.0;
    // Halfway between 9007199254740992 and 9007199254740994, the nearest values a double can hold;
    // the tie goes to the even significand.
    QTest::newRow("2^53 + 1 rounds to even")
        << QByteArray("9007199254740993") << true << 9007199254740992.0;
    QTest::newRow("leading zeros") << QByteArray("0000000000000000000042") << true << 42.0;
    QTest::newRow("fraction") << QByteArray("-12.25") << true << -12.25;
    QTest::newRow("exponent") << QByteArray("1.5E+3") << true << 1500.0;
    QTest::newRow("point at the end") << QByteArray("5.") << true << 5.0;
    QTest::newRow("point at the start") << QByteArray(".5") << true << 0.5;
    // A number too large is accepted as infinity, while the word inf below is refused.
    QTest::newRow("beyond double") << QByteArray("1e999") << true << qInf();
    QTest::newRow("point only") << QByteArray(".") << false << 0.0;
    QTest::newRow("empty exponent") << QByteArray("1e") << false << 0.0;
    QTest::newRow("comma") << QByteArray("1,5") << false << 0.0;
    // The C library's strtod would accept this and the two words after it.
    QTest::newRow("hexadecimal float") << QByteArray("0x10") << false << 0.0;
    QTest::newRow("infinity word") << QByteArray("inf") << false << 0.0;
    QTest::newRow("nan word") << QByteArray("nan") << false << 0.0;
    QTest::newRow("two signs") << QByteArray("+-1") << false << 0.0;
}

void TestReferenceText::realNumber() {
    QFETCH(QByteArray, text);
    QFETCH(bool, valid);
    QFETCH(double, value);
    const std::optional<double> number = vantorel::realNumber(text);
    QCOMPARE(number.has_value(), valid);
    if (valid)
        QCOMPARE(*number, value);
}

// The readers work on bytes in memory, so no application object is needed.
QTEST_APPLESS_MAIN(TestReferenceText)
#include "test_reference_text.moc"
