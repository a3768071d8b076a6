#pragma once

#include "packet_row.h"
#include "store_layouts.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <functional>
#include <utility>
#include <vector>

class QIODevice;

namespace vantorel {

// The XML data packet of a store file, as pure functions over bytes:
//
//   <?xml version="1.0" encoding="UTF-8" standalone="yes"?>
//   <DATAPACKET Version="2.0"><METADATA><FIELDS>
//   <FIELD attrname="key" fieldtype="i4" readonly="true" SUBTYPE="Autoinc"/> ...
//   </FIELDS><PARAMS AUTOINCVALUE="1"/></METADATA>
//   <ROWDATA>
//   <ROW visit="..." key="1" ...><KeyValue><![CDATA[...]]></KeyValue></ROW>
//                                            one line per row, in append order
//   </ROWDATA>
//   </DATAPACKET>
//
// A row's "visit" attribute is the mark of the visit it belongs to; it is not
// a field. A row with a "completes" attribute in its place adds to the row of
// that visit what was learnt later (a whois answer): it carries no key and
// only the fields it sets. Memo fields are child elements holding CDATA (absent when empty),
// the other fields attributes; the reader takes either form for any field.
// AUTOINCVALUE is the next key when the header was written; rows
// appended since carry their own keys. An address or a document longer than
// its text field keeps the field's 20 bytes and stands whole in an attribute
// of our own beside it (Ip_whole, ip_whole, Document_whole), which the reader
// prefers where it begins with the field's bytes. A visit named by a trusted proxy keeps the
// proxy's address in an attribute of our own too (Peer), no field of the file,
// and so does a visit whose query went on to the real page (Query).

// The row attributes that name a row's visit.
inline constexpr char MarkAttribute[] = "visit";
inline constexpr char CompletesAttribute[] = "completes";

QByteArray packetHeader(StoreLayout layout, qint64 nextKey);
// What follows the last row; an append writes its row over it and puts it back.
QByteArray packetTrailer();
// One row line; text values are cut to the field size, addresses and documents
// kept whole beside.
void appendPacketRow(QByteArray& out, StoreLayout layout, const PacketRow& row);
QByteArray packetRow(StoreLayout layout, const PacketRow& row);

struct PacketScan {
    enum class Outcome {
        Whole,     // the whole document was read
        Cut,       // the file ends early or with a torn last row line: the rows read stand
        NotAPacket // the file is no data packet (or a prefix of one)
    };
    Outcome outcome = Outcome::Whole;
    QString error; // the reader's complaint, for NotAPacket
    qint64 nextKey = 1;
    // The byte offset where the next row goes, right after the last complete
    // row line; -1 when the file has no place for rows (its header is cut
    // short): then it must be written anew.
    qint64 rowsEnd = -1;
    qint64 rows = 0;
    // Row lines that did not read (bad markup, an entity, a bad number, a row
    // of the wrong kind): each is skipped whole and its neighbours kept.
    qint64 damagedRows = 0;
    qint64 firstDamagedLine = 0;                         // counted from 1 in what was read; 0: none
    QString damage;                                      // what is wrong with that first line
    std::vector<std::pair<qint64, qint64>> damagedLines; // byte ranges, line ends left out
    qint64 lines = 0;                                    // line ends read
    bool rowsClosed = false; // the rows' element ended: no line after it is a row
};

// What to read of a file: all of it, or a piece that begins at a row line
// (begin > 0) and ends where a row line begins or at the end of the file.
struct PacketRange {
    qint64 begin = 0;
    qint64 end = -1; // -1: to the end of the file
};

// How row lines are read. Qt's stream reader is the reference and reads
// every line in Reference; Fast reads the lines in the form the program
// writes with pugixml and hands the reference reader the others, with the
// same rows, keys and damaged lines as a result.
enum class PacketReading { Fast, Reference };

// The memo fields, a bit per layout index, whose texts of LongTextBytes and
// more the fast reading leaves in the file, giving their places in the row
// instead of their bytes (the reference reading always decodes).
using LeftFields = quint32;
constexpr qsizetype LongTextBytes = 256;

// Reads a store file. Rows are one a line: every row line that reads goes to
// onRow in file order; onRow may throw Failure, which makes the row's line a
// damaged one. A torn tail (what a kill during an append leaves: an
// incomplete last row line, possibly followed by what is left of the old
// closing tags) is dropped without counting. Field names are matched without
// regard to letter case.
PacketScan readPacket(QIODevice& in, StoreLayout layout, const std::function<void(ReadRow&)>& onRow,
                      PacketRange range = {}, PacketReading reading = PacketReading::Fast,
                      LeftFields leftInFile = 0);

} // namespace vantorel
