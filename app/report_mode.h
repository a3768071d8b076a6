#pragma once

#include <QString>

namespace vantorel {

// `--report POSITION`: reads the stores of the log folder `folder` (writing
// nothing there) and the reference files, and prints the report of the
// visit at POSITION (from 0) as one JSON object on stdout. Returns the exit
// status: 1 for a position without a visit or a failure the window would
// show in its error box.
int runReport(int position, const QString& folder);

} // namespace vantorel
