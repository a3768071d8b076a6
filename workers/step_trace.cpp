#include "step_trace.h"

namespace vantorel {
namespace {

// An answer from the all-ones address names no router: the attempt counts as
// failed.
const IpAddress NoAnswer = IpAddress::ipv4(0xFFFFFFFFu);

} // namespace

TTraceThread::TTraceThread(EchoFacility& echo, QByteArray target, quint8 maxTtl,
                           const std::atomic<qint32>& countWait, HopCommit commit, QObject* parent)
    : RouteTrace(echo, std::move(target), std::move(commit), parent), MaxTTL(maxTtl),
      countWait_(countWait) {}

void TTraceThread::resolved(const Resolution& resolution) {
    if (!resolution.ok)
        return fail(resolution.error);
    DestAddr = resolution.address;
    ReplyAddr = IpAddress::none(DestAddr.isIpv6());
    const QByteArray openError = echo_.open(DestAddr.isIpv6());
    if (!openError.isEmpty())
        return fail(openError);
    // The empty address equals the empty reply address: nothing to trace.
    reachedVisitor_ = DestAddr.isNone();
    nextTtl();
}

void TTraceThread::nextTtl() {
    if (reachedVisitor_ || ttl_ >= MaxTTL)
        return end();
    ++ttl_;
    answered_ = false;
    ReplyAddr = IpAddress::none(DestAddr.isIpv6());
    // Read afresh, as one whole value, so a change in the dialog applies from
    // the next TTL on.
    attemptsLeft_ = (countWait_.load() & 0xFF) + 1;
    attempt();
}

void TTraceThread::attempt() {
    --attemptsLeft_;
    echo_.send(DestAddr, ttl_, [this](const EchoAnswer& a) { attempted(a); });
}

void TTraceThread::attempted(const EchoAnswer& answer) {
    const bool failed = answer.kind == EchoKind::TimeOut || answer.kind == EchoKind::Failed ||
                        answer.from == NoAnswer;
    // A failed attempt after a successful one keeps the success: the row
    // names the router that answered, and a visitor that answered ends the
    // trace whatever the later attempts at the same TTL did.
    if (!failed) {
        ResultText = stepResultText(answer.rttMs);
        answered_ = true;
        ReplyAddr = answer.from;
        HopTTL = ttl_;
        if (answer.from == DestAddr)
            reachedVisitor_ = true;
    }
    if (attemptsLeft_ > 0)
        return attempt();
    if (answered_ && !StoreHop())
        return end();
    nextTtl();
}

bool TTraceThread::StoreHop() {
    HopRow row;
    row.hop = HopTTL - 1;
    row.ip = ReplyAddr.text();
    row.time = answerText(ResultText);
    return commit_(row);
}

void TTraceThread::fail(const QByteArray& text) {
    ResultText = text;
    StoreHop();
    end();
}

} // namespace vantorel
