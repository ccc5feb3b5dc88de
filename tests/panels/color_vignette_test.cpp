// The saturation, colour adjustment and vignette panels: what each control
// writes and rebuilds, the eye and the padlock, the reset and the eyedropper.
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <vector>

#include "core/tonemap/selectivecurve.h"
#include "panels/panel_fixture.h"
#include "widgets/colorpicker.h"
#include "widgets/selectivecurvetool.h"
#include "widgets/smallwidgets.h"

namespace {

// Builds the saturation, colour adjustment and vignette panels on the fixture's project and hands
// each to watch; the tests then read what the panels emitted from events, as "params:",
// "history:", "lockEnabled", "lockDisabled" and "visibility" entries.
class ColorPanelTest : public PanelTest {
protected:
    void makeAll()
    {
        saturation.reset(new colorSaturationGroup(project.get(), "Color saturation"));
        adjust.reset(new colorAdjustGroup(project.get(), "Color adjustment"));
        vignette.reset(new vignetteGroup(project.get(), "Vignette"));
        watch(saturation.get());
        watch(adjust.get());
        watch(vignette.get());
    }
    // Sets every colorMatrix entry to v; the tests use -5 as a marker, so an entry that is no
    // longer -5 shows the matrix was rebuilt and one still at -5 shows it was left alone.
    static void fillMatrix(tmSettings_t* r, double v)
    {
        for (auto& row : r->colorMatrix)
            for (double& x : row)
                x = v;
    }

    std::unique_ptr<colorSaturationGroup> saturation;
    std::unique_ptr<colorAdjustGroup> adjust;
    std::unique_ptr<vignetteGroup> vignette;
};

} // namespace

TEST_F(ColorPanelTest, SaturationSliderAndCurvesRebuildTheirOwnTables)
{
    makeAll();
    tmSettings_t* r = record(0);
    // Markers in the matrix, in both saturation tables and in their set flags, so each check can
    // tell which of them the slider rebuilt.
    fillMatrix(r, -5);
    r->hueSatTable[7] = 99;
    r->brightnessSatTable[7] = 99;
    r->color.hueTableSet = r->color.brightnessTableSet = 0;
    // The slider rebuilds only the colour matrix; both saturation tables keep their 99 and
    // hueTableSet stays 0.
    saturation->saturation->setValue(1.2);
    EXPECT_DOUBLE_EQ(r->color.saturation, 1.2);
    EXPECT_NE(r->colorMatrix[0][0], -5);
    EXPECT_EQ(r->hueSatTable[7], 99);
    EXPECT_EQ(r->brightnessSatTable[7], 99);
    EXPECT_EQ(r->color.hueTableSet, 0);

    fillMatrix(r, -5);
    const QList<selKneePoints_t> points = {{0.3, 0.8, 1.0}, {0.7, 0.3, 0.5}};
    // The curve change rebuilds only hueSatTable and sets hueTableSet to 1, leaving
    // brightnessSatTable and the matrix marker untouched.
    ASSERT_TRUE(saturation->hueCurve->setKneePoints(points));
    emit saturation->hueCurve->curveChanged();
    EXPECT_EQ(r->color.hueTableSet, 1);
    EXPECT_EQ(r->color.brightnessTableSet, 0);
    std::vector<double> expected(tmSatTableSize);
    // The expected table comes from the same knee points through calcSelectiveCurve, and memcmp
    // demands the stored table match it exactly.
    calcSelectiveCurve(0, expected.data(), tmSatTableSize, points, true);
    EXPECT_EQ(std::memcmp(expected.data(), r->hueSatTable, tmSatTableSize * sizeof(double)), 0);
    EXPECT_EQ(r->brightnessSatTable[7], 99);
    EXPECT_EQ(r->colorMatrix[0][0], -5);
    // The slider gives a render request and then a history entry with the value at two decimals
    // (1.2 becomes "1.20"); the curve change gives only the render request.
    EXPECT_EQ(events, (std::vector<QString>{"params:saturation", "history:Saturation: 1.20", "params:hueCurve"}));
}

TEST_F(ColorPanelTest, AnEditShowsAHiddenEffectAgain)
{
    makeAll();
    // Each panel's eye is clicked off first; the three clicks give three "visibility" entries.
    for (toolBox* panel : {static_cast<toolBox*>(saturation.get()), static_cast<toolBox*>(adjust.get()),
                           static_cast<toolBox*>(vignette.get())}) {
        panel->visibilityButton->click();
        ASSERT_FALSE(panel->visibilityButton->isChecked());
    }
    EXPECT_EQ(count("visibility"), 3);
    events.clear();
    // One edit per panel turns its eye back on with the visible icon, and does so without any
    // further "visibility" entry.
    emit saturation->brightnessCurve->curveChanged();
    adjust->tint->setValue(1.1);
    vignette->vigSize->setValue(0.8);
    for (toolBox* panel : {static_cast<toolBox*>(saturation.get()), static_cast<toolBox*>(adjust.get()),
                           static_cast<toolBox*>(vignette.get())}) {
        EXPECT_TRUE(panel->visibilityButton->isChecked());
        EXPECT_EQ(panel->visibilityButton->icon().cacheKey(), panel->visibleIcon.cacheKey());
    }
    EXPECT_EQ(count("visibility"), 0);
}

TEST_F(ColorPanelTest, APadlockReportsEveryChangeWhileLocked)
{
    makeAll();
    struct case_t {
        toolBox* panel;
        std::function<void()> change;
    };
    const case_t cases[] = {
        {saturation.get(), [this]() { saturation->saturation->setValue(0.9); }},
        {saturation.get(), [this]() { emit saturation->hueCurve->curveChanged(); }},
        {adjust.get(), [this]() { adjust->hue->setValue(1.2); }},
        {vignette.get(), [this]() { vignette->vigRoundness->setValue(0.4); }},
    };
    // For each change: nothing about the lock while unlocked; once locked, every change, the
    // second one included, reports lockEnabled ahead of its render request; unlocking reports
    // lockDisabled once and later changes report nothing.
    for (const case_t& c : cases) {
        events.clear();
        c.change();
        EXPECT_EQ(count("lockEnabled") + count("lockDisabled"), 0);
        c.panel->lockButton->click();
        EXPECT_EQ(count("lockEnabled"), 1);
        events.clear();
        c.change();
        // The lock signal comes before the render request.
        ASSERT_GE(events.size(), 2u);
        EXPECT_EQ(events[0], "lockEnabled");
        EXPECT_TRUE(events[1].startsWith("params:"));
        c.change();
        EXPECT_EQ(count("lockEnabled"), 2);
        c.panel->lockButton->click();
        EXPECT_EQ(count("lockDisabled"), 1);
        events.clear();
        c.change();
        EXPECT_EQ(count("lockEnabled") + count("lockDisabled"), 0);
    }
    // A knee point deleted while locked.
    saturation->lockButton->click();
    events.clear();
    // With the lock on, changed(1) reports lockEnabled and a "deleted" history entry, while
    // changed(2) reports no lock entry.
    emit saturation->hueCurve->changed(1);
    EXPECT_EQ(events, (std::vector<QString>{"lockEnabled",
                                            "history:<font size='2'>Hue selective saturation,</font> deleted"}));
    events.clear();
    emit saturation->hueCurve->changed(2);
    EXPECT_EQ(count("lockEnabled"), 0);
}

TEST_F(ColorPanelTest, ColorAdjustmentSliders)
{
    makeAll();
    struct row_t {
        slider* s;
        const char* name;
        double step;
        int decimals;
        bool zoom;
    };
    // Each row gives the slider, its object name, spin box step, decimals and whether it has a
    // zoom button; all four run 0 to 2 and start at 1.
    const row_t rows[] = {{adjust->temperature, "temperature", 0.001, 3, true},
                          {adjust->tint, "tint", 0.001, 3, true},
                          {adjust->balance, "balance", 0.01, 2, false},
                          {adjust->hue, "hue", 0.001, 3, false}};
    // The track of each slider carries a true property of this name, in the same order as rows.
    const char* properties[4] = {"Temperature", "Tint", "Balance", "Hue"};
    for (int i = 0; i < 4; ++i) {
        const row_t& r = rows[i];
        SCOPED_TRACE(r.name);
        EXPECT_EQ(adjust->findChild<slider*>(r.name), r.s);
        EXPECT_DOUBLE_EQ(r.s->spinBox->minimum(), 0.0);
        EXPECT_DOUBLE_EQ(r.s->spinBox->maximum(), 2.0);
        EXPECT_DOUBLE_EQ(r.s->value(), 1.0);
        EXPECT_DOUBLE_EQ(r.s->spinBox->singleStep(), r.step);
        EXPECT_EQ(r.s->spinBox->decimals(), r.decimals);
        EXPECT_EQ(r.s->zoomButton != nullptr, r.zoom);
        EXPECT_TRUE(r.s->track->property(properties[i]).toBool());
    }
    // Zoom 10 narrows the range tenfold around the value.
    adjust->temperature->zoomButton->click();
    EXPECT_NEAR(adjust->temperature->spinBox->maximum() - adjust->temperature->spinBox->minimum(), 0.2, 1e-9);
}

TEST_F(ColorPanelTest, WhiteBalanceAndSwatch)
{
    makeAll();
    tmSettings_t* r = record(0);
    fillMatrix(r, -5);
    // Temperature writes the white balance multipliers that temperatureToMultipliers gives for 1.2
    // and a tint of 1.0, and leaves the matrix marker alone.
    adjust->temperature->setValue(1.2);
    double m[3];
    temperatureToMultipliers(m, nullptr, 1.2, 1.0);
    for (int c = 0; c < 3; ++c)
        EXPECT_DOUBLE_EQ(r->wbMultipliers[c], m[c]);
    EXPECT_EQ(r->colorMatrix[0][0], -5);
    EXPECT_EQ(adjust->neutralSwatch->getColor(false, false), colorAdjustGroup::neutralColor(m));
    EXPECT_NE(adjust->neutralSwatch->getColor(false, false), QColor(255, 255, 255));
    // Hue, unlike temperature, rebuilds the colour matrix.
    adjust->hue->setValue(1.3);
    EXPECT_NE(r->colorMatrix[0][0], -5);
    EXPECT_DOUBLE_EQ(r->color.hue, 1.3);

    // Worked swatches: multipliers {2,1,1} give red 0.5 and full green and blue; equal multipliers
    // give white, and so does a zero multiplier.
    const double red2[3] = {2, 1, 1}, ones[3] = {1, 1, 1}, broken[3] = {0, 1, 1};
    const QColor c = colorAdjustGroup::neutralColor(red2);
    EXPECT_NEAR(c.redF(), 0.5, 1e-4);
    EXPECT_NEAR(c.greenF(), 1.0, 1e-4);
    EXPECT_NEAR(c.blueF(), 1.0, 1e-4);
    EXPECT_EQ(colorAdjustGroup::neutralColor(ones), QColor(255, 255, 255));
    EXPECT_EQ(colorAdjustGroup::neutralColor(broken), QColor(255, 255, 255));
}

TEST_F(ColorPanelTest, ResetKeepsHueAndMakesOneEntry)
{
    makeAll();
    for (auto [s, v] : {std::pair<slider*, double>{adjust->temperature, 1.3}, {adjust->tint, 0.8},
                        {adjust->balance, 1.5}, {adjust->hue, 1.2}}) {
        const QSignalBlocker block(s);
        s->setValue(v);
    }
    adjust->lockButton->click();
    events.clear();
    // Reset returns temperature, tint and balance to 1.0 but keeps hue at 1.2; the events are the
    // render request, the lock report, then a single history entry.
    adjust->resetButton->click();
    EXPECT_DOUBLE_EQ(adjust->temperature->value(), 1.0);
    EXPECT_DOUBLE_EQ(adjust->tint->value(), 1.0);
    EXPECT_DOUBLE_EQ(adjust->balance->value(), 1.0);
    EXPECT_DOUBLE_EQ(adjust->hue->value(), 1.2);
    // The label shows three decimals, matching the temperature step of 0.001.
    EXPECT_EQ(adjust->temperature->editableValueLabel->text(), "1.000");
    tmSettings_t* r = record(0);
    EXPECT_DOUBLE_EQ(r->color.temperature, 1.0);
    EXPECT_DOUBLE_EQ(r->color.balance, 1.0);
    EXPECT_DOUBLE_EQ(r->color.hue, 1.2);
    EXPECT_EQ(events, (std::vector<QString>{"params:resetButton", "lockEnabled", "history:Reset color adjustment"}));

    // The new-project form writes silently.
    adjust->temperature->setValue(1.4);
    events.clear();
    // Called with false, the reset writes 1.0 into the record without logging anything.
    adjust->colorAdjustResetSlot(false);
    EXPECT_DOUBLE_EQ(r->color.temperature, 1.0);
    EXPECT_TRUE(events.empty());
}

TEST_F(ColorPanelTest, Eyedropper)
{
    makeAll();
    QSignalSpy modes(adjust.get(), &colorAdjustGroup::sampleModeChanged);
    // The first click reports sample mode 3 and the second mode 0.
    adjust->eyedropperButton->click();
    adjust->eyedropperButton->click();
    ASSERT_EQ(modes.count(), 2);
    EXPECT_EQ(modes.at(0).at(0).toInt(), 3);
    EXPECT_EQ(modes.at(1).at(0).toInt(), 0);
}

TEST_F(ColorPanelTest, TheVignetteGoesIntoEveryLayerInUse)
{
    // The current layer is 1, yet the vignette still reaches layers 0 to 2, as the loop below
    // checks.
    project->currentLayer = 1;
    makeAll();
    const double untouched = record(3)->vigAmount;
    // The first ten entries of each layer's vignette table are filled with -7 as a marker.
    for (int layer = 0; layer < 4; ++layer)
        std::fill(record(layer)->vignetteTable, record(layer)->vignetteTable + 10, -7.0);
    vignette->vigAmount->setValue(-0.3);
    for (int layer = 0; layer < 3; ++layer) {
        SCOPED_TRACE(layer);
        tmSettings_t* r = record(layer);
        EXPECT_DOUBLE_EQ(r->vigAmount, -0.3);
        std::vector<double> table(r->vignetteTable, r->vignetteTable + r->vignetteTableSize);
        // Regenerating the table for the same record must reproduce it byte for byte, so the
        // slider left a complete, current table.
        generateVignetteTable(project.get(), r);
        EXPECT_NE(table[0], -7.0);
        EXPECT_EQ(std::memcmp(table.data(), r->vignetteTable, table.size() * sizeof(double)), 0);
    }
    // Layer 3 keeps its amount and its -7 marker, and all three layers together yield a single
    // history entry.
    EXPECT_DOUBLE_EQ(record(3)->vigAmount, untouched);
    EXPECT_EQ(record(3)->vignetteTable[0], -7.0);
    EXPECT_EQ(histories(), QStringList{"<font size='2'>Vignette</font>, Amount: -0.30"});
    EXPECT_EQ(vignette->vigRoundness->track->toolTip(),
              "<html>Shape of the vignette. Value 1.00 means circular, 0.00 is elliptical with aspect ratio of the "
              "image.</html>");
    // Double-clicking a track returns the slider to 0.0 from 0.6.
    for (slider* s : {vignette->vigAmount, vignette->vigRoundness}) {
        s->setValue(0.6);
        QTest::mouseDClick(s->track, Qt::LeftButton);
        EXPECT_DOUBLE_EQ(s->value(), 0.0);
    }
}
