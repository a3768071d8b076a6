#pragma once

#include "core/visit_log.h"
#include "geo/geo_tables.h"
#include "intake/intake.h"
#include "workers/investigations.h"

#include <QByteArray>

namespace vantorel {

// The start-up's loading: "Открытие", the stores, the reference tables, the
// ready text. A failure ends it at that step and is returned as its text
// (the status keeps "Открытие"); empty when all went well. Then the status
// tells of each damaged store file (loadNotices of the log). --report opens
// a log so, alone: no intake, no workers.
QByteArray openLog(VisitLog& log, GeoTables& geo, LogStores::Load load);

// Everything one run owns, wired together; the same with or without a window.
class Program {
public:
    Program();
    ~Program();

    VisitLog& log() { return log_; }
    Intake& intake() { return intake_; }
    const GeoTables& geo() const { return geo_; }

    // The proxies trusted to name the visitor, for the intake and the capture.
    void trustProxies(const TrustedProxies& proxies);
    // How long a traced route serves its address's later visits; 0: never.
    void reuseRoutes(int seconds) { investigations_.setRouteReuseSeconds(seconds); }

    // The start-up sequence, openLog of the run's log and reference tables.
    QByteArray startUp();

    // A normal close: the listener stops, later worker commits are dropped,
    // and the visits whose whois has not ended are stored with "error".
    void close();

private:
    VisitLog log_;
    Intake intake_{log_};
    GeoTables geo_;
    Investigations investigations_{log_};
};

} // namespace vantorel
