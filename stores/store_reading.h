#pragma once

#include "data_packet.h"
#include "store_layouts.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QString>

#include <deque>
#include <future>
#include <memory>
#include <optional>
#include <vector>

namespace vantorel {

// Reading a store file into rows, apart from the tables: each file can be read
// on its own thread while the main thread, which owns the tables, waits and
// then applies what was read.

// A visit mark as read: its run, numbered in the order the file first names
// it, and the visit's position in that run.
struct ReadMark {
    int run = 0;
    int position = 0;
    quint64 key() const { return (quint64(run) << 32) | quint32(position); }
};

// The runs one file names, in order of first appearance.
class RunNames {
public:
    // The mark of "run-position"; none for a malformed one or a position
    // outside the tables.
    std::optional<ReadMark> mark(const QByteArray& text);
    // The number of a run, named anew if the file has not named it yet.
    int run(QByteArrayView name);
    const QList<QByteArray>& names() const { return names_; }

private:
    QHash<QByteArray, int> index_;
    QList<QByteArray> names_;
    int last_ = -1;
};

struct StoredVisit {
    ReadMark mark;
    qint64 key = 0;
    bool completes = false; // a later row completing the visit: its whois answer
    TVisitRecord record;
};
// The hops of one visit that follow each other in the file, made into its
// route on the reading thread: a big route store has millions of rows, and
// the main thread only puts each route in its place.
struct StoredRoute {
    ReadMark mark;
    TRouteRecord route;
};
struct StoredEnv {
    ReadMark mark;
    StoreText value;
};

// What reading one store file gave. A failure: the file cannot be opened, is
// no data packet, or holds rows of which none reads; or something other than
// a regular file stands at its name (`notRegular`), which is not read. Row
// lines that do not read are skipped and counted in the scan.
template <class Row> struct StoreRead {
    std::optional<QByteArray> failure;
    bool notRegular = false;
    std::shared_ptr<const StoreTextFile> texts; // the file, holding the texts left in it
    PacketScan scan;
    RunNames runs;
    std::deque<Row> rows; // a deque: no copying as it grows
};

// The three store files, read on a few threads in pieces of about
// `pieceSize` bytes taken in file order: the visits are ready first, and the
// threads stay busy to the end however the bytes are shared among the files.
// Each store's rows come back in file order, and the damaged lines are
// counted, exactly as reading its file from start to end would give them.
//
// Rows whose mark is malformed are left out; so are hops outside the route
// slots. A step-mode failure hop ("-1") goes to slot 0. Long memo texts stay
// in their files, each read through the descriptor it was loaded from;
// `tell` hears when one can no longer be read back.
class StoreReads {
public:
    static constexpr qint64 PieceSize = 16 << 20;

    StoreReads(const QString& visits, const QString& routes, const QString& envs,
               StoreTextFile::Tell tell = {}, qint64 pieceSize = PieceSize,
               PacketReading reading = PacketReading::Fast);
    ~StoreReads(); // reads no further piece, and waits for the threads
    StoreReads(const StoreReads&) = delete;
    StoreReads& operator=(const StoreReads&) = delete;

    std::future<StoreRead<StoredVisit>> visits;
    std::future<StoreRead<StoredRoute>> routes;
    std::future<StoreRead<StoredEnv>> envs;

private:
    struct Work;
    std::shared_ptr<Work> work_;
    std::vector<std::future<void>> threads_;
};

} // namespace vantorel
