// Figures for the operator's window, each against a peer in the same run:
//  - the start with 100,000 stored visits, from the stores' load to a shown
//    and painted window, against the same start with an empty log;
//  - the rebuild of the report of a visit with 41 hops, with the shipped
//    150,001 address ranges and the route map plugged in (and without it),
//    against building the report's texts alone.
// Usage: ui_bench DATA_DIRECTORY (the shipped reference files).
#include "app/program.h"
#include "core/data_packet.h"
#include "core/store_layouts.h"
#include "core/text.h"
#include "report/geo_lookup.h"
#include "ui/main_window.h"
#include "ui/route_map_page.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTableView>
#include <QTableWidget>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <functional>

using namespace vantorel;

namespace {

constexpr int Visits = 100000;
constexpr int Hops = 41;

QByteArray markOf(int p) {
    return "bench0000001-" + QByteArray::number(p);
}

void writeStore(const QString& path, StoreLayout layout, int rows,
                const std::function<PacketRow(int)>& row) {
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        qFatal("cannot write %s", qPrintable(path));
    file.write(packetHeader(layout, rows + 1));
    for (int i = 0; i < rows; ++i)
        file.write(packetRow(layout, row(i)));
    file.write(packetTrailer());
}

// A dotted address inside the k-th shipped range.
QByteArray addressInRange(const GeoTables& geo, int k) {
    const auto value = quint32(geo.BeginIP(k)) + 1;
    return QByteArray::number(value >> 24) + '.' + QByteArray::number((value >> 16) & 255) + '.' +
           QByteArray::number((value >> 8) & 255) + '.' + QByteArray::number(value & 255);
}

void writeLog(int visits, const GeoTables& geo) {
    const QByteArray whois = QByteArray("inetnum: 192.0.2.0 - 192.0.2.255\n").repeated(30);
    const QByteArray headers =
        "Host: example.test\r\nUser-Agent: Mozilla/5.0 (X11; Linux x86_64) Bench/1.0\r\n"
        "Accept: */*\r\n\r\n";
    writeStore(QStringLiteral("Data/info.xml"), VisitStoreFields, visits, [&](int p) {
        return PacketRow{p + 1,
                         markOf(p),
                         {addressInRange(geo, (p * 7) % geo.RangeCount()), "12:00:00 16.12.2026",
                          "8080", "", whois, headers, "/index.html"}};
    });
    const int hops = visits > 0 ? Hops : 0;
    const QByteArray answer = cp1251("Ответ за    12 ms");
    writeStore(QStringLiteral("Data/inTrace.xml"), RouteStoreFields, hops, [&](int h) {
        return PacketRow{
            h + 1, markOf(0), {QByteArray::number(h), addressInRange(geo, h * 3571), answer, "0"}};
    });
    writeStore(QStringLiteral("Data/env.xml"), EnvStoreFields, visits, [&](int p) {
        return PacketRow{p + 1, markOf(p), {"", "A=1\rHTTP_VIA=proxy\rB=2\r"}};
    });
}

void copyReferenceFiles(const QString& from) {
    QDir().mkpath(QStringLiteral("Data/Geo"));
    for (const char* name :
         {"BeginIP.txt", "EndIP.txt", "IDCiti.txt", "RusName.txt", "CountryName.txt", "Domain.txt",
          "Data/Geo/X.txt", "Data/Geo/Y.txt", "Data/Geo/Value.txt", "Data/Geo/BluePlanet.bmp"}) {
        const QString n = QString::fromLatin1(name);
        QFile::remove(n);
        if (!QFile::copy(from + u'/' + n, n))
            qFatal("cannot copy %s", name);
    }
}

double loadMs = 0; // of the last start: the stores and the reference tables

// Milliseconds from the start of the stores' load to a painted window.
double startWindow(const std::function<void(Program&, TForm1&)>& withWindow = {}) {
    QElapsedTimer timer;
    timer.start();
    Program program;
    const GeoLookup lookup(program.geo());
    QElapsedTimer load;
    load.start();
    const QByteArray failure = program.startUp();
    loadMs = load.nsecsElapsed() / 1e6;
    TForm1 window(program.log(), lookup);
    addRouteMap(window, program.geo());
    if (!failure.isEmpty())
        qFatal("start-up failed: %s", qPrintable(fromCp1251(failure)));
    window.createDialogs();
    window.show();
    window.findChild<QTableView*>(QStringLiteral("MainInfo"))->scrollToBottom();
    QCoreApplication::processEvents();
    window.repaint();
    const double ms = timer.nsecsElapsed() / 1e6;
    if (withWindow)
        withWindow(program, window);
    program.close();
    return ms;
}

double median(QList<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

} // namespace

int main(int argc, char* argv[]) {
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Vantorel_lite"));
    if (argc < 2) {
        std::fprintf(stderr, "usage: ui_bench DATA_DIRECTORY\n");
        return 2;
    }
    const QString data = QDir(QString::fromLocal8Bit(argv[1])).absolutePath();
    QTemporaryDir work;
    QDir::setCurrent(work.path());
    copyReferenceFiles(data);
    GeoTables geo;
    geo.LoadGeoTables();
    std::printf("reference tables: %d ranges, %d map points\n", geo.RangeCount(), geo.GeoCount());

    writeLog(0, geo);
    const double emptyStart = startWindow();
    writeLog(Visits, geo);
    QList<double> rebuilds, unmapped, texts;
    int rows = 0;
    const double emptyLoad = loadMs;
    const double fullStart = startWindow([&](Program& program, TForm1& window) {
        window.findChild<QTableView*>(QStringLiteral("MainInfo"))->selectRow(0);
        rows = window.findChild<QTableWidget*>(QStringLiteral("TraceView"))->rowCount();
        const GeoLookup lookup(program.geo());
        QElapsedTimer timer;
        for (int round = 0; round < 30; ++round) {
            timer.start();
            window.MainInfoChange();
            rebuilds.append(timer.nsecsElapsed() / 1e6);
            timer.start();
            const VisitReport report = buildVisitReport(program.log().tables(), 0, lookup);
            texts.append(timer.nsecsElapsed() / 1e6);
            Q_UNUSED(report);
        }
        window.setRouteMap(nullptr);
        for (int round = 0; round < 30; ++round) {
            timer.start();
            window.MainInfoChange();
            unmapped.append(timer.nsecsElapsed() / 1e6);
        }
    });
    std::printf("start to a painted window\n");
    std::printf("  %6d visits  %8.0f ms   (goal 3000 ms: %.2f of it)\n", Visits, fullStart,
                fullStart / 3000);
    std::printf("    of which loading the stores and reference files %6.0f ms\n", loadMs);
    std::printf("  peer: empty log %8.0f ms   (%.1f times; loading %.0f ms)\n", emptyStart,
                fullStart / emptyStart, emptyLoad);
    std::printf("report rebuild, %d hops listed, median of 30\n", rows);
    std::printf("  window with map %8.2f ms   (goal 10 ms: %.2f of it)\n", median(rebuilds),
                median(rebuilds) / 10);
    std::printf("    without the map %7.2f ms\n", median(unmapped));
    std::printf("  peer: texts only %7.2f ms   (the window takes %.1f times)\n", median(texts),
                median(rebuilds) / median(texts));
    return 0;
}
