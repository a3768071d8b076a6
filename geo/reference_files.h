#pragma once

#include "core/failure.h"
#include "geo/range_index.h"
#include "geo/reference_text.h"

#include <QByteArray>
#include <QDir>
#include <QList>
#include <QString>

#include <cstdio>

// Reading the reference files from a directory: the tables of lines and of
// numbers, and a family's range bounds with their index. Shared by every
// table of address ranges.
namespace vantorel {

// A table of lines, kept with the file's text.
LineTable readLines(const QString& path, qsizetype capacity);
// One entry per line, each a text of its own.
Entries<QByteArray> readLineList(const QString& path, qsizetype capacity);
// Tables of numbers, read through a block at a time.
Entries<double> readReals(const QString& path, qsizetype capacity);
Entries<qint32> readWholes(const QString& path, qsizetype capacity);
Entries<AddressValue> readAddresses(const QString& path, qsizetype capacity);

// A file that could not be opened or read; readFile names the file after
// its reason. (A file of another kind is named by its own text.)
class ReadFailure : public Failure {
public:
    using Failure::Failure;
};

// The failure's text, then the file it is about: "File not found
// (Domain.txt)", "Invalid numeric input (EndIP.txt, line 7)"; the operator
// mends that file.
Failure aboutFile(const QByteArray& text, const QByteArray& where);

// Throws the failure of a number file's first entry that is no number,
// naming the file and its line.
template <class T> void throwIfInvalid(const Entries<T>& entries, const char* name) {
    if (entries.stop == ReadStop::Invalid)
        throw aboutFile("Invalid numeric input",
                        name + (", line " + QByteArray::number(entries.invalidLine)));
}

inline ReadStop stopOf(const LineTable& table) {
    return table.stop();
}
template <class T> ReadStop stopOf(const Entries<T>& entries) {
    return entries.stop;
}

// The entries read are kept even when the file fails part-way. A file with
// more entries than its table holds is told on stderr, or in `notes` to be
// told later.
template <class Read>
auto readFile(const QDir& directory, const char* name, qsizetype capacity, Read reader,
              QList<QByteArray>* notes = nullptr) {
    auto entries = [&] {
        try {
            return reader(directory.filePath(QString::fromLatin1(name)), capacity);
        } catch (const ReadFailure& failure) {
            throw aboutFile(failure.text(), name);
        }
    }();
    if (stopOf(entries) == ReadStop::Capacity) {
        const QByteArray note = "Vantorel_lite: " + QByteArray(name) + " holds more than " +
                                QByteArray::number(capacity) + " entries; the rest is not read\n";
        if (notes)
            notes->append(note);
        else
            std::fputs(note.constData(), stderr);
    }
    return entries;
}

// A family's range files: their names, how many entries they hold, how a
// bound is read.
template <class Bound> struct RangeFiles {
    const char* begin;
    const char* end;
    qsizetype capacity;
    Entries<Bound> (*reader)(const QString&, qsizetype);
};

// A family's ranges as read and indexed.
template <class Bound> struct Ranges {
    QList<Bound> begin;
    QList<Bound> end;
    int count = 0;
    BasicRangeIndex<Bound> index;
};

// Reads a family's bounds and indexes them. What was read before a failure
// stays, and the ranges are there even when their upper bounds fail (they
// are 0 then).
template <class Bound>
void readRanges(const QDir& directory, const RangeFiles<Bound>& files, Ranges<Bound>& ranges,
                QList<QByteArray>* notes = nullptr) {
    const Entries<Bound> begins =
        readFile(directory, files.begin, files.capacity, files.reader, notes);
    ranges.begin = begins.values;
    throwIfInvalid(begins, files.begin);
    ranges.count = int(ranges.begin.size());
    try {
        const Entries<Bound> ends =
            readFile(directory, files.end, files.capacity, files.reader, notes);
        ranges.end = ends.values;
        throwIfInvalid(ends, files.end);
    } catch (const Failure&) {
        ranges.index.build(ranges.begin, ranges.end, ranges.count);
        throw;
    }
    ranges.index.build(ranges.begin, ranges.end, ranges.count);
}

} // namespace vantorel
