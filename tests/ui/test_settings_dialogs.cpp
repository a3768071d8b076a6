/*
 * Drives the service, whois and trace dialogs through their own widgets and checks what reaches
 * the log's settings, the listener and the main window's menus. Each test builds its own VisitLog;
 * all but the last also build an Intake and a main window on it, and call createDialogs() before
 * they look the forms up by object name. A click that may open a message box goes through
 * answerBox, which queues the answer first, since a modal box would otherwise hold up the test.
 * The tests share only the empty geo tables.
 */
#include "ui_test_support.h"

#include "core/text.h"
#include "core/visit_log.h"
#include "geo/geo_tables.h"
#include "intake/intake.h"
#include "report/geo_lookup.h"
#include "ui/main_window.h"
#include "ui/service_dialog.h"
#include "ui/trace_dialog.h"
#include "ui/whois_dialog.h"

#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QtTest>

using namespace vantorel;

class TestSettingsDialogs : public QObject {
    Q_OBJECT
    GeoTables geo_;
    // Built from geo_, so it has to stay declared after it: members are initialised in the order
    // of their declaration.
    GeoLookup lookup_{geo_};

    // True only when both start actions can be chosen and both stop actions cannot, so a menu left
    // half updated counts as not stopped.
    bool stoppedState(const TForm1& w) {
        return control<QAction>(w, "N6")->isEnabled() && control<QAction>(w, "N18")->isEnabled() &&
               !control<QAction>(w, "N7")->isEnabled() && !control<QAction>(w, "N19")->isEnabled();
    }

private Q_SLOTS:
    // Runs once before the tests; the name set here is the title the refused service dialog's
    // message box is expected to carry.
    void initTestCase() { QApplication::setApplicationName(QStringLiteral("Vantorel_lite")); }

    void serviceDialogRefusesBadPorts_data() {
        QTest::addColumn<QString>("listen");
        QTest::addColumn<QString>("forward");
        QTest::addColumn<bool>("listenTaken");
        QTest::newRow("letter in the listen port")
            << QStringLiteral("80x0") << QStringLiteral("80") << false;
        // The listen port is good here and is stored before the forward port is found bad, so the
        // refused click still leaves ListenPort at 9.
        QTest::newRow("letters in the forward port")
            << QStringLiteral("9") << QStringLiteral("eighty") << true;
    }
    void serviceDialogRefusesBadPorts() {
        QFETCH(QString, listen);
        QFETCH(QString, forward);
        QFETCH(bool, listenTaken);
        VisitLog log;
        const qint32 port = freePort();
        log.settingsToChange().ListenPort = port;
        Intake intake(log);
        TForm1 w(log, intake, lookup_);
        w.createDialogs();
        auto* Form2 = control<TForm2>(w, "Form2");
        auto* Edit1 = control<QLineEdit>(*Form2, "Edit1");
        auto* Edit2 = control<QLineEdit>(*Form2, "Edit2");
        auto* Edit3 = control<QLineEdit>(*Form2, "Edit3");
        auto* Button1 = control<QPushButton>(*Form2, "Button1");
        auto* Button2 = control<QPushButton>(*Form2, "Button2");
        intake.StartListening();
        QVERIFY(intake.isListening());

        Form2->show();
        Edit1->setText(listen);
        Edit2->setText(forward);
        Edit3->setText(QStringLiteral("http://192.0.2.9"));
        // The click returns only after the box is closed; the timer queued by answerBox fires
        // inside the box's own event loop and presses OK.
        const AnsweredBox box = answerBox([&] { Button1->click(); });
        QVERIFY(box.shown);
        QCOMPARE(box.owner, Form2);
        QCOMPARE(box.text, QStringLiteral(u"Ошибочные данные"));
        QCOMPARE(box.title, QStringLiteral("Vantorel_lite"));
        QVERIFY(Form2->isVisible());
        QCOMPARE(log.settings().ListenPort, listenTaken ? 9 : port);
        // The address typed into Edit3 has not been applied: a bad port ends the work before it,
        // and the default stays.
        QCOMPARE(log.settings().ServerAddress, QByteArray("http://127.0.0.1"));
        // The listener is down, and the menus say so.
        QVERIFY(!intake.isListening());
        QVERIFY(stoppedState(w));

        // Closing with Button2 does not put the fields back; the refused text is still there when
        // the dialog is shown again.
        Button2->click();
        QVERIFY(!Form2->isVisible());
        Form2->show();
        QCOMPARE(Edit1->text(), listen);
    }

    void serviceDialogApplies() {
        VisitLog log;
        log.settingsToChange().ListenPort = freePort();
        Intake intake(log);
        TForm1 w(log, intake, lookup_);
        auto* N7 = control<QAction>(w, "N7");
        w.createDialogs();
        auto* Form2 = control<TForm2>(w, "Form2");
        auto* Edit2 = control<QLineEdit>(*Form2, "Edit2");
        auto* Edit1 = control<QLineEdit>(*Form2, "Edit1");
        auto* Edit4 = control<QLineEdit>(*Form2, "Edit4");
        auto* Button1 = control<QPushButton>(*Form2, "Button1");
        QCOMPARE(Edit2->text(), QStringLiteral("80"));

        // Stopped: applied, and it stays stopped.
        const qint32 next = freePort();
        Form2->show();
        Edit1->setText(QString::number(next));
        Edit4->setText(QStringLiteral(u"/cgi-bin/"));
        Button1->click();
        QVERIFY(!Form2->isVisible());
        QCOMPARE(log.settings().ListenPort, next);
        QCOMPARE(log.settings().ForwardPort, 80);
        QCOMPARE(log.settings().ScriptPath, QByteArray("/cgi-bin/"));
        QVERIFY(!intake.isListening());

        // Running: it runs again on the new port, "Стоп" stays enabled.
        intake.StartListening();
        QVERIFY(intake.isListening());
        QTcpServer old;
        // Asked for while the intake still listens on next, so the system cannot hand out that
        // same port again.
        const qint32 moved = freePort();
        Edit1->setText(QString::number(moved));
        // The dialog was hidden by the first apply; click() works on a hidden button all the same.
        Button1->click();
        QVERIFY(intake.isListening());
        QVERIFY(N7->isEnabled());
        // This server keeps next bound until the test ends, which is what makes the later attempt
        // to move back to it fail.
        QVERIFY(old.listen(QHostAddress::AnyIPv4, quint16(next))); // the old port is free
        QTcpServer probe;
        // A second listener is refused on moved, which shows that the intake really holds the port
        // and does not just report so.
        QVERIFY(!probe.listen(QHostAddress::AnyIPv4, quint16(moved)));

        // A port that cannot be had: the error box, the listener down, the
        // menus stopped, the dialog open.
        Form2->show();
        Edit1->setText(QString::number(next));
        const AnsweredBox box = answerBox([&] { Button1->click(); });
        QVERIFY(box.shown);
        QCOMPARE(box.icon, QMessageBox::Critical);
        QVERIFY(Form2->isVisible());
        QVERIFY(!intake.isListening());
        QVERIFY(stoppedState(w));
    }

    void whoisDialog_data() {
        QTest::addColumn<QString>("port");
        QTest::addColumn<int>("applied"); // 0: refused
        QTest::newRow("valid") << QStringLiteral("4343") << 4343;
        QTest::newRow("not a number") << QStringLiteral("4x") << 0;
        QTest::newRow("zero") << QStringLiteral("0") << 0;
        QTest::newRow("above 65535") << QStringLiteral("65536") << 0;
    }
    void whoisDialog() {
        QFETCH(QString, port);
        QFETCH(int, applied);
        VisitLog log;
        Intake intake(log);
        TForm1 w(log, intake, lookup_);
        w.createDialogs();
        auto* Form3 = control<TForm3>(w, "Form3");
        auto* Edit1 = control<QLineEdit>(*Form3, "Edit1");
        auto* Edit2 = control<QLineEdit>(*Form3, "Edit2");
        auto* Button1 = control<QPushButton>(*Form3, "Button1");
        QCOMPARE(Edit1->text(), QStringLiteral("whois.iana.org"));
        QCOMPARE(Edit2->text(), QStringLiteral("43"));
        Form3->show();
        Edit1->setText(QStringLiteral("whois.example"));
        Edit2->setText(port);
        // In the valid row no box opens; the queued timer then runs in processEvents, finds no
        // modal widget and leaves box.shown false.
        const AnsweredBox box = answerBox([&] { Button1->click(); });
        const Settings::WhoisServer server = log.settings().whoisServer();
        // The host is stored in every row, even when the port beside it is refused and stays at
        // 43.
        QCOMPARE(server.Host, QByteArray("whois.example"));
        QCOMPARE(server.Port, applied ? applied : 43);
        QCOMPARE(box.shown, !applied);
        QCOMPARE(Form3->isVisible(), !applied);
        if (!applied) {
            // Unlike the service dialog's, this box belongs to the main window and not to the
            // form.
            QCOMPARE(box.owner, &w);
            QCOMPARE(box.text, QStringLiteral(u"Ошибочные данные"));
        }
    }

    void traceDialogTakesEffectAtOnceAndCancelsToTheLastActivation() {
        VisitLog log;
        Settings& s = log.settingsToChange();
        Intake intake(log);
        TForm1 w(log, intake, lookup_);
        w.createDialogs();
        TForm4& d = *control<TForm4>(w, "Form4");
        auto* Trace1 = control<QRadioButton>(d, "Trace1");
        auto* hops = control<QSpinBox>(d, "hops");
        auto* Trace2 = control<QRadioButton>(d, "Trace2");
        auto* CountReq = control<QSpinBox>(d, "CountReq");
        auto* CountWait = control<QSpinBox>(d, "CountWait");
        auto* Button2 = control<QPushButton>(d, "Button2");
        QVERIFY(Trace1->isChecked());
        QCOMPARE(hops->value(), 30);

        d.show();
        // Activation is when the dialog takes the snapshot that Button2 goes back to, so the test
        // has to activate it explicitly and not only show it.
        QApplication::setActiveWindow(&d);
        Trace2->setChecked(true);
        QCOMPARE(s.Mode.load(), TraceMode::Step);
        CountReq->setValue(-7);
        QCOMPARE(s.CountReq.load(), -7);
        CountWait->setValue(2000000000);
        QCOMPARE(s.CountWait.load(), 2000000000);

        // Back from the main window: a new snapshot.
        QApplication::setActiveWindow(&w);
        // The snapshot now holds Step, -7, 2000000000 and 30 hops; the edits below are what the
        // cancel must undo.
        QApplication::setActiveWindow(&d);
        Trace1->setChecked(true);
        CountReq->setValue(9);
        // Empties the text inside the spin box, not its value; the setting must follow at once and
        // read 0.
        hops->findChild<QLineEdit*>()->clear();
        QCOMPARE(s.hops.load(), 0);
        QCOMPARE(s.Mode.load(), TraceMode::EchoReply);
        Button2->click();
        QVERIFY(!d.isVisible());
        QVERIFY(Trace2->isChecked());
        QCOMPARE(s.Mode.load(), TraceMode::Step);
        QCOMPARE(s.CountReq.load(), -7);
        QCOMPARE(s.CountWait.load(), 2000000000);
        QCOMPARE(s.hops.load(), 30);
    }

    void emptiedSpinFieldReadsZero() {
        VisitLog log;
        TForm4 d(log.settingsToChange(), nullptr);
        auto* CountReq = control<QSpinBox>(d, "CountReq");
        d.show();
        CountReq->setFocus();
        CountReq->findChild<QLineEdit*>()->clear();
        QCOMPARE(log.settings().CountReq.load(), 0);
        // Leaving the field does not bring the old value back.
        Q_EMIT CountReq->editingFinished();
        QTest::keyClick(CountReq, Qt::Key_Tab);
        QCOMPARE(log.settings().CountReq.load(), 0);
        QCOMPARE(TForm4::fieldValue(CountReq), 0);
    }
};

// Widgets need a QApplication, which this macro creates before the tests run.
QTEST_MAIN(TestSettingsDialogs)
#include "test_settings_dialogs.moc"
