#include "agent_mode.h"

#include "input_lines.h"
#include "output.h"

#include "agent/agent_kind.h"
#include "agent/user_agent_parser.h"

#include <cstdio>
#include <unistd.h>

namespace vantorel {

int runAgents(const QStringList& agents) {
    QByteArray why;
    const auto parser = UserAgentParser::load(UserAgentParser::DebianRegexes, why);
    if (!parser) {
        writeBytes(stderr, "Vantorel_lite: " + why + '\n');
        return 1;
    }
    if (parser->skipped() > 0)
        writeBytes(stderr, "Vantorel_lite: " + QByteArray::number(parser->skipped()) +
                               " patterns of " + UserAgentParser::DebianRegexes +
                               " left out, the first: " + parser->firstSkipped() + '\n');
    const bool lineByLine = ::isatty(STDOUT_FILENO) == 1;
    forEachInput(agents, [&](const QByteArray& header) {
        const UserAgent agent = parser->parse(header);
        const AgentKind kind = agentKind(agent, header);
        writeBytes(stdout, knownFamily(agent.browser) + '\t' + agent.browserMajor + '\t' +
                               knownFamily(agent.os) + '\t' + agent.osMajor + '\t' +
                               agentKindName(kind) + '\t' +
                               (kind == AgentKind::Bot ? "bot" : "human") + '\n');
        if (lineByLine)
            std::fflush(stdout);
        return true;
    });
    return 0;
}

} // namespace vantorel
