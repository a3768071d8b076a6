#pragma once

#include <QDialog>

#include <optional>

class QFrame;
class QLabel;
class QLineEdit;
class QPushButton;

namespace vantorel {

// What a field holds as a whole number, read as the reference files are.
std::optional<qint32> fieldNumber(const QString& text);

// What the three settings dialogs share: the caption "Настройка", a fixed
// size, white, above the other windows, a text across the top and a lowered
// panel with one row per value. Closing only hides it; its fields keep what
// was typed.
class SettingsDialog : public QDialog {
    Q_OBJECT
protected:
    SettingsDialog(QSize clientSize, QWidget* parent);

    QLabel* addLabel(QWidget* parent, const QRect& place, const QString& text);
    QFrame* addPanel(const QRect& place);
    // Fields and buttons carry their names as object names.
    QLineEdit* addField(QFrame* panel, const char* name, int y, const QString& label,
                        const QString& value);
    QPushButton* addButton(QWidget* parent, const char* name, const QRect& place,
                           const QString& text);
};

} // namespace vantorel
