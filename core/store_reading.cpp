/*
 * Turns the rows of the store files into plain structs without touching the tables. Each public
 * reader gives readStore a callback that picks values by their place in the layout after the key,
 * while RunNames turns the row's mark into numbers. Run numbers belong to one result: run 0 of the
 * visits may be run 1 of the hops, so results are matched through runs.names().
 */
#include "store_reading.h"

#include "failure.h"
#include "store_value.h"
#include "text.h"

#include <QFile>

#include <algorithm>

namespace vantorel {
namespace {

qint32 integerField(const QByteArray& text) {
    if (text.isEmpty())
        return 0; // a field never set
    // Parsed as 64 bits first, so 2147483648 is refused here and does not wrap to a negative
    // number.
    const auto value = storeInteger(text);
    if (!value || *value < INT32_MIN || *value > INT32_MAX)
        throw notAnInteger(text);
    return qint32(*value);
}

// Reads the file, handing each row to onRow, which may throw Failure to stop.
template <class Row>
StoreRead<Row> readStore(const QString& path, StoreLayout layout,
                         const std::function<void(StoreRead<Row>&, PacketRow&)>& onRow) {
    StoreRead<Row> read;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        read.failure = "Cannot open file " + QFile::encodeName(path);
        return read;
    }
    try {
        // scan is assigned only when readPacket returns: after a Failure it keeps its default
        // state, while rows and runs hold what was gathered until then.
        read.scan = readPacket(file, layout, [&](PacketRow& row) { onRow(read, row); });
        if (read.scan.outcome == PacketScan::Outcome::NotAPacket)
            read.failure =
                QFile::encodeName(path) + " is not a data packet: " + toCp1251(read.scan.error);
    } catch (const Failure& failure) {
        read.failure = failure.text();
    }
    return read;
}

} // namespace

std::optional<ReadMark> RunNames::mark(const QByteArray& text) {
    // The last dash divides, so a run name may hold dashes itself: "a-b-12" is position 12 of run
    // "a-b". A text with no dash, or with nothing before it, has no mark.
    const qsizetype dash = text.lastIndexOf('-');
    if (dash <= 0)
        return std::nullopt;
    const auto p = storeInteger(QByteArrayView(text).sliced(dash + 1));
    if (!p || *p < 0 || *p >= VisitCapacity)
        return std::nullopt;
    const QByteArrayView run = QByteArrayView(text).first(dash);
    // Rows of one run mostly follow each other: the last run is tried first.
    if (last_ < 0 || names_[last_] != run) {
        const QByteArray name = run.toByteArray();
        auto it = index_.constFind(name);
        if (it == index_.constEnd()) {
            // The number is the index the name is about to take in names_, so the two must grow
            // together. Marks A-1, B-4, A-2 give runs 0, 1, 0.
            it = index_.insert(name, int(names_.size()));
            names_.append(name);
        }
        last_ = *it;
    }
    return ReadMark{last_, int(*p)};
}

StoreRead<StoredVisit> readVisitStore(const QString& path) {
    return readStore<StoredVisit>(path, VisitStoreFields, [](auto& read, PacketRow& row) {
        const auto mark = read.runs.mark(row.mark);
        if (!mark)
            return; // no visit to go back to; the row stays in the file
        StoredVisit& visit = read.rows.emplace_back();
        visit.mark = *mark;
        visit.key = row.key;
        TVisitRecord& v = visit.record;
        // These indexes follow VisitStoreFields without its key and must change with it.
        v.IP = std::move(row.values[0]);
        v.Time = std::move(row.values[1]);
        v.Port = integerField(row.values[2]);
        v.Host = std::move(row.values[3]);
        v.Whois = std::move(row.values[4]);
        v.Other = std::move(row.values[5]);
        v.Document = std::move(row.values[6]);
    });
}

StoreRead<StoredHop> readRouteStore(const QString& path) {
    return readStore<StoredHop>(path, RouteStoreFields, [](auto& read, PacketRow& row) {
        // Checked before the mark, so a hop number that is no integer ends the reading even in a
        // row that would be left out.
        const auto h = storeInteger(row.values[0]);
        if (!h)
            throw notAnInteger(row.values[0]);
        const auto mark = read.runs.mark(row.mark);
        // Clamped while still 64 bits wide: cast directly, 4294967297 would become slot 1. The row
        // keeps its nom text, so a hop moved to slot 0 still says "-1".
        const int slot = *h == -1 ? 0 : int(std::clamp<qint64>(*h, -1, HopSlots));
        if (!mark || !VisitTables::isHopSlot(slot))
            return; // the row stays in the file, outside the tables
        read.rows.push_back({*mark, slot, std::move(row.values[0]), std::move(row.values[1]),
                             std::move(row.values[2])});
    });
}

StoreRead<StoredEnv> readEnvStore(const QString& path) {
    return readStore<StoredEnv>(path, EnvStoreFields, [](auto& read, PacketRow& row) {
        // The KeyName in values[0] is not kept. Rows that share a mark give an entry each; nothing
        // is joined here.
        if (const auto mark = read.runs.mark(row.mark))
            read.rows.push_back({*mark, std::move(row.values[1])});
    });
}

} // namespace vantorel
