#pragma once

#include "store_layouts.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <functional>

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
// a field. Memo fields are child elements holding CDATA (absent when empty),
// the other fields attributes; the reader takes either form for any field.
// AUTOINCVALUE is the next key when the header was written; rows
// appended since carry their own keys.

// One row: the key, the visit mark and the values of the fields after the key
// (values[i] belongs to layout[i + 1]; integers as decimal text).
struct PacketRow {
    qint64 key = 0;
    QByteArray mark;
    QList<QByteArray> values;
};

QByteArray packetHeader(StoreLayout layout, qint64 nextKey);
// What follows the last row; an append writes its row over it and puts it back.
QByteArray packetTrailer();
// One row line; text values are cut to the field size.
QByteArray packetRow(StoreLayout layout, const PacketRow& row);

struct PacketScan {
    enum class Outcome {
        Whole,     // the whole document was read
        Cut,       // the file ends early or is torn inside the rows: the rows read stand
        NotAPacket // the file is no data packet (or a prefix of one)
    };
    Outcome outcome = Outcome::Whole;
    QString error; // the reader's complaint, for Cut and NotAPacket
    qint64 nextKey = 1;
    // The byte offset where the next row goes, right after the last complete
    // row; -1 when the file has no place for rows (its header is cut short):
    // then it must be written anew.
    qint64 rowsEnd = -1;
    qint64 rows = 0;
};

// Reads a store file. Every complete row goes to onRow in file order; a row
// cut short or torn is never passed on. Field names are matched without
// regard to letter case.
PacketScan readPacket(QIODevice& in, StoreLayout layout,
                      const std::function<void(PacketRow&)>& onRow);

} // namespace vantorel
