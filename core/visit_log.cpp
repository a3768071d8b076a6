#include "visit_log.h"

#include "failure.h"
#include "stores/heap_reserve.h"
#include "stores/log_archive.h"
#include "text.h"
#include "whole_number.h"

#include <QCoreApplication>
#include <QFile>
#include <QScopeGuard>
#include <QThreadPool>

#include <algorithm>
#include <malloc.h>

namespace vantorel {

VisitLog::VisitLog(QObject* parent) : QObject(parent) {
    retryTimer_.setInterval(1000);
    connect(&retryTimer_, &QTimer::timeout, this, [this] {
        if (!writeWaiting())
            retryTimer_.stop();
    });
    writeTimer_.setSingleShot(true);
    writeTimer_.setInterval(0);
    connect(&writeTimer_, &QTimer::timeout, this, &VisitLog::writeRows);
}

void VisitLog::writeRows() {
    writeTimer_.stop();
    if (writeWaiting() && !retryTimer_.isActive())
        retryTimer_.start();
}

bool VisitLog::writeWaiting() {
    bool waiting = stores_->retryWaiting();
    for (const ArchivedLog& old : archived_)
        waiting = old.stores->retryWaiting() || waiting;
    return waiting;
}

VisitLog::~VisitLog() = default;

std::unique_ptr<LogStores> VisitLog::newStores(const QString& dir) {
    return std::make_unique<LogStores>(dir, [this](const QByteArray& text) { status_.set(text); });
}

void VisitLog::setLogFolder(const QString& dir) {
    logFolder_ = dir;
    stores_ = newStores(dir);
}

void VisitLog::LoadStores(LogStores::Load load) {
    // Whether the load ends or throws, the routes give back what they grew
    // by hop by hop, and the heap what the reading used for a while: a big
    // log leaves hundreds of megabytes free but held otherwise. The
    // originals of damaged files being kept, if any, are looked after as
    // waiting rows are.
    const auto settle = qScopeGuard([this] {
        tables_.Routes.forEachMade([](TRouteRecord& route) { route.squeeze(); });
        ::malloc_trim(0);
        retryLater();
    });
    stores_->LoadStores(
        *this, [] { QCoreApplication::processEvents(); }, load);
}

std::optional<int> VisitLog::placeVisit(TVisitRecord&& visit) {
    const int p = tables_.VisitIndex + 1;
    if (!PositionTable<TVisitRecord>::inRange(p) || p >= capacity_)
        return std::nullopt;
    tables_.VisitIndex = p;
    tables_.Visits.at(p) = std::move(visit);
    adviseHeapGrowth();
    Q_EMIT visitAdded(p);
    return p;
}

std::optional<int> VisitLog::openVisit(TVisitRecord visit, VisitRow row) {
    if (tables_.VisitIndex + 1 >= capacity_ && tables_.VisitIndex >= 0) {
        // A folder that cannot take the archive (a full disk) would cost
        // every visit a try and the status a line each.
        if (sinceSwitchFailed_.isValid() && !sinceSwitchFailed_.hasExpired(SwitchRetryMs))
            return std::nullopt;
        if (!startNewLog()) {
            sinceSwitchFailed_.start();
            return std::nullopt;
        }
    }
    const std::optional<int> p = placeVisit(std::move(visit));
    if (p) {
        stores_->appendVisit(*p, tables_.Visits.at(*p),
                             row == VisitRow::Now ? StoreFile::Save::Now : StoreFile::Save::Later);
        retryLater();
    }
    return p;
}

bool VisitLog::startNewLog() {
    std::unique_ptr<LogStores> fresh = newStores(logFolder_);
    QString archive;
    try {
        archive = archiveLog(
            logFolder_, [&] { fresh->startEmpty(); }, switchStop_);
    } catch (const Failure& failure) {
        status_.set(failure.text());
        return false;
    }
    stores_->movedTo(archive);
    // Visits still under investigation are told complete while their
    // tables are here: what ends later goes only to the archive.
    for (const int p : completion_.takeAll())
        Q_EMIT visitCompleted(p);
    archived_.push_back({currentLog_, std::move(stores_)});
    // Late rows come within minutes, a log takes far longer to fill: the
    // archives of the last few switches stay open for them, and a row for an
    // older one is told, not stored.
    constexpr std::size_t OpenArchives = 8;
    if (archived_.size() > OpenArchives)
        archived_.pop_front();
    stores_ = std::move(fresh);
    ++currentLog_;
    sinceSwitchFailed_.invalidate();
    // A full table takes longer to free than the switch may hold the main
    // thread; it goes on another thread.
    auto old = std::make_shared<VisitTables>();
    old->swap(tables_);
    QThreadPool::globalInstance()->start([old]() mutable { old.reset(); });
    Q_EMIT logSwitched(archive);
    status_.set(cp1251("Журнал перенесён в архив ") + QFile::encodeName(archive) +
                cp1251("; начат новый журнал"));
    return true;
}

void VisitLog::retryLater() {
    if (writeTimer_.isActive() || retryTimer_.isActive())
        return;
    bool waiting = stores_->hasWaiting();
    for (const ArchivedLog& old : archived_)
        waiting = waiting || old.stores->hasWaiting();
    if (waiting)
        writeTimer_.start();
}

bool VisitLog::toArchive(LogVisit v, const std::function<void(LogStores&)>& append) {
    if (v.log == currentLog_)
        return false;
    const auto old = std::find_if(archived_.begin(), archived_.end(),
                                  [&](const ArchivedLog& a) { return a.log == v.log; });
    if (old != archived_.end()) {
        append(*old->stores);
        retryLater();
    } else {
        ++lateRowsNotStored_;
        status_.set(cp1251("Не сохранено строк визитов закрытых архивов: ") +
                    QByteArray::number(lateRowsNotStored_));
    }
    return true;
}

void VisitLog::commitWhois(LogVisit v, const QByteArray& whois) {
    if (toArchive(v, [&](LogStores& old) { old.appendWhois(v.position, whois); }))
        return;
    const int p = v.position;
    TVisitRecord& visit = tables_.Visits.at(p);
    visit.Whois = whois;
    Q_EMIT visitChanged(p);
    stores_->appendWhois(p, whois);
    retryLater();
    partEnded(p, VisitCompletion::Whois);
}

void VisitLog::commitReverseName(LogVisit v, const ReverseName& found) {
    const int p = v.position;
    if (v.log != currentLog_) {
        if (found.answered)
            toArchive(v, [&](LogStores& old) { old.appendReverseName(p, found); });
        return;
    }
    // No answer, no row: the visit's record says as much already.
    if (found.answered) {
        TVisitRecord& visit = tables_.Visits.at(p);
        setReverseName(visit, found);
        Q_EMIT visitChanged(p);
        stores_->appendReverseName(p, found);
        retryLater();
    }
    partEnded(p, VisitCompletion::ReverseName);
}

void VisitLog::commitHop(LogVisit v, int hop, const QByteArray& ip, const QByteArray& time,
                         const QByteArray& reusedFrom) {
    const int p = v.position;
    const HopRecord row{wholeNumberText(hop), ip, time, p, reusedFrom};
    if (toArchive(v, [&](LogStores& old) { old.appendHop(p, row); }))
        return;
    // The record is written before the store's row, so a row that cannot be
    // saved still shows in the route list.
    const int slot = VisitTables::slotOf(hop);
    if (VisitTables::isHopSlot(slot)) {
        TRouteRecord& route = tables_.Routes.at(p);
        route.set(slot, row.Nom, ip, time);
        route.reusedFrom = reusedFrom;
        Q_EMIT visitChanged(p);
    }
    stores_->appendHop(p, row);
    retryLater();
}

void VisitLog::StoreEnv(LogVisit v, const std::optional<QByteArray>& captured) {
    const int p = v.position;
    // Its visit's table went with the log: the archived row holds the capture.
    if (toArchive(v, [&](LogStores& old) {
            TEnvRecord env;
            env.Index = p;
            env.KeyValue = captured ? *captured : captureFailureText();
            old.appendEnv(p, env);
        }))
        return;
    TEnvRecord& env = tables_.EnvDumps.at(p);
    env.Index = p;
    if (captured)
        env.KeyValue = env.KeyValue.bytes() + *captured;
    else
        env.KeyValue = captureFailureText();
    Q_EMIT visitChanged(p);
    stores_->appendEnv(p, env);
    retryLater();
    partEnded(p, VisitCompletion::Capture);
}

void VisitLog::endTrace(LogVisit v) {
    // A visit of an archived log had its line written at the switch.
    if (v.log == currentLog_)
        partEnded(v.position, VisitCompletion::Trace);
}

void VisitLog::partEnded(int p, VisitCompletion::Part part) {
    if (completion_.end(p, part))
        Q_EMIT visitCompleted(p);
}

std::optional<int> VisitLog::restoreVisit(TVisitRecord&& visit) {
    return placeVisit(std::move(visit));
}

void VisitLog::restoreRoute(int p, TRouteRecord&& route) {
    tables_.Routes.at(p).take(std::move(route));
}

void VisitLog::restoreEnv(int p, StoreText&& keyValue) {
    TEnvRecord& env = tables_.EnvDumps.at(p);
    env.Index = p;
    env.KeyValue = std::move(keyValue);
}

} // namespace vantorel
