#include "range_index.h"

#include <algorithm>
#include <numeric>

namespace vantorel {
namespace {

template <class Bound> Bound slot(const QList<Bound>& table, int k) {
    return k < table.size() ? table[k] : Bound{};
}

// The position of one of the bounds, looked for first just at or after
// `near`, where the previous one was: ranges in address order find theirs
// there, others by a binary search.
template <class Bound>
qsizetype boundPosition(const QList<Bound>& bounds, Bound bound, qsizetype near) {
    for (qsizetype k = near; k < bounds.size() && k < near + 3; ++k) {
        if (bounds[k] == bound)
            return k;
    }
    return std::lower_bound(bounds.begin(), bounds.end(), bound) - bounds.begin();
}

} // namespace

template <class Bound>
void BasicRangeIndex<Bound>::build(const QList<Bound>& begin, const QList<Bound>& end, int count) {
    bounds_.clear();
    bounds_.reserve(2 * qsizetype(count));
    for (int i = 0; i < count; ++i) {
        bounds_.append(slot(begin, i));
        bounds_.append(slot(end, i));
    }
    // Tables in address order give their bounds sorted already.
    if (!std::is_sorted(bounds_.begin(), bounds_.end()))
        std::sort(bounds_.begin(), bounds_.end());
    bounds_.erase(std::unique(bounds_.begin(), bounds_.end()), bounds_.end());
    const qsizetype pieces = bounds_.isEmpty() ? 0 : 2 * bounds_.size() - 1;
    first_.fill(-1, pieces);

    // Ranges in file order claim the pieces no earlier range has claimed;
    // `next` leads from a piece to the first unclaimed one at or after it,
    // so every piece is claimed once and passed over rarely.
    // (Pieces are fewer than four per range: an int holds their numbers.)
    QList<int> next(pieces + 1);
    std::iota(next.begin(), next.end(), 0);
    auto unclaimed = [&next](int s) {
        int root = s;
        while (next[root] != root)
            root = next[root];
        while (next[s] != root) {
            const int following = next[s];
            next[s] = root;
            s = following;
        }
        return root;
    };
    qsizetype near = 0;
    for (int i = 0; i < count; ++i) {
        const Bound low = slot(begin, i);
        const Bound high = slot(end, i);
        if (low > high)
            continue;
        const qsizetype lowPosition = boundPosition(bounds_, low, near);
        near = boundPosition(bounds_, high, lowPosition);
        const int last = int(2 * near);
        for (int s = unclaimed(int(2 * lowPosition)); s <= last; s = unclaimed(s + 1)) {
            first_[s] = i;
            next[s] = s + 1;
        }
    }
}

template <class Bound> int BasicRangeIndex<Bound>::firstRange(AddressValue value) const {
    // The number of bounds at or below the value.
    const qsizetype atOrBelow =
        std::upper_bound(bounds_.begin(), bounds_.end(), value,
                         [](AddressValue v, Bound bound) { return compareToBound(v, bound) < 0; }) -
        bounds_.begin();
    if (atOrBelow == 0)
        return -1;
    const qsizetype j = atOrBelow - 1;
    const qsizetype piece = compareToBound(value, bounds_[j]) == 0 ? 2 * j : 2 * j + 1;
    return piece < first_.size() ? first_[piece] : -1;
}

template <class Bound>
std::optional<BasicRangeIndex<Bound>>
BasicRangeIndex<Bound>::fromParts(QList<Bound> bounds, QList<int> first, int count) {
    const qsizetype pieces = bounds.isEmpty() ? 0 : 2 * bounds.size() - 1;
    // Read through const: the parts may stand in the binary form's memory,
    // which a write would copy.
    const QList<Bound>& sorted = bounds;
    // Strictly rising: a NaN, which compares with nothing, fails too.
    for (qsizetype k = 1; k < sorted.size(); ++k) {
        if (!(sorted[k - 1] < sorted[k]))
            return std::nullopt;
    }
    if (first.size() != pieces ||
        !std::all_of(first.cbegin(), first.cend(), [count](int r) { return r >= -1 && r < count; }))
        return std::nullopt;
    BasicRangeIndex index;
    index.bounds_ = std::move(bounds);
    index.first_ = std::move(first);
    return index;
}

template <class Bound>
int BasicRangeIndex<Bound>::firstRangeLinear(const QList<Bound>& begin, const QList<Bound>& end,
                                             int count, AddressValue value) {
    for (int i = 0; i < count; ++i) {
        if (compareToBound(value, slot(begin, i)) >= 0 && compareToBound(value, slot(end, i)) <= 0)
            return i;
    }
    return -1;
}

template class BasicRangeIndex<double>;
template class BasicRangeIndex<AddressValue>;

} // namespace vantorel
