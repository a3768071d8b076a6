#pragma once

#include "net_address.h"

#include <QByteArrayView>

#include <optional>

namespace vantorel {

// The PROXY protocol header (versions 1 and 2) that a load balancer sends
// at the start of a connection, before the request, to name the client.
struct ProxyHeader {
    enum class State {
        Incomplete, // the bytes so far begin like a header: more are needed
        Absent,     // the connection does not begin with one
        Malformed,  // it begins like one and is none
        Complete,   // a whole header: `length` bytes, the request follows
    };
    State state = State::Absent;
    qsizetype length = 0;
    // The client it names; none for LOCAL, UNKNOWN or an address family
    // other than IPv4 and IPv6, where the peer itself is the client.
    std::optional<NetAddress> source;
};

// Version 2 may carry up to 64 KiB of extensions (TLVs, which are skipped).
inline constexpr qsizetype MaxProxyHeader = 16 + 0xFFFF;

// Reads a header from the first bytes of a connection.
ProxyHeader readProxyHeader(QByteArrayView bytes);

// Whether the bytes begin with a whole signature of either version: from a
// peer that may not send a header, that alone is enough to refuse it.
bool beginsWithProxySignature(QByteArrayView bytes);

} // namespace vantorel
