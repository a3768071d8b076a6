#include "route_reuse.h"

#include <algorithm>

namespace vantorel {

const RouteReuse::Route* RouteReuse::find(const QByteArray& key, qint64 now) {
    if (!isOn())
        return nullptr;
    forgetOld(now);
    const auto kept = kept_.constFind(key);
    return kept == kept_.cend() ? nullptr : &*kept;
}

void RouteReuse::keep(const QByteArray& key, Route route) {
    if (!isOn() || std::any_of(route.rows.cbegin(), route.rows.cend(),
                               [](const HopRow& r) { return r.hop < 0; }))
        return;
    order_.emplace_back(route.at, key);
    kept_.insert(key, std::move(route));
    while (kept_.size() > maxRoutes_) {
        kept_.remove(order_.front().second);
        order_.pop_front();
    }
}

void RouteReuse::forgetOld(qint64 now) {
    while (!order_.empty() && now - order_.front().first >= keepMs_) {
        kept_.remove(order_.front().second);
        order_.pop_front();
    }
}

} // namespace vantorel
