#pragma once

#include <QByteArray>
#include <QByteArrayView>

#include <charconv>
#include <iterator>
#include <optional>

namespace vantorel {

enum class NumberSign { Allowed, Refused };

// The one reader of whole numbers in decimal: an optional '+' or '-' (when
// allowed), then one or more ASCII digits, and nothing else. None when the
// text is anything else or the value lies outside [min, max]; any number of
// leading zeros is fine. Callers trim or bound the text first as their own
// form asks.
std::optional<qint64> readWholeNumber(QByteArrayView text, qint64 min, qint64 max,
                                      NumberSign sign = NumberSign::Allowed);

// A whole number in decimal, as QByteArray::number writes it, without its
// general machinery: rows of numbers are written for every visit.
inline QByteArray wholeNumberText(qint64 n) {
    char text[24];
    const auto end = std::to_chars(std::begin(text), std::end(text), n);
    return QByteArray(text, end.ptr - text);
}

} // namespace vantorel
