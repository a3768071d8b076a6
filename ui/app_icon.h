#pragma once

#include <QIcon>

namespace vantorel {

// The program's icon, in the sizes it was drawn in.
QIcon applicationIcon();

} // namespace vantorel
