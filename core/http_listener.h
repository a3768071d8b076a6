#pragma once

#include "http_request.h"

#include <QObject>
#include <QSet>
#include <QTcpServer>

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

    // Called once per GET, POST or HEAD request; returns the whole response.
    using Handler = std::function<QByteArray(const HttpRequest&, const QByteArray& remoteAddress,
                                             quint16 localPort)>;

    explicit HttpListener(Handler handler, QObject* parent = nullptr);
    ~HttpListener() override;

    // Binds every local IPv4 address; false when the port cannot be used.
    bool start(qint32 port);
    void stop();
    bool isListening() const { return server_.isListening(); }
    int openConnections() const { return int(connections_.size()); }

private:
    void acceptPending();
    void serve(QTcpSocket* socket);
    void drop(QTcpSocket* socket);

    Handler handler_;
    QTcpServer server_;
    QSet<QTcpSocket*> connections_;
};

} // namespace vantorel
