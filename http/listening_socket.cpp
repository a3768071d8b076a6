#include "listening_socket.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

namespace vantorel {
namespace {

// Descriptors the rest of the program keeps for itself: stores, workers'
// sockets, the view's listener.
constexpr rlim_t ReservedDescriptors = 512;

} // namespace

// A listening socket on every local address: IPv6 with IPv4 through it, or
// IPv4 alone where the host has no IPv6; on a named IPv4 address (host
// order) only there. -1 when it cannot be had.
int listeningSocket(quint16 port, bool everyAddress, quint32 ipv4Address) {
    const int on = 1;
    const int off = 0;
    int fd = everyAddress ? ::socket(AF_INET6, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0) : -1;
    if (fd >= 0) {
        ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        sockaddr_in6 any{};
        any.sin6_family = AF_INET6;
        any.sin6_addr = in6addr_any;
        any.sin6_port = htons(port);
        if (::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof off) == 0 &&
            ::bind(fd, reinterpret_cast<const sockaddr*>(&any), sizeof any) == 0)
            return fd;
        const int error = errno;
        ::close(fd);
        // A port in use is in use for IPv4 as well.
        if (error != EADDRNOTAVAIL && error != EAFNOSUPPORT)
            return -1;
    }
    fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(ipv4Address);
    address.sin_port = htons(port);
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// The connections a listener may hold: the soft limit on descriptors is
// raised as far as the hard one allows for `wanted`, and the cap stays
// below it, so that accepting never starves the rest of the program.
int capWithinDescriptors(int wanted) {
    rlimit files{};
    if (::getrlimit(RLIMIT_NOFILE, &files) != 0)
        return std::min(wanted, 1000);
    const rlim_t needed = rlim_t(wanted) + ReservedDescriptors;
    if (files.rlim_cur != RLIM_INFINITY && files.rlim_cur < needed) {
        const rlim_t raised =
            files.rlim_max == RLIM_INFINITY ? needed : std::min(needed, files.rlim_max);
        const rlimit wider{raised, files.rlim_max};
        if (raised > files.rlim_cur && ::setrlimit(RLIMIT_NOFILE, &wider) == 0)
            files.rlim_cur = raised;
    }
    if (files.rlim_cur == RLIM_INFINITY || files.rlim_cur >= needed)
        return wanted;
    // Short of descriptors: half of what there is, and at least a few.
    return std::max(16, int(files.rlim_cur / 2));
}

} // namespace vantorel
