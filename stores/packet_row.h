#pragma once

#include <QByteArray>
#include <QList>

#include <utility>
#include <vector>

namespace vantorel {

// Where a memo's text stands in its store file, still encoded.
struct TextPlace {
    qint64 offset = 0;
    qint64 length = 0; // 0: no place
};

// One row of a store file: the key, the visit mark and the values of the
// fields after the key (values[i] belongs to layout[i + 1]; integers as
// decimal text).
struct PacketRow {
    qint64 key = 0;
    QByteArray mark;
    QList<QByteArray> values;
    bool completes = false; // completes the row of the visit `mark`
};

// A row as a reading gives it: memos it left in the file, by value index,
// have their places here and their values empty.
struct ReadRow : PacketRow {
    std::vector<std::pair<int, TextPlace>> places;

    TextPlace placeOf(int i) const {
        for (const auto& [at, place] : places)
            if (at == i)
                return place;
        return {};
    }
};

} // namespace vantorel
