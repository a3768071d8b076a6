#include "icmp_packet.h"

#include <cstring>

namespace vantorel {
namespace {

constexpr int EchoReply = 0;
constexpr int EchoRequest = 8;
constexpr unsigned char IcmpProtocol = 1;

quint16 read16(const unsigned char* p) {
    return quint16(p[0] << 8 | p[1]);
}

bool isError(int type) {
    return type == 3 || type == 4 || type == 5 || type == 11 || type == 12;
}

// The length of a well-formed IPv4 header at `data`, or 0.
std::size_t ipHeaderLength(const unsigned char* data, std::size_t size) {
    if (size < 20 || data[0] >> 4 != 4)
        return 0;
    const std::size_t length = std::size_t(data[0] & 0x0F) * 4;
    return length >= 20 && length <= size ? length : 0;
}

} // namespace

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
    m.type = data[0];
    if (m.type == EchoReply) {
        m.ident = read16(data + 4);
        m.sequence = read16(data + 6);
        return m;
    }
    if (!isError(m.type))
        return std::nullopt;
    const unsigned char* inner = data + 8;
    const std::size_t innerSize = size - 8;
    const std::size_t innerIhl = ipHeaderLength(inner, innerSize);
    if (innerIhl == 0 || innerSize < innerIhl + 8 || inner[9] != IcmpProtocol)
        return std::nullopt;
    const unsigned char* quoted = inner + innerIhl;
    if (quoted[0] != EchoRequest)
        return std::nullopt;
    m.ident = read16(quoted + 4);
    m.sequence = read16(quoted + 6);
    std::memcpy(&m.destination, inner + 16, sizeof m.destination);
    return m;
}

} // namespace vantorel
