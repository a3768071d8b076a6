#include "window_mode.h"

#include "options.h"
#include "output.h"
#include "program.h"
#include "unix_signals.h"
#include "view_service.h"
#include "visit_lines.h"

#include "report/geo_lookup.h"
#include "ui/app_icon.h"
#include "ui/main_window.h"
#include "ui/message_boxes.h"
#include "ui/route_map_page.h"

#include <QApplication>

#include <memory>
#include <optional>

namespace vantorel {

int runWindow(int& argc, char** argv, const Options& options) {
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Vantorel_lite"));
    QApplication::setWindowIcon(applicationIcon());
    // The program ends with its main window, whatever dialogs are open.
    QApplication::setQuitOnLastWindowClosed(false);

    Program program;
    VisitLog& log = program.log();
    QByteArray linesFailure;
    const auto lines = openVisitLines(options.visitsOut, log, program.geo(), linesFailure);
    if (!linesFailure.isEmpty()) {
        writeBytes(stderr, linesFailure);
        return 1;
    }
    // SIGUSR1 starts a new log here too, rather than ending the program.
    const auto signals = watchSignals(UnixSignals::NewLog, lines.get());
    QObject::connect(signals.get(), &UnixSignals::newLogRequested, &log, &VisitLog::startNewLog);
    options.applyTo(log);
    // The window comes after the stores' load, so that it takes the loaded
    // visits as one list rather than row by row.
    const QByteArray failure = program.startUp();
    const GeoLookup lookup(program.geo());
    TForm1 window(log, program.intake(), lookup);
    addRouteMap(window, program.geo());
    QObject::connect(&window, &TForm1::closed, &app, &QApplication::quit);
    options.applyTo(log.settingsToChange());
    window.createDialogs();
    if (!failure.isEmpty())
        showFailure(nullptr, failure);

    std::optional<ViewService> view;
    if (options.view) {
        view.emplace(log, program.geo());
        const QByteArray viewFailure = view->start(*options.view);
        if (!viewFailure.isEmpty())
            showFailure(nullptr, viewFailure);
    }

    window.show();
    const int status = QApplication::exec();
    program.close();
    // The window is gone: what its status line would have told goes to stderr.
    if (lines)
        if (const QByteArray lost = lines->finish(); !lost.isEmpty())
            writeCp1251Line(stderr, lost);
    return status;
}

} // namespace vantorel
