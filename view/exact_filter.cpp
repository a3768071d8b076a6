/*
 * Ties each exact filter to its query parameter, its caption and the way its key is shown, and
 * works out the key a single visit has under it. The free functions read one table through formOf.
 * FilteredVisit::key takes the document and referrer from the record itself, and fetches the place
 * or the agent for the other filters, so a filter by document costs no lookup.
 */
#include "exact_filter.h"

#include "program_text.h"
#include "shown_document.h"
#include "visit_keys.h"

#include "report/browser_line.h"
#include "report/referrer.h"

#include <array>

namespace vantorel {
namespace {

struct ExactForm {
    const char* parameter;
    const char16_t* caption;
    ShownText shown;
};

// The enum value is the index, so the rows must stand in the order of ExactFilter: City is 3 and
// reads the fourth row.
const ExactForm& formOf(ExactFilter filter) {
    static const std::array<ExactForm, ExactFilterCount> forms{{
        {"is_document", u"Запрос на", shownDocument},
        {"is_referrer", u"Откуда пришли", fromVisitorText},
        {"is_country", u"Страна", programText},
        {"is_city", u"Город", programText},
        {"is_browser", u"Браузер", fromVisitorText},
        {"is_system", u"Система", fromVisitorText},
        {"is_device", u"Устройство", fromVisitorText},
        {"is_network", u"Сеть", fromVisitorText},
    }};
    return forms[std::size_t(filter)];
}

} // namespace

const char* exactFilterParameter(ExactFilter filter) {
    return formOf(filter).parameter;
}

QByteArray exactFilterQuery(ExactFilter filter, const QByteArray& key) {
    // A request line holds 8 KiB; the list's other parameters need far less.
    constexpr qsizetype Longest = 4096;
    if (key.isEmpty())
        return {};
    // Slashes stay readable: the document "/a b" gives "is_document=/a%20b". The length is tested
    // after encoding, since one byte may become three.
    const QByteArray query =
        QByteArray(formOf(filter).parameter) + '=' + key.toPercentEncoding("/");
    return query.size() <= Longest ? query : QByteArray();
}

QString exactFilterCaption(ExactFilter filter) {
    return QString::fromUtf16(formOf(filter).caption);
}

ShownText exactKeyShown(ExactFilter filter) {
    return formOf(filter).shown;
}

const VisitPlaces::Place& FilteredVisit::place() {
    if (!place_)
        place_ = &places_.of(position_, visit.IP);
    return *place_;
}

const AgentBook::Facts& FilteredVisit::agent() {
    if (!agent_)
        agent_ = &agents_.of(userAgentOf(visit.Other));
    return *agent_;
}

QByteArray FilteredVisit::key(ExactFilter filter) {
    switch (filter) {
    case ExactFilter::Document:
        return visit.Document;
    case ExactFilter::Referrer:
        return referrerOf(visit.Other);
    // A visit that could not be located answers to the country filter too, which lets the
    // statistics link to such visits by their code.
    case ExactFilter::Country: {
        const PlaceKind kind = placeKind(place());
        return kind == PlaceKind::Country || kind == PlaceKind::NotLocated ? place().name
                                                                           : QByteArray();
    }
    case ExactFilter::City:
        return placeKind(place()) == PlaceKind::City ? place().name : QByteArray();
    case ExactFilter::Browser:
        return browserKey(agent().agent);
    case ExactFilter::System:
        return systemKey(agent().agent);
    case ExactFilter::Device:
        return deviceKey(agent().kind);
    case ExactFilter::Network:
        return place().network;
    }
    return {};
}

} // namespace vantorel
