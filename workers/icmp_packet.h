#pragma once

#include <QtGlobal>

#include <array>
#include <cstddef>
#include <optional>

namespace vantorel {

// The ICMP messages of the route traces, built and read in one place.

// An echo request without data, checksum included. A datagram socket puts in
// its own identifier and checksum; a raw socket sends it as it is.
using EchoRequest = std::array<unsigned char, 8>;
EchoRequest echoRequest(quint16 ident, quint16 sequence);

// The sequence number of one of our echo requests, as the error queue gives
// it back; `request` holds at least its 8 bytes.
quint16 requestSequence(const unsigned char* request);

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
