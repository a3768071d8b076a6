#include "visit_log.h"

#include "failure.h"
#include "log_archive.h"
#include "text.h"
#include "time_text.h"
#include "visit_workers.h"

#include <QCoreApplication>
#include <QFile>
#include <QScopeGuard>
#include <QThreadPool>

#include <algorithm>
#include <exception>
#include <malloc.h>

namespace vantorel {
namespace {

// Bytes of 0x20 and below and 0x7F would end or split the answer's header
// line, and bytes from 0x80 up are no part of a URL and read differently by
// every client; the visit keeps its document as received, the header gets
// them percent-encoded.
QByteArray locationValue(const QByteArray& url) {
    QByteArray out;
    out.reserve(url.size());
    for (const char c : url) {
        const auto b = uchar(c);
        if (b <= 0x20 || b >= 0x7F) {
            out += '%';
            out += QByteArray::number(b, 16).toUpper().rightJustified(2, '0');
        } else {
            out += c;
        }
    }
    return out;
}

QByteArray redirect(const QByteArray& location) {
    return "HTTP/1.1 302 Moved Temporarily\r\n"
           "Location: " +
           locationValue(location) +
           "\r\n"
           "Server: Vantorel_lite\r\n"
           "Content-Type: text/html\r\n"
           "\r\n";
}

QByteArray serverError(const QByteArray& message) {
    return "HTTP/1.1 500 Internal Server Error\r\n"
           "Server: Vantorel_lite\r\n"
           "Content-Type: text/plain\r\n"
           "\r\n" +
           message;
}

} // namespace

VisitLog::VisitLog(QObject* parent)
    : QObject(parent),
      listener_([this](const HttpRequest& request, const QByteArray& remote, quint16 port) {
          return IdHTTPServer1CommandGet(request, remote, port);
      }) {
    retryTimer_.setInterval(1000);
    connect(&retryTimer_, &QTimer::timeout, this, [this] {
        bool waiting = stores_->retryWaiting();
        for (const ArchivedLog& old : archived_)
            waiting = old.stores->retryWaiting() || waiting;
        if (!waiting)
            retryTimer_.stop();
    });
}

VisitLog::~VisitLog() = default;

void VisitLog::setStatus(const QByteArray& text) {
    status_ = text;
    Q_EMIT statusChanged(status_);
}

void VisitLog::setStarted(bool started) {
    started_ = started;
    Q_EMIT commandStateChanged(started_);
}

QByteArray VisitLog::startFailureText() {
    return cp1251(" Ошибка запуска сервиса. Проверьте правильность параметров настройки ");
}

QByteArray VisitLog::forwardingUrl(const Settings& settings, const QByteArray& document) {
    return settings.ServerAddress + settings.ScriptPath + "getenv.exe?" + settings.ServerAddress +
           document;
}

std::unique_ptr<LogStores> VisitLog::newStores(const QString& dir) {
    return std::make_unique<LogStores>(dir, [this](const QByteArray& text) { setStatus(text); });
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
    Q_EMIT visitAdded(p);
    return p;
}

std::optional<int> VisitLog::openVisit(TVisitRecord visit) {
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
        stores_->appendVisit(*p, tables_.Visits.at(*p));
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
        setStatus(failure.text());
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
    logFullSaid_ = false;
    sinceSwitchFailed_.invalidate();
    // A full table takes longer to free than the switch may hold the main
    // thread; it goes on another thread.
    auto old = std::make_shared<VisitTables>();
    old->swap(tables_);
    QThreadPool::globalInstance()->start([old]() mutable { old.reset(); });
    Q_EMIT logSwitched(archive);
    setStatus(cp1251("Журнал перенесён в архив ") + QFile::encodeName(archive) +
              cp1251("; начат новый журнал"));
    return true;
}

void VisitLog::retryLater() {
    if (retryTimer_.isActive())
        return;
    bool waiting = stores_->hasWaiting();
    for (const ArchivedLog& old : archived_)
        waiting = waiting || old.stores->hasWaiting();
    if (waiting)
        retryTimer_.start();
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
        setStatus(cp1251("Не сохранено строк визитов закрытых архивов: ") +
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

void VisitLog::commitHop(LogVisit v, int hop, const QByteArray& ip, const QByteArray& time) {
    const int p = v.position;
    const HopRecord row{QByteArray::number(hop), ip, time, p};
    if (toArchive(v, [&](LogStores& old) { old.appendHop(p, row); }))
        return;
    // The record is written before the store's row, so a row that cannot be
    // saved still shows in the route list.
    const int slot = VisitTables::slotOf(hop);
    if (VisitTables::isHopSlot(slot)) {
        tables_.Routes.at(p).set(slot, row.Nom, ip, time);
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

void VisitLog::StartListening() {
    setStarted(true);
    if (!listener_.start(settings_.ListenPort)) {
        setStarted(false);
        Q_EMIT startFailed(startFailureText());
    }
}

void VisitLog::StopListening() {
    setStarted(false);
    listener_.stop();
}

bool VisitLog::restartListener() {
    listener_.stop();
    return listener_.start(settings_.ListenPort);
}

void VisitLog::beginClosing() {
    closing_ = true;
    listener_.stop();
}

QByteArray VisitLog::IdHTTPServer1CommandGet(const HttpRequest& request,
                                             const QByteArray& remoteAddress, quint16 localPort) {
    try {
        return takeVisit(request, remoteAddress, localPort);
    } catch (const std::exception& e) {
        return serverError(QByteArray(e.what()));
    }
}

QByteArray VisitLog::takeVisit(const HttpRequest& request, const QByteArray& remoteAddress,
                               quint16 localPort) {
    const QByteArray document = documentOf(request.target);
    const QByteArray response = redirect(forwardingUrl(settings_, document));

    TVisitRecord visit;
    visit.IP = remoteAddress;
    visit.Time = currentTimeText();
    visit.Port = localPort;
    visit.Other = request.headerBlock;
    visit.Document = document;
    const std::optional<int> opened = openVisit(std::move(visit));
    if (!opened) {
        // The log is full: the visitor is still sent on, but no visit opens.
        if (!logFullSaid_)
            setStatus(cp1251("Журнал посещений заполнен: новые визиты не записываются"));
        logFullSaid_ = true;
        return response;
    }
    const LogVisit v = this->visit(*opened);
    setStatus(cp1251("Получение данных о ") + remoteAddress);

    if (workers_) {
        // Before the starts: a trace may end within its own start.
        completion_.open(v.position);
        if (settings_.Mode.load() == TraceMode::Step) {
            const auto ttlCeiling = quint8(settings_.CountReq.load() & 0xFF);
            workers_->startStepTrace(v, remoteAddress, ttlCeiling);
        } else
            workers_->startEchoTrace(v, remoteAddress);
        workers_->startWhois(v, remoteAddress);
    }
    setStatus(cp1251("Данные получены, полователь перенаправлен на:   ") + document +
              cp1251("  Ожидание запроса"));
    if (workers_)
        workers_->startCapture(v);
    return response;
}

} // namespace vantorel
