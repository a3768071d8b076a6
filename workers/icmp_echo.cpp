#include "icmp_echo.h"

#include "icmp_packet.h"
#include "name_lookup.h"
#include "trace_rows.h"

#include <QCoreApplication>
#include <QPointer>
#include <QRandomGenerator>
#include <QThreadPool>

#include <arpa/inet.h>
#include <linux/errqueue.h>
#include <netdb.h>
#include <netinet/icmp6.h>
#include <netinet/in.h>
#include <netinet/ip_icmp.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>
#include <ctime>

namespace vantorel {
namespace {

// ICMP_FILTER of <linux/icmp.h>, which cannot be included beside
// <netinet/ip_icmp.h>: a bit set for every type the raw socket drops.
constexpr int IcmpFilterOption = 1;
struct IcmpFilter {
    quint32 data;
};

// Messages read in one go, so that a flood cannot hold the event loop.
constexpr int ReadBurst = 256;

qint64 realNowNs() {
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    return qint64(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

// The address of a socket address the kernel gave; none for another family.
IpAddress addressOf(const sockaddr* address) {
    if (address->sa_family == AF_INET)
        return IpAddress::ipv4(reinterpret_cast<const sockaddr_in*>(address)->sin_addr.s_addr);
    if (address->sa_family == AF_INET6)
        return IpAddress::ipv6(reinterpret_cast<const sockaddr_in6*>(address)->sin6_addr);
    return {};
}

// One received datagram with its ancillary data.
struct Received {
    unsigned char data[1500];
    alignas(cmsghdr) unsigned char controlData[512];
    sockaddr_storage peer{};
    iovec io{};
    msghdr msg{};

    ssize_t receive(int fd, int flags) {
        io = {data, sizeof data};
        msg = {};
        msg.msg_name = &peer;
        msg.msg_namelen = sizeof peer;
        msg.msg_iov = &io;
        msg.msg_iovlen = 1;
        msg.msg_control = controlData;
        msg.msg_controllen = sizeof controlData;
        ssize_t n;
        do
            n = ::recvmsg(fd, &msg, flags | MSG_DONTWAIT);
        while (n < 0 && errno == EINTR);
        return n;
    }

    template <class T> const T* control(int level, int type) const {
        for (auto* c = CMSG_FIRSTHDR(&msg); c; c = CMSG_NXTHDR(const_cast<msghdr*>(&msg), c)) {
            if (c->cmsg_level == level && c->cmsg_type == type)
                return reinterpret_cast<const T*>(CMSG_DATA(c));
        }
        return nullptr;
    }

    IpAddress from() const { return addressOf(reinterpret_cast<const sockaddr*>(&peer)); }

    // The kernel's arrival time in ns, 0 when it gave none.
    qint64 stamp() const {
        const auto* ts = control<timespec>(SOL_SOCKET, SCM_TIMESTAMPNS);
        return ts ? qint64(ts->tv_sec) * 1000000000 + ts->tv_nsec : 0;
    }
};

} // namespace

IcmpEcho::IcmpEcho(QObject* parent)
    : QObject(parent), ident_(quint16(QRandomGenerator::global()->generate())) {
    timer_.setSingleShot(true);
    connect(&timer_, &QTimer::timeout, this, &IcmpEcho::expire);
    clock_.start();
}

QByteArray IcmpEcho::open(bool ipv6) {
    Socket& s = sockets_[ipv6];
    if (s.fd.valid())
        return {};
    const int domain = ipv6 ? AF_INET6 : AF_INET;
    const int protocol = ipv6 ? int(IPPROTO_ICMPV6) : int(IPPROTO_ICMP);
    int fd = ::socket(domain, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, protocol);
    bool raw = false;
    if (fd < 0) {
        fd = ::socket(domain, SOCK_RAW | SOCK_NONBLOCK | SOCK_CLOEXEC, protocol);
        raw = true;
    }
    if (fd < 0)
        return errnoText(errno);
    const int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_TIMESTAMPNS, &on, sizeof on);
    if (raw && ipv6) {
        // A raw ICMPv6 socket hears neighbour discovery too; only echo
        // replies and errors pass.
        icmp6_filter keep;
        ICMP6_FILTER_SETBLOCKALL(&keep);
        for (const int type : {ICMP6_ECHO_REPLY, ICMP6_DST_UNREACH, ICMP6_PACKET_TOO_BIG,
                               ICMP6_TIME_EXCEEDED, ICMP6_PARAM_PROB})
            ICMP6_FILTER_SETPASS(type, &keep);
        ::setsockopt(fd, IPPROTO_ICMPV6, ICMP6_FILTER, &keep, sizeof keep);
    } else if (raw) {
        const IcmpFilter keep{~(1u << ICMP_ECHOREPLY | 1u << ICMP_DEST_UNREACH |
                                1u << ICMP_SOURCE_QUENCH | 1u << ICMP_REDIRECT |
                                1u << ICMP_TIME_EXCEEDED | 1u << ICMP_PARAMETERPROB)};
        ::setsockopt(fd, SOL_RAW, IcmpFilterOption, &keep, sizeof keep);
    } else if (ipv6) {
        ::setsockopt(fd, SOL_IPV6, IPV6_RECVERR, &on, sizeof on);
    } else {
        ::setsockopt(fd, SOL_IP, IP_RECVERR, &on, sizeof on);
    }
    s.fd.reset(fd);
    s.raw = raw;
    s.ttl = -1;
    s.notifier = std::make_unique<QSocketNotifier>(fd, QSocketNotifier::Read);
    connect(s.notifier.get(), &QSocketNotifier::activated, this, [this, ipv6] { drain(ipv6); });
    return {};
}

void IcmpEcho::resolve(const QByteArray& target, QObject* context,
                       std::function<void(const Resolution&)> done) {
    // A visitor's address is already numeric: getaddrinfo would read it the
    // same way (inet_aton's forms, or IPv6), so it needs no trip through the
    // pool.
    if (const std::optional<IpAddress> numeric = IpAddress::fromText(target)) {
        soon_.add(context, [address = *numeric, done = std::move(done)] {
            Resolution r;
            r.ok = true;
            r.address = address;
            done(r);
        });
        return;
    }
    // getaddrinfo may wait for the network, so it runs on a pool thread; the
    // answer comes back to the application's thread, dropped when the
    // context has gone meanwhile.
    QPointer<QObject> guard(context);
    QThreadPool::globalInstance()->start([target, guard, done = std::move(done)] {
        const NameLookup found = lookUpHost(target, false);
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [=] {
                if (!guard)
                    return;
                Resolution r;
                r.ok = found.ok();
                if (r.ok)
                    r.address = found.addresses.first();
                if (!r.ok)
                    r.error = found.rc == EAI_SYSTEM ? errnoText(found.systemError)
                                                     : systemText(::gai_strerror(found.rc));
                done(r);
            },
            Qt::QueuedConnection);
    });
}

void IcmpEcho::send(const IpAddress& destination, int ttl,
                    std::function<void(const EchoAnswer&)> done) {
    const quint16 sequence = freeSequence();
    Probe& probe = probes_[sequence];
    probe.destination = destination;
    probe.sentReal = realNowNs();
    probe.deadline = clock_.elapsed() + TimeoutMs;
    probe.done = std::move(done);
    if (!sendPacket(destination, ttl, sequence)) {
        EchoAnswer failed;
        failed.kind = EchoKind::Failed;
        failed.error = errnoText(errno);
        // Answers never come from inside the call that asked.
        QMetaObject::invokeMethod(
            this,
            [this, sequence, failed] {
                if (const auto it = probes_.find(sequence); it != probes_.end())
                    complete(it, failed);
            },
            Qt::QueuedConnection);
    }
    arm();
}

quint16 IcmpEcho::freeSequence() {
    while (probes_.count(nextSequence_))
        ++nextSequence_;
    return nextSequence_++;
}

bool IcmpEcho::sendPacket(const IpAddress& destination, int ttl, quint16 sequence) {
    const bool ipv6 = destination.isIpv6();
    Socket& s = sockets_[ipv6];
    if (!s.fd.valid()) {
        errno = EBADF;
        return false;
    }
    // The hop limit is IPv6's TTL.
    if (s.ttl != ttl) {
        if (::setsockopt(s.fd.get(), ipv6 ? IPPROTO_IPV6 : IPPROTO_IP,
                         ipv6 ? IPV6_UNICAST_HOPS : IP_TTL, &ttl, sizeof ttl) < 0)
            return false;
        s.ttl = ttl;
    }
    const EchoRequest packet =
        ipv6 ? echoRequest6(ident_, sequence) : echoRequest(ident_, sequence);
    sockaddr_storage to;
    const socklen_t length = destination.socketAddress(to);
    // A datagram socket reports an earlier ICMP error once more on the next
    // send; that send is lost, so a second try follows.
    for (int tries = 0; tries < 2; ++tries) {
        if (::sendto(s.fd.get(), packet.data(), packet.size(), 0,
                     reinterpret_cast<const sockaddr*>(&to), length) >= 0)
            return true;
        if (s.raw && errno != EINTR)
            return false;
    }
    return false;
}

void IcmpEcho::drain(bool ipv6) {
    if (!sockets_[ipv6].fd.valid())
        return;
    if (!sockets_[ipv6].raw)
        readErrors(ipv6);
    readReplies(ipv6);
}

void IcmpEcho::readErrors(bool ipv6) {
    const int fd = sockets_[ipv6].fd.get();
    auto received = std::make_unique<Received>();
    for (int i = 0; i < ReadBurst; ++i) {
        Received& r = *received;
        const ssize_t n = r.receive(fd, MSG_ERRQUEUE);
        if (n < 0)
            return;
        const auto* error = ipv6 ? r.control<sock_extended_err>(SOL_IPV6, IPV6_RECVERR)
                                 : r.control<sock_extended_err>(SOL_IP, IP_RECVERR);
        if (!error || n < 8 || !isEchoRequest(r.data, ipv6))
            continue;
        EchoAnswer reply;
        if (error->ee_origin == (ipv6 ? SO_EE_ORIGIN_ICMP6 : SO_EE_ORIGIN_ICMP)) {
            reply.kind = errorKind(error->ee_type, ipv6);
            reply.from = addressOf(SO_EE_OFFENDER(error));
        } else {
            reply.kind = EchoKind::Failed;
            reply.error = errnoText(int(error->ee_errno));
        }
        answer(requestSequence(r.data), r.from(), reply, r.stamp());
    }
}

void IcmpEcho::readReplies(bool ipv6) {
    const Socket& s = sockets_[ipv6];
    auto received = std::make_unique<Received>();
    for (int i = 0; i < ReadBurst; ++i) {
        Received& r = *received;
        const ssize_t n = r.receive(s.fd.get(), 0);
        if (n < 0) {
            if (errno == EAGAIN || errno == EWOULDBLOCK)
                return;
            continue; // a pending socket error, reported once and cleared
        }
        // A datagram socket hands over only its own echo replies, without the
        // IP header; a raw one every ICMP message of the host, with the IP
        // header for IPv4 only.
        const auto message =
            ipv6 ? readIcmp6(r.data, std::size_t(n)) : readIcmp(r.data, std::size_t(n), s.raw);
        if (!message || (s.raw && message->ident != ident_))
            continue;
        EchoAnswer reply;
        reply.kind = message->kind;
        reply.from = r.from();
        const IpAddress destination =
            reply.kind == EchoKind::EchoReply ? reply.from : message->destination;
        answer(message->sequence, destination, reply, r.stamp());
    }
}

void IcmpEcho::answer(quint16 sequence, const IpAddress& destination, EchoAnswer reply,
                      qint64 stamp) {
    const auto it = probes_.find(sequence);
    if (it == probes_.end() || it->second.destination != destination)
        return; // not ours, or already timed out
    if (reply.kind != EchoKind::Failed) {
        const qint64 ms = stamp > 0 ? (stamp - it->second.sentReal) / 1000000
                                    : clock_.elapsed() - (it->second.deadline - TimeoutMs);
        if (ms > TimeoutMs) {
            reply = EchoAnswer{};
        } else {
            reply.rttMs = quint32(qMax<qint64>(ms, 0));
        }
    }
    complete(it, reply);
}

void IcmpEcho::complete(std::map<quint16, Probe>::iterator probe, const EchoAnswer& reply) {
    const auto done = std::move(probe->second.done);
    probes_.erase(probe);
    arm();
    done(reply);
}

void IcmpEcho::expire() {
    // Whatever arrived while the event loop was busy is read first, so that
    // only truly silent requests time out.
    drain(false);
    drain(true);
    const qint64 now = clock_.elapsed();
    std::vector<quint16> late;
    for (const auto& [sequence, probe] : probes_) {
        if (probe.deadline <= now)
            late.push_back(sequence);
    }
    for (const quint16 sequence : late) {
        if (const auto it = probes_.find(sequence); it != probes_.end())
            complete(it, EchoAnswer{});
    }
    arm();
}

void IcmpEcho::arm() {
    if (probes_.empty()) {
        timer_.stop();
        return;
    }
    qint64 first = probes_.begin()->second.deadline;
    for (const auto& entry : probes_)
        first = qMin(first, entry.second.deadline);
    timer_.start(int(qMax<qint64>(first - clock_.elapsed(), 0)));
}

} // namespace vantorel
