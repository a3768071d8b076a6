#pragma once

#include <QByteArray>

#include <sys/socket.h>

namespace vantorel {

// The sockets of a listener, apart from the connections' life.

// A listening socket, not yet listening: with `everyAddress`, on every local
// address (IPv6 with IPv4 through it, or IPv4 alone where the host has no
// IPv6); otherwise on the IPv4 address `ipv4Address` (host order) only.
// -1 when it cannot be had.
int listeningSocket(quint16 port, bool everyAddress, quint32 ipv4Address);

// The connections a listener may hold when `wanted`: the soft limit on
// descriptors is raised as far as the hard one allows, and the cap stays
// below it, so that accepting never starves the rest of the program.
int capWithinDescriptors(int wanted);

} // namespace vantorel
