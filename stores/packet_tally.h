#pragma once

#include "data_packet.h"

#include <QByteArrayView>
#include <QString>

#include <functional>
#include <optional>

class QIODevice;

namespace vantorel {

// What a reading of a store file tells of its lines: the rows handed to the
// store and the greatest key among them, and the lines that did not read.
class PacketTally {
public:
    PacketTally(const std::function<void(ReadRow&)>& onRow, PacketScan& scan)
        : onRow_(onRow), scan_(scan) {}

    PacketScan& scan() { return scan_; }
    qint64 maxKey() const { return maxKey_; }

    // Hands the row to the store; what the store says when it refuses it.
    std::optional<QString> deliver(ReadRow& row);
    // A line skipped whole: the first one's number and complaint are kept,
    // and every one's bytes without its line end.
    void damaged(qint64 at, QByteArrayView line, qint64 number, const QString& complaint);

private:
    const std::function<void(ReadRow&)>& onRow_;
    PacketScan& scan_;
    qint64 maxKey_ = 0;
};

// Where the torn tail of a file of `size` bytes begins (size: none): what a
// kill during an append leaves, dropped without counting.
qint64 tornTailAt(QIODevice& in, qint64 size);

} // namespace vantorel
