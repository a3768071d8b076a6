/*
 * Chooses for each visit between a new trace and the rows of another one, and limits how many
 * traces run together. A start call makes a key and tries joinRoute; failing that, launch queues
 * the trace and runNext starts it when a place is free. When a trace finishes, its rows go to the
 * visits waiting on the same key and into reuse_, and the next in the queue starts. Nothing here
 * is locked, so all calls belong on this object's thread.
 */
#include "route_tracer.h"

#include "echo_trace.h"
#include "icmp_echo.h"
#include "step_trace.h"

#include "core/text.h"
#include "core/time_text.h"
#include "core/visit_log.h"

#include <QStringBuilder>
#include <QTimer>

namespace vantorel {

// A limit below 1 is raised to 1, or runNext would never start a trace.
RouteTracer::RouteTracer(VisitLog& log, std::unique_ptr<EchoFacility> echo, int maxInFlight,
                         QObject* parent)
    : QObject(parent), log_(log), echo_(echo ? std::move(echo) : std::make_unique<IcmpEcho>()),
      maxInFlight_(qMax(1, maxInFlight)) {
    clock_.start();
}

// The traces are children of this object and go after the facility; they
// touch it only from its callbacks, which stop with it.
RouteTracer::~RouteTracer() = default;

QByteArray RouteTracer::unavailableText(const QByteArray& reason) {
    return cp1251("Маршруты не прослеживаются: сокет ICMP не открывается (") + reason +
           cp1251("). Нужен доступ по net.ipv4.ping_group_range или право CAP_NET_RAW");
}

void RouteTracer::startStepTrace(LogVisit visit, const QByteArray& target, quint8 maxTtl) {
    // Each mode, and each ceiling, finds other rows.
    const QByteArray key = "step " + QByteArray::number(maxTtl) + ' ' + target;
    if (joinRoute(visit, key))
        return;
    launch(new TTraceThread(*echo_, target, maxTtl, log_.settings().CountWait,
                            hopCommit(visit, key), this),
           visit, key);
}

void RouteTracer::startEchoTrace(LogVisit visit, const QByteArray& target) {
    const QByteArray key = "echo " % target;
    if (joinRoute(visit, key))
        return;
    launch(new TTraceObj(*echo_, target, hopCommit(visit, key), this), visit, key);
}

bool RouteTracer::joinRoute(LogVisit visit, const QByteArray& key) {
    if (!reuse_.isOn())
        return false;
    // Looked up before the kept routes, since a trace's rows reach reuse_ only after it has
    // finished.
    if (const auto under = tracing_.find(key); under != tracing_.end()) {
        under->waiting.push_back(visit);
        return true;
    }
    const RouteReuse::Route* kept = reuse_.find(key, clock_.elapsed());
    if (!kept)
        return false;
    // Served at once: traceFinished for this visit is emitted before the start call returns.
    hand(kept->rows, kept->tracedAt, visit);
    return true;
}

void RouteTracer::launch(RouteTrace* trace, LogVisit visit, const QByteArray& key) {
    // Entered before the trace can run, so that hopCommit finds the entry from the first row on.
    if (reuse_.isOn())
        tracing_.insert(key, {{}, currentTimeText(), {}});
    connect(trace, &RouteTrace::finished, this, [this, trace, visit, key] {
        // The trace is still inside its own finished() signal here; deleting it now would destroy
        // an object whose method is running.
        ended_.add(this, [trace] { delete trace; });
        --inFlight_;
        Q_EMIT traceFinished(visit);
        if (const auto done = tracing_.find(key); done != tracing_.end()) {
            // Moved out and erased before the rows are handed on: hand emits a signal, and a
            // receiver that starts a trace may change tracing_.
            Tracing traced = std::move(*done);
            tracing_.erase(done);
            for (const LogVisit waiting : traced.waiting)
                hand(traced.rows, traced.startedAt, waiting);
            // While closing, hopCommit refuses rows, so the route may be cut short and must not
            // serve later visits.
            if (!log_.isClosing())
                reuse_.keep(key, {std::move(traced.rows), traced.startedAt, clock_.elapsed()});
        }
        runNext();
    });
    waiting_.push_back([trace] { trace->Execute(); });
    checkEcho();
    runNext();
}

// Another visit's rows, stored for this one with the time they were traced.
void RouteTracer::hand(const QList<HopRow>& rows, const QByteArray& tracedAt, LogVisit visit) {
    if (!log_.isClosing()) {
        for (const HopRow& row : rows)
            log_.commitHop(visit, row.hop, row.ip, row.time, tracedAt);
    }
    Q_EMIT traceFinished(visit);
}

void RouteTracer::runNext() {
    while (inFlight_ < maxInFlight_ && !waiting_.empty()) {
        // Taken off the queue and counted before it runs: a trace that ends at once comes back
        // into runNext through finished(), and must find the queue and the count up to date.
        const auto execute = std::move(waiting_.front());
        waiting_.pop_front();
        ++inFlight_;
        execute();
    }
}

void RouteTracer::checkEcho() {
    if (unavailableSaid_)
        return;
    // An empty text means the socket opened. Success is not remembered, so each launch asks again
    // until a failure has been reported.
    const QByteArray reason = echo_->open(false);
    if (reason.isEmpty())
        return;
    unavailableSaid_ = true;
    // After the request event's own status texts, so that it is seen.
    QTimer::singleShot(0, this, [this, reason] { log_.status().set(unavailableText(reason)); });
}

HopCommit RouteTracer::hopCommit(LogVisit visit, const QByteArray& key) {
    return [this, visit, key](const HopRow& row) {
        if (log_.isClosing())
            return false;
        log_.commitHop(visit, row.hop, row.ip, row.time);
        // Looked up by key for every row, because a reference into the hash would not survive
        // later insertions. With reuse off at launch there is no entry, and the row goes to the
        // log alone.
        if (const auto under = tracing_.find(key); under != tracing_.end())
            under->rows.append(row);
        return true;
    };
}

} // namespace vantorel
