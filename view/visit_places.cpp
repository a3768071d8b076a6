/*
 * Caches each visit's place by its position, asking the lookup again only when the address there
 * differs. Names and network labels have caches of their own, shared by the visits.
 */
#include "visit_places.h"

#include "core/failure.h"
#include "report/visit_report.h"

namespace vantorel {

const VisitPlaces::Place& VisitPlaces::of(int position, const QByteArray& ip) {
    // Growing may move the entries, so a reference returned earlier must not be kept across calls.
    if (position >= int(places_.size()))
        places_.resize(std::size_t(position) + 1);
    Place& place = places_[std::size_t(position)];
    if (place.known && place.ip == ip)
        return place;
    // Marked known before the lookup: an address that throws is kept as it stands and not tried
    // again.
    place = Place{ip, {}, {}, {}, true};
    try {
        place.code = lookup_.LocateIP(ip);
        auto name = names_.constFind(place.code);
        if (name == names_.cend())
            name = names_.insert(place.code, lookup_.PlaceName(place.code));
        place.name = name.value();
        // Number 0 means no network and leaves the label empty.
        if (const quint32 number = lookup_.LocateNetwork(ip)) {
            auto network = networks_.constFind(number);
            if (network == networks_.cend()) {
                const QByteArray organisation = lookup_.NetworkName(number);
                network = networks_.insert(number, "AS" + QByteArray::number(number) +
                                                       (organisation.isEmpty() ? "" : " ") +
                                                       organisation);
            }
            place.network = network.value();
        }
    } catch (const Failure&) {
        // An address that cannot be read has no place; its list row shows none.
    }
    return place;
}

} // namespace vantorel
