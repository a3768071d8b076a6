#pragma once

#include "kept_by_age.h"
#include "trace_rows.h"

#include <QByteArray>
#include <QList>

namespace vantorel {

// A visitor's later visits take the route found for its first one instead
// of sending packets anew: a crawler's thousand pages, or a flood from one
// address, would otherwise be a thousand traces toward the same host. A
// route serves for keepMs after it was traced; at most maxRoutes are kept,
// the oldest dropped first.
class RouteReuse {
public:
    static constexpr int DefaultKeepSeconds = 600;
    static constexpr int DefaultMaxRoutes = 10'000;

    struct Route {
        QList<HopRow> rows;  // as the trace committed them
        QByteArray tracedAt; // when it was traced, as a visit's time reads
        qint64 at = 0;       // ms on the caller's clock
    };

    explicit RouteReuse(int maxRoutes = DefaultMaxRoutes)
        : kept_(qint64(DefaultKeepSeconds) * 1000, maxRoutes) {}

    // 0 turns reuse off: every visit is traced.
    void setKeepMs(qint64 ms) { kept_.setKeepMs(ms); }
    bool isOn() const { return kept_.keepsAny(); }

    // The route traced for `key` within keepMs before `now`; null when none.
    const Route* find(const QByteArray& key, qint64 now);
    // Keeps a trace's route, unless a row of it is a failure: a failure may
    // pass, and the next visit traces anew.
    void keep(const QByteArray& key, Route route);
    int size() const { return kept_.size(); }

private:
    KeptByAge<Route> kept_;
};

} // namespace vantorel
