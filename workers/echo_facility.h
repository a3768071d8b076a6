#pragma once

#include "ip_address.h"

#include <QByteArray>
#include <QObject>

#include <functional>

namespace vantorel {

// What came back for one echo request.
enum class EchoKind {
    EchoReply,    // the destination itself answered
    TimeExceeded, // a router on the way dropped it
    Unreachable,  // a router or the destination refused it
    OtherIcmp,    // any other ICMP error quoting our request
    TimeOut,      // nothing within the timeout
    Failed,       // the request could not be sent
};

struct EchoAnswer {
    EchoKind kind = EchoKind::TimeOut;
    IpAddress from;    // who answered; none on a time-out or failure
    quint32 rttMs = 0; // round trip in whole milliseconds; 0 on a time-out or failure
    QByteArray error;  // the system's text (Windows-1251) when Failed
};

struct Resolution {
    bool ok = false;
    IpAddress address;
    QByteArray error; // the system's text (Windows-1251) when not ok
};

// Sends ICMP or ICMPv6 echo requests with a chosen TTL (hop limit) and
// reports who answered. All calls and all answers happen on the thread that
// owns the facility; an answer is never given from inside the call that
// asked for it.
class EchoFacility {
public:
    static constexpr int TimeoutMs = 5000;

    virtual ~EchoFacility() = default;

    // Makes the echo socket of the family unless it is open; empty on
    // success, otherwise the system's text for why it cannot be made.
    virtual QByteArray open(bool ipv6) = 0;

    // The address of a target text: a numeric one of either family as it
    // stands, a name's first IPv4 address. `context` guards the answer: it
    // is dropped when the context is gone.
    virtual void resolve(const QByteArray& target, QObject* context,
                         std::function<void(const Resolution&)> done) = 0;

    // One echo request to `destination`; `done` runs exactly once, within
    // the timeout, unless the facility is destroyed first.
    virtual void send(const IpAddress& destination, int ttl,
                      std::function<void(const EchoAnswer&)> done) = 0;
};

} // namespace vantorel
