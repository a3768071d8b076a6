/*
 * Prints one tab-separated line per User-Agent, taken from the arguments or stdin. Both pattern
 * sources must load before any input is read; patterns left out are only reported on stderr, and
 * the run goes on.
 */
#include "agent_mode.h"

#include "input_lines.h"
#include "output.h"

#include "agent/agent_book.h"

#include <cstdio>
#include <unistd.h>

namespace vantorel {
namespace {

void tellSkipped(int skipped, const QByteArray& where, const QByteArray& first) {
    if (skipped > 0)
        writeBytes(stderr, "Vantorel_lite: " + QByteArray::number(skipped) + " patterns of " +
                               where + " left out, the first: " + first + '\n');
}

} // namespace

int runAgents(const QStringList& agents) {
    AgentBook book;
    if (!book.failure().isEmpty()) {
        // A bot column without the crawler list would be an answer made up.
        for (const QByteArray& line : book.failure().trimmed().split('\n'))
            writeBytes(stderr, "Vantorel_lite: " + line + '\n');
        return 1;
    }
    // Neither pointer can be null here: the book notes a failure for each source it could not
    // load, and any failure has already returned.
    tellSkipped(book.parser()->skipped(), UserAgentParser::DebianRegexes,
                book.parser()->firstSkipped());
    tellSkipped(book.crawlers()->skipped(), CrawlerList::FileName, book.crawlers()->firstSkipped());
    // On a terminal each answer is flushed at once; elsewhere that cost per line is spared.
    const bool lineByLine = ::isatty(STDOUT_FILENO) == 1;
    forEachInput(agents, [&](const QByteArray& header) {
        // The reference holds until the next of(), and the line is written before then.
        const AgentBook::Facts& facts = book.of(header);
        const UserAgent& agent = facts.agent;
        // An Unknown kind leaves the device column empty but still counts as "human", since the
        // last column sets only Bot apart.
        writeBytes(stdout, knownFamily(agent.browser) + '\t' + agent.browserMajor + '\t' +
                               knownFamily(agent.os) + '\t' + agent.osMajor + '\t' +
                               agentKindName(facts.kind) + '\t' +
                               (facts.kind == AgentKind::Bot ? "bot" : "human") + '\n');
        if (lineByLine)
            std::fflush(stdout);
        return true;
    });
    return 0;
}

} // namespace vantorel
