/*
 * Tests the selective curve editor in its three modes: caption, canvas size, sigma slider range,
 * knee-point list limits, mouse and key editing, and the signals each edit sends. Each test builds
 * a tool under scopedWidgetOptions and shows it, so the canvas has a real pixel size. It then
 * turns knee coordinates in 0..1 into pixels as round((size-1)*value), with y counted up from the
 * bottom. The int carried by changed differs by edit. The tests see 0 after adding, 1 after
 * deleting, 2 after moving, 3 on sigma release and 4 on reset.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QMouseEvent>
#include <QSignalSpy>
#include <QTest>

#include "widget_options.h"
#include "widgets/selectivecurvetool.h"
#include "widgets/slider.h"

namespace {

// Shows the editor at a fixed width so the canvas is laid out.
void show(selectiveCurveTool& t, int width = 400)
{
    // grab() forces a paint pass, so layout has settled before tests read the canvas width and
    // height.
    t.resize(width, 200);
    t.show();
    t.grab();
}

void moveTo(QWidget* w, QPoint pos)
{
    // The button that caused the event is NoButton while LeftButton is held, so the canvas sees a
    // drag rather than a click.
    QMouseEvent e(QEvent::MouseMove, pos, w->mapToGlobal(pos), Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(w, &e);
}

// Spaces n points evenly from x 0 to 1 at y 0.5 with sigma 1.0, e.g. spread(3) gives x 0, 0.5, 1.
// max(n-1,1) keeps n = 1 at x 0 instead of dividing by zero.
QList<selKneePoints_t> spread(int n)
{
    QList<selKneePoints_t> l;
    for (int i = 0; i < n; ++i)
        l.append({double(i) / std::max(n - 1, 1), 0.5, 1.0});
    return l;
}


} // namespace

TEST(SelectiveCurveTool, ModesCaptionsSizesAndSliders)
{
    scopedWidgetOptions opts;
    const struct {
        int mode;
        const char* caption;
        int minSize, lo, hi, value;
        double heightFactor, sigma;
    } cases[] = {{0, "Hue selective saturation", 100, 1, 20, 10, 0.2, 1.0},
                 {1, "Brightness selective saturation", 100, 10, 40, 20, 0.2, 2.0},
                 {2, "", 50, 1, 20, 10, 0.12, 1.0}};
    for (const auto& c : cases) {
        // Expected sigma is the slider value over ten: 10 gives 1.0, 20 gives 2.0.
        selectiveCurveTool t(c.mode);
        show(t);
        EXPECT_EQ(t.caption->text(), c.caption);
        EXPECT_EQ(t.area->minimumWidth(), c.minSize);
        EXPECT_EQ(t.area->height(), int(t.area->width() * c.heightFactor)) << c.mode;
        EXPECT_EQ(t.sigmaSlider->minimum(), c.lo);
        EXPECT_EQ(t.sigmaSlider->maximum(), c.hi);
        EXPECT_EQ(t.sigmaSlider->value(), c.value);
        EXPECT_DOUBLE_EQ(t.area->currentSigma, c.sigma);
    }
}

TEST(SelectiveCurveTool, ListLimitsAndMouseEditing)
{
    scopedWidgetOptions opts;
    selectiveCurveTool t(1);
    show(t);
    // 33 points exceed the list limit, and y 1.2 lies outside 0..1. Both lists are refused whole,
    // leaving the canvas empty.
    EXPECT_FALSE(t.setKneePoints(spread(33)));
    EXPECT_FALSE(t.setKneePoints({{0.5, 1.2, 1.0}}));
    EXPECT_TRUE(t.area->points.isEmpty());

    // A 30-point curve takes one more point by mouse, then none.
    ASSERT_TRUE(t.setKneePoints(spread(30)));
    QSignalSpy changed(&t, &selectiveCurveTool::changed);
    // Near the top-left corner, away from the 30 spread points at y 0.5, so the click adds a point
    // rather than picking one.
    const QPoint free(t.area->width() / 60, 3);
    QTest::mouseClick(t.area, Qt::LeftButton, {}, free);
    EXPECT_EQ(t.area->points.size(), 31);
    ASSERT_EQ(changed.count(), 1);
    EXPECT_EQ(changed.at(0).at(0).toInt(), 0);
    // A second free spot near the bottom: with 31 points the click adds nothing and sends no
    // changed.
    QTest::mouseClick(t.area, Qt::LeftButton, {}, QPoint(t.area->width() / 60 + 3, t.area->height() - 3));
    EXPECT_EQ(t.area->points.size(), 31);
    EXPECT_EQ(changed.count(), 1);

    // Right clicks delete every point, down to a flat zero curve.
    ASSERT_TRUE(t.setKneePoints({{0.25, 0.0, 1.0}, {0.75, 1.0, 1.0}}));
    changed.clear();
    QSignalSpy done(&t, &selectiveCurveTool::curveChanged);
    // Each pass deletes the current first point, so two passes empty the list.
    for (int i = 0; i < 2; ++i) {
        const auto k = t.area->points.first();
        // Example: width 400 and x 0.25 give int(399*0.25+0.5) = 100.
        const QPoint p(int((t.area->width() - 1) * k.x + 0.5),
                       (t.area->height() - 1) - int((t.area->height() - 1) * k.y + 0.5));
        QTest::mouseClick(t.area, Qt::RightButton, {}, p);
    }
    EXPECT_TRUE(t.area->points.isEmpty());
    ASSERT_EQ(changed.count(), 2);
    EXPECT_EQ(changed.at(1).at(0).toInt(), 1);
    // Each deletion is a finished edit, also where only finished edits are listened to.
    EXPECT_EQ(done.count(), 2);
    // With no points left, every curve sample is zero.
    for (double v : t.area->curve)
        ASSERT_EQ(v, 0.0);
}

TEST(SelectiveCurveTool, DefringeDragStopsAtNeutral)
{
    scopedWidgetOptions opts;
    selectiveCurveTool t(2);
    show(t);
    ASSERT_TRUE(t.setKneePoints({{0.5, 0.0, 1.0}}));
    const int W = t.area->width(), H = t.area->height();
    QSignalSpy live(&t, &selectiveCurveTool::curveChangedLive), done(&t, &selectiveCurveTool::curveChanged),
        changed(&t, &selectiveCurveTool::changed);
    // The press lands on the single point at the bottom edge (y 0). Dragging it to the top stops
    // at 0.5 in this mode.
    const QPoint start(int((W - 1) * 0.5 + 0.5), H - 1);
    QTest::mousePress(t.area, Qt::LeftButton, {}, start);
    moveTo(t.area, QPoint(start.x(), 0));
    EXPECT_DOUBLE_EQ(t.area->points[0].y, 0.5);
    QTest::mouseRelease(t.area, Qt::LeftButton, {}, QPoint(start.x(), 0));
    EXPECT_EQ(live.count(), 1);
    EXPECT_EQ(done.count(), 1);
    ASSERT_EQ(changed.count(), 1);
    EXPECT_EQ(changed.at(0).at(0).toInt(), 2);
    // Neutral strength is drawn one sixth of the height below the top.
    EXPECT_EQ(t.area->curve[W / 2], 0.0);
    // With curve value 0 the drawn y is (H-1) - H/1.2. For a 400-wide canvas H is 48, giving 47 -
    // 40 = 7, which is 48/6 - 1.
    EXPECT_NEAR((H - 1) - 0.5 * H * (1.0 - t.area->curve[W / 2]) / 0.6, H / 6.0 - 1.0, 1e-9);
}

TEST(SelectiveCurveTool, SigmaFollowsPickedPointAndSliderSignals)
{
    scopedWidgetOptions opts;
    selectiveCurveTool t(0);
    show(t);
    ASSERT_TRUE(t.setKneePoints({{0.5, 0.2, 1.05}}));
    // No point is selected, so moving the slider to 15 changes no point's sigma.
    t.area->selected = -1;
    t.sigmaSlider->setValue(15);
    const int W = t.area->width(), H = t.area->height();
    QTest::mousePress(t.area, Qt::LeftButton, {},
                      QPoint(int((W - 1) * 0.5 + 0.5), (H - 1) - int((H - 1) * 0.2 + 0.5)));
    // Picking the point loads its sigma 1.05 into the slider as 10, and the point's sigma then
    // reads 1.0.
    EXPECT_EQ(t.sigmaSlider->value(), 10);
    EXPECT_DOUBLE_EQ(t.area->points[0].sigma, 1.0);

    QStringList order;
    QObject::connect(&t, &selectiveCurveTool::curveChanged, [&] { order << "curve"; });
    QObject::connect(&t, &selectiveCurveTool::changed, [&](int r) { order << QString::number(r); });
    t.sigmaSliderReleased();
    t.resetButton->click();
    // Releasing the sigma slider sends curveChanged before changed(3). The reset button sends
    // curveChanged, then changed(4), and clears all points.
    EXPECT_EQ(order, QStringList({"curve", "3", "curve", "4"}));
    EXPECT_TRUE(t.area->points.isEmpty());
    order.clear();
    t.resetCurve(true);
    // resetCurve(true) clears without sending either signal.
    EXPECT_TRUE(order.isEmpty());
}

TEST(SelectiveCurveTool, SampleHue)
{
    const struct {
        double r, g, b, hue;
    } cases[] = {{1, 0, 0, 0}, {0, 1, 1, 180}, {0.5, 0.5, 0.5, 0}, {0, 0, 0, 0}, {0, 1, 0, 120}, {0, 0, 1, 240},
                 {1, 0, 1, 300}};
    // Hue is in degrees; grey and black have no hue and give 0.
    for (const auto& c : cases)
        EXPECT_NEAR(selectiveCurveToolArea::sampleHue(c.r, c.g, c.b), c.hue, 1e-9) << c.r << c.g << c.b;
}

TEST(SelectiveCurveTool, KeysMoveSelectedPoint)
{
    scopedWidgetOptions opts;
    selectiveCurveTool t(1);
    show(t);
    ASSERT_TRUE(t.setKneePoints({{0.2, 0.5, 1.0}, {0.8, 0.5, 1.0}}));
    QSignalSpy done(&t, &selectiveCurveTool::curveChanged), changed(&t, &selectiveCurveTool::changed);
    // Plus selects the next point and stays on the last index once there.
    QTest::keyClick(t.area, Qt::Key_Plus);
    EXPECT_EQ(t.area->selected, 1);
    QTest::keyClick(t.area, Qt::Key_Plus);
    EXPECT_EQ(t.area->selected, 1);
    QTest::keyClick(t.area, Qt::Key_Right);
    // Right moves the selected point by one pixel, 1/width in x. The move counts as one finished
    // edit with code 2.
    EXPECT_NEAR(t.area->points[1].x, 0.8 + 1.0 / t.area->width(), 1e-12);
    EXPECT_EQ(done.count(), 1);
    ASSERT_EQ(changed.count(), 1);
    EXPECT_EQ(changed.at(0).at(0).toInt(), 2);
}
