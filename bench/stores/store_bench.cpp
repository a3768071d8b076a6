// Figures for the log stores, each against a peer measured in the same run:
//  - the cost of one append on an empty store and on a store of 100,000
//    visits, against rewriting that whole store once (what a save of the
//    whole file after every row would cost);
//  - the time and memory to load a log of 100,000 visits (3 KB whois answer
//    and 1 KB of headers each), 1,000,000 route rows and 100,000 environment
//    rows, against a bare pass of the XML reader, `wc -l` over the same files
//    and the same load with Qt's reader alone (the reference reading), the
//    memory against the texts the tables hold, and the JSON export of what
//    it loaded;
//  - the load of the same visits with empty route and environment stores,
//    against the bare reader over the visit file;
//  - the load of the big log with one damaged row line in the middle of its
//    visit file (skipped, the original kept, the line blanked), against a
//    clean load of the same log just before.
#include "app/store_export.h"
#include "bench/big_log.h"
#include "core/text.h"
#include "core/visit_log.h"
#include "geo/geo_tables.h"
#include "stores/data_packet.h"
#include "stores/store_file.h"
#include "tests/visit_log_access.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QXmlStreamReader>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <malloc.h>
#include <string_view>
#include <thread>
#include <unistd.h>

using namespace vantorel;

namespace {

// The log's size; a smaller one can be asked for on the command line.
int Visits = 100000;
constexpr int Appends = 300;

PacketRow visitRow(QRandomGenerator& random, int p) {
    return bench::visitRow(random, p, "192.0.2." + QByteArray::number(p % 250));
}

void writeBigLog(QRandomGenerator& random) {
    bench::writeBigLog(
        random, {.visits = Visits,
                 .address = [](int p) { return "192.0.2." + QByteArray::number(p % 250); },
                 .hopAddress = [](int hop) { return "198.51.100." + QByteArray::number(hop); }});
}

qint64 statusKb(const char* field) {
    QFile status(QStringLiteral("/proc/self/status"));
    status.open(QIODevice::ReadOnly);
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith(field))
            return line.mid(qsizetype(qstrlen(field))).trimmed().split(' ').value(0).toLongLong();
    return -1;
}

double appendMicroseconds(VisitLog& log) {
    LogStores& stores = VisitLogTestAccess::stores(log);
    QRandomGenerator random(7);
    QElapsedTimer timer;
    qint64 nanoseconds = 0;
    // The last position, so that the full table can take the rows too.
    const int p = VisitCapacity - 1;
    for (int i = 0; i < Appends; ++i) {
        const PacketRow row = visitRow(random, p);
        TVisitRecord v;
        v.IP = row.values[0];
        v.Whois = StoreText(row.values[4]);
        v.Other = row.values[5];
        timer.start();
        stores.appendVisit(p, v);
        nanoseconds += timer.nsecsElapsed();
    }
    return nanoseconds / 1000.0 / Appends;
}

struct BareReader {
    double total = 0;     // seconds over the three files
    double visitFile = 0; // of them over the visit file
};

// The floor: Qt's XML reader alone over each file, tokens read and dropped.
BareReader bareReaderSeconds() {
    BareReader bare;
    for (const char* name : {"Data/info.xml", "Data/inTrace.xml", "Data/env.xml"}) {
        QElapsedTimer timer;
        timer.start();
        QFile file(QString::fromLatin1(name));
        file.open(QIODevice::ReadOnly);
        QXmlStreamReader reader(&file);
        while (!reader.atEnd())
            reader.readNext();
        const double seconds = timer.elapsed() / 1000.0;
        std::printf("  bare XML reader, %-16s %6.2f s (%.0f MB/s)\n", name, seconds,
                    double(file.size()) / 1048576.0 / seconds);
        bare.total += seconds;
        if (name == std::string_view("Data/info.xml"))
            bare.visitFile = seconds;
    }
    return bare;
}

// The floor of any reading: counting the lines of the three files, the best
// of three runs.
double wcSeconds() {
    double best = 1e9;
    for (int i = 0; i < 3; ++i) {
        QElapsedTimer timer;
        timer.start();
        QProcess wc;
        wc.setStandardOutputFile(QProcess::nullDevice());
        wc.start(QStringLiteral("wc"),
                 {QStringLiteral("-l"), QStringLiteral("Data/info.xml"),
                  QStringLiteral("Data/inTrace.xml"), QStringLiteral("Data/env.xml")});
        wc.waitForFinished(-1);
        best = std::min(best, timer.nsecsElapsed() / 1e9);
    }
    return best;
}

// What was written goes to the disk, and the disk settles, before a
// timing: write-back running beside a load, or a file system still busy
// with it, would be measured as the load's.
void settleDisk() {
    ::sync();
    std::this_thread::sleep_for(std::chrono::seconds(5));
}

// An unescaped '<' in the row line at the middle of a store file.
void damageMiddleRow(const QString& path) {
    QFile file(path);
    file.open(QIODevice::ReadWrite);
    file.seek(file.size() / 2);
    const qint64 at = file.pos() + file.read(1 << 20).indexOf(" key1=\"");
    file.seek(at);
    file.write("<");
}

// The child's part: loads ./Data, prints the seconds it took and what it
// was told.
constexpr const char* LoadOnly = "--load-only";
// Only writes the big log into DIR/Data, for timing a start of the program
// on it from outside.
constexpr const char* WriteOnly = "--write-log";

int loadHere() {
    VisitLog log;
    QElapsedTimer timer;
    timer.start();
    log.LoadStores();
    std::printf("%.3f\n", timer.elapsed() / 1000.0);
    for (const QByteArray& notice : log.loadNotices())
        std::printf("  told: %s\n", fromCp1251(notice).toUtf8().constData());
    // A damaged file's original is copied after the load, as the program
    // goes on: the next round finds the file mended and damages it anew.
    VisitLogTestAccess::stores(log).finishKeeping();
    return 0;
}

double loadInChild(QByteArray* told = nullptr) {
    QProcess child;
    child.start(QCoreApplication::applicationFilePath(), {QString::fromLatin1(LoadOnly)});
    child.waitForFinished(-1);
    const QByteArray out = child.readAllStandardOutput();
    const qsizetype lineEnd = out.indexOf('\n');
    if (told)
        *told = out.mid(lineEnd + 1);
    return out.left(lineEnd).toDouble();
}

} // namespace

int main(int argc, char* argv[]) {
    QCoreApplication app(argc, argv);
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    if (argc > 1 && argv[1] == std::string_view(LoadOnly))
        return loadHere();
    if (argc > 2 && argv[1] == std::string_view(WriteOnly)) {
        const QString dir = QString::fromLocal8Bit(argv[2]);
        if (argc > 3)
            Visits = std::clamp(QByteArray(argv[3]).toInt(), 1, Visits);
        if (!QDir().mkpath(dir + u"/Data"_qs) || !QDir::setCurrent(dir))
            qFatal("cannot make %s/Data", argv[2]);
        QRandomGenerator random(1);
        writeBigLog(random);
        return 0;
    }
    if (argc > 1)
        Visits = std::clamp(QByteArray(argv[1]).toInt(), 1, Visits);
    QTemporaryDir dir;
    QDir::setCurrent(dir.path());
    QRandomGenerator random(1);

    std::printf("append, %d visit rows of 4 KB each:\n", Appends);
    {
        VisitLog empty;
        empty.LoadStores(); // first start: empty stores
        std::printf("  on an empty store          %8.1f us per append\n",
                    appendMicroseconds(empty));
    }

    std::printf("writing a log of %d visits, %d route rows, %d environment rows ...\n", Visits,
                Visits * 10, Visits);
    writeBigLog(random);
    settleDisk();
    const qint64 visitFile = QFile(QStringLiteral("Data/info.xml")).size();
    const qint64 routeFile = QFile(QStringLiteral("Data/inTrace.xml")).size();
    const qint64 envFile = QFile(QStringLiteral("Data/env.xml")).size();
    std::printf("  files: visits %lld MB, routes %lld MB, environment %lld MB\n", visitFile >> 20,
                routeFile >> 20, envFile >> 20);

    std::printf("load:\n");
    const BareReader reader = bareReaderSeconds();
    const double lines = wcSeconds();
    const double bare = reader.total;
    double reference = 0;
    {
        VisitLog peer;
        VisitLogTestAccess::stores(peer).setReading(PacketReading::Reference);
        const qint64 peerBefore = statusKb("VmRSS:");
        QElapsedTimer timer;
        timer.start();
        peer.LoadStores();
        reference = timer.elapsed() / 1000.0;
        std::printf("  LoadStores, Qt's reader alone %5.2f s (load / wc -l = %.1f), memory grew by "
                    "%lld MB\n",
                    reference, reference / lines, (statusKb("VmRSS:") - peerBefore) >> 10);
    }
    ::malloc_trim(0); // what the peer freed does not count for the load below
    const qint64 before = statusKb("VmRSS:");
    VisitLog log;
    QElapsedTimer timer;
    timer.start();
    log.LoadStores();
    double load = timer.elapsed() / 1000.0;
    const qint64 after = statusKb("VmRSS:");
    // The best of three, as for wc -l: the machine's noise is not the load's.
    for (int again = 0; again < 2; ++again) {
        VisitLog other;
        timer.start();
        other.LoadStores();
        load = std::min(load, timer.elapsed() / 1000.0);
    }
    // What the tables hold themselves: their records and every text in them.
    const VisitTables& tables = log.tables();
    const int count = tables.VisitIndex + 1;
    qint64 texts = 0;     // memo bytes the tables hold
    qint64 textsLeft = 0; // memos left in their files
    qint64 own =
        qint64(count) * qint64(sizeof(TVisitRecord) + sizeof(TRouteRecord) + sizeof(TEnvRecord));
    qint64 hops = 0;
    qint64 routeBytes = qint64(count) * qint64(sizeof(TRouteRecord));
    for (int p = 0; p < count; ++p) {
        const TVisitRecord& v = tables.Visits[p];
        texts += v.Other.size();
        for (const StoreText* memo : {&v.Whois, &tables.EnvDumps[p].KeyValue}) {
            textsLeft += memo->inFile();
            texts += memo->inFile() ? 0 : memo->bytes().size();
        }
        own += v.IP.size() + v.Time.size() + v.Document.size();
        hops += tables.Routes[p].hops();
        routeBytes += tables.Routes[p].heapBytes();
    }
    own += texts + routeBytes - qint64(count) * qint64(sizeof(TRouteRecord));
    std::printf("  LoadStores, best of three  %8.2f s (%d visits; load / Qt's reader alone = "
                "%.2f)\n",
                load, count, load / reference);
    std::printf("  bare XML reader pass       %8.2f s  (load / bare = %.2f)\n", bare, load / bare);
    std::printf("  wc -l over the three files %8.2f s  (load / wc -l = %.1f; goal: load <= 1.5 s "
                "and <= 8)\n",
                lines, load / lines);
    // However the files are shared out, the reader alone needs this long.
    const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    std::printf("  that pass shared on %u cores %6.2f s  (load / that = %.2f)\n", cores,
                bare / cores, load * cores / bare);
    std::printf("  memory grew by             %8lld MB (peak of the process %lld MB)\n",
                (after - before) >> 10, statusKb("VmHWM:") >> 10);
    std::printf("  bytes the load added per visit %6lld; the route tables per stored hop %.1f "
                "(%lld hops)\n",
                (after - before) * 1024 / std::max(count, 1),
                double(routeBytes) / double(std::max<qint64>(hops, 1)), hops);
    std::printf("  tables' own size           %8lld MB, of it memo texts %lld MB "
                "(growth / own size = %.2f); %lld memo texts left in their files\n",
                own >> 20, texts >> 20, double(after - before) * 1024 / double(own), textsLeft);

    {
        // What --export json does once the stores are loaded, into a file.
        QFile out(QStringLiteral("export.json"));
        out.open(QIODevice::WriteOnly);
        QElapsedTimer exportTimer;
        exportTimer.start();
        writeVisits(log, GeoTables(), ExportFormat::Json, out);
        std::printf("  export json of the loaded log %5.2f s (%lld MB)\n",
                    exportTimer.elapsed() / 1000.0, out.size() >> 20);
    }
    std::printf("append, on the loaded store of %d visits:\n", Visits);
    const double onBig = appendMicroseconds(log);
    std::printf("  per append                 %8.1f us\n", onBig);
    timer.start();
    {
        QFile whole(QStringLiteral("Data/info.rewrite.xml"));
        QFile source(QStringLiteral("Data/info.xml"));
        source.open(QIODevice::ReadOnly);
        whole.open(QIODevice::WriteOnly);
        while (!source.atEnd())
            whole.write(source.read(1 << 20));
    }
    const double rewrite = timer.nsecsElapsed() / 1000.0;
    std::printf("  peer: one whole-file rewrite %8.0f us (%.0f times one append)\n", rewrite,
                rewrite / onBig);

    std::printf("salvage, one damaged row line in the middle of the big log's visit file:\n");
    // Each load in a program of its own, as at a start, a clean one and one
    // with the damaged line in turn, three times: the median of the ratios.
    QList<double> ratios;
    QByteArray told;
    for (int round = 0; round < 3; ++round) {
        settleDisk(); // the files written before are not the loads' to write back
        const double clean = loadInChild();
        damageMiddleRow(QStringLiteral("Data/info.xml"));
        settleDisk(); // damaged before the start, as by another program or a crash
        const double salvage = loadInChild(&told);
        ratios.append(salvage / clean);
        std::printf("  clean load %5.2f s, with the damaged line %5.2f s (%.2f)\n", clean, salvage,
                    salvage / clean);
        // The line is blanked now; the next round damages it again.
        for (const QString& kept :
             QDir(QStringLiteral("Data")).entryList({QStringLiteral("info.xml.*")}))
            QFile::remove(u"Data/"_qs + kept);
    }
    std::sort(ratios.begin(), ratios.end());
    std::printf("  salvage / clean, median    %8.2f  (goal <= 1.2)\n", ratios[1]);
    std::printf("%s", told.constData());

    // A log whose bytes are nearly all in one file still keeps every core
    // busy: the same visits with empty route and environment stores.
    std::printf("load, the visit store alone (empty route and environment stores):\n");
    {
        StoreFile routes(QStringLiteral("Data/inTrace.xml"), RouteStoreFields);
        StoreFile envs(QStringLiteral("Data/env.xml"), EnvStoreFields);
        StoreFile* const emptied[] = {&routes, &envs};
        for (StoreFile* file : emptied)
            QFile::remove(file->path());
        StoreFile::createEmpty(emptied);
    }
    VisitLog visitsOnly;
    timer.start();
    visitsOnly.LoadStores();
    const double alone = timer.elapsed() / 1000.0;
    std::printf("  LoadStores                 %8.2f s  (bare reader over the visit file %.2f s, "
                "load / that = %.2f)\n",
                alone, reader.visitFile, alone / reader.visitFile);

    return 0;
}
