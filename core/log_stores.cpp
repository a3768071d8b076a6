#include "log_stores.h"

#include "visit_log.h"

namespace vantorel {

struct LogStores::State {};

LogStores::LogStores(VisitLog& log) : log_(log), state_(std::make_unique<State>()) {}
LogStores::~LogStores() = default;

void LogStores::appendVisit(int) {}
void LogStores::appendHop(int, const QByteArray&, const QByteArray&, const QByteArray&) {}
void LogStores::appendEnv(int) {}
void LogStores::LoadStores() {}

} // namespace vantorel
