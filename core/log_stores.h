#pragma once

#include <QByteArray>

#include <memory>

namespace vantorel {

class VisitLog;

// The three stores that outlive a run: visits ("./Data/info.xml"), route hops
// ("./Data/inTrace.xml") and environment captures ("./Data/env.xml"), plus
// the ban store, which has no file. Every append is on disk when it returns.
// Main thread only; workers reach it through handOver().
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

    // Start-up: fills the tables and the visit list from the files. Throws
    // Failure; the stores not loaded then behave as a failed start-up leaves
    // them.
    void LoadStores();

private:
    struct State;
    VisitLog& log_;
    std::unique_ptr<State> state_;
};

} // namespace vantorel
