#include "agent_book.h"

namespace vantorel {

AgentBook::AgentBook(const char* regexes) : parser_(UserAgentParser::load(regexes, failure_)) {}

const AgentBook::Facts& AgentBook::of(QByteArrayView header) {
    const QByteArray key =
        header.first(std::min(header.size(), UserAgentParser::ReadBytes)).toByteArray();
    if (const auto found = known_.constFind(key); found != known_.cend())
        return *found;
    if (known_.size() >= MaxAgents)
        known_.clear();
    Facts facts;
    if (parser_) {
        facts.agent = parser_->parse(key);
        facts.kind = agentKind(facts.agent, key);
    }
    return *known_.insert(key, std::move(facts));
}

} // namespace vantorel
