#pragma once

#include "visit_places.h"

#include "agent/agent_kind.h"

#include <QByteArray>

// The keys the statistics count a visit under. A top list's entry links to
// the visit list filtered by its key, matched whole: one derivation for both,
// so that a link finds exactly the visits its entry counted.
namespace vantorel {

// How the statistics take a visit's place: a code that is a number is a
// city's, one of letters a country's; the reference files' "Не определено."
// counts apart, and an address that could not be read nowhere.
enum class PlaceKind { Unread, NotLocated, City, Country };
PlaceKind placeKind(const VisitPlaces::Place& place);

// A browser or system as its family and major version ("Firefox 121"):
// uap-core's "Other" shows as "?", so that unknown agents are counted and
// seen, not hidden among the names.
QByteArray browserKey(const UserAgent& agent);
QByteArray systemKey(const UserAgent& agent);
// "desktop", "phone", "tablet", "bot", or "?" for an unknown kind.
QByteArray deviceKey(AgentKind kind);

} // namespace vantorel
