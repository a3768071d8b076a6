// Any answer: a referral read from it names a plain server (letters, digits,
// dots, hyphens, colons of an IPv6 address; a port in range), and a block
// read from it is one family, first end before the last.
#include "workers/whois_referral_text.h"

#include <cstdint>
#include <cstdlib>

namespace {

void checkServer(const std::optional<vantorel::Settings::WhoisServer>& server) {
    if (!server)
        return;
    if (server->Host.isEmpty() || server->Host.size() > 253 || server->Port < 1 ||
        server->Port > 65535)
        std::abort();
    for (const char c : server->Host)
        if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '-' || c == ':'))
            std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QByteArray answer(reinterpret_cast<const char*>(data), qsizetype(size));
    checkServer(vantorel::rootReferral(answer));
    checkServer(vantorel::registryReferral(answer));
    checkServer(vantorel::whoisServerOf(answer));
    if (const auto block = vantorel::rootBlock(answer))
        if (block->first.v6 != block->last.v6 || block->last < block->first)
            std::abort();
    return 0;
}
