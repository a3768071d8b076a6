#include "log_stores.h"

#include "failure.h"
#include "store_file.h"
#include "store_reading.h"
#include "text.h"
#include "visit_log.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QHash>
#include <QRandomGenerator>

#include <algorithm>
#include <chrono>
#include <optional>
#include <vector>

namespace vantorel {
namespace {

// Window events are processed every 20 ms while the files are read, and every
// so many rows while the tables take them, not after each row: a long store
// neither freezes the program nor crawls.
constexpr qint64 RowsPerEventPass = 4096;

struct Store {
    const char* component;
    StoreFile file;
    bool closed = false; // its load failed: it refuses every append

    void refuseIfClosed() const {
        if (closed)
            throw Failure(QByteArray(component) +
                          ": Cannot perform this operation on a closed dataset");
    }
};

// A run's id: random, so that marks stay unique across restarts without
// trusting any file to say which ids were used.
QByteArray newRunId() {
    const quint64 bits = QRandomGenerator::system()->generate64() >> 16;
    return QByteArray::number(bits, 16).rightJustified(12, '0');
}

// Waits for a file being read, processing events every so often meanwhile.
template <class T> T awaitWithEvents(std::future<T>& reading) {
    while (reading.wait_for(std::chrono::milliseconds(20)) != std::future_status::ready)
        QCoreApplication::processEvents();
    return reading.get();
}

// A store whose reading failed is closed and the load stops with its text;
// otherwise its file is ready for appends.
template <class Row> void finish(Store& store, const StoreRead<Row>& read) {
    if (read.failure) {
        store.closed = true;
        throw Failure(*read.failure);
    }
    store.file.loaded(read.scan.rowsEnd, read.scan.nextKey);
}

} // namespace

struct LogStores::State {
    Store visits{"ClientDataSet1", StoreFile(QStringLiteral("./Data/info.xml"), VisitStoreFields)};
    Store routes{"ClientDataSet2",
                 StoreFile(QStringLiteral("./Data/inTrace.xml"), RouteStoreFields)};
    Store envs{"ClientDataSet3", StoreFile(QStringLiteral("./Data/env.xml"), EnvStoreFields)};
    QByteArray runId = newRunId();
    std::vector<qint64> visitKeys; // by position

    qint64 rowsSinceEvents = 0;

    QByteArray markOf(int p) const { return runId + '-' + QByteArray::number(p); }

    void rowRead() {
        if (++rowsSinceEvents % RowsPerEventPass == 0)
            QCoreApplication::processEvents();
    }
};

LogStores::LogStores(VisitLog& log) : log_(log), state_(std::make_unique<State>()) {
    for (Store* store : {&state_->visits, &state_->routes, &state_->envs}) {
        store->file.onKept = [this, store](const QString& keptAs) {
            log_.setStatus(cp1251("Файл ") + QFile::encodeName(store->file.path()) +
                           cp1251(" не был загружен: его прежнее содержимое сохранено в ") +
                           QFile::encodeName(keptAs));
        };
    }
}

LogStores::~LogStores() = default;

qint64 LogStores::visitKey(int p) const {
    const auto& keys = state_->visitKeys;
    return p >= 0 && std::size_t(p) < keys.size() ? keys[std::size_t(p)] : 0;
}

void LogStores::appendVisit(int p) {
    Store& store = state_->visits;
    store.refuseIfClosed();
    const TVisitRecord& v = log_.tables().Visits[p];
    const qint64 key =
        store.file.append(state_->markOf(p), {v.IP, v.Time, QByteArray::number(v.Port), v.Host,
                                              v.Whois, v.Other, v.Document});
    if (PositionTable<TVisitRecord>::inRange(p)) {
        auto& keys = state_->visitKeys;
        if (keys.size() <= std::size_t(p))
            keys.resize(std::size_t(p) + 1);
        keys[std::size_t(p)] = key;
    }
}

void LogStores::appendHop(int p, const QByteArray& nom, const QByteArray& ip,
                          const QByteArray& time) {
    Store& store = state_->routes;
    store.refuseIfClosed();
    store.file.append(state_->markOf(p), {nom, ip, time, QByteArray::number(p)});
}

void LogStores::appendEnv(int p) {
    Store& store = state_->envs;
    store.refuseIfClosed();
    const TEnvRecord& e = log_.tables().EnvDumps[p];
    store.file.append(state_->markOf(p), {e.KeyName, e.KeyValue});
}

void LogStores::LoadStores() {
    State& s = *state_;
    Store* const stores[] = {&s.visits, &s.routes, &s.envs};

    if (std::none_of(std::begin(stores), std::end(stores),
                     [](Store* st) { return QFile::exists(st->file.path()); })) {
        // First start: three empty stores.
        QDir().mkpath(QStringLiteral("./Data"));
        StoreFile* const files[] = {&s.visits.file, &s.routes.file, &s.envs.file};
        StoreFile::createEmpty(files);
        return;
    }

    // The files are read on other threads while this thread keeps events
    // flowing; only this thread touches the tables.
    StoreReads reads(s.visits.file.path(), s.routes.file.path(), s.envs.file.path());
    VisitTables& tables = log_.tables();

    StoreRead<StoredVisit> visits = awaitWithEvents(reads.visits);
    finish(s.visits, visits);
    // Visits come back in the order they arrived: runs in the order the file
    // saw them, and within a run by position.
    std::stable_sort(
        visits.rows.begin(), visits.rows.end(),
        [](const StoredVisit& a, const StoredVisit& b) { return a.mark.key() < b.mark.key(); });
    QHash<quint64, int> positions;
    for (StoredVisit& visit : visits.rows) {
        const int p = tables.VisitIndex + 1;
        if (!PositionTable<TVisitRecord>::inRange(p))
            break;
        if (positions.contains(visit.mark.key()))
            continue; // a second row for the same visit
        positions.insert(visit.mark.key(), p);
        tables.VisitIndex = p;
        tables.Visits.at(p) = std::move(visit.record);
        s.visitKeys.resize(std::size_t(p) + 1);
        s.visitKeys[std::size_t(p)] = visit.key;
        Q_EMIT log_.visitAdded(p);
        s.rowRead();
    }
    visits.rows = {};

    // The position of another store's row: its run as the visit store named
    // it, then the position that visit took.
    const auto placesOf = [&](const RunNames& runs) {
        std::vector<int> visitRun;
        for (const QByteArray& name : runs.names())
            visitRun.push_back(int(visits.runs.names().indexOf(name)));
        return [&positions, visitRun](ReadMark mark) -> std::optional<int> {
            if (visitRun[std::size_t(mark.run)] < 0)
                return std::nullopt;
            const auto it =
                positions.constFind(ReadMark{visitRun[std::size_t(mark.run)], mark.position}.key());
            return it == positions.constEnd() ? std::nullopt : std::optional<int>(*it);
        };
    };

    StoreRead<StoredHop> routes = awaitWithEvents(reads.routes);
    const auto routePlace = placesOf(routes.runs);
    for (StoredHop& hop : routes.rows) {
        if (const auto p = routePlace(hop.mark)) {
            TRouteRecord& route = tables.Routes.at(*p);
            const auto slot = std::size_t(hop.slot);
            route.Nom[slot] = std::move(hop.nom);
            route.Ip[slot] = std::move(hop.ip);
            route.Time[slot] = std::move(hop.time);
        }
        s.rowRead();
    }
    routes.rows = {};
    finish(s.routes, routes);

    StoreRead<StoredEnv> envs = awaitWithEvents(reads.envs);

    const auto envPlace = placesOf(envs.runs);
    for (StoredEnv& row : envs.rows) {
        if (const auto p = envPlace(row.mark)) {
            TEnvRecord& env = tables.EnvDumps.at(*p);
            env.Index = *p;
            env.KeyValue = std::move(row.value);
        }
    }
    finish(s.envs, envs);
}

} // namespace vantorel
