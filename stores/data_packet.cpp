#include "data_packet.h"

#include "store_value.h"

#include <QIODevice>
#include <QXmlStreamWriter>

#include <algorithm>
#include <charconv>
#include <cstring>
#include <iterator>
#include <string_view>

namespace vantorel {
namespace {

constexpr QLatin1String Trailer("</ROWDATA>\n</DATAPACKET>\n");

QString latin1(std::string_view text) {
    return QString::fromLatin1(text.data(), qsizetype(text.size()));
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

// A row line's bytes, written through a cursor into room made for the most
// they can take: appended piece by piece, each piece's way through
// QByteArray cost more than its bytes, and a visit writes several rows.
class RowRoom {
public:
    RowRoom(QByteArray& out, qsizetype most) : out_(out) {
        const qsizetype begun = out.size();
        out.resize(begun + most);
        at_ = out.data() + begun;
    }
    ~RowRoom() {
        Q_ASSERT(at_ <= out_.constData() + out_.size());
        out_.resize(at_ - out_.constData());
    }
    RowRoom(const RowRoom&) = delete;
    RowRoom& operator=(const RowRoom&) = delete;

    void put(std::string_view text) {
        std::memcpy(at_, text.data(), text.size());
        at_ += text.size();
    }
    void putStore(QByteArrayView bytes, Markup markup) { at_ = writeStoreUtf8(at_, bytes, markup); }
    // name="value", the markup an attribute value may not hold as entities.
    void putAttribute(std::string_view name, QByteArrayView value) {
        put(" ");
        put(name);
        put("=\"");
        putStore(value, Markup::Escaped);
        put("\"");
    }
    // <name><![CDATA[text]]></name>, a "]]>" in the text split across two sections.
    void putMemo(std::string_view name, QByteArrayView text) {
        put("<");
        put(name);
        put("><![CDATA[");
        const std::string_view all(text.data(), std::size_t(text.size()));
        std::size_t from = 0;
        for (std::size_t end; (end = all.find("]]>", from)) != std::string_view::npos;
             from = end + 3) {
            putStore(text.sliced(qsizetype(from), qsizetype(end - from)), Markup::Kept);
            put("]]]]><![CDATA[>");
        }
        putStore(text.sliced(qsizetype(from)), Markup::Kept);
        put("]]></");
        put(name);
        put(">");
    }

private:
    QByteArray& out_;
    char* at_;
};

// The most bytes an attribute or a memo element of `name` takes for a value
// of `size` bytes: its markup, and StoreUtf8Most a byte (a split "]]>" takes
// five).
qsizetype mostFor(std::string_view name, qsizetype size) {
    return 2 * qsizetype(name.size()) + 24 + StoreUtf8Most * size;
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
    const qsizetype fields = std::min(row.values.size(), qsizetype(layout.size()) - 1);
    qsizetype most = qsizetype(std::size("<ROW>") + std::size("</ROW>\n")) +
                     mostFor(CompletesAttribute, row.mark.size()) + mostFor(layout[0].name, 20);
    bool memos = false;
    for (qsizetype i = 0; i < fields; ++i) {
        const StoreField& field = layout[std::size_t(i + 1)];
        const QByteArray& value = row.values[i];
        memos = memos || (field.kind == FieldKind::Memo && !value.isEmpty());
        most += mostFor(field.name, value.size()) +
                (field.whole.empty() ? 0 : mostFor(field.whole, value.size()));
    }

    RowRoom room(out, most);
    room.put("<ROW");
    room.putAttribute(row.completes ? CompletesAttribute : MarkAttribute, row.mark);
    if (!row.completes) {
        char key[24];
        const auto end = std::to_chars(std::begin(key), std::end(key), row.key);
        room.putAttribute(layout[0].name, QByteArrayView(key, end.ptr - key));
    }
    for (qsizetype i = 0; i < fields; ++i) {
        const StoreField& field = layout[std::size_t(i + 1)];
        const QByteArray& value = row.values[i];
        if (field.kind == FieldKind::Memo ||
            ((row.completes || field.kind == FieldKind::Own) && value.isEmpty()))
            continue;
        room.putAttribute(field.name, cutToField(field, value));
        if (!field.whole.empty() && value.size() > TextFieldSize)
            room.putAttribute(field.whole, value);
    }
    if (!memos) {
        room.put("/>\n");
        return;
    }
    room.put(">");
    // Memo texts go in CDATA sections: the reader takes those several times
    // faster than attribute values, and a memo is most of a store's bytes.
    for (qsizetype i = 0; i < fields; ++i) {
        const StoreField& field = layout[std::size_t(i + 1)];
        if (field.kind == FieldKind::Memo && !row.values[i].isEmpty())
            room.putMemo(field.name, row.values[i]);
    }
    room.put("</ROW>\n");
}

QByteArray packetRow(StoreLayout layout, const PacketRow& row) {
    QByteArray line;
    appendPacketRow(line, layout, row);
    return line;
}

} // namespace vantorel
