/*
 * Checks the zoom widget through its public surface: the step table and the starting position, how
 * a fit percentage maps to a step index, the buttons and slider limits with the zoomChanged
 * signals they emit, the wheel's Ctrl option read through an injected modifier source, and the
 * delayed value label. Each test creates a scopedWidgetOptions before the widget, so globalOptions
 * is set for the widget's whole life.
 */
#include <gtest/gtest.h>

#include <QLabel>
#include "qt_test_shim.h"

#include "widget_options.h"
#include "widgets/slider.h"
#include "widgets/zoomwidget.h"

TEST(ZoomWidget, StepTableAndStart)
{
    scopedWidgetOptions opts;
    zoomWidget z("Zoom", false);
    // Index 74 holds 100 %, and each further 25 steps doubles it: 200 % at 99 and 400 % at the
    // last index, 124.
    ASSERT_EQ(z.steps().size(), 125);
    EXPECT_EQ(z.steps().at(74), 100);
    EXPECT_EQ(z.steps().at(99), 200);
    EXPECT_EQ(z.steps().at(124), 400);
    EXPECT_EQ(z.steps().at(50), 52);
    // The slider's minimum is 4, not 0, so the lowest reachable entry is the one the fit test
    // below shows as 5 %.
    EXPECT_EQ(z.slider->minimum(), 4);
    EXPECT_EQ(z.slider->value(), 74);
    EXPECT_EQ(z.valueLabel->text(), "100%");
}

TEST(ZoomWidget, FitScaleIndices)
{
    scopedWidgetOptions opts;
    zoomWidget z(QString(), false);
    const struct {
        double percent;
        int index;
    } cases[] = {{37.5, 37}, {52, 50}, {400, 124}, {450, 124}, {1, 124}, {3, 2}};
    for (const auto& c : cases) {
        z.setFitScale(c.percent);
        EXPECT_EQ(z.fitIndexValue(), c.index) << c.percent;
        EXPECT_DOUBLE_EQ(z.fitScaleValue(), c.percent);
    }
    // Index 2 lies below the slider's minimum: fit lands at 5 %.
    signalSpy zoom(&z, &zoomWidget::zoomChanged);
    z.setFit();
    EXPECT_EQ(z.slider->value(), 4);
    // The slider was clamped to 4, which differs from the stored fit index 2, so the widget does
    // not report itself as fit.
    EXPECT_FALSE(z.isFit());
    ASSERT_EQ(zoom.count(), 1);
    EXPECT_DOUBLE_EQ(zoom.at(0).at(0).toDouble(), 0.05);
    z.setFitScale(37.5);
    z.setFit();
    EXPECT_TRUE(z.isFit());
}

TEST(ZoomWidget, ButtonsAndLimits)
{
    scopedWidgetOptions opts;
    zoomWidget z(QString(), false);
    signalSpy zoom(&z, &zoomWidget::zoomChanged);
    z.set100();
    // The widget already starts at 100 %, so set100 emits nothing.
    EXPECT_EQ(zoom.count(), 0);
    z.set200();
    ASSERT_EQ(zoom.count(), 1);
    EXPECT_DOUBLE_EQ(zoom.at(0).at(0).toDouble(), 2.0);
    EXPECT_EQ(z.valueLabel->text(), "200%");
    // Moving the slider to the last index emits one signal; incZoom from there emits none.
    z.slider->setValue(124);
    EXPECT_EQ(zoom.count(), 2);
    z.incZoom();
    EXPECT_EQ(zoom.count(), 2);
    z.decZoom();
    EXPECT_EQ(zoom.count(), 3);
    // One step below 400 % is 392 %, and the signal carries it as the factor 3.92.
    EXPECT_DOUBLE_EQ(zoom.last().at(0).toDouble(), 3.92);
}

TEST(ZoomWidget, WheelRespectsCtrlOption)
{
    scopedWidgetOptions opts;
    zoomWidget z(QString(), false);
    Qt::KeyboardModifiers mods = Qt::NoModifier;
    // The lambda captures the local mods, so an empty function is installed again at the end,
    // before mods goes out of scope.
    zoomWidget::setModifiersSourceForTests([&mods]() { return mods; });
    const struct {
        bool withCtrl;
        Qt::KeyboardModifiers mods;
        int orientation;
        int steps;
    } cases[] = {
        {false, Qt::NoModifier, Qt::Vertical, 1},
        {true, Qt::NoModifier, Qt::Vertical, 0},
        {true, Qt::ControlModifier, Qt::Vertical, 1},
        {true, Qt::ControlModifier | Qt::ShiftModifier, Qt::Vertical, 0},
        {false, Qt::NoModifier, Qt::Horizontal, 0},
        {true, Qt::ControlModifier, Qt::Horizontal, 0},
    };
    for (const auto& c : cases) {
        z.set100();
        opts.options->misc.zoomWithCtrl = c.withCtrl;
        mods = c.mods;
        // Only vertical steps zoom; with zoomWithCtrl on, a step counts only when Ctrl is the sole
        // modifier.
        z.incDecZoom(1, QPoint(), c.orientation);
        EXPECT_EQ(z.slider->value(), 74 + c.steps) << c.withCtrl << " " << int(c.mods) << " " << c.orientation;
    }
    zoomWidget::setModifiersSourceForTests({});
}

TEST(ZoomWidget, DelayedLabelWaitsForRest)
{
    scopedWidgetOptions opts;
    // True delays the label: right after set200 it still shows 100 %.
    zoomWidget z(QString(), true);
    z.set200();
    EXPECT_EQ(z.valueLabel->text(), "100%");
    qtest::qWait(150);
    z.incZoom();
    qtest::qWait(200); // 350 ms after the first change, 200 after the last
    EXPECT_EQ(z.valueLabel->text(), "100%");
    // 208 % is one step above 200 %, shown once the changes have rested.
    EXPECT_TRUE(qtest::qWaitFor([&z]() { return z.valueLabel->text() == "208%"; }, 2000));
}
