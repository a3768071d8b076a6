/*
 * Judges whether a visitor that calls itself a known crawler comes from its owner's network. The
 * User-Agent picks an entry of the table, and the reverse DNS result is then held against that
 * entry's domains. An agent naming no listed crawler ends before DNS is considered.
 */
#include "crawler_claim.h"

#include "user_agent_parser.h"

#include <algorithm>
#include <initializer_list>

namespace vantorel {
namespace {

struct VerifiableCrawler {
    const char* word; // in the User-Agent, in any case
    std::initializer_list<const char*> domains;
};

// The domains Google and Microsoft say their crawlers' addresses are named under.
const VerifiableCrawler Crawlers[] = {
    {"googlebot", {"googlebot.com", "google.com", "googleusercontent.com"}},
    {"bingbot", {"search.msn.com"}},
};

// Accepts the domain itself or a name below it: "a.google.com" passes, while "notgoogle.com" ends
// in the domain but has 't' where the dot must be. Only `name` is lowered, so `domain` must be
// written in lower case. The suffix and size tests come first and keep the index from going below
// zero.
bool isUnder(const QByteArray& name, const char* domain) {
    const QByteArray lower = name.toLower();
    const QByteArrayView d(domain);
    return lower.endsWith(d) &&
           (lower.size() == d.size() || lower[lower.size() - d.size() - 1] == '.');
}

} // namespace

CrawlerClaim crawlerClaim(QByteArrayView userAgent, const ReverseName& dns) {
    const QByteArray agent = userAgent.first(std::min(userAgent.size(), UserAgentParser::ReadBytes))
                                 .toByteArray()
                                 .toLower();
    // The first entry found decides: an agent naming both crawlers is held to Googlebot's domains
    // alone.
    const auto claimed =
        std::find_if(std::begin(Crawlers), std::end(Crawlers),
                     [&](const VerifiableCrawler& c) { return agent.contains(c.word); });
    if (claimed == std::end(Crawlers))
        return CrawlerClaim::None;
    if (!dns.answered)
        return CrawlerClaim::Unverified;
    const bool named = std::any_of(claimed->domains.begin(), claimed->domains.end(),
                                   [&](const char* domain) { return isUnder(dns.name, domain); });
    // Both are needed: a name under the right domain that is not confirmed still gives Fake.
    return dns.confirmed && named ? CrawlerClaim::Verified : CrawlerClaim::Fake;
}

QByteArray crawlerClaimName(CrawlerClaim claim) {
    switch (claim) {
    case CrawlerClaim::Verified:
        return "verified";
    case CrawlerClaim::Fake:
        return "fake";
    case CrawlerClaim::Unverified:
        return "unverified";
    case CrawlerClaim::None:
        break;
    }
    return {};
}

} // namespace vantorel
