/*
 * Guards the store of traced routes: while reuse is off nothing is found or kept, and a route with
 * a negative hop, which marks a failure row, is turned away.
 */
#include "route_reuse.h"

#include <algorithm>

namespace vantorel {

const RouteReuse::Route* RouteReuse::find(const QByteArray& key, qint64 now) {
    return isOn() ? kept_.find(key, now) : nullptr;
}

void RouteReuse::keep(const QByteArray& key, Route route) {
    if (!isOn() || std::any_of(route.rows.cbegin(), route.rows.cend(),
                               [](const HopRow& r) { return r.hop < 0; }))
        return;
    const qint64 at = route.at;
    kept_.keep(key, std::move(route), at);
}

} // namespace vantorel
