#include "http_listener.h"

#include <QTcpSocket>
#include <QTimer>

#include <memory>

namespace vantorel {

HttpListener::HttpListener(Handler handler, QObject* parent)
    : QObject(parent), handler_(std::move(handler)) {
    server_.setMaxPendingConnections(MaxConnections);
    // Qt's default backlog of 50 makes a burst of visitors wait for SYN
    // retransmits, seconds each.
    server_.setListenBacklogSize(MaxConnections);
    connect(&server_, &QTcpServer::newConnection, this, &HttpListener::acceptPending);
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
    const auto open = connections_;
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
        connections_.insert(socket);
        serve(socket);
    }
}

void HttpListener::drop(QTcpSocket* socket) {
    if (!connections_.remove(socket))
        return;
    socket->disconnect(this);
    socket->abort();
    socket->deleteLater();
}

void HttpListener::serve(QTcpSocket* socket) {
    auto reader = std::make_shared<RequestReader>();
    auto* idle = new QTimer(socket);
    idle->setSingleShot(true);
    idle->start(IdleTimeoutMs);
    // However slowly the bytes trickle in, one request has this long in all,
    // its answer included.
    QTimer::singleShot(RequestTimeoutMs, socket, [this, socket] { drop(socket); });
    connect(idle, &QTimer::timeout, socket, [this, socket] { drop(socket); });
    connect(socket, &QTcpSocket::disconnected, this, [this, socket] { drop(socket); });
    connect(socket, &QTcpSocket::errorOccurred, this, [this, socket] {
        if (socket->bytesToWrite() == 0)
            drop(socket);
    });
    connect(socket, &QTcpSocket::readyRead, this, [this, socket, reader, idle] {
        const QByteArray bytes = socket->readAll();
        if (reader->state() != RequestReader::State::Incomplete)
            return; // answered already: whatever else comes is dropped
        idle->start(IdleTimeoutMs);
        switch (reader->feed(bytes)) {
        case RequestReader::State::Incomplete:
            return;
        case RequestReader::State::Refused:
            drop(socket);
            return;
        case RequestReader::State::Ready:
            idle->stop();
            socket->write(handler_(reader->request(), socket->peerAddress().toString().toLatin1(),
                                   socket->localPort()));
            socket->disconnectFromHost();
            return;
        }
    });
}

} // namespace vantorel
