#include "http_listener.h"

#include <QTcpSocket>
#include <QTimer>

namespace vantorel {

HttpListener::HttpListener(Handler handler, QObject* parent)
    : QObject(parent), handler_(std::move(handler)) {
    server_.setMaxPendingConnections(MaxConnections);
    // Qt's default backlog of 50 makes a burst of visitors wait for SYN
    // retransmits, seconds each.
    server_.setListenBacklogSize(MaxConnections);
    connect(&server_, &QTcpServer::newConnection, this, &HttpListener::acceptPending);
    connect(&sweeper_, &QTimer::timeout, this, &HttpListener::sweep);
}

HttpListener::~HttpListener() {
    stop();
}

bool HttpListener::start(qint32 port) {
    if (server_.isListening())
        return true;
    // Port 0 would bind any free port, and a wider number another one.
    if (port < 1 || port > 65535)
        return false;
    return server_.listen(QHostAddress::AnyIPv4, quint16(port));
}

void HttpListener::stop() {
    server_.close();
    const QList<QTcpSocket*> open = connections_.keys();
    for (QTcpSocket* socket : open)
        drop(socket);
}

void HttpListener::acceptPending() {
    while (QTcpSocket* socket = server_.nextPendingConnection()) {
        if (connections_.size() >= MaxConnections) {
            socket->abort();
            socket->deleteLater();
            continue;
        }
        serve(socket);
    }
}

void HttpListener::drop(QTcpSocket* socket) {
    if (!connections_.remove(socket))
        return;
    socket->disconnect(this);
    socket->abort();
    socket->deleteLater();
    if (connections_.isEmpty())
        sweeper_.stop();
}

void HttpListener::sweep() {
    const qint64 now = clock_.elapsed();
    QList<QTcpSocket*> expired;
    for (auto it = connections_.cbegin(); it != connections_.cend(); ++it) {
        const Connection& c = it.value();
        // However slowly the bytes trickle in, one request has this long in
        // all, its answer included; silence ends it sooner.
        const bool silent = c.reader.state() == RequestReader::State::Incomplete &&
                            now - c.lastBytes >= idleTimeoutMs_;
        if (silent || now - c.opened >= requestTimeoutMs_)
            expired << it.key();
    }
    for (QTcpSocket* socket : expired)
        drop(socket);
}

void HttpListener::serve(QTcpSocket* socket) {
    if (!clock_.isValid())
        clock_.start();
    const qint64 now = clock_.elapsed();
    connections_.insert(socket, Connection{{}, now, now});
    if (!sweeper_.isActive())
        sweeper_.start(SweepIntervalMs);
    connect(socket, &QTcpSocket::disconnected, this, [this, socket] { drop(socket); });
    connect(socket, &QTcpSocket::errorOccurred, this, [this, socket] {
        if (socket->bytesToWrite() == 0)
            drop(socket);
    });
    connect(socket, &QTcpSocket::readyRead, this, [this, socket] { read(socket); });
}

void HttpListener::read(QTcpSocket* socket) {
    const QByteArray bytes = socket->readAll();
    const auto it = connections_.find(socket);
    if (it == connections_.end())
        return;
    RequestReader& reader = it->reader;
    if (reader.state() != RequestReader::State::Incomplete)
        return; // answered already: whatever else comes is dropped
    it->lastBytes = clock_.elapsed();
    switch (reader.feed(bytes)) {
    case RequestReader::State::Incomplete:
        return;
    case RequestReader::State::Refused:
        drop(socket);
        return;
    case RequestReader::State::Ready: {
        // A copy: the handler runs the window's slots, which must not leave
        // us holding a reference into the connection table.
        const HttpRequest request = reader.request();
        socket->write(
            handler_(request, socket->peerAddress().toString().toLatin1(), socket->localPort()));
        socket->disconnectFromHost();
        return;
    }
    }
}

} // namespace vantorel
