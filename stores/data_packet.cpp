#include "data_packet.h"

#include "store_value.h"

#include <QIODevice>
#include <QXmlStreamWriter>

#include <algorithm>
#include <charconv>
#include <iterator>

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

// name="value", the markup an attribute value may not hold as entities.
void appendAttribute(QByteArray& out, const char* name, QByteArrayView value) {
    out += ' ';
    out += name;
    out += "=\"";
    qsizetype from = 0;
    for (qsizetype i = 0; i < value.size(); ++i) {
        const char* entity = nullptr;
        switch (value[i]) {
        case '<':
            entity = "&lt;";
            break;
        case '>':
            entity = "&gt;";
            break;
        case '&':
            entity = "&amp;";
            break;
        case '"':
            entity = "&quot;";
            break;
        default:
            continue;
        }
        appendStoreUtf8(out, value.sliced(from, i - from));
        out += entity;
        from = i + 1;
    }
    appendStoreUtf8(out, value.sliced(from));
    out += '"';
}

// <name><![CDATA[text]]></name>, a "]]>" in the text split across two sections.
void appendMemo(QByteArray& out, const char* name, QByteArrayView text) {
    out += '<';
    out += name;
    out += "><![CDATA[";
    qsizetype from = 0;
    for (qsizetype end; (end = text.indexOf("]]>", from)) >= 0; from = end + 3) {
        appendStoreUtf8(out, text.sliced(from, end - from));
        out += "]]]]><![CDATA[>";
    }
    appendStoreUtf8(out, text.sliced(from));
    out += "]]></";
    out += name;
    out += '>';
}

} // namespace

QByteArray packetTrailer() {
    return QByteArray::fromRawData(Trailer.data(), Trailer.size());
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

void appendPacketRow(QByteArray& out, StoreLayout layout, const PacketRow& row) {
    // Written by hand, byte for byte what Qt's XML writer made of a row
    // before: a writer costs a visit more than the rest of its append.
    out += "<ROW";
    appendAttribute(out, row.completes ? CompletesAttribute : MarkAttribute, row.mark);
    if (!row.completes) {
        char key[24];
        const auto written = std::to_chars(std::begin(key), std::end(key), row.key);
        appendAttribute(out, layout[0].name, QByteArrayView(key, written.ptr - key));
    }
    const qsizetype fields = std::min(row.values.size(), qsizetype(layout.size()) - 1);
    bool memos = false;
    for (qsizetype i = 0; i < fields; ++i) {
        const StoreField& field = layout[std::size_t(i + 1)];
        const QByteArray& value = row.values[i];
        if (field.kind == FieldKind::Memo) {
            memos = memos || !value.isEmpty();
            continue;
        }
        if ((row.completes || field.kind == FieldKind::Own) && value.isEmpty())
            continue;
        appendAttribute(out, field.name, cutToField(field, value));
        if (field.whole && value.size() > TextFieldSize)
            appendAttribute(out, field.whole, value);
    }
    if (!memos) {
        out += "/>\n";
        return;
    }
    out += '>';
    // Memo texts go in CDATA sections: the reader takes those several times
    // faster than attribute values, and a memo is most of a store's bytes.
    for (qsizetype i = 0; i < fields; ++i) {
        const StoreField& field = layout[std::size_t(i + 1)];
        if (field.kind == FieldKind::Memo && !row.values[i].isEmpty())
            appendMemo(out, field.name, row.values[i]);
    }
    out += "</ROW>\n";
}

QByteArray packetRow(StoreLayout layout, const PacketRow& row) {
    QByteArray line;
    appendPacketRow(line, layout, row);
    return line;
}

} // namespace vantorel
