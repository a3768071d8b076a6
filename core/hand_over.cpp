/*
 * Puts a worker's commit on the log's thread with a blocking queued call; its outcome returns
 * through locals the waiting worker keeps alive.
 */
#include "hand_over.h"

#include "visit_log.h"

#include <QMetaObject>

#include <exception>

namespace vantorel {

bool handOver(VisitLog& log, const std::function<void()>& commit) {
    if (log.isClosing())
        return false;
    bool ran = false;
    std::exception_ptr failure;
    QMetaObject::invokeMethod(
        &log,
        [&] {
            // Closing may have begun while the call was queued, hence this second look.
            if (log.isClosing())
                return;
            ran = true;
            try {
                commit();
            } catch (...) {
                failure = std::current_exception();
            }
        },
        Qt::BlockingQueuedConnection);
    if (failure)
        std::rethrow_exception(failure);
    return ran;
}

} // namespace vantorel
