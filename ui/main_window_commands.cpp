// The main window's menus, commands, tray and closing.
#include "main_window.h"

#include "message_boxes.h"
#include "service_dialog.h"
#include "trace_dialog.h"
#include "tray_icon.h"
#include "whois_dialog.h"

#include "core/visit_log.h"
#include "intake/intake.h"

#include <QCloseEvent>
#include <QFileDialog>
#include <QMenu>
#include <QMenuBar>
#include <QTimer>

namespace vantorel {
namespace {

// Shows a dialog without blocking the window; an open one comes to the front.
void bringUp(QWidget* dialog) {
    // On a dialog that is already visible show() changes nothing, so raise() and activateWindow()
    // are what bring it forward.
    dialog->show();
    dialog->raise();
    dialog->activateWindow();
}

// A menu item, found by its name.
QAction* addItem(QMenu* menu, const char* name, const QString& caption) {
    QAction* item = menu->addAction(caption);
    item->setObjectName(QLatin1String(name));
    return item;
}

} // namespace

// N6_, N7_, N18_ and N19_ must all exist before showCommandState() runs at the end, since it
// dereferences the four of them.
void TForm1::buildMenus() {
    // The main menu: N1 to N4 are its four menus, the N items their commands.
    QMenu* N1 = menuBar()->addMenu(QStringLiteral(u"Файл"));
    QAction* newLog = addItem(N1, "NewLog", QStringLiteral(u"Начать новый журнал"));
    connect(newLog, &QAction::triggered, this, [this] {
        if (confirm(this, QStringLiteral(u"Перенести текущий журнал в архив и начать новый?")))
            log_.startNewLog();
    });
    QAction* openArchive = addItem(N1, "OpenArchive", QStringLiteral(u"Открыть архив…"));
    connect(openArchive, &QAction::triggered, this, [this] {
        // Cancelling the folder dialog returns an empty string, and then whatever is being shown
        // stays as it is.
        const QString folder = QFileDialog::getExistingDirectory(
            this, QStringLiteral(u"Открыть архив"), log_.logFolder() + QStringLiteral("/Archive"));
        if (!folder.isEmpty())
            showArchive(folder);
    });
    N1->addSeparator();
    QAction* N5 = addItem(N1, "N5", QStringLiteral(u"Выход"));
    connect(N5, &QAction::triggered, this, &QWidget::close);

    QMenu* N2 = menuBar()->addMenu(QStringLiteral(u"Сервис"));
    N6_ = addItem(N2, "N6", QStringLiteral(u"Старт"));
    N7_ = addItem(N2, "N7", QStringLiteral(u"Стоп"));

    QMenu* N3 = menuBar()->addMenu(QStringLiteral(u"Настройка"));
    QAction* N8 = addItem(N3, "N8", QStringLiteral(u"Служба"));
    // Form2_ is read when the item is triggered, not while the menus are built, so buildMenus()
    // can run first. It is null until createDialogs(), which has to run before the user can choose
    // this item; the same holds for Form3_ and Form4_ below.
    connect(N8, &QAction::triggered, this, [this] { bringUp(Form2_); });
    QAction* WhoIs1 = addItem(N3, "WhoIs1", QStringLiteral(u"Who Is"));
    connect(WhoIs1, &QAction::triggered, this, [this] { bringUp(Form3_); });
    addItem(N3, "email1", QStringLiteral(u"e-mail")); // does nothing
    QAction* raceRoute1 = addItem(N3, "raceRoute1", QStringLiteral(u"Trace Route"));
    connect(raceRoute1, &QAction::triggered, this, [this] { bringUp(Form4_); });

    QMenu* N4 = menuBar()->addMenu(QStringLiteral(u"Помощь"));
    addItem(N4, "N12", QStringLiteral(u"Вызов справки")); // does nothing
    addItem(N4, "N13", QStringLiteral(u"О программе"));   // does nothing

    // The tray menu.
    PopupMenu2_ = new QMenu(this);
    PopupMenu2_->setObjectName(QStringLiteral("PopupMenu2"));
    QAction* N16 = addItem(PopupMenu2_, "N16", QStringLiteral(u"Окно"));
    connect(N16, &QAction::triggered, this, &TForm1::showWindowBack);
    PopupMenu2_->addSeparator();
    N18_ = addItem(PopupMenu2_, "N18", QStringLiteral(u"Старт"));
    N18_->setIcon(QIcon(QStringLiteral(":/vantorel/start.png")));
    N19_ = addItem(PopupMenu2_, "N19", QStringLiteral(u"Стоп"));
    N19_->setIcon(QIcon(QStringLiteral(":/vantorel/stop.png")));
    PopupMenu2_->addSeparator();
    QAction* N21 = addItem(PopupMenu2_, "N21", QStringLiteral(u"Выход"));
    connect(N21, &QAction::triggered, this, &QWidget::close);

    // The start and stop commands, from either menu.
    for (QAction* start : {N6_, N18_})
        connect(start, &QAction::triggered, &intake_, &Intake::StartListening);
    for (QAction* stop : {N7_, N19_})
        connect(stop, &QAction::triggered, &intake_, &Intake::StopListening);

    // A second pop-up menu, opened by nothing yet; its items have no actions.
    auto* PopupMenu1 = new QMenu(this);
    PopupMenu1->setObjectName(QStringLiteral("PopupMenu1"));
    // The empty string stands for a separator, so these seven strings give six items with a line
    // after the first.
    for (const QString& item :
         {QStringLiteral(u"Бан. IP"), QString(), QStringLiteral(u"Отчет"), QStringLiteral(u"HTTP"),
          QStringLiteral(u"Путь"), QStringLiteral(u"Прокси"), QStringLiteral(u"Доп. Инф")}) {
        if (item.isEmpty())
            PopupMenu1->addSeparator();
        else
            PopupMenu1->addAction(item);
    }

    // Choosing "Старт" or "Стоп" does not switch the items itself. The click goes to intake_, and
    // the items follow when intake_ emits commandStateChanged, which keeps both menus in step with
    // it.
    connect(&intake_, &Intake::commandStateChanged, this, &TForm1::showCommandState);
    connect(&intake_, &Intake::startFailed, this,
            [this](const QByteArray& text) { showMessage(this, text); });
    // The signal tells only of later changes, so the initial state is read here once.
    showCommandState(intake_.started());
}

// The main menu and the tray menu each keep one of their two commands enabled: with `started`
// true, N6_ and N18_ are off while N7_ and N19_ are on.
void TForm1::showCommandState(bool started) {
    N6_->setEnabled(!started);
    N18_->setEnabled(!started);
    N7_->setEnabled(started);
    N19_->setEnabled(started);
}

// Meant to run once: a second call would overwrite the three pointers with new dialogs without
// deleting the earlier ones.
void TForm1::createDialogs() {
    Form2_ = new TForm2(log_, intake_, this);
    Form2_->setObjectName(QStringLiteral("Form2"));
    Form3_ = new TForm3(log_.settingsToChange(), this);
    Form3_->setObjectName(QStringLiteral("Form3"));
    Form4_ = new TForm4(log_.settingsToChange(), this);
    Form4_->setObjectName(QStringLiteral("Form4"));
}

// The window becomes the tray's parent and so its owner. The old tray is deleted first, which is
// harmless on the first call, when tray_ is null. `tray` must be neither null nor the current
// tray, because it is used right after that delete.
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

// Reached from the double click and from N16. showNormal() clears the maximised state as well as
// the minimised one, so a window that was maximised comes back at its normal size.
void TForm1::showWindowBack() {
    tray_->Ic(TrayIcon::Modify);
    showNormal();
    raise();
    activateWindow();
}

void TForm1::changeEvent(QEvent* event) {
    QMainWindow::changeEvent(event);
    // Restoring and maximising send the same event type, so the minimised state is checked too.
    if (event->type() != QEvent::WindowStateChange || !isMinimized())
        return;
    // Without a tray the window minimises as usual: hidden, nothing could
    // bring it back.
    if (!tray_->isAvailable() || hidingToTray_ || !isVisible())
        return;
    // The platform may report the one minimise more than once.
    hidingToTray_ = true;
    tray_->Ic(TrayIcon::Add);
    // The hiding waits for the next pass of the event loop, so that the window is not hidden from
    // inside its own state change. Until then hidingToTray_ stays true and a repeated minimise
    // event returns early, without a second Add.
    QTimer::singleShot(0, this, [this] {
        hidingToTray_ = false;
        // Only the minimised bit is dropped, so the hidden window no longer counts as minimised.
        // This call can itself send a WindowStateChange, but isMinimized() is false by then and
        // changeEvent() returns at its first check.
        setWindowState(windowState() & ~Qt::WindowMinimized);
        hide();
    });
}

// Both "Выход" items come through here by way of close(). The close is accepted without a
// question, and the tray is told to Delete before closed() is emitted, because receivers of that
// signal end the program.
void TForm1::closeEvent(QCloseEvent* event) {
    tray_->Ic(TrayIcon::Delete);
    event->accept();
    Q_EMIT closed();
}

} // namespace vantorel
