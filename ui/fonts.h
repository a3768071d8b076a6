#pragma once

#include <QFont>

namespace vantorel {

// The window's typefaces, metric-compatible with those it was laid out with.
QFont sansFont(int points, bool bold = false);
QFont serifFont(int points, bool bold = false);

} // namespace vantorel
