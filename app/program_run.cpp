/*
 * Takes one run from its parsed options to its exit status. ProgramRun::run prepares the log,
 * intake and optional view, then gives control to the RunMode, whose hooks hold what differs
 * between kinds of run, and closes everything in order. watchSignals connects Unix signals to the
 * objects of that run.
 */
#include "program_run.h"

#include "options.h"
#include "output.h"
#include "unix_signals.h"

#include <cstdio>

namespace vantorel {

int ProgramRun::run(RunMode& mode) {
    VisitLog& log = program_.log();
    QByteArray linesFailure;
    // Opened first, so that an output that fails ends the run before the stores are loaded. lines_
    // may be null, hence the tests below.
    lines_ = openVisitLines(options_.visitsOut, log, program_.geo(), linesFailure,
                            options_.instance.value_or(hostName()));
    if (!linesFailure.isEmpty()) {
        writeBytes(stderr, linesFailure);
        return 1;
    }
    options_.applyTo(log.settingsToChange());
    options_.applyTo(log);
    program_.trustProxies(options_.trustedProxies);
    if (options_.traceReuseSeconds)
        program_.reuseRoutes(int(*options_.traceReuseSeconds));
    if (options_.tlsPort) {
        // parseOptions lets a TLS port through just with its certificate and key, so both
        // optionals hold a value here.
        const QByteArray why =
            program_.intake().setTls(*options_.tlsPort, *options_.tlsCert, *options_.tlsKey);
        if (!why.isEmpty()) {
            writeBytes(stderr, "Vantorel_lite: " + why + '\n');
            return 2;
        }
        if (options_.httpOff)
            program_.intake().turnPlainHttpOff();
    }
    mode.beforeStartUp(program_, lines_.get());
    mode.afterStartUp(program_, program_.startUp());
    // The stores are loaded: the lines a kill kept back can be written.
    if (lines_)
        lines_->resume();

    // The view is ready before the first visit comes, so that it shows it.
    if (options_.view) {
        view_.emplace(log, program_.geo());
        const QByteArray viewFailure = view_->start(*options_.view, program_.intake().tls());
        // A certificate reloaded by the intake is passed on, so the view doesn't keep serving the
        // old one.
        QObject::connect(&program_.intake(), &Intake::tlsReloaded, &program_.intake(),
                         [this](const TlsContext& tls) { view_->reloadTls(tls); });
        // The mode decides: true ends the run, false carries on without a working view.
        if (!viewFailure.isEmpty() && mode.viewFailed(viewFailure)) {
            program_.close();
            return 1;
        }
    }

    const int status = mode.exec(program_, lines_.get());
    program_.close();
    // finish() comes after close(), which still stores waiting visits.
    mode.closed(log, lines_ ? lines_->finish() : QByteArray());
    return status;
}

// The caller must keep the returned object, since its connections end with it. Null means there
// was nothing to watch.
std::unique_ptr<UnixSignals> watchSignals(int watch, Program& program, VisitLines* lines) {
    const bool rotated = lines && !lines->toStdout();
    Intake& intake = program.intake();
    if (rotated || intake.hasTls())
        watch |= UnixSignals::HangUp;
    if (watch == 0)
        return nullptr;
    auto signals = std::make_unique<UnixSignals>(watch);
    if (rotated)
        QObject::connect(signals.get(), &UnixSignals::hangUp, lines, &VisitLines::reopen);
    if (intake.hasTls())
        QObject::connect(signals.get(), &UnixSignals::hangUp, &intake, &Intake::reloadTls);
    if (watch & UnixSignals::NewLog)
        QObject::connect(signals.get(), &UnixSignals::newLogRequested, &program.log(),
                         &VisitLog::startNewLog);
    return signals;
}

} // namespace vantorel
