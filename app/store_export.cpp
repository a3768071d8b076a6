/*
 * Turns the visits of a log into JSON or CSV in UTF-8. The run loads the stores and the reference
 * tables, then writes the visits one by one, each built as a whole text before it goes to the
 * device. Both formats take the facts about the visitor from the same helper and the route from
 * the same hop list, so they agree in content and differ in layout and escaping. Texts are
 * converted to UTF-8 before they are escaped or quoted, by one of two conversions: one for the
 * program's own texts, one for those that came from outside.
 */
#include "store_export.h"

#include "output.h"

#include "agent/agent_book.h"
#include "agent/crawler_claim.h"
#include "core/failure.h"
#include "core/text.h"
#include "core/visit_log.h"
#include "geo/geo_tables.h"
#include "report/browser_line.h"
#include "report/referrer.h"

#include <QFile>

#include <algorithm>
#include <cstdio>

namespace vantorel {

namespace {

// The cast matters where char is signed: byte D0 would be negative there, pass as less than 0x20
// and break up a UTF-8 character.
bool escapedInJson(char c) {
    return uchar(c) < 0x20 || c == '"' || c == '\\';
}

QByteArray jsonEscape(char c) {
    switch (c) {
    case '"':
        return "\\\"";
    case '\\':
        return "\\\\";
    case '\n':
        return "\\n";
    case '\r':
        return "\\r";
    case '\t':
        return "\\t";
    default:
        return "\\u00" + QByteArray::number(uchar(c), 16).rightJustified(2, '0');
    }
}

// A UTF-8 text as a JSON string. Every byte of a multi-byte character is
// 80..FF and so never escaped: the text goes over in runs between escapes.
QByteArray jsonUtf8String(QByteArrayView utf8) {
    QByteArray out;
    // Room for the two quotes and some escapes; a text with more escapes still fits, as the array
    // grows.
    out.reserve(utf8.size() + utf8.size() / 4 + 2);
    out += '"';
    const char* const end = utf8.end();
    for (const char* at = utf8.begin(); at != end;) {
        const char* const run = std::find_if(at, end, escapedInJson);
        out.append(at, run - at);
        // Must come before run is read below: without an escape left, it points past the last
        // byte.
        if (run == end)
            break;
        out += jsonEscape(*run);
        at = run + 1;
    }
    out += '"';
    return out;
}

} // namespace

QByteArray jsonString(const QByteArray& cp1251Text) {
    return jsonUtf8String(cp1251ToUtf8(cp1251Text));
}

QByteArray jsonVisitorString(QByteArrayView sent) {
    return jsonUtf8String(visitorTextToUtf8(sent));
}

namespace {

// Takes text already in UTF-8 and returns one CSV cell. Quotes are added only when a comma, a
// quote or a line break would otherwise split the cell; inner quotes are doubled, so a"b becomes
// "a""b". The text is taken by value because replace changes it in place.
QByteArray csvField(QByteArray text) {
    if (!text.contains(',') && !text.contains('"') && !text.contains('\n') && !text.contains('\r'))
        return text;
    return '"' + text.replace('"', "\"\"") + '"';
}

// What a visit's headers say of its visitor: the agent as uap-core reads it
// (fields empty where it does not know), the kind of client and where the
// visitor came from; whether its address bears out a search engine
// crawler's claim; and the network its address belongs to.
struct VisitorFacts {
    QByteArray browser, browserMajor, os, osMajor, device, referrer, crawlerClaim;
    bool bot = false;
    quint32 asn = 0;      // 0: no AS range holds the address
    QByteArrayView asOrg; // UTF-8, empty when the number has none
    ReverseName dns;
};

// Gathers the facts both formats print. Failing to locate the address costs only the network: asn
// stays 0 and the other facts are still filled in.
VisitorFacts visitorFacts(AgentBook& agents, const GeoTables& geo, const TVisitRecord& v) {
    const QByteArrayView agent = userAgentOf(v.Other);
    const AgentBook::Facts& facts = agents.of(agent);
    const ReverseName dns = reverseNameOf(v);
    quint32 asn = 0;
    try {
        asn = geo.LocateNetwork(v.IP);
    } catch (const Failure&) {
        // An address the reference tables cannot read has no network.
    }
    // The values are matched to the members of VisitorFacts by position. Several neighbours have
    // the same type, so a changed order would still compile and put values under wrong names.
    // asOrg is a view that owns no bytes: what it points at must outlive the result.
    return {knownFamily(facts.agent.browser),
            facts.agent.browserMajor,
            knownFamily(facts.agent.os),
            facts.agent.osMajor,
            agentKindName(facts.kind),
            referrerOf(v.Other),
            crawlerClaimName(crawlerClaim(agent, dns)),
            facts.kind == AgentKind::Bot,
            asn,
            geo.NetworkName(asn),
            dns};
}

// The route's hops from slot 0 up to the first empty one.
QList<RouteHop> routeHops(const TRouteRecord& route) {
    QList<RouteHop> hops;
    for (int h = 0; h < HopSlots; ++h) {
        // A copy, so that moving it into the list leaves the log's table untouched.
        RouteHop hop = route[h];
        if (hop.Nom.isEmpty())
            break;
        hops.append(std::move(hop));
    }
    return hops;
}

} // namespace

// Position p indexes Visits, Routes and EnvDumps alike and is not checked here: the caller must
// pass one from 0 to VisitIndex.
QByteArray jsonVisit(const VisitLog& log, AgentBook& agents, const GeoTables& geo, int p,
                     const QByteArray& moreMembers) {
    const TVisitRecord& v = log.tables().Visits[p];
    const VisitorFacts who = visitorFacts(agents, geo, v);
    const TRouteRecord& route = log.tables().Routes[p];
    QByteArray hops;
    for (const RouteHop& hop : routeHops(route)) {
        hops += (hops.isEmpty() ? "{\"nom\":" : ",{\"nom\":") + jsonString(hop.Nom) +
                ",\"ip\":" + jsonString(hop.Ip) + ",\"time\":" + jsonString(hop.Time) + '}';
    }
    // Unknown is kept apart from no: reverse_name_confirmed is null until the lookup has an
    // answer, then true or false, and asn is null for 0. moreMembers is pasted in unescaped right
    // after as_org, so it must be empty or start with a comma and hold valid JSON.
    return "{\"position\":" + QByteArray::number(p) +
           ",\"key\":" + QByteArray::number(log.stores().visitKey(p)) +
           ",\"time\":" + jsonString(v.Time) + ",\"ip\":" + jsonString(v.IP) +
           ",\"peer\":" + jsonString(v.Peer) + ",\"port\":" + QByteArray::number(v.Port) +
           ",\"host\":" + jsonVisitorString(v.Host) +
           ",\"whois\":" + jsonVisitorString(v.Whois.bytes()) +
           ",\"headers\":" + jsonVisitorString(v.Other) +
           ",\"document\":" + jsonVisitorString(v.Document) +
           ",\"query\":" + jsonVisitorString(v.Query) + ",\"route\":[" + hops +
           "],\"route_reused\":" + jsonString(route.reusedFrom) +
           ",\"environment\":" + jsonVisitorString(log.tables().EnvDumps[p].KeyValue.bytes()) +
           ",\"browser\":" + jsonVisitorString(who.browser) +
           ",\"browser_major\":" + jsonVisitorString(who.browserMajor) +
           ",\"os\":" + jsonVisitorString(who.os) +
           ",\"os_major\":" + jsonVisitorString(who.osMajor) +
           ",\"device\":" + jsonString(who.device) + ",\"bot\":" + (who.bot ? "true" : "false") +
           ",\"referrer\":" + jsonVisitorString(who.referrer) +
           ",\"reverse_name\":" + jsonString(who.dns.name) + ",\"reverse_name_confirmed\":" +
           (!who.dns.answered   ? QByteArray("null")
            : who.dns.confirmed ? "true"
                                : "false") +
           ",\"crawler_check\":" + jsonString(who.crawlerClaim) +
           ",\"asn\":" + (who.asn ? QByteArray::number(who.asn) : QByteArray("null")) +
           ",\"as_org\":" + jsonVisitorString(who.asOrg) + moreMembers + '}';
}

namespace {

// Builds one row. The order of the fields must match the header line in writeVisits, so a new
// column has to be added in both places at the same position.
QByteArray csvVisit(const VisitLog& log, const LogStores& stores, AgentBook& agents,
                    const GeoTables& geo, int p) {
    const TVisitRecord& v = log.tables().Visits[p];
    const VisitorFacts who = visitorFacts(agents, geo, v);
    const TRouteRecord& route = log.tables().Routes[p];
    QByteArray hops;
    for (const RouteHop& hop : routeHops(route)) {
        hops += (hops.isEmpty() ? "" : "; ") + hop.Nom + ' ' + hop.Ip + ' ' + hop.Time;
    }
    // The visitor's texts (and the whois answer, which the registries
    // write) may be UTF-8; the program's own are Windows-1251.
    const QList<QByteArray> fields = {
        QByteArray::number(p),
        QByteArray::number(stores.visitKey(p)),
        csvField(cp1251ToUtf8(v.Time)),
        csvField(cp1251ToUtf8(v.IP)),
        QByteArray::number(v.Port),
        csvField(visitorTextToUtf8(v.Host)),
        csvField(visitorTextToUtf8(v.Whois.bytes())),
        csvField(visitorTextToUtf8(v.Other)),
        csvField(visitorTextToUtf8(v.Document)),
        csvField(cp1251ToUtf8(hops)),
        csvField(visitorTextToUtf8(log.tables().EnvDumps[p].KeyValue.bytes())),
        csvField(cp1251ToUtf8(v.Peer)),
        csvField(cp1251ToUtf8(route.reusedFrom)),
        csvField(visitorTextToUtf8(v.Query)),
        csvField(visitorTextToUtf8(who.browser)),
        csvField(visitorTextToUtf8(who.browserMajor)),
        csvField(visitorTextToUtf8(who.os)),
        csvField(visitorTextToUtf8(who.osMajor)),
        who.device,
        who.bot ? "bot" : "human",
        csvField(visitorTextToUtf8(who.referrer)),
        csvField(who.dns.name),
        !who.dns.answered   ? ""
        : who.dns.confirmed ? "confirmed"
                            : "unconfirmed",
        who.crawlerClaim,
        who.asn ? QByteArray::number(who.asn) : QByteArray(),
        csvField(visitorTextToUtf8(who.asOrg))};
    // This CRLF ends the row; line breaks within a text stand inside a quoted cell and do not.
    return fields.join(',') + "\r\n";
}

} // namespace

// With an empty log count is 0, which leaves an empty visits array or a CSV of the header alone.
void writeVisits(VisitLog& log, const GeoTables& geo, ExportFormat format, QIODevice& out) {
    const int count = log.tables().VisitIndex + 1;
    AgentBook agents;
    if (format == ExportFormat::Json) {
        out.write("{\"visits\":[");
        // The comma goes before each visit but the first, so none trails before the closing
        // bracket.
        for (int p = 0; p < count; ++p)
            out.write((p ? ",\n" : "\n") + jsonVisit(log, agents, geo, p));
        out.write("]}\n");
    } else {
        out.write("position,key,time,ip,port,host,whois,headers,document,route,environment,peer,"
                  "route_reused,query,browser,browser_major,os,os_major,device,bot,referrer,"
                  "reverse_name,reverse_name_check,crawler_check,asn,as_org\r\n");
        for (int p = 0; p < count; ++p)
            out.write(csvVisit(log, log.stores(), agents, geo, p));
    }
}

int runExport(ExportFormat format, const QString& folder) {
    VisitLog log;
    log.setLogFolder(folder);
    int status = 0;
    // A load failure is noted in status and the run goes on; the status is returned only after the
    // output.
    try {
        log.LoadStores(LogStores::Load::ReadOnly);
    } catch (const Failure& failure) {
        // The stores that could be read are still written out.
        writeCp1251Line(stderr, failure.text() + '.');
        status = 1;
    }
    for (const QByteArray& notice : log.loadNotices())
        writeCp1251Line(stderr, notice);
    GeoTables geo;
    // Unlike a store failure, this one leaves the status as it is.
    try {
        geo.LoadGeoTables(QStringLiteral("."), GeoTables::Parts::LookupsOnly);
    } catch (const Failure& failure) {
        writeCp1251Line(stderr, failure.text() + '.');
    }
    // The QFile only borrows stdout: closing it on return flushes what was written and leaves the
    // stream open.
    QFile out;
    if (!out.open(stdout, QIODevice::WriteOnly))
        return 1;
    writeVisits(log, geo, format, out);
    // A load failure wins over damaged stores: with both, the result is 1.
    return status != 0 ? status : log.loadNotices().isEmpty() ? 0 : DamagedStoreStatus;
}

} // namespace vantorel
