// The listener's limits over time: which connections are slow, the
// evictions that make room, and the sweep of time-outs.
#include "http_listener.h"

#include <algorithm>
#include <vector>

namespace vantorel {

bool HttpListener::isSlow(quint64 id, bool full) const {
    const auto it = connections_.find(id);
    if (it == connections_.end() || it->second.replied)
        return false;
    const qint64 age = clock_.elapsed() - it->second.opened;
    if (age >= limits_.slowAfterMs)
        return true;
    // When the listener is full, an address's connections beyond its share
    // have only a moment once they have begun: a crowd's requests come
    // whole, a slow client's never. One that has sent nothing yet may belong
    // to a client busy with thousands of connections of its own, and is
    // judged by the slow rule alone.
    if (!full || !it->second.begun || age < limits_.crowdAfterMs)
        return false;
    const auto slots = peers_.find(it->second.address);
    return slots != peers_.end() && int(slots->second.open.size()) > limits_.perAddress;
}

bool HttpListener::anySlow() const {
    return std::any_of(waiting_.begin(), waiting_.end(),
                       [this](quint64 id) { return isSlow(id, true); });
}

bool HttpListener::dropSlowest(std::optional<quint64> address) {
    // Room among all connections is made when the listener is full.
    const bool full = !address;
    for (;;) {
        // Ids rise with the accept: the first slow one has waited longest.
        const std::set<quint64>* among = &waiting_;
        if (address) {
            const auto slots = peers_.find(*address);
            if (slots == peers_.end())
                return false;
            among = &slots->second.open;
        }
        const auto slowest = std::find_if(among->begin(), among->end(),
                                          [&](quint64 id) { return isSlow(id, full); });
        if (slowest == among->end())
            return false;
        const quint64 id = *slowest;
        // What it has sent is read first: a head held up by our own backlog
        // of events is no slowness of the client's.
        receive(id);
        if (connections_.count(id) == 0)
            return true; // gone by itself
        if (isSlow(id, full)) {
            drop(id);
            return true;
        }
    }
}

void HttpListener::sweep() {
    if (acceptNoFiles_) {
        acceptNoFiles_ = false;
        watchListening();
    }
    // An address over its share keeps no slow connection beyond it.
    std::vector<quint64> crowded;
    for (const auto& [address, slots] : peers_)
        if (int(slots.open.size()) > limits_.perAddress)
            crowded.push_back(address);
    for (const quint64 address : crowded) {
        for (;;) {
            const auto slots = peers_.find(address);
            if (slots == peers_.end() || int(slots->second.open.size()) <= limits_.perAddress ||
                !dropSlowest(address))
                break;
        }
    }
    if (acceptFull_ && anySlow()) {
        acceptFull_ = false; // a newcomer may take its place
        watchListening();
    }
    const qint64 now = clock_.elapsed();
    std::vector<quint64> expired;
    for (const auto& [id, c] : connections_) {
        // However slowly the bytes trickle in, the head has this long; the
        // body after the answer has its lingering time, and nothing at all
        // lives longer than the whole limit.
        const bool headLate = !c.replied && now - c.opened >= limits_.headMs;
        const bool lingered = c.answered >= 0 && now - c.answered >= limits_.lingerMs;
        if (headLate || lingered || now - c.opened >= limits_.wholeMs)
            expired.push_back(id);
    }
    for (const quint64 id : expired) {
        const auto it = connections_.find(id);
        if (it == connections_.end())
            continue;
        if (!it->second.replied && now - it->second.opened < limits_.wholeMs) {
            receive(id); // a late head is read before it is judged, as above
            const auto again = connections_.find(id);
            if (again == connections_.end() || again->second.replied)
                continue;
        }
        drop(id);
    }
    if (connections_.empty() && !acceptNoFiles_)
        sweeper_.stop();
}

} // namespace vantorel
