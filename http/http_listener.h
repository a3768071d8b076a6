#pragma once

#include "http_request.h"
#include "net_address.h"
#include "tls_context.h"
#include "trusted_proxies.h"

#include <QElapsedTimer>
#include <QObject>
#include <QSocketNotifier>
#include <QTimer>

#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <unordered_map>
#include <utility>
#include <vector>

namespace vantorel {

class TlsStream;

// The HTTP listener: event-driven on the thread that owns it (the main
// thread), no thread per connection. One request per connection; the answer
// comes from the handler as soon as the request's head is complete, and the
// connection is closed after it.
//
// Plain non-blocking sockets in one epoll set, watched by a single socket
// notifier: a visit costs a handful of system calls, where a QTcpSocket per
// connection costs several times that and an event-loop wake-up for each of
// its notifiers.
class HttpListener : public QObject {
    Q_OBJECT
public:
    // What a client may hold of the listener. Fixed in the program; tests
    // shorten them.
    struct Limits {
        // Bounded further by the descriptors the process may open. A crowd of
        // thousands fits, as in a web server's connection table: a client
        // that has connected is in no hurry to write when it holds thousands
        // of connections itself, and evicting it would reset it.
        int maxConnections = 10'000;
        int perAddress = 64;          // connections of one client address (IPv6: /64) at once
        int headMs = 10'000;          // from the accept to the end of the head
        int slowAfterMs = 1'000;      // a head still incomplete this long may be evicted
        int crowdAfterMs = 300;       // the same beyond its address's share, the listener full,
                                      // once the client has begun its head
        int lingerMs = 2'000;         // reading and dropping a body after the answer
        qint64 lingerBytes = 1 << 20; // the most of a body read after the answer
        int wholeMs = 60'000;         // a connection's whole life, its answer included
    };
    static constexpr int ListenBacklog = 4096;
    static constexpr int SweepIntervalMs = 250; // how late a time-out may strike
    static constexpr int AcceptBatch = 64;      // connections taken in at one turn

    // Where a request comes from.
    struct Origin {
        QByteArray client; // the visitor: the peer, or whom a trusted proxy names
        QByteArray peer;   // the connection's other end
        quint16 localPort = 0;
        ClientNamedBy namedBy = ClientNamedBy::Peer;
    };
    // Called once per GET, POST or HEAD request; returns the whole response,
    // unless it called answerLater(). The visitors' intake is one handler,
    // the log's view another.
    using Handler = std::function<QByteArray(const HttpRequest&, const Origin&)>;
    // A request whose answer is put off.
    using Ticket = quint64;

    explicit HttpListener(Handler handler, QObject* parent = nullptr);
    ~HttpListener() override;

    static constexpr quint32 EveryAddress = 0; // INADDR_ANY

    // Binds every local address of both families on one IPv6 socket that
    // takes IPv4 too (every IPv4 address where the host has no IPv6), or
    // the named IPv4 `address` (host order) alone; false when the port
    // cannot be used there.
    bool start(qint32 port, quint32 address = EveryAddress);
    // Why the last start() failed: where it tried to listen and the
    // system's reason ("[::]:80: Permission denied; ..."), in Windows-1251.
    const QByteArray& startFailure() const { return startFailure_; }
    void stop();
    bool isListening() const { return listenFd_ >= 0; }
    // Whether start() takes IPv6 visitors here: the host has IPv6 sockets.
    static bool takesIpv6();
    // Called by the handler: its request is answered later, through
    // answer(), and what the handler returns is not sent. Work that takes
    // long is done in slices so, and the thread stays free for others.
    Ticket answerLater();
    // Whether the client of a put-off request still waits for its answer.
    bool awaits(Ticket ticket) const;
    // The answer of a put-off request; nothing when its client has gone.
    void answer(Ticket ticket, QByteArray response);
    // Called once a pass over the ready connections, after the handler has
    // taken that pass's requests and before their answers leave: what must
    // be on disk before an answer (a visit's row) is written there in one go
    // for all of them.
    void setBeforeAnswers(std::function<void()> hook) { beforeAnswers_ = std::move(hook); }
    // The proxies whose PROXY headers and forwarding headers name the
    // visitor; none by default. From any other peer a PROXY header is a
    // malformed request.
    void setTrustedProxies(TrustedProxies proxies) { trusted_ = std::move(proxies); }
    // Every connection TLS with this context from the next accept on; none:
    // plain HTTP. A connection keeps the context it began with.
    void setTls(std::optional<TlsContext> tls) { tls_ = std::move(tls); }
    bool isTls() const { return tls_.has_value(); }
    const std::optional<TlsContext>& tls() const { return tls_; }
    // The connections refused since the last call for a failed TLS
    // handshake or plain HTTP on a TLS listener; the count starts again.
    int takeTlsRefused() { return std::exchange(tlsRefused_, 0); }
    // Test-only: shorter limits, set before start().
    void setLimits(const Limits& limits) { limits_ = limits; }
    int openConnections() const { return int(connections_.size()); }
    // The connections held at once: the limit, or fewer where descriptors are short.
    int connectionCap() const { return cap_; }

private:
    struct Connection {
        int fd = -1;
        quint64 address = 0; // the client's key: its IPv4 address or its IPv6 /64
        NetAddress peer;
        std::optional<NetAddress> proxied; // the client a trusted peer's PROXY header named
        QByteArray early; // the first bytes, while they may still become a PROXY header
        RequestReader reader;
        std::unique_ptr<TlsStream> tls; // the session, on a TLS listener
        qint64 opened = 0;              // ms on clock_
        qint64 answered = -1;           // ms on clock_ when the answer was all sent; -1 before
        qint64 lingerBytes = 0;         // read and dropped after the answer
        QByteArray unsent;              // the answer's bytes the socket has not taken yet
        quint32 watching = 0;           // the epoll events asked for; 0 when not in the set
        bool replied = false;           // an answer was made
        bool begun = false;             // a byte of the head has come
        bool putOff = false;            // its answer comes later, through answer()
        bool trusted = false;           // the peer is a trusted proxy
        bool proxyRead = false;         // whether a PROXY header comes first is settled
        bool tlsBegun = false;          // a TLS record has come
    };
    // The connections of one client address, oldest first.
    struct Peer {
        std::set<quint64> open;
    };

    void onEvents();
    void acceptPending();
    void admit(int fd, const NetAddress& peer);
    // Takes a PROXY header off the bytes received; false when the connection
    // was answered or more bytes are needed before its request begins.
    bool takeProxyHeader(quint64 id, QByteArrayView& bytes);
    void countUnder(quint64 id, quint64 address); // the connection counted under another address
    // The request's bytes out of TLS; false when the connection was refused
    // or dropped, or sent the handshake's answer and waits for more.
    bool unseal(quint64 id, QByteArrayView& bytes, QByteArray& plain);
    Origin originOf(const Connection& c, const HttpRequest& request) const;
    // Its head late enough to make room for a newcomer; `full`: the listener is.
    bool isSlow(quint64 id, bool full) const;
    bool anySlow() const; // with the listener full
    // Drops the slowest connection of an address, or of all; false when none is slow.
    bool dropSlowest(std::optional<quint64> address);
    void watchListening(); // the listening socket watched unless accepting is paused
    void receive(quint64 id);
    void sendPassAnswers();
    void reply(quint64 id, QByteArray response);
    void sendRest(quint64 id);
    void afterAnswer(quint64 id);
    bool watch(Connection& c, quint64 id, quint32 events);
    void drop(quint64 id);
    void sweep();
    void failedToListen(qint32 port, quint32 bindAddress, int error);

    Handler handler_;
    Limits limits_;
    TrustedProxies trusted_;
    std::optional<TlsContext> tls_;
    int tlsRefused_ = 0;
    int cap_ = 0; // limits_.maxConnections within the descriptors, set by start()
    int epoll_ = -1;
    int listenFd_ = -1;
    quint16 port_ = 0;
    QByteArray startFailure_;
    bool acceptFull_ = false;    // at the connection cap: the rest wait in the kernel's queue
    bool acceptNoFiles_ = false; // out of descriptors: accepting waits for the next sweep
    std::unique_ptr<QSocketNotifier> events_;
    // By an id of their own, rising with every accept: a descriptor number
    // comes back for the next connection as soon as it is closed.
    std::unordered_map<quint64, Connection> connections_;
    std::set<quint64> waiting_; // connections whose head is not complete, oldest first
    std::unordered_map<quint64, Peer> peers_;
    quint64 lastId_ = 0;
    std::function<void()> beforeAnswers_;
    // The answers of this pass, sent after beforeAnswers_ at its end.
    std::vector<std::pair<quint64, QByteArray>> passAnswers_;
    std::vector<std::pair<quint64, QByteArray>> sending_; // the pass's answers as they go
    quint64 handling_ = 0; // the connection whose request the handler has, while it has it
    bool putOff_ = false;  // the handler called answerLater()
    // One sweeping timer for every connection's time-outs: a timer per
    // connection costs a sorted insert into the event loop's timer list at
    // every accept and every read, which dominates under a burst of visitors.
    QTimer sweeper_;
    QElapsedTimer clock_;
};

} // namespace vantorel
