#pragma once

#include "echo_facility.h"
#include "trace_rows.h"

#include "core/log_visit.h"

#include <QObject>

#include <deque>
#include <functional>
#include <memory>

namespace vantorel {

class RouteTrace;
class VisitLog;

// Runs the route traces of all visits on the main thread's event loop: no
// thread per trace, at most a bounded number in flight, the rest waiting in
// arrival order. Each answered hop goes to the visit log's commitHop.
class RouteTracer : public QObject {
    Q_OBJECT
public:
    static constexpr int DefaultInFlight = 64;

    // `echo` is the facility to use; the real ICMP one when null.
    explicit RouteTracer(VisitLog& log, std::unique_ptr<EchoFacility> echo = nullptr,
                         int maxInFlight = DefaultInFlight, QObject* parent = nullptr);
    ~RouteTracer() override;

    void startStepTrace(LogVisit visit, const QByteArray& target, quint8 maxTtl);
    void startEchoTrace(LogVisit visit, const QByteArray& target);

    int inFlight() const { return inFlight_; }
    int waiting() const { return int(waiting_.size()); }

    // The status text shown once when no echo socket can be made.
    static QByteArray unavailableText(const QByteArray& reason);

Q_SIGNALS:
    void traceFinished(LogVisit visit);

private:
    void launch(RouteTrace* trace, LogVisit visit);
    void runNext();
    void checkEcho();
    // The commit of the rows of visit's trace.
    HopCommit hopCommit(LogVisit visit);

    VisitLog& log_;
    std::unique_ptr<EchoFacility> echo_;
    int maxInFlight_;
    int inFlight_ = 0;
    bool unavailableSaid_ = false;
    std::deque<std::function<void()>> waiting_;
};

} // namespace vantorel
