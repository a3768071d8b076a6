/*
 * Turns a connection's bytes into one request by moving through phases: request line, headers,
 * then a counted body, chunks with trailers, or no body. The feed loop runs the step of the
 * current phase, and a line cut between two calls waits in partial_ until its end arrives. The
 * helpers set the next phase or a final state; after a final state further bytes are ignored.
 * documentOf stands apart from the reader and works on the target text alone.
 */
#include "http_request.h"

#include "whole_number.h"

#include <QList>

#include <cstring>
#include <limits>
#include <optional>

namespace vantorel {
namespace {

bool isMethodLogged(const QByteArray& upper) {
    return upper == "GET" || upper == "POST" || upper == "HEAD";
}

// The value of a header field, repeated fields joined as one list; nullopt
// when the field is absent.
std::optional<QByteArray> headerValue(const QByteArray& block, const QByteArray& lowerName) {
    std::optional<QByteArray> value;
    for (const QByteArray& line : block.split('\n')) {
        const qsizetype colon = line.indexOf(':');
        if (colon <= 0 || line.left(colon).trimmed().toLower() != lowerName)
            continue;
        const QByteArray v = line.mid(colon + 1).trimmed();
        value = value ? *value + ',' + v : v;
    }
    return value;
}

bool parseLength(const QByteArray& text, quint64& out) {
    // Repeated equal values ("5, 5") are allowed; anything else is refused.
    bool first = true;
    for (const QByteArray& part : text.split(',')) {
        const QByteArray t = part.trimmed();
        // Eighteen nines still fit a qint64, so a longer text, leading zeros included, counts as
        // no number.
        const auto number =
            t.size() > 18
                ? std::nullopt
                : readWholeNumber(t, 0, std::numeric_limits<qint64>::max(), NumberSign::Refused);
        if (!number)
            return false;
        const auto v = quint64(*number);
        if (!first && v != out)
            return false;
        out = v;
        first = false;
    }
    return true;
}

} // namespace

// Moves p past the next LF, or to the end when there is none; then the piece stays in partial_ and
// the result is false. "ab\r" in one call and "\n" in the next give the line "ab".
bool RequestReader::takeLine(QByteArray& line, const char*& p, const char* end) {
    const void* lf = std::memchr(p, '\n', std::size_t(end - p));
    const char* stop = lf ? static_cast<const char*>(lf) : end;
    partial_.append(p, stop - p);
    p = lf ? stop + 1 : end;
    if (!lf)
        return false;
    line.swap(partial_);
    partial_.clear();
    if (line.endsWith('\r'))
        line.chop(1);
    return true;
}

// Cuts at the first and the last blank, so a target may hold blanks itself: "GET /a b HTTP/1.1"
// gives "/a b". Without a second blank, as in "GET /a", the whole rest is the target.
RequestReader::State RequestReader::onRequestLine(const QByteArray& line) {
    const qsizetype firstBlank = line.indexOf(' ');
    if (firstBlank < 0)
        return refuse();
    request_.method = line.left(firstBlank).toUpper();
    if (!isMethodLogged(request_.method))
        return refuse();
    const QByteArray rest = line.mid(firstBlank + 1);
    const qsizetype lastBlank = rest.lastIndexOf(' ');
    request_.target = lastBlank < 0 ? rest : rest.left(lastBlank);
    phase_ = Phase::Headers;
    return state_;
}

// The transfer coding is looked at first, so a Content-Length beside it is not consulted.
RequestReader::State RequestReader::afterHeaders() {
    if (const auto te = headerValue(request_.headerBlock, "transfer-encoding")) {
        // With a transfer coding only chunked tells where the body ends.
        if (!te->toLower().split(',').last().trimmed().startsWith("chunked"))
            return refuse();
        phase_ = Phase::ChunkSize;
        return state_;
    }
    const auto length = headerValue(request_.headerBlock, "content-length");
    if (!length)
        return state_ = State::Ready; // no length, no coding: no body
    if (!parseLength(*length, bodyLeft_))
        return refuse();
    if (bodyLeft_ == 0)
        return state_ = State::Ready;
    phase_ = Phase::Body;
    return state_;
}

RequestReader::State RequestReader::onChunkSize(const QByteArray& line) {
    QByteArray size = line;
    const qsizetype ext = size.indexOf(';');
    if (ext >= 0)
        size.truncate(ext);
    size = size.trimmed();
    // Fifteen hex digits are 60 bits, so the size cannot overflow bodyLeft_. "1a;x=y" arrives here
    // as "1a", 26 bytes.
    if (size.isEmpty() || size.size() > 15)
        return refuse();
    bool ok = false;
    bodyLeft_ = size.toULongLong(&ok, 16);
    if (!ok)
        return refuse();
    phase_ = bodyLeft_ == 0 ? Phase::Trailers : Phase::ChunkData;
    return state_;
}

RequestReader::State RequestReader::feed(const char* data, qsizetype size) {
    const char* p = data;
    const char* end = data + size;
    while (state_ == State::Incomplete && p < end) {
        QByteArray line;
        switch (phase_) {
        case Phase::RequestLine:
            if (!takeLine(line, p, end)) {
                // The unfinished line is measured too, or a client sending no LF could make
                // partial_ grow without end.
                if (partial_.size() > MaxRequestLine)
                    return refuse();
                break;
            }
            if (line.size() > MaxRequestLine)
                return refuse();
            onRequestLine(line);
            break;
        case Phase::Headers: {
            const bool whole = takeLine(line, p, end);
            // One of partial_ and line is empty here, so the text is counted once; the 2 stands
            // for CR LF.
            if (request_.headerBlock.size() + partial_.size() + line.size() + 2 > MaxHeaderBlock)
                return refuse();
            if (!whole)
                break;
            request_.headerBlock += line + "\r\n";
            if (line.isEmpty())
                afterHeaders();
            break;
        }
        case Phase::Body:
        case Phase::ChunkData: {
            // Takes no more than the body still owes: with 10 left and 4 arriving, 6 remain for
            // the next call.
            const quint64 take = std::min<quint64>(bodyLeft_, quint64(end - p));
            p += take;
            bodyLeft_ -= take;
            if (bodyLeft_ == 0) {
                if (phase_ == Phase::Body)
                    state_ = State::Ready;
                else
                    phase_ = Phase::ChunkDataEnd;
            }
            break;
        }
        case Phase::ChunkDataEnd:
            if (!takeLine(line, p, end)) {
                // Only a lone CR may wait here for its LF.
                if (partial_.size() > 1)
                    return refuse();
                break;
            }
            if (!line.isEmpty())
                return refuse();
            phase_ = Phase::ChunkSize;
            break;
        case Phase::ChunkSize:
            if (!takeLine(line, p, end)) {
                if (partial_.size() > MaxChunkLine)
                    return refuse();
                break;
            }
            onChunkSize(line);
            break;
        case Phase::Trailers:
            if (!takeLine(line, p, end)) {
                if (trailerBytes_ + partial_.size() > MaxHeaderBlock)
                    return refuse();
                break;
            }
            // Summed over all trailer lines, so many short ones meet the same limit as one long
            // one.
            trailerBytes_ += line.size() + 2;
            if (trailerBytes_ > MaxHeaderBlock)
                return refuse();
            if (line.isEmpty())
                state_ = State::Ready;
            break;
        }
    }
    return state_;
}

QByteArray documentOf(const QByteArray& target) {
    QByteArray doc = target;
    const qsizetype query = doc.indexOf('?');
    if (query >= 0)
        doc.truncate(query);
    doc.replace('\\', '/');

    // An absolute address: scheme "://" host [":" port] path.
    const qsizetype sep = doc.indexOf("://");
    if (sep > 0) {
        bool scheme = (doc[0] >= 'A' && doc[0] <= 'Z') || (doc[0] >= 'a' && doc[0] <= 'z');
        for (qsizetype i = 1; scheme && i < sep; ++i) {
            const char c = doc[i];
            scheme = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                     c == '+' || c == '-' || c == '.';
        }
        if (scheme) {
            const qsizetype path = doc.indexOf('/', sep + 3);
            doc = path < 0 ? QByteArray() : doc.mid(path);
        }
    }
    if (doc == "*")
        return doc;
    if (!doc.startsWith('/'))
        doc.prepend('/');
    const qsizetype lastSegment = doc.lastIndexOf('/');
    // Searched from the last slash on, so "/a#b/c" keeps its "#".
    const qsizetype fragment = doc.indexOf('#', lastSegment);
    if (fragment >= 0)
        doc.truncate(fragment);
    return doc;
}

} // namespace vantorel
