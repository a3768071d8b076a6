#include "headless.h"

#include "options.h"
#include "output.h"
#include "program.h"
#include "unix_signals.h"
#include "view_service.h"
#include "visit_lines.h"

#include "core/text.h"
#include "http/http_listener.h"

#include <QCoreApplication>
#include <QTimer>

#include <cerrno>
#include <cstdio>
#include <memory>
#include <optional>

namespace vantorel {
namespace {

void printLine(FILE* out, const QByteArray& cp1251Text) {
    writeCp1251Line(out, cp1251Text);
    std::fflush(out);
}

// The stream of the status lines. Once it cannot be written (its reader
// gone, its disk full), that is told once on stderr and later lines are
// let go: they are for whoever watches, and the visits go on into the
// stores.
class StatusStream {
public:
    explicit StatusStream(FILE* out) : out_(out) {}

    void line(const QByteArray& cp1251Text) {
        if (failed_)
            return;
        writeCp1251Line(out_, cp1251Text);
        if (std::ferror(out_))
            fail(errno);
    }
    void flush() {
        if (!failed_ && (std::fflush(out_) != 0 || std::ferror(out_)))
            fail(errno);
    }

private:
    void fail(int error) {
        failed_ = true;
        if (out_ != stderr)
            printLine(stderr, cp1251("Vantorel_lite: строки состояния больше не выводятся в "
                                     "stdout: ") +
                                  toCp1251(qt_error_string(error)));
    }

    FILE* out_;
    bool failed_ = false;
};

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
    StatusStream statusOut(lines && lines->toStdout() ? stderr : stdout);
    // First, before the status lines: where visitors are to come (the
    // listener takes every address); a failure to listen there ends the run.
    options.applyTo(log.settingsToChange());
    options.applyTo(log);
    const QByteArray port = QByteArray::number(log.settings().ListenPort);
    statusOut.line(HttpListener::takesIpv6()
                       ? "Vantorel_lite: HTTP listener on [::]:" + port +
                             " (every address, IPv6 and IPv4)"
                       : "Vantorel_lite: HTTP listener on 0.0.0.0:" + port + " (every address)");
    statusOut.flush();
    // A busy site makes two status lines a visit; a system call for each
    // would cost the listener more than the visit itself, so the status is
    // flushed ten times a second instead of at every line.
    QTimer flusher;
    QObject::connect(&log.status(), &StatusLine::changed, &flusher,
                     [&statusOut](const QByteArray& text) { statusOut.line(text); });
    QObject::connect(&flusher, &QTimer::timeout, [&statusOut] { statusOut.flush(); });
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
    QObject::connect(&program.intake(), &Intake::startFailed, [&status](const QByteArray& text) {
        printLine(stderr, text);
        status = 1;
        QCoreApplication::exit(1);
    });
    const auto signals = watchSignals(UnixSignals::Termination | UnixSignals::NewLog, lines.get());
    QObject::connect(signals.get(), &UnixSignals::terminationRequested,
                     [] { QCoreApplication::quit(); });
    QObject::connect(signals.get(), &UnixSignals::newLogRequested, &log, &VisitLog::startNewLog);

    program.intake().StartListening();
    if (status == 0)
        status = QCoreApplication::exec();
    program.close();
    if (lines)
        if (const QByteArray lost = lines->finish(); !lost.isEmpty())
            log.status().set(lost);
    statusOut.flush();
    return status;
}

} // namespace vantorel
