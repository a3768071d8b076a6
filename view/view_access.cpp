#include "view_access.h"

#include <QRandomGenerator>

#include <array>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vantorel {
namespace {

// Whether a Host field names this machine's loopback view: one of the three
// names, alone or with the view's own port. Any other name, however it
// begins, may be a name of someone else's pointed at 127.0.0.1 by its owner.
bool isLoopbackHost(const QByteArray& host, quint16 port) {
    const QByteArray lower = host.toLower();
    for (const char* name : {"127.0.0.1", "localhost", "[::1]"}) {
        if (lower == name || lower == name + (':' + QByteArray::number(port)))
            return true;
    }
    return false;
}

} // namespace

QByteArray ViewAccess::newToken() {
    std::array<quint32, 8> words{};
    QRandomGenerator::system()->generate(words.begin(), words.end());
    return QByteArray(reinterpret_cast<const char*>(words.data()), sizeof words).toHex();
}

bool ViewAccess::writeTokenFile(const QString& path, const QByteArray& token) {
    const QByteArray name = path.toLocal8Bit();
    // Removed first: an existing file would keep its own mode. With O_EXCL
    // the open only ever makes a new regular file: whatever still stands at
    // the name (a directory) fails it, so no FIFO or device is ever opened.
    ::unlink(name.constData());
    const int fd = ::open(name.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    const QByteArray line = token + '\n';
    const bool written = ::fchmod(fd, 0600) == 0 &&
                         ::write(fd, line.constData(), std::size_t(line.size())) == line.size();
    return ::close(fd) == 0 && written;
}

bool ViewAccess::isToken(const QByteArray& given) const {
    // Compared in time independent of where they differ.
    if (given.size() != token_.size())
        return false;
    unsigned char diff = 0;
    for (qsizetype i = 0; i < given.size(); ++i)
        diff |= uchar(given[i]) ^ uchar(token_[i]);
    return diff == 0;
}

ViewAccess::Verdict ViewAccess::check(const ViewRequest& request) const {
    if (!needsToken())
        return isLoopbackHost(request.header("Host"), port_) ? Verdict::Allowed
                                                             : Verdict::WrongHost;
    if (isToken(request.cookie(CookieName)))
        return Verdict::Allowed;
    if (request.query.contains("token") && isToken(request.parameter("token")))
        return Verdict::TokenGiven;
    return Verdict::Refused;
}

QByteArray ViewAccess::cookie() const {
    return QByteArray(CookieName) + '=' + token_ + "; Path=/; HttpOnly; SameSite=Strict" +
           (secure_ ? "; Secure" : "");
}

} // namespace vantorel
