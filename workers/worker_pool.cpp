/*
 * Runs tasks on a bounded QThreadPool and controls how they reach the log. CommitGate counts the
 * hand-overs inside it; close() takes the log pointer away, then serves events until the count is
 * zero. One mutex guards both pointer and count.
 */
#include "worker_pool.h"

#include "core/hand_over.h"
#include "core/visit_log.h"

#include <QCoreApplication>
#include <QThread>
#include <QThreadPool>

namespace vantorel {

WorkerPool::WorkerPool(int maxRunning) : threads_(new QThreadPool) {
    threads_->setMaxThreadCount(maxRunning);
}

WorkerPool& WorkerPool::create(int maxRunning) {
    // Deliberately never freed (see the class comment).
    return *new WorkerPool(maxRunning);
}

void WorkerPool::start(std::function<void()> task) {
    threads_->start(std::move(task));
}

int WorkerPool::maxRunning() const {
    return threads_->maxThreadCount();
}

bool CommitGate::handOver(const std::function<void()>& commit) {
    VisitLog* log = nullptr;
    {
        QMutexLocker lock(&mutex_);
        if (!log_)
            return false;
        log = log_;
        // Counted under the same lock as the test, so close() either turns this call away or waits
        // for it. The lock is released before the commit, which needs the main thread.
        ++passing_;
    }
    // Leaves the count also when the commit throws; otherwise close() would never return.
    struct Leave {
        CommitGate& gate;
        ~Leave() {
            QMutexLocker lock(&gate.mutex_);
            --gate.passing_;
        }
    } leave{*this};
    return vantorel::handOver(*log, commit);
}

bool CommitGate::read(const std::function<void(const VisitLog&)>& reader) const {
    QMutexLocker lock(&mutex_);
    if (!log_)
        return false;
    // The lock stays held, so close() waits for the reader. The reader must not call the gate: the
    // mutex is not recursive.
    reader(*log_);
    return true;
}

void CommitGate::close() {
    VisitLog* log = nullptr;
    {
        QMutexLocker lock(&mutex_);
        log = log_;
        log_ = nullptr;
    }
    if (!log)
        return;
    log->beginClosing();
    // The tasks inside wait for the main thread, which is here: serve their
    // hand-overs (the closing log drops the commits) until all have left.
    for (;;) {
        {
            QMutexLocker lock(&mutex_);
            if (passing_ == 0)
                return;
        }
        QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
        QThread::yieldCurrentThread();
    }
}

bool CommitGate::isClosed() const {
    QMutexLocker lock(&mutex_);
    return log_ == nullptr;
}

} // namespace vantorel
