// Figures for the reference tables at full capacity: the load time of the
// nine files and the three IPv6 ones, from their text and from the binary
// form made of them, the indexed lookup against the linear scan over the
// same 150001 ranges, in the same run, for IPv4 and IPv6; and with the
// shipped tables, how many addresses drawn inside the source's IPv6
// ranges get the source's country.
#include "core/failure.h"
#include "geo/geo_tables.h"
#include "geo/range_index.h"
#include "geo/reference_cache.h"
#include "tests/geo/decimal_text.h"

#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QHash>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <arpa/inet.h>

#include <algorithm>
#include <cstdio>
#include <ctime>

using namespace vantorel;

namespace {

template <class Bound> struct DrawnRanges {
    QList<Bound> begin;
    QList<Bound> end;
};

// Ranges in address order, of random widths with random gaps, as real
// allocation lists look; the last few are wide ones that overlap the rest.
DrawnRanges<double> makeRanges(QRandomGenerator& random) {
    DrawnRanges<double> ranges;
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

// Written as an hour ago: a binary form is made only of files that have
// settled.
void writeFile(const QDir& dir, const QString& name, const QByteArray& text) {
    QFile file(dir.filePath(name));
    if (!file.open(QIODevice::WriteOnly) || file.write(text) != text.size() || !file.flush() ||
        !file.setFileTime(QDateTime::currentDateTime().addSecs(-3600),
                          QFileDevice::FileModificationTime))
        qFatal("cannot write %s", qPrintable(name));
}

// IPv6 ranges as allocations look: prefixes of /29 to /48 inside 2000::/3,
// in address order with gaps, and a few wide ones over the rest.
DrawnRanges<AddressValue> makeIpv6Ranges(QRandomGenerator& random) {
    DrawnRanges<AddressValue> ranges;
    const int wide = 50;
    AddressValue next = AddressValue(0x2000) << 112;
    for (int i = 0; i < GeoTables::Ipv6RangeCapacity - wide; ++i) {
        const AddressValue size = AddressValue(1) << (128 - random.bounded(29, 49));
        const AddressValue low = next + size * random.bounded(4);
        ranges.begin.append(low);
        ranges.end.append(low + size - 1);
        next = low + size;
    }
    for (int i = 0; i < wide; ++i) {
        const AddressValue low = (AddressValue(0x2000) << 112) + (AddressValue(i) << 108);
        ranges.begin.append(low);
        ranges.end.append(low + (AddressValue(1) << 100) - 1);
    }
    return ranges;
}

QByteArray numberLines(const QList<double>& values) {
    QByteArray text;
    for (const double v : values)
        text += QByteArray::number(v, 'f', 0) + "\r\n";
    return text;
}

QByteArray numberLines(const QList<AddressValue>& values) {
    QByteArray text;
    for (const AddressValue v : values)
        text += decimal(v) + "\r\n";
    return text;
}

QByteArray lines(int count, const std::function<QByteArray(int)>& line) {
    QByteArray text;
    for (int i = 0; i < count; ++i)
        text += line(i) + "\r\n";
    return text;
}

void writeReferenceFiles(const QDir& dir, const DrawnRanges<double>& ranges,
                         const DrawnRanges<AddressValue>& ranges6) {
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
    writeFile(dir, QStringLiteral("BeginIP6.txt"), numberLines(ranges6.begin));
    writeFile(dir, QStringLiteral("EndIP6.txt"), numberLines(ranges6.end));
    writeFile(dir, QStringLiteral("IDCiti6.txt"), lines(GeoTables::Ipv6RangeCapacity, [](int i) {
                  return i % 3 ? QByteArray::number(i % 1001) : QByteArray("DE");
              }));
}

// Seconds per call of `run`, over `calls` calls.
template <class Run> double secondsPerCall(int calls, Run run) {
    QElapsedTimer timer;
    timer.start();
    for (int i = 0; i < calls; ++i)
        run(i);
    return double(timer.nsecsElapsed()) / 1e9 / calls;
}

template <class Bound>
void indexAgainstScan(const char* family, const DrawnRanges<Bound>& ranges,
                      const QList<AddressValue>& addresses) {
    const int count = int(ranges.begin.size());
    BasicRangeIndex<Bound> index;
    index.build(ranges.begin, ranges.end, count);
    QList<int> scanned(addresses.size());
    const double linear = secondsPerCall(int(addresses.size()), [&](int i) {
        scanned[i] =
            BasicRangeIndex<Bound>::firstRangeLinear(ranges.begin, ranges.end, count, addresses[i]);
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
    std::printf("%s lookup at %d ranges: linear scan %.1f us, index %.3f us; index %.0f x faster "
                "(goal: at least 50 x)\n",
                family, count, linear * 1e6, indexed * 1e6, linear / indexed);
}

QByteArray ipv6Text(AddressValue value) {
    unsigned char bytes[16];
    for (int i = 15; i >= 0; --i, value >>= 8)
        bytes[i] = static_cast<unsigned char>(value);
    char text[INET6_ADDRSTRLEN];
    return ::inet_ntop(AF_INET6, bytes, text, sizeof text);
}

// The sample that tools/make-reference-data drew inside the source's IPv6
// ranges: lines "CITY COUNTRY" for the numbered cities, then "ADDRESS
// COUNTRY". A city answer counts as its country.
void sourceCountries(const QString& dataDir, const QString& samplePath) {
    GeoTables shipped;
    shipped.LoadGeoTables(dataDir);
    QFile file(samplePath);
    if (!file.open(QIODevice::ReadOnly))
        qFatal("cannot read %s", qPrintable(samplePath));
    QHash<QByteArray, QByteArray> cityCountry;
    int drawn = 0;
    int right = 0;
    for (const QByteArray& line : file.readAll().split('\n')) {
        const QList<QByteArray> words = line.split(' ');
        if (words.size() != 2)
            continue;
        if (!words[0].contains(':')) {
            cityCountry.insert(words[0], words[1]);
            continue;
        }
        const QByteArray code = shipped.LocateIP(words[0]);
        ++drawn;
        if (cityCountry.value(code, code) == words[1])
            ++right;
    }
    std::printf("shipped tables: %d of %d IPv6 addresses drawn inside the source's ranges get the "
                "source's country, %.2f %% (goal: at least 99 %%)\n",
                right, drawn, drawn ? 100.0 * right / drawn : 0.0);
}

// The load of the bench's files, five times: wall time counts other
// processes on a busy machine; CPU time does not.
void printLoads(const char* road, const QDir& dir) {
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
        if (tables.RangeCount() != GeoTables::RangeCapacity ||
            tables.Ipv6RangeCount() != GeoTables::Ipv6RangeCapacity)
            qFatal("the bench's ranges did not load");
    }
    std::sort(loads.begin(), loads.end());
    std::sort(cpu.begin(), cpu.end());
    std::printf("load of the nine files and the IPv6 ones at full capacity, %s: median %.3f s "
                "(CPU %.3f s), best %.3f s (CPU %.3f s); goal: at most 0.3 s\n",
                road, loads[2], cpu[2], loads[0], cpu[0]);
}

} // namespace

int main(int argc, char** argv) {
    QRandomGenerator random(42);
    const DrawnRanges ranges = makeRanges(random);
    QTemporaryDir temporary;
    const QDir dir(temporary.path());
    const DrawnRanges<AddressValue> ranges6 = makeIpv6Ranges(random);
    writeReferenceFiles(dir, ranges, ranges6);

    // From the text alone: a directory standing at the binary form's name
    // keeps it from being made or read. Then from the binary form, which
    // the first of those loads makes.
    const QString binaryForm = dir.filePath(QString::fromLatin1(ReferenceCacheName));
    dir.mkdir(QString::fromLatin1(ReferenceCacheName));
    printLoads("from the text", dir);
    dir.rmdir(QString::fromLatin1(ReferenceCacheName));
    GeoTables().LoadGeoTables(dir.path());
    if (!QFile::exists(binaryForm))
        qFatal("no binary form was made");
    printLoads("from the binary form", dir);

    QList<AddressValue> addresses;
    for (int i = 0; i < 4000; ++i)
        addresses.append(random.generate());
    indexAgainstScan("IPv4", ranges, addresses);
    QList<AddressValue> addresses6;
    for (int i = 0; i < 4000; ++i) {
        const qsizetype k = random.bounded(ranges6.begin.size());
        const AddressValue width = ranges6.end[k] - ranges6.begin[k];
        addresses6.append(ranges6.begin[k] + width / random.bounded(1, 1000));
    }
    indexAgainstScan("IPv6", ranges6, addresses6);

    // The whole lookup, from the address text to the code.
    GeoTables tables;
    tables.LoadGeoTables(dir.path());
    QList<QByteArray> texts;
    for (const AddressValue value : addresses6)
        texts.append(ipv6Text(value));
    long long codeBytes = 0;
    const int calls = int(texts.size()) * 50;
    const std::clock_t cpuStart = std::clock();
    const double located = secondsPerCall(
        calls, [&](int i) { codeBytes += tables.LocateIP(texts[i % texts.size()]).size(); });
    const double locatedCpu = double(std::clock() - cpuStart) / CLOCKS_PER_SEC / calls;
    if (codeBytes == 0)
        qFatal("no IPv6 address was located");
    std::printf("IPv6 LocateIP at %d ranges, from the text: %.3f us (CPU %.3f us); goal: under "
                "2 us\n",
                tables.Ipv6RangeCount(), located * 1e6, locatedCpu * 1e6);

    if (argc == 3)
        sourceCountries(QString::fromLocal8Bit(argv[1]), QString::fromLocal8Bit(argv[2]));
    return 0;
}
