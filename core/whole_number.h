#pragma once

#include <QByteArrayView>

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

} // namespace vantorel
