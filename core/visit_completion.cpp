#include "visit_completion.h"

#include <algorithm>

namespace vantorel {

void VisitCompletion::open(int p) {
    outstanding_[p] = Whois | Trace | Capture | ReverseName;
}

bool VisitCompletion::end(int p, Part part) {
    const auto it = outstanding_.find(p);
    if (it == outstanding_.end() || !(it->second & part))
        return false;
    it->second &= std::uint8_t(~part);
    if (it->second != 0)
        return false;
    outstanding_.erase(it);
    return true;
}

std::vector<int> VisitCompletion::takeAll() {
    std::vector<int> positions;
    positions.reserve(outstanding_.size());
    for (const auto& [p, parts] : outstanding_)
        positions.push_back(p);
    outstanding_.clear();
    std::sort(positions.begin(), positions.end());
    return positions;
}

} // namespace vantorel
