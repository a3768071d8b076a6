#include "visit_completion.h"

namespace vantorel {

void VisitCompletion::open(int p) {
    outstanding_[p] = Whois | Trace | Capture;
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

} // namespace vantorel
