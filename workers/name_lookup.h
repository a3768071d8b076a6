#pragma once

#include "ip_address.h"

#include <QByteArray>
#include <QList>

namespace vantorel {

// The addresses of a name or a numeric address, by getaddrinfo; it may wait
// for the network, so it belongs on a task's thread.
struct NameLookup {
    int rc = 0;                 // getaddrinfo's result: 0, or an EAI_ code
    int systemError = 0;        // errno, for EAI_SYSTEM
    QList<IpAddress> addresses; // when rc is 0: never empty, the IPv4 ones first
    bool ok() const { return rc == 0; }
};

// IPv4 addresses only, or those of both families.
NameLookup lookUpHost(const QByteArray& host, bool ipv6Too);

} // namespace vantorel
