#include "http_listener.h"

#include "listening_socket.h"
#include "proxy_header.h"
#include "tls_stream.h"

#include "core/text.h"

#include <algorithm>
#include <cerrno>
#include <iterator>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace vantorel {
namespace {

constexpr quint64 ListenId = 0; // the epoll mark of the listening socket
// A trusted proxy carries many visitors: each of its connections is counted
// alone (under this multicast prefix, which no peer has) until its PROXY
// header names the client.
constexpr quint64 OwnKeyPrefix = 0xFF01000000000000ULL;

// The answer to a head that is refused with a status: a client is told why
// its request ends instead of seeing the connection closed.
QByteArray errorAnswer(int status) {
    const char* reason = status == 414   ? "URI Too Long"
                         : status == 431 ? "Request Header Fields Too Large"
                                         : "Bad Request";
    return "HTTP/1.1 " + QByteArray::number(status) + ' ' + reason +
           "\r\n"
           "Server: Vantorel_lite\r\n"
           "Content-Length: 0\r\n"
           "Connection: close\r\n"
           "\r\n";
}

} // namespace

bool HttpListener::takesIpv6() {
    const int fd = ::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    ::close(fd);
    return true;
}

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

bool HttpListener::start(qint32 port, quint32 bindAddress) {
    if (isListening())
        return true;
    startFailure_.clear();
    // Port 0 would bind any free port, and a wider number another one.
    if (port < 1 || port > 65535 || epoll_ < 0) {
        startFailure_ = "port " + QByteArray::number(port) + ": not a port from 1 to 65535";
        return false;
    }
    const int fd = listeningSocket(quint16(port), bindAddress == EveryAddress, bindAddress);
    if (fd < 0) {
        failedToListen(port, bindAddress, errno);
        return false;
    }
    // A connection is handed over once its first bytes have come (or after
    // a second without any): its request is then read at once, without a
    // read that finds nothing and a wait on the socket first.
    const int deferSeconds = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_DEFER_ACCEPT, &deferSeconds, sizeof deferSeconds);
    // A deep backlog: at the connection cap a crowd waits there for a free
    // slot instead of being turned away, and a short one makes a burst of
    // visitors wait for SYN retransmits, seconds each.
    epoll_event event{};
    event.events = EPOLLIN;
    event.data.u64 = ListenId;
    if (::listen(fd, ListenBacklog) != 0 || ::epoll_ctl(epoll_, EPOLL_CTL_ADD, fd, &event) != 0) {
        failedToListen(port, bindAddress, errno);
        ::close(fd);
        return false;
    }
    listenFd_ = fd;
    port_ = quint16(port);
    cap_ = capWithinDescriptors(limits_.maxConnections);
    acceptFull_ = acceptNoFiles_ = false;
    return true;
}

void HttpListener::failedToListen(qint32 port, quint32 bindAddress, int error) {
    QByteArray where = takesIpv6() ? "[::]" : "0.0.0.0";
    if (bindAddress != EveryAddress) {
        where = QByteArray::number(bindAddress >> 24) + '.' +
                QByteArray::number((bindAddress >> 16) & 0xFF) + '.' +
                QByteArray::number((bindAddress >> 8) & 0xFF) + '.' +
                QByteArray::number(bindAddress & 0xFF);
    }
    startFailure_ =
        where + ':' + QByteArray::number(port) + ": " + toCp1251(qt_error_string(error));
    if (error == EACCES && port < 1024)
        startFailure_ += cp1251("; порты ниже 1024 открывает только root или программа с правом "
                                "CAP_NET_BIND_SERVICE");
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
    acceptFull_ = acceptNoFiles_ = false;
}

void HttpListener::onEvents() {
    // One batch a turn of the event loop: the epoll set stays readable while
    // more is ready, so the rest comes at the next turn, after the other
    // listener's and the timers' share. Draining it here would let a crowd
    // on the log's view hold the visitors' intake up.
    epoll_event events[64];
    const int n = ::epoll_wait(epoll_, events, int(std::size(events)), 0);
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
    sendPassAnswers();
}

void HttpListener::sendPassAnswers() {
    if (passAnswers_.empty())
        return;
    if (beforeAnswers_)
        beforeAnswers_();
    // Taken out whole, their room kept for the next pass.
    sending_.swap(passAnswers_);
    for (auto& [id, response] : sending_)
        if (connections_.count(id) != 0) // the listener may have stopped meanwhile
            reply(id, std::move(response));
    sending_.clear();
}

void HttpListener::watchListening() {
    if (listenFd_ < 0)
        return;
    epoll_event event{};
    event.events = acceptFull_ || acceptNoFiles_ ? 0U : quint32(EPOLLIN);
    event.data.u64 = ListenId;
    ::epoll_ctl(epoll_, EPOLL_CTL_MOD, listenFd_, &event);
}

void HttpListener::acceptPending() {
    // A batch a turn, as with the other events: the rest of a crowd waits in
    // the kernel's queue, which keeps the listening socket ready.
    for (int taken = 0; taken < AcceptBatch && listenFd_ >= 0 && !acceptFull_ && !acceptNoFiles_;
         ++taken) {
        // At the cap a newcomer takes the place of the connection slowest to
        // send its head; without a slow one it waits in the kernel's queue
        // until a slot frees or a head is late.
        if (int(connections_.size()) >= cap_ && !anySlow()) {
            acceptFull_ = true;
            watchListening();
            return;
        }
        sockaddr_storage peer{};
        socklen_t size = sizeof peer;
        const int fd = ::accept4(listenFd_, reinterpret_cast<sockaddr*>(&peer), &size,
                                 SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) {
            if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
                // The pending connection stays readable: without a pause the
                // loop would spin until a descriptor is free.
                acceptNoFiles_ = true;
                watchListening();
                if (!sweeper_.isActive())
                    sweeper_.start(SweepIntervalMs);
            }
            if (errno == EINTR || errno == ECONNABORTED)
                continue;
            return;
        }
        admit(fd, NetAddress::of(peer));
    }
}

void HttpListener::admit(int fd, const NetAddress& peer) {
    const quint64 id = ++lastId_;
    const bool trusted = trusted_.contains(peer);
    const quint64 address = trusted ? OwnKeyPrefix | id : peer.key();
    // One address holds only so many slots: its slowest connection makes
    // room, so that its own ordinary visitor still gets in. A crowd from one
    // address (a proxy, a company's gateway) whose requests come at once is
    // let in beyond its share: nothing of it is slow yet.
    if (const auto slots = peers_.find(address);
        slots != peers_.end() && int(slots->second.open.size()) >= limits_.perAddress)
        dropSlowest(address);
    if (int(connections_.size()) >= cap_)
        dropSlowest(std::nullopt);

    if (!clock_.isValid())
        clock_.start();
    Connection& c = connections_[id];
    c.fd = fd;
    c.address = address;
    c.peer = peer;
    c.trusted = trusted;
    if (tls_)
        c.tls = std::make_unique<TlsStream>(*tls_);
    c.opened = clock_.elapsed();
    waiting_.insert(waiting_.end(), id);
    std::set<quint64>& mine = peers_[address].open;
    mine.insert(mine.end(), id);
    if (!sweeper_.isActive())
        sweeper_.start(SweepIntervalMs);
    // Its first bytes have come (the accept is deferred until they do): read
    // the request at once, and watch the socket only when more is to come.
    receive(id);
    // An answer of this pass is sent at its end, and only then may the
    // socket need watching.
    const auto it = connections_.find(id);
    if (it != connections_.end() && it->second.watching == 0 &&
        !(it->second.replied && !it->second.putOff) && !watch(it->second, id, EPOLLIN))
        drop(id);
}

bool HttpListener::watch(Connection& c, quint64 id, quint32 events) {
    if (c.watching == events)
        return true;
    epoll_event event{};
    event.events = events;
    event.data.u64 = id;
    if (::epoll_ctl(epoll_, c.watching ? EPOLL_CTL_MOD : EPOLL_CTL_ADD, c.fd, &event) != 0)
        return false;
    c.watching = events;
    return true;
}

void HttpListener::drop(quint64 id) {
    const auto it = connections_.find(id);
    if (it == connections_.end())
        return;
    ::close(it->second.fd); // leaves the epoll set with it
    waiting_.erase(id);
    if (const auto peer = peers_.find(it->second.address); peer != peers_.end()) {
        peer->second.open.erase(id);
        if (peer->second.open.empty())
            peers_.erase(peer);
    }
    connections_.erase(it);
    if (acceptFull_ && int(connections_.size()) < cap_) {
        acceptFull_ = false;
        watchListening();
    }
    if (connections_.empty() && !acceptNoFiles_)
        sweeper_.stop();
}

void HttpListener::receive(quint64 id) {
    using State = RequestReader::State;
    char buffer[1 << 14];
    for (;;) {
        Connection& c = connections_.at(id);
        const ssize_t n = ::recv(c.fd, buffer, sizeof buffer, 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && errno == EAGAIN)
            return;
        if (n <= 0) {
            drop(id); // closed by the client, or broken
            return;
        }
        if (c.replied) {
            // After the answer: the body is read and dropped until it ends,
            // breaks its framing or passes the lingering limit.
            c.lingerBytes += n;
            bool over = c.lingerBytes >= limits_.lingerBytes;
            // A TLS body is only counted: the session has ended its side.
            if (c.reader.state() == State::Ready && !c.tls) {
                c.reader.feed(buffer, n);
                over = over || c.reader.finished() || c.reader.state() != State::Ready;
            }
            if (over) {
                drop(id);
                return;
            }
            continue;
        }
        c.begun = true;
        QByteArrayView bytes(buffer, n);
        if (!c.proxyRead && !takeProxyHeader(id, bytes)) {
            if (connections_.count(id) == 0 || connections_.at(id).replied)
                return;
            continue;
        }
        QByteArray plain;
        if (c.tls) {
            if (!unseal(id, bytes, plain)) {
                if (connections_.count(id) == 0 || connections_.at(id).replied)
                    return;
                continue;
            }
            bytes = plain;
        }
        const auto state = c.reader.feed(bytes.data(), bytes.size());
        c.early.clear();
        switch (state) {
        case State::Incomplete:
            continue;
        case State::Refused:
            drop(id);
            return;
        case State::Malformed:
            reply(id, errorAnswer(c.reader.errorStatus()));
            return;
        case State::Ready: {
            // Copies: the handler runs the window's slots, which must not
            // leave us holding a reference into the connection table.
            const HttpRequest request = c.reader.request();
            const Origin origin = originOf(c, request);
            handling_ = id;
            putOff_ = false;
            QByteArray response = handler_(request, origin);
            handling_ = 0;
            if (connections_.count(id) == 0) // the listener stopped meanwhile
                return;
            // Its head is whole: no slow client, and a body on its way is
            // read and dropped while the answer is made.
            Connection& answered = connections_.at(id);
            answered.replied = true;
            waiting_.erase(id);
            if (putOff_)
                answered.putOff = true;
            else
                passAnswers_.emplace_back(id, std::move(response));
            return;
        }
        }
    }
}

bool HttpListener::takeProxyHeader(quint64 id, QByteArrayView& bytes) {
    Connection& c = connections_.at(id);
    if (!c.early.isEmpty()) {
        c.early.append(bytes);
        bytes = c.early;
    }
    // An untrusted peer is refused at the signature: it may not make the
    // listener hold the up to 64 KiB of a header it would refuse anyway.
    const ProxyHeader header = !c.trusted && beginsWithProxySignature(bytes)
                                   ? ProxyHeader{ProxyHeader::State::Malformed, 0, std::nullopt}
                                   : readProxyHeader(bytes);
    if (header.state == ProxyHeader::State::Incomplete) {
        if (c.early.isEmpty())
            c.early = bytes.toByteArray();
        return false;
    }
    c.proxyRead = true;
    if (header.state == ProxyHeader::State::Malformed ||
        (header.state == ProxyHeader::State::Complete && !c.trusted)) {
        c.early.clear();
        reply(id, errorAnswer(400));
        return false;
    }
    if (header.state == ProxyHeader::State::Complete) {
        c.proxied = header.source;
        if (header.source)
            countUnder(id, header.source->key());
        bytes = bytes.sliced(header.length);
    }
    return true;
}

void HttpListener::countUnder(quint64 id, quint64 address) {
    Connection& c = connections_.at(id);
    if (const auto peer = peers_.find(c.address); peer != peers_.end()) {
        peer->second.open.erase(id);
        if (peer->second.open.empty())
            peers_.erase(peer);
    }
    c.address = address;
    // Over its share, the address's slowest connections go at the next sweep.
    peers_[address].open.insert(id);
}

bool HttpListener::unseal(quint64 id, QByteArrayView& bytes, QByteArray& plain) {
    Connection& c = connections_.at(id);
    // Plain HTTP sent to the TLS port is told so in plain text; a TLS
    // connection begins with a handshake record (22).
    if (!c.tlsBegun && !bytes.isEmpty() && bytes.front() != '\x16') {
        c.tls.reset();
        ++tlsRefused_;
        reply(id, errorAnswer(400));
        return false;
    }
    c.tlsBegun = true;
    const bool sealed = c.tls->takeIn(bytes, plain);
    c.unsent += c.tls->takePending();
    if (!sealed) {
        ++tlsRefused_;
        drop(id);
        return false;
    }
    if (!c.unsent.isEmpty())
        sendRest(id); // the handshake's answer; reading goes on after it
    return connections_.count(id) != 0;
}

HttpListener::Origin HttpListener::originOf(const Connection& c, const HttpRequest& request) const {
    const QByteArray peer = c.peer.text();
    Origin origin{peer, peer, port_, ClientNamedBy::Peer};
    if (!c.trusted)
        return origin;
    const NetAddress nearest = c.proxied.value_or(c.peer);
    const ForwardedClient found =
        forwardedClient(nearest, headerValues(request.headerBlock, "Forwarded"),
                        headerValues(request.headerBlock, "X-Forwarded-For"), trusted_);
    origin.client = found.client.text();
    origin.namedBy = found.namedBy == ClientNamedBy::Peer && c.proxied
                         ? ClientNamedBy::ProxyProtocol
                         : found.namedBy;
    return origin;
}

HttpListener::Ticket HttpListener::answerLater() {
    putOff_ = true;
    return handling_;
}

bool HttpListener::awaits(Ticket ticket) const {
    const auto it = connections_.find(ticket);
    return it != connections_.end() && it->second.putOff;
}

void HttpListener::answer(Ticket ticket, QByteArray response) {
    if (!awaits(ticket))
        return;
    connections_.at(ticket).putOff = false;
    reply(ticket, std::move(response));
}

void HttpListener::reply(quint64 id, QByteArray response) {
    Connection& c = connections_.at(id);
    c.replied = true;
    waiting_.erase(id);
    if (c.tls && !c.tls->putOut(response, c.unsent)) {
        drop(id);
        return;
    }
    if (!c.tls)
        c.unsent += response;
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
            if (!watch(c, id, EPOLLOUT))
                drop(id); // cannot wait for the socket: give up on it
            return;
        }
        if (n < 0) {
            drop(id); // the client is gone
            return;
        }
        c.unsent.remove(0, n);
    }
    // Before the answer only a TLS handshake sends: reading goes on.
    if (c.replied)
        afterAnswer(id);
    else if (!watch(c, id, EPOLLIN))
        drop(id);
}

void HttpListener::afterAnswer(quint64 id) {
    Connection& c = connections_.at(id);
    if (c.reader.finished()) {
        drop(id);
        return;
    }
    // A body may still be on its way: closing now would reset the connection,
    // and the client could lose the answer before reading it. The half close
    // tells the answer's end; what still comes is read and dropped a while.
    ::shutdown(c.fd, SHUT_WR);
    c.answered = clock_.elapsed();
    if (!watch(c, id, EPOLLIN))
        drop(id);
}

} // namespace vantorel
