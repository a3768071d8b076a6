#pragma once

#include "http_request.h"

#include <QElapsedTimer>
#include <QObject>
#include <QSocketNotifier>
#include <QTimer>

#include <functional>
#include <memory>
#include <unordered_map>

namespace vantorel {

// The HTTP listener: event-driven on the thread that owns it (the main
// thread), no thread per connection. One request per connection; the answer
// comes from the handler and the connection is closed after it.
//
// Plain non-blocking sockets in one epoll set, watched by a single socket
// notifier: a visit costs a handful of system calls, where a QTcpSocket per
// connection costs several times that and an event-loop wake-up for each of
// its notifiers.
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
    bool isListening() const { return listenFd_ >= 0; }
    // Shorter time-outs, for tests.
    void setTimeouts(int idleMs, int requestMs) {
        idleTimeoutMs_ = idleMs;
        requestTimeoutMs_ = requestMs;
    }
    int openConnections() const { return int(connections_.size()); }

private:
    struct Connection {
        int fd = -1;
        QByteArray peer;
        RequestReader reader;
        qint64 opened = 0;    // ms on clock_
        qint64 lastBytes = 0; // ms on clock_
        QByteArray unsent;    // the answer's bytes the socket has not taken yet
        bool watched = false; // in the epoll set
    };

    void onEvents();
    void acceptPending();
    void receive(quint64 id);
    void answer(quint64 id);
    void sendRest(quint64 id);
    void drop(quint64 id);
    void sweep();

    Handler handler_;
    int epoll_ = -1;
    int listenFd_ = -1;
    quint16 port_ = 0;
    bool acceptPaused_ = false; // out of descriptors: accepting waits for the next sweep
    std::unique_ptr<QSocketNotifier> events_;
    // By an id of their own: a descriptor number comes back for the next
    // connection as soon as it is closed.
    std::unordered_map<quint64, Connection> connections_;
    quint64 lastId_ = 0;
    // One sweeping timer for every connection's time-outs: a timer per
    // connection costs a sorted insert into the event loop's timer list at
    // every accept and every read, which dominates under a burst of visitors.
    QTimer sweeper_;
    QElapsedTimer clock_;
    int idleTimeoutMs_ = IdleTimeoutMs;
    int requestTimeoutMs_ = RequestTimeoutMs;
};

} // namespace vantorel
