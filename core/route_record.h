#pragma once

#include <QByteArray>
#include <QByteArrayView>

#include <vector>

namespace vantorel {

constexpr int HopSlots = 41; // route slots 0 to 40

// One slot of a route: the hop's number as text, its address and the answer.
struct RouteHop {
    QByteArray Nom;
    QByteArray Ip;
    QByteArray Time;
};

// The hops of one visit's route, addressed by slot. Only the slots written
// take memory, their texts side by side in one buffer: a table of 100,000
// routes of a dozen hops each would otherwise pay for 41 slots of three
// texts apiece.
class TRouteRecord {
public:
    // The hop in slot s; the empty hop for a slot never written or outside
    // the slots.
    RouteHop operator[](int s) const;
    // Writes slot s (ignored outside the slots), replacing what it held.
    void set(int s, QByteArrayView nom, QByteArrayView ip, QByteArrayView time);
    void set(int s, const RouteHop& hop) { set(s, hop.Nom, hop.Ip, hop.Time); }
    // The slots written, and the bytes the record holds beyond its own size.
    int hops() const { return int(slots_.size()); }
    qint64 heapBytes() const;
    // Room for `hops` more hops whose texts take `texts` bytes.
    void reserve(qsizetype hops, qsizetype texts);
    // Writes the slots `later` wrote, in the order it wrote them.
    void take(TRouteRecord&& later);
    // Gives back the room kept for more hops.
    void squeeze();

    // When the hops are another visit's route, taken instead of a trace of
    // this visit's own: the time that trace began, as a visit's time reads.
    QByteArray reusedFrom;

private:
    struct Slot {
        qint32 slot;
        qint32 nom, ip, time; // sizes of the texts, in that order in texts_
    };
    std::vector<Slot> slots_; // in the order written
    QByteArray texts_;
};

} // namespace vantorel
