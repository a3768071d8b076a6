/*
 * Checks the route drawing of RouteMapPicture, and the view that shows it, mostly by reading
 * single pixels. MapFixture supplies a small map and the geo tables, route() turns text into a hop
 * record, and drawRoute() passes its hops to DrawHop in order. A new picture starts with the
 * built-in map, so tests that compare against the fixture's map call ResetMap first. The picture
 * remembers the last point drawn between DrawHop calls, so the order of hops decides which lines
 * appear.
 */
#include "tests/map_fixture.h"

#include "core/failure.h"
#include "report/geo_lookup.h"
#include "ui/route_map_picture.h"
#include "ui/route_map_view.h"

#include <QDateTime>
#include <QFile>
#include <QFrame>
#include <QSignalSpy>
#include <QTest>
#include <QToolButton>
#include <QtMath>

using namespace vantorel;
using namespace Qt::StringLiterals;

class TestRouteMap : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void drawsRoute_data();
    void drawsRoute();
    void unplacedHopsDrawNothing_data();
    void unplacedHopsDrawNothing();
    void labelsOfClosePlaces();
    void resetMapReplacesDrawingAndState();
    void resetMapFailureKeepsOldPicture();
    void resetMapTakesAChangedFile();
    void markingInvertsAndRestores();
    void markingNothingOrAnUnreadableAddress();
    void builtInMapIsTheShippedOne();
    void viewZoomsPansAndShowsRouteAtFitSize();
};

namespace {

// Hops as "nom address", separated by "; ".
TRouteRecord route(const QString& text) {
    TRouteRecord r;
    // Splitting an empty string gives one empty part, not an empty list, and parts[1] would then
    // be out of range. An empty text therefore has to be caught here to give a record without
    // hops.
    const QStringList hops = text.isEmpty() ? QStringList() : text.split(u"; "_s);
    for (int k = 0; k < hops.size(); ++k) {
        const QStringList parts = hops[k].split(u' ');
        r.set(k, parts[0].toLatin1(), parts[1].toLatin1(), {});
    }
    return r;
}

// As the report does: every listed hop in slot order.
void drawRoute(RouteMapPicture& picture, const TRouteRecord& r, const GeoTables& geo) {
    // The first slot with an empty Nom ends the route. Hops without a place are passed on too, so
    // it is DrawHop that has to cope with a code that has no point.
    for (int k = 0; k < HopSlots && !r[k].Nom.isEmpty(); ++k) {
        const QByteArray code = geo.LocateIP(r[k].Ip);
        picture.DrawHop(code, geo.PlaceName(code));
    }
}

bool isRed(QRgb c) {
    return c == QColor(Qt::red).rgb();
}

// Some pixel within one pixel of `at` is red: round caps and rasterisation
// may move an edge by one.
bool redNear(const QImage& image, QPoint at) {
    // The point must lie at least one pixel inside the image, since QImage::pixel is undefined
    // outside it.
    for (int dy = -1; dy <= 1; ++dy)
        for (int dx = -1; dx <= 1; ++dx)
            if (isRed(image.pixel(at + QPoint(dx, dy))))
                return true;
    return false;
}

QRgb inverse(QRgb c) {
    return qRgb(255 - qRed(c), 255 - qGreen(c), 255 - qBlue(c));
}

} // namespace

void TestRouteMap::drawsRoute_data() {
    QTest::addColumn<QString>("hops");
    QTest::addColumn<QList<QPoint>>("redPoints");
    QTest::addColumn<QList<QPoint>>("seaPoints");

    const QPoint city = MapFixture::City;
    const QPoint country1 = MapFixture::Country1;
    const QPoint country2 = MapFixture::Country2;
    const QPoint ringTop(0, -5);
    QTest::newRow("line between two placed hops, circles at each point")
        << u"0 10.0.0.1; 1 10.0.1.1"_s
        << QList<QPoint>{(city + country1) / 2, city + ringTop, country1 + ringTop,
                         country2 + ringTop}
        << QList<QPoint>{city / 2};
    // A real route's first hops are private gateways: no line comes from the
    // picture's corner, where none of them is.
    QTest::newRow("unplaced first hops: the route starts at the first placed one")
        << u"0 192.168.0.1; 1 10.0.2.1; 2 10.0.0.1; 3 10.0.1.1"_s
        << QList<QPoint>{(city + country1) / 2, city + ringTop}
        << QList<QPoint>{city / 2, city / 10, QPoint(1, 1)};
    // The placed hop is in slot 1 here, so starting afresh has to depend on nothing having been
    // drawn yet, not on the slot number.
    QTest::newRow("first placed hop with two points: each point starts afresh")
        << u"0 192.168.0.1; 1 10.0.1.1"_s << QList<QPoint>{country1 + ringTop, country2 + ringTop}
        << QList<QPoint>{(country1 + country2) / 2, country1 / 2};
    // The city is already the last point, so the pen goes from the city to Country1 and on to
    // Country2. The middle of that second leg is red here, while the same pixel must stay sea in
    // the rows where this code comes first.
    QTest::newRow("a code with two points: joined from the earlier to the later")
        << u"0 10.0.0.1; 1 10.0.1.1"_s << QList<QPoint>{(country1 + country2) / 2}
        << QList<QPoint>{};
    QTest::newRow("hop 0 with two points: each point starts afresh")
        << u"0 10.0.1.1"_s << QList<QPoint>{country1 + ringTop, country2 + ringTop}
        << QList<QPoint>{(country1 + country2) / 2, country1 / 2};
    // The hop without a point must leave the remembered position alone: the line runs from the
    // city in slot 0 straight to Country1 in slot 2.
    QTest::newRow("an unplaced hop between: joined to the last point drawn")
        << u"0 10.0.0.1; 1 10.0.2.1; 2 10.0.1.1"_s << QList<QPoint>{(city + country1) / 2}
        << QList<QPoint>{};
}

void TestRouteMap::drawsRoute() {
    QFETCH(QString, hops);
    QFETCH(QList<QPoint>, redPoints);
    QFETCH(QList<QPoint>, seaPoints);
    MapFixture fixture;
    RouteMapPicture picture(fixture.geo);
    picture.ResetMap();
    drawRoute(picture, route(hops), fixture.geo);

    const QImage& drawn = picture.picture();
    for (const QPoint& at : redPoints)
        QVERIFY2(redNear(drawn, at),
                 qPrintable(QStringLiteral("(%1, %2)").arg(at.x()).arg(at.y())));
    // The extra point is appended to the fetched copy, so rows with an empty list still check one
    // pixel of untouched sea.
    for (const QPoint& at : seaPoints << QPoint(190, 95))
        QCOMPARE(drawn.pixel(at), MapFixture::Sea.rgb());
    // Inside the last circle the brush shows: a white disc.
    const QPoint lastPoint = hops.endsWith(u"10.0.1.1") ? MapFixture::Country2 : MapFixture::City;
    // The offset is about 2.8 pixels from the centre, well inside the ring that is probed 5 pixels
    // out.
    QCOMPARE(drawn.pixel(lastPoint + QPoint(-2, -2)), QColor(Qt::white).rgb());
}

void TestRouteMap::unplacedHopsDrawNothing_data() {
    QTest::addColumn<QString>("hops");
    QTest::newRow("empty route") << u""_s;
    QTest::newRow("code without a point") << u"0 10.0.2.1"_s;
    QTest::newRow("address not located") << u"0 192.168.0.1; 1 172.16.0.1"_s;
}

void TestRouteMap::unplacedHopsDrawNothing() {
    QFETCH(QString, hops);
    MapFixture fixture;
    RouteMapPicture picture(fixture.geo);
    picture.ResetMap();
    drawRoute(picture, route(hops), fixture.geo);
    // Comparing whole images also catches a stray circle or name, which probing single points
    // could miss.
    QCOMPARE(picture.picture(), fixture.map);
}

// Names are dark text on white boxes. Hops of one place share one name; the
// name of a place close to another goes aside, so that the first stays whole.
void TestRouteMap::labelsOfClosePlaces() {
    MapFixture fixture;
    // Each call draws on a picture of its own, so the images differ only by their hops. The image
    // is returned by value and stays valid after the local picture is gone.
    const auto drawn = [&](const QString& hops) {
        RouteMapPicture picture(fixture.geo);
        picture.ResetMap();
        drawRoute(picture, route(hops), fixture.geo);
        return picture.picture();
    };
    const QImage town = drawn(u"0 10.0.0.1"_s);
    QCOMPARE(drawn(u"0 10.0.0.1; 1 10.0.0.2"_s), town);

    const QImage both = drawn(u"0 10.0.0.1; 1 10.0.3.1"_s);
    // Red lines and rings have a red value of 255, so they do not count as text.
    const auto isText = [](QRgb c) { return qRed(c) < 128 && qGreen(c) < 128 && qBlue(c) < 128; };
    int townText = 0, bothText = 0, covered = 0;
    for (int y = 0; y < 120; ++y) {
        for (int x = 0; x < 200; ++x) {
            // The village's circle and the line to it may cross the town's name.
            const bool byTheVillage = (QPoint(x, y) - MapFixture::Village).manhattanLength() <= 12;
            if (isText(town.pixel(x, y))) {
                ++townText;
                // Counts pixels of the town's name that changed when the village was added. A
                // change at offset (6, 6) from the village is excused, since 6 + 6 = 12, but one
                // at (7, 6) is not.
                covered += !byTheVillage && both.pixel(x, y) != town.pixel(x, y);
            }
            bothText += isText(both.pixel(x, y));
        }
    }
    // Without a minimum of text, a missing name would let the check for covered pixels pass with
    // nothing to compare.
    QVERIFY(townText > 20);
    QCOMPARE(covered, 0);
    QVERIFY2(bothText > townText * 3 / 2, "the village's name is there too");
}

void TestRouteMap::resetMapReplacesDrawingAndState() {
    MapFixture fixture;
    RouteMapPicture picture(fixture.geo);
    QSignalSpy changed(&picture, &RouteMapPicture::pictureChanged);
    picture.ResetMap();
    QCOMPARE(picture.picture(), fixture.map);
    QCOMPARE(changed.count(), 1);

    // Marking leaves the inverting pen set; a reset brings back the plain pen.
    const TRouteRecord r = route(u"0 10.0.0.1; 1 10.0.1.1"_s);
    drawRoute(picture, r, fixture.geo);
    picture.TraceViewChange(0, r);
    picture.ResetMap();
    QCOMPARE(picture.picture(), fixture.map);
    drawRoute(picture, r, fixture.geo);
    QVERIFY(redNear(picture.picture(), (MapFixture::City + MapFixture::Country1) / 2));
}

void TestRouteMap::resetMapFailureKeepsOldPicture() {
    MapFixture fixture;
    RouteMapPicture picture(fixture.geo);
    picture.ResetMap();
    drawRoute(picture, route(u"0 10.0.0.1; 1 10.0.1.1"_s), fixture.geo);
    const QImage drawn = picture.picture();

    fixture.removeMap();
    // The map was loaded once before, so an earlier load must not hide the missing file. The
    // second attempt shows that a failed reset leaves nothing behind that changes the next one.
    for (int attempt = 0; attempt < 2; ++attempt) {
        try {
            picture.ResetMap();
            QFAIL("no failure");
        } catch (const Failure& failure) {
            QCOMPARE(failure.text(), QByteArray("Cannot open file ./Data/Geo/BluePlanet.bmp"));
        }
        QCOMPARE(picture.picture(), drawn);
    }
}

void TestRouteMap::resetMapTakesAChangedFile() {
    MapFixture fixture;
    RouteMapPicture picture(fixture.geo);
    picture.ResetMap();
    QCOMPARE(picture.picture(), fixture.map);

    // The file replaced by another map of the same size: the next report
    // shows the new one.
    QImage other(fixture.map.size(), QImage::Format_RGB32);
    other.fill(QColor(200, 180, 120));
    const QString file = RouteMapPicture::mapFile();
    QVERIFY(other.save(file, "BMP"));
    QFile changed(file);
    QVERIFY(changed.open(QIODevice::ReadWrite));
    // Both files hold maps of the same size and may be written within one step of the file
    // system's clock. Moving the time ten seconds ahead makes sure that it differs from the first
    // file's. setFileTime needs the file to be open.
    QVERIFY(changed.setFileTime(QDateTime::currentDateTime().addSecs(10),
                                QFileDevice::FileModificationTime));
    changed.close();
    picture.ResetMap();
    QCOMPARE(picture.picture(), other);
}

void TestRouteMap::markingInvertsAndRestores() {
    MapFixture fixture;
    RouteMapPicture picture(fixture.geo);
    picture.ResetMap();
    const TRouteRecord r = route(u"0 10.0.0.1; 1 10.0.1.1"_s);
    drawRoute(picture, r, fixture.geo);
    const QImage before = picture.picture();

    // The spot is 16 pixels across; its name covers the quarter below and
    // right of the point, so the spot is read in the other three.
    const QPoint city = MapFixture::City;
    // With a radius of 8, (-5, -5) is about 7.1 from the centre and so inside; the outside points
    // are 9 away.
    const QList<QPoint> inSpot{city + QPoint(-5, -5), city + QPoint(-7, 0), city + QPoint(0, -7),
                               city + QPoint(5, -5), city + QPoint(-5, 5)};
    const QList<QPoint> outside{city + QPoint(-9, 0), city + QPoint(0, -9)};

    picture.TraceViewChange(0, r);
    const QImage marked = picture.picture();
    for (const QPoint& at : inSpot)
        QCOMPARE(marked.pixel(at), inverse(before.pixel(at)));
    for (const QPoint& at : outside)
        QCOMPARE(marked.pixel(at), before.pixel(at));
    // The name in blue, written at the point.
    bool blue = false;
    for (int y = city.y(); y < city.y() + 16; ++y)
        for (int x = city.x(); x < city.x() + 40; ++x)
            blue = blue || marked.pixel(x, y) == QColor(Qt::blue).rgb();
    QVERIFY(blue);

    // Another hop, marked at both its points; then the first one again.
    picture.TraceViewChange(1, r);
    for (const QPoint& point : {MapFixture::Country1, MapFixture::Country2})
        QCOMPARE(picture.picture().pixel(point + QPoint(-5, -5)),
                 inverse(before.pixel(point + QPoint(-5, -5))));
    // Marking the same hop again inverts its spot a second time, and 255 - (255 - c) gives c back.
    picture.TraceViewChange(0, r);
    for (const QPoint& at : inSpot)
        QCOMPARE(picture.picture().pixel(at), before.pixel(at));
}

void TestRouteMap::markingNothingOrAnUnreadableAddress() {
    MapFixture fixture;
    RouteMapPicture picture(fixture.geo);
    picture.ResetMap();
    // Created after the reset, so that the reset's own signal is not counted.
    QSignalSpy changed(&picture, &RouteMapPicture::pictureChanged);

    // An index of -1 stands for no hop and must return quietly; the unreadable address must throw
    // before a pixel changes or a signal is sent.
    picture.TraceViewChange(-1, route(u"0 10.0.0.1"_s));
    QVERIFY_THROWS_EXCEPTION(Failure, picture.TraceViewChange(0, route(u"0 10.x.0.1"_s)));
    QCOMPARE(changed.count(), 0);
    QCOMPARE(picture.picture(), fixture.map);

    // A hop the report cannot place is listed but not drawn.
    VisitTables tables;
    tables.Visits.at(0).IP = "10.0.0.9";
    tables.Routes.at(0).set(0, "0", "10.x.0.1", {});
    // The address that made TraceViewChange throw now goes through the report, which must keep the
    // failure to itself and still return the hop's row.
    const VisitReport report = buildMappedReport(tables, 0, GeoLookup(fixture.geo), picture);
    QCOMPARE(report.TraceView.size(), 1);
    QCOMPARE(picture.picture(), fixture.map);
}

void TestRouteMap::builtInMapIsTheShippedOne() {
    MapFixture fixture;
    const RouteMapPicture picture(fixture.geo);
    const QImage shipped(QStringLiteral(VANTOREL_DATA_DIR "/Data/Geo/BluePlanet.bmp"));
    // An image that failed to load has size 0 x 0, so this stops the test before the pixels are
    // compared. The file has 8 bits per pixel and the picture 32, hence the conversion below.
    QCOMPARE(shipped.size(), QSize(1536, 768));
    QCOMPARE(shipped.depth(), 8);
    QCOMPARE(picture.picture(), shipped.convertToFormat(QImage::Format_RGB32));
}

void TestRouteMap::viewZoomsPansAndShowsRouteAtFitSize() {
    MapFixture fixture;
    RouteMapPicture picture(fixture.geo); // the built-in map, 1536 x 768
    RouteMapView view(picture);
    view.show();
    QWidget* image = view.image4();
    QCOMPARE(view.karta()->geometry(), QRect(0, 24, 457, 225));
    QCOMPARE(image->geometry(), QRect(0, 0, 465, 225));

    view.speedButton(1)->click();
    QCOMPARE(image->geometry(), QRect(0, 0, 765, 382));
    view.speedButton(4)->click();
    QCOMPARE(image->geometry(), QRect(0, 0, 1536, 768));
    QTest::mousePress(image, Qt::LeftButton, {}, QPoint(300, 200));
    QTest::mouseMove(image, QPoint(250, 180));
    QTest::mouseRelease(image, Qt::LeftButton, {}, QPoint(250, 180));
    QCOMPARE(image->geometry(), QRect(-50, -20, 1536, 768));

    // Following the page: the panel and the image grow with the view.
    view.resize(557, 349);
    // The panel starts 24 pixels down, so a view height of 349 leaves it 325. It grows by 100 both
    // ways and the image by the same amount: 1536 + 100 and 768 + 100.
    QCOMPARE(view.karta()->size(), QSize(557, 325));
    QCOMPARE(image->size(), QSize(1636, 868));

    // Back at the page's size the panel is 457 x 225 again, which the fit button then gives the
    // image.
    view.resize(RouteMapView::PageRect.size());
    view.speedButton(3)->click();
    QCOMPARE(image->geometry(), QRect(0, 0, 457, 225));

    // At the fit size the red route still shows, unbroken, between its two
    // points: every screen column along it has a reddish pixel near the line.
    drawRoute(picture, route(u"0 10.0.0.1; 1 10.0.1.1"_s), fixture.geo);
    const QImage shown = image->grab().toImage();
    // Map pixels are scaled to the widget by about 0.30 across and 0.29 down; a map x of 100 lands
    // near column 29.8. At this scale a thin line could break up when pixels are skipped.
    const QPointF from(MapFixture::City.x() * 457.0 / 1536, MapFixture::City.y() * 225.0 / 768);
    const QPointF to(MapFixture::Country1.x() * 457.0 / 1536,
                     MapFixture::Country1.y() * 225.0 / 768);
    // Three columns are left out at each end to stay clear of the circles, whose radius of 5
    // shrinks to about 1.5. The first point must lie left of the second, or the loop checks
    // nothing.
    for (int x = qCeil(from.x()) + 3; x < qFloor(to.x()) - 3; ++x) {
        const int y = qRound(from.y() + (x - from.x()) * (to.y() - from.y()) / (to.x() - from.x()));
        bool reddish = false;
        for (int dy = -2; dy <= 2; ++dy) {
            const QColor c = shown.pixelColor(x, y + dy);
            // Scaling mixes the line's red with the map, so pure red cannot be expected. (200,
            // 130, 130) counts as reddish, (200, 150, 100) does not, because green is within 60 of
            // red.
            reddish = reddish || (c.red() > c.green() + 60 && c.red() > c.blue() + 60);
        }
        QVERIFY2(reddish, qPrintable(QStringLiteral("column %1").arg(x)));
    }
}

// Widgets and text painting need a running application object.
QTEST_MAIN(TestRouteMap)
#include "test_route_map.moc"
