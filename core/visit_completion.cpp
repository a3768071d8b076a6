/*
 * Keeps a sliding window of part bits, one byte per position from first_ on, whose front is a
 * visit still under way whenever the window is not empty.
 */
#include "visit_completion.h"

namespace vantorel {

void VisitCompletion::open(int p) {
    if (parts_.empty()) {
        first_ = p;
    } else if (p < first_) {
        // With first_ at 10, opening 7 puts three zeros in front.
        parts_.insert(parts_.begin(), std::size_t(first_ - p), 0);
        first_ = p;
    }
    const auto at = std::size_t(p - first_);
    if (at >= parts_.size())
        parts_.resize(at + 1, 0);
    parts_[at] = Whois | Trace | Capture | ReverseName;
}

bool VisitCompletion::end(int p, Part part) {
    if (p < first_ || std::size_t(p - first_) >= parts_.size())
        return false;
    std::uint8_t& parts = parts_[std::size_t(p - first_)];
    if (!(parts & part))
        return false;
    parts &= std::uint8_t(~part);
    if (parts != 0)
        return false;
    // A visit that ends out of order leaves a zero inside the window: if 6 ends before 5, ending 5
    // drops both.
    while (!parts_.empty() && parts_.front() == 0) {
        parts_.pop_front();
        ++first_;
    }
    return true;
}

std::vector<int> VisitCompletion::takeAll() {
    std::vector<int> positions;
    for (std::size_t i = 0; i < parts_.size(); ++i)
        if (parts_[i] != 0)
            positions.push_back(first_ + int(i));
    // first_ may stay as it is: open() sets it anew on an empty window.
    parts_.clear();
    return positions;
}

} // namespace vantorel
