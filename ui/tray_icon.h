#pragma once

#include <QObject>
#include <QSystemTrayIcon>

class QMenu;

namespace vantorel {

// The tray icon as the window uses it: `Ic` with the shell's operation codes
// and the activations of the icon. A seam, so that the window's tray
// behaviour is testable where the desktop has no tray.
class TrayIcon : public QObject {
    Q_OBJECT
public:
    enum Code { Add = 1, Delete = 2, Modify = 3 };

    using QObject::QObject;
    virtual bool isAvailable() const = 0;
    // Any other code does nothing.
    virtual void Ic(int code) = 0;

Q_SIGNALS:
    void activated(QSystemTrayIcon::ActivationReason reason);
};

// The desktop's system tray, showing the application's icon with the tip
// "Vantorel Lite" and `menu` on a right click.
class SystemTray : public TrayIcon {
    Q_OBJECT
public:
    SystemTray(QMenu* menu, QObject* parent);
    bool isAvailable() const override;
    void Ic(int code) override;

private:
    QSystemTrayIcon icon_;
};

} // namespace vantorel
