#include "http_listener.h"

#include <arpa/inet.h>
#include <cerrno>
#include <iterator>
#include <netinet/in.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace vantorel {
namespace {

constexpr quint64 ListenId = 0; // the epoll mark of the listening socket

bool watch(int epoll, int op, int fd, quint32 events, quint64 id) {
    epoll_event event{};
    event.events = events;
    event.data.u64 = id;
    return ::epoll_ctl(epoll, op, fd, &event) == 0;
}

QByteArray addressText(const sockaddr_in& address) {
    char text[INET_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET, &address.sin_addr, text, sizeof text);
    return QByteArray(text);
}

} // namespace

HttpListener::HttpListener(Handler handler, QObject* parent)
    : QObject(parent), handler_(std::move(handler)), epoll_(::epoll_create1(EPOLL_CLOEXEC)) {
    if (epoll_ >= 0) {
        events_ = std::make_unique<QSocketNotifier>(epoll_, QSocketNotifier::Read);
        connect(events_.get(), &QSocketNotifier::activated, this, &HttpListener::onEvents);
    }
    connect(&sweeper_, &QTimer::timeout, this, &HttpListener::sweep);
}

HttpListener::~HttpListener() {
    stop();
    events_.reset();
    if (epoll_ >= 0)
        ::close(epoll_);
}

bool HttpListener::start(qint32 port) {
    if (isListening())
        return true;
    // Port 0 would bind any free port, and a wider number another one.
    if (port < 1 || port > 65535 || epoll_ < 0)
        return false;
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    const int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    address.sin_port = htons(quint16(port));
    // A backlog as deep as the connection limit: a short one makes a burst
    // of visitors wait for SYN retransmits, seconds each.
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(fd, MaxConnections) != 0 || !watch(epoll_, EPOLL_CTL_ADD, fd, EPOLLIN, ListenId)) {
        ::close(fd);
        return false;
    }
    listenFd_ = fd;
    port_ = quint16(port);
    acceptPaused_ = false;
    return true;
}

void HttpListener::stop() {
    if (listenFd_ >= 0) {
        ::close(listenFd_); // leaves the epoll set with it
        listenFd_ = -1;
    }
    std::vector<quint64> open;
    for (const auto& [id, c] : connections_)
        open.push_back(id);
    for (const quint64 id : open)
        drop(id);
}

void HttpListener::onEvents() {
    epoll_event events[64];
    int n = 0;
    do {
        n = ::epoll_wait(epoll_, events, int(std::size(events)), 0);
        for (int i = 0; i < n; ++i) {
            const quint64 id = events[i].data.u64;
            if (id == ListenId) {
                acceptPending();
                continue;
            }
            const auto it = connections_.find(id);
            if (it == connections_.end())
                continue; // dropped by an earlier event of this pass
            if (!it->second.unsent.isEmpty())
                sendRest(id);
            else
                receive(id);
        }
    } while (n == int(std::size(events)));
}

void HttpListener::acceptPending() {
    while (listenFd_ >= 0 && !acceptPaused_) {
        sockaddr_in peer{};
        socklen_t size = sizeof peer;
        const int fd = ::accept4(listenFd_, reinterpret_cast<sockaddr*>(&peer), &size,
                                 SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) {
            if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
                // The pending connection stays readable: without a pause the
                // loop would spin until a descriptor is free.
                acceptPaused_ = true;
                watch(epoll_, EPOLL_CTL_MOD, listenFd_, 0, ListenId);
                if (!sweeper_.isActive())
                    sweeper_.start(SweepIntervalMs);
            }
            if (errno == EINTR || errno == ECONNABORTED)
                continue;
            return;
        }
        if (connections_.size() >= std::size_t(MaxConnections)) {
            ::close(fd);
            continue;
        }
        if (!clock_.isValid())
            clock_.start();
        const qint64 now = clock_.elapsed();
        const quint64 id = ++lastId_;
        Connection& c = connections_[id];
        c.fd = fd;
        c.peer = addressText(peer);
        c.opened = c.lastBytes = now;
        if (!sweeper_.isActive())
            sweeper_.start(SweepIntervalMs);
        // The request has mostly arrived by now: read it at once, and watch
        // the socket only when more is to come.
        receive(id);
        const auto it = connections_.find(id);
        if (it != connections_.end() && !it->second.watched) {
            it->second.watched = watch(epoll_, EPOLL_CTL_ADD, fd, EPOLLIN, id);
            if (!it->second.watched)
                drop(id);
        }
    }
}

void HttpListener::drop(quint64 id) {
    const auto it = connections_.find(id);
    if (it == connections_.end())
        return;
    ::close(it->second.fd); // leaves the epoll set with it
    connections_.erase(it);
    if (connections_.empty() && !acceptPaused_)
        sweeper_.stop();
}

void HttpListener::sweep() {
    if (acceptPaused_ && listenFd_ >= 0) {
        acceptPaused_ = false;
        watch(epoll_, EPOLL_CTL_MOD, listenFd_, EPOLLIN, ListenId);
    }
    const qint64 now = clock_.elapsed();
    std::vector<quint64> expired;
    for (const auto& [id, c] : connections_) {
        // However slowly the bytes trickle in, one request has this long in
        // all, its answer included; silence ends it sooner.
        const bool silent = c.reader.state() == RequestReader::State::Incomplete &&
                            now - c.lastBytes >= idleTimeoutMs_;
        if (silent || now - c.opened >= requestTimeoutMs_)
            expired.push_back(id);
    }
    for (const quint64 id : expired)
        drop(id);
    if (connections_.empty() && !acceptPaused_)
        sweeper_.stop();
}

void HttpListener::receive(quint64 id) {
    Connection& c = connections_.at(id);
    char buffer[1 << 14];
    for (;;) {
        const ssize_t n = ::recv(c.fd, buffer, sizeof buffer, 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && errno == EAGAIN)
            return;
        if (n <= 0) {
            drop(id); // closed by the client, or broken
            return;
        }
        if (c.reader.state() != RequestReader::State::Incomplete)
            continue; // answered already: whatever else comes is dropped
        c.lastBytes = clock_.elapsed();
        switch (c.reader.feed(buffer, n)) {
        case RequestReader::State::Incomplete:
            continue;
        case RequestReader::State::Refused:
            drop(id);
            return;
        case RequestReader::State::Ready:
            answer(id);
            return;
        }
    }
}

void HttpListener::answer(quint64 id) {
    QByteArray response;
    QByteArray peer;
    {
        // A copy: the handler runs the window's slots, which must not leave
        // us holding a reference into the connection table.
        const Connection& c = connections_.at(id);
        const HttpRequest request = c.reader.request();
        peer = c.peer;
        response = handler_(request, peer, port_);
    }
    const auto it = connections_.find(id);
    if (it == connections_.end())
        return; // the listener stopped meanwhile
    it->second.unsent = std::move(response);
    sendRest(id);
}

void HttpListener::sendRest(quint64 id) {
    Connection& c = connections_.at(id);
    while (!c.unsent.isEmpty()) {
        const ssize_t n =
            ::send(c.fd, c.unsent.constData(), std::size_t(c.unsent.size()), MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && errno == EAGAIN) {
            if (watch(epoll_, c.watched ? EPOLL_CTL_MOD : EPOLL_CTL_ADD, c.fd, EPOLLOUT, id)) {
                c.watched = true;
                return;
            }
            c.unsent.clear(); // cannot wait for the socket: give up on it
            break;
        }
        if (n < 0) {
            c.unsent.clear(); // the client is gone
            break;
        }
        c.unsent.remove(0, n);
    }
    drop(id);
}

} // namespace vantorel
