#pragma once

#include "core/settings.h"
#include "http/trusted_proxies.h"
#include "store_export.h"

#include <QByteArray>
#include <QStringList>

#include <optional>

namespace vantorel {

class VisitLog;

// Where the log's view listens: an IPv4 address (host order) and a port.
struct ViewPlace {
    static constexpr quint32 Loopback = 0x7F000001; // 127.0.0.1
    quint32 address = Loopback;
    qint32 port = 0;

    bool isLoopback() const { return (address >> 24) == 127; }
    QByteArray addressText() const;
};

// What one run of the program was asked to do, from its command line.
struct Options {
    enum class Mode { Window, Headless, Locate, Agent, Export };
    Mode mode = Mode::Window;

    // Replacements of a default for this run only; settings are never saved.
    std::optional<qint32> port;
    bool httpOff = false; // --port off: no plain HTTP listener, HTTPS alone
    std::optional<QByteArray> serverAddress;
    std::optional<QByteArray> scriptPath;
    std::optional<QByteArray> whoisHost;
    std::optional<qint32> whoisPort;
    std::optional<TraceMode> traceMode;
    bool passQuery = false;
    // --trace-reuse: how long a route serves its address's later visits.
    std::optional<qint64> traceReuseSeconds;
    std::optional<QByteArray> dumpFile;
    // --visits-out: where each visit goes as a JSON line ("-" is stdout).
    std::optional<QByteArray> visitsOut;
    // --instance: the name the lines carry as "instance" (the host name).
    std::optional<QByteArray> instance;
    // --tls-port, --tls-cert, --tls-key: the HTTPS listener, all three or none.
    std::optional<qint32> tlsPort;
    std::optional<QByteArray> tlsCert;
    std::optional<QByteArray> tlsKey;
    // --trusted-proxy, every time it is given.
    TrustedProxies trustedProxies;

    // --locate: the addresses to look up ("-" reads them from stdin).
    QStringList locateAddresses;
    // --agent: the User-Agent texts to read ("-" reads them from stdin).
    QStringList agents;
    // --report: the position of the visit whose report is printed.
    std::optional<int> reportPosition;
    // --view: the log in a browser, beside the window or the headless run.
    std::optional<ViewPlace> view;
    // --export: the form the stores are printed in.
    ExportFormat exportFormat = ExportFormat::Json;
    // --log: the log folder --export and --report read instead of ./Data.
    QString logFolder = QStringLiteral("./Data");

    // Tests only: a log's capacity in visits, and a step of the switch to a
    // new log after which the program ends.
    std::optional<int> testCapacity;
    int testSwitchStop = 0;

    void applyTo(Settings& settings) const;
    void applyTo(VisitLog& log) const;
};

constexpr qint64 MaxTraceReuseSeconds = 86'400;

struct ParsedOptions {
    Options options;
    QString error; // non-empty: say it on stderr and exit with status 2
    bool help = false;
};

ParsedOptions parseOptions(const QStringList& arguments);
QString usageText();

} // namespace vantorel
