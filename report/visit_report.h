#pragma once

#include "core/visit_tables.h"

#include <QByteArray>
#include <QList>

#include <array>

namespace vantorel {

// The location lookup the report asks for every address it shows. Both
// throw Failure when an address cannot be read.
class PlaceLookup {
public:
    virtual ~PlaceLookup() = default;
    virtual QByteArray LocateIP(const QByteArray& address) const = 0;
    virtual QByteArray PlaceName(const QByteArray& code) const = 0;
    // The AS number of the address's network, 0 where no AS range holds it;
    // throws as LocateIP does. Its organisation (UTF-8), empty where unknown.
    virtual quint32 LocateNetwork(const QByteArray& address) const = 0;
    virtual QByteArray NetworkName(quint32 number) const = 0;
};

// Everything the report pages show about one visit, as Windows-1251 texts,
// keyed by the names of the controls that show them. The window only renders
// it; without a window it is printed as JSON.
struct VisitReport {
    QByteArray TimeLbl, IpLbl, Addrlbl, Proxylbl, Tracelbl, Wholbl, Requestlbl, Headlbl,
        UsrAgentlbl;
    QList<std::array<QByteArray, 4>> TraceView; // Host, IP, Примечание, Местоположение
    // The location code of each listed hop that was placed, row by row, for
    // the map. A hop whose address cannot be read has none and is the last row.
    QList<QByteArray> placeCodes;
    QList<QByteArray> WhoisTxt;
    QList<QByteArray> ProxyTxt;
    // Non-empty when the rebuild stopped at a failure the operator must see;
    // the texts above are what was set before it.
    QByteArray failure;
};

// Builds the report of the visit at `selected` (-1: no visit selected).
VisitReport buildVisitReport(const VisitTables& tables, int selected, const PlaceLookup& lookup);

// The pieces of the rebuild, for the pages that show them; the browser line
// is in browser_line.h.
QList<QByteArray> whoisLines(const QByteArray& whois);
QList<QByteArray> environmentLines(const QByteArray& keyValue);

} // namespace vantorel
