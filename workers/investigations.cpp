#include "investigations.h"

#include "my_get_env.h"
#include "my_who.h"
#include "route_tracer.h"
#include "whois_cache.h"
#include "whois_connection.h"
#include "whois_referral.h"
#include "worker_pool.h"

#include "core/visit_log.h"

#include <QDateTime>

#include <algorithm>

namespace vantorel {
namespace {

WorkerPool& whoisPool() {
    // Bounded: a burst of visits queues its exchanges, first come first served.
    static WorkerPool& pool = WorkerPool::create(Investigations::MaxWhoisExchanges);
    return pool;
}

// DNS lookups mostly wait: more of them run at once than whois exchanges.
WorkerPool& reverseNamePool() {
    static WorkerPool& pool = WorkerPool::create(8);
    return pool;
}

WorkerPool& capturePool() {
    // One capture at a time, in visit order: they share the dump folder and
    // its index, which is no more than one thread's.
    static WorkerPool& pool = WorkerPool::create(1);
    return pool;
}

const WhoisConnection& tcpWhois() {
    // Never freed: tasks may still be using it while the process exits.
    static const WhoisConnection& connection =
        *new CachedWhoisConnection(*new ReferringWhoisConnection(askOverTcp));
    return connection;
}

} // namespace

Investigations::Investigations(VisitLog& log)
    : log_(log), gate_(std::make_shared<CommitGate>(log)),
      tracer_(std::make_unique<RouteTracer>(log)), whoisConnection_(&tcpWhois()) {
    QObject::connect(tracer_.get(), &RouteTracer::traceFinished, tracer_.get(),
                     [this](LogVisit v) { log_.endTrace(v); });
    clock_.start();
    captureTimer_.setSingleShot(true);
    captureTimer_.setTimerType(Qt::PreciseTimer);
    QObject::connect(&captureTimer_, &QTimer::timeout, &captureTimer_,
                     [this] { startDueCaptures(); });
    // Dumps of calls that no visit sent (a bookmark, a crawler) go even
    // when no visitor comes.
    sweepTimer_.setInterval(DumpSweepMs);
    QObject::connect(&sweepTimer_, &QTimer::timeout, &sweepTimer_, [this] { sweepDumps(); });
    sweepTimer_.start();
}

void Investigations::setTrustedProxies(const TrustedProxies& proxies) {
    dumps_ = std::make_shared<DumpFolder>(proxies);
}

void Investigations::setRouteReuseSeconds(int seconds) {
    tracer_->setReuseSeconds(seconds);
}

Investigations::~Investigations() {
    gate_->close();
}

void Investigations::startStepTrace(LogVisit visit, const QByteArray& target, quint8 maxTtl) {
    tracer_->startStepTrace(visit, target, maxTtl);
}

void Investigations::startEchoTrace(LogVisit visit, const QByteArray& target) {
    tracer_->startEchoTrace(visit, target);
}

void Investigations::startWhois(LogVisit visit, const QByteArray& address) {
    if (gate_->isClosed())
        return;
    // An answer kept from the address's earlier visit needs no task: a
    // crawler's or a flood's visits would each cost a thread's hand-over.
    if (const auto kept =
            whoisConnection_->known(log_.settings().whoisServer(), TWhoObj::queryOf(address))) {
        log_.commitWhois(visit, *kept);
        return;
    }
    whoisOpen_.insert(visit);
    TWhoObj task(address, gate_, *whoisConnection_, [this, visit](const QByteArray& w) {
        whoisOpen_.erase(visit);
        log_.commitWhois(visit, w);
    });
    whoisPool().start([task]() mutable { task.Execute(); });
}

void Investigations::startReverseName(LogVisit visit, const QByteArray& address) {
    if (gate_->isClosed())
        return;
    if (const ReverseName* kept = reverseNames_.find(address, clock_.elapsed())) {
        log_.commitReverseName(visit, *kept);
        return;
    }
    const auto asked = reverseNameAsked_.find(address);
    if (asked != reverseNameAsked_.end()) {
        asked->push_back(visit);
        return;
    }
    // A flood of new addresses against a DNS that does not answer would
    // queue lookups for hours, holding their visits' lines back: beyond the
    // bound a visit goes without its name.
    if (reverseNameAsked_.size() >= MaxReverseNamesAsked) {
        log_.commitReverseName(visit, {});
        return;
    }
    reverseNameAsked_.insert(address, {visit});
    const std::optional<IpAddress> ip = IpAddress::fromText(address);
    if (!ip || !hasPublicReverseName(*ip)) {
        reverseNameFound(address, {});
        return;
    }
    reverseNamePool().start([this, gate = gate_, address, ip = *ip] {
        const ReverseName found = lookUpReverseName(ip, ReverseNameTimeoutSeconds);
        gate->handOver([&] { reverseNameFound(address, found); });
    });
}

void Investigations::reverseNameFound(const QByteArray& address, const ReverseName& found) {
    reverseNames_.keep(address, found, clock_.elapsed());
    for (const LogVisit visit : reverseNameAsked_.take(address))
        log_.commitReverseName(visit, found);
}

// The capture runs five seconds after its visit, when the CGI script has had
// time to leave the dump; like every pool task it runs at normal priority.
void Investigations::startCapture(LogVisit visit, const QByteArray& client,
                                  const QByteArray& query) {
    if (gate_->isClosed())
        return;
    // An address the log holds always parses; were it not to, the capture
    // finds no dump of its own and fails as a missing one does.
    const DumpWanted wanted{NetAddress::parse(client).value_or(NetAddress()), query,
                            QDateTime::currentMSecsSinceEpoch()};
    captures_.push_back({clock_.elapsed() + CaptureDelayMs, visit, wanted});
    if (!captureTimer_.isActive())
        startDueCaptures();
}

void Investigations::startDueCaptures() {
    const qint64 now = clock_.elapsed();
    // The queue is in order of due time: those due now are at its front.
    const auto due = std::find_if(captures_.begin(), captures_.end(),
                                  [now](const PendingCapture& c) { return c.due > now; });
    std::vector<LogVisit> visits;
    std::vector<DumpWanted> wanted;
    const auto count = std::size_t(due - captures_.begin());
    visits.reserve(count);
    wanted.reserve(count);
    for (auto c = captures_.begin(); c != due; ++c) {
        visits.push_back(c->visit);
        wanted.push_back(std::move(c->wanted));
    }
    captures_.erase(captures_.begin(), due);
    if (!visits.empty()) {
        // The dumps are looked for under the name set at this moment; the
        // captures due together share one look at the folder and one
        // hand-over, which a flood of visits would otherwise pay each.
        TCountObj task(
            dumps_, log_.settings().DumpFile, std::move(wanted), gate_,
            [this, visits = std::move(visits)](std::size_t i,
                                               const std::optional<QByteArray>& text) {
                log_.StoreEnv(visits[i], text);
            },
            [this](const QByteArray& why) { sayDumpRefused(why); });
        capturePool().start([task]() mutable { task.Execute(); });
    }
    // Up to CaptureBatchMs late, so that a busy minute's captures go in
    // groups rather than one by one.
    if (!captures_.empty())
        captureTimer_.start(int(std::max<qint64>(captures_.front().due - now, CaptureBatchMs)));
}

void Investigations::sweepDumps() {
    if (gate_->isClosed())
        return;
    capturePool().start([dumps = dumps_, file = log_.settings().DumpFile, gate = gate_, this] {
        const QByteArrayList notices = dumps->sweep(file, QDateTime::currentMSecsSinceEpoch());
        try {
            for (const QByteArray& notice : notices)
                gate->handOver([&] { sayDumpRefused(notice); });
        } catch (...) {
            // Told at the next sweep, if it still holds; nothing may leave a pool task.
        }
    });
}

void Investigations::sayDumpRefused(const QByteArray& why) {
    // Once per cause: a dump planted for every visit must not hide the rest.
    if (dumpRefusalsSaid_.insert(why).second)
        log_.status().set(why);
}

void Investigations::close() {
    captureTimer_.stop();
    sweepTimer_.stop();
    captures_.clear();
    gate_->close();
    for (const LogVisit v : whoisOpen_)
        log_.commitWhois(v, whoisFailureText());
    whoisOpen_.clear();
    reverseNameAsked_.clear();
}

} // namespace vantorel
