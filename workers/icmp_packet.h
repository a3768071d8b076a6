#pragma once

#include "echo_facility.h"

#include <QtGlobal>

#include <array>
#include <cstddef>
#include <optional>

namespace vantorel {

// The ICMP and ICMPv6 messages of the route traces, built and read in one
// place.

// An echo request without data. A datagram socket puts in its own identifier
// and checksum; a raw socket sends it as it is: ICMP with its checksum,
// ICMPv6 with 0, as the kernel fills it in over the IPv6 pseudo-header.
using EchoRequest = std::array<unsigned char, 8>;
EchoRequest echoRequest(quint16 ident, quint16 sequence);
EchoRequest echoRequest6(quint16 ident, quint16 sequence);

// The sequence number of one of our echo requests, as the error queue gives
// it back; `request` holds at least its 8 bytes.
quint16 requestSequence(const unsigned char* request);

// Whether the 8 bytes at `request` are an echo request of the family.
bool isEchoRequest(const unsigned char* request, bool ipv6);

// What an ICMP or ICMPv6 message that arrived says about one of our echo
// requests: an echo reply names the request directly, an error (unreachable,
// time exceeded, ...) quotes the request's IP header and first 8 bytes.
struct IcmpMessage {
    EchoKind kind = EchoKind::EchoReply; // never TimeOut or Failed
    quint16 ident = 0;
    quint16 sequence = 0;
    IpAddress destination; // the quoted request's destination; none for a reply
};

// Reads a received ICMP message, with its IP header in front when
// `withIpHeader` (raw sockets). Anything that is not an echo reply or an
// error quoting an echo request gives nothing. Every length is checked: the
// bytes come from anyone on the network.
std::optional<IcmpMessage> readIcmp(const unsigned char* data, std::size_t size, bool withIpHeader);

// The same for ICMPv6, which both socket kinds hand over without the IPv6
// header.
std::optional<IcmpMessage> readIcmp6(const unsigned char* data, std::size_t size);

// What an ICMP or ICMPv6 error type says, as the error queue reports it.
EchoKind errorKind(int type, bool ipv6);

} // namespace vantorel
