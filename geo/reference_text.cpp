#include "reference_text.h"

#include "core/whole_number.h"

#include <clocale>
#include <cstdlib>
#include <limits>
#include <locale.h>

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

// The common walk of all readers: an entry, then the rest of its line.
// `readEntry` reads one entry at `pos` and moves `pos` past what it used.
template <class T, class ReadEntry>
Entries<T> readEntries(const QByteArray& file, qsizetype capacity, ReadEntry readEntry) {
    const QByteArray text = readableText(file);
    Entries<T> result;
    result.values.reserve(std::min(capacity, text.count('\n') + 1));
    qsizetype pos = 0;
    while (pos < text.size()) {
        if (result.values.size() >= capacity) {
            result.stop = ReadStop::Capacity;
            break;
        }
        const std::optional<T> entry = readEntry(text, pos);
        if (!entry) {
            result.stop = ReadStop::Invalid;
            break;
        }
        result.values.append(*entry);
        const qsizetype lineEnd = text.indexOf('\n', pos);
        pos = lineEnd < 0 ? text.size() : lineEnd + 1;
    }
    return result;
}

// A number entry: blanks and empty lines are passed over; reaching the end of
// the file that way gives 0.
template <class T, class Parse>
Entries<T> readNumberEntries(const QByteArray& file, qsizetype capacity, qsizetype wordLength,
                             Parse parse) {
    return readEntries<T>(file, capacity,
                          [&](const QByteArray& text, qsizetype& pos) -> std::optional<T> {
                              while (pos < text.size() && isBlank(text[pos]))
                                  ++pos;
                              if (pos == text.size())
                                  return T{0};
                              const qsizetype start = pos;
                              while (pos < text.size() && !isBlank(text[pos]))
                                  ++pos;
                              const qsizetype length = std::min(pos - start, wordLength);
                              return parse(QByteArrayView(text).sliced(start, length));
                          });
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
    return readEntries<QByteArray>(
        file, capacity, [](const QByteArray& text, qsizetype& pos) -> std::optional<QByteArray> {
            qsizetype end = text.indexOf('\n', pos);
            if (end < 0)
                end = text.size();
            const QByteArray line = text.sliced(pos, end - pos);
            pos = end;
            return line;
        });
}

Entries<double> readRealEntries(const QByteArray& file, qsizetype capacity) {
    return readNumberEntries<double>(file, capacity, realWordLength, realNumber);
}

Entries<qint32> readWholeEntries(const QByteArray& file, qsizetype capacity) {
    return readNumberEntries<qint32>(file, capacity, wholeWordLength, wholeNumber);
}

Entries<AddressValue> readAddressEntries(const QByteArray& file, qsizetype capacity) {
    return readNumberEntries<AddressValue>(file, capacity, realWordLength, addressNumber);
}

std::optional<AddressValue> addressNumber(QByteArrayView text) {
    if (text.isEmpty())
        return std::nullopt;
    constexpr AddressValue most = ~AddressValue(0);
    AddressValue value = 0;
    for (const char c : text) {
        if (!isDigit(c))
            return std::nullopt;
        const unsigned digit = unsigned(c - '0');
        if (value > (most - digit) / 10)
            return std::nullopt;
        value = value * 10 + digit;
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
    const QByteArray terminated = text.toByteArray();
    return strtod_l(terminated.constData(), nullptr, cLocale());
}

} // namespace vantorel
