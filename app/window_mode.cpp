#include "window_mode.h"

#include "output.h"
#include "program_run.h"
#include "unix_signals.h"

#include "report/geo_lookup.h"
#include "ui/app_icon.h"
#include "ui/main_window.h"
#include "ui/message_boxes.h"
#include "ui/route_map_page.h"

#include <QApplication>

#include <cstdio>
#include <memory>
#include <optional>

namespace vantorel {
namespace {

// With the main window: failures in its error box, the status in its status
// line.
class WindowMode : public RunMode {
public:
    void beforeStartUp(Program& program, VisitLines* lines) override {
        // SIGUSR1 starts a new log here too, rather than ending the program.
        signals_ = watchSignals(UnixSignals::NewLog, program, lines);
    }

    void afterStartUp(Program& program, const QByteArray& failure) override {
        // The window comes after the stores' load, so that it takes the loaded
        // visits as one list rather than row by row.
        lookup_.emplace(program.geo());
        window_.emplace(program.log(), program.intake(), *lookup_);
        addRouteMap(*window_, program.geo());
        QObject::connect(&*window_, &TForm1::closed, qApp, &QApplication::quit);
        window_->createDialogs();
        if (!failure.isEmpty())
            showFailure(nullptr, failure);
    }

    bool viewFailed(const QByteArray& failure) override {
        showFailure(nullptr, failure);
        return false;
    }

    int exec(Program&, VisitLines*) override {
        window_->show();
        return QApplication::exec();
    }

    void closed(VisitLog&, const QByteArray& notWritten) override {
        // The window is gone: what its status line would have told goes to stderr.
        if (!notWritten.isEmpty())
            writeCp1251Line(stderr, notWritten);
    }

private:
    std::unique_ptr<UnixSignals> signals_;
    std::optional<GeoLookup> lookup_;
    std::optional<TForm1> window_;
};

} // namespace

int runWindow(int& argc, char** argv, const Options& options) {
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Vantorel_lite"));
    QApplication::setWindowIcon(applicationIcon());
    // The program ends with its main window, whatever dialogs are open.
    QApplication::setQuitOnLastWindowClosed(false);

    ProgramRun run(options);
    WindowMode mode;
    return run.run(mode);
}

} // namespace vantorel
