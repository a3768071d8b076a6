#pragma once

#include <QByteArray>

namespace vantorel {

struct HttpRequest {
    QByteArray method;      // upper case: GET, POST or HEAD
    QByteArray target;      // as received, between the method and the version
    QByteArray headerBlock; // every header line + CR LF, ending with the empty line
};

// Reads one request from the bytes of a connection, as they trickle in. A pure
// state machine: the connection feeds it and acts on the answer. The head is
// read strictly (RFC 9112): whatever two servers could frame differently is
// refused rather than guessed at. The body is counted and dropped as it
// arrives, never kept.
class RequestReader {
public:
    static constexpr qsizetype MaxRequestLine = 8 * 1024;
    static constexpr qsizetype MaxHeaderBlock = 64 * 1024;
    static constexpr qsizetype MaxChunkLine = 4 * 1024;
    // Room made at once for a head's lines: a browser's usually fit. With
    // Qt's header it stays within glibc's per-thread cache (1,032 bytes):
    // a larger block takes the allocator's slow path, a microsecond a visit
    // on a busy heap.
    static constexpr qsizetype HeaderBlockReserve = 1000;

    enum class State {
        Incomplete, // the head wants more bytes
        Ready,      // the head of a GET, POST or HEAD request is complete: answer it
        Refused,    // close without an answer: another method, no blank
        Malformed,  // answer errorStatus() and close: a framing that cannot be trusted, a
                    // head over its limit
    };

    // A body that breaks its framing turns Ready into Malformed; body bytes
    // that came in the same feed as the end of the head are looked at before
    // the verdict is given.
    State feed(const char* data, qsizetype size);
    State feed(const QByteArray& bytes) { return feed(bytes.constData(), bytes.size()); }
    State state() const { return state_; }
    // The whole request, body included, has been read; what follows is dropped.
    bool finished() const { return phase_ == Phase::Done; }
    const HttpRequest& request() const { return request_; }
    // The answer's status when Malformed: 400, 414 for a request line over its
    // limit, 431 for a header block over it.
    int errorStatus() const { return errorStatus_; }

private:
    enum class Phase {
        RequestLine,
        Headers,
        Body,
        ChunkSize,
        ChunkData,
        ChunkDataEnd,
        Trailers,
        Done
    };

    bool takeLine(QByteArrayView& line, const char*& p, const char* end);
    State refuse() { return state_ = State::Refused; }
    State malformed(int status = 400) {
        errorStatus_ = status;
        return state_ = State::Malformed;
    }
    State requestLineTooLong(QByteArrayView line);
    State afterHeaders();
    State onRequestLine(QByteArrayView line);
    State onHeaderLine(QByteArrayView line);
    State onChunkSize(QByteArrayView line);
    bool decided() const { return state_ == State::Refused || state_ == State::Malformed; }

    State state_ = State::Incomplete;
    Phase phase_ = Phase::RequestLine;
    QByteArray partial_;      // the unfinished line
    QByteArray joined_;       // a line that came in pieces, while it is taken
    bool brokenLine_ = false; // the last line taken held a bare CR or a NUL
    qsizetype skipped_ = 0;   // empty lines before the request line
    qsizetype trailerBytes_ = 0;
    quint64 bodyLeft_ = 0;
    QByteArray contentLength_; // the field's values, repeated fields joined as a list
    QByteArray transferCoding_;
    bool hasContentLength_ = false;
    bool hasTransferCoding_ = false;
    int errorStatus_ = 400;
    HttpRequest request_;
};

// Without the blanks (SP, HT) around it: a header value's optional white space.
QByteArrayView withoutBlanks(QByteArrayView text);

// The document a visit records: the target without its query, "\" made "/",
// scheme, host and port of an absolute address dropped, a leading "/" ensured
// and a fragment in the last path segment dropped. No percent-decoding.
QByteArray documentOf(const QByteArray& target);

// The target's query: what follows its first "?" up to a fragment; empty
// when there is none. No percent-decoding.
QByteArray queryOf(const QByteArray& target);

} // namespace vantorel
