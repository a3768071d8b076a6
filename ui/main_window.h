#pragma once

#include "report/route_map.h"

#include <QMainWindow>
#include <QSystemTrayIcon>

#include <memory>

class QAction;
class QLabel;
class QMenu;
class QPlainTextEdit;
class QPushButton;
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
class Intake;
class VisitLog;
struct VisitTables;

// The main window: the visit list on the left, the report of the selected
// visit on five pages on the right, the menus, the status panel and the tray.
class TForm1 : public QMainWindow {
    Q_OBJECT
public:
    TForm1(VisitLog& log, Intake& intake, const PlaceLookup& lookup, QWidget* parent = nullptr);
    ~TForm1() override;

    // After visits were loaded into the tables without a row of their own in
    // the list: they appear in it at once.
    void visitsLoaded();
    // The three settings dialogs, hidden until the "Настройка" menu shows
    // them; made once the run's settings are final, as their fields start
    // from them.
    void createDialogs();

    // The route page and its map, whose view plugs in here.
    ReportPage* routePage() const { return TabSheet3_; }
    void setRouteMap(RouteMap* map) { map_ = map; }
    int selectedVisit() const;

    // The tables the list and the report show: the live log's, or those of
    // the archived log opened for reading.
    const VisitTables& shownTables() const;
    // Shows the log in `folder` read-only, its folder in the title; the live
    // log goes on meanwhile. False (an error box said why) when it cannot be
    // read at all.
    bool showArchive(const QString& folder);
    // Back to the live log.
    void showLiveLog();

    // Replaces the desktop's tray (for a desktop without one, and tests).
    void setTray(TrayIcon* tray);

    // The change event of the visit list `MainInfo`: rebuilds the whole report
    // (and the route map) for the visit selected at that moment.
    void MainInfoChange();
    // The tray icon was clicked: a double click brings the window back.
    void TrayNotify(QSystemTrayIcon::ActivationReason reason);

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
    void buildStatusBar(); // the status line and the way back from an archive
    void showReport(const VisitReport& report);
    void showCommandState(bool started);
    void showWindowBack();
    void fitAddressColumn(int first, int last);

    VisitLog& log_;
    Intake& intake_; // the start and stop commands
    const PlaceLookup& lookup_;
    RouteMap* map_ = nullptr;
    VisitListModel* model_;
    std::unique_ptr<VisitLog> archive_; // the archived log shown, if any
    QPushButton* backButton_;           // back to the live log, while one is shown
    TrayIcon* tray_ = nullptr;
    bool errorBoxOpen_ = false;

    // The controls the window changes after building them; every control
    // carries its name as object name.
    QTableView* MainInfo_;     // the visit list, one row per visit
    QTabWidget* PageControl1_; // the five report pages
    QLabel* statusPanel_;      // the status bar's one panel
    ReportPage* TabSheet3_;    // the route page, where the map goes
    QLabel *TimeLbl_, *IpLbl_, *Addrlbl_, *Proxylbl_, *Tracelbl_, *Wholbl_, *Requestlbl_;
    QLabel *Headlbl_, *UsrAgentlbl_;       // the request headers, the browser line
    QTableWidget* TraceView_;              // the route list
    QPlainTextEdit *ProxyTxt_, *WhoisTxt_; // the environment, the whois answer
    QAction *N6_, *N7_;                    // "Старт", "Стоп" in the main menu
    QAction *N18_, *N19_;                  // "Старт", "Стоп" in the tray menu
    QMenu* PopupMenu2_;                    // the tray menu
    TForm2* Form2_ = nullptr;              // the service settings dialog
    TForm3* Form3_ = nullptr;              // the whois settings dialog
    TForm4* Form4_ = nullptr;              // the trace settings dialog
    bool hidingToTray_ = false;
};

} // namespace vantorel
