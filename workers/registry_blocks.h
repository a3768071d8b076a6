#pragma once

#include "whois_referral_text.h"

#include <QElapsedTimer>
#include <QMutex>

#include <deque>
#include <map>
#include <optional>

namespace vantorel {

struct RegistryBlockLimits {
    qint64 keepMs = 24LL * 60 * 60 * 1000; // how long a block's registry is trusted
    int maxBlocks = 4096;                  // beyond, the oldest is dropped first
};

// Which registry manages which address block, as the root server said: its
// table changes seldom, and asking it once per block rather than once per
// visitor keeps a busy site within its limits. Used from many tasks at once.
class RegistryBlocks {
public:
    explicit RegistryBlocks(RegistryBlockLimits limits = {});
    std::optional<Settings::WhoisServer> registryFor(const BlockAddress& address) const;
    void keep(const AddressBlock& block, const Settings::WhoisServer& registry);

private:
    struct Kept {
        BlockAddress last;
        Settings::WhoisServer registry;
        qint64 at; // ms on clock_
    };
    void forgetOld(qint64 now) const;

    const RegistryBlockLimits limits_;
    QElapsedTimer clock_;
    mutable QMutex mutex_;
    mutable std::map<BlockAddress, Kept> byFirst_;                  // under mutex_
    mutable std::deque<std::pair<qint64, BlockAddress>> keptOrder_; // under mutex_, oldest first
};

} // namespace vantorel
