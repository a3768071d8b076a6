#pragma once

#include "packet_tally.h"
#include "reference_lines.h"
#include "row_builder.h"
#include "row_line_reader.h"

#include <QByteArray>
#include <QByteArrayView>

namespace vantorel {

// The fast reading of row lines: the row-line reader reads the lines in the
// form the program writes, and leaves every other to the reference reading,
// with the same row, key or damaged line as a result.
class FastRowLines {
public:
    FastRowLines(PacketRowBuilder& builder, PacketTally& tally, ReferenceLines& reference,
                 LeftFields leftInFile)
        : builder_(builder), tally_(tally), reference_(reference), leftInFile_(leftInFile) {}

    // A row line it reads; false leaves the line to the reference reading.
    bool line(QByteArrayView line, qint64 at, qint64 number);

private:
    bool element(const RowLineValue& v, QByteArrayView line, qint64 at);

    PacketRowBuilder& builder_;
    PacketTally& tally_;
    ReferenceLines& reference_;
    LeftFields leftInFile_;
    RowLineReader reader_;
    QByteArray longText_; // a long text decoded here, before the row takes it
};

} // namespace vantorel
