#pragma once

#include "echo_facility.h"
#include "route_reuse.h"
#include "trace_rows.h"

#include "core/log_visit.h"
#include "core/soon_calls.h"

#include <QElapsedTimer>
#include <QHash>
#include <QObject>

#include <deque>
#include <functional>
#include <memory>

namespace vantorel {

class RouteTrace;
class VisitLog;

// Runs the route traces of all visits on the main thread's event loop: no
// thread per trace, at most a bounded number in flight, the rest waiting in
// arrival order. Each answered hop goes to the visit log's commitHop. A
// visit whose target was traced lately takes that route, and one whose
// target is being traced waits for that trace: neither sends a packet.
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

    // How long a route serves later visits to its target; 0: never.
    void setReuseSeconds(int seconds) { reuse_.setKeepMs(qint64(seconds) * 1000); }

    int inFlight() const { return inFlight_; }
    int waiting() const { return int(waiting_.size()); }

    // The status text shown once when no echo socket can be made.
    static QByteArray unavailableText(const QByteArray& reason);

Q_SIGNALS:
    void traceFinished(LogVisit visit);

private:
    // A trace under way, and the visits that wait for its route.
    struct Tracing {
        QList<HopRow> rows;
        QByteArray startedAt;
        std::vector<LogVisit> waiting;
    };

    // True when visit takes a route kept or under way for `key` instead.
    bool joinRoute(LogVisit visit, const QByteArray& key);
    void launch(RouteTrace* trace, LogVisit visit, const QByteArray& key);
    void hand(const QList<HopRow>& rows, const QByteArray& tracedAt, LogVisit visit);
    void runNext();
    void checkEcho();
    // The commit of the rows of visit's trace of `key`.
    HopCommit hopCommit(LogVisit visit, const QByteArray& key);

    VisitLog& log_;
    std::unique_ptr<EchoFacility> echo_;
    int maxInFlight_;
    int inFlight_ = 0;
    bool unavailableSaid_ = false;
    std::deque<std::function<void()>> waiting_;
    RouteReuse reuse_;
    QHash<QByteArray, Tracing> tracing_; // by key, while reuse is on
    QElapsedTimer clock_;
    // Ended traces are deleted here, after their signal; the last member, it
    // goes first, before the traces it names.
    SoonCalls ended_;
};

} // namespace vantorel
