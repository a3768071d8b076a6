#pragma once

namespace vantorel {

struct Options;

// Runs the core without widgets until SIGINT or SIGTERM; SIGUSR1 archives
// the log and starts a new one. Every status text becomes a line on stdout.
// Returns the exit status.
int runHeadless(const Options& options);

} // namespace vantorel
