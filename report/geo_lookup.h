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
    QByteArray NetworkOf(const QByteArray& address) const override {
        const quint32 number = geo_.LocateNetwork(address);
        if (number == 0)
            return {};
        const QByteArrayView name = geo_.NetworkName(number);
        return "AS" + QByteArray::number(number) + (name.isEmpty() ? "" : " ") + name.toByteArray();
    }

private:
    const GeoTables& geo_;
};

} // namespace vantorel
