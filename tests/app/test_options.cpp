// The command line's refusals: each names the option and the value it
// could not take.
#include "app/options.h"

#include <QtTest>

using namespace vantorel;

namespace {

// The program's name, then `arguments`.
QStringList commandLine(std::initializer_list<const char*> arguments) {
    QStringList out{QStringLiteral("Vantorel_lite")};
    for (const char* a : arguments)
        out.append(QString::fromLatin1(a));
    return out;
}

} // namespace

// Refusals are compared with the whole error text, so a change of wording in the options has to be
// made here too. What is accepted is checked by the fields it sets.
class TestOptions : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void refusals_data() {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("error");
        // Rows give only what follows the program's name; commandLine() puts the name in front,
        // where parseOptions() expects it.
        const auto row = [](const char* name, std::initializer_list<const char*> arguments,
                            const char* error) {
            QTest::newRow(name) << commandLine(arguments) << QString::fromLatin1(error);
        };
        row("port out of range", {"--port", "0"}, "--port: '0' is not a port from 1 to 65535");
        row("whois port", {"--whois-port", "x"}, "--whois-port: 'x' is not a port from 1 to 65535");
        // Nothing follows the option here, whereas the row "empty dump file" does give a value, an
        // empty one, and is refused for that.
        row("no value", {"--port"}, "--port needs a value");
        row("unknown", {"--bogus"}, "unknown option '--bogus'");
        row("export form", {"--export", "xml"}, "--export: 'xml' is neither json nor csv");
        row("report position", {"--report", "abc"}, "--report: 'abc' is not a visit position");
        row("log alone", {"--log", "x"}, "--log goes with --export or --report");
        row("trace mode", {"--trace-mode", "x"}, "--trace-mode: 'x' is neither echo nor step");
        row("trace reuse", {"--trace-reuse", "-1"},
            "--trace-reuse: '-1' is not a number of seconds from 0 to 86400");
        row("test capacity", {"--test-log-capacity", "0"},
            "--test-log-capacity: '0' is not a number");
        row("empty dump file", {"--dump-file", ""}, "--dump-file needs a file name");
        row("locate nothing", {"--locate"}, "--locate needs an address, or - for stdin");
        // One or two of the three TLS options get the same answer, whichever is left out.
        row("TLS port alone", {"--tls-port", "8443"},
            "--tls-port, --tls-cert and --tls-key go together");
        row("TLS without a key", {"--tls-port", "8443", "--tls-cert", "c.pem"},
            "--tls-port, --tls-cert and --tls-key go together");
        row("HTTP off without HTTPS", {"--port", "off"},
            "--port off leaves HTTPS alone: it needs --tls-port, and no other --port");
        // The TLS options are complete here, so the second --port is the only thing left to
        // refuse.
        row("HTTP off and on",
            {"--port", "off", "--port", "8090", "--tls-port", "8443", "--tls-cert", "c.pem",
             "--tls-key", "k.pem"},
            "--port off leaves HTTPS alone: it needs --tls-port, and no other --port");
        // The first range is good, and the message quotes only the part after the comma that is
        // not.
        row("trusted proxy not a range", {"--trusted-proxy", "10.0.0.0/8,proxy"},
            "--trusted-proxy: 'proxy' is no address range (CIDR, such as 192.0.2.0/24 or "
            "2001:db8::/32)");
        // The Cyrillic name reaches the parser as six Latin-1 characters, one for each UTF-8 byte,
        // none of them ASCII. The empty name would leave its row without a label, so it is given
        // one.
        for (const char* name : {"", "web 1", "web/1", "веб", "a\x01"})
            row(name[0] ? name : "empty instance", {"--instance", name},
                "--instance: a name of 1 to 64 letters, digits and . _ : -");
        row("instance too long",
            {"--instance", "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa"},
            "--instance: a name of 1 to 64 letters, digits and . _ : -");
        // Both arguments are wrong, and the error of the earlier one must not be replaced by that
        // of the later.
        row("first error wins", {"--port", "0", "--bogus"},
            "--port: '0' is not a port from 1 to 65535");
    }
    void refusals() {
        QFETCH(QStringList, arguments);
        QFETCH(QString, error);
        QCOMPARE(parseOptions(arguments).error, error);
    }

    void accepted() {
        // The second --port comes after --locate, so it is an address and the port stays 8090. A
        // trace reuse of 0 is the lowest value taken, next to the refused -1.
        const ParsedOptions parsed = parseOptions(
            commandLine({"--headless", "--port", "8090", "--trace-mode", "step", "--trace-reuse",
                         "0", "--pass-query", "--locate", "--port", "1.2.3.4"}));
        QVERIFY(parsed.error.isEmpty());
        Settings settings;
        // Checked before applyTo(), so that the true seen after it can only come from
        // --pass-query.
        QVERIFY(!settings.PassQuery); // off unless asked for
        parsed.options.applyTo(settings);
        QVERIFY(settings.PassQuery);
        QCOMPARE(parsed.options.port, 8090);
        QCOMPARE(parsed.options.traceMode, TraceMode::Step);
        QCOMPARE(parsed.options.traceReuseSeconds, 0);
        // After --locate everything is an address.
        QCOMPARE(parsed.options.mode, Options::Mode::Locate);
        // mid(1) drops the program's name, which is not among the addresses.
        QCOMPARE(parsed.options.locateAddresses, commandLine({"--port", "1.2.3.4"}).mid(1));

        // --port off stands before the certificate and the key, so whether the options fit
        // together can be judged only after the last of them.
        const ParsedOptions httpsAlone = parseOptions(commandLine(
            {"--tls-port", "8443", "--port", "off", "--tls-cert", "c.pem", "--tls-key", "k.pem"}));
        QVERIFY(httpsAlone.error.isEmpty());
        QVERIFY(httpsAlone.options.httpOff);
        QVERIFY(!httpsAlone.options.port);
    }
};

QTEST_GUILESS_MAIN(TestOptions)
#include "test_options.moc"
