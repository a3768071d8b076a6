#include "http_request.h"

#include "core/whole_number.h"

#include <QList>

#include <algorithm>
#include <cstring>
#include <limits>
#include <optional>

namespace vantorel {
namespace {

bool isMethodLogged(const QByteArray& upper) {
    return upper == "GET" || upper == "POST" || upper == "HEAD";
}

bool isTokenChar(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           (c != '\0' && std::strchr("!#$%&'*+-.^_`|~", c) != nullptr);
}

bool isHexDigit(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

bool isBlank(char c) {
    return c == ' ' || c == '\t';
}

QByteArray owsTrimmed(QByteArrayView text) {
    return withoutBlanks(text).toByteArray();
}

bool parseLength(const QByteArray& text, quint64& out) {
    // Repeated equal values ("5, 5") are allowed; anything else is refused.
    bool first = true;
    for (const QByteArray& part : text.split(',')) {
        const QByteArray t = part.trimmed();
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

void appendListValue(QByteArray& list, bool& present, const QByteArray& value) {
    list = present ? list + ',' + value : value;
    present = true;
}

} // namespace

bool RequestReader::takeLine(QByteArrayView& line, const char*& p, const char* end) {
    const void* lf = std::memchr(p, '\n', std::size_t(end - p));
    const char* stop = lf ? static_cast<const char*>(lf) : end;
    if (lf && partial_.isEmpty()) {
        // Mostly a line comes whole: it is read where it lies.
        line = QByteArrayView(p, stop - p);
    } else {
        partial_.append(p, stop - p);
        if (!lf) {
            p = end;
            return false;
        }
        joined_.swap(partial_);
        partial_.clear();
        line = joined_;
    }
    p = stop + 1;
    if (line.endsWith('\r'))
        line.chop(1);
    // A CR that ends no line, or a NUL, is read differently by different
    // servers: such a line is never taken.
    brokenLine_ = std::memchr(line.constData(), '\r', std::size_t(line.size())) != nullptr ||
                  std::memchr(line.constData(), '\0', std::size_t(line.size())) != nullptr;
    return true;
}

RequestReader::State RequestReader::onRequestLine(QByteArrayView line) {
    const qsizetype firstBlank = line.indexOf(' ');
    if (firstBlank < 0)
        return refuse();
    request_.method = line.first(firstBlank).toByteArray().toUpper();
    if (!isMethodLogged(request_.method))
        return refuse();
    if (brokenLine_)
        return malformed();
    // Several blanks between the parts read as one (RFC 9112, 3): the target
    // never carries the blanks around it into the document.
    const QByteArrayView rest = withoutBlanks(line.sliced(firstBlank + 1));
    const qsizetype lastBlank = rest.lastIndexOf(' ');
    request_.target = owsTrimmed(lastBlank < 0 ? rest : rest.first(lastBlank));
    phase_ = Phase::Headers;
    return state_;
}

RequestReader::State RequestReader::requestLineTooLong(QByteArrayView line) {
    // A method and a blank before it make it a request whose target is too
    // long; anything else over the limit is no request line at all.
    const qsizetype firstBlank = line.indexOf(' ');
    return malformed(firstBlank > 0 && firstBlank <= 16 ? 414 : 400);
}

RequestReader::State RequestReader::onHeaderLine(QByteArrayView line) {
    if (brokenLine_)
        return malformed();
    if (request_.headerBlock.isEmpty())
        request_.headerBlock.reserve(HeaderBlockReserve);
    request_.headerBlock.append(line).append("\r\n");
    if (line.isEmpty()) {
        // A visit keeps the block as long as its log is open: the room left
        // over would cost every visit most of a kilobyte. A copy, where
        // squeeze() would shrink the block in place: the room then goes back
        // whole to the allocator's cache for the next head.
        request_.headerBlock =
            QByteArray(request_.headerBlock.constData(), request_.headerBlock.size());
        return afterHeaders();
    }
    // A field name is a token right up to its colon: no folded line, no blank
    // before the colon, nothing empty.
    const qsizetype colon = line.indexOf(':');
    if (colon <= 0)
        return malformed();
    for (qsizetype i = 0; i < colon; ++i)
        if (!isTokenChar(line[i]))
            return malformed();
    const auto named = [&](const char* name) {
        return qstrnicmp(line.constData(), colon, name, qsizetype(std::strlen(name))) == 0;
    };
    if (named("content-length"))
        appendListValue(contentLength_, hasContentLength_, owsTrimmed(line.sliced(colon + 1)));
    else if (named("transfer-encoding"))
        appendListValue(transferCoding_, hasTransferCoding_, owsTrimmed(line.sliced(colon + 1)));
    return state_;
}

RequestReader::State RequestReader::afterHeaders() {
    if (hasTransferCoding_) {
        // Only chunked, as the last coding, tells where the body ends; with a
        // length beside it two readers could disagree.
        if (hasContentLength_ ||
            owsTrimmed(transferCoding_.split(',').last()).toLower() != "chunked")
            return malformed();
        phase_ = Phase::ChunkSize;
    } else if (hasContentLength_) {
        if (!parseLength(contentLength_, bodyLeft_))
            return malformed();
        phase_ = bodyLeft_ == 0 ? Phase::Done : Phase::Body;
    } else {
        phase_ = Phase::Done; // no length, no coding: no body
    }
    return state_ = State::Ready;
}

RequestReader::State RequestReader::onChunkSize(QByteArrayView line) {
    if (brokenLine_)
        return malformed();
    // Hexadecimal digits, then perhaps blanks and extensions after a ";".
    qsizetype digits = line.indexOf(';');
    if (digits < 0)
        digits = line.size();
    else
        while (digits > 0 && isBlank(line[digits - 1]))
            --digits;
    if (digits == 0)
        return malformed();
    qsizetype significant = 0;
    for (qsizetype i = 0; i < digits; ++i) {
        if (!isHexDigit(line[i]))
            return malformed();
        if (significant > 0 || line[i] != '0')
            ++significant;
    }
    if (significant > 15)
        return malformed();
    bodyLeft_ = line.first(digits).toULongLong(nullptr, 16);
    phase_ = bodyLeft_ == 0 ? Phase::Trailers : Phase::ChunkData;
    return state_;
}

RequestReader::State RequestReader::feed(const char* data, qsizetype size) {
    const char* p = data;
    const char* end = data + size;
    while (!decided() && phase_ != Phase::Done && p < end) {
        QByteArrayView line;
        switch (phase_) {
        case Phase::RequestLine:
            if (!takeLine(line, p, end)) {
                if (skipped_ + partial_.size() > MaxRequestLine)
                    return requestLineTooLong(partial_);
                break;
            }
            if (line.size() > MaxRequestLine)
                return requestLineTooLong(line);
            if (line.isEmpty() && !brokenLine_) {
                // Empty lines before the request line are ignored.
                skipped_ += 2;
                if (skipped_ > MaxRequestLine)
                    return malformed();
                break;
            }
            onRequestLine(line);
            break;
        case Phase::Headers: {
            const bool whole = takeLine(line, p, end);
            if (request_.headerBlock.size() + partial_.size() + line.size() + 2 > MaxHeaderBlock)
                return malformed(431);
            if (whole)
                onHeaderLine(line);
            break;
        }
        case Phase::Body:
        case Phase::ChunkData: {
            const quint64 take = std::min<quint64>(bodyLeft_, quint64(end - p));
            p += take;
            bodyLeft_ -= take;
            if (bodyLeft_ == 0)
                phase_ = phase_ == Phase::Body ? Phase::Done : Phase::ChunkDataEnd;
            break;
        }
        case Phase::ChunkDataEnd:
            if (!takeLine(line, p, end)) {
                if (partial_.size() > 1)
                    return malformed();
                break;
            }
            if (!line.isEmpty() || brokenLine_)
                return malformed();
            phase_ = Phase::ChunkSize;
            break;
        case Phase::ChunkSize:
            if (!takeLine(line, p, end)) {
                if (partial_.size() > MaxChunkLine)
                    return malformed();
                break;
            }
            onChunkSize(line);
            break;
        case Phase::Trailers:
            if (!takeLine(line, p, end)) {
                if (trailerBytes_ + partial_.size() > MaxHeaderBlock)
                    return malformed();
                break;
            }
            trailerBytes_ += line.size() + 2;
            if (trailerBytes_ > MaxHeaderBlock || brokenLine_)
                return malformed();
            if (line.isEmpty())
                phase_ = Phase::Done;
            break;
        case Phase::Done:
            break;
        }
    }
    return state_;
}

QByteArrayView withoutBlanks(QByteArrayView text) {
    while (!text.isEmpty() && isBlank(text.front()))
        text = text.sliced(1);
    while (!text.isEmpty() && isBlank(text.back()))
        text.chop(1);
    return text;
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
    const qsizetype fragment = doc.indexOf('#', lastSegment);
    if (fragment >= 0)
        doc.truncate(fragment);
    return doc;
}

QByteArray queryOf(const QByteArray& target) {
    const qsizetype query = target.indexOf('?');
    const qsizetype fragment = target.indexOf('#');
    // A "?" within the fragment starts no query.
    if (query < 0 || (fragment >= 0 && fragment < query))
        return {};
    return target.mid(query + 1, fragment < 0 ? -1 : fragment - query - 1);
}

} // namespace vantorel
