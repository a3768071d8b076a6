/*
 * Writes a store file in pieces that are joined as bytes, and reads it back even when its end is
 * missing. The header leaves two elements open, row lines follow, and the trailer closes them, so
 * a row can be added without rewriting what stands before it. Reading streams the XML, hands over
 * each row once its end tag is seen, and then works out the next free key and the byte offset for
 * the next row. Writer and reader share the layout, whose first field is the key.
 */
#include "data_packet.h"

#include "store_value.h"

#include <QBuffer>
#include <QIODevice>
#include <QXmlStreamReader>
#include <QXmlStreamWriter>

#include <algorithm>
#include <vector>

namespace vantorel {
namespace {

const char* const MarkAttribute = "visit";
// Closes the two elements packetHeader leaves open. rowsEndOffset compares a file's last bytes
// with this text, so the two uses must stay identical.
constexpr QLatin1String Trailer("</ROWDATA>\n</DATAPACKET>\n");

QString latin1(const char* text) {
    return QString::fromLatin1(text);
}

void writeFieldDescription(QXmlStreamWriter& w, const StoreField& field) {
    w.writeEmptyElement(QStringLiteral("FIELD"));
    w.writeAttribute(QStringLiteral("attrname"), latin1(field.name));
    switch (field.kind) {
    case FieldKind::AutoKey:
        w.writeAttribute(QStringLiteral("fieldtype"), QStringLiteral("i4"));
        w.writeAttribute(QStringLiteral("readonly"), QStringLiteral("true"));
        w.writeAttribute(QStringLiteral("SUBTYPE"), QStringLiteral("Autoinc"));
        break;
    case FieldKind::Integer:
        w.writeAttribute(QStringLiteral("fieldtype"), QStringLiteral("i4"));
        break;
    case FieldKind::Text:
        w.writeAttribute(QStringLiteral("fieldtype"), QStringLiteral("string"));
        w.writeAttribute(QStringLiteral("WIDTH"), QString::number(TextFieldSize));
        break;
    case FieldKind::Memo:
        w.writeAttribute(QStringLiteral("fieldtype"), QStringLiteral("bin.hex"));
        w.writeAttribute(QStringLiteral("SUBTYPE"), QStringLiteral("Text"));
        break;
    }
    w.writeCharacters(QStringLiteral("\n"));
}

// Applied on writing before encoding and on reading after decoding, so the limit counts the
// value's own bytes. Memos and integers pass uncut.
QByteArray cutToField(const StoreField& field, QByteArray value) {
    if (field.kind == FieldKind::Text && value.size() > TextFieldSize)
        value.truncate(TextFieldSize);
    return value;
}

// The field an attribute names, trying the written order first.
int fieldIndex(const std::vector<QLatin1String>& names, QStringView name, int hint) {
    // The hint may be -1 for none, or one past the last field after a full row; both fall through
    // to the search.
    if (hint >= 0 && hint < int(names.size()) &&
        name.compare(names[std::size_t(hint)], Qt::CaseInsensitive) == 0)
        return hint;
    for (std::size_t i = 0; i < names.size(); ++i)
        if (name.compare(names[i], Qt::CaseInsensitive) == 0)
            return int(i);
    return -1;
}

// QXmlStreamReader counts UTF-16 characters; appending needs the byte offset
// in the UTF-8 file.
qint64 byteOffsetOf(QIODevice& in, qint64 characters) {
    if (!in.seek(0))
        return -1;
    qint64 units = 0;
    qint64 offset = 0;
    while (!in.atEnd()) {
        const QByteArray chunk = in.read(1 << 16);
        if (chunk.isEmpty())
            break;
        for (const char c : chunk) {
            const auto b = uchar(c);
            // Stopping only at a byte that begins a character keeps the offset out of a multi-byte
            // sequence. For "aД" and 2 characters, the second byte of Д is passed over and the
            // result is 3.
            if (units == characters && (b & 0xC0) != 0x80)
                return offset;
            // A lead byte from 0xF0 up starts a four-byte sequence, which is a surrogate pair in
            // UTF-16 and so counts as two; continuation bytes count nothing.
            if ((b & 0xC0) != 0x80)
                units += b >= 0xF0 ? 2 : 1;
            ++offset;
        }
    }
    return units == characters ? offset : -1;
}

// Where the next row goes: right after the last complete row (or the rows'
// opening tag) and its line end.
qint64 rowsEndOffset(QIODevice& in, qint64 characters, bool whole) {
    const qint64 size = in.size();
    // Shortcut for a file that ends in our own trailer: the rows end where it starts, with no need
    // to count through the whole file. A cut file, or one closed with other spacing, takes the
    // count below.
    if (whole && size >= Trailer.size() && in.seek(size - Trailer.size()) &&
        in.read(Trailer.size()) == QByteArrayView(Trailer.data(), Trailer.size()))
        return size - Trailer.size();
    qint64 offset = byteOffsetOf(in, characters);
    if (offset >= 0 && in.seek(offset) && in.read(1) == "\n")
        ++offset;
    return offset;
}

// A file cut before its root element is ours only if it is the start of our
// header; anything else that merely ends early is no data packet.
bool isHeaderPrefix(QIODevice& in, StoreLayout layout) {
    // The key 1 is enough here: a file long enough to hold another key has already shown its
    // DATAPACKET tag, and the caller then doesn't ask. An empty file counts as a prefix.
    const QByteArray header = packetHeader(layout, 1);
    if (in.size() > header.size() || !in.seek(0))
        return false;
    return header.startsWith(in.readAll());
}

} // namespace

QByteArray packetTrailer() {
    return QByteArray(Trailer.data(), Trailer.size());
}

QByteArray packetHeader(StoreLayout layout, qint64 nextKey) {
    QByteArray out;
    QXmlStreamWriter w(&out);
    w.writeStartDocument(QStringLiteral("1.0"), true);
    w.writeCharacters(QStringLiteral("\n"));
    w.writeStartElement(QStringLiteral("DATAPACKET"));
    w.writeAttribute(QStringLiteral("Version"), QStringLiteral("2.0"));
    w.writeCharacters(QStringLiteral("\n"));
    w.writeStartElement(QStringLiteral("METADATA"));
    w.writeCharacters(QStringLiteral("\n"));
    w.writeStartElement(QStringLiteral("FIELDS"));
    w.writeCharacters(QStringLiteral("\n"));
    for (const StoreField& field : layout)
        writeFieldDescription(w, field);
    w.writeEndElement();
    w.writeCharacters(QStringLiteral("\n"));
    w.writeEmptyElement(QStringLiteral("PARAMS"));
    w.writeAttribute(QStringLiteral("AUTOINCVALUE"), QString::number(nextKey));
    w.writeCharacters(QStringLiteral("\n"));
    w.writeEndElement();
    w.writeCharacters(QStringLiteral("\n"));
    // Stays open, like DATAPACKET. The line end written after it also makes the writer finish the
    // tag with its ">".
    w.writeStartElement(QStringLiteral("ROWDATA"));
    w.writeCharacters(QStringLiteral("\n"));
    return out;
}

QByteArray packetRow(StoreLayout layout, const PacketRow& row) {
    // One writer per thread, used again for every row: making a writer costs
    // more than writing a row with it.
    struct RowWriter {
        // Declared before the writer, which keeps a pointer to it, so it is built first and
        // destroyed last.
        QBuffer out;
        QXmlStreamWriter writer{&out};
        RowWriter() { out.open(QIODevice::WriteOnly); }
    };
    thread_local RowWriter rowWriter;
    rowWriter.out.buffer().clear();
    // Clearing the bytes leaves the write position where the last row ended; without the seek the
    // next row would start behind a gap.
    rowWriter.out.seek(0);
    QXmlStreamWriter& w = rowWriter.writer;
    w.writeStartElement(QStringLiteral("ROW"));
    w.writeAttribute(latin1(MarkAttribute), encodeStoreValue(row.mark));
    w.writeAttribute(latin1(layout[0].name), QString::number(row.key));
    // The key takes layout[0], hence the one less. Surplus values are ignored and fields without a
    // value are left out.
    const qsizetype fields = std::min(row.values.size(), qsizetype(layout.size()) - 1);
    for (qsizetype i = 0; i < fields; ++i) {
        const StoreField& field = layout[std::size_t(i + 1)];
        // Attributes need a pass of their own before the memos, since the writer accepts them only
        // while the ROW tag is still open.
        if (field.kind != FieldKind::Memo)
            w.writeAttribute(latin1(field.name),
                             encodeStoreValue(cutToField(field, row.values[i])));
    }
    // Memo texts go in CDATA sections: the reader takes those several times
    // faster than attribute values, and a memo is most of a store's bytes.
    for (qsizetype i = 0; i < fields; ++i) {
        const StoreField& field = layout[std::size_t(i + 1)];
        if (field.kind == FieldKind::Memo && !row.values[i].isEmpty()) {
            w.writeStartElement(latin1(field.name));
            w.writeCDATA(encodeStoreValue(row.values[i]));
            w.writeEndElement();
        }
    }
    w.writeEndElement();
    w.writeCharacters(QStringLiteral("\n"));
    return rowWriter.out.data();
}

// Expects a seekable device positioned at its start, because the offsets found are later counted
// from byte 0. The row passed to onRow is reset for each ROW, so the callback may move its values
// out.
PacketScan readPacket(QIODevice& in, StoreLayout layout,
                      const std::function<void(PacketRow&)>& onRow) {
    std::vector<QLatin1String> names;
    for (const StoreField& field : layout)
        names.emplace_back(field.name);
    const QLatin1String mark(MarkAttribute);

    PacketScan scan;
    qint64 paramKey = 1;
    qint64 maxKey = 0;
    qint64 rowsEndChars = -1;
    // Nesting level of the current element: DATAPACKET is 1, ROWDATA 2, ROW and PARAMS 3, a memo
    // inside a row 4.
    int depth = 0;
    bool inRows = false;
    bool inRow = false;
    bool seenPacket = false;
    PacketRow row;
    int elementField = -1;
    QByteArray elementValue;
    const auto setField = [&](PacketRow& target, int f, QByteArray value) {
        value = cutToField(layout[std::size_t(f)], std::move(value));
        if (f == 0)
            target.key = storeInteger(value).value_or(0);
        else
            target.values[f - 1] = std::move(value);
    };

    QXmlStreamReader r(&in);
    while (!r.atEnd()) {
        const QXmlStreamReader::TokenType token = r.readNext();
        if (token == QXmlStreamReader::StartElement) {
            ++depth;
            const QStringView name = r.name();
            if (depth == 1) {
                seenPacket = name == u"DATAPACKET";
                if (!seenPacket)
                    r.raiseError(QStringLiteral("the document is not a DATAPACKET"));
            } else if (depth == 3 && name == u"PARAMS") {
                const auto value =
                    storeInteger(r.attributes().value(QStringLiteral("AUTOINCVALUE")).toLatin1());
                if (value)
                    paramKey = *value;
            } else if (depth == 2 && name == u"ROWDATA") {
                inRows = true;
                // Set before any row is read, so a file without rows still has a place for the
                // first one.
                rowsEndChars = r.characterOffset();
            } else if (inRows && depth == 3 && name == u"ROW") {
                inRow = true;
                row.key = 0;
                row.mark.clear();
                row.values = QList<QByteArray>(qsizetype(layout.size()) - 1);
                int hint = 0;
                const QXmlStreamAttributes attributes = r.attributes(); // const: no deep copy
                for (const QXmlStreamAttribute& a : attributes) {
                    const QStringView attr = a.name();
                    if (attr.compare(mark, Qt::CaseInsensitive) == 0) {
                        row.mark = decodeStoreValue(a.value());
                        continue;
                    }
                    const int f = fieldIndex(names, attr, hint);
                    if (f < 0)
                        continue;
                    hint = f + 1;
                    setField(row, f, decodeStoreValue(a.value()));
                }
            } else if (inRow && depth == 4) {
                // A field written as an element: a memo in CDATA sections.
                elementField = fieldIndex(names, name, -1);
                elementValue.clear();
            }
        } else if (token == QXmlStreamReader::Characters) {
            // The text may arrive in several pieces, as the writer splits a CDATA section that
            // contains "]]>", so it is gathered until the end tag.
            if (elementField >= 0 && depth == 4)
                elementValue += decodeStoreValue(r.text());
        } else if (token == QXmlStreamReader::EndElement) {
            if (elementField >= 0 && depth == 4) {
                setField(row, elementField, std::move(elementValue));
                elementField = -1;
            } else if (inRow && depth == 3) {
                inRow = false;
                // Taken before onRow, which may change the row.
                maxKey = std::max(maxKey, row.key);
                ++scan.rows;
                rowsEndChars = r.characterOffset();
                onRow(row);
            } else if (depth == 2 && r.name() == u"ROWDATA") {
                inRows = false;
            }
            --depth;
        }
    }

    // The header's value can lag behind the rows: with 1 there and rows up to key 3, the next key
    // is 4. With 10 there and the same rows it stays 10.
    scan.nextKey = std::max(paramKey, maxKey + 1);
    if (r.hasError()) {
        scan.error = QStringLiteral("%1 (line %2, column %3)")
                         .arg(r.errorString())
                         .arg(r.lineNumber())
                         .arg(r.columnNumber());
        // Once ROWDATA was opened, any error counts as Cut and the complete rows stand. Before
        // that only an early end does, and if even the root tag is incomplete, as in "<DATAPACKET
        // Ver", the bytes must match our own header.
        const bool headerCut = r.error() == QXmlStreamReader::PrematureEndOfDocumentError &&
                               (seenPacket || isHeaderPrefix(in, layout));
        scan.outcome = rowsEndChars >= 0 || headerCut ? PacketScan::Outcome::Cut
                                                      : PacketScan::Outcome::NotAPacket;
    }
    if (rowsEndChars >= 0)
        scan.rowsEnd = rowsEndOffset(in, rowsEndChars, scan.outcome == PacketScan::Outcome::Whole);
    return scan;
}

} // namespace vantorel
