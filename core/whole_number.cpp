#include "whole_number.h"

namespace vantorel {

std::optional<qint64> readWholeNumber(QByteArrayView text, qint64 min, qint64 max,
                                      NumberSign sign) {
    qsizetype i = 0;
    bool negative = false;
    if (sign == NumberSign::Allowed && !text.isEmpty() && (text[0] == '+' || text[0] == '-')) {
        negative = text[0] == '-';
        ++i;
    }
    if (i == text.size())
        return std::nullopt;
    // The largest magnitude the range allows on this side of zero; digits
    // beyond it end the reading before the value could overflow.
    const quint64 limit =
        negative ? (min < 0 ? quint64(-(min + 1)) + 1 : 0) : (max > 0 ? quint64(max) : 0);
    const quint64 tenth = limit / 10;
    const quint64 lastDigit = limit % 10;
    quint64 magnitude = 0;
    for (; i < text.size(); ++i) {
        const char c = text[i];
        if (c < '0' || c > '9')
            return std::nullopt;
        const auto digit = quint64(c - '0');
        if (magnitude > tenth || (magnitude == tenth && digit > lastDigit))
            return std::nullopt;
        magnitude = magnitude * 10 + digit;
    }
    const qint64 value = negative ? qint64(0 - magnitude) : qint64(magnitude);
    if (value < min || value > max)
        return std::nullopt;
    return value;
}

} // namespace vantorel
