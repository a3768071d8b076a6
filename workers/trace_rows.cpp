/*
 * Formats the texts of trace rows: dotted addresses, reply times and system error messages, with
 * the Russian wording in Windows-1251.
 */
#include "trace_rows.h"

#include "core/text.h"

#include <QString>

#include <cstring>

namespace vantorel {

QByteArray AddrToStr(quint32 address) {
    unsigned char b[4];
    // Copied in memory order, so the host's byte order does not matter.
    std::memcpy(b, &address, sizeof b);
    return QByteArray::number(b[0]) + '.' + QByteArray::number(b[1]) + '.' +
           QByteArray::number(b[2]) + '.' + QByteArray::number(b[3]);
}

QByteArray answerText(const QByteArray& text) {
    return cp1251("Ответ за ") + text;
}

QByteArray stepResultText(quint32 ms) {
    // Padded, never cut: 42 gets four leading spaces, 1234567 stays whole.
    return QByteArray::number(qint32(ms)).rightJustified(6, ' ') + " ms";
}

QByteArray echoTimeText(quint32 ms) {
    return answerText(QByteArray::number(ms) + cp1251(" м. сек"));
}

QByteArray systemText(const char* message) {
    QByteArray text = toCp1251(QString::fromLocal8Bit(message)).left(256);
    while (!text.isEmpty()) {
        // Unsigned, or Windows-1251 letters above 0x7F would be negative and be chopped as control
        // characters.
        const auto c = uchar(text.back());
        if (c > ' ' && c != '.' && c != 0x7F)
            break;
        text.chop(1);
    }
    return text;
}

QByteArray errnoText(int code) {
    return systemText(std::strerror(code));
}

} // namespace vantorel
