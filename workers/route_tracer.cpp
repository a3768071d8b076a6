#include "route_tracer.h"

#include "echo_trace.h"
#include "icmp_echo.h"
#include "step_trace.h"

#include "core/text.h"
#include "core/visit_log.h"

#include <QTimer>

namespace vantorel {

RouteTracer::RouteTracer(VisitLog& log, std::unique_ptr<EchoFacility> echo, int maxInFlight,
                         QObject* parent)
    : QObject(parent), log_(log), echo_(echo ? std::move(echo) : std::make_unique<IcmpEcho>()),
      maxInFlight_(qMax(1, maxInFlight)) {}

// The traces are children of this object and go after the facility; they
// touch it only from its callbacks, which stop with it.
RouteTracer::~RouteTracer() = default;

QByteArray RouteTracer::unavailableText(const QByteArray& reason) {
    return cp1251("Маршруты не прослеживаются: сокет ICMP не открывается (") + reason +
           cp1251("). Нужен доступ по net.ipv4.ping_group_range или право CAP_NET_RAW");
}

void RouteTracer::startStepTrace(LogVisit visit, const QByteArray& target, quint8 maxTtl) {
    launch(
        new TTraceThread(*echo_, target, maxTtl, log_.settings().CountWait, hopCommit(visit), this),
        visit);
}

void RouteTracer::startEchoTrace(LogVisit visit, const QByteArray& target) {
    launch(new TTraceObj(*echo_, target, hopCommit(visit), this), visit);
}

void RouteTracer::launch(RouteTrace* trace, LogVisit visit) {
    connect(trace, &RouteTrace::finished, this, [this, trace, visit] {
        trace->deleteLater();
        --inFlight_;
        Q_EMIT traceFinished(visit);
        runNext();
    });
    waiting_.push_back([trace] { trace->Execute(); });
    checkEcho();
    runNext();
}

void RouteTracer::runNext() {
    while (inFlight_ < maxInFlight_ && !waiting_.empty()) {
        const auto execute = std::move(waiting_.front());
        waiting_.pop_front();
        ++inFlight_;
        execute();
    }
}

void RouteTracer::checkEcho() {
    if (unavailableSaid_)
        return;
    const QByteArray reason = echo_->open(false);
    if (reason.isEmpty())
        return;
    unavailableSaid_ = true;
    // After the request event's own status texts, so that it is seen.
    QTimer::singleShot(0, this, [this, reason] { log_.status().set(unavailableText(reason)); });
}

HopCommit RouteTracer::hopCommit(LogVisit visit) {
    return [this, visit](const HopRow& row) {
        if (log_.isClosing())
            return false;
        log_.commitHop(visit, row.hop, row.ip, row.time);
        return true;
    };
}

} // namespace vantorel
