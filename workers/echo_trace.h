#pragma once

#include "route_trace.h"

namespace vantorel {

// An echo-reply-mode route trace of one visit: one echo per TTL (hop limit,
// for an IPv6 visitor) from 1, every
// reply (a time-out too) a row, until the visitor's echo reply, an error, or
// the route record's last slot. Each trace keeps its own hop counter
// (HopIndex), so traces of different visits run side by side.
class TTraceObj : public RouteTrace {
    Q_OBJECT
public:
    TTraceObj(EchoFacility& echo, QByteArray target, HopCommit commit, QObject* parent = nullptr);

private:
    void resolved(const Resolution& resolution) override;
    void SendPing();                                 // the echo at the next TTL
    void IdIcmpClientReply(const EchoAnswer& reply); // its answer: a row, then on or the end

    IpAddress destination_;
    int ttl_ = 0;
    qint32 HopIndex = 0;
};

} // namespace vantorel
