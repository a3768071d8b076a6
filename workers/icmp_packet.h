#pragma once

#include <QtGlobal>

#include <cstddef>
#include <optional>

namespace vantorel {

// What an ICMP message that arrived says about one of our echo requests:
// an echo reply names the request directly, an error (unreachable, time
// exceeded, ...) quotes the request's IP header and first 8 bytes.
struct IcmpMessage {
    int type = 0;
    quint16 ident = 0;
    quint16 sequence = 0;
    quint32 destination = 0; // the quoted request's destination (network order); 0 for a reply
};

// Reads a received ICMP message, with its IP header in front when
// `withIpHeader` (raw sockets). Anything that is not an echo reply or an
// error quoting an echo request gives nothing. Every length is checked: the
// bytes come from anyone on the network.
std::optional<IcmpMessage> readIcmp(const unsigned char* data, std::size_t size, bool withIpHeader);

} // namespace vantorel
