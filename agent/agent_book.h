#pragma once

#include "agent_kind.h"
#include "crawler_list.h"
#include "user_agent_parser.h"

#include <QByteArray>
#include <QHash>

#include <optional>

namespace vantorel {

// What the visits' User-Agent headers say, each distinct header parsed once:
// a log holds far fewer agents than visits, and a parse costs a hundred
// patterns' tries. A bot is what uap-core or the crawler list says is one.
// Without uap-core's regexes every agent reads as unknown; without the
// crawler list only uap-core's crawlers are bots.
class AgentBook {
public:
    struct Facts {
        UserAgent agent;
        AgentKind kind = AgentKind::Unknown;
    };

    explicit AgentBook(const char* regexes = UserAgentParser::DebianRegexes,
                       const char* crawlers = CrawlerList::FileName);

    const Facts& of(QByteArrayView header);
    // Why the regexes or the crawler list could not be read, a line each;
    // empty when both were.
    const QByteArray& failure() const { return failure_; }
    // What was read, for telling the patterns left out; null when unread.
    const UserAgentParser* parser() const { return parser_ ? &*parser_ : nullptr; }
    const CrawlerList* crawlers() const { return crawlers_ ? &*crawlers_ : nullptr; }

    // The distinct agents kept at most: beyond, the book starts again, so
    // that a stream of made-up agents cannot grow it without end.
    static constexpr qsizetype MaxAgents = 50'000;

private:
    QByteArray failure_;
    std::optional<UserAgentParser> parser_;
    std::optional<CrawlerList> crawlers_;
    QHash<QByteArray, Facts> known_;
};

} // namespace vantorel
