/*
 * Remembers address blocks with their registries in a map ordered by first address, while a queue
 * of (time, first address) pairs drives both expiry and the size limit. The two are changed
 * together under mutex_, and a lookup also drops what has expired.
 */
#include "registry_blocks.h"

namespace vantorel {

RegistryBlocks::RegistryBlocks(RegistryBlockLimits limits) : limits_(limits) {
    clock_.start();
}

std::optional<Settings::WhoisServer>
RegistryBlocks::registryFor(const BlockAddress& address) const {
    const QMutexLocker lock(&mutex_);
    forgetOld(clock_.elapsed());
    auto after = byFirst_.upper_bound(address);
    if (after == byFirst_.begin())
        return std::nullopt;
    const auto& [first, kept] = *std::prev(after);
    if (!AddressBlock{first, kept.last}.contains(address))
        return std::nullopt;
    return kept.registry;
}

void RegistryBlocks::keep(const AddressBlock& block, const Settings::WhoisServer& registry) {
    if (limits_.maxBlocks < 1)
        return;
    const QMutexLocker lock(&mutex_);
    const qint64 now = clock_.elapsed();
    byFirst_.insert_or_assign(block.first, Kept{block.last, registry, now});
    keptOrder_.emplace_back(now, block.first);
    // Every kept block has its line here, so this bounds both.
    while (keptOrder_.size() > std::size_t(limits_.maxBlocks)) {
        const auto& [at, first] = keptOrder_.front();
        if (const auto kept = byFirst_.find(first); kept != byFirst_.end() && kept->second.at == at)
            byFirst_.erase(kept);
        // Popped last, since at and first refer into this entry.
        keptOrder_.pop_front();
    }
}

void RegistryBlocks::forgetOld(qint64 now) const {
    while (!keptOrder_.empty() && now - keptOrder_.front().first >= limits_.keepMs) {
        const auto& [at, first] = keptOrder_.front();
        // A block kept again later has a newer entry of its own.
        if (const auto kept = byFirst_.find(first); kept != byFirst_.end() && kept->second.at == at)
            byFirst_.erase(kept);
        keptOrder_.pop_front();
    }
}

} // namespace vantorel
