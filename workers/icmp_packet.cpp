#include "icmp_packet.h"

#include <netinet/in.h>

#include <cstring>

namespace vantorel {
namespace {

constexpr unsigned char IcmpProtocol = 1;
constexpr unsigned char Icmp6NextHeader = 58;
constexpr std::size_t Ip6HeaderLength = 40;

quint16 read16(const unsigned char* p) {
    return quint16(p[0] << 8 | p[1]);
}

quint16 checksum(const unsigned char* data, std::size_t size) {
    quint32 sum = 0;
    for (std::size_t i = 0; i + 1 < size; i += 2)
        sum += quint32(data[i] << 8 | data[i + 1]);
    if (size % 2)
        sum += quint32(data[size - 1] << 8);
    while (sum >> 16)
        sum = (sum & 0xFFFF) + (sum >> 16);
    return quint16(~sum);
}

bool isError(int type) {
    return type == 3 || type == 4 || type == 5 || type == 11 || type == 12;
}

// ICMPv6 errors are the types below 128: unreachable, too big, time
// exceeded, parameter problem.
bool isError6(int type) {
    return type >= 1 && type <= 4;
}

// The length of a well-formed IPv4 header at `data`, or 0.
std::size_t ipHeaderLength(const unsigned char* data, std::size_t size) {
    if (size < 20 || data[0] >> 4 != 4)
        return 0;
    const std::size_t length = std::size_t(data[0] & 0x0F) * 4;
    return length >= 20 && length <= size ? length : 0;
}

// The length of the IPv4 header that an ICMP error quotes in front of our
// request, or 0 when it is not one carrying ICMP.
std::size_t quotedHeaderLength(const unsigned char* inner, std::size_t size) {
    const std::size_t length = ipHeaderLength(inner, size);
    return length != 0 && inner[9] == IcmpProtocol ? length : 0;
}

IpAddress quotedDestination(const unsigned char* inner) {
    quint32 destination;
    std::memcpy(&destination, inner + 16, sizeof destination);
    return IpAddress::ipv4(destination);
}

// The same for ICMPv6. Our requests carry no extension headers.
std::size_t quotedHeaderLength6(const unsigned char* inner, std::size_t size) {
    const bool icmp6 = size >= Ip6HeaderLength && inner[0] >> 4 == 6 && inner[6] == Icmp6NextHeader;
    return icmp6 ? Ip6HeaderLength : 0;
}

IpAddress quotedDestination6(const unsigned char* inner) {
    in6_addr destination;
    std::memcpy(&destination, inner + 24, sizeof destination);
    return IpAddress::ipv6(destination);
}

// What tells the two families' messages apart; the reading is the same.
struct IcmpFamily {
    bool ipv6;
    int replyType;
    unsigned char requestType;
    int timeExceededType;
    int unreachableType;
    bool (*isError)(int type);
    std::size_t (*quotedHeaderLength)(const unsigned char* inner, std::size_t size);
    IpAddress (*quotedDestination)(const unsigned char* inner);
};

// Types: echo reply, echo request, time exceeded, unreachable.
constexpr IcmpFamily Icmp4{false, 0, 8, 11, 3, isError, quotedHeaderLength, quotedDestination};
constexpr IcmpFamily Icmp6{true, 129, 128, 3, 1, isError6, quotedHeaderLength6, quotedDestination6};

const IcmpFamily& family(bool ipv6) {
    return ipv6 ? Icmp6 : Icmp4;
}

// An ICMP or ICMPv6 message without the IP header in front.
std::optional<IcmpMessage> readMessage(const unsigned char* data, std::size_t size,
                                       const IcmpFamily& f) {
    if (size < 8)
        return std::nullopt;
    IcmpMessage m;
    const int type = data[0];
    if (type == f.replyType) {
        m.ident = read16(data + 4);
        m.sequence = read16(data + 6);
        m.destination = IpAddress::none(f.ipv6);
        return m;
    }
    if (!f.isError(type))
        return std::nullopt;
    m.kind = errorKind(type, f.ipv6);
    // The quote: the request's IP header, then its first 8 bytes.
    const unsigned char* inner = data + 8;
    const std::size_t innerSize = size - 8;
    const std::size_t innerHeader = f.quotedHeaderLength(inner, innerSize);
    if (innerHeader == 0 || innerSize < innerHeader + 8)
        return std::nullopt;
    const unsigned char* quoted = inner + innerHeader;
    if (quoted[0] != f.requestType)
        return std::nullopt;
    m.ident = read16(quoted + 4);
    m.sequence = read16(quoted + 6);
    m.destination = f.quotedDestination(inner);
    return m;
}

} // namespace

EchoRequest echoRequest6(quint16 ident, quint16 sequence) {
    EchoRequest packet{Icmp6.requestType, 0, 0, 0};
    packet[4] = quint8(ident >> 8);
    packet[5] = quint8(ident);
    packet[6] = quint8(sequence >> 8);
    packet[7] = quint8(sequence);
    return packet;
}

EchoRequest echoRequest(quint16 ident, quint16 sequence) {
    EchoRequest packet = echoRequest6(ident, sequence);
    packet[0] = Icmp4.requestType;
    const quint16 sum = checksum(packet.data(), packet.size());
    packet[2] = quint8(sum >> 8);
    packet[3] = quint8(sum);
    return packet;
}

quint16 requestSequence(const unsigned char* request) {
    return read16(request + 6);
}

bool isEchoRequest(const unsigned char* request, bool ipv6) {
    return request[0] == family(ipv6).requestType && request[1] == 0;
}

EchoKind errorKind(int type, bool ipv6) {
    if (type == family(ipv6).timeExceededType)
        return EchoKind::TimeExceeded;
    if (type == family(ipv6).unreachableType)
        return EchoKind::Unreachable;
    return EchoKind::OtherIcmp;
}

std::optional<IcmpMessage> readIcmp(const unsigned char* data, std::size_t size,
                                    bool withIpHeader) {
    if (withIpHeader) {
        const std::size_t ihl = ipHeaderLength(data, size);
        if (ihl == 0)
            return std::nullopt;
        data += ihl;
        size -= ihl;
    }
    return readMessage(data, size, Icmp4);
}

std::optional<IcmpMessage> readIcmp6(const unsigned char* data, std::size_t size) {
    return readMessage(data, size, Icmp6);
}

} // namespace vantorel
