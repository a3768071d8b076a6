#pragma once

#include "geo/address_value_type.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QList>

#include <functional>
#include <optional>

// The text rules of the reference files, as pure functions over a file's
// bytes, so that every rule can be tried from a table and fuzzed.
namespace vantorel {

// Why a reader stopped.
enum class ReadStop {
    End,      // the file was read to its end
    Capacity, // the table was full while the file had more
    Invalid,  // a number entry was no number; entries before it are kept
};

template <class T> struct Entries {
    QList<T> values;
    ReadStop stop = ReadStop::End;
    qsizetype invalidLine = 0; // for Invalid: the line, from 1, of the entry that was no number
};

// The text as read: up to the first Ctrl-Z, without CR characters (a CR
// before LF belongs to the line end, any other CR is dropped).
QByteArray readableText(const QByteArray& file);

// One entry per line: the line without its end. An empty line is an entry.
Entries<QByteArray> readLineEntries(const QByteArray& file, qsizetype capacity);

// The entries of readLineEntries kept in one piece, the readable text and
// where each entry starts in it: a table of many short lines (a location code
// per range) without an allocation per line.
class LineTable {
public:
    qsizetype size() const { return starts_.isEmpty() ? 0 : starts_.size() - 1; }
    // Entry k, 0 <= k < size().
    QByteArrayView at(qsizetype k) const {
        return QByteArrayView(text_).sliced(starts_[k], starts_[k + 1] - starts_[k] - 1);
    }
    ReadStop stop() const { return stop_; }

    // Its parts, as the binary form keeps them.
    const QByteArray& text() const { return text_; }
    const QList<qsizetype>& starts() const { return starts_; }
    // A table from parts kept before; nothing when they do not fit together
    // (a start out of order or beyond the text), which at() relies on.
    static std::optional<LineTable> fromParts(QByteArray text, QList<qsizetype> starts);

private:
    friend LineTable readLineTable(const QByteArray& file, qsizetype capacity);

    QByteArray text_;
    // Entry k runs from starts_[k] to just before starts_[k + 1], where its
    // line end stands (or stood: the last line may have none).
    QList<qsizetype> starts_;
    ReadStop stop_ = ReadStop::End;
};

LineTable readLineTable(const QByteArray& file, qsizetype capacity);

// One real number per line: the first word (up to 64 characters) after any
// blanks and empty lines; the rest of its line is ignored. Blanks running to
// the end of the file make one more entry 0.
Entries<double> readRealEntries(const QByteArray& file, qsizetype capacity);

// As readRealEntries, with whole numbers and words of up to 32 characters.
Entries<qint32> readWholeEntries(const QByteArray& file, qsizetype capacity);

// As readRealEntries, with unsigned 128-bit whole numbers (the IPv6 bounds),
// read exactly.
Entries<AddressValue> readAddressEntries(const QByteArray& file, qsizetype capacity);

// Where a number reader's bytes come from, a block at a time: `read` puts up
// to `room` bytes at `into` and says how many, 0 at the end (or throws
// Failure when it cannot read); `size` is what the whole is expected to hold.
struct TextSource {
    std::function<qsizetype(char* into, qsizetype room)> read;
    qsizetype size = 0;
};

// The number readers above over a source, a block of `blockSize` bytes at a
// time: a table of bounds, some megabytes of text, is never held whole.
constexpr qsizetype TextBlockSize = 64 * 1024;
Entries<double> readRealEntries(const TextSource& source, qsizetype capacity,
                                qsizetype blockSize = TextBlockSize);
Entries<qint32> readWholeEntries(const TextSource& source, qsizetype capacity,
                                 qsizetype blockSize = TextBlockSize);
Entries<AddressValue> readAddressEntries(const TextSource& source, qsizetype capacity,
                                         qsizetype blockSize = TextBlockSize);

// Decimal digits and nothing else, at most 2^128 - 1.
std::optional<AddressValue> addressNumber(QByteArrayView text);

// A whole number: optional leading spaces, an optional sign, decimal digits
// and nothing else, within the 32-bit signed range.
std::optional<qint32> wholeNumber(QByteArrayView text);

// A decimal real number as a whole (sign, digits, fraction, exponent), read to
// the nearest double; beyond the double range it is an infinity.
std::optional<double> realNumber(QByteArrayView text);

} // namespace vantorel
