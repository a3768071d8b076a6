/*
 * Answers a whois query by walking from the root server to the registry it names, and at most one
 * server beyond. A round asks one server through ask_, puts that server's name above its answer
 * and reads the next referral from the text. An address in a block kept from an earlier root
 * answer starts at the registry instead. Time and bytes are one budget for the whole walk.
 */
#include "whois_referral.h"

#include <QDeadlineTimer>

#include <vector>

namespace vantorel {
namespace {

bool sameServer(const Settings::WhoisServer& a, const Settings::WhoisServer& b) {
    return a.Port == b.Port && a.Host.compare(b.Host, Qt::CaseInsensitive) == 0;
}

// Whose referral an answer may carry: the root's names the registry, the
// registry's may name one more server, whose answer is the last.
enum class Step { Root, Registry, Last };

} // namespace

ReferringWhoisConnection::ReferringWhoisConnection(Ask ask, WhoisLimits limits,
                                                   RegistryBlockLimits blockLimits)
    : ask_(std::move(ask)), limits_(limits), blocks_(blockLimits) {}

QByteArray ReferringWhoisConnection::exchange(const Settings::WhoisServer& server,
                                              const QByteArray& query) const {
    if (server.Host.compare(RootWhoisHost, Qt::CaseInsensitive) != 0)
        return ask_(server, query, limits_);

    const QDeadlineTimer whole(limits_.exchangeMs);
    qsizetype bytesLeft = limits_.maxAnswer;
    // The trim takes off a line end, which would not parse as part of an address. A query that is
    // not a bare address starts at the root and adds nothing to blocks_.
    const std::optional<BlockAddress> address = blockAddress(query.trimmed());
    Settings::WhoisServer next = server;
    Step step = Step::Root;
    if (address) {
        if (const auto registry = blocks_.registryFor(*address)) {
            next = *registry;
            step = Step::Registry;
        }
    }
    std::vector<Settings::WhoisServer> asked;
    QByteArray last; // empty until a server has answered
    for (;;) {
        // connectMs stays as configured; TcpWhoisConnection itself lowers it to the time left.
        WhoisLimits left = limits_;
        left.exchangeMs = int(whole.remainingTime());
        left.maxAnswer = bytesLeft;
        QByteArray answer;
        try {
            answer = ask_(next, query, left);
        } catch (...) {
            // With no answer in hand the failure goes to the caller; later it only ends the walk.
            if (asked.empty())
                throw;
            break;
        }
        asked.push_back(next);
        last = "% " + serverName(next) + "\r\n" + answer;
        // An answer cut over TCP counts with its notice, which takes the budget below zero and
        // ends the walk. The name line is not counted.
        bytesLeft -= answer.size();

        std::optional<Settings::WhoisServer> referral;
        if (step == Step::Root) {
            referral = rootReferral(answer);
            const auto block = rootBlock(answer);
            // A block that does not hold the address asked about says nothing of it.
            if (referral && block && address && block->contains(*address))
                blocks_.keep(*block, *referral);
        } else if (step == Step::Registry) {
            referral = registryReferral(answer);
        }
        if (!referral || bytesLeft <= 0 || whole.remainingTime() <= 0)
            break;
        for (const auto& done : asked)
            if (sameServer(done, *referral))
                referral.reset();
        if (!referral)
            break;
        next = *referral;
        step = step == Step::Root ? Step::Registry : Step::Last;
    }
    last.squeeze();
    return last;
}

QByteArray askOverTcp(const Settings::WhoisServer& server, const QByteArray& query,
                      const WhoisLimits& limits) {
    return TcpWhoisConnection(limits).exchange(server, query);
}

} // namespace vantorel
