// The main window's menus, commands, tray and closing.
#include "main_window.h"

#include "message_boxes.h"
#include "service_dialog.h"
#include "trace_dialog.h"
#include "tray_icon.h"
#include "whois_dialog.h"

#include "core/visit_log.h"

#include <QCloseEvent>
#include <QMenu>
#include <QMenuBar>
#include <QTimer>

namespace vantorel {
namespace {

// Shows a dialog without blocking the window; an open one comes to the front.
void bringUp(QWidget* dialog) {
    dialog->show();
    dialog->raise();
    dialog->activateWindow();
}

} // namespace

void TForm1::buildMenus() {
    QMenu* N1 = menuBar()->addMenu(QStringLiteral(u"Файл"));
    N5 = N1->addAction(QStringLiteral(u"Выход"), this, &QWidget::close);

    QMenu* N2 = menuBar()->addMenu(QStringLiteral(u"Сервис"));
    N6 = N2->addAction(QStringLiteral(u"Старт"), &log_, &VisitLog::StartListening);
    N7 = N2->addAction(QStringLiteral(u"Стоп"), &log_, &VisitLog::StopListening);

    QMenu* N3 = menuBar()->addMenu(QStringLiteral(u"Настройка"));
    N8 = N3->addAction(QStringLiteral(u"Служба"), this, [this] { bringUp(Form2); });
    WhoIs1 = N3->addAction(QStringLiteral(u"Who Is"), this, [this] { bringUp(Form3); });
    email1 = N3->addAction(QStringLiteral(u"e-mail"));
    raceRoute1 = N3->addAction(QStringLiteral(u"Trace Route"), this, [this] { bringUp(Form4); });

    QMenu* N4 = menuBar()->addMenu(QStringLiteral(u"Помощь"));
    N12 = N4->addAction(QStringLiteral(u"Вызов справки"));
    N13 = N4->addAction(QStringLiteral(u"О программе"));

    PopupMenu2 = new QMenu(this);
    N16 = PopupMenu2->addAction(QStringLiteral(u"Окно"), this, &TForm1::showWindowBack);
    PopupMenu2->addSeparator();
    N18 = PopupMenu2->addAction(QIcon(QStringLiteral(":/vantorel/start.png")),
                                QStringLiteral(u"Старт"), &log_, &VisitLog::StartListening);
    N19 = PopupMenu2->addAction(QIcon(QStringLiteral(":/vantorel/stop.png")),
                                QStringLiteral(u"Стоп"), &log_, &VisitLog::StopListening);
    PopupMenu2->addSeparator();
    N21 = PopupMenu2->addAction(QStringLiteral(u"Выход"), this, &QWidget::close);

    // Opened by nothing yet; its items have no actions.
    PopupMenu1 = new QMenu(this);
    for (const QString& item :
         {QStringLiteral(u"Бан. IP"), QString(), QStringLiteral(u"Отчет"), QStringLiteral(u"HTTP"),
          QStringLiteral(u"Путь"), QStringLiteral(u"Прокси"), QStringLiteral(u"Доп. Инф")}) {
        if (item.isEmpty())
            PopupMenu1->addSeparator();
        else
            PopupMenu1->addAction(item);
    }

    connect(&log_, &VisitLog::commandStateChanged, this, &TForm1::showCommandState);
    connect(&log_, &VisitLog::startFailed, this,
            [this](const QByteArray& text) { showMessage(this, text); });
    showCommandState(log_.started());
}

void TForm1::showCommandState(bool started) {
    N6->setEnabled(!started);
    N18->setEnabled(!started);
    N7->setEnabled(started);
    N19->setEnabled(started);
}

void TForm1::createDialogs() {
    Form2 = new TForm2(log_, this);
    Form3 = new TForm3(log_.settings(), this);
    Form4 = new TForm4(log_.settings(), this);
}

void TForm1::setTray(TrayIcon* tray) {
    delete tray_;
    tray_ = tray;
    tray_->setParent(this);
    connect(tray_, &TrayIcon::activated, this, &TForm1::TrayNotify);
}

void TForm1::TrayNotify(QSystemTrayIcon::ActivationReason reason) {
    // A right click opens the tray menu through the icon itself.
    if (reason == QSystemTrayIcon::DoubleClick)
        showWindowBack();
}

void TForm1::showWindowBack() {
    tray_->Ic(TrayIcon::Modify);
    showNormal();
    raise();
    activateWindow();
}

void TForm1::changeEvent(QEvent* event) {
    QMainWindow::changeEvent(event);
    if (event->type() != QEvent::WindowStateChange || !isMinimized())
        return;
    // Without a tray the window minimises as usual: hidden, nothing could
    // bring it back.
    if (!tray_->isAvailable() || hidingToTray_ || !isVisible())
        return;
    // The platform may report the one minimise more than once.
    hidingToTray_ = true;
    tray_->Ic(TrayIcon::Add);
    QTimer::singleShot(0, this, [this] {
        hidingToTray_ = false;
        setWindowState(windowState() & ~Qt::WindowMinimized);
        hide();
    });
}

void TForm1::closeEvent(QCloseEvent* event) {
    tray_->Ic(TrayIcon::Delete);
    event->accept();
    Q_EMIT closed();
}

} // namespace vantorel
