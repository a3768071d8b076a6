#pragma once

#include <QObject>

namespace vantorel {

// Turns SIGINT and SIGTERM into a Qt signal on the main thread (the handler
// only writes a byte into a socket pair).
class UnixSignals : public QObject {
    Q_OBJECT
public:
    explicit UnixSignals(QObject* parent = nullptr);

Q_SIGNALS:
    void terminationRequested();
};

} // namespace vantorel
