#include "headless.h"

#include "options.h"
#include "output.h"
#include "program.h"
#include "unix_signals.h"
#include "view_service.h"
#include "visit_lines.h"

#include "core/http_listener.h"

#include <QCoreApplication>
#include <QTimer>

#include <cstdio>
#include <memory>
#include <optional>

namespace vantorel {
namespace {

void printLine(FILE* out, const QByteArray& cp1251Text) {
    writeCp1251Line(out, cp1251Text);
    std::fflush(out);
}

} // namespace

int runHeadless(const Options& options) {
    Program program;
    VisitLog& log = program.log();
    QByteArray linesFailure;
    const auto lines = openVisitLines(options.visitsOut, log, program.geo(), linesFailure);
    if (!linesFailure.isEmpty()) {
        writeBytes(stderr, linesFailure);
        return 1;
    }
    // The visits' lines own stdout when they go there; the status goes aside.
    FILE* const statusOut = lines && lines->toStdout() ? stderr : stdout;
    // First, before the status lines: where visitors are to come (the
    // listener takes every address); a failure to listen there ends the run.
    options.applyTo(log.settingsToChange());
    options.applyTo(log);
    const QByteArray port = QByteArray::number(log.settings().ListenPort);
    printLine(statusOut,
              HttpListener::takesIpv6()
                  ? "Vantorel_lite: HTTP listener on [::]:" + port +
                        " (every address, IPv6 and IPv4)"
                  : "Vantorel_lite: HTTP listener on 0.0.0.0:" + port + " (every address)");
    // A busy site makes two status lines a visit; a system call for each
    // would cost the listener more than the visit itself, so the status is
    // flushed ten times a second instead of at every line.
    QObject::connect(&log, &VisitLog::statusChanged,
                     [statusOut](const QByteArray& text) { writeCp1251Line(statusOut, text); });
    QTimer flusher;
    QObject::connect(&flusher, &QTimer::timeout, [statusOut] { std::fflush(statusOut); });
    flusher.start(100);

    const QByteArray failure = program.startUp();
    if (!failure.isEmpty())
        printLine(stderr, failure + '.');

    // The view is ready before the first visit comes, so that it shows it.
    std::optional<ViewService> view;
    if (options.view) {
        view.emplace(log, program.geo());
        const QByteArray viewFailure = view->start(*options.view);
        if (!viewFailure.isEmpty()) {
            printLine(stderr, viewFailure);
            program.close();
            return 1;
        }
    }

    int status = 0;
    QObject::connect(&log, &VisitLog::startFailed, [&status](const QByteArray& text) {
        printLine(stderr, text);
        status = 1;
        QCoreApplication::exit(1);
    });
    const auto signals = watchSignals(UnixSignals::Termination | UnixSignals::NewLog, lines.get());
    QObject::connect(signals.get(), &UnixSignals::terminationRequested,
                     [] { QCoreApplication::quit(); });
    QObject::connect(signals.get(), &UnixSignals::newLogRequested, &log, &VisitLog::startNewLog);

    log.StartListening();
    if (status == 0)
        status = QCoreApplication::exec();
    program.close();
    return status;
}

} // namespace vantorel
