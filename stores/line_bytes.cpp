#include "line_bytes.h"

#include <QtGlobal>

#include <bit>
#include <cstring>

namespace vantorel {

// One unit for every byte but the continuation bytes (10xxxxxx), and a
// second for a four-byte form (11110xxx). Eight bytes at a time: this runs
// over every byte of a store.
qint64 utf16Length(QByteArrayView bytes) {
    constexpr quint64 High = 0x8080808080808080ULL;
    qint64 n = bytes.size();
    qsizetype i = 0;
    for (; i + 8 <= bytes.size(); i += 8) {
        quint64 w;
        std::memcpy(&w, bytes.data() + i, 8);
        if ((w & High) == 0)
            continue;
        const quint64 continuation = w & ~(w << 1) & High;
        const quint64 fourByte = w & (w << 1) & (w << 2) & (w << 3) & ~(w << 4) & High;
        n += std::popcount(fourByte) - std::popcount(continuation);
    }
    for (; i < bytes.size(); ++i) {
        const auto b = uchar(bytes[i]);
        n += (b & 0xF8) == 0xF0;
        n -= (b & 0xC0) == 0x80;
    }
    return n;
}

// The reader finds such a byte when it decodes what it was given, not where
// the byte stands, so the place is found here.
qint64 badUtf8At(QByteArrayView line) {
    qint64 character = 0;
    for (qsizetype i = 0; i < line.size(); ++character) {
        const auto b = uchar(line[i]);
        const int length = b < 0x80                ? 1
                           : b >= 0xC2 && b < 0xE0 ? 2
                           : b >= 0xE0 && b < 0xF0 ? 3
                           : b >= 0xF0 && b < 0xF5 ? 4
                                                   : 0;
        if (length == 0 || i + length > line.size())
            return character;
        for (int k = 1; k < length; ++k)
            if ((uchar(line[i + k]) & 0xC0) != 0x80)
                return character;
        // No overlong form, no surrogate, nothing beyond U+10FFFF.
        const auto second = uchar(line[i + 1 < line.size() ? i + 1 : i]);
        if ((b == 0xE0 && second < 0xA0) || (b == 0xED && second >= 0xA0) ||
            (b == 0xF0 && second < 0x90) || (b == 0xF4 && second >= 0x90))
            return character;
        character += length == 4; // two UTF-16 units
        i += length;
    }
    return -1;
}

namespace {

bool isSpace(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

} // namespace

qint64 trailingSpace(QByteArrayView line) {
    qint64 n = 0;
    while (n < line.size() && isSpace(line[line.size() - 1 - n]))
        ++n;
    return n;
}

} // namespace vantorel
