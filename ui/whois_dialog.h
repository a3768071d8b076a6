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

    void Button1Click();

    QLineEdit *Edit1, *Edit2;
    QPushButton *Button1, *Button2;

private:
    Settings& settings_;
};

} // namespace vantorel
