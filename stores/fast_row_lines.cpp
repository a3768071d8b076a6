#include "fast_row_lines.h"

#include "core/failure.h"
#include "store_value.h"

namespace vantorel {

bool FastRowLines::line(QByteArrayView line, qint64 at, qint64 number) {
    if (!reader_.read(line, leftInFile_ ? LongTextBytes : 0))
        return false;
    try {
        builder_.begin();
        for (const RowLineValue& v : reader_.values())
            if (!v.element)
                builder_.attribute(v.name, v.value);
        builder_.endAttributes();
        for (const RowLineValue& v : reader_.values())
            if (v.element && !element(v, line, at))
                return false;
    } catch (const Failure&) {
        return false; // a field that does not read: the reference reading says where
    }
    reference_.fellBehind();
    if (const std::optional<QString> refusal = tally_.deliver(builder_.row())) {
        // A row the store refuses: the reference reading reads the line, to
        // place the complaint as it places every other.
        reference_.line(line, at, number, refusal);
    }
    return true;
}

// A long text the row-line reader only placed is left in the file for a
// memo that may stay there, checked once, and decoded from the line for any
// other field; false when it is no store text, which leaves the line to the
// reference reading.
bool FastRowLines::element(const RowLineValue& v, QByteArrayView line, qint64 at) {
    const int f = builder_.elementField(v.name);
    if (v.placeLength == 0) {
        builder_.element(f, v.value);
        return true;
    }
    const QByteArrayView text = line.sliced(v.placeAt, v.placeLength);
    if (f > 0 && f < 32 && (leftInFile_ >> f & 1) &&
        builder_.layout()[std::size_t(f)].kind == FieldKind::Memo) {
        if (!isStoreUtf8(text))
            return false;
        builder_.leaveInFile(f, TextPlace{at + v.placeAt, v.placeLength});
        return true;
    }
    longText_.resize(text.size());
    const qsizetype count = decodeStoreUtf8(text, longText_.data());
    if (count < 0)
        return false;
    builder_.element(f, QByteArrayView(longText_).first(count));
    return true;
}

} // namespace vantorel
