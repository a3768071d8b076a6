#pragma once

#include "geo/range_index.h"
#include "geo/reference_cache.h"
#include "geo/reference_files.h"
#include "geo/reference_text.h"

// How each reference table is kept in the binary form and read back from it.
// Reading back checks what the lookups rely on (reference_cache.h checks the
// file as a whole): a table that does not fit together gives false.
namespace vantorel {

// The most text a table of lines may bring back.
constexpr qsizetype MaxTableText = qsizetype(1) << 30;

inline void storeLines(CacheWriter& out, const LineTable& table) {
    out.put(table.text());
    out.put(table.starts());
}

inline bool restoreLines(CacheReader& in, LineTable& table, qsizetype capacity) {
    QByteArray text;
    QList<qsizetype> starts;
    if (!in.take(text, MaxTableText) || !in.take(starts, capacity + 1))
        return false;
    std::optional<LineTable> restored = LineTable::fromParts(std::move(text), std::move(starts));
    if (!restored)
        return false;
    table = std::move(*restored);
    return true;
}

// Whether a family's bounds are kept with its index: the places' tables show
// them slot by slot, the networks' need the index alone.
enum class KeptBounds { Yes, No };

template <class Bound>
void storeRanges(CacheWriter& out, const Ranges<Bound>& ranges, KeptBounds kept) {
    out.putNumber(ranges.count);
    if (kept == KeptBounds::Yes) {
        out.put(ranges.begin);
        out.put(ranges.end);
    }
    out.put(ranges.index.bounds());
    out.put(ranges.index.firstRanges());
}

template <class Bound>
bool restoreRanges(CacheReader& in, Ranges<Bound>& ranges, qsizetype capacity, KeptBounds kept) {
    qint64 count = 0;
    if (!in.takeNumber(count) || count < 0 || count > capacity)
        return false;
    if (kept == KeptBounds::Yes &&
        (!in.take(ranges.begin, capacity) || !in.take(ranges.end, capacity)))
        return false;
    QList<Bound> bounds;
    QList<int> first;
    // Two bounds a range, and a piece for each bound and each gap between.
    if (!in.take(bounds, 2 * capacity) || !in.take(first, 4 * capacity))
        return false;
    std::optional<BasicRangeIndex<Bound>> index =
        BasicRangeIndex<Bound>::fromParts(std::move(bounds), std::move(first), int(count));
    if (!index)
        return false;
    ranges.count = int(count);
    ranges.index = std::move(*index);
    return true;
}

} // namespace vantorel
