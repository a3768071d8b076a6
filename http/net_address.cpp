/*
 * Brings socket peers, raw bytes and text into one 16-byte form, and back out as text or as a
 * counting key. Peers and parsed text both end in fromV4 or fromV6, so an address has the same
 * bytes whichever way it came in. No family flag is kept: isV4 reads the family off the prefix,
 * and text and key branch on that.
 */
#include "net_address.h"

#include <arpa/inet.h>
#include <charconv>
#include <cstring>
#include <iterator>
#include <netinet/in.h>

namespace vantorel {

NetAddress NetAddress::fromV4(const unsigned char (&bytes)[4]) {
    NetAddress a;
    // The other ten bytes are zero from the member's initializer; with these two they form the
    // prefix isV4 compares.
    a.bytes_[10] = a.bytes_[11] = 0xFF;
    std::memcpy(a.bytes_.data() + 12, bytes, 4);
    return a;
}

NetAddress NetAddress::fromV6(const unsigned char (&bytes)[16]) {
    NetAddress a;
    // An IPv4-mapped address is copied unchanged, so a dual-stack socket's IPv4 peer equals the
    // same address from fromV4.
    std::memcpy(a.bytes_.data(), bytes, 16);
    return a;
}

NetAddress NetAddress::of(const sockaddr_storage& peer) {
    if (peer.ss_family == AF_INET) {
        unsigned char v4[4];
        std::memcpy(v4, &reinterpret_cast<const sockaddr_in&>(peer).sin_addr, 4);
        return fromV4(v4);
    }
    if (peer.ss_family == AF_INET6) {
        unsigned char v6[16];
        std::memcpy(v6, &reinterpret_cast<const sockaddr_in6&>(peer).sin6_addr, 16);
        return fromV6(v6);
    }
    return {};
}

std::optional<NetAddress> NetAddress::parse(QByteArrayView text) {
    // inet_pton reads up to a NUL: one inside, or a text too long for any
    // address, is no address.
    char buffer[INET6_ADDRSTRLEN];
    // The size bound keeps a place for the closing NUL.
    if (text.isEmpty() || text.size() >= qsizetype(sizeof buffer) || text.contains('\0'))
        return std::nullopt;
    std::memcpy(buffer, text.data(), std::size_t(text.size()));
    buffer[text.size()] = '\0';
    unsigned char v4[4];
    if (::inet_pton(AF_INET, buffer, v4) == 1)
        return fromV4(v4);
    unsigned char v6[16];
    if (::inet_pton(AF_INET6, buffer, v6) == 1)
        return fromV6(v6);
    return std::nullopt;
}

bool NetAddress::isV4() const {
    static constexpr unsigned char mapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF};
    return std::memcmp(bytes_.data(), mapped, 12) == 0;
}

QByteArray NetAddress::text() const {
    char text[INET6_ADDRSTRLEN] = {};
    if (isV4()) {
        // By hand: glibc's inet_ntop goes through sprintf, and every visit
        // names its client.
        char* at = text;
        for (int i = 12; i < 16; ++i) {
            if (i > 12)
                *at++ = '.';
            // No NUL is written here, so the length comes from the end pointer.
            at = std::to_chars(at, std::end(text), unsigned(bytes_[std::size_t(i)])).ptr;
        }
        return QByteArray(text, at - text);
    }
    ::inet_ntop(AF_INET6, bytes_.data(), text, sizeof text);
    return QByteArray(text);
}

quint64 NetAddress::key() const {
    // Bytes 10, 1, 2, 3 give 0xFFFFFFFF0A010203.
    if (isV4())
        return 0xFFFFFFFF00000000ULL | quint64(bytes_[12]) << 24 | quint64(bytes_[13]) << 16 |
               quint64(bytes_[14]) << 8 | bytes_[15];
    quint64 prefix = 0;
    for (int i = 0; i < 8; ++i)
        prefix = prefix << 8 | bytes_[std::size_t(i)];
    return prefix;
}

} // namespace vantorel
