#include "log_stores.h"

#include "data_packet.h"
#include "failure.h"
#include "store_file.h"
#include "store_value.h"
#include "text.h"
#include "visit_log.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QHash>
#include <QRandomGenerator>

#include <algorithm>
#include <optional>
#include <vector>

namespace vantorel {
namespace {

// Window events are processed every so many rows while loading, not after
// each one: a long store neither freezes the program nor crawls.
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

QByteArray notInteger(const QByteArray& text) {
    return "'" + text + "' is not a valid integer value";
}

qint32 integerField(const QByteArray& text) {
    if (text.isEmpty())
        return 0; // a field never set
    const auto value = storeInteger(text);
    if (!value || *value < INT32_MIN || *value > INT32_MAX)
        throw Failure(notInteger(text));
    return qint32(*value);
}

} // namespace

struct LogStores::State {
    Store visits{"ClientDataSet1", StoreFile(QStringLiteral("./Data/info.xml"), VisitStoreFields)};
    Store routes{"ClientDataSet2",
                 StoreFile(QStringLiteral("./Data/inTrace.xml"), RouteStoreFields)};
    Store envs{"ClientDataSet3", StoreFile(QStringLiteral("./Data/env.xml"), EnvStoreFields)};
    QByteArray runId = newRunId();
    std::vector<qint64> visitKeys; // by position

    // Loading: the runs seen in the visit store, in order of appearance, and
    // the position each loaded (run, position in that run) took.
    QHash<QByteArray, int> runs;
    QHash<quint64, int> positions;
    qint64 rowsSinceEvents = 0;

    QByteArray markOf(int p) const { return runId + '-' + QByteArray::number(p); }

    // Splits a mark into its run (registered when `add`) and position.
    std::optional<quint64> markKey(const QByteArray& mark, bool add) {
        const qsizetype dash = mark.lastIndexOf('-');
        if (dash <= 0)
            return std::nullopt;
        const auto p = storeInteger(QByteArrayView(mark).sliced(dash + 1));
        if (!p || *p < 0 || *p >= VisitCapacity)
            return std::nullopt;
        const QByteArray run = mark.left(dash);
        auto it = runs.constFind(run);
        if (it == runs.constEnd()) {
            if (!add)
                return std::nullopt;
            it = runs.insert(run, int(runs.size()));
        }
        return (quint64(*it) << 32) | quint64(*p);
    }

    std::optional<int> positionOf(const QByteArray& mark) {
        const auto key = markKey(mark, false);
        if (!key)
            return std::nullopt;
        const auto it = positions.constFind(*key);
        return it == positions.constEnd() ? std::nullopt : std::optional<int>(*it);
    }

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

    struct LoadedVisit {
        quint64 mark;
        qint64 key;
        TVisitRecord record;
    };
    std::vector<LoadedVisit> loaded;
    VisitTables& tables = log_.tables();

    auto load = [&](Store& store, const std::function<void(PacketRow&)>& onRow) {
        QFile file(store.file.path());
        if (!file.open(QIODevice::ReadOnly)) {
            store.closed = true;
            throw Failure("Cannot open file " + QFile::encodeName(store.file.path()));
        }
        try {
            const PacketScan scan = readPacket(file, store.file.layout(), onRow);
            if (scan.outcome == PacketScan::Outcome::NotAPacket)
                throw Failure(QFile::encodeName(store.file.path()) +
                              " is not a data packet: " + toCp1251(scan.error));
            store.file.loaded(scan.rowsEnd, scan.nextKey);
        } catch (const Failure&) {
            store.closed = true;
            throw;
        }
    };

    load(s.visits, [&](PacketRow& row) {
        s.rowRead();
        const auto mark = s.markKey(row.mark, true);
        if (!mark)
            return; // no visit to go back to; the row stays in the file
        TVisitRecord v;
        v.IP = std::move(row.values[0]);
        v.Time = std::move(row.values[1]);
        v.Port = integerField(row.values[2]);
        v.Host = std::move(row.values[3]);
        v.Whois = std::move(row.values[4]);
        v.Other = std::move(row.values[5]);
        v.Document = std::move(row.values[6]);
        loaded.push_back({*mark, row.key, std::move(v)});
    });

    // Visits come back in the order they arrived: runs in the order the file
    // saw them, and within a run by position.
    std::stable_sort(loaded.begin(), loaded.end(),
                     [](const LoadedVisit& a, const LoadedVisit& b) { return a.mark < b.mark; });
    for (LoadedVisit& visit : loaded) {
        const int p = tables.VisitIndex + 1;
        if (!PositionTable<TVisitRecord>::inRange(p))
            break;
        if (s.positions.contains(visit.mark))
            continue; // a second row for the same visit
        s.positions.insert(visit.mark, p);
        tables.VisitIndex = p;
        tables.Visits.at(p) = std::move(visit.record);
        s.visitKeys.resize(std::size_t(p) + 1);
        s.visitKeys[std::size_t(p)] = visit.key;
        Q_EMIT log_.visitAdded(p);
        s.rowRead();
    }
    loaded = {};

    load(s.routes, [&](PacketRow& row) {
        s.rowRead();
        const auto h = storeInteger(row.values[0]);
        if (!h)
            throw Failure(notInteger(row.values[0]));
        const auto p = s.positionOf(row.mark);
        // A step-mode failure row ("-1") lives in slot 0.
        const int slot = *h == -1 ? 0 : int(std::clamp<qint64>(*h, -1, HopSlots));
        if (!p || !VisitTables::isHopSlot(slot))
            return; // the row stays in the file, outside the tables
        TRouteRecord& route = tables.Routes.at(*p);
        route.Nom[std::size_t(slot)] = std::move(row.values[0]);
        route.Ip[std::size_t(slot)] = std::move(row.values[1]);
        route.Time[std::size_t(slot)] = std::move(row.values[2]);
    });

    load(s.envs, [&](PacketRow& row) {
        s.rowRead();
        const auto p = s.positionOf(row.mark);
        if (!p)
            return;
        TEnvRecord& env = tables.EnvDumps.at(*p);
        env.Index = *p;
        env.KeyValue = std::move(row.values[1]);
    });
    s.runs = {};
    s.positions = {};
}

} // namespace vantorel
