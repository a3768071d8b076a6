/*
 * Resolves the target and passes the outcome to the subclass's resolved(); the subclass calls
 * end() when done, which emits finished().
 */
#include "route_trace.h"

namespace vantorel {

RouteTrace::RouteTrace(EchoFacility& echo, QByteArray target, HopCommit commit, QObject* parent)
    : QObject(parent), echo_(echo), commit_(std::move(commit)), Target(std::move(target)) {}

void RouteTrace::Execute() {
    echo_.resolve(Target, this, [this](const Resolution& r) { resolved(r); });
}

void RouteTrace::end() {
    Q_EMIT finished();
}

} // namespace vantorel
