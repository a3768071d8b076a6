/*
 * Feeds hand-written HTTP requests to a RequestReader and compares the state, the stored parts and
 * the error status that come out. A _data slot fills a table, and Qt Test runs the slot of the
 * same name once per row; the reader tests build fresh readers there, so no parsing state passes
 * between rows. Input goes in whole, in pieces or byte by byte, and the verdict must not depend on
 * the split. Ready means that the head is complete, while finished() tells whether the body has
 * ended too. The last table checks documentOf, which needs no reader.
 */
#include "http/http_request.h"

#include <QTest>

using namespace vantorel;
using State = RequestReader::State;

namespace {

// Every byte of a literal, NULs included.
template <std::size_t N> QByteArray withNul(const char (&text)[N]) {
    // N counts the terminating NUL of the literal, hence N - 1. The length is passed explicitly
    // because a QByteArray built from the bare pointer would stop at the first NUL inside the
    // text.
    return QByteArray(text, qsizetype(N - 1));
}

} // namespace

// Lets State travel through QVariant, which the State columns and QFETCH rely on. The macro has to
// stand at global scope, so the type is written with its namespace.
Q_DECLARE_METATYPE(vantorel::RequestReader::State)

class TestRequestReader : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void reads_data();
    void reads();
    void fedByteByByte();
    void strict_data();
    void strict();
    void limits_data();
    void limits();
    void document_data();
    void document();
};

// Values are streamed in the order of the columns. The last three hold what the reader has stored
// by the time feed() returns, so rows that end early expect the parts not reached to be empty.
void TestRequestReader::reads_data() {
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<State>("state");
    QTest::addColumn<QByteArray>("method");
    QTest::addColumn<QByteArray>("target");
    QTest::addColumn<QByteArray>("headers");

    QTest::newRow("get") << QByteArray("GET /a?b HTTP/1.1\r\nHost: x\r\n\r\n") << State::Ready
                         << QByteArray("GET") << QByteArray("/a?b")
                         << QByteArray("Host: x\r\n\r\n");
    // Line ends are rewritten as the block is stored, so it can grow: the 11 header bytes sent
    // here become 14.
    QTest::newRow("bare LF lines get CR LF")
        << QByteArray("HEAD / HTTP/1.0\nA: 1\nB: 2\n\n") << State::Ready << QByteArray("HEAD")
        << QByteArray("/") << QByteArray("A: 1\r\nB: 2\r\n\r\n");
    QTest::newRow("lower-case method")
        << QByteArray("get /x HTTP/1.1\r\n\r\n") << State::Ready << QByteArray("GET")
        << QByteArray("/x") << QByteArray("\r\n");
    // The version is told from the end of the line, not from the second blank, or the target would
    // be cut to "/a".
    QTest::newRow("target with blanks keeps them")
        << QByteArray("GET /a b HTTP/1.1\r\n\r\n") << State::Ready << QByteArray("GET")
        << QByteArray("/a b") << QByteArray("\r\n");
    QTest::newRow("several blanks between the parts read as one")
        << QByteArray("GET    /a    HTTP/1.1\r\n\r\n") << State::Ready << QByteArray("GET")
        << QByteArray("/a") << QByteArray("\r\n");
    // Tabs count as blanks between the parts. Only the outer ones are dropped; the blank inside
    // "/a b" belongs to the target.
    QTest::newRow("tabs and blanks around the target")
        << QByteArray("GET \t /a b\t HTTP/1.1\r\n\r\n") << State::Ready << QByteArray("GET")
        << QByteArray("/a b") << QByteArray("\r\n");
    QTest::newRow("no version, blanks after the target")
        << QByteArray("GET   /x   \r\n\r\n") << State::Ready << QByteArray("GET")
        << QByteArray("/x") << QByteArray("\r\n");
    QTest::newRow("no version") << QByteArray("GET /x\r\n\r\n") << State::Ready << QByteArray("GET")
                                << QByteArray("/x") << QByteArray("\r\n");
    QTest::newRow("post with length")
        << QByteArray("POST /f HTTP/1.1\r\nContent-Length: 5\r\n\r\nhello") << State::Ready
        << QByteArray("POST") << QByteArray("/f") << QByteArray("Content-Length: 5\r\n\r\n");
    // Five of the six announced bytes have come, yet the state is already Ready: a caller can
    // answer from the head without waiting for the body.
    QTest::newRow("post body still coming: the head is enough")
        << QByteArray("POST /f HTTP/1.1\r\nContent-Length: 6\r\n\r\nhello") << State::Ready
        << QByteArray("POST") << QByteArray("/f") << QByteArray("Content-Length: 6\r\n\r\n");
    QTest::newRow("post without length has no body")
        << QByteArray("POST /f HTTP/1.1\r\nHost: x\r\n\r\n") << State::Ready << QByteArray("POST")
        << QByteArray("/f") << QByteArray("Host: x\r\n\r\n");
    // Two chunks of 3 and 0xA = 10 bytes, an extension and a trailer field. The trailer "T: 1"
    // must not turn up in the header block, which ends with the head.
    QTest::newRow("chunked body dropped")
        << QByteArray("POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n"
                      "3;x=y\r\nabc\r\nA\r\n0123456789\r\n0\r\nT: 1\r\n\r\n")
        << State::Ready << QByteArray("POST") << QByteArray("/")
        << QByteArray("Transfer-Encoding: chunked\r\n\r\n");
    QTest::newRow("chunked without last chunk")
        << QByteArray("POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n")
        << State::Ready << QByteArray("POST") << QByteArray("/")
        << QByteArray("Transfer-Encoding: chunked\r\n\r\n");
    // The block fills line by line, so an unfinished head already shows its Host field, but
    // without the closing empty line.
    QTest::newRow("headers unfinished")
        << QByteArray("GET / HTTP/1.1\r\nHost: x\r\n") << State::Incomplete << QByteArray("GET")
        << QByteArray("/") << QByteArray("Host: x\r\n");
    // The method alone decides a refusal, so target and headers stay empty. The OPTIONS row below
    // is refused after its request line, with no end of the head in sight.
    QTest::newRow("put refused") << QByteArray("PUT / HTTP/1.1\r\n\r\n") << State::Refused
                                 << QByteArray("PUT") << QByteArray() << QByteArray();
    QTest::newRow("options refused") << QByteArray("OPTIONS * HTTP/1.1\r\n") << State::Refused
                                     << QByteArray("OPTIONS") << QByteArray() << QByteArray();
    QTest::newRow("no blank refused") << QByteArray("GET\r\n\r\n") << State::Refused << QByteArray()
                                      << QByteArray() << QByteArray();
    // The length is judged with the whole head at hand: the block is stored complete, closing line
    // included, although the verdict is Malformed.
    QTest::newRow("bad length malformed")
        << QByteArray("POST / HTTP/1.1\r\nContent-Length: 5x\r\n\r\n") << State::Malformed
        << QByteArray("POST") << QByteArray("/") << QByteArray("Content-Length: 5x\r\n\r\n");
    QTest::newRow("conflicting lengths malformed")
        << QByteArray("POST / HTTP/1.1\r\nContent-Length: 5\r\nContent-Length: 6\r\n\r\n")
        << State::Malformed << QByteArray("POST") << QByteArray("/")
        << QByteArray("Content-Length: 5\r\nContent-Length: 6\r\n\r\n");
    QTest::newRow("unknown coding malformed")
        << QByteArray("POST / HTTP/1.1\r\nTransfer-Encoding: gzip\r\n\r\n") << State::Malformed
        << QByteArray("POST") << QByteArray("/") << QByteArray("Transfer-Encoding: gzip\r\n\r\n");
    // The head by itself would be Ready; the broken chunk line in the same feed turns the state to
    // Malformed, and the stored head remains.
    QTest::newRow("bad chunk size malformed")
        << QByteArray("POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n")
        << State::Malformed << QByteArray("POST") << QByteArray("/")
        << QByteArray("Transfer-Encoding: chunked\r\n\r\n");
}

void TestRequestReader::reads() {
    QFETCH(QByteArray, bytes);
    QFETCH(State, state);
    QFETCH(QByteArray, method);
    QFETCH(QByteArray, target);
    QFETCH(QByteArray, headers);
    RequestReader reader;
    // The whole input goes in with one call, so the state compared is the last one reached, after
    // as much of the body as the row holds.
    QCOMPARE(reader.feed(bytes), state);
    QCOMPARE(reader.request().method, method);
    QCOMPARE(reader.request().target, target);
    QCOMPARE(reader.request().headerBlock, headers);
    // A visit keeps the block: a complete head holds no room beyond its bytes.
    if (state == State::Ready)
        QCOMPARE(reader.request().headerBlock.capacity(), headers.size());
    // Once the request has ended, whatever else arrives changes nothing.
    if (reader.finished() || state == State::Refused || state == State::Malformed)
        QCOMPARE(reader.feed("GET /more HTTP/1.1\r\n\r\n"), state);
}

// Puts a break between every two bytes, also inside CR LF pairs and chunk sizes, so a reader that
// looks only at the newest piece would fail here.
void TestRequestReader::fedByteByByte() {
    const QByteArray bytes("POST /p HTTP/1.1\r\nTransfer-Encoding: chunked\r\nX: y\r\n\r\n"
                           "4\r\nwxyz\r\n0\r\n\r\n");
    // The first empty line closes the head; the body ends with the same four bytes, but later.
    // Here the match is at 50, so headEnd is 54 of 68 bytes in all.
    const qsizetype headEnd = bytes.indexOf("\r\n\r\n") + 4;
    RequestReader reader;
    for (qsizetype i = 0; i < bytes.size(); ++i) {
        const State s = reader.feed(bytes.constData() + i, 1);
        // After byte i the reader has seen i + 1 bytes, so Ready first shows at i = 53 and must
        // hold through the body.
        QCOMPARE(s, i + 1 >= headEnd ? State::Ready : State::Incomplete);
        // Must turn true with the very last byte, not earlier: the "0" chunk does not end the body
        // until the empty line after it is read.
        QCOMPARE(reader.finished(), i + 1 == bytes.size());
    }
    QCOMPARE(reader.request().target, QByteArray("/p"));
    QCOMPARE(reader.request().headerBlock,
             QByteArray("Transfer-Encoding: chunked\r\nX: y\r\n\r\n"));
}

// What servers could frame differently is malformed (400, no visit); what
// they all read alike stays a visit.
void TestRequestReader::strict_data() {
    // Head and body are separate columns because strict() feeds them once joined and once as two
    // pieces.
    QTest::addColumn<QByteArray>("head");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<State>("state");
    const auto row = [](const char* name, const QByteArray& head, const QByteArray& body,
                        State state) { QTest::newRow(name) << head << body << state; };
    const QByteArray post = "POST / HTTP/1.1\r\n";
    const QByteArray chunked = post + "Transfer-Encoding: chunked\r\n\r\n";

    // A server that unfolds sees one long Foo value and no body; one that does not sees a length
    // of 3. The two would disagree on where the next request starts.
    row("obs-fold", post + "Foo: bar\r\n Content-Length: 3\r\n\r\n", "abc", State::Malformed);
    row("obs-fold with a tab", post + "Foo: bar\r\n\tbaz\r\n\r\n", "", State::Malformed);
    row("blank before the first field", post + " Host: x\r\n\r\n", "", State::Malformed);
    // Some servers would trim the blank and honour the length, others would ignore the field as
    // unknown, so the whole head is turned down.
    row("blank before the colon", post + "Content-Length : 3\r\n\r\n", "abc", State::Malformed);
    row("tab before the colon", post + "Transfer-Encoding\t: chunked\r\n\r\n", "0\r\n\r\n",
        State::Malformed);
    row("blank inside a name", post + "Foo Bar: 1\r\n\r\n", "", State::Malformed);
    row("control byte in a name", post + "Foo\x01: 1\r\n\r\n", "", State::Malformed);
    row("byte 0x80 in a name", post + "Foo\x80: 1\r\n\r\n", "", State::Malformed);
    row("empty name", post + ": 1\r\n\r\n", "", State::Malformed);
    row("no colon", post + "Foo\r\n\r\n", "", State::Malformed);
    row("bare CR in a value", post + "Foo: a\rb\r\n\r\n", "", State::Malformed);
    // The stray CR sits directly before a proper CR LF, so stripping all trailing CRs from a line
    // would hide it.
    row("bare CR ending the head", post + "Foo: a\r\r\n\r\n", "", State::Malformed);
    row("bare CR in the target", "GET /a\rb HTTP/1.1\r\n\r\n", "", State::Malformed);
    // Needs withNul, since a plain literal would end at the NUL and the row would test a head that
    // merely breaks off.
    row("NUL in a value", post + withNul("Foo: a\0b\r\n\r\n"), "", State::Malformed);
    row("NUL in the target", withNul("GET /a\0 HTTP/1.1\r\n\r\n"), "", State::Malformed);
    // This row and the next two catch comparisons by suffix, by prefix and up to a NUL: the coding
    // has to equal "chunked" as a whole.
    row("coding chunkedchunked", post + "Transfer-Encoding: chunkedchunked\r\n\r\n", "0\r\n\r\n",
        State::Malformed);
    row("coding chunked-false", post + "Transfer-Encoding: chunked-false\r\n\r\n", "0\r\n\r\n",
        State::Malformed);
    row("coding chunked NUL", post + withNul("Transfer-Encoding: chunked\0\r\n\r\n"), "0\r\n\r\n",
        State::Malformed);
    // Chunked framing marks the end of the body only when it is the outermost coding, so it has to
    // come last in the list.
    row("chunked not last", post + "Transfer-Encoding: chunked, gzip\r\n\r\n", "0\r\n\r\n",
        State::Malformed);
    row("empty coding last", post + "Transfer-Encoding: chunked,\r\n\r\n", "0\r\n\r\n",
        State::Malformed);
    // Two framings at once, 5 bytes by length or an empty chunked body, so neither is picked.
    row("coding beside a length", post + "Content-Length: 5\r\nTransfer-Encoding: chunked\r\n\r\n",
        "0\r\n\r\n", State::Malformed);
    row("differing lengths in one field", post + "Content-Length: 3, 4\r\n\r\n", "abc",
        State::Malformed);
    row("signed length", post + "Content-Length: +3\r\n\r\n", "abc", State::Malformed);
    row("empty length", post + "Content-Length:\r\n\r\n", "", State::Malformed);
    // This row and the next two are forms that strtol in base 16 accepts: a prefix, a sign and a
    // leading blank. Only bare hex digits may start a chunk line.
    row("chunk size 0x5", chunked, "0x5\r\nabcde\r\n0\r\n\r\n", State::Malformed);
    row("chunk size +5", chunked, "+5\r\nabcde\r\n0\r\n\r\n", State::Malformed);
    row("chunk size after a blank", chunked, " 5\r\nabcde\r\n0\r\n\r\n", State::Malformed);
    // A blank after the size is refused when the line ends there, yet allowed before an extension,
    // as "0003 ;ext" shows further down.
    row("chunk size before a blank", chunked, "5 \r\nabcde\r\n0\r\n\r\n", State::Malformed);
    row("empty chunk size", chunked, "\r\n", State::Malformed);
    // After "abc" the reader expects the line end and finds "d". Skipping ahead to the next line
    // would hide that size and data disagree.
    row("chunk longer than its size", chunked, "3\r\nabcd\r\n0\r\n\r\n", State::Malformed);
    row("bare CR in a trailer", chunked, "0\r\nT: a\rb\r\n\r\n", State::Malformed);

    row("empty lines before the request line", "\r\n\n\r\nGET / HTTP/1.1\r\n\r\n", "",
        State::Ready);
    row("no Host, HTTP/1.0, bare LF", "GET / HTTP/1.0\nA: 1\n\n", "", State::Ready);
    // Values are looser than names: the bytes 0x01 and 0xE9 pass here, though 0x01 is refused in a
    // name.
    row("blanks and odd bytes in a value", post + "A:\t b\x01\xE9 \t\r\n\r\n", "", State::Ready);
    row("token characters in a name", post + "!#$%&'*+-.^_`|~09az: 1\r\n\r\n", "", State::Ready);
    row("chunked last, any case", post + "Transfer-Encoding: gzip , CHUNKED\r\n\r\n", "0\r\n\r\n",
        State::Ready);
    // Fields of the same name are read as one list, here "gzip, chunked", so chunked is last even
    // though the first field alone would be malformed.
    row("codings over two fields",
        post + "Transfer-Encoding: gzip\r\nTransfer-Encoding: chunked\r\n\r\n", "0\r\n\r\n",
        State::Ready);
    // Repeating a length is harmless as long as all values agree; compare the row with "3, 4"
    // above.
    row("equal lengths", post + "Content-Length: 3, 3\r\nContent-Length: 3\r\n\r\n", "abc",
        State::Ready);
    // Sizes 10, 3 and 11, in upper and lower case and with leading zeros. A wrong digit value
    // would miss a line end and break the request.
    row("chunk sizes in hex, with extensions", chunked,
        "A;x=y\r\n0123456789\r\n0003 ;ext\r\nabc\r\nb\r\n0123456789a\r\n0\r\n\r\n", State::Ready);
    // The folded line would be malformed under POST, but the method is judged first and the rest
    // no longer matters.
    row("other method stays unanswered", "PUT / HTTP/1.1\r\nFoo: a\r\n b\r\n\r\n", "",
        State::Refused);
}

void TestRequestReader::strict() {
    QFETCH(QByteArray, head);
    QFETCH(QByteArray, body);
    QFETCH(State, state);
    RequestReader reader;
    // A Ready row must also contain its whole body, because finished() is checked next.
    QCOMPARE(reader.feed(head + body), state);
    if (state == State::Ready)
        QVERIFY(reader.finished());
    // Fed in two pieces, the head alone first, the verdict on the head is the
    // same; a broken body breaks the request after it.
    RequestReader pieces;
    // The state returned here is left unchecked: it is Ready where only the body is broken. With
    // an empty body the second feed adds no bytes and must still return the standing state.
    pieces.feed(head);
    QCOMPARE(pieces.feed(body), state);
}

void TestRequestReader::limits_data() {
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<State>("state");
    // Ready rows carry 400 just to fill the column; limits() compares it for Malformed rows only.
    QTest::addColumn<int>("status"); // the answer's, when Malformed
    // "GET /" adds 5 bytes, so the line is over the limit by 5 even before a version or a line
    // end.
    const QByteArray longLine = "GET /" + QByteArray(RequestReader::MaxRequestLine, 'a');
    QTest::newRow("request line over 8 KiB, unfinished") << longLine << State::Malformed << 414;
    QTest::newRow("request line over 8 KiB") << longLine + " HTTP/1.1\r\n\r\n"
                                             << State::Malformed << 414;
    QTest::newRow("request line of 100 KiB")
        << "GET /" + QByteArray(100 * 1024, 'a') + " HTTP/1.1\r\n\r\n"
        << State::Malformed << 414;
    // One byte over the limit as well, but with no blank there is no method and no target to be
    // too long, hence 400 and not 414.
    QTest::newRow("8 KiB without a blank: no request line")
        << QByteArray(RequestReader::MaxRequestLine + 1, 'G') << State::Malformed << 400;
    // "GET /" takes 5 bytes and " HTTP/1.1" takes 9, which makes the 14. Without its CR LF the
    // line is exactly MaxRequestLine long and must still pass.
    QTest::newRow("request line just under 8 KiB")
        << "GET /" + QByteArray(RequestReader::MaxRequestLine - 14, 'a') + " HTTP/1.1\r\n\r\n"
        << State::Ready << 400;
    QTest::newRow("header block over 64 KiB")
        << "GET / HTTP/1.1\r\nX: " + QByteArray(RequestReader::MaxHeaderBlock, 'h') + "\r\n\r\n"
        << State::Malformed << 431;
    QTest::newRow("header block of 1 MiB")
        << "GET / HTTP/1.1\r\nX: " + QByteArray(1 << 20, 'h') + "\r\n\r\n"
        << State::Malformed << 431;
    // Empty lines before the request are skipped, but not without end: twice MaxRequestLine bytes
    // of them give 400.
    QTest::newRow("endless empty lines before the request line")
        << QByteArray("\r\n").repeated(RequestReader::MaxRequestLine) << State::Malformed << 400;
    // Each line is 6 bytes, 120,000 in all, so the limit has to hold for the sum of the lines and
    // not just for a single one. The head never ends here.
    QTest::newRow("20,000 short header lines")
        << "GET / HTTP/1.1\r\n" + QByteArray("X: 1\r\n").repeated(20000) << State::Malformed << 431;
    // The number does not fit in 32 bits. Reaching Ready with three body bytes shows that the
    // length is accepted without the body being there.
    QTest::newRow("huge length is only counted")
        << QByteArray("POST / HTTP/1.1\r\nContent-Length: 999999999999\r\n\r\nabc") << State::Ready
        << 400;
    // The value of these digits is still 0, so it is the length of the line that has to stop the
    // reader, with no line end in sight.
    QTest::newRow("overlong chunk size")
        << "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n" +
               QByteArray(RequestReader::MaxChunkLine + 1, '0')
        << State::Malformed << 400;
}

void TestRequestReader::limits() {
    QFETCH(QByteArray, bytes);
    QFETCH(State, state);
    QFETCH(int, status);
    RequestReader reader;
    QCOMPARE(reader.feed(bytes), state);
    if (state == State::Malformed)
        QCOMPARE(reader.errorStatus(), status);
    // Fed as a client sends it, in pieces, the verdict is the same.
    RequestReader pieces;
    // Stops at the first Malformed, which may come well before the input ends; mid() shortens the
    // last piece to what is left.
    for (qsizetype at = 0; at < bytes.size() && pieces.state() != State::Malformed; at += 1460)
        pieces.feed(bytes.mid(at, 1460));
    // Asks state() because the loop may have ended early and the value returned by feed() was not
    // kept.
    QCOMPARE(pieces.state(), state);
    if (state == State::Malformed)
        QCOMPARE(pieces.errorStatus(), status);
}

// Pairs a request target as it was sent with the document path expected from it.
void TestRequestReader::document_data() {
    QTest::addColumn<QByteArray>("target");
    QTest::addColumn<QByteArray>("document");
    QTest::newRow("query dropped")
        << QByteArray("/news/index.html?id=5") << QByteArray("/news/index.html");
    QTest::newRow("root") << QByteArray("/") << QByteArray("/");
    QTest::newRow("backslashes") << QByteArray("\\dir\\page.htm") << QByteArray("/dir/page.htm");
    QTest::newRow("absolute") << QByteArray("http://example.com:8080/a/b?x") << QByteArray("/a/b");
    QTest::newRow("absolute without path") << QByteArray("http://example.com") << QByteArray("/");
    QTest::newRow("absolute with backslashes") << QByteArray("http:\\\\h\\p") << QByteArray("/p");
    QTest::newRow("no leading slash") << QByteArray("page.htm") << QByteArray("/page.htm");
    // Stays as it is, although other targets without a leading slash get one.
    QTest::newRow("star") << QByteArray("*") << QByteArray("*");
    QTest::newRow("fragment in last segment") << QByteArray("/a/b#frag") << QByteArray("/a/b");
    // A slash follows the hash, so it is part of a directory name; cutting there would leave "/a"
    // and lose the last segment.
    QTest::newRow("hash in earlier segment stays") << QByteArray("/a#b/c") << QByteArray("/a#b/c");
    QTest::newRow("no percent-decoding") << QByteArray("/a%20b") << QByteArray("/a%20b");
    // The target starts with a slash, so "://" further in does not make "/x" a scheme, and no host
    // is removed.
    QTest::newRow("not a scheme") << QByteArray("/x://y") << QByteArray("/x://y");
    QTest::newRow("empty") << QByteArray() << QByteArray("/");
    QTest::newRow("control bytes kept") << QByteArray("/a\rb\x01") << QByteArray("/a\rb\x01");
}

void TestRequestReader::document() {
    QFETCH(QByteArray, target);
    QFETCH(QByteArray, document);
    QCOMPARE(documentOf(target), document);
}

// Supplies a main() that runs the slots without creating an application object; nothing here needs
// an event loop.
QTEST_APPLESS_MAIN(TestRequestReader)
#include "test_request_reader.moc"
