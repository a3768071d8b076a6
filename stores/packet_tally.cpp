#include "packet_tally.h"

#include "core/failure.h"
#include "core/text.h"
#include "line_bytes.h"

#include <QIODevice>

#include <algorithm>

namespace vantorel {

std::optional<QString> PacketTally::deliver(ReadRow& row) {
    try {
        onRow_(row);
        ++scan_.rows;
        maxKey_ = std::max(maxKey_, row.key);
        return std::nullopt;
    } catch (const Failure& failure) {
        return fromCp1251(failure.text());
    }
}

void PacketTally::damaged(qint64 at, QByteArrayView line, qint64 number, const QString& complaint) {
    if (scan_.damagedRows++ == 0) {
        scan_.firstDamagedLine = number;
        scan_.damage = complaint;
    }
    scan_.damagedLines.emplace_back(at, at + line.size() - trailingSpace(line));
}

// An append writes its row over the closing tags and the tags again after
// it; a kill inside that write leaves the row's first bytes, with no line
// end, followed by what it did not overwrite of the old tags.
qint64 tornTailAt(QIODevice& in, qint64 size) {
    const QByteArray trailer = packetTrailer();
    const qint64 n = trailer.size();
    const auto bytesAt = [&](qint64 at, qint64 count) {
        return in.seek(at) ? in.read(count) : QByteArray();
    };
    if (size >= n) {
        const QByteArray last = bytesAt(size - n, n);
        if (last == trailer)
            return size;
        const bool lineStart = size == n || bytesAt(size - n - 1, 1) == "\n";
        for (qint64 j = 1; lineStart && j < n && !last.left(j).contains('\n'); ++j)
            if (last.mid(j) == trailer.mid(j))
                return size - n;
    }
    // Otherwise only an incomplete last line.
    constexpr qint64 Step = 1 << 20;
    for (qint64 end = size; end > 0; end -= Step) {
        const qint64 from = std::max<qint64>(0, end - Step);
        const QByteArray bytes = bytesAt(from, end - from);
        if (end == size && bytes.endsWith('\n'))
            return size;
        const qsizetype at = bytes.lastIndexOf('\n');
        if (at >= 0)
            return from + at + 1;
    }
    return 0;
}

} // namespace vantorel
