#include "store_value.h"

#include "core/whole_number.h"

#include <QStringDecoder>

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <limits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace vantorel {
namespace {

constexpr char16_t EscapeBase = 0xE000;

struct CodePage {
    std::array<char16_t, 256> toChar{};          // a byte's character in the file
    std::array<qint16, 65536> toByte{};          // a file character's byte, or -1
    std::array<std::array<char, 3>, 256> utf8{}; // a byte's character in UTF-8
    std::array<quint8, 256> utf8Size{};

    // Out of line: codePage(), called for every value, stays a test and a load.
    [[gnu::noinline]] CodePage() {
        toByte.fill(-1);
        QByteArray all(256, '\0');
        for (int b = 0; b < 256; ++b)
            all[b] = char(b);
        const QString decoded = QStringDecoder("windows-1251").decode(all);
        for (int b = 0; b < 256; ++b) {
            const char16_t c = decoded.size() == 256 ? decoded[b].unicode() : char16_t(0xFFFD);
            const bool printable = c >= 0x20 && c != 0x7F && !(c >= 0x80 && c < 0xA0) &&
                                   c != 0xFFFD && (c < 0xE000 || c > 0xF8FF);
            toChar[b] = printable ? c : char16_t(EscapeBase + b);
            const QByteArray inUtf8 = QString(QChar(toChar[b])).toUtf8();
            std::copy(inUtf8.begin(), inUtf8.end(), utf8[b].begin());
            utf8Size[b] = quint8(inUtf8.size());
        }
        for (int b = 0; b < 256; ++b) {
            toByte[toChar[b]] = qint16(b);
            toByte[EscapeBase + b] = qint16(b); // escaped form of every byte is accepted
        }
    }
};

const CodePage& codePage() {
    static const CodePage table;
    return table;
}

// How many of the bytes at `at` (RunBytes of them) are plain ASCII between
// space and tilde, and with Markup::Escaped none of < > & ", before the
// first that is not: the common case of both store texts and markup, taken
// sixteen bytes at a time where the processor has the instructions for it,
// a word at a time elsewhere.
#if defined(__SSE2__)
constexpr int RunBytes = 16;
template <Markup M> int printableAsciiRun(const char* at) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
    // Compared as signed bytes: 0x80 and above are below the space too.
    __m128i stop = _mm_or_si128(_mm_cmplt_epi8(v, _mm_set1_epi8(0x20)),
                                _mm_cmpeq_epi8(v, _mm_set1_epi8(0x7F)));
    if constexpr (M == Markup::Escaped)
        for (const char markup : {'<', '>', '&', '"'})
            stop = _mm_or_si128(stop, _mm_cmpeq_epi8(v, _mm_set1_epi8(markup)));
    const auto flags = unsigned(_mm_movemask_epi8(stop));
    return flags == 0 ? RunBytes : std::countr_zero(flags);
}
#else
constexpr int RunBytes = 8;
// (The lowest flag of each test below is exact; only flags above it may be
// false.)
template <Markup M> int printableAsciiRun(const char* at) {
    static_assert(std::endian::native == std::endian::little, "the first byte is the lowest");
    quint64 w;
    std::memcpy(&w, at, 8);
    constexpr quint64 Ones = 0x0101010101010101ULL;
    constexpr quint64 High = 0x8080808080808080ULL;
    const auto equal = [&](char c) {
        const quint64 x = w ^ (quint64(uchar(c)) * Ones);
        return (x - Ones) & ~x & High;
    };
    const quint64 belowSpace = (w - 0x20 * Ones) & ~w & High;
    quint64 stop = (w & High) | belowSpace | equal(0x7F);
    if constexpr (M == Markup::Escaped)
        stop |= equal('<') | equal('>') | equal('&') | equal('"');
    return stop == 0 ? 8 : std::countr_zero(stop) / 8;
}
#endif

// The entity of a markup character in an attribute value, or none.
QByteArrayView entityOf(char c) {
    switch (c) {
    case '<':
        return "&lt;";
    case '>':
        return "&gt;";
    case '&':
        return "&amp;";
    case '"':
        return "&quot;";
    default:
        return {};
    }
}

template <Markup M> char* writeStoreUtf8(char* to, QByteArrayView bytes) {
    const CodePage& page = codePage();
    const char* in = bytes.data();
    const char* const end = in + bytes.size();
    while (in < end) {
        if (end - in >= RunBytes) {
            const int run = printableAsciiRun<M>(in);
            std::memcpy(to, in, std::size_t(run));
            to += run;
            in += run;
            if (run == RunBytes)
                continue;
        }
        const char c = *in++;
        if constexpr (M == Markup::Escaped) {
            if (const QByteArrayView entity = entityOf(c); !entity.isEmpty()) {
                std::memcpy(to, entity.data(), std::size_t(entity.size()));
                to += entity.size();
                continue;
            }
        }
        std::memcpy(to, page.utf8[uchar(c)].data(), 3);
        to += page.utf8Size[uchar(c)];
    }
    return to;
}

} // namespace

QString encodeStoreValue(QByteArrayView bytes) {
    const CodePage& page = codePage();
    QString text(bytes.size(), Qt::Uninitialized);
    QChar* out = text.data();
    for (const char c : bytes)
        *out++ = QChar(page.toChar[uchar(c)]);
    return text;
}

char* writeStoreUtf8(char* to, QByteArrayView bytes, Markup markup) {
    return markup == Markup::Escaped ? writeStoreUtf8<Markup::Escaped>(to, bytes)
                                     : writeStoreUtf8<Markup::Kept>(to, bytes);
}

QByteArray decodeStoreValue(QStringView text) {
    const CodePage& page = codePage();
    QByteArray bytes(text.size(), Qt::Uninitialized);
    char* out = bytes.data();
    for (const QChar c : text) {
        const qint16 b = page.toByte[c.unicode()];
        *out++ = b < 0 ? '?' : char(b);
    }
    return bytes;
}

namespace {

// The store bytes of UTF-8 text, written to `out` when it is given; their
// count, or -1 when the text is no store text (see decodeStoreUtf8).
template <bool Write> qsizetype storeUtf8(QByteArrayView utf8, char* out) {
    const CodePage& page = codePage();
    qsizetype count = 0;
    const char* in = utf8.data();
    const char* const end = in + utf8.size();
    while (in < end) {
        if (end - in >= RunBytes) {
            const int run = printableAsciiRun<Markup::Kept>(in);
            if constexpr (Write)
                std::memcpy(out + count, in, RunBytes); // the bytes after the run are written over
            count += run;
            in += run;
            if (run == RunBytes)
                continue;
        }
        const auto b = uchar(*in);
        if (b < 0x80) {
            if (b < 0x20 || b == 0x7F)
                return -1;
            if constexpr (Write)
                out[count] = char(b);
            ++count;
            ++in;
            continue;
        }
        // The escaped form of a byte (U+E000 + byte, line ends in most
        // texts), taken without the code page.
        if (b == 0xEE && end - in >= 3 && (uchar(in[1]) & 0xFC) == 0x80 &&
            (uchar(in[2]) & 0xC0) == 0x80) {
            if constexpr (Write)
                out[count] = char(((uchar(in[1]) & 0x03) << 6) | (uchar(in[2]) & 0x3F));
            ++count;
            in += 3;
            continue;
        }
        // A character of two or three bytes; nothing else is store text.
        char16_t c = 0;
        if (b >= 0xC2 && b < 0xE0 && end - in >= 2 && (uchar(in[1]) & 0xC0) == 0x80) {
            c = char16_t(((b & 0x1F) << 6) | (uchar(in[1]) & 0x3F));
            in += 2;
        } else if (b >= 0xE0 && b < 0xF0 && end - in >= 3 && (uchar(in[1]) & 0xC0) == 0x80 &&
                   (uchar(in[2]) & 0xC0) == 0x80) {
            c = char16_t(((b & 0x0F) << 12) | ((uchar(in[1]) & 0x3F) << 6) | (uchar(in[2]) & 0x3F));
            in += 3;
            if (c < 0x800 || (c >= 0xD800 && c <= 0xDFFF))
                return -1;
        } else {
            return -1;
        }
        const qint16 byte = page.toByte[c];
        if (byte < 0)
            return -1;
        if constexpr (Write)
            out[count] = char(byte);
        ++count;
    }
    return count;
}

} // namespace

std::optional<QByteArray> decodeStoreUtf8(QByteArrayView utf8) {
    QByteArray bytes(utf8.size(), Qt::Uninitialized);
    const qsizetype count = storeUtf8<true>(utf8, bytes.data());
    if (count < 0)
        return std::nullopt;
    // Characters of several bytes leave room at the end, which the tables
    // would keep for as long as they hold the text.
    if (count != bytes.size()) {
        bytes.truncate(count);
        bytes.squeeze();
    }
    return bytes;
}

qsizetype decodeStoreUtf8(QByteArrayView utf8, char* out) {
    return storeUtf8<true>(utf8, out);
}

bool isStoreUtf8(QByteArrayView utf8) {
    return storeUtf8<false>(utf8, nullptr) >= 0;
}

std::optional<qint64> storeInteger(QByteArrayView text) {
    const bool signed_ = !text.isEmpty() && (text[0] == '-' || text[0] == '+');
    if (text.size() - (signed_ ? 1 : 0) > 18)
        return std::nullopt;
    return readWholeNumber(text, std::numeric_limits<qint64>::min(),
                           std::numeric_limits<qint64>::max());
}

} // namespace vantorel
