/*
 * Cuts a store file at row lines and presents each cut as a complete XML document. storePieces
 * first compares both ends of the file with the header and trailer the program writes, and looks
 * for cuts only when they match. A StorePieceDevice then lays out the added opening, the piece's
 * own bytes and the added trailer as one seekable stream. Its at_ and the position of file_ have
 * to move together, which seek() and readData() see to.
 */
#include "store_pieces.h"

#include "data_packet.h"

#include <algorithm>

namespace vantorel {
namespace {

// What every header the program writes begins with, up to the next key.
QByteArray headerForm(StoreLayout layout) {
    const QByteArray header = packetHeader(layout, 1);
    return header.left(header.indexOf("AUTOINCVALUE=\""));
}

// The tags that let a later piece stand alone.
const char* const RowsOpening = "<DATAPACKET><ROWDATA>\n";

// The offset of the first row line that begins at or after `from`, or `limit`.
qint64 nextRowLine(QFile& file, qint64 from, qint64 limit) {
    constexpr qint64 Window = 1 << 16;
    for (qint64 at = from; at < limit; at += Window) {
        // Starting one byte early puts the line feed before `from` at index 0, so a row at `from`
        // itself is found; index i stands for a row at at + i. `from` must be at least 1.
        if (!file.seek(at - 1))
            return limit;
        // The five extra bytes let a line feed at the window's last index be compared with the
        // whole of "<ROW ".
        const QByteArray bytes = file.read(std::min(Window, limit - at) + 5);
        for (qsizetype i = bytes.indexOf('\n'); i >= 0 && at + i < limit;
             i = bytes.indexOf('\n', i + 1))
            if (bytes.mid(i + 1, 5) == "<ROW ")
                return at + i;
    }
    return limit;
}

} // namespace

std::vector<StorePiece> storePieces(QFile& file, StoreLayout layout, qint64 pieceSize) {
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
        // The step of at least 1 moves the search past begin, so the loop ends even for a
        // pieceSize of 0. With rows at 200, 260 and 320, rowsEnd 380 and pieceSize 100, the cuts
        // fall at 200 and 320.
        const qint64 end = nextRowLine(file, begin + std::max<qint64>(pieceSize, 1), rowsEnd);
        if (end >= rowsEnd)
            break;
        pieces.push_back({begin, end, begin == 0, false});
        begin = end;
    }
    pieces.push_back({begin, size, begin == 0, true});
    return pieces;
}

StorePieceDevice::StorePieceDevice(const QString& path, const StorePiece& piece)
    : file_(path), piece_(piece) {
    if (!piece.first)
        before_ = RowsOpening;
    if (!piece.last)
        after_ = packetTrailer();
}

// seek(0) runs while isOpen() is still false, so it sets at_ and the file without calling
// QIODevice::seek, which needs an open device.
bool StorePieceDevice::open(OpenMode mode) {
    // Unbuffered: a buffer here would read ahead of at_, which seek() moves.
    return file_.open(QIODevice::ReadOnly) && seek(0) && QIODevice::open(mode | Unbuffered);
}

qint64 StorePieceDevice::size() const {
    return before_.size() + (piece_.end - piece_.begin) + after_.size();
}

bool StorePieceDevice::seek(qint64 pos) {
    if (pos < 0 || pos > size() || (isOpen() && !QIODevice::seek(pos)))
        return false;
    at_ = pos;
    // Positions within the added tags clamp to the nearer end of the body: after a 22-byte
    // opening, 10 gives offset 0 and 50 gives 28.
    const qint64 inBody = std::clamp(pos - before_.size(), qint64(0), piece_.end - piece_.begin);
    return file_.seek(piece_.begin + inBody);
}

qint64 StorePieceDevice::readData(char* data, qint64 maxSize) {
    const qint64 body = piece_.end - piece_.begin;
    qint64 done = 0;
    const auto give = [&](const QByteArray& part, qint64 from) {
        const qint64 count = std::min(maxSize - done, part.size() - from);
        std::copy_n(part.constData() + from, count, data + done);
        done += count;
        at_ += count;
    };
    if (at_ < before_.size())
        give(before_, at_);
    const qint64 inBody = at_ - before_.size();
    if (done < maxSize && inBody >= 0 && inBody < body) {
        // Capped at the piece's end, because the file goes on with the next piece's rows. After a
        // short read inAfter is still negative, so the trailer waits for a later call.
        const qint64 got = file_.read(data + done, std::min(maxSize - done, body - inBody));
        if (got < 0)
            return -1;
        done += got;
        at_ += got;
        if (got == 0)
            return done; // the file shrank under us: the piece ends early
    }
    const qint64 inAfter = at_ - before_.size() - body;
    if (done < maxSize && inAfter >= 0 && inAfter < after_.size())
        give(after_, inAfter);
    return done;
}

} // namespace vantorel
