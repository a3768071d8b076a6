/*
 * Recognises and decodes the text and binary forms of the PROXY protocol header that precedes a
 * connection's own bytes. readProxyHeader picks the form by signature and hands over to its reader
 * once the signature is whole; a complete header yields its length and, if it names one, the
 * source address. Nothing is kept between calls, so after Incomplete the bytes must be passed
 * again from the first one.
 */
#include "proxy_header.h"

#include "core/whole_number.h"

#include <QList>

#include <algorithm>
#include <cstring>

namespace vantorel {
namespace {

using State = ProxyHeader::State;

constexpr char TextSignature[] = "PROXY ";
constexpr unsigned char BinarySignature[12] = {0x0D, 0x0A, 0x0D, 0x0A, 0x00, 0x0D,
                                               0x0A, 0x51, 0x55, 0x49, 0x54, 0x0A};
constexpr qsizetype MaxTextHeader = 107; // the longest version 1 line, CR LF included

ProxyHeader malformed() {
    return {State::Malformed, 0, std::nullopt};
}

// Whether `bytes` and `signature` agree as far as both go.
bool beginsLike(QByteArrayView bytes, const void* signature, qsizetype size) {
    // A short input agrees if it is a prefix, so a caller must check the size before taking the
    // signature as whole.
    return std::memcmp(bytes.data(), signature, std::size_t(std::min(bytes.size(), size))) == 0;
}

bool isPort(QByteArrayView digits) {
    // No leading zeros in version 1's ports.
    return !digits.isEmpty() && digits.size() <= 5 && (digits.size() == 1 || digits[0] != '0') &&
           readWholeNumber(digits, 0, 65535, NumberSign::Refused);
}

// "PROXY TCP4|TCP6 source destination sport dport\r\n", or "PROXY UNKNOWN...\r\n".
ProxyHeader readText(QByteArrayView bytes) {
    // CR LF must lie within the first 107 bytes: 60 bytes without it are Incomplete, 107 are
    // malformed.
    const qsizetype end = bytes.first(std::min(bytes.size(), MaxTextHeader)).indexOf("\r\n");
    if (end < 0)
        return bytes.size() < MaxTextHeader ? ProxyHeader{State::Incomplete, 0, std::nullopt}
                                            : malformed();
    const QByteArrayView line = bytes.first(end);
    // The signature is matched already and holds no CR, so the line has at least its six
    // characters to slice off.
    const QList<QByteArray> parts =
        line.sliced(qsizetype(sizeof TextSignature) - 1).toByteArray().split(' ');
    const qsizetype length = end + 2;
    if (parts.front() == "UNKNOWN")
        return {State::Complete, length, std::nullopt};
    // Anything else is a TCP connection of either family, blank by blank.
    if (parts.size() != 5 || (parts[0] != "TCP4" && parts[0] != "TCP6"))
        return malformed();
    const bool v4 = parts[0] == "TCP4";
    const auto source = NetAddress::parse(parts[1]);
    const auto destination = NetAddress::parse(parts[2]);
    // isV4 goes by the bytes, so a TCP6 line with an IPv4-mapped address is refused too.
    if (!source || !destination || source->isV4() != v4 || destination->isV4() != v4 ||
        !isPort(parts[3]) || !isPort(parts[4]))
        return malformed();
    return {State::Complete, length, *source};
}

ProxyHeader readBinary(QByteArrayView bytes) {
    if (bytes.size() < 16)
        return {State::Incomplete, 0, std::nullopt};
    // Plain char may be signed: without the cast, a length byte from 0x80 up could turn negative.
    const auto byte = [&](qsizetype i) { return quint8(bytes[i]); };
    const int version = byte(12) >> 4;
    const int command = byte(12) & 0x0F;
    const int family = byte(13) >> 4;
    const int transport = byte(13) & 0x0F;
    const qsizetype length = 16 + (qsizetype(byte(14)) << 8 | byte(15));
    // Judged on the first 16 bytes, before waiting for up to 65535 more.
    if (version != 2 || command > 1 || family > 3 || transport > 2)
        return malformed();
    if (bytes.size() < length)
        return {State::Incomplete, 0, std::nullopt};
    // LOCAL (the balancer's own check), or a family without addresses of ours.
    if (command == 0 || family == 0 || family == 3)
        return {State::Complete, length, std::nullopt};
    // Two addresses and two 2-byte ports: 2 * 4 + 4 = 12, or 2 * 16 + 4 = 36. Anything beyond them
    // counts in the length but is not read.
    const qsizetype addresses = family == 1 ? 12 : 36;
    if (length - 16 < addresses)
        return malformed();
    const auto* at = reinterpret_cast<const unsigned char*>(bytes.data()) + 16;
    if (family == 1) {
        unsigned char v4[4];
        std::memcpy(v4, at, 4);
        return {State::Complete, length, NetAddress::fromV4(v4)};
    }
    unsigned char v6[16];
    std::memcpy(v6, at, 16);
    return {State::Complete, length, NetAddress::fromV6(v6)};
}

} // namespace

bool beginsWithProxySignature(QByteArrayView bytes) {
    constexpr qsizetype text = qsizetype(sizeof TextSignature) - 1;
    constexpr auto binary = qsizetype(sizeof BinarySignature);
    return (bytes.size() >= text && beginsLike(bytes, TextSignature, text)) ||
           (bytes.size() >= binary && beginsLike(bytes, BinarySignature, binary));
}

ProxyHeader readProxyHeader(QByteArrayView bytes) {
    if (bytes.isEmpty())
        return {State::Incomplete, 0, std::nullopt};
    constexpr qsizetype text = qsizetype(sizeof TextSignature) - 1;
    // The signatures differ in their first byte, so at most one can match. "P" alone is
    // Incomplete, while "PO" fits neither and falls through.
    if (beginsLike(bytes, TextSignature, text))
        return bytes.size() < text ? ProxyHeader{State::Incomplete, 0, std::nullopt}
                                   : readText(bytes);
    if (beginsLike(bytes, BinarySignature, sizeof BinarySignature))
        return bytes.size() < qsizetype(sizeof BinarySignature)
                   ? ProxyHeader{State::Incomplete, 0, std::nullopt}
                   : readBinary(bytes);
    return {};
}

} // namespace vantorel
