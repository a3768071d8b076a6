#pragma once

#include <QByteArray>

namespace vantorel {

// An IPv4 address for a name or a numeric address, by getaddrinfo; it may
// wait for the network, so it belongs on a task's thread.
struct NameLookup {
    int rc = 0;          // getaddrinfo's result: 0, or an EAI_ code
    int systemError = 0; // errno, for EAI_SYSTEM
    quint32 address = 0; // network byte order, when rc is 0
    bool ok() const { return rc == 0; }
};

NameLookup lookUpIPv4(const QByteArray& host);

} // namespace vantorel
