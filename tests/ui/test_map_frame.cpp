/*
 * Runs scripted operator actions against a MapFrame and compares where the image ends up and
 * whether a drag is in progress. A row holds its actions as one string, which actions() splits and
 * hands to perform() one by one on a frame created for that row, so no position or drag carries
 * over between rows. Only the state after the last action is compared, so a row that needs a step
 * in the middle checked has to end there.
 */
#include "ui/map_frame.h"

#include <QTest>

using vantorel::MapFrame;
using namespace Qt::StringLiterals;

// Pan and zoom, as sequences of operator actions on a frame at its design
// sizes (panel 457 x 225, image 465 x 225 at 0, 0).
class TestMapFrame : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void actions_data();
    void actions();
};

namespace {

// Steps separated by "; ": "in", "out", "fit", "full", "down x y",
// "move x y", "up", "panel w h".
void perform(MapFrame& frame, const QString& action) {
    // Missing or non-numeric operands read as 0. An unknown word fails the test, but QFAIL returns
    // only from this function, so the caller's loop still runs the remaining actions.
    const QStringList words = action.split(QLatin1Char(' '));
    const int a = words.size() > 1 ? words[1].toInt() : 0;
    const int b = words.size() > 2 ? words[2].toInt() : 0;
    if (words[0] == u"in")
        frame.SpeedButton1Click();
    else if (words[0] == u"out")
        frame.SpeedButton2Click();
    else if (words[0] == u"fit")
        frame.SpeedButton3Click();
    else if (words[0] == u"full")
        frame.SpeedButton4Click();
    else if (words[0] == u"down")
        frame.image4MouseDown(a, b);
    else if (words[0] == u"move")
        frame.image4MouseMove(a, b);
    else if (words[0] == u"up")
        frame.image4MouseUp();
    else if (words[0] == u"panel")
        frame.setPanel(QSize(a, b));
    else
        QFAIL(qPrintable(action));
}

} // namespace

void TestMapFrame::actions_data() {
    QTest::addColumn<QString>("actions");
    QTest::addColumn<QRect>("image");
    QTest::addColumn<bool>("dragging");

    // Zoom: the height is half the width, halves rounded to the even neighbour.
    QTest::newRow("zoom in from design") << u"in"_s << QRect(0, 0, 765, 382) << false;
    QTest::newRow("zoom out from design") << u"out"_s << QRect(0, 0, 415, 208) << false;
    QTest::newRow("zoom in twice") << u"in; in"_s << QRect(0, 0, 1065, 532) << false;
    // Ten steps of 50 take the width from 465 to -35; half of that is -17.5, which rounds to the
    // even -18.
    QTest::newRow("zoom out has no lower limit")
        << u"out; out; out; out; out; out; out; out; out; out"_s << QRect(0, 0, -35, -18) << false;
    QTest::newRow("full size keeps left and top")
        << u"in; down 300 100; move 100 50; up; full"_s << QRect(-200, -50, 1536, 768) << false;
    QTest::newRow("fit moves to the corner")
        << u"full; down 300 100; move 100 50; up; fit"_s << QRect(0, 0, 457, 225) << false;

    // Pan.
    QTest::newRow("drag follows the mouse")
        << u"full; down 300 200; move 250 180"_s << QRect(-50, -20, 1536, 768) << true;
    QTest::newRow("drag stops before the left edge would reach 0")
        << u"full; down 300 200; move 250 180; move 350 200"_s << QRect(-50, -20, 1536, 768)
        << true;
    QTest::newRow("moves after release are ignored")
        << u"full; down 300 200; up; move 100 100"_s << QRect(0, 0, 1536, 768) << false;
    QTest::newRow("design size: the image only moves left")
        << u"down 100 100; move 50 50"_s << QRect(-50, 0, 465, 225) << true;
    // The image is 415 wide in a panel of 457. The press puts its left edge at 457 - 415 + 10 =
    // 52, so its right edge lies 10 past the panel's.
    QTest::newRow("a gap on the right is closed, no drag")
        << u"out; down 10 10"_s << QRect(52, 0, 415, 208) << false;
    QTest::newRow("then a gap below is closed, no drag")
        << u"out; down 10 10; down 10 10"_s << QRect(52, 37, 415, 208) << false;
    QTest::newRow("then the press starts a drag")
        << u"out; down 10 10; down 10 10; down 10 10"_s << QRect(52, 37, 415, 208) << true;
    // The drag leaves the image at (-1500, -700), with gaps on the right and below. One press
    // closes only the right one: 457 - 1536 + 10 = -1069, while the top stays at -700.
    QTest::newRow("a large move opens a gap, the next press closes it")
        << u"full; down 1500 700; move 0 0; up; down 5 5"_s << QRect(-1069, -700, 1536, 768)
        << false;

    // The image follows the panel's four edges.
    QTest::newRow("panel grows") << u"panel 557 325"_s << QRect(0, 0, 565, 325) << false;
    QTest::newRow("fit after the panel grew")
        << u"panel 557 325; in; fit"_s << QRect(0, 0, 557, 325) << false;
}

void TestMapFrame::actions() {
    QFETCH(QString, actions);
    QFETCH(QRect, image);
    QFETCH(bool, dragging);
    MapFrame frame;
    for (const QString& action : actions.split(u"; "_s))
        perform(frame, action);
    QCOMPARE(frame.image(), image);
    QCOMPARE(frame.dragging(), dragging);
}

// No application object is created, because the frame is tested by its numbers alone, without a
// widget or event loop.
QTEST_APPLESS_MAIN(TestMapFrame)
#include "test_map_frame.moc"
