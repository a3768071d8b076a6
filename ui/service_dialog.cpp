/*
 * Builds the dialog for the listener's ports, the server address and the script path, and applies
 * them on OK. `Button1Click()` writes into the log's own settings as it goes, then restarts the
 * listener if it was running when the button was clicked. The dialog hides only when the whole
 * sequence succeeds; otherwise it stays open with the typed text.
 */
#include "service_dialog.h"

#include "message_boxes.h"

#include "core/text.h"
#include "core/visit_log.h"
#include "intake/intake.h"

#include <QFrame>
#include <QLineEdit>
#include <QPushButton>

namespace vantorel {

TForm2::TForm2(VisitLog& log, Intake& intake, QWidget* parent)
    : SettingsDialog({342, 204}, parent), log_(log), intake_(intake) {
    addLabel(this, {8, 4, 326, 58},
             QStringLiteral(u"Настройка перенаправления пакетов. Укажите какой порт необходимо "
                            u"прослушивать и на какой перенапрвлять. По умолчанию: "
                            u"прослушиваемый - 80, перенаправлять на 8080. Также необходимо "
                            u"указть адрес вашего сервера"));
    QFrame* panel = addPanel({8, 64, 326, 108});
    const Settings& s = log.settings();
    Edit1_ =
        addField(panel, "Edit1", 6, QStringLiteral(u"Прослушивать"), QString::number(s.ListenPort));
    Edit2_ =
        addField(panel, "Edit2", 30, QStringLiteral(u"Перенаправлять на"), QStringLiteral("80"));
    Edit3_ =
        addField(panel, "Edit3", 54, QStringLiteral(u"Адрес сервера"), fromCp1251(s.ServerAddress));
    Edit4_ =
        addField(panel, "Edit4", 78, QStringLiteral(u"Запуск скрипта"), fromCp1251(s.ScriptPath));
    // `addField()` would make the fields 176 wide, from 140 to 316, and the last row would run
    // into the OK button at 244. At 100 wide they end at 240.
    for (QLineEdit* field : {Edit1_, Edit2_, Edit3_, Edit4_})
        field->resize(100, field->height());
    QPushButton* Button1 = addButton(panel, "Button1", {244, 77, 75, 23}, QStringLiteral(u"ОК"));
    QPushButton* Button2 =
        addButton(this, "Button2", {259, 177, 75, 23}, QStringLiteral(u"Отмена"));
    connect(Button1, &QPushButton::clicked, this, &TForm2::Button1Click);
    connect(Button2, &QPushButton::clicked, this, &QWidget::hide);
}

void TForm2::Button1Click() {
    Settings& s = log_.settingsToChange();
    // The listener goes down before the fields are read; whenever it stays
    // down, the start and stop commands say so.
    const bool wasStarted = intake_.started();
    const std::optional<qint32> listen = fieldNumber(Edit1_->text());
    if (listen)
        s.ListenPort = *listen;
    // An unreadable listen port also leaves `forward` empty, so the one check below covers both
    // fields. With "81" and "x", the listen port becomes 81 and the other three values stay as
    // they were.
    const std::optional<qint32> forward = listen ? fieldNumber(Edit2_->text()) : std::nullopt;
    if (!forward) {
        if (wasStarted)
            intake_.StopListening();
        showMessage(this, cp1251("Ошибочные данные"));
        return;
    }
    s.ForwardPort = *forward;
    s.ServerAddress = toCp1251(Edit3_->text());
    s.ScriptPath = toCp1251(Edit4_->text());
    // The restart is tried only for a listener that was running; a stopped one stays stopped and
    // the values are simply stored. If the restart fails, the new values remain in the settings.
    if (wasStarted && !intake_.restartListener()) {
        intake_.StopListening();
        showFailure(this, intake_.startFailure());
        return;
    }
    hide();
}

} // namespace vantorel
