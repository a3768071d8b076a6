/*
 * Carries out the window's tray operations on a Qt tray icon and passes the icon's activations on.
 */
#include "tray_icon.h"

#include <QApplication>

namespace vantorel {

SystemTray::SystemTray(QMenu* menu, QObject* parent) : TrayIcon(parent) {
    // The tray icon does not take ownership of the menu, so its owner must keep it alive.
    icon_.setContextMenu(menu);
    connect(&icon_, &QSystemTrayIcon::activated, this, &TrayIcon::activated);
}

bool SystemTray::isAvailable() const {
    return QSystemTrayIcon::isSystemTrayAvailable();
}

void SystemTray::Ic(int code) {
    switch (code) {
    case Add:
    case Modify:
        // Adding an icon that is there already leaves the one icon.
        icon_.setIcon(QApplication::windowIcon());
        icon_.setToolTip(QStringLiteral("Vantorel Lite"));
        // Modify renews the picture and tip but leaves a hidden icon hidden.
        if (code == Add)
            icon_.show();
        break;
    case Delete:
        icon_.hide();
        break;
    default:
        break;
    }
}

} // namespace vantorel
