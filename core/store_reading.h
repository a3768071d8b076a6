#pragma once

#include "data_packet.h"
#include "visit_tables.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QString>

#include <deque>
#include <optional>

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
    const QList<QByteArray>& names() const { return names_; }

private:
    QHash<QByteArray, int> index_;
    QList<QByteArray> names_;
    int last_ = -1;
};

struct StoredVisit {
    ReadMark mark;
    qint64 key = 0;
    TVisitRecord record;
};
struct StoredHop {
    ReadMark mark;
    int slot = 0;
    QByteArray nom, ip, time;
};
struct StoredEnv {
    ReadMark mark;
    QByteArray value;
};

// What reading one store file gave. A failure (the file cannot be opened, is
// no data packet, or a row holds a bad number) keeps the rows read before it.
template <class Row> struct StoreRead {
    std::optional<QByteArray> failure;
    PacketScan scan;
    RunNames runs;
    std::deque<Row> rows; // a deque: no copying as it grows
};

// Rows whose mark is malformed are left out; so are hops outside the route
// slots. A step-mode failure hop ("-1") goes to slot 0.
StoreRead<StoredVisit> readVisitStore(const QString& path);
StoreRead<StoredHop> readRouteStore(const QString& path);
StoreRead<StoredEnv> readEnvStore(const QString& path);

} // namespace vantorel
