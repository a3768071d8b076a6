#pragma once

#include <QByteArray>

#include <array>
#include <optional>

struct in6_addr;
struct sockaddr_storage;

namespace vantorel {

// An address of either family, in network byte order, as the workers send
// to and hear from. The default is IPv4's 0.0.0.0, "no address".
class IpAddress {
public:
    IpAddress() = default;
    static IpAddress ipv4(quint32 networkOrder);
    static IpAddress ipv6(const in6_addr& address);
    // "No address" of the family: 0.0.0.0 or ::.
    static IpAddress none(bool ipv6);

    // A numeric address text: dotted IPv4 in inet_aton's forms, or IPv6;
    // an IPv4-mapped IPv6 address is its IPv4 address. Nothing for a name.
    static std::optional<IpAddress> fromText(const QByteArray& text);

    bool isIpv6() const { return ipv6_; }
    quint32 ipv4Value() const; // network order; IPv4 only
    bool isNone() const { return *this == none(ipv6_); }

    // Dotted IPv4, first byte first, or IPv6 in its canonical compressed form.
    QByteArray text() const;

    // The socket address to send to or connect to; returns its length.
    unsigned socketAddress(sockaddr_storage& to, quint16 port = 0) const;

    friend bool operator==(const IpAddress&, const IpAddress&) = default;

private:
    bool ipv6_ = false;
    std::array<unsigned char, 16> bytes_{}; // IPv4 in the first four
};

} // namespace vantorel
