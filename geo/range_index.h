#pragma once

#include "geo/address_value.h"

#include <QList>

#include <optional>

namespace vantorel {

// Answers "which is the first range, in file order, that holds this value"
// without scanning the ranges: the distinct bounds cut the number line into
// elementary pieces (each bound itself, and the open gap after it), and each
// piece remembers the first range that covers it. Bounds are the IPv4 tables'
// reals or the IPv6 tables' exact 128-bit values.
template <class Bound> class BasicRangeIndex {
public:
    // Ranges 0 to count - 1, from begin[i] to end[i] inclusive; a slot that
    // a list does not hold counts as 0.
    void build(const QList<Bound>& begin, const QList<Bound>& end, int count);

    // The first range holding the value, or -1.
    int firstRange(AddressValue value) const;

    // The same answer by scanning every range; the reference the index is
    // measured and tested against.
    static int firstRangeLinear(const QList<Bound>& begin, const QList<Bound>& end, int count,
                                AddressValue value);

    // Its parts, as the binary form keeps them.
    const QList<Bound>& bounds() const { return bounds_; }
    const QList<int>& firstRanges() const { return first_; }
    // An index of `count` ranges from parts kept before; nothing when they do
    // not fit together (bounds out of order, a piece without its answer or
    // one naming no such range), which firstRange relies on.
    static std::optional<BasicRangeIndex> fromParts(QList<Bound> bounds, QList<int> first,
                                                    int count);

private:
    QList<Bound> bounds_; // sorted, distinct
    QList<int> first_;    // piece 2j: bounds_[j]; piece 2j + 1: the gap after it
};

extern template class BasicRangeIndex<double>;
extern template class BasicRangeIndex<AddressValue>;

using RangeIndex = BasicRangeIndex<double>;
using Ipv6RangeIndex = BasicRangeIndex<AddressValue>;

} // namespace vantorel
