#pragma once

#include "workers/echo_facility.h"
#include "workers/trace_rows.h"

#include <QByteArrayList>
#include <QHash>
#include <QTimer>

#include <arpa/inet.h>

namespace vantorel {

inline quint32 ipv4(const char* text) {
    in_addr a{};
    inet_pton(AF_INET, text, &a);
    return a.s_addr;
}

// A scripted echo facility. A route is a text per TTL, one character per
// attempt (the last one repeats, TTLs past the script stay silent):
//   r  time exceeded from router 10.0.0.<ttl>     .  time-out
//   u  unreachable from router 10.0.0.<ttl>       x  the send fails
//      (2001:db8:ff::<ttl> on the way to an IPv6 destination)
//   v  echo reply from the destination            o  another ICMP error
//   b  an answer from 255.255.255.255
// Answers come from the event loop, never from inside send().
class FakeEcho : public QObject, public EchoFacility {
public:
    QHash<QByteArray, QByteArrayList> routes; // by the destination's text
    QByteArray openError;
    QList<bool> opened; // the family of every open(): true for IPv6
    int delayMs = 0;
    int sends = 0;
    int resolves = 0; // one a trace
    int outstanding = 0;
    int mostOutstanding = 0;
    std::function<void(const IpAddress& destination, int ttl)> onSend;

    QByteArray open(bool ipv6) override {
        opened.append(ipv6);
        return openError;
    }

    void resolve(const QByteArray& target, QObject* context,
                 std::function<void(const Resolution&)> done) override {
        ++resolves;
        Resolution r;
        const std::optional<IpAddress> address = IpAddress::fromText(target);
        r.ok = address.has_value();
        if (r.ok)
            r.address = *address;
        else
            r.error = "Name or service not known";
        QTimer::singleShot(0, context, [r, done] { done(r); });
    }

    void send(const IpAddress& destination, int ttl,
              std::function<void(const EchoAnswer&)> done) override {
        ++sends;
        mostOutstanding = qMax(mostOutstanding, ++outstanding);
        const int attempt = attempts_[qMakePair(destination.text(), ttl)]++;
        const EchoAnswer a = answer(destination, ttl, attempt);
        if (onSend)
            onSend(destination, ttl);
        QTimer::singleShot(delayMs, this, [this, a, done] {
            --outstanding;
            done(a);
        });
    }

private:
    // Who answers for a character of the script; the order of `answerers`.
    enum class Answerer { Router, Destination, Broadcast };
    struct ScriptedAnswer {
        char code;
        EchoKind kind;
        Answerer from;
    };
    static constexpr ScriptedAnswer Answers[] = {
        {'r', EchoKind::TimeExceeded, Answerer::Router},
        {'u', EchoKind::Unreachable, Answerer::Router},
        {'o', EchoKind::OtherIcmp, Answerer::Router},
        {'v', EchoKind::EchoReply, Answerer::Destination},
        {'b', EchoKind::TimeExceeded, Answerer::Broadcast},
    };

    EchoAnswer answer(const IpAddress& destination, int ttl, int attempt) const {
        const QByteArrayList route = routes.value(destination.text());
        char c = '.';
        if (ttl <= route.size() && !route[ttl - 1].isEmpty()) {
            const QByteArray& step = route[ttl - 1];
            c = step[qMin(attempt, int(step.size()) - 1)];
        }
        EchoAnswer a;
        if (c == 'x') {
            a.kind = EchoKind::Failed;
            a.error = "Network is unreachable";
            return a;
        }
        const IpAddress router = *IpAddress::fromText(
            (destination.isIpv6() ? "2001:db8:ff::" : "10.0.0.") + QByteArray::number(ttl));
        const IpAddress answerers[] = {router, destination, IpAddress::ipv4(0xFFFFFFFFu)};
        for (const ScriptedAnswer& s : Answers) {
            if (s.code == c) {
                a.rttMs = 16;
                a.kind = s.kind;
                a.from = answerers[int(s.from)];
            }
        }
        return a;
    }

    QHash<QPair<QByteArray, int>, int> attempts_;
};

// Rows as the traces commit them, "nom ip" each, with their times beside.
struct RowLog {
    QList<HopRow> rows;
    int failAt = -1; // the commit with this index is refused, as when closing

    HopCommit commit() {
        return [this](const HopRow& row) {
            if (rows.size() == failAt)
                return false;
            rows.append(row);
            return true;
        };
    }
    QByteArrayList brief() const {
        QByteArrayList out;
        for (const HopRow& r : rows)
            out << r.nom() + ' ' + r.ip;
        return out;
    }
};

} // namespace vantorel
