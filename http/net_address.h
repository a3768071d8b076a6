#pragma once

#include <QByteArray>
#include <QByteArrayView>

#include <array>
#include <optional>
#include <sys/socket.h>

namespace vantorel {

// An address of either family in one form: IPv6, an IPv4 address as
// ::ffff:a.b.c.d, so that a dual-stack socket's peers, a proxy's header and
// an operator's list compare alike.
class NetAddress {
public:
    NetAddress() = default;
    // A socket's peer; the unspecified address for another family.
    static NetAddress of(const sockaddr_storage& peer);
    // Dotted IPv4 or IPv6 text, nothing else (no brackets, port or zone).
    static std::optional<NetAddress> parse(QByteArrayView text);
    static NetAddress fromV4(const unsigned char (&bytes)[4]);
    static NetAddress fromV6(const unsigned char (&bytes)[16]);

    bool isV4() const;
    const std::array<unsigned char, 16>& bytes() const { return bytes_; }
    // As shown and stored: an IPv4 one dotted, an IPv6 one in its short form.
    QByteArray text() const;
    // The key a client's connections are counted under: an IPv4 address, or
    // an IPv6 address's /64, which one host holds whole and may use any
    // address of. IPv4 keys have the top 32 bits all ones, a multicast
    // prefix no IPv6 peer has.
    quint64 key() const;

    friend bool operator==(const NetAddress& a, const NetAddress& b) {
        return a.bytes_ == b.bytes_;
    }

private:
    std::array<unsigned char, 16> bytes_{};
};

} // namespace vantorel
