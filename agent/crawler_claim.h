#pragma once

#include "core/reverse_name.h"

#include <QByteArray>
#include <QByteArrayView>

namespace vantorel {

// What the visitor's address says of a crawler's claim, for the crawlers
// whose owners name their addresses (Googlebot, bingbot): anyone can send
// their User-Agent, only their addresses' names are theirs.
enum class CrawlerClaim {
    None,       // the agent claims none of them
    Verified,   // its forward-confirmed name is under the crawler's domain
    Fake,       // its address has no such name: DNS said none, another, or one unconfirmed
    Unverified, // DNS did not answer (or was not asked, as for a private address)
};

CrawlerClaim crawlerClaim(QByteArrayView userAgent, const ReverseName& dns);

// "verified", "fake", "unverified", or empty for None.
QByteArray crawlerClaimName(CrawlerClaim claim);

} // namespace vantorel
