#pragma once

#include "core/failure.h"
#include "geo/address_value_type.h"

#include <QByteArray>
#include <QByteArrayView>

#include <optional>

namespace vantorel {

// The address's parts as upper-case hexadecimal, at least two digits each, a
// negative part as the eight digits of its 32-bit two's complement:
// 192.168.1.1 gives C0A80101, 1.256.0.0 gives 011000000. Throws Failure
// "'%s' is not a valid integer value" for a part that is no whole number.
QByteArray addressHexText(const QByteArray& address);

// The hexadecimal text read as a number, exactly.
AddressValue hexValue(QByteArrayView hex);

// hexValue(addressHexText(address)), and as fast for the usual dotted quad.
AddressValue addressValue(const QByteArray& address);

// Compares an address value with a range bound without rounding either:
// negative when the value is below the bound, 0 when equal, positive above.
int compareToBound(AddressValue value, double bound);
inline int compareToBound(AddressValue value, AddressValue bound) {
    return value < bound ? -1 : value > bound ? 1 : 0;
}

// The 128-bit value of an IPv6 address text in any of its standard forms
// (compressed, with an embedded dotted IPv4 tail); nothing for another text.
std::optional<AddressValue> ipv6Value(const QByteArray& address);

// The IPv4 address an IPv6 value carries, which places it: IPv4-mapped
// (::ffff:a.b.c.d), 6to4 (2002:AABB:CCDD::/48), NAT64's well-known prefix
// (64:ff9b::a.b.c.d) and IPv4-compatible (::a.b.c.d, not :: or ::1).
std::optional<quint32> embeddedIpv4(AddressValue value);

// The failure of a text that should have been an IPv6 address.
Failure notAnIpv6Address(const QByteArray& address);

// Where an address is looked up: an address with a colon is IPv6 and looked up
// in the IPv6 ranges, one that carries an IPv4 address (embeddedIpv4) and any
// other text in the IPv4 ranges (as addressValue reads it).
struct LookupKey {
    bool ipv6 = false;
    AddressValue value = 0;
};

// Throws Failure as addressValue does, or notAnIpv6Address for a text with a
// colon that is no IPv6 address.
LookupKey lookupKey(const QByteArray& address);

} // namespace vantorel
