#pragma once

#include "http_listener.h"
#include "log_stores.h"
#include "settings.h"
#include "visit_tables.h"

#include <QObject>

#include <atomic>

namespace vantorel {

class VisitWorkers;

// The non-visual heart of the program: the visit tables, the settings, the
// listener with its request event, the status text and the state of the
// start and stop commands. Lives on the main thread; a window or the headless
// runner observes it through its signals and calls its operations.
class VisitLog : public QObject {
    Q_OBJECT
public:
    explicit VisitLog(QObject* parent = nullptr);
    ~VisitLog() override;

    VisitTables& tables() { return tables_; }
    const VisitTables& tables() const { return tables_; }
    Settings& settings() { return settings_; }
    const Settings& settings() const { return settings_; }
    LogStores& stores() { return stores_; }

    // The investigations started for every visit; none until set.
    void setWorkers(VisitWorkers* workers) { workers_ = workers; }

    const QByteArray& status() const { return status_; }
    void setStatus(const QByteArray& text);

    // The last start or stop command: "Старт" items enabled when stopped,
    // "Стоп" items enabled when started.
    bool started() const { return started_; }
    bool isListening() const { return listener_.isListening(); }
    int openConnections() const { return listener_.openConnections(); }

    void StartListening();
    void StopListening();
    // The service dialog's restart on the current ListenPort: the listener
    // alone, the start and stop commands untouched. False when it cannot
    // listen.
    bool restartListener();

    // The request event: the bookkeeping of one visit, returning the answer.
    QByteArray IdHTTPServer1CommandGet(const HttpRequest& request, const QByteArray& remoteAddress,
                                       quint16 localPort);

    // Closing: from now on commits of workers are dropped.
    void beginClosing();
    bool isClosing() const { return closing_.load(); }

    static QByteArray startFailureText();
    static QByteArray forwardingUrl(const Settings& settings, const QByteArray& document);

Q_SIGNALS:
    void statusChanged(const QByteArray& text);
    void commandStateChanged(bool started);
    void startFailed(const QByteArray& text);
    void visitAdded(int position);   // a new row of the visit list
    void visitChanged(int position); // a worker's commit changed this visit

private:
    QByteArray takeVisit(const HttpRequest& request, const QByteArray& remoteAddress,
                         quint16 localPort);
    void setStarted(bool started);

    VisitTables tables_;
    Settings settings_;
    LogStores stores_{*this};
    VisitWorkers* workers_ = nullptr;
    QByteArray status_;
    bool started_ = false;
    bool logFullSaid_ = false;
    std::atomic<bool> closing_{false};
    HttpListener listener_;
};

} // namespace vantorel
