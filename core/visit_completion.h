#pragma once

#include <cstdint>
#include <unordered_map>
#include <vector>

namespace vantorel {

// Which investigations of this run's visits are still under way: a visit
// taken with workers has its whois, its route trace, its capture and its
// reverse DNS name outstanding, and is complete when the last of them has ended, whatever its
// outcome. Visits loaded from the stores never enter it.
class VisitCompletion {
public:
    enum Part : std::uint8_t { Whois = 1, Trace = 2, Capture = 4, ReverseName = 8 };

    // Visit p's four parts begin.
    void open(int p);
    // One part of visit p has ended; true when it was the last. A part that
    // was not outstanding (a visit not opened here, or a second end) does
    // nothing and gives false.
    bool end(int p, Part part);

    // Every visit still under way, in position order; none is left.
    std::vector<int> takeAll();

    int underWay() const { return int(outstanding_.size()); }

private:
    std::unordered_map<int, std::uint8_t> outstanding_;
};

} // namespace vantorel
