#pragma once

#include <QByteArray>
#include <QObject>

namespace vantorel {

// The program's one status line (Windows-1251): what the window's status bar
// shows and the headless program prints. The log, the intake, the workers
// and the view each set it; whoever shows it follows `changed`.
class StatusLine : public QObject {
    Q_OBJECT
public:
    const QByteArray& text() const { return text_; }
    void set(const QByteArray& text);

Q_SIGNALS:
    void changed(const QByteArray& text);

private:
    QByteArray text_;
};

} // namespace vantorel
