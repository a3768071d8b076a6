#include "log_stores.h"

#include "failure.h"
#include "store_file.h"
#include "store_reading.h"
#include "text.h"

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

// Progress is reported every 20 ms while the files are read, and every so
// many rows while the sink takes them, not after each row: a long store
// neither freezes the program nor crawls.
constexpr qint64 RowsPerProgress = 4096;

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

// Waits for a file being read, reporting progress every so often meanwhile.
template <class T> T await(std::future<T>& reading, const std::function<void()>& progress) {
    while (reading.wait_for(std::chrono::milliseconds(20)) != std::future_status::ready)
        progress();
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

    QByteArray markOf(int p) const { return runId + '-' + QByteArray::number(p); }
};

LogStores::LogStores(std::function<void(const QByteArray& text)> tell)
    : state_(std::make_unique<State>()) {
    for (Store* store : {&state_->visits, &state_->routes, &state_->envs}) {
        store->file.onKept = [tell, store](const QString& keptAs) {
            tell(cp1251("Файл ") + QFile::encodeName(store->file.path()) +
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

void LogStores::appendVisit(int p, const TVisitRecord& visit) {
    Store& store = state_->visits;
    store.refuseIfClosed();
    const qint64 key = store.file.append(state_->markOf(p), rowValues(VisitStoreMapping, visit));
    if (PositionTable<TVisitRecord>::inRange(p)) {
        auto& keys = state_->visitKeys;
        if (keys.size() <= std::size_t(p))
            keys.resize(std::size_t(p) + 1);
        keys[std::size_t(p)] = key;
    }
}

void LogStores::appendHop(int p, const HopRecord& hop) {
    Store& store = state_->routes;
    store.refuseIfClosed();
    store.file.append(state_->markOf(p), rowValues(RouteStoreMapping, hop));
}

void LogStores::appendEnv(int p, const TEnvRecord& env) {
    Store& store = state_->envs;
    store.refuseIfClosed();
    store.file.append(state_->markOf(p), rowValues(EnvStoreMapping, env));
}

void LogStores::LoadStores(StoreSink& sink, const std::function<void()>& progress) {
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

    // The files are read on other threads while this thread reports progress;
    // only this thread hands rows to the sink.
    StoreReads reads(s.visits.file.path(), s.routes.file.path(), s.envs.file.path());
    qint64 rowsTaken = 0;
    const auto rowTaken = [&] {
        if (++rowsTaken % RowsPerProgress == 0)
            progress();
    };

    StoreRead<StoredVisit> visits = await(reads.visits, progress);
    finish(s.visits, visits);
    // Visits come back in the order they arrived: runs in the order the file
    // saw them, and within a run by position.
    std::stable_sort(
        visits.rows.begin(), visits.rows.end(),
        [](const StoredVisit& a, const StoredVisit& b) { return a.mark.key() < b.mark.key(); });
    QHash<quint64, int> positions;
    for (StoredVisit& visit : visits.rows) {
        if (positions.contains(visit.mark.key()))
            continue; // a second row for the same visit
        const std::optional<int> p = sink.restoreVisit(std::move(visit.record));
        if (!p)
            break;
        positions.insert(visit.mark.key(), *p);
        s.visitKeys.resize(std::size_t(*p) + 1);
        s.visitKeys[std::size_t(*p)] = visit.key;
        rowTaken();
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

    StoreRead<StoredHop> routes = await(reads.routes, progress);
    const auto routePlace = placesOf(routes.runs);
    for (StoredHop& hop : routes.rows) {
        if (const auto p = routePlace(hop.mark))
            sink.restoreHop(*p, hop.slot,
                            {std::move(hop.nom), std::move(hop.ip), std::move(hop.time), *p});
        rowTaken();
    }
    routes.rows = {};
    finish(s.routes, routes);

    StoreRead<StoredEnv> envs = await(reads.envs, progress);
    const auto envPlace = placesOf(envs.runs);
    for (StoredEnv& row : envs.rows) {
        if (const auto p = envPlace(row.mark))
            sink.restoreEnv(*p, std::move(row.value));
    }
    finish(s.envs, envs);
}

} // namespace vantorel
