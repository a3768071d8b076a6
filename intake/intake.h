#pragma once

#include "http/http_listener.h"

#include <QByteArray>
#include <QObject>
#include <QTimer>

#include <optional>

namespace vantorel {

class VisitLog;
class VisitWorkers;
struct LogVisit;
struct Settings;

// The visitors' intake: the listener and its request event, which opens a
// visit in the log, answers it with the 302 to the real server and starts
// the visit's investigations; and the state of the start and stop
// commands. Lives on the main thread beside the log, whose commit
// operations it calls; it keeps no visit of its own.
class Intake : public QObject {
    Q_OBJECT
public:
    explicit Intake(VisitLog& log, QObject* parent = nullptr);
    ~Intake() override;

    // The investigations started for every visit; none until set.
    void setWorkers(VisitWorkers* workers) { workers_ = workers; }

    // The last start or stop command: "Старт" items enabled when stopped,
    // "Стоп" items enabled when started.
    bool started() const { return started_; }
    bool isListening() const { return listener_.isListening() || tlsListener_.isListening(); }
    int openConnections() const {
        return listener_.openConnections() + tlsListener_.openConnections();
    }

    void StartListening();
    void StopListening();
    // The service dialog's restart on the current ListenPort: the listener
    // alone, the start and stop commands untouched. False when it cannot
    // listen.
    bool restartListener();
    // Closing: the listener stops for good, the commands untouched.
    void close() {
        listener_.stop();
        tlsListener_.stop();
    }

    // The proxies trusted to name the visitor (--trusted-proxy).
    void setTrustedProxies(const TrustedProxies& proxies) {
        listener_.setTrustedProxies(proxies);
        tlsListener_.setTrustedProxies(proxies);
    }
    // A TLS listener on `port` beside the plain one (--tls-port), started
    // and stopped with it, with the pair read from the PEM files. Empty when
    // it is set; else why the pair cannot serve (the file and the reason).
    QByteArray setTls(qint32 port, QByteArray certFile, QByteArray keyFile);
    bool hasTls() const { return tlsPort_.has_value(); }
    // HTTPS alone (--port off): the plain listener is never started. Only
    // with a TLS listener set, so that something listens.
    void turnPlainHttpOff() { plainHttp_ = false; }
    bool hasPlainHttp() const { return plainHttp_; }
    std::optional<qint32> tlsPort() const { return tlsPort_; }
    const std::optional<TlsContext>& tls() const { return tlsListener_.tls(); }
    // Reads the pair again (SIGHUP): new connections get it, those under
    // way keep theirs; a pair that fails keeps the old one, and the status
    // line says why.
    void reloadTls();
    // Refused TLS connections (failed handshakes, plain HTTP on the TLS
    // port) are told on the status line at most once a minute.
    static constexpr int TlsRefusalsEveryMs = 60'000;

    // The request event: the bookkeeping of one visit, returning the answer.
    QByteArray IdHTTPServer1CommandGet(const HttpRequest& request,
                                       const HttpListener::Origin& origin);

    static QByteArray startFailureText();
    // The text of the last failed start: startFailureText(), then which
    // listener could not listen and why.
    QByteArray startFailure() const { return startFailureText() + failureCause_; }
    // Where the visitor is sent: the script, asked for the real page (the
    // document, with its query under --pass-query).
    static QByteArray forwardingUrl(const Settings& settings, const QByteArray& page);

Q_SIGNALS:
    void commandStateChanged(bool started);
    void startFailed(const QByteArray& text);
    // The HTTPS pair was read again.
    void tlsReloaded(const TlsContext& tls);

private:
    QByteArray takeVisit(const HttpRequest& request, const HttpListener::Origin& origin);
    void tellUnnamed(ClientNamedBy namedBy);
    void startInvestigations(LogVisit visit, const QByteArray& remoteAddress,
                             const QByteArray& page);
    void setStarted(bool started);
    HttpListener::Handler requestEvent(); // the request event, for either listener
    bool startListeners();                // both, or neither
    void tellTlsRefusals();

    VisitLog& log_;
    VisitWorkers* workers_ = nullptr;
    bool started_ = false;
    bool logFullSaid_ = false;
    bool unnamedSaid_ = false; // a trusted proxy's request without its visitor's address, told
    HttpListener listener_;
    HttpListener tlsListener_;
    bool plainHttp_ = true;
    QByteArray failureCause_; // of the last failed start
    std::optional<qint32> tlsPort_;
    QByteArray tlsCertFile_;
    QByteArray tlsKeyFile_;
    QTimer tlsRefusals_;
};

} // namespace vantorel
