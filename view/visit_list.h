#pragma once

#include "view_request.h"

#include "core/visit_tables.h"

#include <QByteArray>
#include <QByteArrayView>

namespace vantorel {

class VisitPlaces;

// The visit list's filter, from the page's query: texts are matched as parts
// of the visit's field (Latin letters in any case), times as a span.
struct VisitFilter {
    QByteArray ip, place, document, browser; // Windows-1251
    QByteArray from, to;                     // "yyyymmddhhnnss", either may be empty

    static VisitFilter fromRequest(const ViewRequest& request);
    bool isEmpty() const;
};

// The value of the User-Agent field of a header block, as received: a view
// into `headers`.
QByteArrayView userAgentOf(const QByteArray& headers);
// A visit's time "hh:nn:ss dd.mm.yyyy" as "yyyymmddhhnnss"; empty when it is
// not of that shape.
QByteArray sortableTime(const QByteArray& visitTime);

// Visit positions newest first, `size` of them from the `page`th page
// (0-based) of those the filter lets through, and how many it lets through.
struct VisitPage {
    QList<int> positions;
    int matching = 0;
};
VisitPage findVisits(const VisitTables& tables, VisitPlaces& places, const VisitFilter& filter,
                     int page, int size);

// The page as JSON: the rows' texts in UTF-8, and the log's newest position.
QByteArray visitPageJson(const VisitTables& tables, VisitPlaces& places, const VisitPage& found,
                         int page, int size);

// A visit is being investigated until its whois answer is in.
bool isInvestigating(const TVisitRecord& visit);

} // namespace vantorel
