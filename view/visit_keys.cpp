/*
 * Derives the keys that visits are grouped by from their place and agent data; browserKey and
 * systemKey share one helper, so both write unknown families alike.
 */
#include "visit_keys.h"

#include "geo/geo_tables.h"

namespace vantorel {
namespace {

QByteArray withMajor(const QByteArray& family, const QByteArray& major) {
    const QByteArray known = knownFamily(family);
    const QByteArray name = known.isEmpty() ? QByteArray("?") : known;
    // An unknown family keeps its version: major 12 gives "? 12".
    return major.isEmpty() ? name : name + ' ' + major;
}

} // namespace

PlaceKind placeKind(const VisitPlaces::Place& place) {
    if (place.code.isEmpty())
        return PlaceKind::Unread;
    // Tested before the first character, which would otherwise class this code as a city or a
    // country.
    if (place.code == GeoTables::notLocatedCode())
        return PlaceKind::NotLocated;
    const char first = place.code[0];
    return first >= '0' && first <= '9' ? PlaceKind::City : PlaceKind::Country;
}

QByteArray browserKey(const UserAgent& agent) {
    return withMajor(agent.browser, agent.browserMajor);
}

QByteArray systemKey(const UserAgent& agent) {
    return withMajor(agent.os, agent.osMajor);
}

QByteArray deviceKey(AgentKind kind) {
    return kind == AgentKind::Unknown ? QByteArray("?") : agentKindName(kind);
}

} // namespace vantorel
