#include "address_value.h"

#include "core/failure.h"
#include "geo/reference_text.h"

#include <arpa/inet.h>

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

namespace {

// Four parts of one to three digits, none above 255: their hexadecimal text
// is two digits each, so the value is the four bytes they name.
std::optional<quint32> dottedQuad(const QByteArray& address) {
    quint32 value = 0;
    int parts = 0;
    const char* p = address.constData();
    const char* const end = p + address.size();
    while (true) {
        unsigned part = 0;
        int digits = 0;
        for (; p != end && *p >= '0' && *p <= '9' && digits < 4; ++p, ++digits)
            part = part * 10 + unsigned(*p - '0');
        if (digits == 0 || digits > 3 || part > 255)
            return std::nullopt;
        value = value << 8 | part;
        ++parts;
        if (p == end)
            return parts == 4 ? std::optional<quint32>(value) : std::nullopt;
        if (*p != '.' || parts == 4)
            return std::nullopt;
        ++p;
    }
}

} // namespace

AddressValue addressValue(const QByteArray& address) {
    if (const std::optional<quint32> quad = dottedQuad(address))
        return *quad;
    return hexValue(addressHexText(address));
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

std::optional<AddressValue> ipv6Value(const QByteArray& address) {
    unsigned char bytes[16];
    // The text ends at its first NUL for inet_pton; one inside is no address.
    if (address.contains('\0') || ::inet_pton(AF_INET6, address.constData(), bytes) != 1)
        return std::nullopt;
    AddressValue value = 0;
    for (const unsigned char byte : bytes)
        value = value << 8 | byte;
    return value;
}

std::optional<quint32> embeddedIpv4(AddressValue value) {
    constexpr AddressValue Nat64Prefix = AddressValue(0x0064'ff9b) << 64; // 64:ff9b::/96
    const auto low = quint32(value);
    if (value >> 32 == 0xFFFF || value >> 32 == Nat64Prefix)
        return low;
    if (value >> 112 == 0x2002)
        return quint32(value >> 80);
    // The unspecified and the loopback address are IPv6's own; no IPv4
    // address of the zero network is ever carried.
    if (value >> 32 == 0 && low >> 24 != 0)
        return low;
    return std::nullopt;
}

Failure notAnIpv6Address(const QByteArray& address) {
    return Failure('\'' + address + "' is not a valid IPv6 address");
}

LookupKey lookupKey(const QByteArray& address) {
    if (!address.contains(':'))
        return {false, addressValue(address)};
    const std::optional<AddressValue> value = ipv6Value(address);
    if (!value)
        throw notAnIpv6Address(address);
    if (const std::optional<quint32> ipv4 = embeddedIpv4(*value))
        return {false, *ipv4};
    return {true, *value};
}

} // namespace vantorel
