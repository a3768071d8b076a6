#pragma once

#include "visit_places.h"

#include "agent/agent_book.h"
#include "core/visit_tables.h"

#include <QByteArray>
#include <QString>

#include <cstddef>

namespace vantorel {

// The filters a statistics top list's entry links the visit list to: each
// matches one key of visit_keys.h whole, bytes as counted.
enum class ExactFilter { Document, Referrer, Country, City, Browser, System, Device, Network };
inline constexpr std::size_t ExactFilterCount = std::size_t(ExactFilter::Network) + 1;

// The list's query parameter that carries the filter's key ("is_browser").
const char* exactFilterParameter(ExactFilter filter);
// The list's query for the visits of one key ("is_browser=Firefox%20121"),
// percent-encoded; empty for an empty key, which would filter nothing, and
// when it would not fit a request line, so that no link is refused.
QByteArray exactFilterQuery(ExactFilter filter, const QByteArray& key);
// The filter's caption above the list ("Браузер").
QString exactFilterCaption(ExactFilter filter);
// How the page shows the filter's key: as a visitor's text, a document
// decoded beside its raw form, or a place's name from the reference files.
using ShownText = QString (*)(QByteArrayView bytes);
ShownText exactKeyShown(ExactFilter filter);

// One visit as the list's filters read it: its place and its agent are
// looked up only when a filter asks for them, and once.
class FilteredVisit {
public:
    FilteredVisit(const TVisitRecord& record, int position, VisitPlaces& places, AgentBook& agents)
        : visit(record), position_(position), places_(places), agents_(agents) {}

    const TVisitRecord& visit;

    const VisitPlaces::Place& place();
    const AgentBook::Facts& agent();
    // The key the statistics counted the visit under in that filter's top
    // list; empty when they counted it in none of its entries (a city's
    // visit among the countries).
    QByteArray key(ExactFilter filter);

private:
    int position_;
    VisitPlaces& places_;
    AgentBook& agents_;
    const VisitPlaces::Place* place_ = nullptr;
    const AgentBook::Facts* agent_ = nullptr;
};

} // namespace vantorel
