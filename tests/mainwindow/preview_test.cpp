// Preview renders: when a request is taken or dropped, which layers render
// where, what the finishing slot does, the render that follows a change made
// during a render, and the local-contrast rebuild after the halo option.
#include "window_fixture.h"

#include <QCheckBox>
#include <QCursor>
#include <QPointer>
#include <QPushButton>
#include <QSignalSpy>
#include <QThread>
#include <QTimer>

#include "editing/editingtools.h"
#include "mainwindow/docks.h"
#include "panels/lutpanels.h"
#include "panels/tonepanels.h"
#include "presets/ui/presetitem.h"
#include "mainwindow/progressbar.h"
#include "view/mainworkspace.h"
#include "view/navigator.h"
#include "widgets/histogramtool.h"
#include "widgets/slider.h"
#include "widgets/tonecurvetool.h"
#include "widgets/smallwidgets.h"

#include <cstring>
#include <numeric>

TEST_F(PreparedWindowTest, RequestsBeforePreparationOrDuringARender)
{
    mainWindow* w = makeWindow();
    countRenders();
    // Not prepared: ignored.
    w->doToneMapping(w->toneMappingPanel->compression);
    EXPECT_EQ(w->tonePreviewWorker, nullptr);
    EXPECT_EQ(previewRenderBusy.load(), 0);

    // Busy: events are processed once, no worker, the request is kept for
    // after the render.
    prepareProject(w->project, 256, 192);
    bool ran = false;
    QMetaObject::invokeMethod(qApp, [&ran]() { ran = true; }, Qt::QueuedConnection);
    previewRenderBusy.store(1);
    w->doToneMapping(w->toneMappingPanel->compression);
    EXPECT_TRUE(ran);
    EXPECT_EQ(w->tonePreviewWorker, nullptr);
    EXPECT_TRUE(w->previewPending);
    previewRenderBusy.store(0);
    EXPECT_EQ(renders.load(), 0);
}

TEST_F(PreparedWindowTest, ThreadedRenderOfTheCurrentLayerOrOfAll)
{
    mainWindow* w = makePreparedWindow();
    addLayer(1);
    addLayer(3);
    w->project->currentLayer = 3;
    countRenders();
    const struct {
        QObject* sender;
        int layer;
    } cases[] = {
        {w->toneMappingPanel->compression, 3},
        {w->saturationPanel, 3},
        {w->vignettePanel, -1},
        {w->vignettePanel->vigAmount, -1},
        {w->vignettePanel->vigRoundness, -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.sender->objectName().toStdString());
        const int before = renders.load();
        QThread* worker = nullptr;
        w->doToneMapping(c.sender);
        ASSERT_NE(w->tonePreviewWorker, nullptr);
        worker = w->tonePreviewWorker->thread();
        EXPECT_NE(worker, QThread::currentThread());
        EXPECT_EQ(w->tonePreviewWorker->renderLayer, c.layer);
        EXPECT_EQ(w->tonePreviewWorker->currentLayer, 3);
        EXPECT_EQ(w->tonePreviewWorker->trueSender, c.sender);
        ASSERT_TRUE(waitIdle());
        EXPECT_EQ(renders.load(), before + 1);
        EXPECT_EQ(lastLayer.load(), c.layer);
    }
}

TEST_F(PreparedWindowTest, DirectCallRendersEveryLayerAtOnce)
{
    mainWindow* w = makePreparedWindow();
    addLayer(2);
    countRenders();
    for (int k : {0, 2})
        std::fill(w->project->layerSettings[k].histL, w->project->layerSettings[k].histL + tmHistogramBins, 0u);
    calls.clear();
    // A render brings the view back from the photo before processing.
    w->workspace->canvas->sourcePhotoShown = true;
    w->doToneMapping(nullptr, false, false, false);
    EXPECT_FALSE(w->workspace->canvas->sourcePhotoShown);
    // Finished before the call returned, on this thread, no worker thread.
    EXPECT_EQ(renders.load(), 0);
    EXPECT_TRUE(calls.contains("doToneMappingFinished"));
    EXPECT_EQ(w->tonePreviewWorker, nullptr);
    EXPECT_EQ(previewRenderBusy.load(), 0);
    // Each rendered layer's histogram counts every pixel of the preview level.
    const pyramid_t& hdr = w->project->hdrImage;
    const pyramidLevel_t& level = hdr.levels[hdr.levelCnt - 1 + hdr.excessLevels];
    for (int k : {0, 2}) {
        const uint32_t* h = w->project->layerSettings[k].histL;
        EXPECT_EQ(std::accumulate(h, h + tmHistogramBins, uint64_t(0)), uint64_t(level.width) * level.height) << k;
    }
}

TEST_F(PreparedWindowTest, EditOnASwitchedOffLayerAndGlobalEyes)
{
    mainWindow* w = makePreparedWindow();
    addLayer(1);
    addLayer(2);
    w->project->currentLayer = 2;
    w->project->layerShown[2] = false;
    countRenders();
    w->doToneMapping(w->toneMappingPanel->gamma);
    EXPECT_TRUE(w->project->layerShown[2]);
    EXPECT_TRUE(calls.contains("layersTool::setLayerEnabled(2,1)"));
    ASSERT_TRUE(waitIdle());

    // The saturation eye off: every layer in use follows and rebuilds its
    // colour matrix; a layer not in use is left alone.
    for (int k : {0, 1, 2, 3}) {
        w->project->layerSettings[k].color.saturationVisible = 1;
        w->project->layerSettings[k].colorMatrix[0][0] = 7.0;
    }
    w->saturationPanel->visibilityButton->setChecked(false);
    w->doToneMappingVisibility(w->saturationPanel);
    for (int k : {0, 1, 2}) {
        EXPECT_EQ(w->project->layerSettings[k].color.saturationVisible, 0) << k;
        EXPECT_NE(w->project->layerSettings[k].colorMatrix[0][0], 7.0) << k;
    }
    EXPECT_EQ(w->project->layerSettings[3].colorMatrix[0][0], 7.0);
    ASSERT_TRUE(waitIdle());
}

TEST_F(PreparedWindowTest, CursorPresetSelectionAndRedrawTimer)
{
    mainWindow* w = makePreparedWindow();
    holdRenders();
    const struct {
        bool live;
        int resample;
        bool preset;
        bool visibility;
    } cases[] = {
        {false, 1, false, false}, {true, 1, true, false}, {true, 2, false, true}, {true, 4, false, false},
        {false, 2, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "live " << c.live << " resample " << c.resample << " preset " << c.preset
                                        << " visibility " << c.visibility);
        options->performanceLiveToneMapping = c.live;
        options->performanceResample = c.resample;
        w->workspace->redrawTimer->stop();
        calls.clear();
        w->doToneMapping(w->toneMappingPanel->gamma, c.preset, c.visibility, false);
        ASSERT_NE(w->tonePreviewWorker, nullptr);
        QPointer<toneMappingPreviewWorker> request = w->tonePreviewWorker;
        EXPECT_EQ(previewRenderBusy.load(), 1);
        // A busy cursor only without live tone mapping.
        if (c.live)
            EXPECT_EQ(QApplication::overrideCursor(), nullptr);
        else
            ASSERT_TRUE(QApplication::overrideCursor() && QApplication::overrideCursor()->shape() == Qt::BusyCursor);
        renderGate.release();
        ASSERT_TRUE(waitIdle());
        EXPECT_TRUE(request.isNull());
        EXPECT_EQ(QApplication::overrideCursor(), nullptr);
        EXPECT_EQ(calls.contains("presetItemChanged(-2,1)"), !(c.preset || c.visibility));
        const bool timer = c.resample >= 2 && c.live;
        EXPECT_EQ(w->workspace->redrawTimer->isActive(), timer);
        if (timer) {
            EXPECT_EQ(w->workspace->redrawTimer->interval(), 350);
        }
    }
}

TEST_F(PreparedWindowTest, SmallPreviewsOnlyWhenShown)
{
    mainWindow* w = makePreparedWindow();
    addLayer(1);
    countRenders();
    const struct {
        int leftTab;
        bool lutStrip;
        int layer;
        bool requested;
    } cases[] = {
        {0, false, 0, false}, {2, false, 0, true}, {0, true, 0, true}, {2, false, 1, false}, {1, false, 0, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "tab " << c.leftTab << " strip " << c.lutStrip << " layer " << c.layer);
        w->leftTabs->setCurrentIndex(c.leftTab);
        w->lutBrowser->setVisible(c.lutStrip);
        w->project->currentLayer = c.layer;
        w->doToneMapping(w->toneMappingPanel->gamma);
        ASSERT_TRUE(waitIdle());
        EXPECT_EQ(smallPreviewsAtRender.load(), c.requested);
    }
    // The navigator gets the small copy after the render.
    w->leftTabs->setCurrentIndex(2);
    w->project->currentLayer = 0;
    w->doToneMapping(w->toneMappingPanel->gamma);
    ASSERT_TRUE(waitIdle());
    ASSERT_NE(w->navigatorView->thumbnail, nullptr);
    EXPECT_FALSE(w->navigatorView->thumbnail->isNull());
    EXPECT_EQ(w->navigatorView->fullWidth, 256);
}

TEST_F(PreparedWindowTest, ChangeDuringARenderIsRenderedAfterIt)
{
    mainWindow* w = makePreparedWindow();
    holdRenders();
    tmSettings_t* r = &w->project->layerSettings[0];
    slider* compression = w->toneMappingPanel->compression;
    // The panel writes the record and asks for a render, which runs.
    const double first = r->compression + 0.2;
    compression->setValue(first);
    ASSERT_NE(w->tonePreviewWorker, nullptr);
    EXPECT_NEAR(r->compression, first, 1e-9);

    // The user drags on to the final value while the render runs: the panel
    // writes nothing and its request is dropped.
    compression->setValue(2.5);
    EXPECT_NEAR(r->compression, first, 1e-9);
    EXPECT_TRUE(w->previewPending);
    ASSERT_TRUE(waitFor([this]() { return renders.load() == 1; }));

    renderGate.release();
    // One more render with the final value, then idle.
    ASSERT_TRUE(waitFor([this]() { return renders.load() == 2; }));
    EXPECT_NEAR(r->compression, 2.5, 1e-9);
    EXPECT_FALSE(w->previewPending);
    renderGate.release();
    ASSERT_TRUE(waitIdle());
    EXPECT_EQ(renders.load(), 2);
}

TEST_F(PreparedWindowTest, HistogramLevelDraggedDuringARenderIsRenderedAfterIt)
{
    // The histogram is not among the panels copied after a render (its init
    // form pushes the record into the tool): the dragged level must survive
    // the finishing slot and reach the record.
    mainWindow* w = makePreparedWindow();
    holdRenders();
    tmSettings_t* r = &w->project->layerSettings[0];
    histogramTool* tool = w->histogramPanel->histogram;
    const double oldBlack = r->blackPointValue;
    w->toneMappingPanel->compression->setValue(r->compression + 0.2);
    ASSERT_NE(w->tonePreviewWorker, nullptr);
    ASSERT_TRUE(waitFor([this]() { return renders.load() == 1; }));

    const double black = oldBlack + 0.05;
    tool->area->setPoints(0, black, tool->area->whitePoint);
    emit tool->pointsMoved();
    EXPECT_NEAR(r->blackPointValue, oldBlack, 1e-12);
    EXPECT_TRUE(w->previewPending);

    renderGate.release();
    ASSERT_TRUE(waitFor([this]() { return renders.load() == 2; }));
    EXPECT_NEAR(tool->area->blackPoint, black, 1e-12);
    EXPECT_NEAR(r->blackPointValue, black, 1e-12);
    EXPECT_NEAR(w->toneCurvePanel->curveTool->areas[0]->blackPoint, black, 1e-12);
    renderGate.release();
    ASSERT_TRUE(waitIdle());
    EXPECT_EQ(renders.load(), 2);
    EXPECT_NEAR(tool->area->blackPoint, black, 1e-12);
}

TEST_F(PreparedWindowTest, FinishingWhileADroppedRequestProcessesEvents)
{
    // The running render ends inside the event processing of a dropped
    // request: its finishing slot runs there and starts the one render that
    // follows.
    mainWindow* w = makePreparedWindow();
    holdRenders();
    w->doToneMapping(w->toneMappingPanel->gamma);
    ASSERT_NE(w->tonePreviewWorker, nullptr);
    std::atomic<bool> emitted{false};
    QObject::connect(w->tonePreviewWorker, &toneMappingPreviewWorker::finished, [&emitted]() { emitted = true; });
    renderGate.release();
    // The worker has finished; its finished() waits in the event queue.
    while (!emitted.load())
        QThread::msleep(1);
    w->doToneMapping(w->toneMappingPanel->lcStrength);
    EXPECT_FALSE(w->previewPending);
    ASSERT_NE(w->tonePreviewWorker, nullptr);
    EXPECT_EQ(w->tonePreviewWorker->trueSender, w->toneMappingPanel->lcStrength);
    ASSERT_TRUE(waitFor([this]() { return renders.load() == 2; }));
    renderGate.release();
    ASSERT_TRUE(waitIdle());
    EXPECT_EQ(renders.load(), 2);
}

TEST_F(PreparedWindowTest, HaloOptionRebuildsTheLocalContrast)
{
    mainWindow* w = makePreparedWindow();
    // A non-HDR photo whose loaded data the rebuild puts back in the
    // working image.
    imageInfo_t* photo = addPhotoRecord();
    pyramid_t data;
    initPyramid(&data, false);
    ASSERT_TRUE(allocPyramid(&data, 256, 192, 1, pyramidTypeU16, 3, 0));
    uint16_t* px = static_cast<uint16_t*>(data.levels[0].data);
    for (int i = 0; i < 256 * 192 * 3; ++i)
        px[i] = uint16_t(i * 7);
    ASSERT_TRUE(w->project->writeToTempFile(photo, 0, &data));
    freePyramid(&data);
    std::memset(w->project->image16.levels[0].data, 0, size_t(256) * 192 * 3 * 2);

    calls.clear();
    w->toneMappingPrepareOnOptionsChange();
    EXPECT_FALSE(w->controlsEnabled);
    QWidget* canvas = w->workspace->canvas;
    QWidget* busy = w->workspace->busySpinner;
    EXPECT_FALSE(busy->isHidden());
    EXPECT_EQ(busy->pos(), QPoint((canvas->width() - busy->width()) / 2, (canvas->height() - busy->height()) / 2));
    EXPECT_EQ(progressMax.load(), 256u);
    EXPECT_NE(w->preprocessWorker, nullptr);
    ASSERT_TRUE(waitFor([w]() { return w->preprocessWorker == nullptr; }));
    EXPECT_TRUE(w->project->localContrastPrepared);
    EXPECT_TRUE(w->project->tmBuffersReady);
    EXPECT_TRUE(w->controlsEnabled);
    EXPECT_TRUE(w->workspace->busySpinner->isHidden());
    EXPECT_TRUE(w->progressBar->isHidden());
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
    EXPECT_EQ(calls.count("doToneMapping(null,0,0,1)"), 2);
    EXPECT_EQ(calls.count("presetItemChanged(-2,1)"), 2);
    const uint16_t* working = static_cast<const uint16_t*>(w->project->image16.levels[0].data);
    EXPECT_EQ(working[3 * 1000 + 1], uint16_t((3 * 1000 + 1) * 7));
    EXPECT_EQ(previewRenderBusy.load(), 0);
}

TEST_F(PreparedWindowTest, PresetThumbnailOnRequest)
{
    mainWindow* w = makePreparedWindow();
    ASSERT_FALSE(w->presetItems.isEmpty());
    // Thumbnails are rendered for a project with photos.
    w->project->photos.append(imageInfo_t());
    calls.clear();
    w->regeneratePresetThumb(12345);
    for (presetItem* item : w->presetItems)
        EXPECT_FALSE(item->hasThumbnail);

    presetItem* item = w->presetItems.first();
    w->regeneratePresetThumb(item->id);
    EXPECT_TRUE(item->hasThumbnail);
    const pyramid_t& p = w->project->hdrImage;
    EXPECT_EQ(item->renderedImage.size(), QSize(p.levels[p.levelCnt - 1].width, p.levels[p.levelCnt - 1].height));
    // The base layer's record is not touched.
    EXPECT_EQ(w->project->layerSettings[0].precalculated, 1);
}
