// What telling who the visitor is costs a visit: the User-Agent parsed by
// uap-core's regexes and checked against the crawler list (each distinct
// agent once, as the view and the exports do) and the Referer's host.
// The visits' agents are uap-core's own test agents (collected from real
// traffic), drawn with Zipf's law as a site's visitors are: a few browsers
// make most visits, a long tail makes the rest. Also the cost of an agent
// never seen before, the worst case of a visit.
// Usage: agent_bench DATA_DIR [VISITS]
#include "agent/agent_book.h"
#include "report/browser_line.h"
#include "report/referrer.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QRandomGenerator>

#include <yaml-cpp/yaml.h>

#include <cmath>
#include <cstdio>
#include <ctime>
#include <string>
#include <vector>

using namespace vantorel;

namespace {

double processorSeconds() {
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return double(now.tv_sec) + double(now.tv_nsec) / 1e9;
}

std::vector<QByteArray> uapAgents() {
    std::vector<QByteArray> agents;
    for (const YAML::Node& item :
         YAML::LoadFile("/usr/share/uap-core/tests/test_ua.yaml")["test_cases"]) {
        const std::string text = item["user_agent_string"].as<std::string>();
        agents.emplace_back(text.data(), qsizetype(text.size()));
    }
    return agents;
}

// Indices into `count` items, the kth drawn in proportion to 1/(k+1).
std::vector<int> zipfDraws(int count, int draws, QRandomGenerator& random) {
    std::vector<double> cumulative(std::size_t(count), 0.0);
    double sum = 0;
    for (int k = 0; k < count; ++k)
        cumulative[std::size_t(k)] = sum += 1.0 / (k + 1);
    std::vector<int> out;
    out.reserve(std::size_t(draws));
    for (int i = 0; i < draws; ++i) {
        const double at = random.generateDouble() * sum;
        out.push_back(
            int(std::lower_bound(cumulative.begin(), cumulative.end(), at) - cumulative.begin()));
    }
    return out;
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: agent_bench DATA_DIR [VISITS]\n");
        return 2;
    }
    const QByteArray crawlers = QByteArray(argv[1]) + "/CrawlerAgents.txt";
    const int visits = argc > 2 ? std::atoi(argv[2]) : 100000;
    const std::vector<QByteArray> agents = uapAgents();
    QRandomGenerator random(34);
    const char* const referrers[] = {"https://www.google.com/", "https://example.org/page",
                                     "http://site.example/other", nullptr};
    std::vector<QByteArray> headers;
    headers.reserve(std::size_t(visits));
    for (const int k : zipfDraws(int(agents.size()), visits, random)) {
        QByteArray h = "Host: site.example\r\nUser-Agent: " + agents[std::size_t(k)] + "\r\n";
        if (const char* referrer = referrers[random.bounded(4)])
            h += QByteArray("Referer: ") + referrer + "\r\n";
        headers.push_back(h);
    }

    double started = processorSeconds();
    AgentBook book(UserAgentParser::DebianRegexes, crawlers.constData());
    const double loadMs = (processorSeconds() - started) * 1e3;
    if (!book.failure().isEmpty()) {
        std::fprintf(stderr, "%s", book.failure().constData());
        return 1;
    }

    started = processorSeconds();
    int bots = 0;
    qsizetype referrerBytes = 0;
    for (const QByteArray& h : headers) {
        bots += book.of(userAgentOf(h)).kind == AgentKind::Bot;
        referrerBytes += referrerOf(h).size();
    }
    const double perVisit = (processorSeconds() - started) * 1e6 / visits;

    AgentBook cold(UserAgentParser::DebianRegexes, crawlers.constData());
    started = processorSeconds();
    for (const QByteArray& agent : agents)
        bots += cold.of(agent).kind == AgentKind::Bot;
    const double perNewAgent = (processorSeconds() - started) * 1e6 / double(agents.size());

    started = processorSeconds();
    for (const QByteArray& agent : agents)
        bots += cold.crawlers()->matches(agent);
    const double perCheck = (processorSeconds() - started) * 1e6 / double(agents.size());

    std::printf("load of uap-core's regexes and the crawler list: %.0f ms of processor time\n",
                loadMs);
    std::printf("classification (parse, bot check, referrer), %d visits of %zu distinct agents "
                "(Zipf): %.2f us a visit; goal 20 us: ratio %.2f\n",
                visits, agents.size(), perVisit, perVisit / 20.0);
    std::printf("an agent never seen before: %.1f us (parse and bot check)\n", perNewAgent);
    std::printf("of which the crawler list's check: %.1f us\n", perCheck);
    std::printf("(bots counted %d, referrer bytes %lld)\n", bots, qlonglong(referrerBytes));
    return 0;
}
