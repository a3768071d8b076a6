// Feeds arbitrary bytes to what names the visitor behind a proxy: the PROXY
// header, the forwarding headers of a header block and a trusted list.
#include "http/proxy_header.h"
#include "http/trusted_proxies.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace vantorel;
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    const ProxyHeader header = readProxyHeader(bytes);
    if (header.state == ProxyHeader::State::Complete &&
        (header.length <= 0 || header.length > bytes.size()))
        __builtin_trap();
    static const TrustedProxies trusted = *TrustedProxies::parse("127.0.0.0/8,2001:db8::/32");
    const NetAddress peer = *NetAddress::parse("127.0.0.1");
    const ForwardedClient client = forwardedClient(peer, headerValues(bytes, "Forwarded"),
                                                   headerValues(bytes, "X-Forwarded-For"), trusted);
    // Whoever is named, it is an address of either family, shown as one.
    if (!NetAddress::parse(client.client.text()))
        __builtin_trap();
    (void)TrustedProxies::parse(bytes);
    return 0;
}
