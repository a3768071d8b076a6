#pragma once

#include "http_request.h"

#include <QElapsedTimer>
#include <QHash>
#include <QObject>
#include <QTcpServer>
#include <QTimer>

#include <functional>

class QTcpSocket;

namespace vantorel {

// The HTTP listener: event-driven on the thread that owns it (the main
// thread), no thread per connection. One request per connection; the answer
// comes from the handler and the connection is closed after it.
class HttpListener : public QObject {
    Q_OBJECT
public:
    static constexpr int MaxConnections = 1000;
    static constexpr int IdleTimeoutMs = 30'000;
    static constexpr int RequestTimeoutMs = 60'000;
    static constexpr int SweepIntervalMs = 250; // how late a time-out may strike

    // Called once per GET, POST or HEAD request; returns the whole response.
    using Handler = std::function<QByteArray(const HttpRequest&, const QByteArray& remoteAddress,
                                             quint16 localPort)>;

    explicit HttpListener(Handler handler, QObject* parent = nullptr);
    ~HttpListener() override;

    // Binds every local IPv4 address; false when the port cannot be used.
    bool start(qint32 port);
    void stop();
    bool isListening() const { return server_.isListening(); }
    // Shorter time-outs, for tests.
    void setTimeouts(int idleMs, int requestMs) {
        idleTimeoutMs_ = idleMs;
        requestTimeoutMs_ = requestMs;
    }
    int openConnections() const { return int(connections_.size()); }

private:
    struct Connection {
        RequestReader reader;
        qint64 opened = 0;    // ms on clock_
        qint64 lastBytes = 0; // ms on clock_
    };

    void acceptPending();
    void serve(QTcpSocket* socket);
    void read(QTcpSocket* socket);
    void drop(QTcpSocket* socket);
    void sweep();

    Handler handler_;
    QTcpServer server_;
    QHash<QTcpSocket*, Connection> connections_;
    // One sweeping timer for every connection's time-outs: a timer per
    // connection costs a sorted insert into the event loop's timer list at
    // every accept and every read, which dominates under a burst of visitors.
    QTimer sweeper_;
    QElapsedTimer clock_;
    int idleTimeoutMs_ = IdleTimeoutMs;
    int requestTimeoutMs_ = RequestTimeoutMs;
};

} // namespace vantorel
