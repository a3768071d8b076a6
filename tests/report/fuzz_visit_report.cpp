// The report over hostile visit texts: the headers, the whois answer, the
// environment and the hop addresses come from the fuzzer; the report and its
// JSON must stay within what they were given.
#include "core/text.h"
#include "geo/geo_tables.h"
#include "report/geo_lookup.h"
#include "report/report_json.h"
#include "report/visit_report.h"

#include <cstdint>
#include <cstdlib>

using namespace vantorel;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // Pieces separated by a NUL byte: headers, whois, environment, then hops.
    const QList<QByteArray> pieces =
        QByteArray(reinterpret_cast<const char*>(data), qsizetype(size)).split('\0');
    VisitTables tables;
    TVisitRecord& visit = tables.Visits.at(0);
    visit.IP = "192.0.2.1";
    visit.Other = pieces.value(0);
    visit.Whois = pieces.value(1);
    tables.EnvDumps.at(0).KeyValue = pieces.value(2);
    for (int k = 0; k + 3 < pieces.size() && k < HopSlots; ++k)
        tables.Routes.at(0).set(k, QByteArray::number(k), pieces[k + 3], {});

    static const GeoTables geo; // empty: every address that reads is "Не определено."
    const VisitReport report = buildVisitReport(tables, 0, GeoLookup(geo));
    const qsizetype prefix = cp1251("Браузер пользователя ").size();
    if (report.UsrAgentlbl.size() > prefix + visit.Other.size() || !report.failure.isEmpty())
        std::abort();
    qsizetype whois = 0;
    for (const QByteArray& line : report.WhoisTxt)
        whois += line.size() + 1;
    if (whois > visit.Whois.bytes().size() + 1 || report.TraceView.size() > HopSlots)
        std::abort();
    reportJson(report);
    return 0;
}
