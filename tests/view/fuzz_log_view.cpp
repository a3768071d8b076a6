// The view over hostile requests and visits: the request's target and
// headers and the visits' texts come from the fuzzer. Every answer must be
// one whole response with the safety headers, its length as it says, and
// the token's cookie only for the token.
#include "geo/geo_tables.h"
#include "report/geo_lookup.h"
#include "view/log_view.h"

#include <cstdint>
#include <cstdlib>

using namespace vantorel;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // Pieces separated by a NUL byte: target, header block, then visits'
    // header blocks (their documents the same bytes).
    const QList<QByteArray> pieces =
        QByteArray(reinterpret_cast<const char*>(data), qsizetype(size)).split('\0');
    VisitTables tables;
    for (int k = 2; k < pieces.size() && k < 40; ++k) {
        TVisitRecord& visit = tables.Visits.at(++tables.VisitIndex);
        visit.IP = "192.0.2." + QByteArray::number(k);
        visit.Time = "10:00:00 16.12.2026";
        visit.Other = pieces[k];
        visit.Document = pieces[k];
    }
    static const GeoTables geo; // empty: every address that reads is "Не определено."
    const GeoLookup lookup(geo);
    for (const bool token : {false, true}) {
        LogView view(tables, geo, lookup,
                     token ? ViewAccess::withToken("0123abcd") : ViewAccess::loopback(8081));
        const QByteArray answer = view.respond({"GET", pieces.value(0), pieces.value(1)});
        const qsizetype end = answer.indexOf("\r\n\r\n");
        if (end < 0 || !answer.startsWith("HTTP/1.1 ") ||
            !answer.contains("\r\nContent-Security-Policy: default-src 'self'\r\n") ||
            !answer.contains("\r\nX-Content-Type-Options: nosniff\r\n"))
            std::abort();
        const QByteArray head = answer.left(end);
        const qsizetype length = head.indexOf("\r\nContent-Length: ");
        if (length < 0 ||
            head.mid(length + 18).split('\r').first().toLongLong() != answer.size() - end - 4)
            std::abort();
        // Every header line is one the view wrote: no bytes of the request
        // start a line of their own.
        for (const QByteArray& line : head.split('\n').mid(1)) {
            const qsizetype colon = line.indexOf(':');
            if (colon <= 0 || line.left(colon).contains(' '))
                std::abort();
        }
        if (head.contains("Set-Cookie") && !(token && pieces.value(0).contains("0123abcd")))
            std::abort();
    }
    return 0;
}
