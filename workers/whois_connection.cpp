#include "whois_connection.h"

#include "core/failure.h"
#include "core/text.h"
#include "core/unique_fd.h"
#include "name_lookup.h"

#include <QDeadlineTimer>
#include <QMutex>

#include <algorithm>
#include <cerrno>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

namespace vantorel {
namespace {

// Plain sockets rather than QTcpSocket: a busy site runs one exchange per
// visit, and Qt's socket object costs several times the system calls.

[[noreturn]] void fail(int error) {
    throw Failure(toCp1251(qt_error_string(error)));
}

int msLeft(const QDeadlineTimer& deadline) {
    return int(qMax<qint64>(1, deadline.remainingTime()));
}

class Socket {
public:
    explicit Socket(int family)
        : fd_(::socket(family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0)) {
        if (!fd_.valid())
            fail(errno);
    }
    int fd() const { return fd_.get(); }

    // Waits until the socket is ready for `events`; fails at the deadline.
    void waitFor(short events, const QDeadlineTimer& deadline) const {
        for (;;) {
            pollfd p{fd_.get(), events, 0};
            const int n = ::poll(&p, 1, deadline.hasExpired() ? 0 : msLeft(deadline));
            if (n > 0)
                return;
            if (n == 0)
                fail(ETIMEDOUT);
            if (errno != EINTR)
                fail(errno);
        }
    }

private:
    UniqueFd fd_;
};

// The server's addresses, of both families with the IPv4 ones first. The
// name is looked up again after a minute, not for every exchange: a busy
// site would otherwise send a name query with every visit.
QList<IpAddress> hostAddresses(const QByteArray& host) {
    static QMutex mutex;
    static QByteArray lastHost;
    static QList<IpAddress> lastAddresses;
    static QDeadlineTimer fresh;
    {
        const QMutexLocker lock(&mutex);
        if (host == lastHost && !fresh.hasExpired())
            return lastAddresses;
    }
    const NameLookup found = lookUpHost(host, true);
    if (!found.ok())
        throw Failure("Host not found");
    const QMutexLocker lock(&mutex);
    lastHost = host;
    lastAddresses = found.addresses;
    fresh.setRemainingTime(60'000);
    return found.addresses;
}

Socket connectTo(const IpAddress& address, quint16 port, const QDeadlineTimer& deadline) {
    sockaddr_storage to;
    const socklen_t length = address.socketAddress(to, port);
    Socket socket(to.ss_family);
    if (::connect(socket.fd(), reinterpret_cast<const sockaddr*>(&to), length) < 0) {
        if (errno != EINPROGRESS)
            fail(errno);
        socket.waitFor(POLLOUT, deadline);
        int error = 0;
        socklen_t size = sizeof error;
        ::getsockopt(socket.fd(), SOL_SOCKET, SO_ERROR, &error, &size);
        if (error != 0)
            fail(error);
    }
    return socket;
}

// The first of the server's addresses that takes the connection, in their
// order; the failure of the last one otherwise.
Socket connectTo(const Settings::WhoisServer& server, const QDeadlineTimer& deadline) {
    const QList<IpAddress> addresses = hostAddresses(server.Host);
    for (qsizetype i = 0;; ++i) {
        try {
            return connectTo(addresses[i], quint16(server.Port), deadline);
        } catch (const Failure&) {
            if (i + 1 == addresses.size())
                throw;
        }
    }
}

} // namespace

QByteArray sevenBit(QByteArray bytes) {
    for (char& c : bytes)
        c = char(uchar(c) & 0x7F);
    return bytes;
}

QByteArray TcpWhoisConnection::exchange(const Settings::WhoisServer& server,
                                        const QByteArray& query) const {
    if (server.Port < 1 || server.Port > 65535)
        throw Failure("whois port outside 1-65535");
    const QDeadlineTimer whole(limits_.exchangeMs);
    const QDeadlineTimer connecting(qMin(limits_.connectMs, msLeft(whole)));
    const Socket socket = connectTo(server, connecting);

    // A server that closes before taking the query has ended the exchange:
    // no failure, the answer is what it sent.
    for (qsizetype sent = 0; sent < query.size();) {
        const ssize_t n = ::send(socket.fd(), query.constData() + sent,
                                 std::size_t(query.size() - sent), MSG_NOSIGNAL);
        if (n >= 0)
            sent += n;
        else if (errno == EPIPE || errno == ECONNRESET)
            break;
        else if (errno == EAGAIN)
            socket.waitFor(POLLOUT, whole);
        else if (errno != EINTR)
            fail(errno);
    }

    // One byte past the limit tells whether there was more.
    QByteArray answer;
    char buffer[1 << 14];
    while (answer.size() <= limits_.maxAnswer) {
        const auto want = std::min<qsizetype>(sizeof buffer, limits_.maxAnswer + 1 - answer.size());
        const ssize_t n = ::recv(socket.fd(), buffer, std::size_t(want), 0);
        // The server's close, also an abrupt one, is the normal end of the answer.
        if (n == 0 || (n < 0 && errno == ECONNRESET))
            break;
        if (n > 0)
            answer.append(buffer, n);
        else if (errno == EAGAIN)
            socket.waitFor(POLLIN, whole);
        else if (errno != EINTR)
            fail(errno);
    }
    const bool cut = answer.size() > limits_.maxAnswer;
    answer.truncate(limits_.maxAnswer);
    answer = sevenBit(std::move(answer));
    if (cut) {
        if (!answer.isEmpty() && !answer.endsWith('\n'))
            answer += "\r\n";
        answer += answerCutLine(limits_.maxAnswer);
    }
    answer.squeeze(); // kept for the life of the visit
    return answer;
}

QByteArray answerCutLine(qsizetype kept) {
    return cp1251("[Ответ сервера обрезан: сохранены первые ") + QByteArray::number(kept) +
           cp1251(" байт, остальное отброшено]\r\n");
}

} // namespace vantorel
