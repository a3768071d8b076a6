#pragma once

#include "echo_facility.h"

#include <QElapsedTimer>
#include <QObject>
#include <QSocketNotifier>
#include <QTimer>

#include <map>
#include <memory>

struct msghdr;

namespace vantorel {

// The echo facility on Linux ICMP sockets, driven by the owning thread's
// event loop. It prefers an ICMP datagram socket, which needs no privilege
// where net.ipv4.ping_group_range admits our group (time-exceeded and
// unreachable reports then come through IP_RECVERR), and falls back to a raw
// socket. One socket serves every trace: requests are told apart by their
// sequence number (and, on the raw socket, by our identifier). Round trips are
// measured from the kernel's receive time stamp, so a busy event loop does not
// lengthen them.
class IcmpEcho : public QObject, public EchoFacility {
    Q_OBJECT
public:
    explicit IcmpEcho(QObject* parent = nullptr);
    ~IcmpEcho() override;

    QByteArray open() override;
    void resolve(const QByteArray& target, QObject* context,
                 std::function<void(const Resolution&)> done) override;
    void send(quint32 destination, int ttl, std::function<void(const EchoAnswer&)> done) override;

    bool isRaw() const { return raw_; }

private:
    struct Probe {
        quint32 destination = 0;
        qint64 sentReal = 0; // ns, CLOCK_REALTIME, as the kernel stamps arrivals
        qint64 deadline = 0; // ms on clock_
        std::function<void(const EchoAnswer&)> done;
    };

    void drain();
    void readErrors();
    void readReplies();
    void answer(quint16 sequence, quint32 destination, EchoAnswer reply, qint64 stamp);
    void complete(std::map<quint16, Probe>::iterator probe, const EchoAnswer& reply);
    void expire();
    void arm();
    quint16 freeSequence();
    bool sendPacket(quint32 destination, int ttl, quint16 sequence);

    int fd_ = -1;
    bool raw_ = false;
    quint16 ident_ = 0;
    quint16 nextSequence_ = 0;
    std::unique_ptr<QSocketNotifier> notifier_;
    QTimer timer_;
    QElapsedTimer clock_;
    std::map<quint16, Probe> probes_;
};

} // namespace vantorel
