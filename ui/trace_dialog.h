#pragma once

#include "settings_dialog.h"

class QRadioButton;
class QSpinBox;

namespace vantorel {

struct Settings;

// The trace dialog: trace mode and the three trace values. A change takes
// effect as it is made; Cancel goes back to the values the dialog had when
// it last became the active window.
class TForm4 : public SettingsDialog {
    Q_OBJECT
public:
    TForm4(Settings& settings, QWidget* parent);

    void FormActivate();
    void Button2Click();

    QRadioButton *Trace1, *Trace2;
    QSpinBox *hops, *CountReq, *CountWait;
    QPushButton *Button1, *Button2;

    // What a spin field reads: a text that is not a whole number reads as 0.
    static qint32 fieldValue(const QSpinBox* field);

protected:
    bool event(QEvent* event) override;

private:
    QSpinBox* addSpin(QFrame* panel, int y, const QString& label, qint32 value,
                      std::atomic<qint32>& setting);

    Settings& settings_;
    struct Snapshot {
        bool trace1;
        qint32 hops, countReq, countWait;
    } snapshot_{};
};

} // namespace vantorel
