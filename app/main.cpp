// Vantorel_lite: logs every visitor of a web site, sends it on to the real
// server and investigates it in the background.
#include "agent_mode.h"
#include "headless.h"
#include "locate.h"
#include "options.h"
#include "output.h"
#include "report_mode.h"
#include "store_export.h"
#include "unix_signals.h"
#include "window_mode.h"

#include "stores/heap_reserve.h"

#include <QCoreApplication>

#include <cstdio>

using namespace vantorel;

namespace {

void printText(FILE* out, const QString& text) {
    writeBytes(out, text.toUtf8());
}

// Checks just that a variable exists, even with an empty value, and connects to nothing; a display
// that is named but unreachable still passes here.
bool hasDisplay() {
    return qEnvironmentVariableIsSet("DISPLAY") || qEnvironmentVariableIsSet("WAYLAND_DISPLAY");
}

} // namespace

// Exit status 2 stands for a command line that can't be run as given, a missing display included;
// --help gives 0, and otherwise the chosen run function supplies the status.
int main(int argc, char* argv[]) {
    tuneHeap();
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);
    const ParsedOptions parsed = parseOptions(arguments);
    // Help is looked at before the error, so '--help --bogus' prints the usage and returns 0,
    // while '--bogus --help' stops at the unknown option and returns 2.
    if (parsed.help) {
        printText(stdout, usageText());
        return 0;
    }
    if (!parsed.error.isEmpty()) {
        // One line and the way to the rest, as GNU tools do: the usage would
        // bury the line that says what went wrong.
        printText(
            stderr,
            QStringLiteral("Vantorel_lite: %1\nTry 'Vantorel_lite --help'.\n").arg(parsed.error));
        return 2;
    }
    const Options& options = parsed.options;
    // --report is an optional position and not a Mode, so it is tested first and wins over
    // whatever mode the same command line also chose.
    if (options.reportPosition) {
        QCoreApplication app(argc, argv);
        return runReport(*options.reportPosition, options.logFolder);
    }
    if (options.mode == Options::Mode::Locate) {
        QCoreApplication app(argc, argv);
        return runLocate(options.locateAddresses);
    }
    if (options.mode == Options::Mode::Agent) {
        QCoreApplication app(argc, argv);
        return runAgents(options.agents);
    }
    if (options.mode == Options::Mode::Export) {
        QCoreApplication app(argc, argv);
        return runExport(options.exportFormat, options.logFolder);
    }

    // A set QT_QPA_PLATFORM, such as 'offscreen', lets a window run go on without a display.
    // Otherwise Qt would abort the process when it finds no usable platform.
    if (options.mode == Options::Mode::Window && !hasDisplay() &&
        qEnvironmentVariable("QT_QPA_PLATFORM").isEmpty()) {
        printText(stderr, QStringLiteral("Vantorel_lite: no display to open the window on; "
                                         "start it without one: 'tools/start --headless' "
                                         "from the source tree, or 'Vantorel_lite --headless'.\n"));
        return 2;
    }
    ignoreBrokenPipes();
    if (options.mode == Options::Mode::Headless) {
        QCoreApplication app(argc, argv);
        return runHeadless(options);
    }
    // No application object is made here: a process may hold one at a time, and the window needs a
    // GUI one built from argc and argv.
    return runWindow(argc, argv, options);
}
