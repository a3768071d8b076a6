// Figures for the reference tables at full capacity: the load time of the
// nine files, and the indexed lookup against the linear scan over the same
// 150001 ranges, in the same run.
#include "core/failure.h"
#include "geo/geo_tables.h"
#include "geo/range_index.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <ctime>

using namespace vantorel;

namespace {

struct Ranges {
    QList<double> begin;
    QList<double> end;
};

// Ranges in address order, of random widths with random gaps, as real
// allocation lists look; the last few are wide ones that overlap the rest.
Ranges makeRanges(QRandomGenerator& random) {
    Ranges ranges;
    const int wide = 50;
    double next = 16777216;
    for (int i = 0; i < GeoTables::RangeCapacity - wide; ++i) {
        const double low = next + random.bounded(2000);
        const double high = low + random.bounded(1, 50000);
        ranges.begin.append(low);
        ranges.end.append(high);
        next = high + 1;
    }
    for (int i = 0; i < wide; ++i) {
        const double low = random.bounded(4000) * 1048576.0;
        ranges.begin.append(low);
        ranges.end.append(low + 16777215);
    }
    return ranges;
}

void writeFile(const QDir& dir, const QString& name, const QByteArray& text) {
    QFile file(dir.filePath(name));
    if (!file.open(QIODevice::WriteOnly) || file.write(text) != text.size())
        qFatal("cannot write %s", qPrintable(name));
}

QByteArray numberLines(const QList<double>& values) {
    QByteArray text;
    for (const double v : values)
        text += QByteArray::number(v, 'f', 0) + "\r\n";
    return text;
}

QByteArray lines(int count, const std::function<QByteArray(int)>& line) {
    QByteArray text;
    for (int i = 0; i < count; ++i)
        text += line(i) + "\r\n";
    return text;
}

void writeReferenceFiles(const QDir& dir, const Ranges& ranges) {
    dir.mkpath(QStringLiteral("Data/Geo"));
    writeFile(dir, QStringLiteral("BeginIP.txt"), numberLines(ranges.begin));
    writeFile(dir, QStringLiteral("EndIP.txt"), numberLines(ranges.end));
    writeFile(dir, QStringLiteral("IDCiti.txt"), lines(GeoTables::RangeCapacity, [](int i) {
                  return i % 3 ? QByteArray::number(i % 1001) : QByteArray("RU");
              }));
    const auto name = [](int i) {
        return "\xcd\xe0\xe7\xe2\xe0\xed\xe8\xe5 " + QByteArray::number(i);
    };
    writeFile(dir, QStringLiteral("RusName.txt"), lines(GeoTables::NameCapacity, name));
    writeFile(dir, QStringLiteral("CountryName.txt"), lines(GeoTables::NameCapacity, name));
    writeFile(dir, QStringLiteral("Domain.txt"), lines(GeoTables::NameCapacity, [](int i) {
                  return QByteArray(1, char('A' + i % 26)) + char('A' + i / 26 % 26);
              }));
    const auto coordinate = [](int i) { return QByteArray::number(i * 7 % 1000); };
    writeFile(dir, QStringLiteral("Data/Geo/X.txt"), lines(GeoTables::GeoCapacity, coordinate));
    writeFile(dir, QStringLiteral("Data/Geo/Y.txt"), lines(GeoTables::GeoCapacity, coordinate));
    writeFile(dir, QStringLiteral("Data/Geo/Value.txt"),
              lines(GeoTables::GeoCapacity, [](int i) { return QByteArray::number(i); }));
}

// Seconds per call of `run`, over `calls` calls.
template <class Run> double secondsPerCall(int calls, Run run) {
    QElapsedTimer timer;
    timer.start();
    for (int i = 0; i < calls; ++i)
        run(i);
    return double(timer.nsecsElapsed()) / 1e9 / calls;
}

} // namespace

int main() {
    QRandomGenerator random(42);
    const Ranges ranges = makeRanges(random);
    QTemporaryDir temporary;
    const QDir dir(temporary.path());
    writeReferenceFiles(dir, ranges);

    // Wall time counts other processes on a busy machine; CPU time does not.
    QList<double> loads;
    QList<double> cpu;
    for (int run = 0; run < 5; ++run) {
        GeoTables tables;
        QElapsedTimer timer;
        timer.start();
        const std::clock_t cpuStart = std::clock();
        tables.LoadGeoTables(dir.path());
        cpu.append(double(std::clock() - cpuStart) / CLOCKS_PER_SEC);
        loads.append(double(timer.nsecsElapsed()) / 1e9);
        if (tables.RangeCount() != GeoTables::RangeCapacity)
            qFatal("the bench's ranges did not load");
    }
    std::sort(loads.begin(), loads.end());
    std::sort(cpu.begin(), cpu.end());
    std::printf("load of the nine files at full capacity: median %.3f s (CPU %.3f s), "
                "best %.3f s (CPU %.3f s); goal: at most 0.3 s\n",
                loads[2], cpu[2], loads[0], cpu[0]);

    QList<AddressValue> addresses;
    for (int i = 0; i < 4000; ++i)
        addresses.append(random.generate());
    const int count = int(ranges.begin.size());
    RangeIndex index;
    index.build(ranges.begin, ranges.end, count);
    QList<int> scanned(addresses.size());
    const double linear = secondsPerCall(int(addresses.size()), [&](int i) {
        scanned[i] = RangeIndex::firstRangeLinear(ranges.begin, ranges.end, count, addresses[i]);
    });
    const int rounds = 250;
    long long sink = 0;
    const double indexed = secondsPerCall(int(addresses.size()) * rounds, [&](int i) {
        sink += index.firstRange(addresses[i % addresses.size()]);
    });
    for (qsizetype i = 0; i < addresses.size(); ++i) {
        if (index.firstRange(addresses[i]) != scanned[i])
            qFatal("the index and the scan disagree");
    }
    if (sink == 0)
        qFatal("no address was found in any range");
    std::printf("lookup at %d ranges: linear scan %.1f us, index %.3f us; index %.0f x faster "
                "(goal: at least 50 x)\n",
                count, linear * 1e6, indexed * 1e6, linear / indexed);
    return 0;
}
