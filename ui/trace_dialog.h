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

    // The dialog became the active window: what Cancel goes back to.
    void FormActivate();
    // "Отмена": the values of the last activation, in the fields and in effect.
    void Button2Click();

    // What a spin field reads: a text that is not a whole number reads as 0.
    static qint32 fieldValue(const QSpinBox* field);

protected:
    bool event(QEvent* event) override;

private:
    QSpinBox* addSpin(QFrame* panel, const char* name, int y, const QString& label, qint32 value,
                      std::atomic<qint32>& setting);

    Settings& settings_;
    QRadioButton* Trace1_; // echo-reply mode ("Быстрый режим")
    QRadioButton* Trace2_; // step mode ("Последовательный режим")
    QSpinBox* hops_;       // kept for the operator; no trace reads it
    QSpinBox* CountReq_;   // the step trace's highest TTL
    QSpinBox* CountWait_;  // the step trace's extra attempts per TTL
    struct Snapshot {
        bool trace1;
        qint32 hops, countReq, countWait;
    } snapshot_{};
};

} // namespace vantorel
