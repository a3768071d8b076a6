/*
 * Lets the user edit the whois server and its port, and stores them on Ok. The two are kept
 * together in one record, which `Button1Click()` copies, changes and writes back whole.
 */
#include "whois_dialog.h"

#include "message_boxes.h"

#include "core/settings.h"
#include "core/text.h"

#include <QFrame>
#include <QLineEdit>
#include <QPushButton>

namespace vantorel {

TForm3::TForm3(Settings& settings, QWidget* mainWindow)
    : SettingsDialog({311, 135}, mainWindow), settings_(settings) {
    addLabel(this, {8, 4, 295, 30},
             QStringLiteral(u"Настройка WhoIs сервиса. Укажите whoIs серве и номер его порта"));
    QFrame* panel = addPanel({8, 38, 295, 90});
    const Settings::WhoisServer server = settings.whoisServer();
    Edit1_ = addField(panel, "Edit1", 8, QStringLiteral(u"Сервер"), fromCp1251(server.Host));
    Edit2_ = addField(panel, "Edit2", 32, QStringLiteral(u"Порт"), QString::number(server.Port));
    QPushButton* Button1 = addButton(panel, "Button1", {128, 60, 75, 23}, QStringLiteral("Ok"));
    QPushButton* Button2 =
        addButton(panel, "Button2", {210, 60, 75, 23}, QStringLiteral(u"Отмена"));
    connect(Button1, &QPushButton::clicked, this, &TForm3::Button1Click);
    connect(Button2, &QPushButton::clicked, this, &QWidget::hide);
}

void TForm3::Button1Click() {
    // Starting from the stored record keeps the old port valid while the host is stored first.
    // With a new host and port "0", the host is taken, the old port stays and the dialog remains
    // open.
    Settings::WhoisServer server = settings_.whoisServer();
    server.Host = toCp1251(Edit1_->text());
    settings_.setWhoisServer(server);
    const std::optional<qint32> port = fieldNumber(Edit2_->text());
    // The empty check must come first, since the value is read right after it. Ports 1 and 65535
    // pass; 0 and 65536 do not.
    if (!port || *port < 1 || *port > 65535) {
        showMessage(parentWidget(), cp1251("Ошибочные данные"));
        return;
    }
    server.Port = *port;
    settings_.setWhoisServer(server);
    hide();
}

} // namespace vantorel
