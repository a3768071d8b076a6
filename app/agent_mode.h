#pragma once

#include <QStringList>

namespace vantorel {

// `--agent AGENT...` (or `--agent -`, one User-Agent per line on stdin):
// reads uap-core's regexes and prints, per agent, "browser<TAB>major<TAB>
// system<TAB>system major<TAB>device<TAB>bot|human" (device: desktop, phone,
// tablet or bot), fields empty where the agent does not say. Returns the
// exit status: 1 when the regexes cannot be read.
int runAgents(const QStringList& agents);

} // namespace vantorel
