#pragma once

namespace vantorel {

struct Options;

// Runs the program with its main window until the window closes. Returns
// the exit status.
int runWindow(int& argc, char** argv, const Options& options);

} // namespace vantorel
