#pragma once

#include <QStringList>

namespace vantorel {

// `--locate ADDR...` (or `--locate -`, one address per line on stdin): loads
// the reference files from the working directory and prints, per address,
// "ADDR<TAB>code<TAB>display name" in UTF-8. Failures go to stderr and the
// next address goes on. Returns the exit status: 1 if anything failed.
int runLocate(const QStringList& addresses);

} // namespace vantorel
