#pragma once

namespace vantorel {

// `--report POSITION`: loads the stores and the reference files as start-up
// does and prints the report of the visit at POSITION (from 0) as one JSON
// object on stdout. Returns the exit status: 1 for a position without a
// visit or a failure the window would show in its error box.
int runReport(int position);

} // namespace vantorel
