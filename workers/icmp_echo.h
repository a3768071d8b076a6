#pragma once

#include "echo_facility.h"

#include "core/soon_calls.h"
#include "core/unique_fd.h"

#include <QElapsedTimer>
#include <QObject>
#include <QSocketNotifier>
#include <QTimer>

#include <map>
#include <memory>

struct msghdr;

namespace vantorel {

// The echo facility on Linux ICMP and ICMPv6 sockets, driven by the owning
// thread's event loop. For each family it prefers a datagram socket, which
// needs no privilege where net.ipv4.ping_group_range admits our group (it
// governs both families; time-exceeded and unreachable reports then come
// through IP_RECVERR / IPV6_RECVERR), and falls back to a raw socket. One
// socket per family serves every trace: requests are told apart by their
// sequence number (and, on a raw socket, by our identifier). Round trips are
// measured from the kernel's receive time stamp, so a busy event loop does not
// lengthen them.
class IcmpEcho : public QObject, public EchoFacility {
    Q_OBJECT
public:
    explicit IcmpEcho(QObject* parent = nullptr);

    QByteArray open(bool ipv6) override;
    void resolve(const QByteArray& target, QObject* context,
                 std::function<void(const Resolution&)> done) override;
    void send(const IpAddress& destination, int ttl,
              std::function<void(const EchoAnswer&)> done) override;

    bool isRaw(bool ipv6) const { return sockets_[ipv6].raw; }

private:
    struct Socket {
        UniqueFd fd;
        bool raw = false;
        int ttl = -1; // as last set: an echo trace sends every probe with one TTL
        // Declared after the descriptor: it goes first, before the close.
        std::unique_ptr<QSocketNotifier> notifier;
    };

    struct Probe {
        IpAddress destination;
        qint64 sentReal = 0; // ns, CLOCK_REALTIME, as the kernel stamps arrivals
        qint64 deadline = 0; // ms on clock_
        std::function<void(const EchoAnswer&)> done;
    };

    void drain(bool ipv6);
    void readErrors(bool ipv6);
    void readReplies(bool ipv6);
    void answer(quint16 sequence, const IpAddress& destination, EchoAnswer reply, qint64 stamp);
    void complete(std::map<quint16, Probe>::iterator probe, const EchoAnswer& reply);
    void expire();
    void arm();
    quint16 freeSequence();
    bool sendPacket(const IpAddress& destination, int ttl, quint16 sequence);

    Socket sockets_[2]; // IPv4, IPv6
    quint16 ident_ = 0;
    quint16 nextSequence_ = 0;
    QTimer timer_;
    QElapsedTimer clock_;
    std::map<quint16, Probe> probes_;
    SoonCalls soon_; // numeric targets' resolutions
};

} // namespace vantorel
