#include "reference_text.h"

#include "core/whole_number.h"

#include <QVarLengthArray>

#include <algorithm>
#include <clocale>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <locale.h>
#include <memory>

namespace vantorel {
namespace {

constexpr char ctrlZ = 26;
constexpr qsizetype realWordLength = 64;
constexpr qsizetype wholeWordLength = 32;

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

bool isBlank(char c) {
    return static_cast<unsigned char>(c) <= 32;
}

// How many lines the text has at most: its line ends, and one more.
qsizetype lineCount(QByteArrayView text) {
    qsizetype count = 1;
    const char* const end = text.data() + text.size();
    for (const char* p = text.data(); p != end; ++count) {
        p = static_cast<const char*>(std::memchr(p, '\n', std::size_t(end - p)));
        if (!p)
            break;
        ++p;
    }
    return count;
}

// The walk of the line reader over a whole text: an entry, then the rest of
// its line (the number readers walk block by block, readNumberEntries).
// `readEntry` reads one entry at `p` and moves `p` past what it used;
// `append` keeps it and says where its line started.
template <class T, class ReadEntry, class Append>
ReadStop walkEntries(const QByteArray& text, qsizetype capacity, ReadEntry readEntry,
                     Append append) {
    const char* const begin = text.constData();
    const char* const end = begin + text.size();
    qsizetype count = 0;
    for (const char* p = begin; p < end; ++count) {
        if (count >= capacity)
            return ReadStop::Capacity;
        const char* const lineStart = p;
        const std::optional<T> entry = readEntry(p, end);
        if (!entry)
            return ReadStop::Invalid;
        append(*entry, lineStart - begin);
        const void* const lineEnd = std::memchr(p, '\n', std::size_t(end - p));
        p = lineEnd ? static_cast<const char*>(lineEnd) + 1 : end;
    }
    return ReadStop::End;
}

// The readable text of a source, a block at a time: [p, end) holds the bytes
// not used yet; refill() replaces them with the next block's, false at the
// end. Only one block is held, so that a table of some megabytes of text
// is read through a buffer that stays in the cache.
class BlockText {
public:
    BlockText(const TextSource& source, qsizetype blockSize)
        : source_(source), buffer_(std::max<qsizetype>(blockSize, 1)) {}

    const char* p = nullptr;
    const char* end = nullptr;

    bool refill() {
        while (!ended_) {
            char* const begin = buffer_.data();
            const qsizetype read = source_.read(begin, buffer_.size());
            if (read <= 0) {
                ended_ = true;
                break;
            }
            char* last = begin + read;
            if (char* const stop = static_cast<char*>(std::memchr(begin, ctrlZ, read))) {
                last = stop;
                ended_ = true;
            }
            if (std::memchr(begin, '\r', std::size_t(last - begin)))
                last = std::remove(begin, last, '\r');
            if (last != begin) {
                p = begin;
                end = last;
                return true;
            }
        }
        p = end = nullptr;
        return false;
    }

    // How many entries the whole may hold, from the line ends of what was
    // read so far: to reserve a table in one piece.
    qsizetype expectedLines() const {
        const qsizetype lines = std::count(p, end, '\n') + 1;
        const qsizetype blockBytes = std::max<qsizetype>(end - p, 1);
        return qsizetype(double(lines) * double(source_.size) / double(blockBytes) * 1.02) + 1;
    }

private:
    const TextSource& source_;
    QVarLengthArray<char, 1> buffer_;
    bool ended_ = false;
};

// The walk of the number readers, block by block: blanks and empty lines are
// passed over, then the entry's word (up to `wordLength` characters of it)
// is read, and the rest of its line is ignored; reaching the end of the file
// among blanks gives 0.
template <class T, class Parse>
Entries<T> readNumberEntries(const TextSource& source, qsizetype capacity, qsizetype blockSize,
                             qsizetype wordLength, Parse parse) {
    BlockText text(source, blockSize);
    Entries<T> result;
    if (!text.refill())
        return result;
    result.values.reserve(std::min(capacity, text.expectedLines()));
    QVarLengthArray<char, 64> word(wordLength);
    qsizetype line = 1; // where the walk is, for the failure of a word that is no number
    while (true) {
        if (text.p == text.end && !text.refill())
            return result;
        if (result.values.size() >= capacity) {
            result.stop = ReadStop::Capacity;
            return result;
        }
        bool blanksToTheEnd = false;
        while (true) {
            while (text.p < text.end && isBlank(*text.p))
                line += *text.p++ == '\n';
            if (text.p < text.end)
                break;
            if (!text.refill()) {
                blanksToTheEnd = true;
                break;
            }
        }
        std::optional<T> entry = T{0};
        if (!blanksToTheEnd) {
            qsizetype length = 0;
            while (true) {
                const char* const start = text.p;
                while (text.p < text.end && !isBlank(*text.p))
                    ++text.p;
                const qsizetype kept = std::min(qsizetype(text.p - start), wordLength - length);
                std::memcpy(word.data() + length, start, std::size_t(kept));
                length += kept;
                if (text.p < text.end || !text.refill())
                    break;
            }
            entry = parse(QByteArrayView(word.data(), length));
            if (!entry) {
                result.stop = ReadStop::Invalid;
                result.invalidLine = line;
                return result;
            }
        }
        result.values.append(*entry);
        while (true) {
            const void* const lineEnd =
                text.p < text.end ? std::memchr(text.p, '\n', std::size_t(text.end - text.p))
                                  : nullptr;
            if (lineEnd) {
                text.p = static_cast<const char*>(lineEnd) + 1;
                ++line;
                break;
            }
            if (!text.refill())
                break;
        }
    }
}

// The whole file as a source.
TextSource bytesSource(const QByteArray& file) {
    auto at = std::make_shared<qsizetype>(0);
    return TextSource{[file, at](char* into, qsizetype room) {
                          const qsizetype n = std::min(room, file.size() - *at);
                          std::memcpy(into, file.constData() + *at, std::size_t(n));
                          *at += n;
                          return n;
                      },
                      file.size()};
}

// A line entry: up to its line end, where the walk goes on.
struct LineEnd {};
std::optional<LineEnd> readLine(const char*& p, const char* end) {
    const void* const lineEnd = std::memchr(p, '\n', std::size_t(end - p));
    p = lineEnd ? static_cast<const char*>(lineEnd) : end;
    return LineEnd{};
}

// Up to 19 decimal digits, which a 64-bit number always holds.
quint64 digitsValue(const char* p, qsizetype count) {
    quint64 value = 0;
    for (qsizetype k = 0; k < count; ++k)
        value = value * 10 + unsigned(p[k] - '0');
    return value;
}

qsizetype skipDigits(QByteArrayView text, qsizetype pos) {
    while (pos < text.size() && isDigit(text[pos]))
        ++pos;
    return pos;
}

qsizetype skipSign(QByteArrayView text, qsizetype pos) {
    return pos < text.size() && (text[pos] == '+' || text[pos] == '-') ? pos + 1 : pos;
}

// Decimal conversion must not follow the operator's locale (a decimal comma).
locale_t cLocale() {
    static const locale_t locale = newlocale(LC_ALL_MASK, "C", locale_t{});
    return locale;
}

} // namespace

QByteArray readableText(const QByteArray& file) {
    const qsizetype end = file.indexOf(ctrlZ);
    QByteArray text = end < 0 ? file : file.first(end);
    // Most files have neither; then the text shares the file's bytes.
    if (text.contains('\r'))
        text.removeIf([](char c) { return c == '\r'; });
    return text;
}

Entries<QByteArray> readLineEntries(const QByteArray& file, qsizetype capacity) {
    const LineTable table = readLineTable(file, capacity);
    Entries<QByteArray> result;
    result.values.reserve(table.size());
    for (qsizetype k = 0; k < table.size(); ++k)
        result.values.append(table.at(k).toByteArray());
    result.stop = table.stop();
    return result;
}

LineTable readLineTable(const QByteArray& file, qsizetype capacity) {
    LineTable table;
    table.text_ = readableText(file);
    const qsizetype lines = std::min(capacity, lineCount(table.text_));
    table.starts_.reserve(lines + 1);
    table.stop_ =
        walkEntries<LineEnd>(table.text_, capacity, readLine,
                             [&](LineEnd, qsizetype start) { table.starts_.append(start); });
    if (!table.starts_.isEmpty()) {
        // Where the entry after the last would start: past the last one's
        // line end, present or not.
        const qsizetype last = table.starts_.last();
        const qsizetype lineEnd = table.text_.indexOf('\n', last);
        table.starts_.append((lineEnd < 0 ? table.text_.size() : lineEnd) + 1);
    }
    return table;
}

std::optional<LineTable> LineTable::fromParts(QByteArray text, QList<qsizetype> starts) {
    // Read through const: the parts may stand in the binary form's memory,
    // which a write would copy.
    const QList<qsizetype>& at = starts;
    if (!at.isEmpty() && (at.constFirst() < 0 || at.constLast() > text.size() + 1))
        return std::nullopt;
    // Each entry ends one before the next starts, where its line end stood.
    for (qsizetype k = 1; k < at.size(); ++k) {
        if (at[k] - at[k - 1] < 1)
            return std::nullopt;
    }
    LineTable table;
    table.text_ = std::move(text);
    table.starts_ = std::move(starts);
    return table;
}

Entries<double> readRealEntries(const QByteArray& file, qsizetype capacity) {
    return readRealEntries(bytesSource(file), capacity);
}

Entries<qint32> readWholeEntries(const QByteArray& file, qsizetype capacity) {
    return readWholeEntries(bytesSource(file), capacity);
}

Entries<AddressValue> readAddressEntries(const QByteArray& file, qsizetype capacity) {
    return readAddressEntries(bytesSource(file), capacity);
}

Entries<double> readRealEntries(const TextSource& source, qsizetype capacity, qsizetype blockSize) {
    return readNumberEntries<double>(source, capacity, blockSize, realWordLength, realNumber);
}

Entries<qint32> readWholeEntries(const TextSource& source, qsizetype capacity,
                                 qsizetype blockSize) {
    return readNumberEntries<qint32>(source, capacity, blockSize, wholeWordLength, wholeNumber);
}

Entries<AddressValue> readAddressEntries(const TextSource& source, qsizetype capacity,
                                         qsizetype blockSize) {
    return readNumberEntries<AddressValue>(source, capacity, blockSize, realWordLength,
                                           addressNumber);
}

std::optional<AddressValue> addressNumber(QByteArrayView text) {
    if (text.isEmpty())
        return std::nullopt;
    for (const char c : text) {
        if (!isDigit(c))
            return std::nullopt;
    }
    // Leading zeros add nothing; a number of the greatest value's length is
    // within range when its digits do not pass those of 2^128 - 1.
    static constexpr char most[] = "340282366920938463463374607431768211455";
    constexpr qsizetype mostDigits = sizeof most - 1;
    const char* p = text.data();
    const char* const end = p + text.size();
    while (p != end && *p == '0')
        ++p;
    const qsizetype digits = end - p;
    if (digits > mostDigits || (digits == mostDigits && std::memcmp(p, most, mostDigits) > 0))
        return std::nullopt;
    // Whole 64-bit pieces of 19 digits: no 128-bit division per digit.
    AddressValue value = 0;
    while (p != end) {
        const qsizetype count = std::min<qsizetype>(end - p, 19);
        quint64 scale = 1;
        for (qsizetype k = 0; k < count; ++k)
            scale *= 10;
        value = value * scale + digitsValue(p, count);
        p += count;
    }
    return value;
}

std::optional<qint32> wholeNumber(QByteArrayView text) {
    qsizetype pos = 0;
    while (pos < text.size() && text[pos] == ' ')
        ++pos;
    const auto value = readWholeNumber(text.sliced(pos), std::numeric_limits<qint32>::min(),
                                       std::numeric_limits<qint32>::max());
    return value ? std::optional<qint32>(qint32(*value)) : std::nullopt;
}

std::optional<double> realNumber(QByteArrayView text) {
    // The usual bound, digits below 10^15, is exact in a double as it is.
    constexpr qsizetype exactDigits = 15;
    if (!text.isEmpty() && text.size() <= exactDigits &&
        std::all_of(text.begin(), text.end(), isDigit))
        return double(digitsValue(text.data(), text.size()));
    qsizetype pos = skipSign(text, 0);
    const qsizetype integerStart = pos;
    pos = skipDigits(text, pos);
    qsizetype mantissaDigits = pos - integerStart;
    if (pos < text.size() && text[pos] == '.') {
        const qsizetype fractionStart = pos + 1;
        pos = skipDigits(text, fractionStart);
        mantissaDigits += pos - fractionStart;
    }
    if (mantissaDigits == 0)
        return std::nullopt;
    if (pos < text.size() && (text[pos] == 'e' || text[pos] == 'E')) {
        const qsizetype exponentStart = skipSign(text, pos + 1);
        pos = skipDigits(text, exponentStart);
        if (pos == exponentStart)
            return std::nullopt;
    }
    if (pos != text.size())
        return std::nullopt;
    QVarLengthArray<char, 2 * realWordLength> terminated(text.size() + 1);
    std::memcpy(terminated.data(), text.data(), std::size_t(text.size()));
    terminated[text.size()] = '\0';
    return strtod_l(terminated.data(), nullptr, cLocale());
}

} // namespace vantorel
