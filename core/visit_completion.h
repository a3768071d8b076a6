#pragma once

#include <cstdint>
#include <deque>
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

private:
    // The parts outstanding of the visits from first_ on, by position (none
    // for a visit complete or not opened here). Visits open in position
    // order and mostly end in it: those under way lie in a short window,
    // which a flood's visits pass through without a node of their own.
    std::deque<std::uint8_t> parts_;
    int first_ = 0;
};

} // namespace vantorel
