#include "icmp_packet.h"

#include <netinet/in.h>

#include <cstring>

namespace vantorel {
namespace {

constexpr int EchoReplyType = 0;
constexpr unsigned char EchoRequestType = 8;
constexpr unsigned char IcmpProtocol = 1;
constexpr int Echo6ReplyType = 129;
constexpr unsigned char Echo6RequestType = 128;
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

} // namespace

EchoRequest echoRequest6(quint16 ident, quint16 sequence) {
    EchoRequest packet{Echo6RequestType, 0, 0, 0};
    packet[4] = quint8(ident >> 8);
    packet[5] = quint8(ident);
    packet[6] = quint8(sequence >> 8);
    packet[7] = quint8(sequence);
    return packet;
}

EchoRequest echoRequest(quint16 ident, quint16 sequence) {
    EchoRequest packet = echoRequest6(ident, sequence);
    packet[0] = EchoRequestType;
    const quint16 sum = checksum(packet.data(), packet.size());
    packet[2] = quint8(sum >> 8);
    packet[3] = quint8(sum);
    return packet;
}

quint16 requestSequence(const unsigned char* request) {
    return read16(request + 6);
}

bool isEchoRequest(const unsigned char* request, bool ipv6) {
    return request[0] == (ipv6 ? Echo6RequestType : EchoRequestType) && request[1] == 0;
}

EchoKind errorKind(int type, bool ipv6) {
    if (type == (ipv6 ? 3 : 11))
        return EchoKind::TimeExceeded;
    if (type == (ipv6 ? 1 : 3))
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
    if (size < 8)
        return std::nullopt;
    IcmpMessage m;
    const int type = data[0];
    if (type == EchoReplyType) {
        m.ident = read16(data + 4);
        m.sequence = read16(data + 6);
        return m;
    }
    if (!isError(type))
        return std::nullopt;
    m.kind = errorKind(type, false);
    const unsigned char* inner = data + 8;
    const std::size_t innerSize = size - 8;
    const std::size_t innerIhl = ipHeaderLength(inner, innerSize);
    if (innerIhl == 0 || innerSize < innerIhl + 8 || inner[9] != IcmpProtocol)
        return std::nullopt;
    const unsigned char* quoted = inner + innerIhl;
    if (quoted[0] != EchoRequestType)
        return std::nullopt;
    m.ident = read16(quoted + 4);
    m.sequence = read16(quoted + 6);
    quint32 destination;
    std::memcpy(&destination, inner + 16, sizeof destination);
    m.destination = IpAddress::ipv4(destination);
    return m;
}

std::optional<IcmpMessage> readIcmp6(const unsigned char* data, std::size_t size) {
    if (size < 8)
        return std::nullopt;
    IcmpMessage m;
    const int type = data[0];
    if (type == Echo6ReplyType) {
        m.ident = read16(data + 4);
        m.sequence = read16(data + 6);
        m.destination = IpAddress::none(true);
        return m;
    }
    if (!isError6(type))
        return std::nullopt;
    m.kind = errorKind(type, true);
    // The quote: the request's IPv6 header, then its first 8 bytes. Our
    // requests carry no extension headers.
    const unsigned char* inner = data + 8;
    const std::size_t innerSize = size - 8;
    if (innerSize < Ip6HeaderLength + 8 || inner[0] >> 4 != 6 || inner[6] != Icmp6NextHeader)
        return std::nullopt;
    const unsigned char* quoted = inner + Ip6HeaderLength;
    if (quoted[0] != Echo6RequestType)
        return std::nullopt;
    m.ident = read16(quoted + 4);
    m.sequence = read16(quoted + 6);
    in6_addr destination;
    std::memcpy(&destination, inner + 24, sizeof destination);
    m.destination = IpAddress::ipv6(destination);
    return m;
}

} // namespace vantorel
