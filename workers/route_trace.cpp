#include "route_trace.h"

#include "core/failure.h"

namespace vantorel {

RouteTrace::RouteTrace(EchoFacility& echo, QByteArray target, HopCommit commit, QObject* parent)
    : QObject(parent), echo_(echo), Target(std::move(target)), commit_(std::move(commit)) {}

void RouteTrace::Execute() {
    echo_.resolve(Target, this, [this](const Resolution& r) { resolved(r); });
}

bool RouteTrace::commit(const HopRow& row) {
    try {
        return commit_(row);
    } catch (const Failure&) {
        return false;
    }
}

void RouteTrace::end() {
    Q_EMIT finished();
}

} // namespace vantorel
