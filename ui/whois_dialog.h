#pragma once

#include "settings_dialog.h"

namespace vantorel {

struct Settings;

// The whois dialog: the whois server and its port.
class TForm3 : public SettingsDialog {
    Q_OBJECT
public:
    // The error box of a bad port belongs to `mainWindow`, the parent.
    TForm3(Settings& settings, QWidget* mainWindow);

    // "Ok": takes the server and its port.
    void Button1Click();

private:
    Settings& settings_;
    QLineEdit* Edit1_; // whois server
    QLineEdit* Edit2_; // its port
};

} // namespace vantorel
