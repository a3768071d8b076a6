#pragma once

#include "route_trace.h"

#include <atomic>

namespace vantorel {

// A step-mode route trace of one visit: every TTL (hop limit, for an IPv6
// visitor) from 1 up to the ceiling
// gets (low 8 bits of CountWait) + 1 echo attempts, and every TTL at which
// an attempt was answered gives one row. No thread, whatever its name says:
// a chain of echo callbacks on the main thread, as every RouteTrace.
class TTraceThread : public RouteTrace {
    Q_OBJECT
public:
    // `maxTtl` is the highest TTL probed (CountReq, as the visit came).
    TTraceThread(EchoFacility& echo, QByteArray target, quint8 maxTtl,
                 const std::atomic<qint32>& countWait, HopCommit commit, QObject* parent = nullptr);

private:
    void resolved(const Resolution& resolution) override;
    void nextTtl();
    void attempt();
    void attempted(const EchoAnswer& answer);
    bool StoreHop(); // the row of the TTL just finished; false ends the trace
    void fail(const QByteArray& text);

    const quint8 MaxTTL;
    const std::atomic<qint32>& countWait_;

    IpAddress DestAddr;
    QByteArray ResultText;
    int HopTTL = 0;
    IpAddress ReplyAddr; // the latest successful attempt's address at this TTL
    quint8 ttl_ = 0;
    int attemptsLeft_ = 0;
    bool answered_ = false;
    bool reachedVisitor_ = false;
};

} // namespace vantorel
