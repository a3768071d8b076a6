/*
 * Supplies the common window setup and the building blocks from which the settings dialogs
 * assemble their rows. The helpers place children at fixed coordinates with no layout object,
 * which works because the window size is fixed. Each child is given a Qt parent, which deletes it.
 */
#include "settings_dialog.h"

#include "fonts.h"

#include "core/text.h"
#include "geo/reference_text.h"

#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

namespace vantorel {

// The parser works on CP1251 bytes, hence the conversion. An empty result means the text is no
// number, which callers must tell apart from 0.
std::optional<qint32> fieldNumber(const QString& text) {
    return wholeNumber(toCp1251(text));
}

SettingsDialog::SettingsDialog(QSize clientSize, QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint |
                          Qt::WindowCloseButtonHint | Qt::WindowStaysOnTopHint) {
    setWindowTitle(QStringLiteral(u"Настройка"));
    setFont(sansFont(8));
    QPalette white = palette();
    white.setColor(QPalette::Window, Qt::white);
    setPalette(white);
    setFixedSize(clientSize);
}

QLabel* SettingsDialog::addLabel(QWidget* parent, const QRect& place, const QString& text) {
    auto* label = new QLabel(text, parent);
    label->setWordWrap(true);
    label->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    label->setGeometry(place);
    return label;
}

QFrame* SettingsDialog::addPanel(const QRect& place) {
    auto* panel = new QFrame(this);
    panel->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    panel->setGeometry(place);
    return panel;
}

QLineEdit* SettingsDialog::addField(QFrame* panel, const char* name, int y, const QString& label,
                                    const QString& value) {
    addLabel(panel, {8, y, 130, 21}, label);
    auto* field = new QLineEdit(value, panel);
    field->setObjectName(QLatin1String(name));
    // The label ends at 138 and the field starts at 140, leaving 10 free on the right: a panel 295
    // wide gives a field 145 wide, ending at 285.
    field->setGeometry(140, y, panel->width() - 150, 21);
    return field;
}

QPushButton* SettingsDialog::addButton(QWidget* parent, const char* name, const QRect& place,
                                       const QString& text) {
    auto* button = new QPushButton(text, parent);
    button->setObjectName(QLatin1String(name));
    button->setGeometry(place);
    return button;
}

} // namespace vantorel
