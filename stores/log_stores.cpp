#include "log_stores.h"

#include "core/failure.h"
#include "core/text.h"
#include "core/whole_number.h"
#include "heap_reserve.h"
#include "log_archive.h"
#include "store_file.h"
#include "store_reading.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QRandomGenerator>
#include <QStringBuilder>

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
    StoreFile file;
    bool failing = false; // a write failed and rows wait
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

QByteArray nameOf(const QString& path) {
    return QFile::encodeName(path);
}

QString storePath(const QString& dir, int store) {
    return dir + QLatin1Char('/') + QLatin1String(StoreFileNames[store]);
}

} // namespace

struct LogStores::State {
    explicit State(const QString& folder)
        : dir(folder), visits{StoreFile(storePath(folder, 0), VisitStoreFields)},
          routes{StoreFile(storePath(folder, 1), RouteStoreFields)}, envs{StoreFile(
                                                                         storePath(folder, 2),
                                                                         EnvStoreFields)} {}

    QString dir;
    Store visits;
    Store routes;
    Store envs;
    QByteArray runId = newRunId();
    std::vector<qint64> visitKeys; // by position
    StoreFile::Waiting waiting;
    qint64 notStored = 0;
    QList<QByteArray> notices;
    PacketReading reading = PacketReading::Fast;
    std::function<void(const QByteArray& text)> tell;
    std::vector<StoreFile::Keeping> keeping; // originals of damaged files being copied

    ~State() {
        for (StoreFile::Keeping& k : keeping)
            *k.stop = true; // each future then waits for its copy to give up
    }

    // Tells of each original that could not be kept, once its copy ended
    // (or when `wait`, after waiting for it); true when none is left.
    bool keptYet(bool wait) {
        std::erase_if(keeping, [&](StoreFile::Keeping& k) {
            if (!wait && k.made.wait_for(std::chrono::seconds(0)) != std::future_status::ready)
                return false;
            if (!k.made.get())
                tell(cp1251("Копию прежнего файла ") + QFile::encodeName(k.name) +
                     cp1251(" сделать не удалось; повреждённые строки оставлены в файле"));
            return true;
        });
        return keeping.empty();
    }

    // A visit's rows mostly come one after the other: its mark is made once.
    QByteArray markOf(int p) {
        if (p == lastMarked)
            return lastMark;
        lastMark = runId % '-' % WholeNumberDigits(p).view();
        lastMarked = p;
        return lastMark;
    }
    QByteArray lastMark;
    int lastMarked = -1;

    // Tells what became of a row: the first failed write of an episode, the
    // rows written late once a write succeeds again, rows not stored.
    qint64 told(Store& store, const StoreFile::Appended& appended) {
        if (!appended.error.isEmpty() && !store.failing) {
            store.failing = true;
            tell(appended.error + cp1251("; строки ждут записи в памяти"));
        }
        if (appended.dropped) {
            ++notStored;
            tell(cp1251("Не сохранено строк: ") + QByteArray::number(notStored) +
                 cp1251(" (нет места для ожидающих записи строк)"));
        }
        if (appended.saved && store.failing) {
            store.failing = false;
            tell(cp1251("В файл ") + nameOf(store.file.path()) +
                 cp1251(" записано с опозданием строк: ") + QByteArray::number(appended.late));
        }
        return appended.key;
    }
};

LogStores::LogStores(const QString& dir, std::function<void(const QByteArray& text)> tell)
    : state_(std::make_unique<State>(dir)) {
    state_->tell = tell;
    for (Store* store : {&state_->visits, &state_->routes, &state_->envs}) {
        store->file.setWaiting(&state_->waiting);
        store->file.onKept = [tell, store](const QString& keptAs) {
            tell(cp1251("Файл ") + nameOf(store->file.path()) +
                 cp1251(" не был загружен: его прежнее содержимое сохранено в ") +
                 QFile::encodeName(keptAs));
        };
    }
}

LogStores::~LogStores() {
    // The rows still waiting get a last write.
    retryWaiting();
}

qint64 LogStores::visitKey(int p) const {
    const auto& keys = state_->visitKeys;
    return p >= 0 && std::size_t(p) < keys.size() ? keys[std::size_t(p)] : 0;
}

void LogStores::setReading(PacketReading reading) {
    state_->reading = reading;
}

const QList<QByteArray>& LogStores::loadNotices() const {
    return state_->notices;
}

void LogStores::setWaitingLimit(qint64 bytes) {
    state_->waiting.limit = bytes;
}

void LogStores::appendVisit(int p, const TVisitRecord& visit, StoreFile::Save when) {
    State& s = *state_;
    const qint64 key =
        s.told(s.visits,
               s.visits.file.append(s.markOf(p), rowValues(VisitStoreMapping, visit), false, when));
    if (PositionTable<TVisitRecord>::inRange(p)) {
        auto& keys = s.visitKeys;
        if (keys.size() <= std::size_t(p))
            keys.resize(std::size_t(p) + 1);
        keys[std::size_t(p)] = key;
    }
}

void LogStores::appendCompleting(int p, const TVisitRecord& part) {
    State& s = *state_;
    // Only what the part holds: the other fields stay as the visit's row
    // has them (an empty value is not written in a completing row).
    const QList<QByteArray> values = rowValues(VisitStoreMapping, part, Numbers::Left);
    s.told(s.visits, s.visits.file.append(s.markOf(p), values, true, StoreFile::Save::Later));
}

void LogStores::appendWhois(int p, const QByteArray& whois) {
    TVisitRecord answer;
    answer.Whois = whois;
    appendCompleting(p, answer);
}

void LogStores::appendReverseName(int p, const ReverseName& found) {
    TVisitRecord named;
    setReverseName(named, found);
    appendCompleting(p, named);
}

void LogStores::appendHop(int p, const HopRecord& hop) {
    State& s = *state_;
    s.told(s.routes, s.routes.file.append(s.markOf(p), rowValues(RouteStoreMapping, hop), false,
                                          StoreFile::Save::Later));
}

void LogStores::appendEnv(int p, const TEnvRecord& env) {
    State& s = *state_;
    s.told(s.envs, s.envs.file.append(s.markOf(p), rowValues(EnvStoreMapping, env), false,
                                      StoreFile::Save::Later));
}

bool LogStores::hasWaiting() const {
    const State& s = *state_;
    return s.visits.file.waitingRows() + s.routes.file.waitingRows() + s.envs.file.waitingRows() >
               0 ||
           !s.keeping.empty();
}

void LogStores::finishKeeping() {
    state_->keptYet(true);
}

bool LogStores::retryWaiting() {
    State& s = *state_;
    bool waiting = !s.keptYet(false);
    for (Store* store : {&s.visits, &s.routes, &s.envs}) {
        if (store->file.waitingRows() == 0)
            continue;
        s.told(*store, store->file.retry());
        waiting = waiting || store->file.waitingRows() > 0;
    }
    return waiting;
}

namespace {

// What a store's reading leaves: its file ready for appends, and for the
// operator a notice (damaged lines skipped) or a failure text (not read).
template <class Row>
void settle(Store& store, const StoreRead<Row>& read, LogStores::Load load,
            QList<QByteArray>& notices, QList<QByteArray>& failures,
            std::vector<StoreFile::Keeping>& keeping) {
    StoreFile& file = store.file;
    // A FIFO, a socket, a device or a directory at a store's name is no
    // file that failed to read but a thing that is no store at all: told as
    // damage is, so that the log goes on; put aside unread all the same.
    QList<QByteArray>& told = read.notRegular ? notices : failures;
    if (read.failure && load == LogStores::Load::ReadOnly) {
        told.append(*read.failure);
        return;
    }
    if (read.failure) {
        QByteArray text = *read.failure;
        const bool existed = QFile::exists(file.path());
        const QString kept = file.putAside();
        if (!kept.isEmpty())
            text += cp1251("; прежний файл сохранён в ") + QFile::encodeName(kept);
        if (!existed || !kept.isEmpty()) {
            // Empty from now on, so that new rows are stored.
            try {
                StoreFile* const files[] = {&file};
                StoreFile::createEmpty(files);
            } catch (const Failure& failure) {
                text += "; " + failure.text();
            }
        }
        told.append(text);
        return;
    }
    const PacketScan& scan = read.scan;
    if (scan.damagedRows > 0) {
        QByteArray notice =
            cp1251("Файл ") + nameOf(file.path()) + cp1251(" повреждён: пропущено строк: ") +
            QByteArray::number(scan.damagedRows) + cp1251(", первая в строке ") +
            QByteArray::number(scan.firstDamagedLine) + " (" + toCp1251(scan.damage) + ")";
        if (load == LogStores::Load::Salvage) {
            keeping.push_back(file.keepAndBlank(scan.damagedLines, scan.rowsEnd));
            notice +=
                cp1251("; прежний файл сохраняется в ") + QFile::encodeName(keeping.back().name);
        }
        notices.append(notice);
    }
    file.loaded(scan.rowsEnd, scan.nextKey);
}

// Visits come back in the order they arrived: runs in the order the file
// saw them, and within a run by position. A visit's rows stay in file
// order: its row, then the row completing it. The positions the visits
// took, by mark; each one's key goes to `keys`.
QHash<quint64, int> restoreVisits(StoreRead<StoredVisit>& visits, StoreSink& sink,
                                  std::vector<qint64>& keys, const auto& rowTaken) {
    // Sorted as (mark, row) pairs: cheaper than moving the rows themselves.
    std::vector<std::pair<quint64, std::size_t>> order;
    order.reserve(visits.rows.size());
    for (std::size_t i = 0; i < visits.rows.size(); ++i)
        order.emplace_back(visits.rows[i].mark.key(), i);
    std::sort(order.begin(), order.end());
    QHash<quint64, int> positions;
    for (auto it = order.begin(); it != order.end();) {
        const quint64 mark = it->first;
        auto next = it;
        StoredVisit* visit = nullptr;
        const StoreText* whois = nullptr;
        const TVisitRecord* named = nullptr;
        for (; next != order.end() && next->first == mark; ++next) {
            StoredVisit& row = visits.rows[next->second];
            if (!row.completes && !visit)
                visit = &row; // a second row for the same visit is left out
            else if (row.completes && reverseNameOf(row.record).answered) {
                if (!named)
                    named = &row.record;
            } else if (row.completes && !whois)
                whois = &row.record.Whois;
        }
        it = next;
        if (!visit)
            continue; // an answer whose visit row is not there
        if (whois)
            visit->record.Whois = *whois;
        if (named) {
            setReverseName(visit->record, reverseNameOf(*named));
        }
        const std::optional<int> p = sink.restoreVisit(std::move(visit->record));
        if (!p)
            break;
        positions.insert(mark, *p);
        keys.resize(std::size_t(*p) + 1);
        keys[std::size_t(*p)] = visit->key;
        rowTaken();
    }
    return positions;
}

} // namespace

void LogStores::startEmpty() {
    State& s = *state_;
    QDir().mkpath(s.dir);
    StoreFile* const files[] = {&s.visits.file, &s.routes.file, &s.envs.file};
    StoreFile::createEmpty(files);
}

void LogStores::movedTo(const QString& dir) {
    State& s = *state_;
    s.dir = dir;
    int store = 0;
    for (Store* st : {&s.visits, &s.routes, &s.envs})
        st->file.movedTo(storePath(dir, store++));
}

void LogStores::LoadStores(StoreSink& sink, const std::function<void()>& progress, Load load) {
    State& s = *state_;
    Store* const stores[] = {&s.visits, &s.routes, &s.envs};
    s.notices.clear();

    if (load == Load::Salvage && undoCutSwitch(s.dir))
        s.notices.append(cp1251("Перенос журнала в архив был прерван: журнал оставлен на месте"));
    if (std::none_of(std::begin(stores), std::end(stores),
                     [](Store* st) { return QFile::exists(st->file.path()); })) {
        // First start, or a log just archived: three empty stores.
        if (load == Load::Salvage)
            startEmpty();
        return;
    }

    // What the reading holds at its height: about half the files' bytes in a
    // big log (the long texts stay in the files).
    qint64 fileBytes = 0;
    for (const Store* st : stores)
        fileBytes += QFileInfo(st->file.path()).size();
    const HeapReserve room(fileBytes / 2);

    // The files are read on other threads while this thread reports progress;
    // only this thread hands rows to the sink.
    StoreReads reads(s.visits.file.path(), s.routes.file.path(), s.envs.file.path(), s.tell,
                     StoreReads::PieceSize, s.reading);
    qint64 rowsTaken = 0;
    const auto rowTaken = [&] {
        if (++rowsTaken % RowsPerProgress == 0)
            progress();
    };
    QList<QByteArray> failures;

    StoreRead<StoredVisit> visits = await(reads.visits, progress);
    settle(s.visits, visits, load, s.notices, failures, s.keeping);
    const QHash<quint64, int> positions = restoreVisits(visits, sink, s.visitKeys, rowTaken);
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

    StoreRead<StoredRoute> routes = await(reads.routes, progress);
    settle(s.routes, routes, load, s.notices, failures, s.keeping);
    const auto routePlace = placesOf(routes.runs);
    for (StoredRoute& row : routes.rows) {
        if (const auto p = routePlace(row.mark))
            sink.restoreRoute(*p, std::move(row.route));
        rowTaken();
    }
    routes.rows = {};

    StoreRead<StoredEnv> envs = await(reads.envs, progress);
    settle(s.envs, envs, load, s.notices, failures, s.keeping);
    const auto envPlace = placesOf(envs.runs);
    for (StoredEnv& row : envs.rows) {
        if (const auto p = envPlace(row.mark))
            sink.restoreEnv(*p, std::move(row.value));
    }

    if (!failures.isEmpty())
        throw Failure(failures.join(".\n"));
}

} // namespace vantorel
