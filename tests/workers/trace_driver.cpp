// Traces real addresses with the program's own tracer and echo facility and
// prints the route records it fills. Used by the network namespace test.
//
//   trace_driver [--count-req N] [--count-wait N] [--in-flight N] echo:ADDRESS|step:ADDRESS ...
//
// The first line names the echo socket of the first target's family ("socket
// datagram", "socket raw" or "socket none: reason"); then one line per filled
// route slot:
// "POSITION NOM IP | TIME".

#include "core/text.h"
#include "core/visit_log.h"
#include "workers/icmp_echo.h"
#include "workers/route_tracer.h"

#include <QCoreApplication>

#include <cstdio>

using namespace vantorel;

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    VisitLog log;
    QList<QByteArray> traces;
    int inFlight = RouteTracer::DefaultInFlight;
    const QStringList args = app.arguments();
    for (qsizetype i = 1; i < args.size(); ++i) {
        if (args[i] == u"--count-req" && i + 1 < args.size())
            log.settingsToChange().CountReq = args[++i].toInt();
        else if (args[i] == u"--count-wait" && i + 1 < args.size())
            log.settingsToChange().CountWait = args[++i].toInt();
        else if (args[i] == u"--in-flight" && i + 1 < args.size())
            inFlight = args[++i].toInt();
        else
            traces << args[i].toUtf8();
    }

    auto echo = std::make_unique<IcmpEcho>();
    const bool ipv6 = !traces.isEmpty() && traces[0].mid(5).contains(':');
    const QByteArray reason = echo->open(ipv6);
    const QByteArray kind = !reason.isEmpty()   ? "none: " + fromCp1251(reason).toUtf8()
                            : echo->isRaw(ipv6) ? QByteArray("raw")
                                                : QByteArray("datagram");
    std::printf("socket %s\n", kind.constData());

    RouteTracer tracer(log, std::move(echo), inFlight);
    int running = int(traces.size());
    QObject::connect(&tracer, &RouteTracer::traceFinished, [&running] {
        if (--running == 0)
            QCoreApplication::quit();
    });
    for (int p = 0; p < traces.size(); ++p) {
        const QByteArray target = traces[p].mid(5);
        if (traces[p].startsWith("step:"))
            tracer.startStepTrace({0, p}, target, quint8(log.settings().CountReq & 0xFF));
        else
            tracer.startEchoTrace({0, p}, target);
    }
    if (running > 0)
        app.exec();

    for (int p = 0; p < traces.size(); ++p) {
        const TRouteRecord& route = log.tables().Routes[p];
        for (int s = 0; s < HopSlots; ++s) {
            const RouteHop hop = route[s];
            if (hop.Nom.isEmpty())
                continue;
            std::printf("%d %s %s | %s\n", p, hop.Nom.constData(), hop.Ip.constData(),
                        fromCp1251(hop.Time).toUtf8().constData());
        }
    }
    return 0;
}
