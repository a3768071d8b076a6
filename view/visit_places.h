#pragma once

#include <QByteArray>
#include <QHash>

#include <vector>

namespace vantorel {

class PlaceLookup;

// Where each visit comes from, looked up once per visit and kept: the list's
// filter and the statistics ask for every visit of the log at each request.
class VisitPlaces {
public:
    struct Place {
        QByteArray ip;      // the address it was looked up for
        QByteArray code;    // empty when the address cannot be read
        QByteArray name;    // Windows-1251
        QByteArray network; // "AS15169 Google LLC", UTF-8; empty where none is known
        bool known = false;
    };

    explicit VisitPlaces(const PlaceLookup& lookup) : lookup_(lookup) {}

    // The place of the visit at `position` with address `ip`.
    const Place& of(int position, const QByteArray& ip);

private:
    const PlaceLookup& lookup_;
    std::vector<Place> places_;
    // Names by code: a country code's name is a walk over every domain.
    QHash<QByteArray, QByteArray> names_;
    // Networks' labels by AS number: far fewer networks than visits.
    QHash<quint32, QByteArray> networks_;
};

} // namespace vantorel
