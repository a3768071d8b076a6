#include "echo_trace.h"

#include "core/visit_tables.h"

namespace vantorel {

TTraceObj::TTraceObj(EchoFacility& echo, QByteArray target, HopCommit commit, QObject* parent)
    : RouteTrace(echo, std::move(target), std::move(commit), parent) {}

void TTraceObj::resolved(const Resolution& resolution) {
    // A target that does not resolve or a socket that cannot be made ends
    // the trace before its first echo; nothing is written.
    if (!resolution.ok || !echo_.open(resolution.address.isIpv6()).isEmpty())
        return end();
    destination_ = resolution.address;
    HopIndex = 0;
    ttl_ = 0;
    SendPing();
}

void TTraceObj::SendPing() {
    ++ttl_;
    echo_.send(destination_, ttl_, [this](const EchoAnswer& a) { IdIcmpClientReply(a); });
}

void TTraceObj::IdIcmpClientReply(const EchoAnswer& reply) {
    if (reply.kind == EchoKind::Failed || reply.kind == EchoKind::OtherIcmp)
        return end();
    const bool timedOut = reply.kind == EchoKind::TimeOut;
    HopRow row;
    row.hop = HopIndex;
    // A silent hop is the family's empty address: 0.0.0.0 or ::.
    row.ip = (timedOut ? IpAddress::none(destination_.isIpv6()) : reply.from).text();
    row.time = echoTimeText(timedOut ? 0 : reply.rttMs);
    if (!commit_(row))
        return end();
    if (reply.kind == EchoKind::EchoReply)
        return end();
    ++HopIndex;
    // The route record ends at its last slot; a trace that has not reached
    // the visitor by then stops there.
    if (!VisitTables::isHopSlot(HopIndex))
        return end();
    SendPing();
}

} // namespace vantorel
