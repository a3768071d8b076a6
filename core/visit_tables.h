#pragma once

#include "reverse_name.h"
#include "route_record.h"
#include "stores/store_text.h"

#include <QByteArray>

#include <algorithm>
#include <cstddef>
#include <new>
#include <stdexcept>
#include <utility>
#include <vector>

namespace vantorel {

constexpr int VisitCapacity = 100001; // positions 0 to 100000

struct TVisitRecord {
    QByteArray IP;
    QByteArray Time;
    qint32 Port = 0;
    QByteArray Host;
    StoreText Whois;
    QByteArray Other; // read for every visit (its browser): kept in memory
    QByteArray Document;
    QByteArray Peer;  // the trusted proxy that named the visitor; empty when it came itself
    QByteArray Query; // the request's query, kept when it went on to the real page
    // What DNS answered of the visitor's address, as stored (reverseNameOf
    // reads it): the name of its PTR record, and "1" when the name's own
    // addresses include the visitor's, "0" when they do not or the address
    // has no name, empty while DNS has not answered.
    QByteArray ReverseName;
    QByteArray ReverseNameConfirmed;
};

// A visit's reverse DNS fields from DNS's answer, and back.
void setReverseName(TVisitRecord& visit, const ReverseName& found);
ReverseName reverseNameOf(const TVisitRecord& visit);

// One answered hop as the route store keeps it: its number ("nom", -1 for a
// failure), address and time, and the position of its visit.
struct HopRecord {
    QByteArray Nom;
    QByteArray Ip;
    QByteArray Time;
    qint32 Visit = 0;
    QByteArray Reused; // our own: the hop is another visit's, whose trace began at this time
};

struct TEnvRecord {
    qint32 Index = 0;
    QByteArray KeyName;
    StoreText KeyValue;
};

// What a failed capture leaves as the visit's environment. Kept word for
// word, however it reads: stored logs hold it, and their readers look for it.
QByteArray captureFailureText();

// Memory for a block of records, apart from the heap and offered to the
// kernel for huge pages: a table that grows by one visit at a time then
// costs a page fault every few hundred visits instead of one per visit.
// Zero-filled; released with releaseRecordBlock.
void* recordBlock();
void releaseRecordBlock(void* block);
constexpr std::size_t RecordBlockBytes = std::size_t(2) << 20;

// A fixed-capacity table addressed by visit position. It grows on demand up
// to its capacity, a block of records at a time, so a fresh program does not
// reserve 100001 records; a slot never written reads as the empty record.
// Nothing is written outside it: at() refuses a position beyond the capacity.
// Records never move once made.
template <class Record> class PositionTable {
public:
    static bool inRange(int p) { return p >= 0 && p < VisitCapacity; }

    PositionTable() = default;
    PositionTable(const PositionTable&) = delete;
    PositionTable& operator=(const PositionTable&) = delete;
    ~PositionTable() {
        for (Record* block : blocks_) {
            if (!block)
                continue;
            for (std::size_t i = 0; i < PerBlock; ++i)
                block[i].~Record();
            releaseRecordBlock(block);
        }
    }

    Record& at(int p) {
        if (!inRange(p))
            throw std::out_of_range("visit position outside the tables");
        const std::size_t b = std::size_t(p) / PerBlock;
        if (b >= blocks_.size())
            blocks_.resize(b + 1, nullptr);
        if (!blocks_[b]) {
            Record* block = static_cast<Record*>(recordBlock());
            for (std::size_t i = 0; i < PerBlock; ++i)
                new (block + i) Record();
            blocks_[b] = block;
        }
        return blocks_[b][std::size_t(p) % PerBlock];
    }

    // Every record made so far, written or not; none is made for it.
    template <class Visit> void forEachMade(Visit visit) {
        for (Record* block : blocks_)
            if (block)
                std::for_each(block, block + PerBlock, visit);
    }

    // Trades contents with `other`, records staying where they are.
    void swap(PositionTable& other) noexcept { blocks_.swap(other.blocks_); }

    const Record& operator[](int p) const {
        static const Record empty;
        const std::size_t b = std::size_t(p) / PerBlock;
        return p >= 0 && b < blocks_.size() && blocks_[b] ? blocks_[b][std::size_t(p) % PerBlock]
                                                          : empty;
    }

private:
    static_assert(sizeof(Record) <= RecordBlockBytes);
    static constexpr std::size_t PerBlock = RecordBlockBytes / sizeof(Record);
    std::vector<Record*> blocks_;
};

// The three tables and their shared values. Owned and touched by the main
// thread only, so there is no lock.
struct VisitTables {
    PositionTable<TVisitRecord> Visits;
    PositionTable<TRouteRecord> Routes;
    PositionTable<TEnvRecord> EnvDumps;
    qint32 VisitIndex = -1; // the last visit's position; -1 before the first

    void swap(VisitTables& other) noexcept {
        Visits.swap(other.Visits);
        Routes.swap(other.Routes);
        EnvDumps.swap(other.EnvDumps);
        std::swap(VisitIndex, other.VisitIndex);
    }

    static bool isHopSlot(int h) { return h >= 0 && h < HopSlots; }
    // The route slot of a hop number: 0 for TTL 1, and a failure (-1) in 0.
    static int slotOf(int hop) { return hop < 0 ? 0 : hop; }
};

} // namespace vantorel
