#pragma once

#include <QObject>

namespace vantorel {

// Turns SIGINT and SIGTERM, SIGHUP and SIGUSR1 (each when asked) into Qt
// signals on the main thread (the handler only writes the signal's number
// into a socket pair). One of these a run: the socket pair is the process's.
class UnixSignals : public QObject {
    Q_OBJECT
public:
    enum Watch { Termination = 1, HangUp = 2, NewLog = 4 };
    explicit UnixSignals(int watch = Termination, QObject* parent = nullptr);

Q_SIGNALS:
    void terminationRequested();
    // Log rotation: files written for others are to be reopened.
    void hangUp();
    // SIGUSR1: the log is to go into its archive and a new one to start.
    void newLogRequested();
};

// A reader of stdout (or of a pipe) that goes away makes the writes fail with
// EPIPE, which their writers tell, instead of ending the program with SIGPIPE.
// For the modes that run until they are closed.
void ignoreBrokenPipes();

} // namespace vantorel
