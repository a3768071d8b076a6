#include "store_export.h"

#include "output.h"

#include "core/failure.h"
#include "core/text.h"
#include "core/visit_log.h"

#include <QFile>

#include <algorithm>
#include <array>
#include <cstdio>

namespace vantorel {

namespace {

// A character as it stands in a JSON string, in UTF-8.
QByteArray jsonCharacter(QChar c) {
    switch (c.unicode()) {
    case u'"':
        return "\\\"";
    case u'\\':
        return "\\\\";
    case u'\n':
        return "\\n";
    case u'\r':
        return "\\r";
    case u'\t':
        return "\\t";
    default:
        if (c.unicode() < 0x20)
            return QStringLiteral("\\u%1").arg(c.unicode(), 4, 16, QLatin1Char('0')).toUtf8();
        return QString(c).toUtf8();
    }
}

// Every byte's form in a JSON string. The code page maps each byte on its
// own, so a text is its bytes' forms side by side: an export of a big log
// goes a byte at a time instead of through UTF-16 and back.
const std::array<QByteArray, 256>& jsonForms() {
    static const std::array<QByteArray, 256> forms = [] {
        std::array<QByteArray, 256> table;
        for (int b = 0; b < 256; ++b) {
            const QString c = fromCp1251(QByteArray(1, char(b)));
            table[std::size_t(b)] = c.size() == 1 ? jsonCharacter(c[0]) : c.toUtf8();
        }
        return table;
    }();
    return forms;
}

bool plainInJson(char c) {
    return c >= 0x20 && c < 0x7F && c != '"' && c != '\\';
}

} // namespace

QByteArray jsonString(const QByteArray& cp1251Text) {
    const std::array<QByteArray, 256>& forms = jsonForms();
    QByteArray out;
    out.reserve(cp1251Text.size() + cp1251Text.size() / 4 + 2);
    out += '"';
    const char* const end = cp1251Text.constEnd();
    for (const char* at = cp1251Text.constBegin(); at != end;) {
        const char* const run = std::find_if_not(at, end, plainInJson);
        out.append(at, run - at);
        if (run == end)
            break;
        out += forms[uchar(*run)];
        at = run + 1;
    }
    out += '"';
    return out;
}

namespace {

QByteArray csvField(const QByteArray& cp1251Text) {
    QByteArray text = cp1251ToUtf8(cp1251Text);
    if (!text.contains(',') && !text.contains('"') && !text.contains('\n') && !text.contains('\r'))
        return text;
    return '"' + text.replace('"', "\"\"") + '"';
}

// The route's hops from slot 0 up to the first empty one.
QList<RouteHop> routeHops(const TRouteRecord& route) {
    QList<RouteHop> hops;
    for (int h = 0; h < HopSlots; ++h) {
        RouteHop hop = route[h];
        if (hop.Nom.isEmpty())
            break;
        hops.append(std::move(hop));
    }
    return hops;
}

} // namespace

QByteArray jsonVisit(const VisitLog& log, int p, const QByteArray& moreMembers) {
    const TVisitRecord& v = log.tables().Visits[p];
    const TRouteRecord& route = log.tables().Routes[p];
    QByteArray hops;
    for (const RouteHop& hop : routeHops(route)) {
        hops += (hops.isEmpty() ? "{\"nom\":" : ",{\"nom\":") + jsonString(hop.Nom) +
                ",\"ip\":" + jsonString(hop.Ip) + ",\"time\":" + jsonString(hop.Time) + '}';
    }
    return "{\"position\":" + QByteArray::number(p) +
           ",\"key\":" + QByteArray::number(log.stores().visitKey(p)) +
           ",\"time\":" + jsonString(v.Time) + ",\"ip\":" + jsonString(v.IP) +
           ",\"peer\":" + jsonString(v.Peer) + ",\"port\":" + QByteArray::number(v.Port) +
           ",\"host\":" + jsonString(v.Host) + ",\"whois\":" + jsonString(v.Whois.bytes()) +
           ",\"headers\":" + jsonString(v.Other) + ",\"document\":" + jsonString(v.Document) +
           ",\"query\":" + jsonString(v.Query) + ",\"route\":[" + hops +
           "],\"route_reused\":" + jsonString(route.reusedFrom) +
           ",\"environment\":" + jsonString(log.tables().EnvDumps[p].KeyValue.bytes()) +
           moreMembers + '}';
}

namespace {

QByteArray csvVisit(const VisitLog& log, const LogStores& stores, int p) {
    const TVisitRecord& v = log.tables().Visits[p];
    const TRouteRecord& route = log.tables().Routes[p];
    QByteArray hops;
    for (const RouteHop& hop : routeHops(route)) {
        hops += (hops.isEmpty() ? "" : "; ") + hop.Nom + ' ' + hop.Ip + ' ' + hop.Time;
    }
    const QList<QByteArray> fields = {QByteArray::number(p),
                                      QByteArray::number(stores.visitKey(p)),
                                      csvField(v.Time),
                                      csvField(v.IP),
                                      QByteArray::number(v.Port),
                                      csvField(v.Host),
                                      csvField(v.Whois.bytes()),
                                      csvField(v.Other),
                                      csvField(v.Document),
                                      csvField(hops),
                                      csvField(log.tables().EnvDumps[p].KeyValue.bytes()),
                                      csvField(v.Peer),
                                      csvField(route.reusedFrom),
                                      csvField(v.Query)};
    return fields.join(',') + "\r\n";
}

} // namespace

void writeVisits(VisitLog& log, ExportFormat format, QIODevice& out) {
    const int count = log.tables().VisitIndex + 1;
    if (format == ExportFormat::Json) {
        out.write("{\"visits\":[");
        for (int p = 0; p < count; ++p)
            out.write((p ? ",\n" : "\n") + jsonVisit(log, p));
        out.write("]}\n");
    } else {
        out.write("position,key,time,ip,port,host,whois,headers,document,route,environment,peer,"
                  "route_reused,query\r\n");
        for (int p = 0; p < count; ++p)
            out.write(csvVisit(log, log.stores(), p));
    }
}

int runExport(ExportFormat format, const QString& folder) {
    VisitLog log;
    log.setLogFolder(folder);
    int status = 0;
    try {
        log.LoadStores(LogStores::Load::ReadOnly);
    } catch (const Failure& failure) {
        // The stores that could be read are still written out.
        writeCp1251Line(stderr, failure.text() + '.');
        status = 1;
    }
    for (const QByteArray& notice : log.loadNotices())
        writeCp1251Line(stderr, notice);
    QFile out;
    if (!out.open(stdout, QIODevice::WriteOnly))
        return 1;
    writeVisits(log, format, out);
    return status != 0 ? status : log.loadNotices().isEmpty() ? 0 : DamagedStoreStatus;
}

} // namespace vantorel
