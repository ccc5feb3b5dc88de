// The eyedroppers: one armed at a time, samples applied to the panel that
// asked, and the marking of under- and overexposed areas.
#include "window_fixture.h"

#include <QPushButton>

#include "mainwindow/docks.h"
#include "panels/coloradjustgroup.h"
#include "panels/histogramgroup.h"
#include "panels/postprocesspanels.h"
#include "view/mainworkspace.h"
#include "widgets/colorpicker.h"
#include "widgets/histogramtool.h"
#include "widgets/slider.h"

namespace {

class SamplingTest : public PreparedWindowTest {
protected:
    // The order of the droppers is fixed by the tests: index i arms sampleMode i+1. For example,
    // d[0] gives 1, d[2] gives 3 and d[4] gives 5.
    QList<QPushButton*> droppers()
    {
        histogramTool* h = window->histogramPanel->histogram;
        sampleTargetBalanceGroup* s = window->sampleTargetBalancePanel;
        return {h->blackPicker, h->whitePicker, window->colorAdjustPanel->eyedropperButton,
                s->eyedroppers[0], s->eyedroppers[1], s->eyedroppers[2]};
    }
    // The checked states are listed in the same order as the droppers.
    QList<bool> checked()
    {
        QList<bool> c;
        for (QPushButton* b : droppers())
            c << b->isChecked();
        return c;
    }
    // Builds a sample from its colour channels r, g, b and its luminance l.
    static rgblDouble_t sample(double r, double g, double b, double l)
    {
        rgblDouble_t v;
        v.r = r;
        v.g = g;
        v.b = b;
        v.l = l;
        return v;
    }
};

} // namespace

TEST_F(SamplingTest, OneEyedropperAtATime)
{
    mainWindow* w = makePreparedWindow(64, 48);
    addPhotoRecord(true);
    w->rightTabs->setCurrentIndex(1);
    QList<QPushButton*> d = droppers();
    d[0]->click();
    EXPECT_EQ(w->workspace->canvas->sampleMode, 1);
    d[2]->click();
    EXPECT_EQ(checked(), QList<bool>({false, false, true, false, false, false}));
    EXPECT_EQ(w->workspace->canvas->sampleMode, 3);
    // The button is enabled first, because click() on a disabled button does nothing.
    d[4]->setEnabled(true);
    d[4]->click();
    EXPECT_EQ(checked(), QList<bool>({false, false, false, false, true, false}));
    EXPECT_EQ(w->workspace->canvas->sampleMode, 5);
    // Escape over the view: no mode, nothing armed.
    emit w->workspace->sampleAbandoned();
    EXPECT_EQ(w->workspace->canvas->sampleMode, 0);
    EXPECT_EQ(checked(), QList<bool>({false, false, false, false, false, false}));
}

TEST_F(SamplingTest, SamplesReachTheirPanels)
{
    mainWindow* w = makePreparedWindow(64, 48);
    addPhotoRecord(true);
    w->rightTabs->setCurrentIndex(1);
    histogramToolArea* area = w->histogramPanel->histogram->area;
    // The setup starts from a white point of 0.8. After a black sample of l = 0.37 the black point
    // becomes 0.37 and the white point stays at 0.8.
    area->setPoints(1, 0.1, 0.8);

    droppers()[0]->click();
    // Clearing the calls makes the history count cover this sample only.
    calls.clear();
    w->sampleTakenSlot(1, 2, sample(0.3, 0.4, 0.5, 0.37));
    EXPECT_DOUBLE_EQ(area->blackPoint, 0.37);
    EXPECT_DOUBLE_EQ(area->whitePoint, 0.8);
    EXPECT_EQ(calls.filter("doAddToHistory(Black level sample taken").size(), 1);
    EXPECT_GE(logIndex("Sample taken, mode=1, src=2, value = 0.300000 0.400000 0.500000 0.370000\n"), 0);
    EXPECT_EQ(checked(), QList<bool>({false, false, false, false, false, false}));
    // A black level above the white point pushes it up.
    w->sampleTakenSlot(1, 0, sample(0.9, 0.9, 0.9, 0.9));
    EXPECT_NEAR(area->blackPoint, 0.9, 1e-4);
    EXPECT_DOUBLE_EQ(area->whitePoint, 0.9);
    // Mode 2 is the white picker, and it takes l = 0.95 as the white point.
    w->sampleTakenSlot(2, 0, sample(1, 1, 1, 0.95));
    EXPECT_DOUBLE_EQ(area->whitePoint, 0.95);

    // White balance: Temperature and Tint from the estimate; presets only when locked.
    for (bool locked : {false, true}) {
        // The lock button is clicked only when needed, so that the panel's lock state matches this
        // pass.
        if (w->colorAdjustPanel->isLocked() != locked)
            w->colorAdjustPanel->lockButton->click();
        calls.clear();
        droppers()[2]->click();
        w->sampleTakenSlot(3, 0, sample(0.8, 0.6, 0.4, 0.6));
        const double s3[3] = {0.8, 0.6, 0.4};
        double t = 0, tint = 0;
        // The expected Temperature and Tint come from the same estimate, allowing 1.0 and 0.01 of
        // difference.
        estimateTemperature(s3, &t, &tint);
        EXPECT_NEAR(w->colorAdjustPanel->temperature->value(), t, 1.0);
        EXPECT_NEAR(w->colorAdjustPanel->tint->value(), tint, 0.01);
        // Presets are invalidated only while the panel is locked.
        EXPECT_EQ(calls.count("invalidatePresets(1,0)"), locked ? 1 : 0);
        EXPECT_EQ(calls.filter("doAddToHistory(White balance sample taken").size(), 1);
        EXPECT_EQ(checked(), QList<bool>({false, false, false, false, false, false}));
    }

    // Midtones: both swatches of the row take the colour, the others stay black.
    sampleTargetBalanceGroup* s = w->sampleTargetBalancePanel;
    // Mode 5 belongs to the target-balance dropper d[4], the middle row at index 1, so both of its
    // swatches take the colour.
    w->sampleTakenSlot(5, 0, sample(1.0, 0.5, 0.0, 0.6));
    EXPECT_EQ(s->samples[1]->getColor(false, false), QColor::fromRgbF(1.0, 0.5, 0.0));
    EXPECT_EQ(s->targets[1]->getColor(false, false), QColor::fromRgbF(1.0, 0.5, 0.0));
    for (int r : {0, 2}) {
        EXPECT_EQ(s->samples[r]->getColor(false, false), QColor(0, 0, 0));
        EXPECT_EQ(s->targets[r]->getColor(false, false), QColor(0, 0, 0));
    }

    w->setMarkOverUnder(true, false);
    EXPECT_TRUE(w->workspace->canvas->markUnderexposed);
    EXPECT_FALSE(w->workspace->canvas->markOverexposed);
}

TEST_F(SamplingTest, SwatchRowsResetDefaultAndPick)
{
    mainWindow* w = makePreparedWindow(64, 48);
    sampleTargetBalanceGroup* s = w->sampleTargetBalancePanel;
    const QColor sampled = QColor::fromRgbF(0.2, 0.4, 0.6);
    // Clicking the sample swatch copies its colour into the target swatch of the same row.
    s->samples[0]->setColors(sampled, QColor(0, 0, 0), false);
    s->samples[0]->clicked();
    EXPECT_EQ(s->targets[0]->getColor(false, false), sampled);
    // A cancelled picker leaves the target; an accepted one sets it.
    QColor offered;
    // The hook stands in for the colour picker. It receives the target's colour, and returning
    // false acts as Cancel.
    sampleTargetBalanceGroup::setPickerForTests([&offered](QColor initial, QColor*) {
        offered = initial;
        return false;
    });
    emit s->targets[0]->clicked();
    EXPECT_EQ(offered, sampled);
    EXPECT_EQ(s->targets[0]->getColor(false, false), sampled);
    sampleTargetBalanceGroup::setPickerForTests([](QColor, QColor* picked) {
        *picked = QColor(10, 200, 30);
        return true;
    });
    emit s->targets[0]->clicked();
    EXPECT_EQ(s->targets[0]->getColor(false, false), QColor(10, 200, 30));
    // An empty function removes the hook.
    sampleTargetBalanceGroup::setPickerForTests({});
    // The default button resets both swatches of the row to black.
    emit s->defaults[0]->clicked();
    EXPECT_EQ(s->samples[0]->getColor(false, false), QColor(0, 0, 0));
    EXPECT_EQ(s->targets[0]->getColor(false, false), QColor(0, 0, 0));
    (void)w;
}
