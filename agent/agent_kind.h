#pragma once

#include "user_agent_parser.h"

#include <QByteArray>
#include <QByteArrayView>

namespace vantorel {

// What kind of client a visit came from, for statistics that count people
// and crawlers apart.
enum class AgentKind { Unknown, Desktop, Phone, Tablet, Bot };

// From the parsed agent and the header it came from: a bot where uap-core
// names a crawler (its device family "Spider"); a tablet or a phone by the
// device and system; a desktop by a desktop system; unknown otherwise (a
// library or a tool that names no system).
AgentKind agentKind(const UserAgent& agent, QByteArrayView header);

// "desktop", "phone", "tablet", "bot", or empty for Unknown.
QByteArray agentKindName(AgentKind kind);

} // namespace vantorel
