#include "address_value.h"

#include "core/failure.h"
#include "geo/reference_text.h"

#include <limits>

namespace vantorel {

QByteArray addressHexText(const QByteArray& address) {
    QByteArray hex;
    qsizetype partStart = 0;
    // Every part, the last one too, ends at a dot.
    const QByteArray text = address + '.';
    for (qsizetype pos = 0; pos < text.size(); ++pos) {
        if (text[pos] != '.')
            continue;
        const QByteArray part = text.sliced(partStart, pos - partStart);
        const std::optional<qint32> number = wholeNumber(part);
        if (!number)
            throw notAnInteger(part);
        const quint32 bits = static_cast<quint32>(*number);
        hex += QByteArray::number(bits, 16).toUpper().rightJustified(2, '0');
        partStart = pos + 1;
    }
    return hex;
}

AddressValue hexValue(QByteArrayView hex) {
    constexpr AddressValue most = std::numeric_limits<AddressValue>::max();
    AddressValue value = 0;
    for (const char c : hex) {
        const unsigned digit = c <= '9' ? unsigned(c - '0') : unsigned(c - 'A' + 10);
        if (value > (most - digit) / 16)
            return most;
        value = value * 16 + digit;
    }
    return value;
}

int compareToBound(AddressValue value, double bound) {
    if (bound < 0)
        return 1;
    if (bound >= 0x1p128)
        return -1;
    // For a bound in range the conversion cuts off only a fraction, which
    // decides between "equal" and "below".
    const AddressValue whole = static_cast<AddressValue>(bound);
    if (value != whole)
        return value < whole ? -1 : 1;
    return static_cast<double>(whole) == bound ? 0 : -1;
}

} // namespace vantorel
