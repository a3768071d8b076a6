// Figures for route traces through the real echo facility on loopback: a
// burst of visitors traced with the tracer's bound on traces in flight
// against the same burst traced one at a time (as one shared echo client
// would), in the same run. Every hop is committed as in the program: into
// the route record and the route store under a temporary ./Data.
#include "core/visit_log.h"
#include "workers/icmp_echo.h"
#include "workers/route_tracer.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QTemporaryDir>

#include <cstdio>
#include <vector>

using namespace vantorel;

namespace {

struct Figures {
    double seconds = 0;
    double meanWaitMs = 0; // from the visit to the end of its trace
};

Figures run(int visits, int inFlight, bool step) {
    QTemporaryDir dir;
    QDir(dir.path()).mkpath(QStringLiteral("Data"));
    QDir::setCurrent(dir.path());
    VisitLog log;
    log.settingsToChange().CountWait = 3;
    RouteTracer tracer(log, std::make_unique<IcmpEcho>(), inFlight);
    std::vector<qint64> started(static_cast<std::size_t>(visits));
    std::vector<qint64> ended(started.size());
    QElapsedTimer clock;
    clock.start();
    int left = visits;
    QObject::connect(&tracer, &RouteTracer::traceFinished, [&](LogVisit v) {
        ended[std::size_t(v.position)] = clock.nsecsElapsed();
        if (--left == 0)
            QCoreApplication::quit();
    });
    for (int p = 0; p < visits; ++p) {
        // Loopback visitors 127.0.0.1 to 127.0.x.y: one hop each.
        const QByteArray target =
            "127.0." + QByteArray::number(p / 250) + '.' + QByteArray::number(p % 250 + 1);
        started[std::size_t(p)] = clock.nsecsElapsed();
        if (step)
            tracer.startStepTrace({0, p}, target, 2);
        else
            tracer.startEchoTrace({0, p}, target);
    }
    QCoreApplication::exec();
    Figures f;
    f.seconds = double(clock.nsecsElapsed()) / 1e9;
    double wait = 0;
    for (std::size_t p = 0; p < started.size(); ++p)
        wait += double(ended[p] - started[p]) / 1e6;
    f.meanWaitMs = wait / visits;
    QDir::setCurrent(QDir::tempPath());
    return f;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    IcmpEcho probe;
    const QByteArray why = probe.open(false);
    if (!why.isEmpty()) {
        std::printf("no echo socket (%s): run as root or open net.ipv4.ping_group_range\n",
                    why.constData());
        return 0;
    }
    std::printf("echo socket: %s\n", probe.isRaw(false) ? "raw" : "datagram");
    const int visits = 500;
    for (const bool step : {false, true}) {
        const Figures serial = run(visits, 1, step);
        const Figures bounded = run(visits, RouteTracer::DefaultInFlight, step);
        std::printf("%s mode, %d loopback visitors:\n", step ? "step (4 attempts)" : "echo",
                    visits);
        std::printf("  one at a time : %7.3f s, %8.1f traces/s, mean wait %8.1f ms\n",
                    serial.seconds, visits / serial.seconds, serial.meanWaitMs);
        std::printf("  %2d in flight  : %7.3f s, %8.1f traces/s, mean wait %8.1f ms\n",
                    RouteTracer::DefaultInFlight, bounded.seconds, visits / bounded.seconds,
                    bounded.meanWaitMs);
        std::printf("  throughput ratio %.2fx, wait ratio %.2fx\n",
                    serial.seconds / bounded.seconds, serial.meanWaitMs / bounded.meanWaitMs);
    }
    return 0;
}
