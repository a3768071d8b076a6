/*
 * Feeds raw bytes to a RequestReader and checks the state it returns along with the method, target
 * and header block gathered so far. A reader starts undecided, answers Incomplete while more bytes
 * are needed, and settles on Ready or Refused. The tables cover request forms, bodies and size
 * limits, and one test splits the input into single bytes. The last table checks documentOf, which
 * turns a request target into a document path without a reader.
 */
#include "core/http_request.h"

#include <QTest>

using namespace vantorel;
using State = RequestReader::State;

// Lets State be a column type in the data tables, which hold their values as QVariant. The macro
// has to stand outside any namespace, hence the full name.
Q_DECLARE_METATYPE(vantorel::RequestReader::State)

class TestRequestReader : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Qt Test pairs the slots by name: the one ending in _data fills the table, and its partner
    // then runs once for each row.
    void reads_data();
    void reads();
    void fedByteByByte();
    void limits_data();
    void limits();
    void document_data();
    void document();
};

// The last three columns are what the reader holds when feed returns, so rows that end Incomplete
// or Refused show how far it got.
void TestRequestReader::reads_data() {
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<State>("state");
    QTest::addColumn<QByteArray>("method");
    QTest::addColumn<QByteArray>("target");
    QTest::addColumn<QByteArray>("headers");

    QTest::newRow("get") << QByteArray("GET /a?b HTTP/1.1\r\nHost: x\r\n\r\n") << State::Ready
                         << QByteArray("GET") << QByteArray("/a?b")
                         << QByteArray("Host: x\r\n\r\n");
    QTest::newRow("bare LF lines get CR LF")
        << QByteArray("HEAD / HTTP/1.0\nA: 1\nB: 2\n\n") << State::Ready << QByteArray("HEAD")
        << QByteArray("/") << QByteArray("A: 1\r\nB: 2\r\n\r\n");
    // The method is raised to upper case. A request without headers still has a header block,
    // which is the CR LF of the empty line.
    QTest::newRow("lower-case method")
        << QByteArray("get /x HTTP/1.1\r\n\r\n") << State::Ready << QByteArray("GET")
        << QByteArray("/x") << QByteArray("\r\n");
    // The target is what lies between the method and the version, so a blank inside it does not
    // cut it short.
    QTest::newRow("target with blanks keeps them")
        << QByteArray("GET /a b HTTP/1.1\r\n\r\n") << State::Ready << QByteArray("GET")
        << QByteArray("/a b") << QByteArray("\r\n");
    QTest::newRow("no version") << QByteArray("GET /x\r\n\r\n") << State::Ready << QByteArray("GET")
                                << QByteArray("/x") << QByteArray("\r\n");
    QTest::newRow("post with length")
        << QByteArray("POST /f HTTP/1.1\r\nContent-Length: 5\r\n\r\nhello") << State::Ready
        << QByteArray("POST") << QByteArray("/f") << QByteArray("Content-Length: 5\r\n\r\n");
    // Five of the six announced bytes have come. The headers are complete, but the request is not
    // Ready until the body is in.
    QTest::newRow("post body still coming")
        << QByteArray("POST /f HTTP/1.1\r\nContent-Length: 6\r\n\r\nhello") << State::Incomplete
        << QByteArray("POST") << QByteArray("/f") << QByteArray("Content-Length: 6\r\n\r\n");
    // Neither a length nor a transfer coding means an empty body, so the reader does not wait for
    // more bytes.
    QTest::newRow("post without length has no body")
        << QByteArray("POST /f HTTP/1.1\r\nHost: x\r\n\r\n") << State::Ready << QByteArray("POST")
        << QByteArray("/f") << QByteArray("Host: x\r\n\r\n");
    // Chunk sizes are hexadecimal, so A announces ten bytes, and the text after the semicolon is
    // ignored. The trailer line T: 1 is read past and does not join the header block.
    QTest::newRow("chunked body dropped")
        << QByteArray("POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n"
                      "3;x=y\r\nabc\r\nA\r\n0123456789\r\n0\r\nT: 1\r\n\r\n")
        << State::Ready << QByteArray("POST") << QByteArray("/")
        << QByteArray("Transfer-Encoding: chunked\r\n\r\n");
    // The data is whole, but only a chunk of size 0 ends a chunked body.
    QTest::newRow("chunked without last chunk")
        << QByteArray("POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n")
        << State::Incomplete << QByteArray("POST") << QByteArray("/")
        << QByteArray("Transfer-Encoding: chunked\r\n\r\n");
    // Header lines enter the block as they are completed, before the empty line that ends them.
    QTest::newRow("headers unfinished")
        << QByteArray("GET / HTTP/1.1\r\nHost: x\r\n") << State::Incomplete << QByteArray("GET")
        << QByteArray("/") << QByteArray("Host: x\r\n");
    // An unsupported method is refused at the request line: the method is kept, while target and
    // headers stay empty. The next row shows that the end of the headers is not waited for.
    QTest::newRow("put refused") << QByteArray("PUT / HTTP/1.1\r\n\r\n") << State::Refused
                                 << QByteArray("PUT") << QByteArray() << QByteArray();
    QTest::newRow("options refused") << QByteArray("OPTIONS * HTTP/1.1\r\n") << State::Refused
                                     << QByteArray("OPTIONS") << QByteArray() << QByteArray();
    QTest::newRow("no blank refused") << QByteArray("GET\r\n\r\n") << State::Refused << QByteArray()
                                      << QByteArray() << QByteArray();
    // The length is judged after the headers are read, so target and header block are filled in
    // although the request is refused. The digits must make up the whole value: 5x is not taken as
    // 5.
    QTest::newRow("bad length refused")
        << QByteArray("POST / HTTP/1.1\r\nContent-Length: 5x\r\n\r\n") << State::Refused
        << QByteArray("POST") << QByteArray("/") << QByteArray("Content-Length: 5x\r\n\r\n");
    // Two different lengths leave the end of the body undefined, so neither is picked.
    QTest::newRow("conflicting lengths refused")
        << QByteArray("POST / HTTP/1.1\r\nContent-Length: 5\r\nContent-Length: 6\r\n\r\n")
        << State::Refused << QByteArray("POST") << QByteArray("/")
        << QByteArray("Content-Length: 5\r\nContent-Length: 6\r\n\r\n");
    QTest::newRow("unknown coding refused")
        << QByteArray("POST / HTTP/1.1\r\nTransfer-Encoding: gzip\r\n\r\n") << State::Refused
        << QByteArray("POST") << QByteArray("/") << QByteArray("Transfer-Encoding: gzip\r\n\r\n");
    QTest::newRow("bad chunk size refused")
        << QByteArray("POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n")
        << State::Refused << QByteArray("POST") << QByteArray("/")
        << QByteArray("Transfer-Encoding: chunked\r\n\r\n");
}

void TestRequestReader::reads() {
    QFETCH(QByteArray, bytes);
    QFETCH(State, state);
    QFETCH(QByteArray, method);
    QFETCH(QByteArray, target);
    QFETCH(QByteArray, headers);
    RequestReader reader;
    QCOMPARE(reader.feed(bytes), state);
    QCOMPARE(reader.request().method, method);
    QCOMPARE(reader.request().target, target);
    QCOMPARE(reader.request().headerBlock, headers);
    // Once decided, whatever else arrives changes nothing.
    if (state != State::Incomplete)
        QCOMPARE(reader.feed("GET /more HTTP/1.1\r\n\r\n"), state);
}

// The same reader takes the request in pieces of one byte, so line ends, chunk sizes and chunk
// data are all split between calls. Ready may come with the very last byte and not before.
void TestRequestReader::fedByteByByte() {
    const QByteArray bytes("POST /p HTTP/1.1\r\nTransfer-Encoding: chunked\r\nX: y\r\n\r\n"
                           "4\r\nwxyz\r\n0\r\n\r\n");
    RequestReader reader;
    for (qsizetype i = 0; i < bytes.size(); ++i) {
        const State s = reader.feed(bytes.constData() + i, 1);
        QCOMPARE(s, i + 1 == bytes.size() ? State::Ready : State::Incomplete);
    }
    QCOMPARE(reader.request().target, QByteArray("/p"));
    QCOMPARE(reader.request().headerBlock,
             QByteArray("Transfer-Encoding: chunked\r\nX: y\r\n\r\n"));
}

void TestRequestReader::limits_data() {
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<State>("state");
    // Five bytes over the limit and no line end: the refusal must come from the length alone, or a
    // client could make the reader store an endless line.
    const QByteArray longLine = "GET /" + QByteArray(RequestReader::MaxRequestLine, 'a');
    QTest::newRow("request line over 8 KiB, unfinished") << longLine << State::Refused;
    QTest::newRow("request line over 8 KiB") << longLine + " HTTP/1.1\r\n\r\n" << State::Refused;
    // "GET /" is 5 bytes and " HTTP/1.1" is 9, which explains the 14. The line is exactly
    // MaxRequestLine bytes long without its CR LF, and that still passes.
    QTest::newRow("request line just under 8 KiB")
        << "GET /" + QByteArray(RequestReader::MaxRequestLine - 14, 'a') + " HTTP/1.1\r\n\r\n"
        << State::Ready;
    QTest::newRow("header block over 64 KiB")
        << "GET / HTTP/1.1\r\nX: " + QByteArray(RequestReader::MaxHeaderBlock, 'h') + "\r\n\r\n"
        << State::Refused;
    // 11000 lines of 6 bytes make 66000, more than the 65536 of 64 KiB. The limit covers the block
    // as a whole, and it acts before the empty line arrives.
    QTest::newRow("many short header lines over 64 KiB")
        << "GET / HTTP/1.1\r\n" + QByteArray("X: 1\r\n").repeated(11000) << State::Refused;
    // The number does not fit in 32 bits, and no limit on the body refuses it. The reader just
    // goes on waiting after the first three bytes.
    QTest::newRow("huge length is only counted")
        << QByteArray("POST / HTTP/1.1\r\nContent-Length: 999999999999\r\n\r\nabc")
        << State::Incomplete;
    // Zeros are valid hex digits and never make the value too large, so it is the length of the
    // size line that refuses this one.
    QTest::newRow("overlong chunk size")
        << "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n" +
               QByteArray(RequestReader::MaxChunkLine + 1, '0')
        << State::Refused;
}

void TestRequestReader::limits() {
    QFETCH(QByteArray, bytes);
    QFETCH(State, state);
    RequestReader reader;
    QCOMPARE(reader.feed(bytes), state);
}

void TestRequestReader::document_data() {
    QTest::addColumn<QByteArray>("target");
    QTest::addColumn<QByteArray>("document");
    // The query is cut off at the question mark, and the path before it is left alone.
    QTest::newRow("query dropped")
        << QByteArray("/news/index.html?id=5") << QByteArray("/news/index.html");
    QTest::newRow("root") << QByteArray("/") << QByteArray("/");
    QTest::newRow("backslashes") << QByteArray("\\dir\\page.htm") << QByteArray("/dir/page.htm");
    QTest::newRow("absolute") << QByteArray("http://example.com:8080/a/b?x") << QByteArray("/a/b");
    QTest::newRow("absolute without path") << QByteArray("http://example.com") << QByteArray("/");
    QTest::newRow("absolute with backslashes") << QByteArray("http:\\\\h\\p") << QByteArray("/p");
    QTest::newRow("no leading slash") << QByteArray("page.htm") << QByteArray("/page.htm");
    // The star is the one target here that gets no leading slash, unlike page.htm above.
    QTest::newRow("star") << QByteArray("*") << QByteArray("*");
    QTest::newRow("fragment in last segment") << QByteArray("/a/b#frag") << QByteArray("/a/b");
    // A # counts as the start of a fragment only after the last slash, so here it remains part of
    // a folder name.
    QTest::newRow("hash in earlier segment stays") << QByteArray("/a#b/c") << QByteArray("/a#b/c");
    QTest::newRow("no percent-decoding") << QByteArray("/a%20b") << QByteArray("/a%20b");
    // The text before :// already contains a slash, so it is no scheme and nothing is stripped.
    QTest::newRow("not a scheme") << QByteArray("/x://y") << QByteArray("/x://y");
    QTest::newRow("empty") << QByteArray() << QByteArray("/");
    // Control bytes pass through unchanged, so whoever writes the document out has to be ready for
    // a CR in it.
    QTest::newRow("control bytes kept") << QByteArray("/a\rb\x01") << QByteArray("/a\rb\x01");
}

void TestRequestReader::document() {
    QFETCH(QByteArray, target);
    QFETCH(QByteArray, document);
    QCOMPARE(documentOf(target), document);
}

// The tests call plain code without timers or sockets, so no application object is created.
QTEST_APPLESS_MAIN(TestRequestReader)
#include "test_request_reader.moc"
