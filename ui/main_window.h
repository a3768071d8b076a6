#pragma once

#include "report/visit_report.h"

#include <QMainWindow>
#include <QSystemTrayIcon>

class QAction;
class QLabel;
class QMenu;
class QPlainTextEdit;
class QTableView;
class QTableWidget;
class QTabWidget;

namespace vantorel {

class ReportPage;
class TForm2;
class TForm3;
class TForm4;
class TrayIcon;
class VisitListModel;
class VisitLog;

// The main window: the visit list on the left, the report of the selected
// visit on five pages on the right, the menus, the status panel and the tray.
class TForm1 : public QMainWindow {
    Q_OBJECT
public:
    TForm1(VisitLog& log, const PlaceLookup& lookup, QWidget* parent = nullptr);
    ~TForm1() override;

    // After visits were loaded into the tables without a row of their own in
    // the list: they appear in it at once.
    void visitsLoaded();
    // The settings dialogs, hidden, created after the window as the program
    // entry does.
    void createDialogs();

    // The route page and its map, whose view plugs in here.
    ReportPage* routePage() const { return TabSheet3; }
    void setRouteMap(RouteMap* map) { map_ = map; }
    int selectedVisit() const;

    // Replaces the desktop's tray (for a desktop without one, and tests).
    void setTray(TrayIcon* tray);

    void MainInfoChange();
    void TrayNotify(QSystemTrayIcon::ActivationReason reason);

    // Controls and menu items, by the names the handlers use.
    QTableView* MainInfo;
    QTabWidget* PageControl1;
    QLabel* StatusPanel;
    ReportPage *TabSheet1, *TabSheet2, *TabSheet3, *TabSheet4, *TabSheet5;
    QLabel *TimeLbl, *IpLbl, *Addrlbl, *Proxylbl, *Tracelbl, *Wholbl, *Requestlbl;
    QLabel *Headlbl, *UsrAgentlbl;
    QTableWidget* TraceView;
    QPlainTextEdit *ProxyTxt, *WhoisTxt;
    QAction *N5, *N6, *N7, *N8, *WhoIs1, *email1, *raceRoute1, *N12, *N13;
    QMenu* PopupMenu1;
    QMenu* PopupMenu2;
    QAction *N16, *N18, *N19, *N21;
    TForm2* Form2 = nullptr;
    TForm3* Form3 = nullptr;
    TForm4* Form4 = nullptr;

Q_SIGNALS:
    // The main window closed: the program ends.
    void closed();
    // A hop row was selected in the route list (visit position, hop slot).
    void TraceViewChange(int visit, int hop);

protected:
    void changeEvent(QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    void buildPages();
    void buildMenus();
    void showReport(const VisitReport& report);
    void showCommandState(bool started);
    void showWindowBack();

    VisitLog& log_;
    const PlaceLookup& lookup_;
    RouteMap* map_ = nullptr;
    VisitListModel* model_;
    TrayIcon* tray_ = nullptr;
    bool errorBoxOpen_ = false;
    bool hidingToTray_ = false;
};

} // namespace vantorel
