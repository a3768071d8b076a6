#pragma once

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

// `reverseName` and `confirmed` as the visit keeps them (confirmed "1", "0",
// or empty while DNS has not answered).
CrawlerClaim crawlerClaim(QByteArrayView userAgent, const QByteArray& reverseName,
                          const QByteArray& confirmed);

// "verified", "fake", "unverified", or empty for None.
QByteArray crawlerClaimName(CrawlerClaim claim);

} // namespace vantorel
