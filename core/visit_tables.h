#pragma once

#include <QByteArray>

#include <array>
#include <deque>
#include <stdexcept>

namespace vantorel {

constexpr int VisitCapacity = 100001; // positions 0 to 100000
constexpr int HopSlots = 41;          // route slots 0 to 40

struct TVisitRecord {
    QByteArray IP;
    QByteArray Time;
    qint32 Port = 0;
    QByteArray Host;
    QByteArray Whois;
    QByteArray Other;
    QByteArray Document;
};

struct TRouteRecord {
    std::array<QByteArray, HopSlots> Nom;
    std::array<QByteArray, HopSlots> Ip;
    std::array<QByteArray, HopSlots> Time;
};

struct TEnvRecord {
    qint32 Index = 0;
    QByteArray KeyName;
    QByteArray KeyValue;
};

// A fixed-capacity table addressed by visit position. It grows on demand up
// to its capacity, so a fresh program does not reserve 100001 records; a slot
// never written reads as the empty record. Nothing is written outside it:
// at() refuses a position beyond the capacity.
template <class Record> class PositionTable {
public:
    static bool inRange(int p) { return p >= 0 && p < VisitCapacity; }

    Record& at(int p) {
        if (!inRange(p))
            throw std::out_of_range("visit position outside the tables");
        if (std::size_t(p) >= rows_.size())
            rows_.resize(std::size_t(p) + 1);
        return rows_[std::size_t(p)];
    }

    const Record& operator[](int p) const {
        static const Record empty;
        return p >= 0 && std::size_t(p) < rows_.size() ? rows_[std::size_t(p)] : empty;
    }

private:
    std::deque<Record> rows_; // a deque keeps references stable while it grows
};

// The three tables and their shared values. Owned and touched by the main
// thread only, so there is no lock.
struct VisitTables {
    PositionTable<TVisitRecord> Visits;
    PositionTable<TRouteRecord> Routes;
    PositionTable<TEnvRecord> EnvDumps;
    qint32 VisitIndex = -1;
    QByteArray TargetIP;
    // No shared hop counter: echo traces run side by side, each with its own.

    static bool isHopSlot(int h) { return h >= 0 && h < HopSlots; }
};

} // namespace vantorel
