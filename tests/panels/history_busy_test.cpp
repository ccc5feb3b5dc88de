// History texts of every panel, and what a change does while a preview
// render runs: nothing written or rebuilt, yet the window hears of it and
// the history entry is made.
#include <QCheckBox>
#include <QDoubleSpinBox>
#include <QPushButton>

#include <cstring>
#include <functional>
#include <memory>
#include <vector>

#include "panels/panel_fixture.h"
#include "widgets/histogramtool.h"
#include "widgets/selectivecurvetool.h"
#include "widgets/tonecurvetool.h"

namespace {

// Builds all six panels on the shared project before each test and watches each, so one events
// list gathers params, history and removeLast strings from any of them.
class AllPanelsTest : public PanelTest {
protected:
    void SetUp() override
    {
        PanelTest::SetUp();
        curves.reset(new toneCurveGroup(project.get(), "Tone curve"));
        histogram.reset(new histogramGroup(project.get(), "Histogram, black && white point"));
        tone.reset(new tonemappingGroup(project.get(), "Tone mapping"));
        saturation.reset(new colorSaturationGroup(project.get(), "Color saturation"));
        adjust.reset(new colorAdjustGroup(project.get(), "Color adjustment"));
        vignette.reset(new vignetteGroup(project.get(), "Vignette"));
        watch(curves.get());
        watch(histogram.get());
        watch(tone.get());
        watch(saturation.get());
        watch(adjust.get());
        watch(vignette.get());
    }

    std::unique_ptr<toneCurveGroup> curves;
    std::unique_ptr<histogramGroup> histogram;
    std::unique_ptr<tonemappingGroup> tone;
    std::unique_ptr<colorSaturationGroup> saturation;
    std::unique_ptr<colorAdjustGroup> adjust;
    std::unique_ptr<vignetteGroup> vignette;
};

// What a render depends on in a record: its parameters and samples of
// every table.
std::vector<double> fingerprint(const tmSettings_t* r)
{
    // Scalar parameters, with flags cast to double so everything fits one vector; the tables are
    // sampled at a few indices instead of compared whole.
    std::vector<double> v = {r->compression,   r->gamma,        r->lcStrength,    r->lcRange,
                             double(r->lcEnabled), double(r->maskEnabled),  r->maskHighlights, r->sharpness,
                             r->blackPointValue, r->whitePointValue, r->blackPoint, r->color.saturation,
                             r->color.temperature, r->color.hue, r->vigAmount,   double(r->color.hueTableSet),
                             r->wbMultipliers[0], r->colorMatrix[0][0]};
    // Four indices sample both ends and two inner points of the LUT, curve and hue-saturation
    // tables alike.
    for (int i : {0, 777, 30000, 65535}) {
        v.push_back(r->lutR[i]);
        v.push_back(r->lutG[i]);
        v.push_back(r->curveTableL[i]);
        v.push_back(r->curveTableG[i]);
        v.push_back(r->hueSatTable[i]);
    }
    v.push_back(r->toneTable[4097]);
    v.push_back(r->vignetteTable[3]);
    return v;
}

} // namespace

TEST_F(AllPanelsTest, HistoryTexts)
{
    struct case_t {
        std::function<void()> change;
        const char* text;
    };
    // Each case makes one change and names the single history text it must produce; the tone
    // curve's changed(channel, kind) uses channel 0 for L, 1 R, 3 B and -1 for all, with kind 0
    // added, 2 moved, 5 reset and 6 preset.
    const case_t cases[] = {
        {[this]() { tone->lcStrength->setValue(0.3); }, "<font size='2'>Local contrast</font>, Strength: 0.30"},
        {[this]() { tone->maskHighlights->setValue(0.25); }, "<font size='2'>Mask</font>, Highlights: 0.25"},
        {[this]() { tone->gamma->setValue(1.234); }, "Gamma: 1.23"},
        {[this]() {
             // Turning the mask on first and then clearing events leaves only the "off" entry to
             // compare.
             tone->maskEnabled->setChecked(true);
             events.clear();
             tone->maskEnabled->setChecked(false);
         },
         "Mask: off"},
        {[this]() { tone->lcEnabled->setChecked(true); }, "Local contrast: on"},
        {[this]() { emit curves->curveTool->changed(1, 2); }, "<font size='2'>Tone curve (R),</font> moved"},
        {[this]() { emit curves->curveTool->changed(0, 0); }, "<font size='2'>Tone curve (L),</font> added"},
        {[this]() { emit curves->curveTool->changed(3, 6); }, "<font size='2'>Tone curve (B),</font> preset"},
        {[this]() { emit curves->curveTool->changed(-1, 5); }, "<font size='2'>Tone curve (LRGB),</font> reset"},
        {[this]() { saturation->saturation->setValue(1.2); }, "Saturation: 1.20"},
        {[this]() { emit saturation->hueCurve->changed(3); }, "<font size='2'>Hue selective saturation,</font> sigma"},
        {[this]() { emit saturation->brightnessCurve->changed(4); },
         "<font size='2'>Brightness selective saturation,</font> reset"},
        {[this]() { adjust->balance->setValue(1.1); }, "Temperature/Tint Balance: 1.10"},
        {[this]() { adjust->temperature->setValue(1.1); }, "Temperature: 1.100"},
        {[this]() { adjust->hue->setValue(0.95); }, "Hue: 0.950"},
        {[this]() { adjust->resetButton->click(); }, "Reset color adjustment"},
        {[this]() { vignette->vigAmount->setValue(-0.3); }, "<font size='2'>Vignette</font>, Amount: -0.30"},
        {[this]() { vignette->vigSmoothness->setValue(1.5); }, "<font size='2'>Vignette</font>, Smoothness: 1.50"},
        {[this]() { emit histogram->histogram->lockChangedHistory(false); }, "Histogram, black & white point"},
        // Called by anything but its own controls: an empty text, still sent.
        {[this]() { tone->storeHistory(); }, ""},
        {[this]() { curves->storeHistory(0, 2); }, ""},
        {[this]() { histogram->storeHistory(); }, ""},
        {[this]() { saturation->storeHistory1(1); }, ""},
        {[this]() { adjust->storeHistory(); }, ""},
        {[this]() { vignette->storeHistory(); }, ""},
    };
    // histories() must hold exactly one entry per case: the expected text.
    for (const case_t& c : cases) {
        events.clear();
        c.change();
        EXPECT_EQ(histories(), QStringList{QString(c.text)});
    }
    // A slider may ask its entry to replace the last one.
    events.clear();
    // valueChanged(true) on the compression slider asks for replacement: events[1] is removeLast,
    // followed by the entry with value 1.40.
    emit tone->compression->valueChanged(true);
    EXPECT_EQ(events[1], "removeLast");
    EXPECT_EQ(events[2], "history:Compression: 1.40");
}

TEST_F(AllPanelsTest, ChangesDuringARenderWriteNothingYetReachTheWindow)
{
    std::vector<std::vector<double>> before;
    // Fingerprint every layer before the busy flag is set; each case below must leave all of them
    // unchanged.
    for (int layer = 0; layer < projectLayerCount; ++layer)
        before.push_back(fingerprint(record(layer)));
    // With previewRenderBusy set, the panels must not write records or rebuild tables, yet still
    // emit params and, where a case says so, history.
    previewRenderBusy = 1;
    struct case_t {
        std::function<void()> change;
        const char* params;
        bool history;
    };
    const case_t cases[] = {
        // A live drag: no entry until the release.
        {[this]() { tone->lcStrength->track->setValue(80); }, "params:lcStrength", false},
        {[this]() { emit tone->lcStrength->track->sliderReleased(); }, "params:lcStrength", true},
        // A typed value.
        {[this]() {
             // enterEditMode, setValue and editingFinished imitate typing a value into the box.
             tone->gamma->enterEditMode();
             tone->gamma->spinBox->setValue(1.7);
             emit tone->gamma->spinBox->editingFinished();
         },
         "params:gamma", true},
        {[this]() { tone->maskEnabled->toggle(); }, "params:maskEnabled", true},
        {[this]() {
             // curvesChanged carries the table work and changed(0, 2) the history entry, as a
             // moved point does.
             curves->curveTool->setCurvePoints(0, {{0, 0}, {0.5, 0.7}, {1, 1}});
             emit curves->curveTool->curvesChanged(0);
             emit curves->curveTool->changed(0, 2);
         },
         "params:curveTool", true},
        {[this]() {
             // Same steps as a finished drag on the histogram.
             histogram->histogram->area->setPoints(0, 0.3, 0.8);
             emit histogram->histogram->pointsMoved();
         },
         "params:histogram", true},
        {[this]() { histogram->histogram->blackClip->setValue(2.0); }, "params:histogram", true},
        {[this]() {
             // One knee point on the hue curve; curveChanged carries the table work and changed(0)
             // the history entry.
             saturation->hueCurve->setKneePoints({{0.5, 0.9, 1.0}});
             emit saturation->hueCurve->curveChanged();
             emit saturation->hueCurve->changed(0);
         },
         "params:hueCurve", true},
        {[this]() { saturation->saturation->setValue(1.6); }, "params:saturation", true},
        {[this]() { adjust->temperature->setValue(1.5); }, "params:temperature", true},
        {[this]() { adjust->resetButton->click(); }, "params:resetButton", true},
        {[this]() { vignette->vigAmount->setValue(0.5); }, "params:vigAmount", true},
    };
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.params);
        events.clear();
        c.change();
        // The params string must appear at least once.
        EXPECT_GE(count(c.params), 1);
        EXPECT_EQ(histories().size(), c.history ? 1 : 0);
        // Where an entry is made it must not be empty, unlike the direct storeHistory calls in the
        // history test.
        if (c.history && !histories().isEmpty()) {
            EXPECT_FALSE(histories().first().isEmpty());
        }
        // Every layer, not just the current one, must keep its fingerprint.
        for (int layer = 0; layer < projectLayerCount; ++layer)
            EXPECT_EQ(fingerprint(record(layer)), before[layer]) << "layer " << layer;
    }

    // Once the render is over, the init updates copy what the controls hold.
    previewRenderBusy = 0;
    // Cleared so that the check below shows the update calls emit nothing.
    events.clear();
    // getCurveData(0, true) and the update(true) calls copy the control values into the records
    // without signals.
    curves->getCurveData(0, true);
    tone->update(true);
    saturation->update(true);
    adjust->update(true);
    vignette->update(true);
    EXPECT_TRUE(events.empty());
    tmSettings_t* r = record(0);
    // 80 on the strength slider arrives as 0.8; gamma, saturation and vignette hold the values set
    // while busy.
    EXPECT_DOUBLE_EQ(r->lcStrength, 0.8);
    EXPECT_DOUBLE_EQ(r->gamma, 1.7);
    EXPECT_DOUBLE_EQ(r->color.saturation, 1.6);
    EXPECT_DOUBLE_EQ(r->vigAmount, 0.5);
    // The vignette amount reaches layer 2's record too.
    EXPECT_DOUBLE_EQ(record(2)->vigAmount, 0.5);
    // hueTableSet is 1 once the hue curve's knee point has been applied.
    EXPECT_EQ(r->color.hueTableSet, 1);
    // Layer 0's fingerprint now differs from the one taken before the render.
    EXPECT_NE(fingerprint(r), before[0]);
}
