#pragma once

#include "ip_address.h"

#include "core/reverse_name.h"

#include <QByteArray>

namespace vantorel {

// Whether public DNS may be asked the address's name: not for the
// addresses whose reverse zones are served locally (RFC 6303: loopback,
// private, shared, link-local, unique local, documentation), whose names
// only the local network knows and whose queries would leak out of it.
bool hasPublicReverseName(const IpAddress& address);

// The address's PTR name, confirmed by the name's own addresses. Asks the resolvers of
// /etc/resolv.conf, blocking: it belongs on a task's thread. Each query waits at most
// `timeoutSeconds` for each server, asked once, so a dead DNS costs a bounded wait, not the
// resolver's default.
ReverseName lookUpReverseName(const IpAddress& address, int timeoutSeconds);

// The name of the PTR query for an address: "4.3.2.1.in-addr.arpa" or the
// 32 nibbles of an IPv6 address under "ip6.arpa".
QByteArray reverseQueryName(const IpAddress& address);

} // namespace vantorel
