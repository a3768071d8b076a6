/*
 * Carries any bytes through the text of a store file and back without loss. Both directions use
 * one table, built on first use, where a byte is its Windows-1251 character if that is printable
 * and a private-use character otherwise. Integers are read here too, with a length limit ahead of
 * the parsing.
 */
#include "store_value.h"

#include "whole_number.h"

#include <QStringDecoder>

#include <array>
#include <limits>

namespace vantorel {
namespace {

constexpr char16_t EscapeBase = 0xE000;

struct CodePage {
    std::array<char16_t, 256> toChar{}; // a byte's character in the file
    std::array<qint16, 65536> toByte{}; // a file character's byte, or -1

    CodePage() {
        toByte.fill(-1);
        QByteArray all(256, '\0');
        for (int b = 0; b < 256; ++b)
            all[b] = char(b);
        const QString decoded = QStringDecoder("windows-1251").decode(all);
        for (int b = 0; b < 256; ++b) {
            const char16_t c = decoded.size() == 256 ? decoded[b].unicode() : char16_t(0xFFFD);
            // A line feed becomes U+E00A, since XML reads a raw one in an attribute back as a
            // space. Private-use results are escaped too, so no plain character can pass for an
            // escape.
            const bool printable = c >= 0x20 && c != 0x7F && !(c >= 0x80 && c < 0xA0) &&
                                   c != 0xFFFD && (c < 0xE000 || c > 0xF8FF);
            toChar[b] = printable ? c : char16_t(EscapeBase + b);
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

} // namespace

QString encodeStoreValue(const QByteArray& bytes) {
    const CodePage& page = codePage();
    QString text(bytes.size(), Qt::Uninitialized);
    QChar* out = text.data();
    for (const char c : bytes)
        *out++ = QChar(page.toChar[uchar(c)]);
    return text;
}

QByteArray decodeStoreValue(QStringView text) {
    const CodePage& page = codePage();
    QByteArray bytes(text.size(), Qt::Uninitialized);
    char* out = bytes.data();
    for (const QChar c : text) {
        // Each UTF-16 unit gives one byte, so a character outside the table becomes '?' and a
        // surrogate pair two of them.
        const qint16 b = page.toByte[c.unicode()];
        *out++ = b < 0 ? '?' : char(b);
    }
    return bytes;
}

std::optional<qint64> storeInteger(QByteArrayView text) {
    const bool signed_ = !text.isEmpty() && (text[0] == '-' || text[0] == '+');
    // Eighteen digits always fit in 64 bits; longer text is refused unparsed, even when the extra
    // digits are leading zeros.
    if (text.size() - (signed_ ? 1 : 0) > 18)
        return std::nullopt;
    return readWholeNumber(text, std::numeric_limits<qint64>::min(),
                           std::numeric_limits<qint64>::max());
}

} // namespace vantorel
