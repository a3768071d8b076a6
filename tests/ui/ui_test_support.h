#pragma once

#include <QApplication>
#include <QMessageBox>
#include <QTcpServer>
#include <QTimer>

#include <functional>

namespace vantorel {

// What the one message box opened by an action said, and who owned it.
struct AnsweredBox {
    bool shown = false;
    QWidget* owner = nullptr;
    QString text;
    QString title;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
};

// Runs `action`, presses OK in the message box it opens and tells about it.
inline AnsweredBox answerBox(const std::function<void()>& action) {
    AnsweredBox box;
    QTimer::singleShot(0, [&box] {
        if (auto* open = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
            box = {true, open->parentWidget(), open->text(), open->windowTitle(), open->icon()};
            open->accept();
        }
    });
    action();
    QCoreApplication::processEvents();
    return box;
}

// The control named `name` in `owner`, found as the operator's tools find
// it; a missing control stops the test.
template <typename Control> Control* control(const QObject& owner, const char* name) {
    auto* found = owner.findChild<Control*>(QLatin1String(name));
    if (!found)
        qFatal("no control %s", name);
    return found;
}

// A port that nothing listens on at the moment.
inline qint32 freePort() {
    QTcpServer probe;
    probe.listen(QHostAddress::AnyIPv4, 0);
    return probe.serverPort();
}

} // namespace vantorel
