// The CGI script's dump text and its choice of where to send the browser.
#include "cgi/cgi_dump.h"

#include <QByteArray>
#include <QList>
#include <QTest>

using namespace vantorel::cgi;

namespace {

// A text that ends in a line feed splits into one empty piece too many, which is dropped so that
// sizes count real lines: "a\nb\n" gives two entries. Empty lines in the middle stay and are
// counted.
QList<QByteArray> lines(const std::string& text) {
    QList<QByteArray> out = QByteArray::fromStdString(text).split('\n');
    if (!out.isEmpty() && out.last().isEmpty())
        out.removeLast();
    return out;
}

} // namespace

class TestCgiDump : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Each row gives the query, the Host header and the path to send the browser to. A target of
    // "/" is the fallback for a query that does not lead to this server, and also the plain result
    // for an address of this server without a path.
    void redirect_data() {
        QTest::addColumn<QByteArray>("query");
        QTest::addColumn<QByteArray>("host");
        QTest::addColumn<QByteArray>("target");
        QTest::newRow("own server") << QByteArray("http://127.0.0.1/news/index.html")
                                    << QByteArray("127.0.0.1") << QByteArray("/news/index.html");
        // Scheme and host are compared without regard to case, but the port has to match too. What
        // follows the host is kept as it came, query included.
        QTest::newRow("own server with port, any case")
            << QByteArray("HTTP://Site.Example:8081/a?b=1") << QByteArray("site.example:8081")
            << QByteArray("/a?b=1");
        QTest::newRow("own server, no path")
            << QByteArray("http://127.0.0.1") << QByteArray("127.0.0.1") << QByteArray("/");
        QTest::newRow("path only")
            << QByteArray("/page.html") << QByteArray("127.0.0.1") << QByteArray("/page.html");
        // The blank becomes %20, and the bytes E9 and 7F become %E9 and %7F, so the target is
        // plain printable ASCII.
        QTest::newRow("blanks and bytes encoded")
            << QByteArray("/a b\xE9\x7F") << QByteArray("h") << QByteArray("/a%20b%E9%7F");
        QTest::newRow("IPv6 server") << QByteArray("http://[2001:db8::1]:8081/a")
                                     << QByteArray("[2001:db8::1]:8081") << QByteArray("/a");
        // The brackets may arrive as %5B and %5d, with hex digits in either case, and must still
        // match the literal brackets of the Host header.
        QTest::newRow("IPv6 server, brackets encoded by the web server")
            << QByteArray("http://%5B2001:DB8::1%5d/a") << QByteArray("[2001:db8::1]")
            << QByteArray("/a");
        QTest::newRow("other IPv6 server") << QByteArray("http://[2001:db8::2]/a")
                                           << QByteArray("[2001:db8::1]") << QByteArray("/");
        QTest::newRow("other host")
            << QByteArray("http://evil.example/x") << QByteArray("127.0.0.1") << QByteArray("/");
        QTest::newRow("other port")
            << QByteArray("http://127.0.0.1:9/x") << QByteArray("127.0.0.1") << QByteArray("/");
        // What stands before the @ is user information, so the host here is evil.example although
        // the text begins with this server's address.
        QTest::newRow("user part hiding a host") << QByteArray("http://127.0.0.1@evil.example/")
                                                 << QByteArray("127.0.0.1") << QByteArray("/");
        // Browsers read a backslash in such an address as a slash, which ends the host at
        // evil.example. Taking the part after the @ as the host would wrongly match the Host
        // header.
        QTest::newRow("backslash after host") << QByteArray("http://evil.example\\@127.0.0.1/")
                                              << QByteArray("127.0.0.1") << QByteArray("/");
        // Two leading slashes start a host name, not a path, so a query that begins with a slash
        // is not enough to count as a path. The next row is the same case with a backslash as the
        // second character.
        QTest::newRow("scheme-relative")
            << QByteArray("//evil.example/") << QByteArray("h") << QByteArray("/");
        QTest::newRow("slash backslash")
            << QByteArray("/\\evil.example/") << QByteArray("h") << QByteArray("/");
        QTest::newRow("other scheme")
            << QByteArray("javascript:alert(1)") << QByteArray("h") << QByteArray("/");
        // Without a Host header there is nothing to compare the address with, so even a plausible
        // one falls back to "/".
        QTest::newRow("no Host header")
            << QByteArray("http://127.0.0.1/x") << QByteArray() << QByteArray("/");
        QTest::newRow("empty query") << QByteArray() << QByteArray("h") << QByteArray("/");
        // CR and LF are encoded, so the text stays within one header line of the answer. The colon
        // and the equals sign pass unchanged.
        QTest::newRow("header injection") << QByteArray("/x\r\nSet-Cookie: a=1") << QByteArray("h")
                                          << QByteArray("/x%0D%0ASet-Cookie:%20a=1");
    }
    void redirect() {
        QFETCH(QByteArray, query);
        QFETCH(QByteArray, host);
        QFETCH(QByteArray, target);
        QCOMPARE(QByteArray::fromStdString(redirectTarget(query.toStdString(), host.toStdString())),
                 target);
    }

    void dumpHoldsEveryVariableAndTheProxyLine() {
        const QList<QByteArray> dump = lines(dumpText(
            {
                {"REMOTE_ADDR", "192.0.2.7"},
                {"HTTP_X_FORWARDED_FOR", "203.0.113.9, 198.51.100.1"},
                {"HTTP_COOKIE", "session=s3cr3t"},
                {"HTTP_AUTHORIZATION", "Basic dXNlcjpwYXNz"},
                {"HTTP_PROXY_AUTHORIZATION", ""},
                {"HTTP_VIA", "1.1 proxy.example"},
                {"HTTP_USER_AGENT", "a\r\nProxy: none\x1A"},
            },
            "/page.html"));
        // Seven variables, the proxy line and the target line make nine. The variables come out in
        // name order, not in the order given here.
        QCOMPARE(dump.size(), 9);
        // Credentials are replaced by their length: "Basic " is 6 bytes and the rest 12, which
        // makes 18. An empty value, as in dump[2], still gets its line with 0 bytes.
        QCOMPARE(dump[0], QByteArray("HTTP_AUTHORIZATION=(hidden, 18 bytes)"));
        QCOMPARE(dump[1], QByteArray("HTTP_COOKIE=(hidden, 14 bytes)"));
        QCOMPARE(dump[2], QByteArray("HTTP_PROXY_AUTHORIZATION=(hidden, 0 bytes)"));
        // With the line break encoded, a header value cannot add a "Proxy:" line of its own to the
        // dump. The blank stays as it is here, unlike in a redirect target.
        QCOMPARE(dump[3], QByteArray("HTTP_USER_AGENT=a%0D%0AProxy: none%1A"));
        QCOMPARE(dump[6], QByteArray("REMOTE_ADDR=192.0.2.7"));
        QCOMPARE(dump[7], QByteArray("Proxy: X-Forwarded-For: 203.0.113.9, 198.51.100.1; "
                                     "Via: 1.1 proxy.example"));
        QCOMPARE(dump[8], QByteArray("Sent on to: /page.html"));
    }

    void dumpSaysWhenThereIsNoProxy() {
        const QList<QByteArray> dump = lines(dumpText({{"REMOTE_ADDR", "192.0.2.7"}}, "/"));
        // One variable, the proxy line and the target line: the proxy line is written even when
        // there is nothing to report.
        QCOMPARE(dump.size(), 3);
        QVERIFY(dump[1].startsWith("Proxy: none"));
    }
};

QTEST_APPLESS_MAIN(TestCgiDump)
#include "test_cgi_dump.moc"
