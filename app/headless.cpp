#include "headless.h"

#include "output.h"
#include "program_run.h"
#include "unix_signals.h"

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

// Where visitors are to come: the listeners take every address.
QByteArray listenerLine(const QByteArray& protocol, qint32 port) {
    QByteArray where = HttpListener::takesIpv6() ? "[::]:%1 (every address, IPv6 and IPv4)"
                                                 : "0.0.0.0:%1 (every address)";
    return "Vantorel_lite: " + protocol + " listener on " +
           where.replace("%1", QByteArray::number(port));
}

// Without a window: the status lines on a stream, SIGINT and SIGTERM closing
// the program as closing the window does.
class HeadlessMode : public RunMode {
public:
    void beforeStartUp(Program& program, VisitLines* lines) override {
        VisitLog& log = program.log();
        // The visits' lines own stdout when they go there; the status goes aside.
        status_.emplace(lines && lines->toStdout() ? stderr : stdout);
        // First, before the status lines: where visitors are to come (the
        // listener takes every address); a failure to listen there ends the run.
        const Intake& intake = program.intake();
        if (intake.hasPlainHttp())
            status_->line(listenerLine("HTTP", log.settings().ListenPort));
        if (const auto tlsPort = intake.tlsPort())
            status_->line(listenerLine("HTTPS", *tlsPort));
        status_->flush();
        // A busy site makes two status lines a visit; a system call for each
        // would cost the listener more than the visit itself, so the status is
        // flushed ten times a second instead of at every line.
        QObject::connect(&log.status(), &StatusLine::changed, &flusher_,
                         [this](const QByteArray& text) { status_->line(text); });
        QObject::connect(&flusher_, &QTimer::timeout, [this] { status_->flush(); });
        flusher_.start(100);
    }

    void afterStartUp(Program&, const QByteArray& failure) override {
        if (!failure.isEmpty())
            printLine(stderr, failure + '.');
    }

    bool viewFailed(const QByteArray& failure) override {
        printLine(stderr, failure);
        return true;
    }

    int exec(Program& program, VisitLines* lines) override {
        QObject::connect(&program.intake(), &Intake::startFailed, &flusher_,
                         [this](const QByteArray& text) {
                             printLine(stderr, text);
                             exitStatus_ = 1;
                             QCoreApplication::exit(1);
                         });
        signals_ = watchSignals(UnixSignals::Termination | UnixSignals::NewLog, program, lines);
        QObject::connect(signals_.get(), &UnixSignals::terminationRequested,
                         [] { QCoreApplication::quit(); });

        program.intake().StartListening();
        if (exitStatus_ == 0)
            exitStatus_ = QCoreApplication::exec();
        return exitStatus_;
    }

    void closed(VisitLog& log, const QByteArray& notWritten) override {
        if (!notWritten.isEmpty())
            log.status().set(notWritten);
        status_->flush();
    }

private:
    std::optional<StatusStream> status_;
    QTimer flusher_;
    int exitStatus_ = 0;
    std::unique_ptr<UnixSignals> signals_;
};

} // namespace

int runHeadless(const Options& options) {
    ProgramRun run(options);
    HeadlessMode mode;
    return run.run(mode);
}

} // namespace vantorel
