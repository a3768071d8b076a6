#pragma once

#include "log_visit.h"
#include "reverse_name.h"
#include "settings.h"
#include "status_line.h"
#include "stores/log_stores.h"
#include "visit_completion.h"
#include "visit_tables.h"

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>

#include <atomic>
#include <deque>
#include <functional>
#include <memory>
#include <optional>

namespace vantorel {

// The log book: the visit tables, the stores and the run's settings, with
// the commit operations and the archive switch; and the status line. Lives
// on the main thread; the intake opens visits here, workers hand their
// results to the commits, a window or the headless runner observes it
// through its signals. --export, --report and an archive shown in the window
// open a log book alone.
//
// It is the one writer of the tables and the stores: a commit writes the
// table, signals the change and appends the store's row. Everyone else reads.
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
    const LogStores& stores() const { return *stores_; }
    // What the last load has to tell: damaged store files and their kept
    // originals.
    const QList<QByteArray>& loadNotices() const { return stores_->loadNotices(); }

    // The folder of the live log, "./Data" unless set before LoadStores.
    const QString& logFolder() const { return logFolder_; }
    void setLogFolder(const QString& dir);

    // Start-up: the visits, hops and captures of the store files go into the
    // tables (each visit signalled as added), window events flowing meanwhile.
    // Throws Failure as LogStores::LoadStores.
    void LoadStores(LogStores::Load load = LogStores::Load::Salvage);

    // The log this run writes now; visits of earlier ones are archived.
    int currentLog() const { return currentLog_; }
    LogVisit visit(int position) const { return {currentLog_, position}; }

    // A visit opens at the next position: written to the table, signalled as
    // added and appended to the visit store, whois text still empty, so that
    // it is on disk before its answer leaves: at once (Now), or at the
    // caller's writeRows(), which it makes before the answer leaves (WithRows:
    // the intake writes all the visits of one pass over its connections in
    // one go). When the log is full, it is archived first and the visit opens
    // a new one. None when the log is full and cannot be archived; a failed
    // archive is tried again after SwitchRetryMs, not at every visit.
    enum class VisitRow { Now, WithRows };
    std::optional<int> openVisit(TVisitRecord visit, VisitRow row = VisitRow::Now);
    static constexpr int SwitchRetryMs = 10000;

    // The log's store files go into an archive folder and a new, empty log
    // starts (tables emptied, logSwitched). Work still running for visits of
    // the old log goes on writing to its archived files. False, with the
    // reason in the status, when the files could not be moved.
    bool startNewLog();

    // Tests only: the number of visits a log holds (at most VisitCapacity),
    // and a step of the switch after which the program ends.
    void setCapacity(int visits) { capacity_ = visits; }
    void setSwitchStop(int step) { switchStop_ = step; }

    // A worker's result for visit p, on the main thread: the table takes it,
    // visitChanged says so, and the store gets its row. A row that cannot be
    // written waits in memory and the status says so; none throws.
    // A visit of an archived log gets only its row, in the archived files.
    // The whois answer (or its failure text), in a row completing the visit's.
    void commitWhois(LogVisit v, const QByteArray& whois);
    // What DNS said of the visitor's address; stored when it answered.
    void commitReverseName(LogVisit v, const ReverseName& found);
    // An answered hop: `hop` is its number, 0 for TTL 1, -1 for a failure,
    // which sits in slot 0. A hop beyond the last slot only goes to the store.
    // `reusedFrom`: the hop is another visit's, whose trace began then.
    void commitHop(LogVisit v, int hop, const QByteArray& ip, const QByteArray& time,
                   const QByteArray& reusedFrom = {});
    // The environment capture's commit: the captured text is appended to
    // what the visit held; when the capture failed, the failure marker
    // replaces it.
    void StoreEnv(LogVisit v, const std::optional<QByteArray>& captured);
    // Visit v's route trace has ended, whatever its outcome; its hops were
    // committed before.
    void endTrace(LogVisit v);

    // Visit v's whois, route trace and capture have been started: once all
    // three have ended, visitCompleted tells so.
    void awaitInvestigations(LogVisit v) { completion_.open(v.position); }

    StatusLine& status() { return status_; }
    const StatusLine& status() const { return status_; }

    // Writes the rows that wait now, rather than once this pass of the event
    // loop is done; true while some still wait (a write failed).
    bool writeWaiting();
    // The same, a failed write tried again later as after any pass.
    void writeRows();

    // Closing: from now on commits of workers are dropped.
    void beginClosing() { closing_ = true; }
    bool isClosing() const { return closing_.load(); }

Q_SIGNALS:
    void visitAdded(int position);   // a new row of the visit list
    void visitChanged(int position); // a worker's commit changed this visit
    // Every investigation of a visit taken in this run has ended (whois,
    // route trace and capture, each answered, failed or timed out); once a
    // visit. A visit whose log goes into its archive first is told at the
    // switch, with what it had by then.
    void visitCompleted(int position);
    // The log went into `archive`; the tables are empty.
    void logSwitched(const QString& archive);

private:
    std::optional<int> placeVisit(TVisitRecord&& visit);
    // The waiting rows written once this pass of the event loop is done, and
    // retried every second while a write fails.
    void retryLater();
    // A row of visit v when v's log went into its archive: `append` writes
    // it to the archived files (when they are closed, the row is told on the
    // status line, not stored). False for a visit of the current log.
    bool toArchive(LogVisit v, const std::function<void(LogStores&)>& append);
    std::unique_ptr<LogStores> newStores(const QString& dir);
    void partEnded(int p, VisitCompletion::Part part);

    std::optional<int> restoreVisit(TVisitRecord&& visit) override;
    void restoreRoute(int p, TRouteRecord&& route) override;
    void restoreEnv(int p, StoreText&& keyValue) override;

    friend struct VisitLogTestAccess; // tests arrange tables and rows directly

    StatusLine status_; // first: the stores tell it from their start
    VisitTables tables_;
    Settings settings_;
    QString logFolder_ = QStringLiteral("./Data");
    std::unique_ptr<LogStores> stores_ = newStores(logFolder_);
    int currentLog_ = 0;
    // Archived logs whose visits may still get rows, the latest last; the
    // oldest are closed beyond a few.
    struct ArchivedLog {
        int log;
        std::unique_ptr<LogStores> stores;
    };
    std::deque<ArchivedLog> archived_;
    qint64 lateRowsNotStored_ = 0;
    int capacity_ = VisitCapacity;
    int switchStop_ = 0;
    QElapsedTimer sinceSwitchFailed_; // valid while a full log could not be archived
    VisitCompletion completion_;      // of the visits whose investigations were started
    std::atomic<bool> closing_{false};
    QTimer retryTimer_; // while rows wait for a write that failed
    QTimer writeTimer_; // the rows of this pass of the event loop, written after it
};

} // namespace vantorel
