#pragma once

#include <QByteArray>

#include "log_visit.h"

namespace vantorel {

// How the request event starts the investigations of one visit. Each start
// hands over everything the worker needs (its visit's log and position, the
// visitor's address) and returns at once; the work runs elsewhere.
class VisitWorkers {
public:
    virtual ~VisitWorkers() = default;
    virtual void startStepTrace(LogVisit visit, const QByteArray& target, quint8 maxTtl) = 0;
    virtual void startEchoTrace(LogVisit visit, const QByteArray& target) = 0;
    virtual void startWhois(LogVisit visit, const QByteArray& address) = 0;
    virtual void startReverseName(LogVisit visit, const QByteArray& address) = 0;
    // `client`: the visitor's address; `query`: what its 302 sends the CGI
    // script as its query, by which the script's dump is known as the visit's.
    virtual void startCapture(LogVisit visit, const QByteArray& client,
                              const QByteArray& query) = 0;
};

} // namespace vantorel
