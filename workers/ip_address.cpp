/*
 * Turns address text and raw network values into one family-tagged 16-byte form, and that form
 * back into text or a socket address. Bytes stay in network order throughout, so no conversion
 * swaps them; only the port goes through htons.
 */
#include "ip_address.h"

#include "trace_rows.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstring>

namespace vantorel {

IpAddress IpAddress::ipv4(quint32 networkOrder) {
    IpAddress a;
    // The other twelve bytes stay zero, which the defaulted comparison needs, as it compares all
    // sixteen.
    std::memcpy(a.bytes_.data(), &networkOrder, sizeof networkOrder);
    return a;
}

IpAddress IpAddress::ipv6(const in6_addr& address) {
    IpAddress a;
    a.ipv6_ = true;
    std::memcpy(a.bytes_.data(), &address, a.bytes_.size());
    return a;
}

IpAddress IpAddress::none(bool ipv6) {
    IpAddress a;
    a.ipv6_ = ipv6;
    return a;
}

std::optional<IpAddress> IpAddress::fromText(const QByteArray& text) {
    if (text.contains('\0')) // the C string would be another text
        return std::nullopt;
    // Tried first, so short forms count as IPv4: "127.1" gives 127.0.0.1.
    in_addr v4{};
    if (::inet_aton(text.constData(), &v4) != 0)
        return ipv4(v4.s_addr);
    in6_addr v6{};
    if (::inet_pton(AF_INET6, text.constData(), &v6) != 1)
        return std::nullopt;
    if (IN6_IS_ADDR_V4MAPPED(&v6)) {
        quint32 mapped;
        std::memcpy(&mapped, v6.s6_addr + 12, sizeof mapped);
        return ipv4(mapped);
    }
    return ipv6(v6);
}

quint32 IpAddress::ipv4Value() const {
    quint32 value;
    std::memcpy(&value, bytes_.data(), sizeof value);
    return value;
}

QByteArray IpAddress::text() const {
    if (!ipv6_)
        return AddrToStr(ipv4Value());
    char buffer[INET6_ADDRSTRLEN];
    return ::inet_ntop(AF_INET6, bytes_.data(), buffer, sizeof buffer);
}

unsigned IpAddress::socketAddress(sockaddr_storage& to, quint16 port) const {
    // Zeroing also leaves the IPv6 flow label and scope id at 0.
    to = {};
    if (!ipv6_) {
        auto& v4 = reinterpret_cast<sockaddr_in&>(to);
        v4.sin_family = AF_INET;
        v4.sin_addr.s_addr = ipv4Value();
        v4.sin_port = htons(port);
        return sizeof v4;
    }
    auto& v6 = reinterpret_cast<sockaddr_in6&>(to);
    v6.sin6_family = AF_INET6;
    v6.sin6_port = htons(port);
    std::memcpy(&v6.sin6_addr, bytes_.data(), bytes_.size());
    return sizeof v6;
}

} // namespace vantorel
