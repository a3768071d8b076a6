#include "store_reading.h"

#include "core/failure.h"
#include "core/text.h"
#include "store_pieces.h"
#include "store_value.h"

#include <QFile>

#include <algorithm>
#include <atomic>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>
#include <type_traits>

namespace vantorel {
namespace {

qint32 integerField(const QByteArray& text) {
    if (text.isEmpty())
        return 0; // a field never set
    const auto value = storeInteger(text);
    if (!value || *value < INT32_MIN || *value > INT32_MAX)
        throw notAnInteger(text);
    return qint32(*value);
}

// A store's file form and how its rows are taken.
template <class Row> struct StoreForm {
    StoreLayout layout;
    void (*onRow)(StoreRead<Row>&, ReadRow&);
    LeftFields leftInFile; // the memos left in the file
};

void takeVisit(StoreRead<StoredVisit>& read, ReadRow& row) {
    const auto mark = read.runs.mark(row.mark);
    if (!mark)
        return; // no visit to go back to; the row stays in the file
    StoredVisit visit;
    visit.mark = *mark;
    visit.key = row.key;
    visit.completes = row.completes;
    takeRow(VisitStoreMapping, row, visit.record, integerField, read.texts);
    read.rows.push_back(std::move(visit));
}

// A million of these in a big log: the texts go straight from the row into
// the route of the visit, made anew when the row is another visit's.
void takeHop(StoreRead<StoredRoute>& read, ReadRow& row) {
    const QByteArray& nom = rowText(RouteStoreMapping, row, &HopRecord::Nom);
    const QByteArray& ip = rowText(RouteStoreMapping, row, &HopRecord::Ip);
    const QByteArray& time = rowText(RouteStoreMapping, row, &HopRecord::Time);
    const auto h = storeInteger(nom);
    if (!h)
        throw notAnInteger(nom);
    const auto mark = read.runs.mark(row.mark);
    const int slot = *h == -1 ? 0 : int(std::clamp<qint64>(*h, -1, HopSlots));
    if (!mark || !VisitTables::isHopSlot(slot))
        return; // the row stays in the file, outside the tables
    if (read.rows.empty() || read.rows.back().mark.key() != mark->key()) {
        if (!read.rows.empty())
            read.rows.back().route.squeeze();
        read.rows.push_back({*mark, {}});
        // Room for every slot at once, not grown hop by hop; squeezed to
        // its size when the route ends.
        read.rows.back().route.reserve(HopSlots, HopSlots * 3 * TextFieldSize);
    }
    TRouteRecord& route = read.rows.back().route;
    route.set(slot, nom, ip, time);
    if (const QByteArray& reused = rowText(RouteStoreMapping, row, &HopRecord::Reused);
        !reused.isEmpty())
        route.reusedFrom = reused;
}

void takeEnv(StoreRead<StoredEnv>& read, ReadRow& row) {
    if (const auto mark = read.runs.mark(row.mark)) {
        TEnvRecord env;
        takeRow(EnvStoreMapping, row, env, integerField, read.texts);
        read.rows.push_back({*mark, std::move(env.KeyValue)});
    }
}

// A store file read through the descriptor its texts are read from, with a
// position of its own: the pieces of one file are read on several threads.
class PieceDevice : public QIODevice {
public:
    explicit PieceDevice(const StoreTextFile& file) : file_(file) {
        open(QIODevice::ReadOnly | QIODevice::Unbuffered);
    }
    bool isSequential() const override { return false; }
    qint64 size() const override { return file_.size(); }

protected:
    qint64 readData(char* data, qint64 max) override { return file_.read(data, pos(), max); }
    qint64 writeData(const char*, qint64) override { return -1; }

private:
    const StoreTextFile& file_;
};

// Reads a file, or a piece of one, handing each row to onRow, which throws
// Failure for a row that does not read.
template <class Row>
StoreRead<Row> readStore(const std::shared_ptr<const StoreTextFile>& file, const QString& path,
                         const StoreForm<Row>& form, PacketReading reading,
                         PacketRange range = {}) {
    StoreRead<Row> read;
    read.texts = file;
    PieceDevice in(*file);
    read.scan = readPacket(
        in, form.layout, [&](ReadRow& row) { form.onRow(read, row); }, range, reading,
        form.leftInFile);
    if (read.scan.outcome == PacketScan::Outcome::NotAPacket)
        read.failure =
            QFile::encodeName(path) + " is not a data packet: " + toCp1251(read.scan.error);
    return read;
}

// A file whose rows all fail to read is no store either.
template <class Row> StoreRead<Row> judged(StoreRead<Row> read, const QString& path) {
    if (!read.failure && read.scan.rows == 0 && read.scan.damagedRows > 0)
        read.failure = QFile::encodeName(path) +
                       " holds no row that reads: " + toCp1251(read.scan.damage) + " in line " +
                       QByteArray::number(read.scan.firstDamagedLine);
    return read;
}

// The pieces of one file as they are read, and the store's rows once all are.
template <class Row> class FileReading {
public:
    FileReading(QString path, StoreForm<Row> form, qint64 pieceSize, PacketReading reading,
                const StoreTextFile::Tell& tell)
        : path_(std::move(path)), form_(form), reading_(reading),
          file_(StoreTextFile::open(path_, tell, &notRegular_)) {
        if (file_) {
            PieceDevice in(*file_);
            pieces_ = storePieces(in, form_.layout, pieceSize);
        } else {
            pieces_.push_back({0, 0, true, true}); // its reading says why it failed
        }
        reads_.resize(pieces_.size());
        left_ = int(pieces_.size());
    }

    std::size_t pieces() const { return pieces_.size(); }
    std::future<StoreRead<Row>> result() { return done_.get_future(); }

    // Reads piece i; whoever reads the last piece puts the store together.
    void readPiece(std::size_t i) {
        try {
            const StorePiece& piece = pieces_[i];
            reads_[i] = file_ ? readStore(file_, path_, form_, reading_,
                                          PacketRange{piece.begin, piece.last ? -1 : piece.end})
                              : unopened();
        } catch (...) {
            const std::lock_guard lock(errorMutex_);
            if (!error_)
                error_ = std::current_exception();
        }
        if (--left_ > 0)
            return;
        try {
            if (error_)
                std::rethrow_exception(error_);
            done_.set_value(judged(pieces_.size() == 1 ? std::move(reads_[0]) : joined(), path_));
        } catch (...) {
            done_.set_exception(std::current_exception());
        }
    }

private:
    StoreRead<Row> unopened() const {
        StoreRead<Row> read;
        read.notRegular = !notRegular_.isEmpty();
        read.failure =
            read.notRegular ? notRegular_ : "Cannot open file " + QFile::encodeName(path_);
        return read;
    }

    StoreRead<Row> joined() {
        // A piece that could not be read (the file changed under us), or one
        // before the last that closed the rows (a stray closing tag), after
        // which no line is a row: read it whole.
        if (std::any_of(reads_.begin(), reads_.end(), [&](const StoreRead<Row>& r) {
                return r.failure || r.scan.outcome == PacketScan::Outcome::NotAPacket ||
                       (r.scan.rowsClosed && &r != &reads_.back());
            })) {
            reads_.clear();
            return readStore(file_, path_, form_, reading_);
        }
        StoreRead<Row> store = std::move(reads_[0]);
        PacketScan& scan = store.scan;
        for (std::size_t i = 1; i < reads_.size(); ++i) {
            StoreRead<Row>& piece = reads_[i];
            std::vector<int> runs; // the piece's run numbers as the store's
            for (const QByteArray& name : piece.runs.names())
                runs.push_back(store.runs.run(name));
            for (Row& row : piece.rows) {
                row.mark.run = runs[std::size_t(row.mark.run)];
                // A visit's hops that the cut between pieces parted make
                // one route, as in the whole file.
                if constexpr (std::is_same_v<Row, StoredRoute>) {
                    if (&row == &piece.rows.front() && !store.rows.empty() &&
                        store.rows.back().mark.key() == row.mark.key()) {
                        store.rows.back().route.take(std::move(row.route));
                        continue;
                    }
                }
                store.rows.push_back(std::move(row));
            }
            const PacketScan& more = piece.scan;
            if (more.damagedRows > 0 && scan.damagedRows == 0) {
                scan.firstDamagedLine = scan.lines + more.firstDamagedLine;
                scan.damage = more.damage;
            }
            scan.damagedRows += more.damagedRows;
            scan.damagedLines.insert(scan.damagedLines.end(), more.damagedLines.begin(),
                                     more.damagedLines.end());
            scan.nextKey = std::max(scan.nextKey, more.nextKey);
            scan.rows += more.rows;
            scan.lines += more.lines;
            scan.outcome = more.outcome;
            scan.rowsEnd = more.rowsEnd;
            piece = {};
        }
        return store;
    }

    QString path_;
    StoreForm<Row> form_;
    PacketReading reading_;
    QByteArray notRegular_;                     // what stands at the name instead of the file
    std::shared_ptr<const StoreTextFile> file_; // none when it cannot be opened
    std::vector<StorePiece> pieces_;
    std::vector<StoreRead<Row>> reads_; // by piece
    std::atomic<int> left_;
    std::mutex errorMutex_;
    std::exception_ptr error_;
    std::promise<StoreRead<Row>> done_;
};

} // namespace

std::optional<ReadMark> RunNames::mark(const QByteArray& text) {
    const qsizetype dash = text.lastIndexOf('-');
    if (dash <= 0)
        return std::nullopt;
    const auto p = storeInteger(QByteArrayView(text).sliced(dash + 1));
    if (!p || *p < 0 || *p >= VisitCapacity)
        return std::nullopt;
    const QByteArrayView name = QByteArrayView(text).first(dash);
    // Rows of one run mostly follow each other: the last run is tried first.
    if (last_ < 0 || names_[last_] != name)
        last_ = run(name);
    return ReadMark{last_, int(*p)};
}

int RunNames::run(QByteArrayView name) {
    const QByteArray key = name.toByteArray();
    auto it = index_.constFind(key);
    if (it == index_.constEnd()) {
        it = index_.insert(key, int(names_.size()));
        names_.append(key);
    }
    return *it;
}

struct StoreReads::Work {
    FileReading<StoredVisit> visits;
    FileReading<StoredRoute> routes;
    FileReading<StoredEnv> envs;
    std::vector<std::function<void()>> jobs; // in file order
    std::atomic<std::size_t> next = 0;

    Work(const QString& v, const QString& r, const QString& e, const StoreTextFile::Tell& tell,
         qint64 pieceSize, PacketReading reading)
        : visits(v, {VisitStoreFields, takeVisit, storeTextFields(VisitStoreMapping)}, pieceSize,
                 reading, tell),
          routes(r, {RouteStoreFields, takeHop, storeTextFields(RouteStoreMapping)}, pieceSize,
                 reading, tell),
          envs(e, {EnvStoreFields, takeEnv, storeTextFields(EnvStoreMapping)}, pieceSize, reading,
               tell) {
        const auto add = [this](auto& file) {
            for (std::size_t i = 0; i < file.pieces(); ++i)
                jobs.push_back([&file, i] { file.readPiece(i); });
        };
        add(visits);
        add(routes);
        add(envs);
    }

    void run() {
        for (std::size_t i = next++; i < jobs.size(); i = next++)
            jobs[i]();
    }
};

StoreReads::StoreReads(const QString& visitsPath, const QString& routesPath,
                       const QString& envsPath, StoreTextFile::Tell tell, qint64 pieceSize,
                       PacketReading reading)
    : work_(std::make_shared<Work>(visitsPath, routesPath, envsPath, tell, pieceSize, reading)) {
    visits = work_->visits.result();
    routes = work_->routes.result();
    envs = work_->envs.result();
    // More threads than cores would only take turns.
    const int threads = std::clamp(int(std::thread::hardware_concurrency()), 2, 8);
    for (int t = 0; t < threads; ++t)
        threads_.push_back(std::async(std::launch::async, [work = work_] { work->run(); }));
}

StoreReads::~StoreReads() {
    // Pieces nobody waits for any more (a store before them failed) are not read.
    work_->next = work_->jobs.size();
}

} // namespace vantorel
