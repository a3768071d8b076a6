/*
 * Resolves a host name or numeric address with getaddrinfo and returns the outcome by value,
 * blocking the caller meanwhile. A failure leaves the address list empty with the code in rc, so
 * callers check ok() before they read the list.
 */
#include "name_lookup.h"

#include <cerrno>
#include <netdb.h>
#include <netinet/in.h>

#include <algorithm>

namespace vantorel {

NameLookup lookUpHost(const QByteArray& host, bool ipv6Too) {
    NameLookup result;
    if (host.contains('\0')) { // the C string would name another host
        result.rc = EAI_NONAME;
        return result;
    }
    addrinfo hints{};
    hints.ai_family = ipv6Too ? AF_UNSPEC : AF_INET;
    // One socket type, or getaddrinfo would list each address once per type.
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    result.rc = ::getaddrinfo(host.constData(), nullptr, &hints, &found);
    result.systemError = errno;
    if (result.rc != 0)
        return result;
    for (const addrinfo* a = found; a; a = a->ai_next) {
        if (a->ai_family == AF_INET)
            result.addresses.append(
                IpAddress::ipv4(reinterpret_cast<const sockaddr_in*>(a->ai_addr)->sin_addr.s_addr));
        else if (a->ai_family == AF_INET6)
            result.addresses.append(
                IpAddress::ipv6(reinterpret_cast<const sockaddr_in6*>(a->ai_addr)->sin6_addr));
    }
    ::freeaddrinfo(found);
    // IPv4 first where a name has both; within a family the resolver's order.
    std::stable_partition(result.addresses.begin(), result.addresses.end(),
                          [](const IpAddress& a) { return !a.isIpv6(); });
    // Success with no address of either family becomes a failure, which keeps the promise that
    // ok() means a non-empty list.
    if (result.addresses.isEmpty())
        result.rc = EAI_NODATA;
    return result;
}

} // namespace vantorel
