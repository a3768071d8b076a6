#pragma once

#include "http_listener.h"
#include "log_stores.h"
#include "settings.h"
#include "visit_completion.h"
#include "visit_tables.h"

#include <QObject>
#include <QTimer>

#include <atomic>
#include <optional>

namespace vantorel {

class VisitWorkers;

// The non-visual heart of the program: the visit tables, the settings, the
// stores, the listener with its request event, the status text and the state
// of the start and stop commands. Lives on the main thread; a window or the
// headless runner observes it through its signals and calls its operations.
//
// It is the one writer of the tables and the stores: workers hand their
// results to the commit operations, which write the table, signal the change
// and append the store's row. Everyone else reads.
class VisitLog : public QObject, private StoreSink {
    Q_OBJECT
public:
    explicit VisitLog(QObject* parent = nullptr);
    ~VisitLog() override;

    const VisitTables& tables() const { return tables_; }
    const Settings& settings() const { return settings_; }
    // The settings dialogs and the command-line options change the settings
    // here; the settings hold no invariant of the log's.
    Settings& settingsToChange() { return settings_; }
    const LogStores& stores() const { return stores_; }
    // What the last load has to tell: damaged store files and their kept
    // originals.
    const QList<QByteArray>& loadNotices() const { return stores_.loadNotices(); }

    // Start-up: the visits, hops and captures of the store files go into the
    // tables (each visit signalled as added), window events flowing meanwhile.
    // Throws Failure as LogStores::LoadStores.
    void LoadStores();

    // A visit opens at the next position: written to the table, signalled as
    // added and appended to the visit store, whois text still empty, so that
    // it is on disk before its answer leaves. None when the log is full.
    std::optional<int> openVisit(TVisitRecord visit);

    // A worker's result for visit p, on the main thread: the table takes it,
    // visitChanged says so, and the store gets its row. A row that cannot be
    // written waits in memory and the status says so; none throws.
    // The whois answer (or its failure text), in a row completing the visit's.
    void commitWhois(int p, const QByteArray& whois);
    // An answered hop: `hop` is its number, 0 for TTL 1, -1 for a failure,
    // which sits in slot 0. A hop beyond the last slot only goes to the store.
    void commitHop(int p, int hop, const QByteArray& ip, const QByteArray& time);
    // The environment capture's commit: the captured text is appended to
    // what the visit held; when the capture failed, the failure marker
    // replaces it.
    void StoreEnv(int p, const std::optional<QByteArray>& captured);
    // Visit p's route trace has ended, whatever its outcome; its hops were
    // committed before.
    void endTrace(int p);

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
    // Every investigation of a visit taken in this run has ended (whois,
    // route trace and capture, each answered, failed or timed out); once a
    // visit.
    void visitCompleted(int position);

private:
    QByteArray takeVisit(const HttpRequest& request, const QByteArray& remoteAddress,
                         quint16 localPort);
    std::optional<int> placeVisit(TVisitRecord&& visit);
    void retryLater();
    void setStarted(bool started);
    void partEnded(int p, VisitCompletion::Part part);

    std::optional<int> restoreVisit(TVisitRecord&& visit) override;
    void restoreHop(int p, int slot, HopRecord&& hop) override;
    void restoreEnv(int p, QByteArray&& keyValue) override;

    friend struct VisitLogTestAccess; // tests arrange tables and rows directly

    VisitTables tables_;
    Settings settings_;
    LogStores stores_{[this](const QByteArray& text) { setStatus(text); }};
    VisitWorkers* workers_ = nullptr;
    VisitCompletion completion_; // of the visits whose workers were started
    QByteArray status_;
    bool started_ = false;
    bool logFullSaid_ = false;
    std::atomic<bool> closing_{false};
    QTimer retryTimer_; // while rows wait for a write
    HttpListener listener_;
};

} // namespace vantorel
