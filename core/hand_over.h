#pragma once

#include <functional>

namespace vantorel {

class VisitLog;

// Runs a worker's commit on the main thread (the thread of `log`) and waits
// until it has run. Called from worker tasks only, never from the main
// thread. Returns false when the program is closing: the commit is dropped.
// A failure thrown by the commit is thrown again in the calling worker.
bool handOver(VisitLog& log, const std::function<void()>& commit);

} // namespace vantorel
