/*
 * Loads the regexes and the crawler list independently, then answers each header from a cache
 * keyed by its first ReadBytes. The crawler list has the last word on a bot.
 */
#include "agent_book.h"

namespace vantorel {

AgentBook::AgentBook(const char* regexes, const char* crawlers) {
    QByteArray why;
    if (!(parser_ = UserAgentParser::load(regexes, why)))
        failure_ += why + '\n';
    why.clear();
    if (!(crawlers_ = CrawlerList::load(crawlers, why)))
        failure_ += why + '\n';
}

const AgentBook::Facts& AgentBook::of(QByteArrayView header) {
    const QByteArray key =
        header.first(std::min(header.size(), UserAgentParser::ReadBytes)).toByteArray();
    if (const auto found = known_.constFind(key); found != known_.cend())
        return *found;
    // The whole cache goes, so a reference from an earlier call is good only until the next one.
    if (known_.size() >= MaxAgents)
        known_.clear();
    Facts facts;
    if (parser_) {
        facts.agent = parser_->parse(key);
        facts.kind = agentKind(facts.agent, key);
    }
    if (crawlers_ && crawlers_->matches(key))
        facts.kind = AgentKind::Bot;
    return *known_.insert(key, std::move(facts));
}

} // namespace vantorel
