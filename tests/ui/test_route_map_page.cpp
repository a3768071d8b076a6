#include "tests/map_fixture.h"

#include "tests/ui/ui_test_support.h"

#include "core/visit_log.h"
#include "intake/intake.h"
#include "report/geo_lookup.h"
#include "tests/visit_log_access.h"
#include "ui/main_window.h"
#include "ui/report_page.h"
#include "ui/route_map_page.h"
#include "ui/route_map_view.h"

#include <QApplication>
#include <QMessageBox>
#include <QTableView>
#include <QTableWidget>
#include <QTest>
#include <QTimer>
#include <QToolButton>

#include <memory>

using namespace vantorel;

// The map on the main window's route page, driven by the report and the
// route list.
class TestRouteMapPage : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase() { QApplication::setApplicationName(QStringLiteral("Vantorel_lite")); }
    void reportDrawsAndRouteListMarks();
    void missingMapGivesOneErrorBoxAtATime();
    void unreadableHopGoesToTheErrorBoxWhenMarked();
};

namespace {

// One visit whose route goes from the city to the country.
void addVisit(VisitLog& log) {
    TVisitRecord visit;
    visit.IP = "10.0.0.9";
    const int p = log.tables().VisitIndex + 1;
    TRouteRecord& route = VisitLogTestAccess::tables(log).Routes.at(p);
    route.set(0, "0", "10.0.0.1", {});
    route.set(1, "1", "10.0.1.1", {});
    log.openVisit(visit);
}

QImage pictureOf(const RouteMapView& view) {
    return view.image4()->grab().toImage();
}

// The main window over the visit of addVisit(), its map on the route page.
// Change the fixture or the visit before open().
struct RoutePage {
    MapFixture fixture;
    VisitLog log;
    Intake intake{log};
    GeoLookup lookup{fixture.geo};
    std::unique_ptr<TForm1> form;
    QTableView* MainInfo = nullptr;
    QTableWidget* TraceView = nullptr;
    RouteMapView* view = nullptr;

    RoutePage() { addVisit(log); }

    void open() {
        form = std::make_unique<TForm1>(log, intake, lookup);
        MainInfo = control<QTableView>(*form, "MainInfo");
        TraceView = control<QTableWidget>(*form, "TraceView");
        view = addRouteMap(*form, fixture.geo);
        form->visitsLoaded();
        form->show();
    }
};

} // namespace

void TestRouteMapPage::reportDrawsAndRouteListMarks() {
    RoutePage page;
    page.open();
    QCOMPARE(page.view->parentWidget(), page.form->routePage());
    QCOMPARE(page.view->image4()->size(), QSize(465, 225));

    page.MainInfo->selectRow(0);
    QCOMPARE(page.TraceView->rowCount(), 2);
    // Full size shows the picture's own pixels: the fixture's map with the
    // red line from the city to the country.
    page.view->speedButton(4)->click();
    QImage shown = pictureOf(*page.view);
    const QPoint middle = (MapFixture::City + MapFixture::Country1) / 2;
    QCOMPARE(shown.pixelColor(middle), QColor(Qt::red));
    const QPoint inSpot = MapFixture::City + QPoint(-5, -5);
    QCOMPARE(shown.pixelColor(inSpot), MapFixture::Sea);

    page.TraceView->selectRow(0);
    shown = pictureOf(*page.view);
    QCOMPARE(shown.pixel(inSpot), qRgb(255 - MapFixture::Sea.red(), 255 - MapFixture::Sea.green(),
                                       255 - MapFixture::Sea.blue()));

    // The next report starts from a fresh picture.
    page.MainInfo->clearSelection();
    page.MainInfo->selectRow(0);
    QCOMPARE(pictureOf(*page.view).pixelColor(inSpot), MapFixture::Sea);
}

void TestRouteMapPage::missingMapGivesOneErrorBoxAtATime() {
    RoutePage page;
    page.fixture.removeMap();
    page.open();

    int boxesAtOnce = 0;
    QString text;
    QTimer::singleShot(0, [&] {
        auto* first = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!first)
            return;
        boxesAtOnce = 1;
        text = first->text();
        // A second box, if the rebuilds below opened one, is counted and
        // answered from its own event loop.
        QTimer::singleShot(0, [&, first] {
            auto* other = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (other && other != first) {
                ++boxesAtOnce;
                other->accept();
            }
        });
        // Workers' results for the selected visit rebuild its report.
        Q_EMIT page.log.visitChanged(0);
        Q_EMIT page.log.visitChanged(0);
        QCoreApplication::processEvents();
        first->accept();
    });
    page.MainInfo->selectRow(0);
    QCoreApplication::processEvents();

    QCOMPARE(boxesAtOnce, 1);
    QCOMPARE(text, QStringLiteral("Cannot open file ./Data/Geo/BluePlanet.bmp."));
    // The report stopped at the map: its route list stays empty.
    QCOMPARE(page.TraceView->rowCount(), 0);
}

void TestRouteMapPage::unreadableHopGoesToTheErrorBoxWhenMarked() {
    RoutePage page;
    TRouteRecord& route = VisitLogTestAccess::tables(page.log).Routes.at(0);
    route.set(1, route[1].Nom, "10.0.x.1", route[1].Time);
    page.open();
    page.MainInfo->selectRow(0);
    // The report lists the hop it could not place, and stops there.
    QCOMPARE(page.TraceView->rowCount(), 2);
    const QImage before = pictureOf(*page.view);

    QString text;
    QTimer::singleShot(0, [&] {
        if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
            text = box->text();
            box->accept();
        }
    });
    page.TraceView->selectRow(1);
    QCoreApplication::processEvents();
    QCOMPARE(text, QStringLiteral("'x' is not a valid integer value."));
    QCOMPARE(pictureOf(*page.view), before);
}

QTEST_MAIN(TestRouteMapPage)
#include "test_route_map_page.moc"
