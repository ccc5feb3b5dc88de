// Settings records shown in the panels, the preset selection, and the
// settings the base layer starts with.
#include "window_fixture.h"

#include <QCheckBox>
#include <QDir>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>

#include "common/test_util.h"
#include "editing/editingtools.h"
#include "panels/lutpanels.h"
#include "panels/tonepanels.h"
#include "presets/ui/presetitem.h"
#include "widgets/histogramtool.h"
#include "widgets/slider.h"
#include "widgets/tonecurvetool.h"

class PresetsTest : public PreparedWindowTest {
protected:
    void SetUp() override
    {
        PreparedWindowTest::SetUp();
        ASSERT_TRUE(user.isValid());
        options->userFolder = user.path();
        QDir().mkpath(user.path() + "/presets");
    }

    // A user preset with the given compression.
    QString writePreset(const QString& name, double compression)
    {
        tmSettings_t s;
        initTmSettings(&s, 0);
        setNeutralTmSettings(&s);
        s.compression = compression;
        const QString path = user.path() + "/presets/" + name + ".bvsx";
        EXPECT_TRUE(mainWindow::saveSettings(path, &s));
        return path;
    }

    presetItem* item(mainWindow* w, int id)
    {
        for (presetItem* i : w->presetItems)
            if (i->id == id)
                return i;
        return nullptr;
    }

    QList<int> selected(mainWindow* w)
    {
        QList<int> ids;
        for (presetItem* i : w->presetItems)
            if (i->property("imageItemSelected").toBool())
                ids << i->id;
        return ids;
    }

    QTemporaryDir user;
};

TEST_F(PresetsTest, RecordShownWithoutSignals)
{
    mainWindow* w = makePreparedWindow();
    tmSettings_t record;
    record = w->project->layerSettings[0];
    record.compression = 2.2;
    record.lcEnabled = 0;
    record.color.saturation = 1.4;
    record.color.temperature = 1.3;
    record.vigAmount = -0.4;
    record.curveR.clearPoints();
    record.curveR.isDefault = 1;
    record.precalculated = 0;
    // The editor shows a bent linear curve before.
    w->toneCurvePanel->curveTool->areas[1]->setPoints({QPointF(0, 0), QPointF(0.5, 0.7), QPointF(1, 1)});
    w->toneCurvePanel->curveTool->areas[1]->setMode(1);

    QList<std::shared_ptr<QSignalSpy>> spies;
    for (QObject* panel : std::initializer_list<QObject*>{w->toneMappingPanel, w->saturationPanel,
                                                          w->colorAdjustPanel, w->vignettePanel, w->lutPanel}) {
        spies << std::make_shared<QSignalSpy>(panel, SIGNAL(paramsChanged(QObject*)));
        spies << std::make_shared<QSignalSpy>(panel, SIGNAL(newToHistory(QString)));
    }
    spies << std::make_shared<QSignalSpy>(w->toneCurvePanel, SIGNAL(curvesModified(QObject*)));
    spies << std::make_shared<QSignalSpy>(w->histogramPanel, SIGNAL(histogramPointsMoved(QObject*)));
    calls.clear();
    w->applySettingsToControls(&record, true);
    for (const auto& spy : spies)
        EXPECT_EQ(spy->count(), 0) << spy->signal().toStdString();
    EXPECT_FALSE(calls.contains("doToneMapping(null,0,0,0)"));

    EXPECT_NEAR(w->toneMappingPanel->compression->value(), 2.2, 1e-9);
    EXPECT_FALSE(w->toneMappingPanel->lcEnabled->isChecked());
    EXPECT_NEAR(w->saturationPanel->saturation->value(), 1.4, 1e-9);
    EXPECT_NEAR(w->colorAdjustPanel->temperature->value(), 1.3, 1e-9);
    // A curve stored without points is the straight spline.
    toneCurveToolArea* r = w->toneCurvePanel->curveTool->areas[1];
    QList<QPointF> points;
    r->getPoints(points);
    EXPECT_EQ(points, QList<QPointF>({QPointF(0, 0), QPointF(1, 1)}));
    EXPECT_EQ(r->mode, 0);
    // The panels wrote the current layer's record, ready for rendering.
    const tmSettings_t& base = w->project->layerSettings[0];
    EXPECT_NEAR(base.compression, 2.2, 1e-9);
    EXPECT_NEAR(base.vigAmount, -0.4, 1e-9);
    EXPECT_EQ(record.precalculated, 1);
    EXPECT_TRUE(calls.contains("layersTool::setLayerOpacity(0,1)"));
    EXPECT_TRUE(calls.contains("setToneMappingControlsEnabled"));
}

TEST_F(PresetsTest, PadlocksKeepTheirPanels)
{
    // Not prepared: the panels' edits write the records and render nothing.
    mainWindow* w = makeWindow();
    w->project->layerInUse[0] = true;
    w->vignettePanel->vigAmount->setValue(0.5);
    w->vignettePanel->update(true);
    w->vignettePanel->lockButton->setChecked(true);
    w->lutPanel->lockButton->setChecked(true);
    tmSettings_t record;
    record = w->project->layerSettings[0];
    record.vigAmount = -0.3;
    record.lutFilePath = "other.cube";
    record.lutLoadedPath = "kept.cube";

    // A preset load respects the padlocks: the panel keeps its values and
    // the record takes them; the locked LUT keeps its loaded path.
    w->applySettingsToControls(&record, false);
    EXPECT_NEAR(w->vignettePanel->vigAmount->value(), 0.5, 1e-9);
    EXPECT_NEAR(w->project->layerSettings[0].vigAmount, 0.5, 1e-9);
    EXPECT_EQ(record.lutFilePath, "kept.cube");

    // A history entry or a layer switch ignores them.
    record.lutFilePath = "other.cube";
    record.lutOpacity = 0.4;
    const int before = log.size();
    w->applySettingsToControls(&record, true);
    EXPECT_NEAR(w->vignettePanel->vigAmount->value(), -0.3, 1e-9);
    EXPECT_NEAR(w->project->layerSettings[0].vigAmount, -0.3, 1e-9);
    EXPECT_EQ(record.lutFilePath, "other.cube");
    // The browser marks the record's LUT, found by its path.
    EXPECT_GE(logIndex("selectLut: -2, other.cube\n", before), 0);
    EXPECT_NEAR(w->lutPanel->opacitySlider->value(), 0.4, 1e-9);

    // The settings loader shows a file with the padlocks respected.
    const QString file = writePreset("loaded", 1.9);
    calls.clear();
    tmSettings_t target;
    target = w->project->layerSettings[0];
    EXPECT_EQ(w->loadSettings(file, false, &target, false), 0);
    EXPECT_TRUE(calls.contains("applySettingsToControls(0)"));
    EXPECT_NEAR(w->toneMappingPanel->compression->value(), 1.9, 1e-9);
    EXPECT_NEAR(w->vignettePanel->vigAmount->value(), -0.3, 1e-9);
}

TEST_F(PresetsTest, RecordShownDuringARenderIsRenderedAfterIt)
{
    mainWindow* w = makePreparedWindow();
    holdRenders();
    w->doToneMapping(w->toneMappingPanel->gamma);
    tmSettings_t record;
    record = w->project->layerSettings[0];
    record.compression = 3.1;
    w->applySettingsToControls(&record, true);
    // The panels show it, the record waits for the render to end.
    EXPECT_NEAR(w->toneMappingPanel->compression->value(), 3.1, 1e-9);
    EXPECT_NE(w->project->layerSettings[0].compression, 3.1);
    EXPECT_TRUE(w->previewPending);
    calls.clear();
    renderGate.release();
    ASSERT_TRUE(waitIdle());
    EXPECT_NEAR(w->project->layerSettings[0].compression, 3.1, 1e-9);
    // Without a control to name, the render that follows is the direct one
    // of every layer.
    EXPECT_EQ(calls.count("doToneMappingFinished"), 2);
    EXPECT_TRUE(calls.join(" ").contains("doToneMapping(null,"));
}

TEST_F(PresetsTest, SelectionMarksLoadsAndRecords)
{
    writePreset("bright", 2.0);
    writePreset("none", 1.0);
    mainWindow* w = makePreparedWindow();
    presetItem* bright = nullptr;
    presetItem* none = nullptr;
    for (presetItem* i : w->presetItems) {
        if (i->path.endsWith("/presets/bright.bvsx"))
            bright = i;
        if (i->path.endsWith("/presets/none.bvsx"))
            none = i;
    }
    ASSERT_NE(bright, nullptr);
    ASSERT_NE(none, nullptr);
    tmSettings_t* base = &w->project->layerSettings[0];

    // Start-up marked the default item.
    EXPECT_EQ(selected(w), QList<int>({61439}));
    EXPECT_EQ(w->currentPresetName, "default");

    // A user preset: marked, loaded without asking again, one history entry.
    calls.clear();
    w->presetItemChanged(bright->id);
    EXPECT_EQ(selected(w), QList<int>({bright->id}));
    EXPECT_EQ(w->currentPresetName, "bright");
    EXPECT_EQ(base->presetId, bright->id);
    EXPECT_NEAR(base->compression, 2.0, 1e-9);
    EXPECT_EQ(calls.count("doAddToHistory(Preset: bright,-1,0,0)"), 1) << calls.join(" ").toStdString();
    // A file named "none" is the neutral preset.
    calls.clear();
    w->presetItemChanged(none->id);
    EXPECT_EQ(calls.count("doAddToHistory(Preset: neutral,-1,0,0)"), 1);

    // -2 with dontLoad clears the selection and loads nothing.
    calls.clear();
    w->presetItemChanged(-2, true);
    EXPECT_TRUE(selected(w).isEmpty());
    EXPECT_EQ(base->presetId, -100);
    EXPECT_TRUE(w->currentPresetName.isEmpty());
    EXPECT_FALSE(calls.join(" ").contains("loadSettingsSlot"));

    // -1: the default item, loaded; the only history entry is the settings
    // load's own "Default settings".
    calls.clear();
    w->presetItemChanged(-1);
    EXPECT_EQ(selected(w), QList<int>({61439}));
    EXPECT_NEAR(base->compression, 1.4, 1e-6);
    EXPECT_EQ(calls.filter("doAddToHistory"), QStringList({"doAddToHistory(Default settings,-1,0,0)"}));

    // "last used": loaded, no name, no history.
    calls.clear();
    w->presetItemChanged(61440);
    EXPECT_EQ(selected(w), QList<int>({61440}));
    EXPECT_TRUE(w->currentPresetName.isEmpty());
    EXPECT_TRUE(calls.join(" ").contains("loadSettingsSlot"));
    EXPECT_EQ(calls.filter("doAddToHistory"), QStringList({"doAddToHistory(Preset: last used,-1,0,0)"}));

    // On a layer the base layer's name stays.
    w->presetItemChanged(bright->id);
    addLayer(1);
    w->project->currentLayer = 1;
    w->presetItemChanged(none->id);
    EXPECT_EQ(w->currentPresetName, "bright");
    EXPECT_EQ(w->project->layerSettings[1].presetId, none->id);
    EXPECT_EQ(selected(w), QList<int>({none->id}));
    w->project->currentLayer = 0;

    // A render from a control clears the selection; a preset's keeps it.
    w->presetItemChanged(bright->id, true);
    w->doToneMapping(nullptr, true, false, true);
    EXPECT_EQ(selected(w), QList<int>({bright->id}));
    w->doToneMapping(nullptr, false, false, true);
    EXPECT_TRUE(selected(w).isEmpty());
}

TEST_F(PresetsTest, StartUpSettings)
{
    // Last used asked for and readable: its item is marked.
    writePreset("___last", 2.7);
    options->misc.useLastPresetAsDefault = true;
    mainWindow* w = makeWindow();
    EXPECT_FALSE(w->startupFailed);
    EXPECT_EQ(selected(w), QList<int>({61440}));
    EXPECT_EQ(w->project->layerSettings[0].presetId, 61440);
    EXPECT_NEAR(w->project->layerSettings[0].compression, 2.7, 1e-9);
    EXPECT_NEAR(w->toneMappingPanel->compression->value(), 2.7, 1e-9);
    EXPECT_TRUE(w->currentPresetName.isEmpty());

    // Unreadable: the default file instead, the default item marked.
    window.reset();
    ASSERT_TRUE(testutil::writeFile(user.path() + "/presets/___last.bvsx", "<broken"));
    w = makeWindow();
    EXPECT_FALSE(w->startupFailed);
    EXPECT_EQ(selected(w), QList<int>({61439}));
    EXPECT_NEAR(w->project->layerSettings[0].compression, 1.4, 1e-6);
    EXPECT_EQ(w->project->layerSettings[0].precalculated, 1);
}
