#pragma once

#include "agent_kind.h"
#include "user_agent_parser.h"

#include <QByteArray>
#include <QHash>

#include <optional>

namespace vantorel {

// What the visits' User-Agent headers say, each distinct header parsed once:
// a log holds far fewer agents than visits, and a parse costs a hundred
// patterns' tries. Without uap-core's regexes every agent reads as unknown.
class AgentBook {
public:
    struct Facts {
        UserAgent agent;
        AgentKind kind = AgentKind::Unknown;
    };

    explicit AgentBook(const char* regexes = UserAgentParser::DebianRegexes);

    const Facts& of(QByteArrayView header);
    // Why the regexes could not be read; empty when they were.
    const QByteArray& failure() const { return failure_; }

    // The distinct agents kept at most: beyond, the book starts again, so
    // that a stream of made-up agents cannot grow it without end.
    static constexpr qsizetype MaxAgents = 50'000;

private:
    std::optional<UserAgentParser> parser_;
    QByteArray failure_;
    QHash<QByteArray, Facts> known_;
};

} // namespace vantorel
