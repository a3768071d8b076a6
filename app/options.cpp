/*
 * Turns the command line into an Options value or one error text, and later lays those options
 * over the run's settings and log. parseOptions walks the arguments with an ArgumentReader,
 * offering each option to the mode reader and then to the settings reader; both write into the
 * same ParsedOptions, whose first error stops the walk. Rules that join several options are
 * checked after the walk, when their order no longer matters. Values that were not given stay
 * empty optionals, so applyTo can leave the existing setting alone.
 */
#include "options.h"

#include "core/visit_log.h"

#include "core/whole_number.h"

#include <QFile>
#include <QHostAddress>

#include <algorithm>
#include <limits>

namespace vantorel {
namespace {

// A number's text on the command line: blanks around it are allowed.
QByteArray numberText(const QString& text) {
    return text.trimmed().toLatin1();
}

// Port 0 is outside the range, so it is refused and never means "let the system choose": ' 8080 '
// gives 8080, while '0' and '65536' give nullopt.
std::optional<qint32> portNumber(const QString& text) {
    const auto value = readWholeNumber(numberText(text), 1, 65535);
    return value ? std::optional<qint32>(qint32(*value)) : std::nullopt;
}

// Texts from the command line become the program's 8-bit texts as the
// system hands them to us (file names stay in the locale's bytes).
QByteArray localBytes(const QString& text) {
    return QFile::encodeName(text);
}

// "[ADDRESS:]PORT", the address an IPv4 one; loopback when none is named.
std::optional<ViewPlace> viewPlace(const QString& text) {
    ViewPlace place;
    const qsizetype colon = text.lastIndexOf(u':');
    if (colon >= 0) {
        bool ok = false;
        const QHostAddress address(text.left(colon));
        place.address = address.toIPv4Address(&ok);
        if (!ok || address.protocol() != QAbstractSocket::IPv4Protocol)
            return std::nullopt;
    }
    const std::optional<qint32> port = portNumber(text.mid(colon + 1));
    if (!port)
        return std::nullopt;
    place.port = *port;
    return place;
}

} // namespace

QByteArray ViewPlace::addressText() const {
    return QHostAddress(address).toString().toLatin1();
}

// Call it before the settings are put to use: it overwrites just the fields whose option was given
// and leaves the others at what the caller's Settings already hold.
void Options::applyTo(Settings& settings) const {
    if (port)
        settings.ListenPort = *port;
    if (serverAddress)
        settings.ServerAddress = *serverAddress;
    if (scriptPath)
        settings.ScriptPath = *scriptPath;
    if (traceMode)
        settings.Mode = *traceMode;
    if (dumpFile)
        settings.DumpFile = *dumpFile;
    // A plain bool with no "not given" state, so it is written every time: without --pass-query
    // this sets false, whatever the settings held before.
    settings.PassQuery = passQuery;
    if (whoisHost || whoisPort) {
        // Host and port are set together as one server, so the current pair is read first: with
        // --whois-port 4343 alone, the host stays as it was.
        Settings::WhoisServer server = settings.whoisServer();
        if (whoisHost)
            server.Host = *whoisHost;
        if (whoisPort)
            server.Port = *whoisPort;
        settings.setWhoisServer(server);
    }
}

void Options::applyTo(VisitLog& log) const {
    if (testCapacity)
        log.setCapacity(*testCapacity);
    // Passed on every run; without the test option it is the default 0.
    log.setSwitchStop(testSwitchStop);
}

// The defaults are typed into the text by hand, so a default changed elsewhere must be changed
// here as well. The two --test- options are read by the parser but not listed.
QString usageText() {
    return QStringLiteral(
        "Usage: Vantorel_lite [--headless] [OPTION...]\n"
        "       Vantorel_lite --locate ADDR...|-\n"
        "       Vantorel_lite --agent USER-AGENT...|-\n"
        "       Vantorel_lite --report POSITION [--log DIR]\n"
        "       Vantorel_lite --export json|csv [--log DIR]\n"
        "\n"
        "  --headless              run without a window; status lines go to stdout\n"
        "  --port N|off            listen for HTTP on port N (default 8080); off: HTTPS alone,\n"
        "                          on --tls-port\n"
        "  --server-address URL    base address of the real web server (default http://127.0.0.1)\n"
        "  --script-path PATH      directory of getenv.exe on that server (default /www/)\n"
        "  --pass-query            send the request's query on to the real page as well\n"
        "                          (default: the document alone)\n"
        "  --view [ADDRESS:]PORT   show the log in a browser at http://ADDRESS:PORT/\n"
        "                          (ADDRESS 127.0.0.1 unless named; off loopback the\n"
        "                          address printed at start-up carries the access token,\n"
        "                          and with --tls-port it is served over HTTPS)\n"
        "  --whois-host HOST       whois server (default whois.iana.org, whose referral to the\n"
        "                          registry is followed; any other server is asked alone)\n"
        "  --whois-port N          whois port (default 43)\n"
        "  --trace-mode echo|step  route trace mode (default echo)\n"
        "  --trace-reuse SECONDS   a visit from an address traced within SECONDS takes that\n"
        "                          route, sending no packet (default 600; 0 traces every visit)\n"
        "  --tls-port N --tls-cert FILE --tls-key FILE\n"
        "                          listen for HTTPS on port N too, with the certificate\n"
        "                          chain and key in the PEM FILEs (read again on SIGHUP)\n"
        "  --trusted-proxy CIDR[,CIDR...]\n"
        "                          proxies in front (HAProxy, nginx, a CDN's ranges) whose PROXY\n"
        "                          header, Forwarded or X-Forwarded-For names the visitor;\n"
        "                          from any other peer those are only text (default none)\n"
        "  --dump-file PATH        where getenv.exe leaves the environment\n"
        "                          (default /var/lib/vantorel-lite/dump/getevn.zelto)\n"
        "  --visits-out PATH|-     append each visit, once investigated, as a JSON line to\n"
        "                          PATH (reopened on SIGHUP) or stdout\n"
        "  --instance NAME         the \"instance\" of those lines, which tells the servers\n"
        "                          that ship into one table apart (default the host name;\n"
        "                          up to 64 letters, digits and . _ : -)\n"
        "  --locate ADDR...        print each address's location code and place, tab-separated,\n"
        "                          from the reference files in the working directory;\n"
        "                          '-' reads one address per line from stdin\n"
        "  --agent USER-AGENT...   print what each User-Agent says: browser, its major version,\n"
        "                          system, its major version, device (desktop, phone, tablet,\n"
        "                          bot) and bot or human, tab-separated; '-' reads one per\n"
        "                          line from stdin\n"
        "  --export json|csv       print the stores of the working directory on stdout\n"
        "  --report POSITION       print the report of the visit at POSITION (from 0) as JSON\n"
        "  --log DIR               the log folder --export and --report read (default ./Data),\n"
        "                          e.g. an archive: Data/Archive/YYYYMMDD-hhmmss\n"
        "  --help                  this text\n");
}

namespace {

// The command line read one option at a time; the first error ends it.
class ArgumentReader {
public:
    // Both arguments are kept by reference, so the list and the result must outlive the reader.
    ArgumentReader(const QStringList& arguments, ParsedOptions& parsed)
        : arguments_(arguments), parsed_(parsed) {}

    // Steps before it tests, and i_ starts at 0, so the first call lands on index 1 and the
    // program's own name is skipped. An error recorded while reading one option ends the loop
    // here.
    bool next() { return ++i_ < arguments_.size() && parsed_.error.isEmpty(); }
    const QString& arg() const { return arguments_[i_]; }
    // Everything after the current option.
    QStringList rest() const { return arguments_.mid(i_ + 1); }
    void fail(const QString& error) { parsed_.error = error; }

    // The option's value, the next argument; none, with the error, at the end.
    std::optional<QString> value() {
        // At the end i_ stays put, so arg() still names the option in the message.
        if (i_ + 1 >= arguments_.size()) {
            fail(QStringLiteral("%1 needs a value").arg(arg()));
            return std::nullopt;
        }
        // The next argument is taken whatever it looks like, a leading dash included. That is how
        // '--visits-out -' works, and also why '--script-path --headless' takes '--headless' as
        // the path.
        return arguments_[++i_];
    }
    // The next argument without taking it; empty at the end.
    QString peek() const { return i_ + 1 < arguments_.size() ? arguments_[i_ + 1] : QString(); }
    void port(std::optional<qint32>& target) {
        const QString option = arg(); // value() moves on to the value
        if (const auto v = value()) {
            // A bad number empties the target, even one filled by an earlier use of the option,
            // and the error goes with it. When the value is missing the target is untouched and
            // value() has already set the message.
            target = portNumber(*v);
            if (!target)
                fail(QStringLiteral("%1: '%2' is not a port from 1 to 65535").arg(option, *v));
        }
    }
    void text(std::optional<QByteArray>& target) {
        if (const auto v = value())
            target = localBytes(*v);
    }

private:
    const QStringList& arguments_;
    ParsedOptions& parsed_;
    qsizetype i_ = 0;
};

// The options that choose what the run does; false when `in` is none of them.
bool readModeOption(ArgumentReader& in, ParsedOptions& parsed, bool& hasLog) {
    Options& o = parsed.options;
    // The reference is bound to the list's element, not to the reader's position, so it still
    // names the option after in.value() has moved on; the messages and the comparison further down
    // rely on that.
    const QString& arg = in.arg();
    if (arg == u"--help" || arg == u"-h") {
        parsed.help = true;
    } else if (arg == u"--headless") {
        // Mode options overwrite each other, so the last one given decides: '--export json
        // --headless' runs headless.
        o.mode = Options::Mode::Headless;
    } else if (arg == u"--export") {
        if (const auto v = in.value()) {
            o.mode = Options::Mode::Export;
            if (*v == u"json")
                o.exportFormat = ExportFormat::Json;
            else if (*v == u"csv")
                o.exportFormat = ExportFormat::Csv;
            else
                in.fail(QStringLiteral("--export: '%1' is neither json nor csv").arg(*v));
        }
    } else if (arg == u"--report") {
        if (const auto v = in.value()) {
            // The range is all of qint32, so the cast to int loses nothing. Negative numbers get
            // through here too and are handed on as the position.
            const auto position =
                readWholeNumber(numberText(*v), std::numeric_limits<qint32>::min(),
                                std::numeric_limits<qint32>::max());
            // The 0 for unreadable text is a filler: the error set below makes main return before
            // it looks at the position.
            o.reportPosition = position ? int(*position) : 0;
            if (!position)
                in.fail(QStringLiteral("--report: '%1' is not a visit position").arg(*v));
        }
    } else if (arg == u"--log") {
        if (const auto v = in.value())
            o.logFolder = *v;
        // Noted separately because logFolder has a default, so its value can't tell whether --log
        // was given.
        hasLog = true;
    } else if (arg == u"--test-log-capacity" || arg == u"--test-switch-stop") {
        // For tests: a log that fills after a few visits, a switch cut short.
        if (const auto v = in.value()) {
            const auto n = readWholeNumber(numberText(*v), 1, VisitCapacity);
            if (!n)
                in.fail(QStringLiteral("%1: '%2' is not a number").arg(arg, *v));
            else if (arg == u"--test-log-capacity")
                o.testCapacity = int(*n);
            else
                o.testSwitchStop = int(*n);
        }
    } else {
        return false;
    }
    // True means the option was recognised, even when its value was bad. Returning false for a bad
    // value would let the caller replace the precise message with "unknown option".
    return true;
}

// The options that set what the run's settings start at; false when `in`
// is none of them.
bool readSettingOption(ArgumentReader& in, Options& o) {
    const QString& arg = in.arg();
    if (arg == u"--port") {
        // 'off' is looked at before it is taken, since port() would reject it as a number. value()
        // then consumes it, or the loop would meet 'off' as an option of its own.
        if (in.peek() == u"off") {
            in.value();
            o.httpOff = true;
        } else {
            in.port(o.port);
        }
    } else if (arg == u"--view") {
        if (const auto v = in.value()) {
            o.view = viewPlace(*v);
            if (!o.view)
                in.fail(QStringLiteral("--view: '%1' is not [ADDRESS:]PORT with an IPv4 "
                                       "address and a port from 1 to 65535")
                            .arg(*v));
        }
    } else if (arg == u"--pass-query") {
        o.passQuery = true;
    } else if (arg == u"--whois-port") {
        in.port(o.whoisPort);
    } else if (arg == u"--server-address") {
        in.text(o.serverAddress);
    } else if (arg == u"--script-path") {
        in.text(o.scriptPath);
    } else if (arg == u"--whois-host") {
        in.text(o.whoisHost);
    } else if (arg == u"--dump-file") {
        in.text(o.dumpFile);
        // An empty argument still counts as a value for in.text(), so it is refused here. A
        // missing one leaves the optional empty and keeps the "needs a value" message.
        if (o.dumpFile && o.dumpFile->isEmpty())
            in.fail(QStringLiteral("--dump-file needs a file name"));
    } else if (arg == u"--visits-out") {
        in.text(o.visitsOut);
        if (o.visitsOut && o.visitsOut->isEmpty())
            in.fail(QStringLiteral("--visits-out needs a file name, or - for stdout"));
    } else if (arg == u"--instance") {
        in.text(o.instance);
        // A name that goes into every line and a database's key: plain.
        if (o.instance && (o.instance->isEmpty() || o.instance->size() > 64 ||
                           !std::all_of(o.instance->begin(), o.instance->end(), [](char c) {
                               // Written as ASCII ranges, so the result doesn't hang on the locale
                               // as isalnum would, and the bytes of a non-ASCII letter are
                               // refused. The size limit of 64 counts bytes, which equals
                               // characters for the names that pass.
                               return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                                      (c >= '0' && c <= '9') || c == '.' || c == '_' || c == ':' ||
                                      c == '-';
                           })))
            in.fail(QStringLiteral("--instance: a name of 1 to 64 letters, digits and . _ : -"));
    } else if (arg == u"--tls-port") {
        in.port(o.tlsPort);
    } else if (arg == u"--tls-cert") {
        in.text(o.tlsCert);
    } else if (arg == u"--tls-key") {
        in.text(o.tlsKey);
    } else if (arg == u"--trusted-proxy") {
        if (const auto v = in.value()) {
            QByteArray why;
            // Each use adds its networks to those already collected, unlike the other options,
            // where a later value replaces the earlier one. On failure the parser's own reason
            // becomes the message.
            if (const auto list = TrustedProxies::parse(v->toUtf8(), &why))
                o.trustedProxies.add(*list);
            else
                in.fail(QStringLiteral("--trusted-proxy: ") + QString::fromUtf8(why));
        }
    } else if (arg == u"--trace-reuse") {
        if (const auto v = in.value()) {
            // The test below asks whether a number was read, not whether it is non-zero, so 0
            // passes and means that each visit is traced. The upper limit of 86400 also keeps the
            // later cast to int exact.
            o.traceReuseSeconds = readWholeNumber(numberText(*v), 0, MaxTraceReuseSeconds);
            if (!o.traceReuseSeconds)
                in.fail(QStringLiteral("--trace-reuse: '%1' is not a number of seconds from 0 "
                                       "to %2")
                            .arg(*v)
                            .arg(MaxTraceReuseSeconds));
        }
    } else if (arg == u"--trace-mode") {
        if (const auto v = in.value()) {
            if (*v == u"echo")
                o.traceMode = TraceMode::EchoReply;
            else if (*v == u"step")
                o.traceMode = TraceMode::Step;
            else
                in.fail(QStringLiteral("--trace-mode: '%1' is neither echo nor step").arg(*v));
        }
    } else {
        return false;
    }
    return true;
}

} // namespace

// Expects the program's name as the first argument. On an error the options may be half filled, so
// callers must look at help and error before using them.
ParsedOptions parseOptions(const QStringList& arguments) {
    ParsedOptions parsed;
    Options& o = parsed.options;
    bool hasLog = false;
    ArgumentReader in(arguments, parsed);
    while (in.next()) {
        if (in.arg() == u"--locate") {
            // Everything after it is an address, even one that starts with '-'.
            o.mode = Options::Mode::Locate;
            // The rest is taken unread and the loop ends, so other options must come before
            // --locate: '--locate --help' looks up '--help' as an address.
            o.locateAddresses = in.rest();
            if (o.locateAddresses.isEmpty())
                parsed.error = QStringLiteral("--locate needs an address, or - for stdin");
            break;
        }
        if (in.arg() == u"--agent") {
            // Everything after it is an agent: agents hold blanks, dashes, anything.
            o.mode = Options::Mode::Agent;
            o.agents = in.rest();
            if (o.agents.isEmpty())
                parsed.error = QStringLiteral("--agent needs a User-Agent, or - for stdin");
            break;
        }
        // The order is free, because a reader that doesn't know the option returns false without
        // taking an argument.
        if (!readModeOption(in, parsed, hasLog) && !readSettingOption(in, o))
            in.fail(QStringLiteral("unknown option '%1'").arg(in.arg()));
    }
    // Checked after the loop so that --log may stand before or after its partner. Like the checks
    // below, it is skipped once an error is set, which keeps the first message.
    if (parsed.error.isEmpty() && hasLog && o.mode != Options::Mode::Export && !o.reportPosition)
        parsed.error = QStringLiteral("--log goes with --export or --report");
    // Counts how many of the three were given: 0 means no HTTPS and 3 a full set, while --tls-port
    // with --tls-cert alone gives 2 and is refused. Code that finds tlsPort set may therefore read
    // the certificate and key without testing them.
    const int tlsParts =
        int(o.tlsPort.has_value()) + int(o.tlsCert.has_value()) + int(o.tlsKey.has_value());
    if (parsed.error.isEmpty() && tlsParts != 0 && tlsParts != 3)
        parsed.error = QStringLiteral("--tls-port, --tls-cert and --tls-key go together");
    // '--port off' needs another listener, and '--port 80 --port off' contradicts itself, as the
    // number from the first stays in o.port.
    if (parsed.error.isEmpty() && o.httpOff && (o.port || !o.tlsPort))
        parsed.error = QStringLiteral("--port off leaves HTTPS alone: it needs --tls-port, and "
                                      "no other --port");
    return parsed;
}

} // namespace vantorel
