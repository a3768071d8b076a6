#pragma once

#include <QObject>

namespace vantorel {

// Turns SIGINT and SIGTERM, and SIGHUP when asked, into Qt signals on the
// main thread (the handler only writes the signal's number into a socket
// pair). One of these a run: the socket pair is the process's.
class UnixSignals : public QObject {
    Q_OBJECT
public:
    enum Watch { Termination = 1, HangUp = 2 };
    explicit UnixSignals(int watch = Termination, QObject* parent = nullptr);

Q_SIGNALS:
    void terminationRequested();
    // Log rotation: files written for others are to be reopened.
    void hangUp();
};

} // namespace vantorel
