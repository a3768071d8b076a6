#pragma once

#include "echo_facility.h"
#include "trace_rows.h"

#include <QObject>

namespace vantorel {

// What the two trace modes share: the target handed over by the starter, the
// echo facility, the commit of a row (made by the starter for the visit), and
// the end. A trace runs as a chain of callbacks on the facility's thread, one
// echo outstanding at a time; no thread waits.
class RouteTrace : public QObject {
    Q_OBJECT
public:
    RouteTrace(EchoFacility& echo, QByteArray target, HopCommit commit, QObject* parent = nullptr);

    // Resolves the target, then goes on in resolved().
    void Execute();

Q_SIGNALS:
    void finished();

protected:
    virtual void resolved(const Resolution& resolution) = 0;
    void end();

    EchoFacility& echo_;
    const HopCommit commit_;

private:
    const QByteArray Target;
};

} // namespace vantorel
