#pragma once

#include "settings_dialog.h"

namespace vantorel {

class Intake;
class VisitLog;

// The service dialog: listen port, forward port, server address, script path.
class TForm2 : public SettingsDialog {
    Q_OBJECT
public:
    TForm2(VisitLog& log, Intake& intake, QWidget* parent);

    // "ОК": takes the four values and restarts a running listener on them.
    void Button1Click();

private:
    VisitLog& log_;
    Intake& intake_;
    QLineEdit* Edit1_; // listen port
    QLineEdit* Edit2_; // forward port
    QLineEdit* Edit3_; // server address
    QLineEdit* Edit4_; // script path
};

} // namespace vantorel
