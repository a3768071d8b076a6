#pragma once

#include <QByteArray>

namespace vantorel {

struct HttpRequest {
    QByteArray method;      // upper case: GET, POST or HEAD
    QByteArray target;      // as received, between the method and the version
    QByteArray headerBlock; // every header line + CR LF, ending with the empty line
};

// Reads one request from the bytes of a connection, as they trickle in. A pure
// state machine: the connection feeds it and acts on the answer. The body is
// counted and dropped as it arrives, never kept.
class RequestReader {
public:
    static constexpr qsizetype MaxRequestLine = 8 * 1024;
    static constexpr qsizetype MaxHeaderBlock = 64 * 1024;
    static constexpr qsizetype MaxChunkLine = 4 * 1024;

    enum class State {
        Incomplete, // wants more bytes
        Ready,      // a whole GET, POST or HEAD request, body dropped
        Refused,    // close without an answer: another method, no blank, over a limit, malformed
    };

    State feed(const char* data, qsizetype size);
    State feed(const QByteArray& bytes) { return feed(bytes.constData(), bytes.size()); }
    State state() const { return state_; }
    const HttpRequest& request() const { return request_; }

private:
    enum class Phase { RequestLine, Headers, Body, ChunkSize, ChunkData, ChunkDataEnd, Trailers };

    bool takeLine(QByteArray& line, const char*& p, const char* end);
    State refuse() { return state_ = State::Refused; }
    State afterHeaders();
    State onRequestLine(const QByteArray& line);
    State onChunkSize(const QByteArray& line);

    State state_ = State::Incomplete;
    Phase phase_ = Phase::RequestLine;
    QByteArray partial_; // the unfinished line
    qsizetype trailerBytes_ = 0;
    quint64 bodyLeft_ = 0;
    HttpRequest request_;
};

// The document a visit records: the target without its query, "\" made "/",
// scheme, host and port of an absolute address dropped, a leading "/" ensured
// and a fragment in the last path segment dropped. No percent-decoding.
QByteArray documentOf(const QByteArray& target);

} // namespace vantorel
