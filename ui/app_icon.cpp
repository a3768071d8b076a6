/*
 * Builds the icon from four PNG resources, registered for sizes 16 to 256.
 */
#include "app_icon.h"

namespace vantorel {

QIcon applicationIcon() {
    QIcon icon;
    for (const int size : {16, 32, 48, 256})
        icon.addFile(QStringLiteral(":/vantorel/icon-%1.png").arg(size), QSize(size, size));
    return icon;
}

} // namespace vantorel
