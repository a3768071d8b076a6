#pragma once

#include <QByteArray>

namespace vantorel {

// How the request event starts the investigations of one visit. Each start
// hands over everything the worker needs (its visit's position, the
// visitor's address) and returns at once; the work runs elsewhere.
class VisitWorkers {
public:
    virtual ~VisitWorkers() = default;
    virtual void startStepTrace(int position, const QByteArray& target, quint8 maxTtl) = 0;
    virtual void startEchoTrace(int position, const QByteArray& target) = 0;
    virtual void startWhois(int position, const QByteArray& address) = 0;
    virtual void startCapture(int position) = 0;
};

} // namespace vantorel
