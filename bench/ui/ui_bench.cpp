// Figures for the operator's window, each against a peer in the same run:
//  - the start with the big log (100,000 visits with a 3 KB whois answer
//    and 1 KB of headers, ten hops and a 1 KB capture each), from the
//    stores' load to a shown and painted window, against the same start
//    with an empty log;
//  - the rebuild of the report of a visit with 41 hops, with the shipped
//    150,001 address ranges and the route map plugged in (and without it),
//    against building the report's texts alone.
// Usage: ui_bench DATA_DIRECTORY (the shipped reference files).
#include "app/program.h"
#include "bench/big_log.h"
#include "core/text.h"
#include "report/geo_lookup.h"
#include "stores/data_packet.h"
#include "stores/store_layouts.h"
#include "ui/main_window.h"
#include "ui/route_map_page.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QRandomGenerator>
#include <QTableView>
#include <QTableWidget>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <unistd.h>

using namespace vantorel;

namespace {

constexpr int Visits = 100000;
constexpr int Hops = 41;

// A dotted address inside the k-th shipped range.
QByteArray addressInRange(const GeoTables& geo, int k) {
    const auto value = quint32(geo.BeginIP(k)) + 1;
    return QByteArray::number(value >> 24) + '.' + QByteArray::number((value >> 16) & 255) + '.' +
           QByteArray::number((value >> 8) & 255) + '.' + QByteArray::number(value & 255);
}

// The big log, its addresses in the shipped ranges and its first visit with
// a full route of 41 hops.
void writeLog(int visits, const GeoTables& geo) {
    QRandomGenerator random(1);
    bench::writeBigLog(
        random, {.visits = visits,
                 .firstRouteHops = Hops,
                 .address = [&](int p) { return addressInRange(geo, (p * 7) % geo.RangeCount()); },
                 .hopAddress = [&](int hop) { return addressInRange(geo, hop * 3571); }});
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
    TForm1 window(program.log(), program.intake(), lookup);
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
    ::sync(); // written back before the timing, not during it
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
    std::printf("  %6d visits  %8.0f ms   (goal 2000 ms: %.2f of it)\n", Visits, fullStart,
                fullStart / 2000);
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
