#pragma once

namespace vantorel {

// The value of an address text, exact: 128 bits hold an IPv6 address and the
// bounds of the IPv6 ranges. A malformed address can make far more than eight
// hexadecimal digits; beyond 128 bits the value saturates.
__extension__ typedef unsigned __int128 AddressValue;

} // namespace vantorel
