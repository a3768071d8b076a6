#pragma once

#include "program.h"
#include "view_service.h"
#include "visit_lines.h"

#include <QByteArray>

#include <memory>
#include <optional>

namespace vantorel {

struct Options;
class UnixSignals;

// What a mode (the window, or headless) adds to the run both share: each
// step once, in this order.
class RunMode {
public:
    virtual ~RunMode() = default;
    // The options are applied and the --visits-out lines open (null without
    // the option); the start-up comes next.
    virtual void beforeStartUp(Program& program, VisitLines* lines) = 0;
    // The start-up is over; `failure` is its text, empty when it went well.
    // The view starts next.
    virtual void afterStartUp(Program& program, const QByteArray& failure) = 0;
    // The view could not start; true ends the run with status 1.
    virtual bool viewFailed(const QByteArray& failure) = 0;
    // Runs until the mode ends; returns the exit status.
    virtual int exec(Program& program, VisitLines* lines) = 0;
    // The program has closed; `notWritten` tells of the lines not written,
    // empty when there are none.
    virtual void closed(VisitLog& log, const QByteArray& notWritten) = 0;
};

// The one run of the program, with or without a window: the --visits-out
// lines opened (a failure is told on stderr and ends the run with status 1),
// the options applied, the start-up, the view, the event loop, the close. A
// mode's own objects are made after this, so that they go first at the end.
class ProgramRun {
public:
    explicit ProgramRun(const Options& options) : options_(options) {}
    // Returns the exit status.
    int run(RunMode& mode);

private:
    const Options& options_;
    Program program_;
    std::unique_ptr<VisitLines> lines_;
    std::optional<ViewService> view_;
};

// The run's signal watch: `watch`, SIGUSR1 (when watched) starting a new log,
// and SIGHUP reopening `lines` when they go to a file (log rotation) and
// reading the HTTPS pair again; null when there is nothing to watch.
std::unique_ptr<UnixSignals> watchSignals(int watch, Program& program, VisitLines* lines);

} // namespace vantorel
