#pragma once

#include <QByteArray>

class QWidget;

namespace vantorel {

// The error box of a failure in window code: a stop icon, one OK button,
// titled with the program's name.
void showFailure(QWidget* owner, const QByteArray& failureText);

// A plain message: no icon, one OK button, the program's name as its title.
void showMessage(QWidget* owner, const QByteArray& text);
// A question with the buttons Yes and No (No the default); true for Yes.
bool confirm(QWidget* owner, const QString& text);

} // namespace vantorel
