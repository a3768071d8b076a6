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

// A whole number's decimal digits held in place, for a text joined of
// several pieces to take without an allocation of their own.
class WholeNumberDigits {
public:
    explicit WholeNumberDigits(qint64 n)
        : size_(std::to_chars(std::begin(text_), std::end(text_), n).ptr - text_) {}
    QByteArrayView view() const { return QByteArrayView(text_, size_); }

private:
    char text_[24];
    qsizetype size_;
};

// A whole number in decimal, as QByteArray::number writes it, without its
// general machinery: rows of numbers are written for every visit.
inline QByteArray wholeNumberText(qint64 n) {
    return WholeNumberDigits(n).view().toByteArray();
}

} // namespace vantorel
