#pragma once

#include "exact_filter.h"
#include "view_request.h"
#include "work_budget.h"

#include "core/visit_tables.h"

#include <QByteArray>
#include <QByteArrayView>

#include <array>
#include <list>
#include <optional>
#include <vector>

namespace vantorel {

// The visit list's filter, from the page's query. The form's texts are
// matched as parts of the texts the list shows (Latin letters in any case),
// times as a span; a top list's link names a key, matched whole.
struct VisitFilter {
    QByteArray ip;                // a part of the address
    QByteArray place;             // Windows-1251, as the reference files name places
    QByteArray document, browser; // UTF-8, as the list shows the visitors' bytes
    QByteArray from, to;          // "yyyymmddhhnnss", either may be empty
    // By ExactFilter; empty for any. A country's key "Не определено." finds
    // the visits no range holds.
    std::array<QByteArray, ExactFilterCount> exact;
    bool hideBots = false;

    static VisitFilter fromRequest(const ViewRequest& request);
    bool isEmpty() const;
    bool operator==(const VisitFilter&) const = default;
};

// A visit's time "hh:nn:ss dd.mm.yyyy" as "yyyymmddhhnnss"; empty when it is
// not of that shape.
QByteArray sortableTime(const QByteArray& visitTime);

// Visit positions newest first, `size` of them from the `page`th page
// (0-based) of those the filter lets through, and how many it lets through.
struct VisitPage {
    QList<int> positions;
    int matching = 0;
};

// Finds the visits a filter lets through. What a filter reads of a visit
// never changes once the visit is taken, so the visits found for the last
// few filters are kept and only newer visits are read for them again: an
// open filtered page that asks again as visits come costs the new ones only.
// A walk the budget cuts short keeps what it read, and nothing is found yet.
class VisitFinder {
public:
    std::optional<VisitPage> find(const VisitTables& tables, VisitPlaces& places, AgentBook& agents,
                                  const VisitFilter& filter, int page, int size,
                                  const WorkBudget& budget = {});

    static constexpr std::size_t Kept = 4;

private:
    struct Found {
        VisitFilter filter;
        std::vector<int> positions; // oldest first
        int readUpTo = -1;
    };
    std::list<Found> recent_; // the most recently asked first
};

// The page as JSON: the rows' texts in UTF-8, the exact filters' captions and
// keys as shown, and the log's newest position.
QByteArray visitPageJson(const VisitTables& tables, VisitPlaces& places, const VisitFilter& filter,
                         const VisitPage& found, int page, int size);

// A visit is being investigated until its whois answer is in.
bool isInvestigating(const TVisitRecord& visit);

} // namespace vantorel
