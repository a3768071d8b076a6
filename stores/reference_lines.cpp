#include "reference_lines.h"

#include "core/failure.h"
#include "core/text.h"
#include "line_bytes.h"
#include "store_value.h"

#include <algorithm>

namespace vantorel {
namespace {

const char* const RowsOpening = "<DATAPACKET><ROWDATA>\n";

// What may stand between the rows and around the tags: white space only.
bool onlySpace(QStringView text) {
    return std::all_of(text.begin(), text.end(),
                       [](QChar c) { return c == u' ' || c == u'\t' || c == u'\r' || c == u'\n'; });
}

} // namespace

void ReferenceLines::startDocument() {
    r_ = std::make_unique<QXmlStreamReader>();
    mode_ = Mode::Header;
}

void ReferenceLines::line(QByteArrayView line, qint64 at, qint64 number,
                          const std::optional<QString>& refused) {
    if (behind_) {
        restart(Mode::Rows);
        behind_ = false;
    }
    const bool rowsLine = mode_ != Mode::Header;
    r_->addData(line.toByteArray());
    fed_ += utf16Length(line);
    // The reader's line of this line's start: a CR that no LF follows ends a
    // line for it as well, so that a line holding one moves the reader's
    // count on by more than one.
    readerLine_ += 1 + loneCarriageReturns_;
    loneCarriageReturns_ = line.count('\r') - (line.endsWith("\r\n") ? 1 : 0);
    rowsOnLine_ = 0;
    failure_.reset();
    readTokens();
    if (mode_ == Mode::Header)
        return;
    if (!rowsLine) // the line that opened the rows: what the reader holds back is its end
        fed_ = tokenEnd_ + trailingSpace(line);
    if (!failure_)
        checkLine(line);
    if (!failure_ && rowsOnLine_ == 1) {
        const std::optional<QString> refusal = refused ? refused : tally_.deliver(builder_.row());
        if (refusal)
            failure_ = placed(*refusal, line);
    }
    if (failure_) {
        tally_.damaged(at, line, number, *failure_);
        restart(mode_);
    }
    if (mode_ == Mode::Rows)
        tally_.scan().rowsEnd = at + line.size();
}

// A line of rows the reader took without a complaint may still hold no
// whole row, or end inside markup that the next line would finish.
void ReferenceLines::checkLine(QByteArrayView line) {
    if (r_->error() != QXmlStreamReader::PrematureEndOfDocumentError &&
        r_->error() != QXmlStreamReader::NoError) {
        failure_ = placed(r_->errorString(), line);
    } else if (inRow_) {
        failure_ = placed(QStringLiteral("the row does not end on its line"), line);
    } else {
        spaceRun_ =
            trailingSpace(line) == line.size() ? spaceRun_ + line.size() : trailingSpace(line);
        if (fed_ - tokenEnd_ > spaceRun_)
            failure_ = placed(QStringLiteral("the line ends inside markup"), line);
    }
}

void ReferenceLines::headerTail(QByteArrayView bytes) {
    r_->addData(bytes.toByteArray());
    readTokens();
}

void ReferenceLines::restart(Mode mode) {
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

QString ReferenceLines::placed(const QString& complaint, QByteArrayView line) const {
    const qint64 bad = badUtf8At(line);
    if (bad >= 0)
        return QStringLiteral("a byte that is not UTF-8 (column %1)").arg(bad + 1);
    const qint64 column =
        r_->lineNumber() == readerLine_ ? r_->columnNumber() + 1 : utf16Length(line);
    return QStringLiteral("%1 (column %2)").arg(complaint).arg(column);
}

void ReferenceLines::fail(const QString& complaint) {
    if (mode_ == Mode::Header)
        r_->raiseError(complaint);
    else
        failure_ = placed(complaint, {});
}

void ReferenceLines::readTokens() {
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

void ReferenceLines::token(QXmlStreamReader::TokenType token) {
    switch (token) {
    case QXmlStreamReader::StartDocument: {
        const QStringView encoding = r_->documentEncoding();
        if (!encoding.isEmpty() && encoding.compare(u"UTF-8", Qt::CaseInsensitive) != 0)
            r_->raiseError(QStringLiteral("the file is in %1, not in UTF-8").arg(encoding));
        return;
    }
    case QXmlStreamReader::StartElement:
        return startElement();
    case QXmlStreamReader::Characters:
        return characters();
    case QXmlStreamReader::EndElement:
        return endElement();
    case QXmlStreamReader::EndDocument:
        ended_ = true;
        return;
    case QXmlStreamReader::Comment:
    case QXmlStreamReader::DTD:
    case QXmlStreamReader::ProcessingInstruction:
    case QXmlStreamReader::EntityReference:
        if (mode_ != Mode::Header)
            fail(QStringLiteral("markup that is no row"));
        return;
    default:
        return;
    }
}

// The header's elements tell the next key and where the rows begin; in the
// rows, only a row's element and its field elements may stand.
void ReferenceLines::startElement() {
    const bool rows = mode_ != Mode::Header;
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
            tally_.scan().nextKey = *value;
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
        elementField_ = builder_.elementField(name);
        elementValue_.clear();
    } else if (rows) {
        return fail(QStringLiteral("an element out of place"));
    }
}

void ReferenceLines::characters() {
    if (elementField_ >= 0 && depth_ == 4)
        elementValue_ += decodeStoreValue(r_->text());
    else if (mode_ != Mode::Header && depth_ <= 2 && !onlySpace(r_->text()))
        fail(QStringLiteral("text out of place"));
}

void ReferenceLines::endElement() {
    if (elementField_ >= 0 && depth_ == 4) {
        builder_.element(elementField_, elementValue_);
        elementField_ = -1;
    } else if (inRow_ && depth_ == 3) {
        inRow_ = false;
    } else if (depth_ == 2 && r_->name() == u"ROWDATA") {
        if (mode_ == Mode::Rows)
            mode_ = Mode::Closing;
    }
    --depth_;
}

void ReferenceLines::startRow() {
    inRow_ = true;
    builder_.begin();
    const QXmlStreamAttributes attributes = r_->attributes(); // const: no deep copy
    for (const QXmlStreamAttribute& a : attributes)
        builder_.attribute(a.name(), decodeStoreValue(a.value()));
    builder_.endAttributes();
}

} // namespace vantorel
