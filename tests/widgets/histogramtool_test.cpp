/*
 * Tests the histogram canvas and the panel around it. The canvas keeps the black and white points
 * clamped and ordered. It turns raw bin counts into normalised display columns and a running sum,
 * paints a grey background and ramp, and reacts to drags and clicks in its marker zone. The
 * panel's clipping slots emit lock and clip signals in a fixed order, and its eyedropper buttons
 * report a sample mode. Tests either set the public histogram fields and call updateHistograms
 * directly, or lay the canvas out with a first paint before reading pixels from its image.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QDoubleSpinBox>
#include <QMouseEvent>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

#include <vector>

#include "widget_options.h"
#include "widgets/histogramtool.h"

namespace {

// Shows the canvas at a fixed logical width and lays it out.
void layOutArea(histogramToolArea& a, int width)
{
    // The height is 0.4 of the width, so the width of 300 used by every test gives a canvas of 120
    // logical pixels.
    a.resize(width, int(0.4 * width));
    a.show();
    a.grab(); // runs the first paint, which lays the canvas out
}

// Qt Test moves the real cursor for widgets; send the event itself.
void moveTo(QWidget* w, QPoint pos, Qt::MouseButtons buttons = Qt::NoButton)
{
    // For a move event the changed button is always NoButton, and any held button goes in the
    // buttons argument, so a drag passes LeftButton there.
    QMouseEvent e(QEvent::MouseMove, pos, w->mapToGlobal(pos), Qt::NoButton, buttons, Qt::NoModifier);
    QApplication::sendEvent(w, &e);
}

} // namespace

TEST(HistogramToolArea, SetPointsClampsAndKeepsOrder)
{
    scopedWidgetOptions opts;
    histogramToolArea a(false);
    // In each case, moved picks the point that setPoints treats as moving (0 black, 1 white). The
    // case then gives the requested pair and the expected result.
    struct Case {
        int moved;
        double black, white, wantBlack, wantWhite;
    } cases[] = {
        {1, 0.0, 0.0, 0.0, 1e-5},         // white floor
        {0, 1.0, 1.0, 0.99999, 1.0},      // black ceiling: the closest pair
        {0, -0.5, 2.0, 0.0, 1.0},         // both clamped to the range
        {0, 0.7, 0.5, 0.7 - 1e-5, 0.7},   // the black point pushes the white one
        {1, 0.7, 0.5, 0.5 - 1e-5, 0.5},   // the white point pushes the black one
        {0, 0.4, 0.4, 0.4 - 1e-5, 0.4},   // equal values
    };
    for (const auto& c : cases) {
        a.setPoints(c.moved, c.black, c.white);
        EXPECT_NEAR(a.blackPoint, c.wantBlack, 1e-12) << c.moved << " " << c.black << " " << c.white;
        EXPECT_NEAR(a.whitePoint, c.wantWhite, 1e-12) << c.moved << " " << c.black << " " << c.white;
        // The invariant after every call is a gap of at least 1e-5, with 1e-15 of slack for
        // rounding. In the pushing case black 0.7 against white 0.5, the result is white 0.7 and
        // black 0.69999.
        EXPECT_GE(a.whitePoint - a.blackPoint, 1e-5 - 1e-15);
    }
}

TEST(HistogramToolArea, NarrowCanvasAccumulatesAndSmooths)
{
    scopedWidgetOptions opts;
    histogramToolArea a(false);
    // Red only; luminance absent, green and blue empty.
    std::vector<uint32_t> red = {8, 0, 4, 0, 0, 12, 0, 4}, zero(8, 0);
    // Index 0 stays unset, which is why display[0] is expected to stay all zero.
    a.histograms[1] = red.data();
    a.histograms[2] = zero.data();
    a.histograms[3] = zero.data();
    // There are more bins than device columns here, 8 against 4, so several bins fall into one
    // column.
    a.binCount = 8;
    a.widthDevice = 4;
    a.updateHistograms();
    // Accumulated [8, 4, 6, 10], smoothed 1-3-1 in whole numbers to [7, 5, 6, 9].
    const double want[4] = {7 / 9.0, 5 / 9.0, 6 / 9.0, 1.0};
    // Display values are divided by the tallest smoothed column, 9. The cumulative values are
    // running sums over the total 7+5+6+9 = 27, for example 7+5 = 12 gives 12/27.
    const double cum[4] = {7 / 27.0, 12 / 27.0, 18 / 27.0, 1.0};
    for (int j = 0; j < 4; ++j) {
        EXPECT_NEAR(a.display[1][j], want[j], 1e-12) << j;
        EXPECT_NEAR(a.cumulative[j], cum[j], 1e-12) << j;
        EXPECT_EQ(a.display[0][j], 0.0);
    }
}

TEST(HistogramToolArea, WideCanvasInterpolatesAndNormalisesOverAllChannels)
{
    scopedWidgetOptions opts;
    histogramToolArea a(true);
    std::vector<double> lum = {0, 8, 0, 0}, red = {0, 3, 6, 3}, green(4, 1.0), blue(4, 0.0);
    a.histograms[0] = lum.data();
    a.histograms[1] = red.data();
    a.histograms[2] = green.data();
    a.histograms[3] = blue.data();
    a.binCount = 4;
    // This flag is set together with the double arrays; the uint32 tests leave it unset.
    a.doubleBins = true;
    a.widthDevice = 7;
    a.updateHistograms();
    // Column j samples bin j / 2 linearly; luminance's 8 is the tallest column.
    const double r[7] = {0, 1.5, 3, 4.5, 6, 4.5, 3};
    for (int j = 0; j < 7; ++j) {
        // All channels share one divisor: luminance's 8, not red's own peak of 6, so red's top
        // column shows 0.75.
        EXPECT_NEAR(a.display[1][j], r[j] / 8.0, 1e-12) << j;
        EXPECT_NEAR(a.display[2][j], 1 / 8.0, 1e-12) << j;
    }
    EXPECT_NEAR(a.display[0][2], 1.0, 1e-12);
    EXPECT_NEAR(a.cumulative[6], 1.0, 1e-12);
}

TEST(HistogramToolArea, EmptyOrAllZeroHistogramDrawsBackgroundOnly)
{
    scopedWidgetOptions opts;
    std::vector<uint32_t> zero(4096, 0);
    // Both an empty histogram (0 bins) and 4096 zero bins must paint no bars.
    for (int n : {0, 4096}) {
        histogramToolArea a(false);
        for (auto& h : a.histograms)
            h = zero.data();
        a.binCount = n;
        layOutArea(a, 300);
        for (const auto& d : a.display)
            for (double v : d)
                ASSERT_EQ(v, 0.0);
        // Every histogram pixel is opaque grey background.
        for (int y = 0; y < a.histDevice; y += 7)
            for (int x = 0; x < a.widthDevice; x += 13) {
                const QRgb px = a.image.pixel(x, y);
                ASSERT_EQ(qAlpha(px), 255);
                // Equal red, green and blue means the pixel is grey, not a channel colour.
                ASSERT_EQ(qRed(px), qGreen(px));
                ASSERT_EQ(qGreen(px), qBlue(px));
            }
    }
}

TEST(HistogramToolArea, RampFollowsPointsAtBothPixelRatios)
{
    for (double ratio : {1.0, 2.0}) {
        scopedWidgetOptions opts(2, 0, ratio);
        histogramToolArea a(false);
        layOutArea(a, 300);
        // The backing image is measured in device pixels, so a ratio of 2 gives a width of 600.
        EXPECT_EQ(a.image.width(), int(300 * ratio));
        a.setPoints(0, 0.2, 0.8);
        // Two device rows below the histogram lies the grey ramp.
        const int y = a.histDevice + 2;
        const int wd = a.widthDevice;
        auto grey = [&](double frac) { return qRed(a.image.pixel(int(frac * (wd - 1)), y)); };
        // With the points at 0.2 and 0.8, 0.1 falls below black and maps to 0. 0.9 lies above
        // white and maps to 255, and 0.5 is the midpoint, about 127.
        EXPECT_EQ(grey(0.1), 0);
        EXPECT_EQ(grey(0.9), 255);
        EXPECT_NEAR(grey(0.5), 127, 2);
        // The marker zone between the markers stays clear.
        EXPECT_EQ(qAlpha(a.image.pixel(wd / 2, a.histDevice + a.rampDevice + 2)), 0);
    }
}

TEST(HistogramToolArea, MouseDragsMarkersAndTogglesModes)
{
    scopedWidgetOptions opts;
    histogramToolArea a(false);
    layOutArea(a, 300);
    QSignalSpy live(&a, &histogramToolArea::pointsMovedLive), done(&a, &histogramToolArea::pointsMoved);
    // Three logical pixels above the bottom edge lies the marker zone.
    const int zoneY = a.height() - 3;
    // This places the black marker at the left edge and the white one at the middle.
    a.setPoints(1, 0.0, 0.5);

    // A miss in the marker zone only repaints.
    QTest::mousePress(&a, Qt::LeftButton, {}, QPoint(100, zoneY));
    QTest::mouseRelease(&a, Qt::LeftButton, {}, QPoint(100, zoneY));
    EXPECT_EQ(a.verticalScale, 1);
    EXPECT_EQ(a.blackPoint, 0.0);
    EXPECT_EQ(done.count(), 0);

    // Hover the black marker, drag it past the white one: white is pushed.
    moveTo(&a, QPoint(1, zoneY));
    EXPECT_EQ(a.hoveredMarker, 0);
    QTest::mousePress(&a, Qt::LeftButton, {}, QPoint(1, zoneY));
    // x = 240 of 300 maps to 0.8. The dragged black point pushes white to 0.8 and sits 1e-5 below,
    // the same rule as in setPoints.
    moveTo(&a, QPoint(240, zoneY), Qt::LeftButton);
    EXPECT_NEAR(a.whitePoint, 0.8, 1e-12);
    EXPECT_NEAR(a.blackPoint, 0.8 - 1e-5, 1e-12);
    // The drag clamps to white at 0.99999 and black at 0.99998, which differs from setPoints'
    // black-ceiling case (black 0.99999, white 1.0).
    moveTo(&a, QPoint(400, zoneY), Qt::LeftButton); // past the edge
    EXPECT_NEAR(a.whitePoint, 0.99999, 1e-12);
    EXPECT_NEAR(a.blackPoint, 0.99998, 1e-12);
    QTest::mouseRelease(&a, Qt::LeftButton, {}, QPoint(400, zoneY));
    // Each drag move emits pointsMovedLive once, and only the release emits pointsMoved.
    EXPECT_EQ(live.count(), 2);
    EXPECT_EQ(done.count(), 1);
    EXPECT_EQ(a.draggedMarker, -1);

    // Right anywhere toggles the channel mode; left above the zone the scale.
    QTest::mouseClick(&a, Qt::RightButton, {}, QPoint(50, zoneY));
    EXPECT_EQ(a.channelMode, 0);
    // y = 10 lies above the marker zone, so this left click flips verticalScale from 1 to 0.
    QTest::mouseClick(&a, Qt::LeftButton, {}, QPoint(50, 10));
    EXPECT_EQ(a.verticalScale, 0);

    // An area built with true leaves both the scale and the mode at 0 after the same clicks in its
    // marker zone.
    histogramToolArea d(true);
    layOutArea(d, 300);
    QTest::mouseClick(&d, Qt::LeftButton, {}, QPoint(5, d.height() - 2));
    QTest::mouseClick(&d, Qt::RightButton, {}, QPoint(5, d.height() - 2));
    EXPECT_EQ(d.verticalScale, 0);
    EXPECT_EQ(d.channelMode, 0);
}

TEST(HistogramTool, ClippingSlotsAndEyedroppers)
{
    scopedWidgetOptions opts;
    histogramTool t(false);
    QStringList order;
    QObject::connect(&t, &histogramTool::lockChanged, [&](bool s) { order << QString("lock %1").arg(s); });
    QObject::connect(&t, &histogramTool::lockChangedHistory, [&](bool s) { order << QString("history %1").arg(s); });
    QObject::connect(&t, &histogramTool::clipPercentageChanged,
                     [&](double b, double w) { order << QString("clip %1 %2").arg(b).arg(w); });

    t.setNoClipSlot();
    // The lock signal always comes before the clip signal, and the no-clip slot turns the lock
    // off.
    EXPECT_EQ(order, QStringList({"lock 0", "clip 0 0"}));
    EXPECT_FALSE(t.lock);
    order.clear();
    t.setDefautSlot();
    EXPECT_EQ(order, QStringList({"lock 1", "clip 0.1 0.2"}));
    order.clear();
    t.lockClicked();
    // Unlocking emits lockChanged first, then lockChangedHistory.
    EXPECT_EQ(order, QStringList({"lock 0", "history 0"}));
    order.clear();
    t.setBlackClipPercentage(1.5);
    t.setWhiteClipPercentage(2.5);
    // The programmatic setters stay silent.
    EXPECT_TRUE(order.isEmpty());
    t.blackClip->setValue(0.25);
    // A user-style edit of one box emits the pair: the new black 0.25 and the white 2.5 kept from
    // the setter.
    EXPECT_EQ(order, QStringList({"clip 0.25 2.5"}));

    EXPECT_EQ(t.blackClip->decimals(), 4);
    EXPECT_EQ(t.whiteClip->maximum(), 99.9999);
    EXPECT_EQ(t.whiteClip->suffix(), "%");

    t.setClipTargets(0.1, 12.0);
    // The targets show in the tooltips with four decimals, so 0.1 appears as 0.1000.
    EXPECT_TRUE(t.blackClip->toolTip().endsWith("<br><br>Target: 0.1000 %</html>")) << t.blackClip->toolTip().toStdString();
    EXPECT_TRUE(t.whiteClip->toolTip().endsWith("Target: 12.0000 %</html>"));

    QSignalSpy mode(&t, &histogramTool::sampleModeChanged);
    t.blackPicker->click();
    t.whitePicker->click();
    // Checking the white picker unchecks the black one.
    EXPECT_FALSE(t.blackPicker->isChecked());
    t.whitePicker->click();
    ASSERT_EQ(mode.count(), 3);
    // The modes are 1 for black and 2 for white; clicking the checked white picker again gives 0.
    EXPECT_EQ(mode.at(0).at(0).toInt(), 1);
    EXPECT_EQ(mode.at(1).at(0).toInt(), 2);
    EXPECT_EQ(mode.at(2).at(0).toInt(), 0);

    histogramTool display(true);
    // The panel built with true creates neither the lock button nor the clip boxes.
    EXPECT_EQ(display.lockButton, nullptr);
    EXPECT_EQ(display.blackClip, nullptr);
}
