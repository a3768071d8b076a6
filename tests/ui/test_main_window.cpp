/*
 * Drives the main window as a user would, through its list, buttons, menus and tray icon, and
 * checks what it then shows. A typical test fills a VisitLog, builds an Intake and the window on
 * it, and finds the controls by name. Visits reach the window through the log, so the tests add
 * them there or change its tables and emit visitChanged, then read the labels and lists. A fake
 * tray and a helper that answers message boxes stand in for the desktop, so no test waits for a
 * person.
 */
#include "ui_test_support.h"

#include "core/text.h"
#include "core/visit_log.h"
#include "geo/geo_tables.h"
#include "intake/intake.h"
#include "report/geo_lookup.h"
#include "tests/visit_log_access.h"
#include "ui/main_window.h"
#include "ui/tray_icon.h"

#include <QLabel>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTableView>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QtTest>

using namespace vantorel;

namespace {

// Notes the codes the window sends in place of showing an icon, so that a test can check their
// order. `available` has to be set before setTray for a test of a desktop without a tray.
class FakeTray : public TrayIcon {
public:
    bool available = true;
    QList<int> codes;
    bool isAvailable() const override { return available; }
    void Ic(int code) override { codes.append(code); }
};

// Derives the time and the document from the position the visit is about to get, so a test can
// foretell them: the second visit asks for /page1 at 10:00:01. The seconds have room for one
// digit, which serves for positions 0 to 9.
void addVisit(VisitLog& log, const QByteArray& ip, const QByteArray& headers) {
    const int p = log.tables().VisitIndex + 1;
    TVisitRecord v;
    v.IP = ip;
    v.Time = "10:00:0" + QByteArray::number(p) + " 01.01.2026";
    v.Document = "/page" + QByteArray::number(p);
    v.Other = headers;
    log.openVisit(v);
}

} // namespace

class TestMainWindow : public QObject {
    Q_OBJECT
    GeoTables geo_;
    // Built from geo_, so it has to be declared after it: members are constructed in the order of
    // their declaration.
    GeoLookup lookup_{geo_};

private Q_SLOTS:
    // The window title and the box titles expected below carry this name.
    void initTestCase() { QApplication::setApplicationName(QStringLiteral("Vantorel_lite")); }

    void listAndReportFollowTheTables() {
        VisitLog log;
        // Added before the window exists, to show that the window takes over the visits already in
        // the log; the second one, added later, shows that the list follows it.
        addVisit(log, "192.0.2.1", "Host: a\r\n");
        Intake intake(log);
        TForm1 w(log, intake, lookup_);
        auto* MainInfo = control<QTableView>(w, "MainInfo");
        auto* Proxylbl = control<QLabel>(w, "Proxylbl");
        auto* IpLbl = control<QLabel>(w, "IpLbl");
        auto* Requestlbl = control<QLabel>(w, "Requestlbl");
        auto* UsrAgentlbl = control<QLabel>(w, "UsrAgentlbl");
        auto* Headlbl = control<QLabel>(w, "Headlbl");
        auto* WhoisTxt = control<QPlainTextEdit>(w, "WhoisTxt");
        auto* TraceView = control<QTableWidget>(w, "TraceView");
        QCOMPARE(MainInfo->model()->rowCount(), 1);
        QCOMPARE(Proxylbl->width(), 484);
        // With no row selected, a label holds its caption and no value.
        QCOMPARE(IpLbl->text(), QStringLiteral(u"IP адрес:   "));

        // Markup in a header sent by the visitor: a label that took it for rich text would render
        // it and not show its characters.
        addVisit(log, "192.0.2.2", "User-Agent: <img src=x onerror=alert(1)>\r\n");
        QCOMPARE(MainInfo->model()->rowCount(), 2);
        QCOMPARE(MainInfo->model()->index(1, 1).data().toString(), QStringLiteral("192.0.2.2"));
        MainInfo->selectRow(1);
        QCOMPARE(IpLbl->text(), QStringLiteral(u"IP адрес:   192.0.2.2"));
        QCOMPARE(Requestlbl->text(), QStringLiteral(u"Запрос на:   /page1"));
        // Visitor data stays characters on the screen.
        QCOMPARE(UsrAgentlbl->textFormat(), Qt::PlainText);
        QCOMPARE(Headlbl->textFormat(), Qt::PlainText);
        QVERIFY(UsrAgentlbl->text().contains(QStringLiteral("<img src=x onerror=alert(1)>")));
        // The browser line does not cover the headers.
        QVERIFY(UsrAgentlbl->y() > Headlbl->geometry().bottom());

        // A worker's result for the selected visit shows at once; one for
        // another visit leaves the report alone.
        VisitLogTestAccess::tables(log).Visits.at(1).Whois =
            QByteArray("inetnum: x\r\n\r\nnetname: y\r\n");
        // Writing to the tables directly tells the window nothing; the report changes with the
        // visitChanged that follows, as it would after a worker's result.
        VisitLogTestAccess::tables(log).Routes.at(1).set(0, "0", "198.51.100.1", {});
        Q_EMIT log.visitChanged(1);
        // The CR LF pairs come out as single line feeds, the empty line in the middle stays, and
        // the break at the end is gone.
        QCOMPARE(WhoisTxt->toPlainText(), QStringLiteral("inetnum: x\n\nnetname: y"));
        QCOMPARE(TraceView->rowCount(), 1);
        QCOMPARE(TraceView->item(0, 1)->text(), QStringLiteral("198.51.100.1"));
        // Row 1 is still selected, so a change to visit 0 must not put its text in the report.
        VisitLogTestAccess::tables(log).Visits.at(0).Whois = QByteArray("other");
        Q_EMIT log.visitChanged(0);
        QCOMPARE(WhoisTxt->toPlainText(), QStringLiteral("inetnum: x\n\nnetname: y"));

        // Without a selection the report goes back to bare captions and empty lists, as it was
        // before the first click.
        MainInfo->clearSelection();
        QCOMPARE(IpLbl->text(), QStringLiteral(u"IP адрес:   "));
        QCOMPARE(TraceView->rowCount(), 0);
        QVERIFY(WhoisTxt->toPlainText().isEmpty());
    }

    // The longest IPv6 address, whole in the list, the report and the route list.
    void ipv6AddressesShownWhole() {
        const QByteArray address = "2001:db8:1234:5678:9abc:def0:1234:5678";
        VisitLog log;
        addVisit(log, "192.0.2.1", "");
        Intake intake(log);
        TForm1 w(log, intake, lookup_);
        auto* MainInfo = control<QTableView>(w, "MainInfo");
        // The width while the list holds a dotted address alone. The check further down that it is
        // less than `needed` proves that the column has really grown and was not wide enough from
        // the start.
        const int dotted = MainInfo->columnWidth(1);
        addVisit(log, address, "");
        // Measured in the list's own font, so the test does not depend on the fonts of the
        // machine.
        const int needed =
            QFontMetrics(MainInfo->font()).horizontalAdvance(QString::fromLatin1(address));
        QVERIFY2(MainInfo->columnWidth(1) > needed,
                 qPrintable(QStringLiteral("%1 <= %2").arg(MainInfo->columnWidth(1)).arg(needed)));
        addVisit(log, "192.0.2.3", "");
        QVERIFY(MainInfo->columnWidth(1) > needed); // a shorter one does not narrow it
        QVERIFY(dotted < needed);

        // Set before the row is selected, so the selection itself draws the route and no
        // visitChanged is needed.
        VisitLogTestAccess::tables(log).Routes.at(1).set(0, "0", address, {});
        MainInfo->selectRow(1);
        QCOMPARE(control<QLabel>(w, "IpLbl")->text(),
                 QStringLiteral(u"IP адрес:   ") + QString::fromLatin1(address));
        auto* TraceView = control<QTableWidget>(w, "TraceView");
        QCOMPARE(TraceView->item(0, 1)->text(), QString::fromLatin1(address));
        QVERIFY(TraceView->columnWidth(1) > needed);
    }

    void failedLookupGoesToOneErrorBox() {
        VisitLog log;
        // The last part of the address is no number, which makes the lookup fail while the report
        // is being filled.
        addVisit(log, "192.0.2.x", "");
        Intake intake(log);
        TForm1 w(log, intake, lookup_);
        auto* MainInfo = control<QTableView>(w, "MainInfo");
        auto* IpLbl = control<QLabel>(w, "IpLbl");
        auto* TimeLbl = control<QLabel>(w, "TimeLbl");
        w.show();
        // The box comes up while selectRow runs, so the selection has to be made inside answerBox,
        // which deals with the box and keeps what it showed.
        const AnsweredBox box = answerBox([&] { MainInfo->selectRow(0); });
        QVERIFY(box.shown);
        QCOMPARE(box.text, QStringLiteral("'x' is not a valid integer value."));
        QCOMPARE(box.title, QStringLiteral("Vantorel_lite"));
        QCOMPARE(box.icon, QMessageBox::Critical);
        // The address is written before the lookup and the time after it. When the lookup fails
        // the address is therefore there, while the time label still has just its caption.
        QCOMPARE(IpLbl->text(), QStringLiteral(u"IP адрес:   192.0.2.x"));
        QCOMPARE(TimeLbl->text(), QStringLiteral(u"Время:   "));
    }

    void commandStatesInBothMenus() {
        VisitLog log;
        // A port found free at run time, so that starting does not collide with a service on the
        // machine.
        log.settingsToChange().ListenPort = freePort();
        Intake intake(log);
        TForm1 w(log, intake, lookup_);
        auto* N6 = control<QAction>(w, "N6");
        auto* N7 = control<QAction>(w, "N7");
        auto* N18 = control<QAction>(w, "N18");
        auto* N19 = control<QAction>(w, "N19");
        // The two start commands come first and the two stop commands after them, one of each pair
        // per menu. Both members of a pair must agree at every check.
        const auto state = [&] {
            return QList<bool>{N6->isEnabled(), N18->isEnabled(), N7->isEnabled(),
                               N19->isEnabled()};
        };
        QCOMPARE(state(), (QList<bool>{true, true, false, false}));
        // Started from one menu and stopped from the other, to show that a command in either menu
        // changes the state of both.
        N18->trigger();
        QVERIFY(intake.isListening());
        QCOMPARE(state(), (QList<bool>{false, false, true, true}));
        N7->trigger();
        QVERIFY(!intake.isListening());
        QCOMPARE(state(), (QList<bool>{true, true, false, false}));

        // Port 0 lets the system choose a free port, and the server holds it until the end of the
        // test, so the intake's attempt to listen there must fail.
        QTcpServer taken;
        QVERIFY(taken.listen(QHostAddress::AnyIPv4, 0));
        log.settingsToChange().ListenPort = taken.serverPort();
        // The port was changed while the intake was stopped, and the next start has to use the new
        // one: the box names it.
        const AnsweredBox box = answerBox([&] { N6->trigger(); });
        QVERIFY(box.shown);
        QCOMPARE(box.owner, &w);
        QCOMPARE(box.icon, QMessageBox::NoIcon);
        QCOMPARE(box.title, QStringLiteral("Vantorel_lite"));
        // The service's own text, then which listener and why.
        QVERIFY(box.text.startsWith(fromCp1251(Intake::startFailureText())));
        QVERIFY2(box.text.endsWith(
                     QStringLiteral(":%1: Address already in use)").arg(taken.serverPort())),
                 qPrintable(box.text));
        // After a failed start the window is as it was when stopped, and the user can try again.
        QCOMPARE(state(), (QList<bool>{true, true, false, false}));
    }

    void menusAsLaidOut() {
        VisitLog log;
        Intake intake(log);
        TForm1 w(log, intake, lookup_);
        auto* N18 = control<QAction>(w, "N18");
        auto* N19 = control<QAction>(w, "N19");
        auto* PopupMenu2 = control<QMenu>(w, "PopupMenu2");
        QStringList tray;
        // Separators are noted as "-", so the comparison covers the grouping of the entries as
        // well as their texts and order.
        for (const QAction* a : PopupMenu2->actions())
            tray.append(a->isSeparator() ? QStringLiteral("-") : a->text());
        QCOMPARE(tray, (QStringList{QStringLiteral(u"Окно"), QStringLiteral("-"),
                                    QStringLiteral(u"Старт"), QStringLiteral(u"Стоп"),
                                    QStringLiteral("-"), QStringLiteral(u"Выход")}));
        QVERIFY(!N18->icon().isNull() && !N19->icon().isNull());
    }

    void trayMinimiseRestoreAndClose() {
        VisitLog log;
        Intake intake(log);
        TForm1 w(log, intake, lookup_);
        auto* N16 = control<QAction>(w, "N16");
        auto* N21 = control<QAction>(w, "N21");
        auto* tray = new FakeTray;
        w.setTray(tray);
        w.show();
        // The window has to be on the screen first, otherwise there would be nothing to minimise.
        QVERIFY(QTest::qWaitForWindowExposed(&w));

        // The second round shows that a restored window can go to the tray again, and that the
        // icon is added anew.
        for (int round = 0; round < 2; ++round) {
            w.showMinimized();
            // The window hides some time after showMinimized returns, so the check is repeated
            // while events are handled.
            QTRY_VERIFY(!w.isVisible());
            QCOMPARE(tray->codes.last(), int(TrayIcon::Add));
            Q_EMIT tray->activated(QSystemTrayIcon::DoubleClick);
            QVERIFY(w.isVisible());
            QVERIFY(!w.isMinimized());
            QCOMPARE(tray->codes.last(), int(TrayIcon::Modify));
        }
        // A single click does nothing: the list still holds the two rounds alone, Add (1) and
        // Modify (3) in turn.
        Q_EMIT tray->activated(QSystemTrayIcon::Trigger);
        QCOMPARE(tray->codes, (QList<int>{1, 3, 1, 3}));

        w.showMinimized();
        QTRY_VERIFY(!w.isVisible());
        // The menu command brings the window back just as the double click does.
        N16->trigger();
        QVERIFY(w.isVisible());

        w.showMinimized();
        QTRY_VERIFY(!w.isVisible());
        // The spy is made before the command, since it counts only signals sent after it exists.
        QSignalSpy closed(&w, &TForm1::closed);
        N21->trigger();
        QCOMPARE(closed.size(), 1);
        // Closing from the tray has to take the icon away as its last message to the tray.
        QCOMPARE(tray->codes.last(), int(TrayIcon::Delete));
    }

    // A new log empties the list and the report; an archived log shows
    // read-only, its folder in the title, while the live log goes on, and
    // one click brings the live log back. VANTOREL_UI_SHOT=FILE keeps a
    // picture of the archive view.
    void archiveShownReadOnly() {
        QTemporaryDir dir;
        VisitLog log;
        // The folder is set before the stores are loaded, so that the log reads and writes in the
        // temporary folder.
        log.setLogFolder(dir.path());
        log.LoadStores();
        addVisit(log, "192.0.2.1", "Host: a\r\n");
        addVisit(log, "192.0.2.2", "Host: b\r\n");
        Intake intake(log);
        TForm1 w(log, intake, lookup_);
        w.show();
        auto* MainInfo = control<QTableView>(w, "MainInfo");
        auto* IpLbl = control<QLabel>(w, "IpLbl");
        auto* back = control<QPushButton>(w, "BackToLog");
        MainInfo->selectRow(1);
        QCOMPARE(IpLbl->text(), QStringLiteral(u"IP адрес:   192.0.2.2"));

        // Made before startNewLog, because the archive's folder is known to the test only as the
        // argument of this signal.
        QSignalSpy switched(&log, &VisitLog::logSwitched);
        QVERIFY(log.startNewLog());
        const QString archive = switched.first().first().toString();
        QCOMPARE(MainInfo->model()->rowCount(), 0);
        QCOMPARE(IpLbl->text(), QStringLiteral(u"IP адрес:   "));
        // The first visit of the new log. It comes while the archive is not yet shown, so the live
        // log has one row when the view changes.
        addVisit(log, "198.51.100.5", "Host: live\r\n");

        const auto visitFile = [&archive] {
            QFile file(archive + QStringLiteral("/info.xml"));
            return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
        };
        const QByteArray before = visitFile();
        QVERIFY(before.contains("192.0.2.2"));
        QVERIFY(w.showArchive(archive));
        QVERIFY(w.windowTitle().contains(archive));
        QVERIFY(back->isVisible());
        QCOMPARE(MainInfo->model()->rowCount(), 2);
        // An archived visit can be selected and reported like a live one.
        MainInfo->selectRow(1);
        QCOMPARE(IpLbl->text(), QStringLiteral(u"IP адрес:   192.0.2.2"));
        addVisit(log, "198.51.100.6", "Host: live\r\n"); // the live log goes on unseen
        QCOMPARE(MainInfo->model()->rowCount(), 2);
        if (const QString shot = qEnvironmentVariable("VANTOREL_UI_SHOT"); !shot.isEmpty())
            w.grab().save(shot);

        QTest::mouseClick(back, Qt::LeftButton);
        QCOMPARE(w.windowTitle(), QStringLiteral("Vantorel_lite"));
        QVERIFY(!back->isVisible());
        QCOMPARE(MainInfo->model()->rowCount(), 2);
        // The archive and the live log both have two rows by now, so the count alone could not
        // tell them apart; the address in the second row can.
        QCOMPARE(MainInfo->model()->index(1, 1).data().toString(), QStringLiteral("198.51.100.6"));
        // The archive's file is the same byte for byte after being shown, selected in and left.
        QCOMPARE(visitFile(), before);
    }

    void withoutTrayMinimiseIsMinimise() {
        VisitLog log;
        Intake intake(log);
        TForm1 w(log, intake, lookup_);
        auto* tray = new FakeTray;
        // Set before setTray, so the window finds no tray when it is handed the object.
        tray->available = false;
        w.setTray(tray);
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        w.showMinimized();
        // Gives a wrongly scheduled hide the chance to happen before the window is checked to be
        // still visible.
        QCoreApplication::processEvents();
        QVERIFY(w.isVisible());
        QVERIFY(w.isMinimized());
        // Without a tray the window must not send the icon a single code, not even one to remove
        // it.
        QVERIFY(tray->codes.isEmpty());
    }
};

// Widgets need a QApplication, which this macro creates, unlike the guiless and appless ones.
QTEST_MAIN(TestMainWindow)
#include "test_main_window.moc"
