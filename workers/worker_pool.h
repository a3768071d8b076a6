#pragma once

#include <QMutex>

#include <functional>

class QThreadPool;

namespace vantorel {

class VisitLog;

// A bounded pool of task threads that lives as long as the process. Tasks
// start in the order they were given (first come, first served) as soon as
// fewer than the bound run, so a burst of visits queues work instead of
// starting a thread per visit.
//
// A pool is never destroyed and never joined: at exit its tasks are cut off
// wherever they are, since one of them may be blocked handing a commit to a
// main thread that no longer serves it, and joining would deadlock.
class WorkerPool {
public:
    // A new pool for the rest of the process.
    static WorkerPool& create(int maxRunning);

    void start(std::function<void()> task);
    int maxRunning() const;

    WorkerPool(const WorkerPool&) = delete;
    WorkerPool& operator=(const WorkerPool&) = delete;

private:
    explicit WorkerPool(int maxRunning);
    ~WorkerPool() = delete;

    QThreadPool* threads_;
};

// The tasks' one way to the log: hand-overs pass through the gate, and once
// the gate is closed no task touches the log again. Tasks hold the gate by a
// shared pointer, so it outlives the log they were started for.
class CommitGate {
public:
    explicit CommitGate(VisitLog& log) : log_(&log) {}

    // Runs `commit` on the main thread and waits for it, like handOver().
    // False when the gate is closed or the program is closing: the commit is
    // dropped. A failure of the commit is thrown again here.
    bool handOver(const std::function<void()>& commit);

    // Reads values of the log that tasks may read (the settings' atomics,
    // the whois server) while the gate is open; false when it is closed.
    bool read(const std::function<void(const VisitLog&)>& reader) const;

    // Main thread, at close: the log begins closing, the gate shuts, and the
    // hand-overs already under way are served (their commits dropped) until
    // they have returned. Afterwards the log may be destroyed.
    void close();
    bool isClosed() const;

private:
    mutable QMutex mutex_;
    VisitLog* log_;
    int passing_ = 0;
};

} // namespace vantorel
