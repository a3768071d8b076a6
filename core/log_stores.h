#pragma once

#include <QByteArray>

#include <memory>

namespace vantorel {

class VisitLog;

// The three stores that outlive a run: visits ClientDataSet1
// ("./Data/info.xml"), route hops ClientDataSet2 ("./Data/inTrace.xml") and
// environment captures ClientDataSet3 ("./Data/env.xml"); the ban store
// ClientDataSet4 has no file and nothing uses it. Every append is on disk
// when it returns. Main thread only; workers reach it through handOver().
//
// Each row carries the mark of its visit (the run's id and the visit's
// position in that run), so that rows appended in any order go back to their
// own visit, and a later run's visit never takes an earlier run's rows.
class LogStores {
public:
    explicit LogStores(VisitLog& log);
    ~LogStores();
    LogStores(const LogStores&) = delete;
    LogStores& operator=(const LogStores&) = delete;

    // Each throws Failure when the row cannot be stored.
    void appendVisit(int p); // the visit row from Visits[p]
    void appendHop(int p, const QByteArray& nom, const QByteArray& ip, const QByteArray& time);
    void appendEnv(int p); // from EnvDumps[p]

    // Start-up: fills the tables and the visit list from the files, in the
    // order visit, route, environment store. When none of the files exists
    // it creates the three empty stores. Throws Failure: the store that failed
    // refuses every later append, the stores after it start empty.
    void LoadStores();

    // The key of visit p's row in the visit store; 0 when it has none.
    qint64 visitKey(int p) const;

private:
    struct State;
    VisitLog& log_;
    std::unique_ptr<State> state_;
};

} // namespace vantorel
