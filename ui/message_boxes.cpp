/*
 * Shows modal boxes titled with the application's name, each blocking its caller until answered,
 * with the text forced to plain so that markup in it appears literally.
 */
#include "message_boxes.h"

#include "core/text.h"
#include "report/error_text.h"

#include <QCoreApplication>
#include <QMessageBox>

namespace vantorel {
namespace {

void show(QWidget* owner, QMessageBox::Icon icon, const QString& text) {
    QMessageBox box(icon, QCoreApplication::applicationName(), text, QMessageBox::Ok, owner);
    box.setTextFormat(Qt::PlainText);
    box.exec();
}

} // namespace

void showFailure(QWidget* owner, const QByteArray& failureText) {
    show(owner, QMessageBox::Critical, errorBoxText(failureText));
}

// `text` is Windows-1251 bytes, unlike the QString that confirm() takes.
void showMessage(QWidget* owner, const QByteArray& text) {
    show(owner, QMessageBox::NoIcon, fromCp1251(text));
}

bool confirm(QWidget* owner, const QString& text) {
    QMessageBox box(QMessageBox::Question, QCoreApplication::applicationName(), text,
                    QMessageBox::Yes | QMessageBox::No, owner);
    box.setTextFormat(Qt::PlainText);
    box.setDefaultButton(QMessageBox::No);
    // Any result other than Yes counts as a refusal.
    return box.exec() == QMessageBox::Yes;
}

} // namespace vantorel
