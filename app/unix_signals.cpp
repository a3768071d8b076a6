/*
 * Carries Unix signals into the Qt event loop. The handler writes the signal's number as one byte
 * into a socket pair, and a notifier on the other end reads it and emits the matching Qt signal,
 * outside the handler, where ordinary code may run.
 */
#include "unix_signals.h"

#include <QSocketNotifier>

#include <csignal>
#include <sys/socket.h>
#include <unistd.h>

namespace vantorel {
namespace {

int pipeFds[2] = {-1, -1};

void onSignal(int number) {
    // A handler may call only async-signal-safe functions, and write is one; signal numbers fit in
    // a byte.
    const auto byte = char(number);
    [[maybe_unused]] const ssize_t written = ::write(pipeFds[1], &byte, 1);
}

void catchSignal(int number) {
    struct sigaction action = {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    ::sigaction(number, &action, nullptr);
}

} // namespace

UnixSignals::UnixSignals(int watch, QObject* parent) : QObject(parent) {
    // The pair must exist before a handler can write to it. If it cannot be made, no handler is
    // installed and the signals keep their earlier effect.
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pipeFds) != 0)
        return;
    auto* notifier = new QSocketNotifier(pipeFds[0], QSocketNotifier::Read, this);
    connect(notifier, &QSocketNotifier::activated, this, [this] {
        char byte;
        // Takes one byte a turn; the notifier fires again while more wait.
        if (::read(pipeFds[0], &byte, 1) != 1)
            return;
        if (byte == SIGHUP)
            Q_EMIT hangUp();
        else if (byte == SIGUSR1)
            Q_EMIT newLogRequested();
        else
            Q_EMIT terminationRequested();
    });
    if (watch & Termination) {
        catchSignal(SIGINT);
        catchSignal(SIGTERM);
    }
    if (watch & HangUp)
        catchSignal(SIGHUP);
    if (watch & NewLog)
        catchSignal(SIGUSR1);
}

void ignoreBrokenPipes() {
    struct sigaction action = {};
    action.sa_handler = SIG_IGN;
    sigemptyset(&action.sa_mask);
    ::sigaction(SIGPIPE, &action, nullptr);
}

} // namespace vantorel
