/*
 * Turns one visit's table rows into the texts of the report. The captions are set first and the
 * visit's data is appended to them, so an early return still leaves a presentable report. A
 * Failure on the visitor's own address is reported, while one on a hop only ends the route.
 */
#include "visit_report.h"

#include "browser_line.h"

#include "core/failure.h"
#include "core/text.h"

namespace vantorel {
namespace {

void listRoute(const TRouteRecord& route, const PlaceLookup& lookup, VisitReport& report) {
    for (int k = 0; k < HopSlots; ++k) {
        const RouteHop hop = route[k];
        if (hop.Nom.isEmpty())
            return;
        const QByteArray& ip = hop.Ip;
        report.TraceView.append({hop.Nom, ip, hop.Time, QByteArray()});
        report.Tracelbl += ip + "  -  ";
        try {
            const QByteArray code = lookup.LocateIP(ip);
            // Both lookups come before the append, so a hop that fails in either leaves its row
            // without a code and the earlier rows stay aligned with theirs.
            report.TraceView.last()[3] = lookup.PlaceName(code);
            report.placeCodes.append(code);
        } catch (const Failure&) {
            // A hop that cannot be placed ends the route list without a word.
            return;
        }
    }
}

} // namespace

QList<QByteArray> whoisLines(const QByteArray& whois) {
    // Every run between line feeds is a line; a CR before a LF stays.
    QList<QByteArray> lines = whois.split('\n');
    // "a\n\nb\n" gives "a" and "b"; a line holding just a CR is not empty and stays.
    lines.removeAll(QByteArray());
    return lines;
}

QList<QByteArray> environmentLines(const QByteArray& keyValue) {
    QList<QByteArray> lines = keyValue.split('\r');
    // Splitting an empty text still gives one empty piece, so last() has something to look at.
    if (lines.last().isEmpty())
        lines.removeLast();
    return lines;
}

VisitReport buildVisitReport(const VisitTables& tables, int selected, const PlaceLookup& lookup) {
    VisitReport report;
    report.IpLbl = cp1251("IP адрес:   ");
    report.TimeLbl = cp1251("Время:   ");
    report.Addrlbl = cp1251("Местоположение:   ");
    report.Tracelbl = cp1251("Путь:   ");
    report.Proxylbl = cp1251("Прокси:   ");
    report.Requestlbl = cp1251("Запрос на:   ");
    report.Wholbl = cp1251("Доп. Информация:   ");
    if (selected < 0)
        return report;

    // The same index is used for Visits, Routes and EnvDumps, so it must be valid in all three.
    const TVisitRecord& visit = tables.Visits[selected];
    try {
        // Added before the lookup, so the address is shown even when it cannot be placed.
        report.IpLbl += visit.IP;
        report.Addrlbl += lookup.PlaceName(lookup.LocateIP(visit.IP));
    } catch (const Failure& failure) {
        report.failure = failure.text();
        return report;
    }
    report.TimeLbl += visit.Time;
    report.Requestlbl += visit.Document;
    if (!visit.Query.isEmpty())
        report.Requestlbl += '?' + visit.Query;
    report.UsrAgentlbl = browserLine(visit.Other);
    report.Headlbl = visit.Other;
    report.WhoisTxt = whoisLines(visit.Whois.bytes());

    listRoute(tables.Routes[selected], lookup, report);
    report.ProxyTxt = environmentLines(tables.EnvDumps[selected].KeyValue.bytes());
    // The last line but one goes into the caption: "A=1\rB=2\r" leaves two lines and shows "A=1".
    if (report.ProxyTxt.size() >= 2)
        report.Proxylbl += report.ProxyTxt[report.ProxyTxt.size() - 2];
    return report;
}

} // namespace vantorel
