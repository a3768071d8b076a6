#pragma once

#include "net_address.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QList>

#include <optional>
#include <vector>

namespace vantorel {

// The operator's list of proxies in front of the program (--trusted-proxy):
// only peers inside it may name the visitor, by the PROXY protocol or by a
// forwarding header. Empty by default: then every visitor is its peer.
class TrustedProxies {
public:
    // "CIDR[,CIDR...]": IPv4 or IPv6 ranges, a bare address standing for
    // itself; nothing when any part is no range, `error` then says which.
    static std::optional<TrustedProxies> parse(QByteArrayView list, QByteArray* error = nullptr);

    bool isEmpty() const { return ranges_.empty(); }
    bool contains(const NetAddress& address) const;
    // Another list's ranges added to these.
    void add(const TrustedProxies& more);

private:
    struct Range {
        NetAddress base; // its bits past the prefix are zero
        int prefix = 0;  // of the 128 bits, an IPv4 range's counting the mapped prefix
    };
    std::vector<Range> ranges_;
};

// How the visitor's address was found.
enum class ClientNamedBy {
    Peer,            // the connection's own peer, no trusted proxy in front
    ProxyProtocol,   // a trusted peer's PROXY header
    Header,          // a trusted proxy's Forwarded or X-Forwarded-For
    HeaderMissing,   // a trusted proxy sent none: the nearest address stands
    HeaderMalformed, // what it sent names no address: the nearest address stands
};

struct ForwardedClient {
    NetAddress client;
    ClientNamedBy namedBy = ClientNamedBy::Peer;
};

// The visitor behind `nearest` (the peer, or the source a trusted peer's
// PROXY header gave): while the nearest is a trusted proxy, the forwarding
// values are walked from the right, every instance in order, and the first
// address that is no trusted proxy is the visitor. `forwarded` are the
// values of the Forwarded header (RFC 7239, its for= parameters), which is
// taken when present; else `xForwardedFor`'s comma lists. A value that names
// no address where the walk needs one leaves the nearest.
ForwardedClient forwardedClient(const NetAddress& nearest, const QList<QByteArray>& forwarded,
                                const QList<QByteArray>& xForwardedFor,
                                const TrustedProxies& trusted);

// The values of every header line named `name` (any case) in a request's
// header block, in order, without the blanks around them.
QList<QByteArray> headerValues(const QByteArray& headerBlock, QByteArrayView name);

} // namespace vantorel
