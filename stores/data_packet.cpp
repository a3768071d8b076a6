#include "data_packet.h"

#include "store_value.h"

#include <QBuffer>
#include <QIODevice>
#include <QXmlStreamWriter>

#include <algorithm>

namespace vantorel {
namespace {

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
    case FieldKind::Own:
        break;
    }
    w.writeCharacters(QStringLiteral("\n"));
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
        if (field.kind != FieldKind::Own)
            writeFieldDescription(w, field);
    w.writeEndElement();
    w.writeCharacters(QStringLiteral("\n"));
    w.writeEmptyElement(QStringLiteral("PARAMS"));
    w.writeAttribute(QStringLiteral("AUTOINCVALUE"), QString::number(nextKey));
    w.writeCharacters(QStringLiteral("\n"));
    w.writeEndElement();
    w.writeCharacters(QStringLiteral("\n"));
    w.writeStartElement(QStringLiteral("ROWDATA"));
    w.writeCharacters(QStringLiteral("\n"));
    return out;
}

QByteArray packetRow(StoreLayout layout, const PacketRow& row) {
    // One writer per thread, used again for every row: making a writer costs
    // more than writing a row with it.
    struct RowWriter {
        QBuffer out;
        QXmlStreamWriter writer{&out};
        RowWriter() { out.open(QIODevice::WriteOnly); }
    };
    thread_local RowWriter rowWriter;
    rowWriter.out.buffer().clear();
    rowWriter.out.seek(0);
    QXmlStreamWriter& w = rowWriter.writer;
    w.writeStartElement(QStringLiteral("ROW"));
    w.writeAttribute(latin1(row.completes ? CompletesAttribute : MarkAttribute),
                     encodeStoreValue(row.mark));
    if (!row.completes)
        w.writeAttribute(latin1(layout[0].name), QString::number(row.key));
    const qsizetype fields = std::min(row.values.size(), qsizetype(layout.size()) - 1);
    for (qsizetype i = 0; i < fields; ++i) {
        const StoreField& field = layout[std::size_t(i + 1)];
        if (field.kind == FieldKind::Memo ||
            ((row.completes || field.kind == FieldKind::Own) && row.values[i].isEmpty()))
            continue;
        const QByteArray& value = row.values[i];
        w.writeAttribute(latin1(field.name), encodeStoreValue(cutToField(field, value)));
        if (field.whole && value.size() > TextFieldSize)
            w.writeAttribute(latin1(field.whole), encodeStoreValue(value));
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

} // namespace vantorel
