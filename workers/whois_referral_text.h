#pragma once

#include "core/settings.h"

#include <QByteArray>

#include <array>
#include <compare>
#include <optional>

namespace vantorel {

// What the registries' answers say about where to ask next. Their answers
// come from the network and are read as hostile text: a referral is taken
// only when it is plainly a server, nothing else.

// An address of either family, comparable in numeric order within a family.
struct BlockAddress {
    bool v6 = false;
    std::array<uchar, 16> bytes{}; // IPv4 in the first four
    auto operator<=>(const BlockAddress&) const = default;
};

// A range of addresses of one family, both ends included.
struct AddressBlock {
    BlockAddress first, last;
    bool contains(const BlockAddress& a) const {
        return a.v6 == first.v6 && first <= a && a <= last;
    }
};

// A numeric address in its usual text form (dotted quad or IPv6).
std::optional<BlockAddress> blockAddress(const QByteArray& text);

// "host", "host:port", an IPv4 address with an optional port, an IPv6
// address alone or in brackets with an optional port; port 43 when none.
std::optional<Settings::WhoisServer> whoisServerOf(const QByteArray& text);

// The registry the root server's answer names ("refer:", else "whois:").
std::optional<Settings::WhoisServer> rootReferral(const QByteArray& answer);

// A registry's own referral: "ReferralServer: whois://host[:port]"; other
// schemes (rwhois://) are not whois and are not followed.
std::optional<Settings::WhoisServer> registryReferral(const QByteArray& answer);

// The block the root server's answer is about ("inetnum:" or "inet6num:",
// a range "first - last" or a prefix "address/length").
std::optional<AddressBlock> rootBlock(const QByteArray& answer);

// The server as the first line of a referred answer names it.
QByteArray serverName(const Settings::WhoisServer& server);

} // namespace vantorel
