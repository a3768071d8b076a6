#include "data_packet.h"

#include "fast_row_lines.h"
#include "packet_tally.h"
#include "reference_lines.h"
#include "row_builder.h"

#include <QIODevice>
#include <QXmlStreamReader>

#include <algorithm>
#include <optional>

namespace vantorel {
namespace {

// A file cut before its root element is ours only if it is the start of our
// header; anything else that merely ends early is no data packet.
bool isHeaderPrefix(QIODevice& in, StoreLayout layout) {
    const QByteArray header = packetHeader(layout, 1);
    if (in.size() > header.size() || !in.seek(0))
        return false;
    return header.startsWith(in.readAll());
}

// The lines of a store file go to the fast reading, when it reads them, or
// to the reference reading: either way the XML reader is at the same place
// after a row line.
class PacketReader {
public:
    PacketReader(StoreLayout layout, const std::function<void(ReadRow&)>& onRow, PacketScan& scan,
                 PacketReading reading, LeftFields leftInFile)
        : builder_(layout), tally_(onRow, scan), reference_(builder_, tally_) {
        if (reading == PacketReading::Fast)
            fast_.emplace(builder_, tally_, reference_, leftInFile);
    }

    ReferenceLines& reference() { return reference_; }
    qint64 maxKey() const { return tally_.maxKey(); }

    void line(QByteArrayView line, qint64 at, qint64 number) {
        if (reference_.mode() == ReferenceLines::Mode::Rows && fast_ &&
            fast_->line(line, at, number))
            tally_.scan().rowsEnd = at + line.size();
        else
            reference_.line(line, at, number);
    }

    // The header went wrong otherwise than by ending early: nothing after
    // it is read.
    bool headerFailed() {
        const QXmlStreamReader& r = reference_.reader();
        return reference_.mode() == ReferenceLines::Mode::Header && r.hasError() &&
               r.error() != QXmlStreamReader::PrematureEndOfDocumentError;
    }

private:
    PacketRowBuilder builder_;
    PacketTally tally_;
    ReferenceLines reference_;
    std::optional<FastRowLines> fast_; // none in the reference reading
};

// Gives the reader the lines from `begin` to `stop`, in chunks; what is left
// after the last line end.
QByteArray readLines(QIODevice& in, qint64 begin, qint64 stop, PacketReader& reader,
                     PacketScan& scan) {
    constexpr qint64 Chunk = 1 << 20;
    QByteArray carried; // the start of a line that goes on in the next chunk
    QByteArray chunk;   // one buffer for every chunk: a fresh megabyte each time costs more
    qint64 lineAt = begin;
    qint64 lineNumber = 1;
    for (qint64 at = begin; at < stop;) {
        if (!in.seek(at))
            break;
        chunk.resize(std::min(Chunk, stop - at));
        chunk.resize(std::max<qint64>(0, in.read(chunk.data(), chunk.size())));
        if (chunk.isEmpty())
            break;
        at += chunk.size();
        qsizetype from = 0;
        for (qsizetype nl = chunk.indexOf('\n'); nl >= 0; nl = chunk.indexOf('\n', from)) {
            const QByteArrayView piece = QByteArrayView(chunk).sliced(from, nl + 1 - from);
            if (carried.isEmpty()) {
                reader.line(piece, lineAt, lineNumber);
            } else {
                carried += piece;
                reader.line(carried, lineAt, lineNumber);
                carried.clear();
            }
            lineAt = at - chunk.size() + nl + 1;
            ++lineNumber;
            ++scan.lines;
            from = nl + 1;
            if (reader.headerFailed())
                break;
        }
        carried += QByteArrayView(chunk).sliced(from);
        if (reader.headerFailed())
            break;
    }
    return carried;
}

// The header never ended: the file is a cut one of ours, or no packet.
void headerNeverEnded(QIODevice& in, StoreLayout layout, ReferenceLines& reference,
                      const QByteArray& carried, qint64 stop, PacketScan& scan) {
    QXmlStreamReader& r = reference.reader();
    if (!r.hasError() || r.error() == QXmlStreamReader::PrematureEndOfDocumentError) {
        if (in.seek(stop))
            reference.headerTail(carried + in.readAll());
    }
    const bool headerCut = r.error() == QXmlStreamReader::PrematureEndOfDocumentError &&
                           (reference.seenPacket() || isHeaderPrefix(in, layout));
    scan.outcome = headerCut ? PacketScan::Outcome::Cut : PacketScan::Outcome::NotAPacket;
    scan.error = QStringLiteral("%1 (line %2, column %3)")
                     .arg(r.errorString())
                     .arg(r.lineNumber())
                     .arg(r.columnNumber() + 1);
    scan.rowsEnd = -1;
}

} // namespace

PacketScan readPacket(QIODevice& in, StoreLayout layout, const std::function<void(ReadRow&)>& onRow,
                      PacketRange range, PacketReading reading, LeftFields leftInFile) {
    PacketScan scan;
    const qint64 size = in.size();
    const qint64 end = range.end < 0 ? size : std::min(range.end, size);
    const bool toTheEnd = end == size;
    const qint64 stop = toTheEnd ? tornTailAt(in, size) : end;

    PacketReader reader(layout, onRow, scan, reading, leftInFile);
    if (range.begin > 0)
        reader.reference().startInRows();
    else
        reader.reference().startDocument();
    const QByteArray carried = readLines(in, range.begin, stop, reader, scan);
    scan.nextKey = std::max(scan.nextKey, reader.maxKey() + 1);
    scan.rowsClosed = reader.reference().mode() == ReferenceLines::Mode::Closing;
    if (!toTheEnd)
        return scan;
    if (reader.reference().mode() == ReferenceLines::Mode::Header)
        headerNeverEnded(in, layout, reader.reference(), carried, stop, scan);
    else if (!reader.reference().ended())
        scan.outcome = PacketScan::Outcome::Cut;
    return scan;
}

} // namespace vantorel
