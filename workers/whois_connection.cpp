#include "whois_connection.h"

#include "core/failure.h"
#include "core/text.h"

#include <QDeadlineTimer>
#include <QTcpSocket>

namespace vantorel {
namespace {

[[noreturn]] void fail(const QTcpSocket& socket) {
    throw Failure(toCp1251(socket.errorString()));
}

int msLeft(const QDeadlineTimer& deadline) {
    return int(qMax<qint64>(1, deadline.remainingTime()));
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
    QTcpSocket socket;
    socket.connectToHost(QString::fromLocal8Bit(server.Host), quint16(server.Port),
                         QIODevice::ReadWrite, QAbstractSocket::IPv4Protocol);
    if (!socket.waitForConnected(qMin(limits_.connectMs, msLeft(whole))))
        fail(socket);

    // A server that closes before taking the query has ended the exchange:
    // no failure, the answer is what it sent.
    socket.write(query);
    while (socket.bytesToWrite() > 0 && socket.state() == QAbstractSocket::ConnectedState) {
        if (whole.hasExpired())
            fail(socket);
        if (!socket.waitForBytesWritten(msLeft(whole)) &&
            socket.error() != QAbstractSocket::RemoteHostClosedError)
            fail(socket);
    }

    QByteArray answer;
    for (;;) {
        answer += socket.read(limits_.maxAnswer - answer.size());
        if (answer.size() >= limits_.maxAnswer)
            break;
        if (socket.state() != QAbstractSocket::ConnectedState && socket.bytesAvailable() == 0)
            break;
        if (whole.hasExpired())
            fail(socket);
        if (!socket.waitForReadyRead(msLeft(whole)) && socket.bytesAvailable() == 0) {
            // The server's close is the normal end of the answer.
            if (socket.error() == QAbstractSocket::RemoteHostClosedError)
                break;
            fail(socket);
        }
    }
    socket.abort();
    return sevenBit(std::move(answer));
}

} // namespace vantorel
