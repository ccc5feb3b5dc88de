// The tone-curve and histogram panels: curve tables and lookup tables, the
// levels and clip percentages against a known cumulative histogram,
// automatic clipping, the mark boxes, the window's histogram hand-over and
// the points after a settings file was read.
#include <QDoubleSpinBox>
#include <QPushButton>
#include <QSignalSpy>
#include <QTabWidget>
#include <QTemporaryDir>

#include <cstring>
#include <memory>
#include <vector>

#include "core/project.h"
#include "panels/panel_fixture.h"
#include "widgets/histogramtool.h"
#include "widgets/tonecurvetool.h"

namespace {

// Every bin holds the same share: the cumulative value at bin k is 100 k / 4095.
void linearCumulative(tmSettings_t* r)
{
    for (int k = 0; k < tmHistogramBins; ++k)
        r->cumHistMean[k] = 100.0 * k / 4095.0;
}

// Creates a new toneCurveGroup on the fixture's project at each make() call and registers it with
// watch(), after which the tests read its signals from events.
class CurvePanelTest : public PanelTest {
protected:
    toneCurveGroup* make()
    {
        panel.reset(new toneCurveGroup(project.get(), "Tone curve"));
        watch(panel.get());
        return panel.get();
    }
    std::unique_ptr<toneCurveGroup> panel;
};

// Same pattern as the curve fixture; the doubled ampersand in the title comes back as a single one
// in the history strings below.
class HistogramPanelTest : public PanelTest {
protected:
    histogramGroup* make()
    {
        panel.reset(new histogramGroup(project.get(), "Histogram, black && white point"));
        watch(panel.get());
        return panel.get();
    }
    std::unique_ptr<histogramGroup> panel;
};

} // namespace

TEST_F(CurvePanelTest, ACurveRebuildsItsOwnChannels)
{
    make();
    tmSettings_t* r = record(0);
    toneCurveTool* tool = panel->curveTool;
    const QList<QPointF> bend = {{0, 0}, {0.3, 0.5}, {1, 1}};
    ASSERT_TRUE(tool->setCurvePoints(2, bend));
    // Fill the red and blue tables with -1 as a marker, so the checks below can tell whether a
    // green-only change rewrote them.
    std::fill(r->lutR, r->lutR + tmLutSize, -1.0);
    std::fill(r->lutB, r->lutB + tmLutSize, -1.0);
    emit tool->curvesChanged(2);
    std::vector<uint16_t> expected(tmCurveTableSize);
    // getCurveTable with 65536, 65536 renders the green area's curve for comparison with
    // curveTableG; memcmp covers tmCurveTableSize entries of two bytes each.
    tool->areas[2]->getCurveTable(expected.data(), 65536, 65536);
    EXPECT_EQ(std::memcmp(r->curveTableG, expected.data(), tmCurveTableSize * 2), 0);
    EXPECT_EQ(r->lutR[500], -1.0);
    EXPECT_EQ(r->lutB[500], -1.0);
    // Snapshot lutG, then rebuild with generateTmLUTs; an identical result shows the panel had
    // already brought lutG up to date.
    std::vector<double> g(r->lutG, r->lutG + tmLutSize);
    generateTmLUTs(project.get(), r, 1);
    EXPECT_EQ(std::memcmp(g.data(), r->lutG, tmLutSize * sizeof(double)), 0);
    // A table update alone yields one params event and no history entry.
    EXPECT_EQ(events, std::vector<QString>{"params:curveTool"});

    // The luminance curve feeds all three channels.
    ASSERT_TRUE(tool->setCurvePoints(0, bend));
    // Channel 0 is the luminance curve: after it, the -1 markers in lutR and lutB are gone.
    emit tool->curvesChanged(0);
    EXPECT_NE(r->lutR[500], -1.0);
    EXPECT_NE(r->lutB[500], -1.0);
    tool->areas[0]->getCurveTable(expected.data(), 65536, 65536);
    EXPECT_EQ(std::memcmp(r->curveTableL, expected.data(), tmCurveTableSize * 2), 0);
    EXPECT_EQ(r->curveTableL[20000], expected[20000]);
    // The bend (0.3 to 0.5) lifts the mid-tones, so entry 20000 must differ from the identity
    // value 20000; otherwise the comparison above could not tell this curve from a reset table.
    EXPECT_NE(expected[20000], 20000);

    // "Reset all" refills all four tables.
    r->curveTableR[100] = 7;
    events.clear();
    // resetAllCurves restores identity tables, where entry i holds i (curveTableR[100] goes from 7
    // back to 100), and adds one history entry tagged LRGB.
    tool->resetAllCurves();
    EXPECT_EQ(r->curveTableR[100], 100);
    EXPECT_EQ(r->curveTableL[20000], 20000);
    EXPECT_EQ(events, (std::vector<QString>{"params:curveTool", "history:<font size='2'>Tone curve (LRGB),</font> reset"}));
    // Layer 1's record holds the identity value at entry 20000 as well.
    EXPECT_EQ(record(1)->curveTableL[20000], 20000);
}

TEST_F(HistogramPanelTest, DraggingALevelMeasuresWhatItClips)
{
    // Working on layer 1 gives the last check its meaning: layer 0's blackPointValue must stay at
    // 0.
    project->currentLayer = 1;
    make();
    tmSettings_t* r = record(1);
    linearCumulative(r);
    histogramTool* tool = panel->histogram;
    QSignalSpy typed(tool, &histogramTool::clipPercentageChanged);
    // setPoints followed by pointsMoved imitates a drag that ends with black at 0.1 and white at
    // 0.9 of the range.
    tool->area->setPoints(0, 0.1, 0.9);
    emit tool->pointsMoved();
    EXPECT_DOUBLE_EQ(r->blackPointValue, 0.1);
    EXPECT_DOUBLE_EQ(r->whitePointValue, 0.9);
    // The percentages come from the cumulative histogram at the truncated bin: int(0.1 × 4095) =
    // 409 gives 100 × 409 / 4095 ≈ 9.988 % below black; int(0.9 × 4095) = 3685 gives 100 − 89.988
    // ≈ 10.012 % above white.
    const double black = 100.0 * int(0.1 * 4095) / 4095.0, white = 100.0 - 100.0 * int(0.9 * 4095) / 4095.0;
    EXPECT_DOUBLE_EQ(r->blackPoint, black);
    EXPECT_DOUBLE_EQ(r->whitePoint, white);
    EXPECT_DOUBLE_EQ(r->blackClipped, black);
    // The spin boxes show the same values within 1e-4, and the tooltip carries the value with four
    // decimals and a percent sign.
    EXPECT_NEAR(tool->blackClip->value(), black, 1e-4);
    EXPECT_NEAR(tool->whiteClip->value(), white, 1e-4);
    EXPECT_TRUE(tool->blackClip->toolTip().contains(QString::number(black, 'f', 4) + " %"));
    // Setting the boxes from a drag does not emit clipPercentageChanged.
    EXPECT_EQ(typed.count(), 0);
    // Order: the parameter write, then the points with four decimals, then one history entry with
    // the title's "&&" shown as "&".
    EXPECT_EQ(events, (std::vector<QString>{"params:histogram", "points:0.1000,0.9000",
                                            "history:Histogram, black & white point"}));
    EXPECT_DOUBLE_EQ(record(0)->blackPointValue, 0.0);
}

TEST_F(HistogramPanelTest, TypedPercentagesDeriveTheLevels)
{
    make();
    tmSettings_t* r = record(0);
    linearCumulative(r);
    histogramTool* tool = panel->histogram;
    // Clipping 1 % at white selects the last bin whose cumulative value is at most 99 %: 100k /
    // 4095 ≤ 99 gives k = 4054.
    tool->setWhiteClipPercentage(1.0);
    // Typing 0.5 % at black selects the first bin that reaches it: 100k / 4095 ≥ 0.5 gives k = 21,
    // since bin 20 is only 0.488 %.
    tool->blackClip->setValue(0.5);
    // First bin reaching 0.5 %, last bin at most 99 %.
    EXPECT_DOUBLE_EQ(r->blackPointValue, 21 / 4095.0);
    EXPECT_DOUBLE_EQ(r->whitePointValue, 4054 / 4095.0);
    // blackPoint and whitePoint keep the typed percentages, while the Value fields and the drawing
    // area take the bin positions.
    EXPECT_DOUBLE_EQ(r->blackPoint, 0.5);
    EXPECT_DOUBLE_EQ(r->whitePoint, 1.0);
    EXPECT_DOUBLE_EQ(tool->area->blackPoint, 21 / 4095.0);
    EXPECT_DOUBLE_EQ(tool->area->whitePoint, 4054 / 4095.0);
    const QString points = QStringLiteral("points:%1,%2").arg(21 / 4095.0, 0, 'f', 4).arg(4054 / 4095.0, 0, 'f', 4);
    // Only one params and one history event: the first points event comes from
    // setWhiteClipPercentage alone, the rest from the typed black value.
    EXPECT_EQ(events, (std::vector<QString>{points, "params:histogram", points,
                                            "history:Histogram, black & white point"}));
}

TEST_F(HistogramPanelTest, SwitchingAutomaticClippingOnClipsAtLeastATrace)
{
    make();
    tmSettings_t* r = record(0);
    // Start from zero percentages so the switch has something to raise.
    r->blackPoint = r->whitePoint = 0.0;
    r->blackClipped = r->whiteClipped = 0.0;
    // lockChange(true) turns automatic clipping on and raises each zero percentage to 0.0001, so
    // the zero is not kept.
    panel->lockChange(true);
    EXPECT_EQ(r->autoClipping, 1);
    EXPECT_DOUBLE_EQ(r->blackPoint, 0.0001);
    EXPECT_DOUBLE_EQ(r->whitePoint, 0.0001);
    r->blackPoint = 0.2;
    r->whitePoint = 0.3;
    r->blackClipped = 0.25;
    // Switching off leaves the percentages and the clipped share as they were (0.2 and 0.25 here).
    panel->lockChange(false);
    EXPECT_EQ(r->autoClipping, 0);
    EXPECT_DOUBLE_EQ(r->blackPoint, 0.2);
    EXPECT_DOUBLE_EQ(r->blackClipped, 0.25);
}

TEST_F(HistogramPanelTest, MarkBoxes)
{
    // Runs at scale 1.0 and 1.2; positions and sizes are the base numbers times s, truncated: at
    // 1.2 the under box sits at (9, 30) and is 22 wide.
    for (double s : {1.0, 1.2}) {
        options->scaleDPI = s;
        make();
        panel->resize(300, 400);
        panel->show();
        QSignalSpy marks(panel.get(), &histogramGroup::toggleMarkOverUnder);
        QCheckBox* under = panel->markUnderBox;
        QCheckBox* over = panel->markOverBox;
        EXPECT_EQ(under->pos(), QPoint(int(8 * s), int(25 * s)));
        // The over box is placed from the right edge, 23 scaled pixels in from the panel's width.
        EXPECT_EQ(over->pos(), QPoint(int(panel->width() - 23 * s), int(25 * s)));
        EXPECT_EQ(under->width(), int(19 * s));
        EXPECT_EQ(under->toolTip(), "Mark underexposed areas");
        EXPECT_EQ(over->toolTip(), "Mark overexposed areas");
        // The boxes start hidden and appear only while the pointer is over the panel.
        EXPECT_TRUE(under->isHidden());
        QEvent enter(QEvent::Enter), leave(QEvent::Leave);
        QCoreApplication::sendEvent(panel.get(), &enter);
        EXPECT_FALSE(under->isHidden());
        EXPECT_FALSE(over->isHidden());
        QCoreApplication::sendEvent(panel.get(), &leave);
        EXPECT_TRUE(under->isHidden());
        QCoreApplication::sendEvent(panel.get(), &enter);
        // Checking the over box emits toggleMarkOverUnder with (under, over) = (false, true).
        over->click();
        ASSERT_EQ(marks.count(), 1);
        EXPECT_EQ(marks.at(0).at(0).toBool(), false);
        EXPECT_EQ(marks.at(0).at(1).toBool(), true);
        // A checked box keeps both boxes visible after the pointer leaves; once it is unchecked
        // again, leaving hides them.
        QCoreApplication::sendEvent(panel.get(), &leave);
        EXPECT_FALSE(under->isHidden());
        EXPECT_FALSE(over->isHidden());
        over->click();
        QCoreApplication::sendEvent(panel.get(), &leave);
        EXPECT_TRUE(over->isHidden());
        // A disabled panel keeps the boxes hidden even on Enter.
        panel->setEnabled(false);
        QCoreApplication::sendEvent(panel.get(), &enter);
        EXPECT_TRUE(over->isHidden());
    }
}

// --------------------------------------------------------------- the window

TEST_F(MainWindowTest, TypingZeroSwitchesAutomaticClippingOff)
{
    mainWindow* w = makeWindow();
    tmSettings_t* r = &w->project->layerSettings[w->project->currentLayer];
    linearCumulative(r);
    r->autoClipping = 1;
    histogramGroup* panel = w->histogramPanel;
    histogramTool* tool = panel->histogram;
    // The start-up settings turn clipping off; the record shown here has it on.
    tool->lock = true;
    tool->lockClicked(true, true);
    // seen collects history entries and render requests in the order they arrive, so the sequence
    // can be checked.
    QStringList seen;
    QObject::connect(panel, &histogramGroup::newToHistory, [&seen](QString t) { seen.append("history:" + t); });
    QObject::connect(panel, &histogramGroup::histogramPointsMoved, [&seen](QObject*) { seen.append("render"); });
    // The two setters add nothing to seen; only the typed zero below does.
    tool->setWhiteClipPercentage(1.0);
    tool->setBlackClipPercentage(0.5);
    // Typing 0 % while the padlock is on switches automatic clipping off, logs disableAutoClipping
    // and clears the lock.
    tool->blackClip->setValue(0.0);
    EXPECT_GE(logIndex("disableAutoClipping\n"), 0);
    EXPECT_FALSE(tool->lock);
    EXPECT_EQ(r->autoClipping, 0);
    // Padlock first, then the percentages.
    const QString entry = "history:Histogram, black & white point";
    // That gives a history entry for the padlock, then the render request, then the entry for the
    // new percentages.
    EXPECT_EQ(seen, QStringList({entry, "render", entry}));

    // Already unlocked: the padlock stays as it is.
    seen.clear();
    tool->whiteClip->setValue(0.0);
    EXPECT_FALSE(tool->lock);
    EXPECT_EQ(seen, QStringList({"render", entry}));
}

TEST_F(MainWindowTest, HistogramsOfARenderReachTheToolAndTheCurves)
{
    mainWindow* w = makeWindow();
    w->show();
    // Let pending events run after show(), so that calls, cleared below, holds only what
    // updateHistograms causes.
    QCoreApplication::processEvents();
    tmSettings_t* r = &w->project->layerSettings[w->project->currentLayer];
    uint32_t* hist[4] = {r->histL, r->histR, r->histG, r->histB};
    // Each channel gets its own pattern, (k × (c + 1)) mod 97, so the data is neither empty nor
    // uniform.
    for (int c = 0; c < 4; ++c)
        for (int k = 0; k < tmHistogramBins; ++k)
            hist[c][k] = uint32_t((k * (c + 1)) % 97);
    // Copies of the record and of the L histogram let the checks confirm that the hand-over
    // changes neither data nor levels.
    const tmSettings_t before = *r;
    const std::vector<uint32_t> copyL(r->histL, r->histL + tmHistogramBins);
    histogramTool* tool = w->histogramPanel->histogram;
    QSignalSpy toolPoints(tool, &histogramTool::pointsChanged);
    calls.clear();
    w->updateHistograms();
    for (int c = 0; c < 4; ++c) {
        // Pointer equality: the histogram tool and each curve area read the record's own arrays,
        // in the order L, R, G, B.
        EXPECT_EQ(tool->area->histograms[c], hist[c]);
        EXPECT_EQ(w->toneCurvePanel->curveTool->areas[c]->histogram, hist[c]);
        EXPECT_EQ(w->toneCurvePanel->curveTool->areas[c]->binCount, tmHistogramBins);
    }
    EXPECT_EQ(tool->area->binCount, tmHistogramBins);
    EXPECT_FALSE(tool->area->doubleBins);
    EXPECT_EQ(std::memcmp(copyL.data(), r->histL, tmHistogramBins * 4), 0);
    EXPECT_EQ(r->blackPointValue, before.blackPointValue);
    EXPECT_EQ(r->whitePointValue, before.whitePointValue);
    // Handing over histograms neither moves the points, adds history, nor starts tone mapping.
    EXPECT_EQ(toolPoints.count(), 0);
    EXPECT_TRUE(calls.filter("History").isEmpty());
    EXPECT_TRUE(calls.filter("doToneMapping").isEmpty());
}

TEST_F(MainWindowTest, ASettingsFilePutsItsLevelsIntoTheHistogram)
{
    mainWindow* w = makeWindow();
    QTemporaryDir dir;
    tmSettings_t file;
    // A neutral record with clipping off and levels 0.2 and 0.9 is written to a temporary .bvsx
    // file and read back into the current layer.
    setNeutralTmSettings(&file);
    file.autoClipping = 0;
    file.blackPointValue = 0.2;
    file.whitePointValue = 0.9;
    const QString fn = dir.path() + "/levels.bvsx";
    ASSERT_TRUE(mainWindow::saveSettings(fn, &file));
    histogramGroup* panel = w->histogramPanel;
    QSignalSpy withData(panel, &histogramGroup::histogramPointsMovedWithData);
    QSignalSpy moved(panel, &histogramGroup::histogramPointsMoved);
    QSignalSpy toolSignals(panel->histogram, &histogramTool::pointsChanged);
    tmSettings_t* target = &w->project->layerSettings[w->project->currentLayer];
    ASSERT_EQ(w->loadSettings(fn, false, target, false), 0);
    EXPECT_NEAR(panel->histogram->area->blackPoint, 0.2, 1e-6);
    EXPECT_NEAR(panel->histogram->area->whitePoint, 0.9, 1e-6);
    EXPECT_NEAR(target->blackPointValue, 0.2, 1e-6);
    // Loading reports the new levels once through histogramPointsMovedWithData as (black, white);
    // the plain moved signal and the tool's pointsChanged stay silent.
    ASSERT_EQ(withData.count(), 1);
    EXPECT_NEAR(withData.at(0).at(0).toDouble(), 0.2, 1e-6);
    EXPECT_NEAR(withData.at(0).at(1).toDouble(), 0.9, 1e-6);
    EXPECT_EQ(moved.count(), 0);
    EXPECT_EQ(toolSignals.count(), 0);
    // The curve editor shows the same levels.
    EXPECT_NEAR(w->toneCurvePanel->curveTool->areas[0]->blackPoint, 0.2, 1e-6);
}
