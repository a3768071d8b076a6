#pragma once

#include "dump_folder.h"
#include "kept_by_age.h"
#include "reverse_name.h"

#include "core/visit_workers.h"

#include <QElapsedTimer>
#include <QHash>
#include <QTimer>

#include <deque>
#include <memory>
#include <set>

namespace vantorel {

class CommitGate;
class RouteTracer;
class VisitLog;
class WhoisConnection;

// The investigations of every visit: a route trace, a whois query, the
// visitor's reverse DNS name and the capture of the CGI environment, each
// run as tasks beside the other visits'.
// Tasks reach the log only through gate_, which close() shuts.
class Investigations : public VisitWorkers {
public:
    explicit Investigations(VisitLog& log);
    ~Investigations() override;

    void startStepTrace(LogVisit visit, const QByteArray& target, quint8 maxTtl) override;
    void startEchoTrace(LogVisit visit, const QByteArray& target) override;
    void startWhois(LogVisit visit, const QByteArray& address) override;
    void startReverseName(LogVisit visit, const QByteArray& address) override;
    void startCapture(LogVisit visit, const QByteArray& client, const QByteArray& query) override;

    // The proxies whose forwarding variables name a dump's client; set
    // before the first capture.
    void setTrustedProxies(const TrustedProxies& proxies);

    // How long a traced route serves its target's later visits; 0: never.
    void setRouteReuseSeconds(int seconds);

    // Where whois exchanges go; a test puts a fake here. It must outlive
    // every task started while it is set.
    void setWhoisConnection(const WhoisConnection& connection) { whoisConnection_ = &connection; }

    // A normal close: no task's commit runs any more, and every visit whose
    // whois has not ended is stored with the whois text "error", in visit
    // order, so that closing loses no visit.
    void close();

    static constexpr int MaxWhoisExchanges = 32;
    // A DNS server that does not answer costs a lookup this long per server.
    static constexpr int ReverseNameTimeoutSeconds = 2;
    static constexpr qint64 ReverseNameKeepMs = 60 * 60 * 1000;
    static constexpr qsizetype MaxReverseNamesAsked =
        256; // addresses asked at once, queued included
    static constexpr int CaptureDelayMs = 5000;
    static constexpr int CaptureBatchMs = 50;
    // How often the dump folder is swept of dumps no visit took.
    static constexpr int DumpSweepMs = 15'000;

private:
    void reverseNameFound(const QByteArray& address, const ReverseName& found);
    void startDueCaptures();
    void sweepDumps();
    void sayDumpRefused(const QByteArray& why);

    VisitLog& log_;
    std::shared_ptr<CommitGate> gate_;
    std::unique_ptr<RouteTracer> tracer_;
    const WhoisConnection* whoisConnection_;
    std::set<LogVisit> whoisOpen_; // visits whose whois commit has not run yet

    // An address's name serves its later visits for an hour; the visits that
    // come while it is being asked wait for that one lookup.
    KeptByAge<ReverseName> reverseNames_{ReverseNameKeepMs, 10'000};
    QHash<QByteArray, std::vector<LogVisit>> reverseNameAsked_;

    // The captures waiting for their five seconds, in visit order; one timer
    // for them all.
    struct PendingCapture {
        qint64 due;
        LogVisit visit;
        DumpWanted wanted;
    };
    std::deque<PendingCapture> captures_;
    QElapsedTimer clock_;
    QTimer captureTimer_;
    // The script's dump files, read and swept on the capture pool's one thread.
    std::shared_ptr<DumpFolder> dumps_ = std::make_shared<DumpFolder>();
    QTimer sweepTimer_;
    std::set<QByteArray> dumpRefusalsSaid_; // the status panel told each once
};

} // namespace vantorel
