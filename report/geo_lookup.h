/*
 * Answers the report's place questions by passing each one straight to the geo tables; nothing is
 * caught, so a Failure thrown there reaches the report builder.
 */
#pragma once

#include "visit_report.h"

#include "geo/geo_tables.h"

namespace vantorel {

// The report's lookup answered by the reference tables.
class GeoLookup : public PlaceLookup {
public:
    explicit GeoLookup(const GeoTables& geo) : geo_(geo) {}
    QByteArray LocateIP(const QByteArray& address) const override { return geo_.LocateIP(address); }
    QByteArray PlaceName(const QByteArray& code) const override { return geo_.PlaceName(code); }
    quint32 LocateNetwork(const QByteArray& address) const override {
        return geo_.LocateNetwork(address);
    }
    // The name is copied into an array of its own.
    QByteArray NetworkName(quint32 number) const override {
        return geo_.NetworkName(number).toByteArray();
    }

private:
    // Not owned: the tables must outlive this object.
    const GeoTables& geo_;
};

} // namespace vantorel
