#include "data_packet.h"

#include "core/failure.h"
#include "core/text.h"
#include "row_line_reader.h"
#include "store_value.h"

#include <QBuffer>
#include <QIODevice>
#include <QXmlStreamReader>
#include <QXmlStreamWriter>

#include <algorithm>
#include <bit>
#include <cstring>
#include <memory>
#include <optional>
#include <type_traits>
#include <vector>

namespace vantorel {
namespace {

const char* const MarkAttribute = "visit";
const char* const CompletesAttribute = "completes";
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

QByteArrayView cutToField(const StoreField& field, QByteArrayView value) {
    return field.kind == FieldKind::Text
               ? value.first(std::min<qsizetype>(value.size(), TextFieldSize))
               : value;
}

// The rows' values are set in place: a buffer no record shares any more (a
// hop's, whose texts are copied out) is used again, not made anew per row.
void setBytes(QByteArray& to, QByteArrayView bytes) {
    if (!to.isDetached())
        to = QByteArray();
    to.resize(bytes.size());
    if (!bytes.isEmpty())
        std::memcpy(to.data(), bytes.data(), std::size_t(bytes.size()));
}

void clearBytes(QByteArray& bytes) {
    if (bytes.isDetached())
        bytes.resize(0);
    else
        bytes = QByteArray();
}

// Names in the files are matched without regard to letter case. Case folds
// one unit to one unit: names of other lengths differ.
bool sameName(QAnyStringView name, QLatin1String field) {
    if (name.size() != field.size())
        return false;
    // Names as the program writes them, the common case, match byte for byte.
    const bool exact = name.visit([&](auto text) {
        if constexpr (std::is_same_v<decltype(text), QLatin1String>)
            return std::memcmp(text.data(), field.data(), std::size_t(field.size())) == 0;
        return false;
    });
    if (exact)
        return true;
    return QAnyStringView::compare(name, field, Qt::CaseInsensitive) == 0;
}

// The field an attribute names, trying the written order first.
int fieldIndex(const std::vector<QLatin1String>& names, QAnyStringView name, int hint) {
    const auto same = [&](QLatin1String field) { return sameName(name, field); };
    if (hint >= 0 && hint < int(names.size()) && same(names[std::size_t(hint)]))
        return hint;
    for (std::size_t i = 0; i < names.size(); ++i)
        if (same(names[i]))
            return int(i);
    return -1;
}

// A file cut before its root element is ours only if it is the start of our
// header; anything else that merely ends early is no data packet.
bool isHeaderPrefix(QIODevice& in, StoreLayout layout) {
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
        if (field.kind == FieldKind::Memo || (row.completes && row.values[i].isEmpty()))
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

namespace {

const char* const RowsOpening = "<DATAPACKET><ROWDATA>\n";

// The UTF-16 units the reader makes of UTF-8 bytes: one for every byte but
// the continuation bytes (10xxxxxx), and a second for a four-byte form
// (11110xxx). Eight bytes at a time: this runs over every byte of a store.
qint64 utf16Length(QByteArrayView bytes) {
    constexpr quint64 High = 0x8080808080808080ULL;
    qint64 n = bytes.size();
    qsizetype i = 0;
    for (; i + 8 <= bytes.size(); i += 8) {
        quint64 w;
        std::memcpy(&w, bytes.data() + i, 8);
        if ((w & High) == 0)
            continue;
        const quint64 continuation = w & ~(w << 1) & High;
        const quint64 fourByte = w & (w << 1) & (w << 2) & (w << 3) & ~(w << 4) & High;
        n += std::popcount(fourByte) - std::popcount(continuation);
    }
    for (; i < bytes.size(); ++i) {
        const auto b = uchar(bytes[i]);
        n += (b & 0xF8) == 0xF0;
        n -= (b & 0xC0) == 0x80;
    }
    return n;
}

// The character index of the first byte that is no part of well-formed
// UTF-8 in `line`, or -1. The reader finds such a byte when it decodes what
// it was given, not where the byte stands, so the place is found here.
qint64 badUtf8At(QByteArrayView line) {
    qint64 character = 0;
    for (qsizetype i = 0; i < line.size(); ++character) {
        const auto b = uchar(line[i]);
        const int length = b < 0x80                ? 1
                           : b >= 0xC2 && b < 0xE0 ? 2
                           : b >= 0xE0 && b < 0xF0 ? 3
                           : b >= 0xF0 && b < 0xF5 ? 4
                                                   : 0;
        if (length == 0 || i + length > line.size())
            return character;
        for (int k = 1; k < length; ++k)
            if ((uchar(line[i + k]) & 0xC0) != 0x80)
                return character;
        // No overlong form, no surrogate, nothing beyond U+10FFFF.
        const auto second = uchar(line[i + 1 < line.size() ? i + 1 : i]);
        if ((b == 0xE0 && second < 0xA0) || (b == 0xED && second >= 0xA0) ||
            (b == 0xF0 && second < 0x90) || (b == 0xF4 && second >= 0x90))
            return character;
        character += length == 4; // two UTF-16 units
        i += length;
    }
    return -1;
}

bool isSpace(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

qint64 trailingSpace(QByteArrayView line) {
    qint64 n = 0;
    while (n < line.size() && isSpace(line[line.size() - 1 - n]))
        ++n;
    return n;
}

// Where the torn tail of a file of `size` bytes begins (size: none). An
// append writes its row over the closing tags and the tags again after it;
// a kill inside that write leaves the row's first bytes, with no line end,
// followed by what it did not overwrite of the old tags.
qint64 tornTailAt(QIODevice& in, qint64 size) {
    const QByteArray trailer = packetTrailer();
    const qint64 n = trailer.size();
    const auto bytesAt = [&](qint64 at, qint64 count) {
        return in.seek(at) ? in.read(count) : QByteArray();
    };
    if (size >= n) {
        const QByteArray last = bytesAt(size - n, n);
        if (last == trailer)
            return size;
        const bool lineStart = size == n || bytesAt(size - n - 1, 1) == "\n";
        for (qint64 j = 1; lineStart && j < n && !last.left(j).contains('\n'); ++j)
            if (last.mid(j) == trailer.mid(j))
                return size - n;
    }
    // Otherwise only an incomplete last line.
    constexpr qint64 Step = 1 << 20;
    for (qint64 end = size; end > 0; end -= Step) {
        const qint64 from = std::max<qint64>(0, end - Step);
        const QByteArray bytes = bytesAt(from, end - from);
        if (end == size && bytes.endsWith('\n'))
            return size;
        const qsizetype at = bytes.lastIndexOf('\n');
        if (at >= 0)
            return from + at + 1;
    }
    return 0;
}

// Reads the lines of a store file with one XML reader, line by line, so that
// a line that does not read costs no other: the reader is set up anew after
// it, as if the rows began at the next line. In the fast reading, the row-line
// reader reads the row lines it takes, and the XML reader, set up anew, the next
// line it does not take: the reader is at the same place after a row line
// either way.
class PacketReader {
public:
    enum class Mode { Header, Rows, Closing };

    PacketReader(StoreLayout layout, const std::function<void(ReadRow&)>& onRow, PacketScan& scan,
                 PacketReading reading, LeftFields leftInFile)
        : layout_(layout), onRow_(onRow), scan_(scan), leftInFile_(leftInFile) {
        if (reading == PacketReading::Fast)
            fast_ = std::make_unique<RowLineReader>();
        for (std::size_t f = 0; f < layout.size(); ++f) {
            names_.emplace_back(layout[f].name);
            if (layout[f].whole)
                wholes_.emplace_back(int(f), QLatin1String(layout[f].whole));
        }
    }

    Mode mode() const { return mode_; }
    bool ended() const { return ended_; }
    bool seenPacket() const { return seenPacket_; }
    qint64 maxKey() const { return maxKey_; }
    QXmlStreamReader& reader() { return *r_; }

    void startDocument() {
        r_ = std::make_unique<QXmlStreamReader>();
        mode_ = Mode::Header;
    }
    void startInRows() { restart(Mode::Rows); }

    // One line, its line end included (none only for the last line of the
    // header). `at` is its byte offset, `number` its line number.
    void line(QByteArrayView line, qint64 at, qint64 number) {
        if (mode_ == Mode::Rows && fastLine(line, at, number))
            scan_.rowsEnd = at + line.size();
        else
            referenceLine(line, at, number);
    }

    // The rest of a file whose header never ended.
    void headerTail(QByteArrayView bytes) {
        r_->addData(bytes.toByteArray());
        readTokens();
    }

private:
    // A row line the row-line reader takes; false leaves the line to the XML
    // reader.
    bool fastLine(QByteArrayView line, qint64 at, qint64 number) {
        if (!fast_ || !fast_->read(line, leftInFile_ ? LongTextBytes : 0))
            return false;
        try {
            beginRow();
            RowAttributes attributes;
            for (const RowLineValue& v : fast_->values())
                if (!v.element)
                    rowAttribute(v.name, v.value, attributes);
            takeWholes(attributes);
            for (const RowLineValue& v : fast_->values())
                if (v.element && !fastElement(v, line, at))
                    return false;
        } catch (const Failure&) {
            return false; // a field that does not read: the XML reader says where
        }
        readerBehind_ = true;
        try {
            onRow_(row_);
            ++scan_.rows;
            maxKey_ = std::max(maxKey_, row_.key);
        } catch (const Failure& failure) {
            // A row the store refuses: the XML reader reads the line, to
            // place the complaint as it places every other.
            rowFailure_ = fromCp1251(failure.text());
            referenceLine(line, at, number);
            rowFailure_.reset();
        }
        return true;
    }

    // A field element the row-line reader read. A long text it only placed is left in
    // the file for a memo that may stay there, checked once, and decoded
    // from the line for any other field; false when it is no store text,
    // which leaves the line to the XML reader.
    bool fastElement(const RowLineValue& v, QByteArrayView line, qint64 at) {
        const int f = fieldIndex(names_, v.name, -1);
        if (v.placeLength == 0) {
            fieldElement(f, v.value);
            return true;
        }
        const QByteArrayView text = line.sliced(v.placeAt, v.placeLength);
        if (f > 0 && f < 32 && (leftInFile_ >> f & 1) &&
            layout_[std::size_t(f)].kind == FieldKind::Memo) {
            if (!isStoreUtf8(text))
                return false;
            dropPlace(f - 1);
            clearBytes(row_.values[f - 1]);
            row_.places.emplace_back(f - 1, TextPlace{at + v.placeAt, v.placeLength});
            return true;
        }
        longText_.resize(text.size());
        const qsizetype count = decodeStoreUtf8(text, longText_.data());
        if (count < 0)
            return false;
        fieldElement(f, QByteArrayView(longText_).first(count));
        return true;
    }

    void dropPlace(int i) {
        std::erase_if(row_.places, [i](const auto& place) { return place.first == i; });
    }

    void referenceLine(QByteArrayView line, qint64 at, qint64 number) {
        if (readerBehind_) {
            restart(Mode::Rows);
            readerBehind_ = false;
        }
        const bool rowsLine = mode_ != Mode::Header;
        r_->addData(line.toByteArray());
        fed_ += utf16Length(line);
        // The reader's line of this line's start: a CR that no LF follows
        // ends a line for it as well, so that a line holding one moves the
        // reader's count on by more than one.
        readerLine_ += 1 + loneCarriageReturns_;
        loneCarriageReturns_ = line.count('\r') - (line.endsWith("\r\n") ? 1 : 0);
        rowsOnLine_ = 0;
        failure_.reset();
        readTokens();
        if (mode_ == Mode::Header)
            return;
        if (!rowsLine) // the line that opened the rows: what the reader holds back is its end
            fed_ = tokenEnd_ + trailingSpace(line);
        if (!failure_) {
            if (r_->error() != QXmlStreamReader::PrematureEndOfDocumentError &&
                r_->error() != QXmlStreamReader::NoError)
                failure_ = placed(r_->errorString(), line);
            else if (inRow_)
                failure_ = placed(QStringLiteral("the row does not end on its line"), line);
            else {
                spaceRun_ = trailingSpace(line) == line.size() ? spaceRun_ + line.size()
                                                               : trailingSpace(line);
                if (fed_ - tokenEnd_ > spaceRun_)
                    failure_ = placed(QStringLiteral("the line ends inside markup"), line);
            }
        }
        if (!failure_ && rowsOnLine_ == 1)
            deliver(line);
        if (failure_) {
            damaged(at, line, number);
            restart(mode_);
        }
        if (mode_ == Mode::Rows)
            scan_.rowsEnd = at + line.size();
    }

    void restart(Mode mode) {
        r_ = std::make_unique<QXmlStreamReader>();
        const QByteArray opening =
            mode == Mode::Rows ? QByteArray(RowsOpening) : QByteArrayLiteral("<DATAPACKET>\n");
        r_->addData(opening);
        fed_ = opening.size();
        tokenEnd_ = 0;
        spaceRun_ = 1;
        readerLine_ = 1;
        loneCarriageReturns_ = 0;
        depth_ = 0;
        inRow_ = false;
        elementField_ = -1;
        mode_ = mode;
    }

    QString placed(const QString& complaint, QByteArrayView line) const {
        const qint64 bad = badUtf8At(line);
        if (bad >= 0)
            return QStringLiteral("a byte that is not UTF-8 (column %1)").arg(bad + 1);
        const qint64 column =
            r_->lineNumber() == readerLine_ ? r_->columnNumber() + 1 : utf16Length(line);
        return QStringLiteral("%1 (column %2)").arg(complaint).arg(column);
    }

    void damaged(qint64 at, QByteArrayView line, qint64 number) {
        if (scan_.damagedRows++ == 0) {
            scan_.firstDamagedLine = number;
            scan_.damage = *failure_;
        }
        scan_.damagedLines.emplace_back(at, at + line.size() - trailingSpace(line));
    }

    void deliver(QByteArrayView line) {
        if (rowFailure_) {
            failure_ = placed(*rowFailure_, line);
            return;
        }
        try {
            onRow_(row_);
            ++scan_.rows;
            maxKey_ = std::max(maxKey_, row_.key);
        } catch (const Failure& failure) {
            failure_ = placed(fromCp1251(failure.text()), line);
        }
    }

    void setField(int f, QByteArrayView value) {
        value = cutToField(layout_[std::size_t(f)], value);
        if (f > 0) {
            dropPlace(f - 1);
            setBytes(row_.values[f - 1], value);
            return;
        }
        const auto key = storeInteger(value);
        if (!key)
            throw notAnInteger(value.toByteArray());
        row_.key = *key;
    }

    // Both readings build a row alike: its attributes in line order, then
    // its field elements.
    struct RowAttributes {
        int hint = 0;                                   // the field after the last one named
        std::vector<std::pair<int, QByteArray>> wholes; // rare: copied
    };

    void beginRow() {
        row_.key = 0;
        clearBytes(row_.mark);
        row_.completes = false;
        // The values are emptied in place, each keeping a buffer no record
        // shares: the list is not made anew for every row.
        const qsizetype fields = qsizetype(layout_.size()) - 1;
        if (row_.values.size() != fields)
            row_.values = QList<QByteArray>(fields);
        for (QByteArray& value : row_.values)
            clearBytes(value);
        row_.places.clear();
    }

    void rowAttribute(QAnyStringView name, QByteArrayView value, RowAttributes& row) {
        if (const int f = wholeIndex(name); f > 0) {
            row.wholes.emplace_back(f, value.toByteArray());
            return;
        }
        const bool completes = sameName(name, QLatin1String(CompletesAttribute));
        if (completes || sameName(name, QLatin1String(MarkAttribute))) {
            setBytes(row_.mark, value);
            row_.completes = completes;
            return;
        }
        const int f = fieldIndex(names_, name, row.hint);
        if (f < 0)
            return;
        row.hint = f + 1;
        setField(f, value);
    }

    // The whole value is taken where it agrees with its field: one that
    // another program changed in the field alone stays as changed.
    void takeWholes(RowAttributes& row) {
        for (auto& [f, value] : row.wholes) {
            QByteArray& field = row_.values[f - 1];
            if (value.size() > TextFieldSize && value.startsWith(field) &&
                field.size() == TextFieldSize)
                field = std::move(value);
        }
    }

    void fieldElement(int f, QByteArrayView value) {
        if (f >= 0)
            setField(f, value);
    }

    void startRow() {
        inRow_ = true;
        beginRow();
        RowAttributes row;
        const QXmlStreamAttributes attributes = r_->attributes(); // const: no deep copy
        for (const QXmlStreamAttribute& a : attributes)
            rowAttribute(a.name(), decodeStoreValue(a.value()), row);
        takeWholes(row);
    }

    // The field whose whole value the attribute keeps; 0 when none.
    int wholeIndex(QAnyStringView attr) const {
        for (const auto& [f, name] : wholes_) {
            if (sameName(attr, name))
                return f;
        }
        return 0;
    }

    // What may stand between the rows and around the tags: white space only.
    bool onlySpace(QStringView text) const {
        return std::all_of(text.begin(), text.end(), [](QChar c) {
            return c == u' ' || c == u'\t' || c == u'\r' || c == u'\n';
        });
    }

    void fail(const QString& complaint) {
        if (mode_ == Mode::Header)
            r_->raiseError(complaint);
        else
            failure_ = placed(complaint, {});
    }

    void readTokens() {
        try {
            while (!failure_) {
                const QXmlStreamReader::TokenType token = r_->readNext();
                if (token == QXmlStreamReader::Invalid)
                    return;
                this->token(token);
                tokenEnd_ = r_->characterOffset();
            }
        } catch (const Failure& failure) {
            fail(fromCp1251(failure.text()));
        }
    }

    void token(QXmlStreamReader::TokenType token) {
        const bool rows = mode_ != Mode::Header;
        switch (token) {
        case QXmlStreamReader::StartDocument: {
            const QStringView encoding = r_->documentEncoding();
            if (!encoding.isEmpty() && encoding.compare(u"UTF-8", Qt::CaseInsensitive) != 0)
                r_->raiseError(QStringLiteral("the file is in %1, not in UTF-8").arg(encoding));
            return;
        }
        case QXmlStreamReader::StartElement: {
            ++depth_;
            const QStringView name = r_->name();
            if (depth_ == 1) {
                seenPacket_ = name == u"DATAPACKET";
                if (!seenPacket_)
                    r_->raiseError(QStringLiteral("the document is not a DATAPACKET"));
            } else if (depth_ == 3 && name == u"PARAMS" && !rows) {
                const auto value =
                    storeInteger(r_->attributes().value(QStringLiteral("AUTOINCVALUE")).toLatin1());
                if (value)
                    scan_.nextKey = *value;
            } else if (depth_ == 2 && name == u"ROWDATA") {
                if (!rows)
                    mode_ = Mode::Rows;
            } else if (depth_ == 3 && mode_ == Mode::Rows) {
                if (name != u"ROW")
                    return fail(QStringLiteral("an element that is no row"));
                if (++rowsOnLine_ > 1 && rows)
                    return fail(QStringLiteral("a second row on the line"));
                startRow();
            } else if (inRow_ && depth_ == 4) {
                // A field written as an element: a memo in CDATA sections.
                elementField_ = fieldIndex(names_, name, -1);
                elementValue_.clear();
            } else if (rows) {
                return fail(QStringLiteral("an element out of place"));
            }
            return;
        }
        case QXmlStreamReader::Characters:
            if (elementField_ >= 0 && depth_ == 4)
                elementValue_ += decodeStoreValue(r_->text());
            else if (rows && depth_ <= 2 && !onlySpace(r_->text()))
                fail(QStringLiteral("text out of place"));
            return;
        case QXmlStreamReader::EndElement:
            if (elementField_ >= 0 && depth_ == 4) {
                fieldElement(elementField_, elementValue_);
                elementField_ = -1;
            } else if (inRow_ && depth_ == 3) {
                inRow_ = false;
            } else if (depth_ == 2 && r_->name() == u"ROWDATA") {
                if (mode_ == Mode::Rows)
                    mode_ = Mode::Closing;
            }
            --depth_;
            return;
        case QXmlStreamReader::EndDocument:
            ended_ = true;
            return;
        case QXmlStreamReader::Comment:
        case QXmlStreamReader::DTD:
        case QXmlStreamReader::ProcessingInstruction:
        case QXmlStreamReader::EntityReference:
            if (rows)
                fail(QStringLiteral("markup that is no row"));
            return;
        default:
            return;
        }
    }

    StoreLayout layout_;
    const std::function<void(ReadRow&)>& onRow_;
    PacketScan& scan_;
    std::vector<QLatin1String> names_;
    std::vector<std::pair<int, QLatin1String>> wholes_; // the fields kept whole as well
    std::unique_ptr<QXmlStreamReader> r_;
    Mode mode_ = Mode::Header;
    bool ended_ = false;
    bool seenPacket_ = false;
    qint64 maxKey_ = 0;
    qint64 fed_ = 0;      // UTF-16 units given to the reader
    qint64 tokenEnd_ = 0; // where its last token ended
    qint64 spaceRun_ = 0; // white space at the end of what it was given
    qint64 readerLine_ = 0;
    qint64 loneCarriageReturns_ = 0; // in the line fed last
    int depth_ = 0;
    int rowsOnLine_ = 0;
    bool inRow_ = false;
    ReadRow row_;
    int elementField_ = -1;
    QByteArray elementValue_;
    QByteArray longText_; // a long text the fast reading decodes, before the row takes it
    std::optional<QString> failure_;
    std::unique_ptr<RowLineReader> fast_; // none in the reference reading
    LeftFields leftInFile_;
    bool readerBehind_ = false; // the row-line reader read the lines since the XML reader's last
    std::optional<QString> rowFailure_; // the store refused the row the reader reads again
};

} // namespace

PacketScan readPacket(QIODevice& in, StoreLayout layout, const std::function<void(ReadRow&)>& onRow,
                      PacketRange range, PacketReading reading, LeftFields leftInFile) {
    PacketScan scan;
    const qint64 size = in.size();
    const qint64 end = range.end < 0 ? size : std::min(range.end, size);
    const bool toTheEnd = end == size;
    const qint64 stop = toTheEnd ? tornTailAt(in, size) : end;

    PacketReader reader(layout, onRow, scan, reading, leftInFile);
    if (range.begin > 0)
        reader.startInRows();
    else
        reader.startDocument();

    constexpr qint64 Chunk = 1 << 20;
    QByteArray carried; // the start of a line that goes on in the next chunk
    QByteArray chunk;   // one buffer for every chunk: a fresh megabyte each time costs more
    qint64 lineAt = range.begin;
    qint64 lineNumber = 1;
    for (qint64 at = range.begin; at < stop;) {
        if (!in.seek(at))
            break;
        chunk.resize(std::min(Chunk, stop - at));
        chunk.resize(std::max<qint64>(0, in.read(chunk.data(), chunk.size())));
        if (chunk.isEmpty())
            break;
        at += chunk.size();
        qsizetype from = 0;
        for (qsizetype nl = chunk.indexOf('\n'); nl >= 0; nl = chunk.indexOf('\n', from)) {
            const QByteArrayView piece = QByteArrayView(chunk).sliced(from, nl + 1 - from);
            if (carried.isEmpty()) {
                reader.line(piece, lineAt, lineNumber);
            } else {
                carried += piece;
                reader.line(carried, lineAt, lineNumber);
                carried.clear();
            }
            lineAt = at - chunk.size() + nl + 1;
            ++lineNumber;
            ++scan.lines;
            from = nl + 1;
            if (reader.mode() == PacketReader::Mode::Header && reader.reader().hasError() &&
                reader.reader().error() != QXmlStreamReader::PrematureEndOfDocumentError)
                break;
        }
        carried += QByteArrayView(chunk).sliced(from);
        if (reader.mode() == PacketReader::Mode::Header && reader.reader().hasError() &&
            reader.reader().error() != QXmlStreamReader::PrematureEndOfDocumentError)
            break;
    }
    scan.nextKey = std::max(scan.nextKey, reader.maxKey() + 1);
    scan.rowsClosed = reader.mode() == PacketReader::Mode::Closing;
    if (!toTheEnd)
        return scan;

    if (reader.mode() == PacketReader::Mode::Header) {
        // The header never ended: the file is a cut one of ours, or no packet.
        QXmlStreamReader& r = reader.reader();
        if (!r.hasError() || r.error() == QXmlStreamReader::PrematureEndOfDocumentError) {
            if (in.seek(stop))
                reader.headerTail(carried + in.readAll());
        }
        const bool headerCut = r.error() == QXmlStreamReader::PrematureEndOfDocumentError &&
                               (reader.seenPacket() || isHeaderPrefix(in, layout));
        scan.outcome = headerCut ? PacketScan::Outcome::Cut : PacketScan::Outcome::NotAPacket;
        scan.error = QStringLiteral("%1 (line %2, column %3)")
                         .arg(r.errorString())
                         .arg(r.lineNumber())
                         .arg(r.columnNumber() + 1);
        scan.rowsEnd = -1;
        return scan;
    }
    if (!reader.ended())
        scan.outcome = PacketScan::Outcome::Cut;
    return scan;
}

} // namespace vantorel
