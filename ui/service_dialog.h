#pragma once

#include "settings_dialog.h"

namespace vantorel {

class VisitLog;

// The service dialog: listen port, forward port, server address, script path.
class TForm2 : public SettingsDialog {
    Q_OBJECT
public:
    TForm2(VisitLog& log, QWidget* parent);

    void Button1Click();

    QLineEdit *Edit1, *Edit2, *Edit3, *Edit4;
    QPushButton *Button1, *Button2;

private:
    VisitLog& log_;
};

} // namespace vantorel
