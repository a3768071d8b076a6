#pragma once

#include "core/visit_workers.h"

namespace vantorel {

class VisitLog;

// The investigations of every visit: a route trace, a whois query and the
// capture of the CGI environment, each run as tasks beside the other visits'.
class Investigations : public VisitWorkers {
public:
    explicit Investigations(VisitLog& log) : log_(log) {}

    void startStepTrace(int position, const QByteArray& target, quint8 maxTtl) override;
    void startEchoTrace(int position, const QByteArray& target) override;
    void startWhois(int position, const QByteArray& address) override;
    void startCapture(int position) override;

private:
    VisitLog& log_;
};

} // namespace vantorel
