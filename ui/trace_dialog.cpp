/*
 * Builds the trace dialog, whose edits are written to the settings while they are being made.
 * `addSpin()` ties each spin field to one atomic setting, and the radio buttons set the mode
 * through a toggle handler. `FormActivate()` records what the fields hold whenever the window
 * becomes active, and `Button2Click()` puts that record back into both fields and settings. OK
 * therefore has nothing to store and only hides the dialog.
 */
#include "trace_dialog.h"

#include "core/settings.h"

#include <QEvent>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>

#include <limits>

namespace vantorel {
namespace {

// A spin field without bounds, whose text that is no number reads as 0.
class WholeSpinBox : public QSpinBox {
public:
    using QSpinBox::lineEdit;
    using QSpinBox::QSpinBox;
    // Qt calls this when editing ends on text the spin box does not accept. Putting 0 in the field
    // makes it show what `fieldValue()` has already been reading from it.
    void fixup(QString& input) const override {
        if (!fieldNumber(input))
            input = QStringLiteral("0");
    }
};

} // namespace

TForm4::TForm4(Settings& settings, QWidget* parent)
    : SettingsDialog({279, 221}, parent), settings_(settings) {
    addLabel(this, {8, 4, 263, 20}, QStringLiteral(u"Выберете режи работы Trace Route. "));
    QFrame* panel = addPanel({8, 26, 263, 188});
    Trace1_ = new QRadioButton(QStringLiteral(u"Быстрый режим"), panel);
    Trace1_->setObjectName(QStringLiteral("Trace1"));
    Trace1_->setGeometry(8, 8, 240, 20);
    Trace2_ = new QRadioButton(QStringLiteral(u"Последовательный режим"), panel);
    Trace2_->setObjectName(QStringLiteral("Trace2"));
    Trace2_->setGeometry(8, 30, 240, 20);
    (settings.Mode.load() == TraceMode::Step ? Trace2_ : Trace1_)->setChecked(true);
    // Radio buttons with the same parent exclude each other, so a click on either one toggles
    // `Trace2_` and one connection is enough. It is made after the initial `setChecked()`, so
    // opening the dialog does not write the mode back.
    connect(Trace2_, &QRadioButton::toggled, this,
            [this](bool step) { settings_.Mode = step ? TraceMode::Step : TraceMode::EchoReply; });
    hops_ = addSpin(panel, "hops", 60, QStringLiteral(u"Максимальное число хопов"), settings.hops,
                    settings.hops);
    CountReq_ = addSpin(panel, "CountReq", 88, QStringLiteral(u"Запросов на один адрес (сек)"),
                        settings.CountReq, settings.CountReq);
    CountWait_ = addSpin(panel, "CountWait", 116, QStringLiteral(u"Время ожидания (сек)"),
                         settings.CountWait, settings.CountWait);
    QPushButton* Button1 = addButton(panel, "Button1", {94, 152, 75, 25}, QStringLiteral("OK"));
    QPushButton* Button2 =
        addButton(panel, "Button2", {176, 152, 75, 25}, QStringLiteral(u"Отмена"));
    connect(Button1, &QPushButton::clicked, this, &QWidget::hide);
    connect(Button2, &QPushButton::clicked, this, &TForm4::Button2Click);
    // Takes a first record, so that Cancel has values to return to even before any activation. All
    // the fields must exist by now.
    FormActivate();
}

QSpinBox* TForm4::addSpin(QFrame* panel, const char* name, int y, const QString& label,
                          qint32 value, std::atomic<qint32>& setting) {
    addLabel(panel, {8, y, 170, 21}, label);
    auto* spin = new WholeSpinBox(panel);
    spin->setObjectName(QLatin1String(name));
    // A spin box is limited to 0 to 99 by default, which would alter a larger stored value as soon
    // as it was set.
    spin->setRange(std::numeric_limits<qint32>::min(), std::numeric_limits<qint32>::max());
    spin->setCorrectionMode(QAbstractSpinBox::CorrectToNearestValue);
    // Set before the signals are connected, so filling the field does not write to the setting.
    spin->setValue(value);
    spin->setGeometry(180, y, 72, 21);
    // Every keystroke counts, also one that leaves no number in the field;
    // values set from code reach only the spin box's own signal.
    const auto take = [spin, &setting] { setting = fieldValue(spin); };
    connect(spin->lineEdit(), &QLineEdit::textChanged, this, take);
    connect(spin, &QSpinBox::textChanged, this, take);
    return spin;
}

// Reads the text and not `value()`, which can still hold the last accepted number while the text
// is half typed.
qint32 TForm4::fieldValue(const QSpinBox* field) {
    return fieldNumber(field->cleanText()).value_or(0);
}

bool TForm4::event(QEvent* event) {
    // Coming back from another window also counts. If 30 hops are changed to 20 and the user
    // switches away and back, Cancel returns to 20.
    if (event->type() == QEvent::WindowActivate)
        FormActivate();
    return SettingsDialog::event(event);
}

void TForm4::FormActivate() {
    snapshot_ = {Trace1_->isChecked(), fieldValue(hops_), fieldValue(CountReq_),
                 fieldValue(CountWait_)};
}

// The mode is restored through the toggle handler. The three numbers are also stored directly, so
// they are right even when `setValue()` finds the number unchanged and signals nothing.
void TForm4::Button2Click() {
    (snapshot_.trace1 ? Trace1_ : Trace2_)->setChecked(true);
    hops_->setValue(snapshot_.hops);
    CountReq_->setValue(snapshot_.countReq);
    CountWait_->setValue(snapshot_.countWait);
    settings_.hops = snapshot_.hops;
    settings_.CountReq = snapshot_.countReq;
    settings_.CountWait = snapshot_.countWait;
    hide();
}

} // namespace vantorel
