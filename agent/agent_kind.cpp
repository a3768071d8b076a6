/*
 * Sorts a parsed agent into a kind by a chain of tests in which the first hit wins: crawler,
 * tablet, phone, desktop, else unknown. The order matters, because an iPad also reports iOS and
 * would read as a phone if the tablet test did not come first.
 */
#include "agent_kind.h"

#include <algorithm>
#include <array>

namespace vantorel {
namespace {

bool isOneOf(const QByteArray& value, std::initializer_list<const char*> names) {
    return std::any_of(names.begin(), names.end(), [&](const char* name) { return value == name; });
}

// Case-sensitive, and a word also counts inside a longer one, so "Tab" alone would already find
// "Tablet".
bool mentions(QByteArrayView text, std::initializer_list<const char*> words) {
    return std::any_of(words.begin(), words.end(),
                       [&](const char* word) { return text.contains(QByteArrayView(word)); });
}

} // namespace

AgentKind agentKind(const UserAgent& agent, QByteArrayView header) {
    if (agent.device == "Spider")
        return AgentKind::Bot;
    // The space keeps the family's end and the model's start from joining into a word neither
    // holds.
    const QByteArray device = agent.device + ' ' + agent.deviceModel;
    // Android tablets leave "Mobile" out of their agents, by Google's advice.
    if (mentions(device, {"iPad", "Tablet", "Kindle", "Tab"}) ||
        (agent.os == "Android" && !header.contains("Mobile")))
        return AgentKind::Tablet;
    if (isOneOf(agent.os, {"iOS", "Android", "Windows Phone", "BlackBerry OS", "Symbian OS",
                           "KaiOS", "Firefox OS", "Tizen", "Sailfish", "webOS", "HarmonyOS"}) ||
        header.contains("Mobile"))
        return AgentKind::Phone;
    // Reached only by agents whose header lacks "Mobile", so a desktop system with that word has
    // already become a phone.
    if (isOneOf(agent.os, {"Windows", "Mac OS X", "Linux", "Ubuntu", "Chrome OS", "Fedora",
                           "Debian", "FreeBSD", "OpenBSD", "NetBSD", "Solaris", "Red Hat", "Mint",
                           "SUSE", "Gentoo", "Slackware", "Arch Linux"}) ||
        agent.device == "Mac")
        return AgentKind::Desktop;
    return AgentKind::Unknown;
}

QByteArray agentKindName(AgentKind kind) {
    switch (kind) {
    case AgentKind::Desktop:
        return "desktop";
    case AgentKind::Phone:
        return "phone";
    case AgentKind::Tablet:
        return "tablet";
    case AgentKind::Bot:
        return "bot";
    case AgentKind::Unknown:
        break;
    }
    return {};
}

} // namespace vantorel
