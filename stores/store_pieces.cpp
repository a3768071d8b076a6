/*
 * Splits a store file into byte ranges that meet without gap or overlap, so that each can be read
 * by itself. The header and trailer are compared first; only then are cuts searched for, each
 * starting from the one before.
 */
#include "store_pieces.h"

#include "data_packet.h"

#include <algorithm>

namespace vantorel {
namespace {

// What every header the program writes begins with, up to the next key.
QByteArray headerForm(StoreLayout layout) {
    const QByteArray header = packetHeader(layout, 1);
    // The key value differs from file to file, so the comparison stops before it.
    return header.left(header.indexOf("AUTOINCVALUE=\""));
}

// The offset of the first row line that begins at or after `from`, or `limit`.
qint64 nextRowLine(QIODevice& file, qint64 from, qint64 limit) {
    constexpr qint64 Window = 1 << 16;
    for (qint64 at = from; at < limit; at += Window) {
        // Starting one byte early finds a row that begins exactly at `from`: with `from` 100 and
        // the newline at 99, i is 0 and 100 is returned. This needs `from` to be at least 1.
        if (!file.seek(at - 1))
            return limit;
        // The 5 extra bytes let a newline at the window's end be checked against the whole "<ROW
        // ".
        const QByteArray bytes = file.read(std::min(Window, limit - at) + 5);
        for (qsizetype i = bytes.indexOf('\n'); i >= 0 && at + i < limit;
             i = bytes.indexOf('\n', i + 1))
            if (bytes.mid(i + 1, 5) == "<ROW ")
                return at + i;
    }
    return limit;
}

} // namespace

std::vector<StorePiece> storePieces(QIODevice& file, StoreLayout layout, qint64 pieceSize) {
    const qint64 size = file.size();
    const std::vector<StorePiece> whole{{0, size, true, true}};
    const QByteArray form = headerForm(layout);
    const QByteArray trailer = packetTrailer();
    if (size < form.size() + trailer.size() || !file.seek(0) || file.read(form.size()) != form ||
        !file.seek(size - trailer.size()) || file.read(trailer.size()) != trailer)
        return whole;
    const qint64 rowsEnd = size - trailer.size();

    std::vector<StorePiece> pieces;
    qint64 begin = 0;
    while (true) {
        // At least one byte onward, so every cut advances and the loop ends even for a pieceSize
        // of 0.
        const qint64 end = nextRowLine(file, begin + std::max<qint64>(pieceSize, 1), rowsEnd);
        if (end >= rowsEnd)
            break;
        pieces.push_back({begin, end, begin == 0, false});
        begin = end;
    }
    pieces.push_back({begin, size, begin == 0, true});
    return pieces;
}

} // namespace vantorel
