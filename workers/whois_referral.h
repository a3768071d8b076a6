#pragma once

#include "registry_blocks.h"
#include "whois_connection.h"

#include <functional>

namespace vantorel {

// The root server that knows which registry manages an address.
inline constexpr const char* RootWhoisHost = "whois.iana.org";

// With the root server configured, an exchange follows the registries' own
// referrals: the root server, the registry it names, and that registry's own
// referral, three servers at most, none twice, all within one exchange's
// time and size. The answer is the last server's, after a line naming it; a
// server further on that fails leaves the answer before it. Any other
// configured server is asked alone.
class ReferringWhoisConnection : public WhoisConnection {
public:
    // One server's exchange within the limits left.
    using Ask = std::function<QByteArray(const Settings::WhoisServer& server,
                                         const QByteArray& query, const WhoisLimits& limits)>;
    explicit ReferringWhoisConnection(Ask ask, WhoisLimits limits = {},
                                      RegistryBlockLimits blockLimits = {});
    QByteArray exchange(const Settings::WhoisServer& server,
                        const QByteArray& query) const override;

private:
    const Ask ask_;
    const WhoisLimits limits_;
    mutable RegistryBlocks blocks_;
};

// One server's exchange over TCP.
QByteArray askOverTcp(const Settings::WhoisServer& server, const QByteArray& query,
                      const WhoisLimits& limits);

} // namespace vantorel
