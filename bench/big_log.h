#pragma once

// The big log the store and window benches load: 100,000 visits with a
// 3 KB whois answer and 1 KB of headers each, ten route rows a visit and a
// 1 KB environment capture each (about 650 MB in the three files).
#include "core/text.h"
#include "stores/data_packet.h"
#include "stores/store_layouts.h"

#include <QByteArray>
#include <QFile>
#include <QRandomGenerator>
#include <QString>

#include <functional>
#include <iterator>

namespace vantorel::bench {

// Words of whois answers and headers, `size` bytes, four words a line.
inline QByteArray words(QRandomGenerator& random, qsizetype size, const char* lineEnd) {
    static const char* const vocabulary[] = {
        "inetnum:",  "netname:", "descr:",   "country:", "admin-c:", "tech-c:",          "status:",
        "mnt-by:",   "created:", "ASSIGNED", "PA",       "RU",       "Moscow",           "Example",
        "Networks",  "LLC",      "route:",   "origin:",  "AS64500",  "person:",          "address:",
        "192.0.2.0", "-",        "phone:",   "+7",       "e-mail:",  "abuse@example.net"};
    QByteArray text;
    text.reserve(size + 64);
    int onLine = 0;
    while (text.size() < size) {
        text += vocabulary[random.bounded(int(std::size(vocabulary)))];
        if (++onLine == 4) {
            text += lineEnd;
            onLine = 0;
        } else {
            text += ' ';
        }
    }
    text.truncate(size);
    return text;
}

inline QByteArray markOf(int p) {
    return "bench0000001-" + QByteArray::number(p);
}

inline void writeStore(const QString& path, StoreLayout layout, int rows,
                       const std::function<PacketRow(int)>& row) {
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        qFatal("cannot write %s", qPrintable(path));
    file.write(packetHeader(layout, rows + 1));
    for (int i = 0; i < rows; ++i)
        file.write(packetRow(layout, row(i)));
    file.write(packetTrailer());
}

inline PacketRow visitRow(QRandomGenerator& random, int p, const QByteArray& address) {
    return {p + 1,
            markOf(p),
            {address, "12:00:00 16/12/2026", "8080", "", words(random, 3000, "\n"),
             words(random, 1000, "\r\n"), "/index.html"}};
}

struct BigLog {
    int visits = 100000;
    int firstRouteHops = 10; // the first visit's; every other visit has ten
    std::function<QByteArray(int p)> address;
    std::function<QByteArray(int hop)> hopAddress;
};

// Writes the log into ./Data.
inline void writeBigLog(QRandomGenerator& random, const BigLog& log) {
    writeStore(QStringLiteral("Data/info.xml"), VisitStoreFields, log.visits,
               [&](int p) { return visitRow(random, p, log.address(p)); });
    const QByteArray answer = cp1251("Ответ за 12 мс");
    const int first = log.visits > 0 ? log.firstRouteHops : 0;
    const int rows = first + (log.visits > 0 ? (log.visits - 1) * 10 : 0);
    writeStore(QStringLiteral("Data/inTrace.xml"), RouteStoreFields, rows, [&](int i) {
        const int p = i < first ? 0 : 1 + (i - first) / 10;
        const int hop = i < first ? i : (i - first) % 10;
        return PacketRow{
            i + 1,
            markOf(p),
            {QByteArray::number(hop), log.hopAddress(hop), answer, QByteArray::number(p)}};
    });
    writeStore(QStringLiteral("Data/env.xml"), EnvStoreFields, log.visits, [&](int p) {
        return PacketRow{p + 1, markOf(p), {"", words(random, 1000, "\r")}};
    });
}

} // namespace vantorel::bench
