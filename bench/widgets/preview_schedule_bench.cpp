// The main window's preview scheduling while the user drags a slider: a
// 60 Hz timer moves "Compression" for 2 s over a 2000 x 1300 view region
// (the view buffers filled directly) with 1 and 4 layers in use. Counters:
// renders, dropped requests, renders after the last change (a scheduler that
// never queues has at most one), the latency from the last change to the end
// of the last render, cursor changes and small-preview requests. Beside it
// the direct call that renders every layer at once, and as the plain
// reference one layer's preview pass called without the window.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QSignalBlocker>
#include <QTemporaryDir>
#include <QTimer>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "app/globals.h"
#include "app/settings.h"
#include "core/project.h"
#include "core/pyramid.h"
#include "core/tonemap/tmkernel.h"
#include "core/tonemap/tmpreprocess.h"
#include "core/tonemap/tmtables.h"
#include "mainwindow/mainwindow.h"
#include "panels/tonepanels.h"
#include "widgets/slider.h"
#include "widgets/styledmessagebox.h"

namespace {

constexpr int viewW = 2000;
constexpr int viewH = 1300;

void* copyLevel(const pyramid_t& p, size_t bytesPerPixel)
{
    const size_t bytes = size_t(viewW) * viewH * bytesPerPixel;
    void* out = std::malloc(bytes);
    if (out && p.levels[0].data)
        std::memcpy(out, p.levels[0].data, bytes);
    return out;
}

// A window whose project holds a prepared 2000 x 1300 image, its view
// region the whole image at scale 1, `layers` layers in use.
struct scheduleSetup_t {
    QTemporaryDir folder;
    std::unique_ptr<programOptionsSettings> options;
    std::unique_ptr<mainWindow> window;

    explicit scheduleSetup_t(int layers)
    {
        options = std::make_unique<programOptionsSettings>(QRect(0, 0, 1920, 1080), 0);
        options->activeScale = 2;
        options->scaleDPI = 1.0;
        options->pixelRatio = 1.0;
        options->userFolder = folder.path();
        options->scratchpad.pathCurrent = folder.path();
        options->performanceLiveToneMapping = true;
        options->performanceResample = 1;
        globalOptions = options.get();
        styledMessageBox::setUnattended(true);
        window = std::make_unique<mainWindow>();
        processingProject* p = window->project;
        p->width = p->baseWidth = viewW;
        p->height = p->baseHeight = viewH;
        p->allocProjectBuffers();
        float* hdr = static_cast<float*>(p->hdrImage.levels[0].data);
        for (int y = 0; y < viewH; ++y)
            for (int x = 0; x < viewW; ++x)
                for (int c = 0; c < 3; ++c)
                    hdr[(size_t(y) * viewW + x) * 3 + c] =
                        float(std::pow(2.0, -8.0 + 9.0 * (0.6 * x / viewW + 0.4 * y / viewH)) *
                              (0.8 + 0.2 * std::sin(x * 0.05 + c)));
        buildPyramid(&p->hdrImage, 0);
        p->hdrMedian = 0.4;
        p->lcCorrection = 1.0;
        toneMappingPreprocessWorker prepare(p);
        prepare.doIt();
        p->viewRowWidth = viewW;
        p->viewRows = viewH;
        p->viewScale = 1.0;
        p->viewSharpenScale = 1.0;
        p->viewBuffers[2] = copyLevel(p->hdrImage, 12);
        p->viewBuffers[3] = copyLevel(p->lumMask, 2);
        for (int k = 0; k < 3; ++k)
            p->viewBuffers[4 + k] = copyLevel(p->contrastWork[k], 2);
        p->viewBuffers[7] = copyLevel(p->luminance16, 2);
        p->viewExtraBuffers[1] = copyLevel(p->contrastDetail, 2);
        for (int k = 0; k < layers; ++k) {
            p->layerInUse[k] = p->layerShown[k] = true;
            if (k > 0)
                p->copyTmSettings(&p->layerSettings[k], &p->layerSettings[0]);
            precalculateTmSettings(p, &p->layerSettings[k]);
            p->layerViewImage[k] = static_cast<uint8_t*>(std::malloc(size_t(viewW) * viewH * 3));
            if (k > 0) {
                p->layerViewMask[k] = static_cast<uint8_t*>(std::malloc(size_t(viewW) * viewH));
                std::memset(p->layerViewMask[k], 128, size_t(viewW) * viewH);
            }
        }
        p->tmBuffersReady = true;
    }
    ~scheduleSetup_t()
    {
        toneMappingPreviewWorker::setBeforeRenderForTests({});
        window.reset();
        styledMessageBox::setUnattended(false);
        globalOptions = nullptr;
    }
};

void BM_SliderDrag(benchmark::State& state)
{
    const int layers = int(state.range(0));
    scheduleSetup_t setup(layers);
    mainWindow* w = setup.window.get();
    tonemappingGroup* panel = w->toneMappingPanel;
    slider* compression = panel->compression;
    std::atomic<int> renders{0};
    toneMappingPreviewWorker::setBeforeRenderForTests([&renders](const toneMappingPreviewWorker&) { ++renders; });
    QElapsedTimer clock;
    qint64 lastFinish = 0;
    w->setCallHookForTests([&](const QString& call) {
        if (call == QLatin1String("doToneMappingFinished"))
            lastFinish = clock.nsecsElapsed();
    });
    for (auto _ : state) {
        renders = 0;
        int changes = 0;
        int dropped = 0;
        int cursorChanges = 0;
        int smallPreviews = 0;
        int rendersAtLastChange = 0;
        qint64 lastChange = 0;
        clock.start();
        QTimer tick;
        tick.setInterval(16);
        QObject::connect(&tick, &QTimer::timeout, [&]() {
            if (clock.elapsed() >= 2000) {
                tick.stop();
                return;
            }
            ++changes;
            // What the panel does for a moved slider: write the record
            // unless a render runs, then ask for a render with the slider.
            {
                const QSignalBlocker quiet(compression);
                compression->setValue(1.0 + 0.5 * std::sin(changes * 0.1));
            }
            panel->update(true);
            if (previewRenderBusy.load())
                ++dropped;
            lastChange = clock.nsecsElapsed();
            rendersAtLastChange = renders.load();
            emit panel->paramsChanged(compression);
            if (QApplication::overrideCursor())
                ++cursorChanges;
            if (w->project->smallPreviewsRequested)
                ++smallPreviews;
        });
        tick.start();
        while (tick.isActive() || w->tonePreviewWorker || previewRenderBusy.load())
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        state.counters["changes"] = changes;
        state.counters["renders"] = renders.load();
        state.counters["dropped"] = dropped;
        state.counters["trailing"] = renders.load() - rendersAtLastChange;
        state.counters["latency_ms"] = double(lastFinish - lastChange) / 1e6;
        state.counters["cursor"] = cursorChanges;
        state.counters["smallPreviews"] = smallPreviews;
    }
}

void BM_DirectAllLayers(benchmark::State& state)
{
    scheduleSetup_t setup(int(state.range(0)));
    mainWindow* w = setup.window.get();
    for (auto _ : state)
        w->doToneMapping(nullptr, false, false, true);
}

// The plain reference: one layer's preview and view pass without the window.
void BM_OneLayerPassReference(benchmark::State& state)
{
    scheduleSetup_t setup(1);
    processingProject* p = setup.window->project;
    for (auto _ : state)
        doPreviewToneMapping(p, &p->layerSettings[0], nullptr, false, true, false);
}

} // namespace

BENCHMARK(BM_SliderDrag)->Arg(1)->Arg(4)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_DirectAllLayers)->Arg(1)->Arg(4)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_OneLayerPassReference)->Unit(benchmark::kMillisecond)->UseRealTime();
