#include "headless.h"

#include "options.h"
#include "program.h"
#include "unix_signals.h"

#include "core/text.h"

#include <QCoreApplication>

#include <cstdio>

namespace vantorel {
namespace {

void printLine(FILE* out, const QByteArray& cp1251Text) {
    const QByteArray line = fromCp1251(cp1251Text).toUtf8() + '\n';
    std::fwrite(line.constData(), 1, std::size_t(line.size()), out);
    std::fflush(out);
}

} // namespace

int runHeadless(const Options& options) {
    Program program;
    VisitLog& log = program.log();
    QObject::connect(&log, &VisitLog::statusChanged,
                     [](const QByteArray& text) { printLine(stdout, text); });

    const QByteArray failure = program.startUp();
    if (!failure.isEmpty())
        printLine(stderr, failure + '.');
    options.applyTo(log.settings());

    int status = 0;
    QObject::connect(&log, &VisitLog::startFailed, [&status](const QByteArray& text) {
        printLine(stderr, text);
        status = 1;
        QCoreApplication::exit(1);
    });
    UnixSignals signals;
    QObject::connect(&signals, &UnixSignals::terminationRequested,
                     [] { QCoreApplication::quit(); });

    log.StartListening();
    if (status == 0)
        status = QCoreApplication::exec();
    program.close();
    return status;
}

} // namespace vantorel
