// The main view on a synthetic 24 MP project (6000 x 4000 float HDR pyramid
// with the six prepared planes; 0 or 3 layers with masks): the canvas's
// render quick and full, at fit and at 100 %, plain, in crop mode and split,
// in views of 1920 x 1080 (ratio 1) and 3840 x 2160 (1920 x 1080 at ratio 2);
// a quick pan of 20 scroll steps; the viewport pass; the whole delayed pass
// (viewport pass, view tone mapping of every layer, composite); one healing
// segment with its view update. The plain
// reference is the per-pixel drawing the tests compare with, on one thread.
// Arguments: view (0 1920 x 1080, 1 3840 x 2160), zoom (0 fit, 1 100 %),
// extras (0 none, 1 crop, 2 split: the composite of the tone-mapped layers;
// 3 the HDR image sampled from its pyramid), layers (0, 3), threads (0 = all).
// The CPU column is the whole process's CPU time (all strips), not only the
// calling thread's.
#include <benchmark/benchmark.h>

#include <QRect>
#include <QTemporaryDir>
#include <QThread>

#include <algorithm>
#include <cstring>
#include <memory>
#include <random>

#include "app/globals.h"
#include "app/settings.h"
#include "core/project.h"
#include "core/pyramid.h"
#include "core/threadcount.h"
#include "core/tonemap/tmkernel.h"
#include "core/tonemap/tmsettings.h"
#include "core/tonemap/tmtables.h"
#include "formats/exiftool.h"
#include "lens/lensfundb.h"
#include "view/brushes.h"
#include "view/mainimagearea.h"
#include "view/render_reference.h"
#include "view/viewmutex.h"

namespace {

constexpr int photoW = 6000;
constexpr int photoH = 4000;

// One project for the whole run: filling 24 MP of planes takes seconds.
struct benchProject_t {
    QTemporaryDir scratch;
    QTemporaryDir lensFolder;
    std::unique_ptr<programOptionsSettings> options;
    std::unique_ptr<processingProject> project;
    int layers = -1;

    benchProject_t()
    {
        options = std::make_unique<programOptionsSettings>(QRect(0, 0, 800, 600), 0);
        options->scratchpad.pathCurrent = scratch.path();
        options->pixelRatio = 1.0;
        options->performanceLiveAntiAliasing = false;
        options->performanceLiveToneMapping = true;
        options->performanceLiveToneMappingWhileZoomingAndPanning = false;
        globalOptions = options.get();
        projectServices_t s;
        s.makeExiftool = []() { return new exiftoolDaemon(); };
        const QString lens = lensFolder.path();
        s.makeLensDb = [lens](const QString&, const QString& user) { return new lensfunDb(lens, user); };
        project = std::make_unique<processingProject>(s);
        processingProject* p = project.get();
        p->width = photoW;
        p->height = photoH;
        p->allocProjectBuffers();
        p->hdrMedian = 0.4;
        p->lcCorrection = 1.0;
        auto* hdr = static_cast<float*>(p->hdrImage.levels[0].data);
#pragma omp parallel for schedule(static)
        for (int y = 0; y < photoH; ++y) {
            std::mt19937 rng{uint32_t(y)};
            for (int x = 0; x < photoW; ++x)
                for (int c = 0; c < 3; ++c)
                    hdr[(size_t(y) * photoW + x) * 3 + c] = float(x) / photoW * (c + 1) * 0.4f + float(y) / photoH * 0.3f +
                                                            float(rng() % 1000) * 1e-4f;
        }
        buildPyramid(&p->hdrImage, 0);
        pyramid_t* planes[6] = {&p->lumMask, &p->contrastWork[0], &p->contrastWork[1], &p->contrastWork[2],
                                &p->luminance16, &p->contrastDetail};
        for (pyramid_t* pl : planes) {
            auto* d = static_cast<uint16_t*>(pl->levels[0].data);
#pragma omp parallel for schedule(static)
            for (int y = 0; y < photoH; ++y)
                for (int x = 0; x < photoW; ++x)
                    d[size_t(y) * photoW + x] = uint16_t((x * 7 + y * 3) & 0x3fff);
            buildPyramid(pl, 0);
        }
        for (int l = 0; l < projectLayerCount; ++l) {
            setNeutralTmSettings(&p->layerSettings[l]);
            precalculateTmSettings(p, &p->layerSettings[l]);
        }
        p->tmBuffersReady = true;
        setLayers(0);
    }

    void setLayers(int n)
    {
        if (layers == n)
            return;
        processingProject* p = project.get();
        for (int l = 1; l < projectLayerCount; ++l) {
            const bool on = l <= n;
            p->layerInUse[l] = on;
            p->layerShown[l] = on;
            if (on && p->layerMasks[l].levelCnt == 0) {
                makePyramid(&p->layerMasks[l], photoW, photoH, p->hdrImage.levelCnt, pyramidTypeU8, 1, true,
                            p->hdrImage.excessLevels);
                auto* m = static_cast<uint8_t*>(p->layerMasks[l].levels[0].data);
                for (int y = 0; y < photoH; ++y)
                    for (int x = 0; x < photoW; ++x)
                        m[size_t(y) * photoW + x] = uint8_t(((x / 300 + y / 200 + l) % 3) * 120);
                buildPyramid(&p->layerMasks[l], 0);
            }
        }
        p->layersMode = n > 0;
        layers = n;
    }
};

benchProject_t& benchProject()
{
    static benchProject_t setup;
    globalOptions = setup.options.get();
    return setup;
}

struct view_t {
    std::unique_ptr<mainImageArea> canvas;
    bool showsImage = false;

    view_t(benchProject_t& b, int view, int zoom100, int extras, int layers, int threads)
    {
        b.setLayers(layers);
        const double ratio = view == 1 ? 2.0 : 1.0;
        b.options->pixelRatio = ratio;
        b.options->performanceCoreCount = threads > 0 ? threads : QThread::idealThreadCount();
        processingProject* p = b.project.get();
        canvas = std::make_unique<mainImageArea>(p, nullptr);
        mainImageArea* c = canvas.get();
        c->resize(1920, 1080);
        c->emptyHint = false;
        copyPyramid(&c->shownImage, &p->hdrImage);
        c->imageShown = true;
        c->viewCentreX = photoW / 2;
        c->viewCentreY = photoH / 2;
        const double fit = std::min(int(1920 * ratio * 100 / (photoW + 10)), int(1080 * ratio * 100 / (photoH + 10)));
        c->scale = zoom100 ? 1.0 : fit / 100.0;
        c->layersMode = layers > 0;
        {
            viewLock lock;
            c->rebuildView();
        }
        if (extras == 1) {
            c->cropMode = true;
            c->guidelinesShown = true;
            c->angle = 3.5;
            c->cropRectangle = cropRect{600, 5400, 400, 3600, 4800, 3200};
        } else if (extras == 2) {
            c->splitViewMode = 1;
        }
        showsImage = extras == 3;
    }

    // The composite in view: the viewport pass and the view tone mapping done.
    void prepareComposite()
    {
        mainImageArea* c = canvas.get();
        processingProject* p = c->project;
        c->toneMappingView = true;
        viewLock lock;
        c->render(false, true, 0);
        for (int l = 0; l < projectLayerCount; ++l)
            if (p->layerInUse[l])
                doPreviewToneMapping(p, &p->layerSettings[l], nullptr, true, true, true);
        // The HDR image itself, sampled from its pyramid (before tone mapping).
        c->toneMappingView = !showsImage;
    }
};

void BM_ViewRender(benchmark::State& state, bool quick)
{
    benchProject_t& b = benchProject();
    view_t v(b, int(state.range(0)), int(state.range(1)), int(state.range(2)), int(state.range(3)),
             int(state.range(4)));
    v.prepareComposite();
    mainImageArea* c = v.canvas.get();
    for (auto _ : state) {
        viewLock lock;
        benchmark::DoNotOptimize(c->render(quick, false, 0));
    }
    state.counters["MP/s"] = benchmark::Counter(double(c->viewWidth) * c->viewHeight * 1e-6,
                                                benchmark::Counter::kIsIterationInvariantRate);
}

void BM_ViewPan20(benchmark::State& state)
{
    benchProject_t& b = benchProject();
    view_t v(b, int(state.range(0)), 1, 0, 0, int(state.range(1)));
    v.prepareComposite();
    mainImageArea* c = v.canvas.get();
    for (auto _ : state) {
        for (int step = 0; step < 20; ++step) {
            c->scrollX = (step % 10) * 37 - 180;
            c->scrollY = (step / 10) * 29 - 15;
            viewLock lock;
            c->project->previewValid = false;
            c->project->viewportFilled = false;
            benchmark::DoNotOptimize(c->render(true, false, 0));
        }
    }
}

void BM_ViewViewportPass(benchmark::State& state)
{
    benchProject_t& b = benchProject();
    view_t v(b, int(state.range(0)), int(state.range(1)), 0, int(state.range(2)), int(state.range(3)));
    mainImageArea* c = v.canvas.get();
    c->toneMappingView = true;
    for (auto _ : state) {
        viewLock lock;
        benchmark::DoNotOptimize(c->render(false, true, 0));
    }
}

// The delayed full pass as the workspace runs it.
void BM_ViewDelayedPass(benchmark::State& state)
{
    benchProject_t& b = benchProject();
    view_t v(b, int(state.range(0)), int(state.range(1)), 0, int(state.range(2)), int(state.range(3)));
    mainImageArea* c = v.canvas.get();
    processingProject* p = c->project;
    c->toneMappingView = true;
    for (auto _ : state) {
        viewLock lock;
        c->render(false, true, 0);
        for (int l = 0; l < projectLayerCount; ++l)
            if (p->layerInUse[l])
                doPreviewToneMapping(p, &p->layerSettings[l], nullptr, true, true, true);
        benchmark::DoNotOptimize(c->render(false, false, 0));
    }
}

// One healing segment as the canvas shows it while painting: the clone
// stamps of a 24-pixel segment (radius 30 on the screen), then the view
// update (the healed level into the view buffers, every layer tone-mapped
// again where the stroke painted, the composite). A stroke is lifted every
// 32 segments, outside the timing. Compare with BM_ViewDelayedPass of the
// same arguments: the whole view pass the workspace runs after a pan.
void BM_HealSegment(benchmark::State& state)
{
    benchProject_t& b = benchProject();
    view_t v(b, 0, int(state.range(0)), 0, int(state.range(1)), int(state.range(2)));
    v.prepareComposite();
    mainImageArea* c = v.canvas.get();
    processingProject* p = c->project;
    c->healingMode = true;
    healingBrush* brush = c->cloneBrush;
    brush->size = 30;
    brush->allocStrokeMask();
    brush->makeFootprints(c->scale);
    const int step = std::max(2, int(24 / c->scale));
    const QPoint offset(int(300 / c->scale), 0);
    const QPoint start(photoW / 2 - 16 * step, photoH / 2);
    int segment = 0;
    for (auto _ : state) {
        if (segment == 32) {
            state.PauseTiming();
            std::memset(brush->paintedMask, 0, size_t(p->width) * p->height);
            segment = 0;
            state.ResumeTiming();
        }
        const QPoint from = start + QPoint(segment * step, (segment % 4) * step / 2);
        const QPoint to = from + QPoint(step, step / 2);
        HEALING::paintStroke(brush, offset, from, to);
        const int R = brush->fullFootprint.radius + 1;
        c->renderHealedSegment(QRect(from, to).normalized().adjusted(-R, -R, R, R));
        ++segment;
    }
    brush->freeStrokeMask();
}

// The per-pixel drawing of the tests, one thread: the plain reference.
void BM_ViewPlainReference(benchmark::State& state)
{
    benchProject_t& b = benchProject();
    view_t v(b, int(state.range(0)), int(state.range(1)), 0, 0, 1);
    mainImageArea* c = v.canvas.get();
    for (auto _ : state)
        benchmark::DoNotOptimize(reference::draw(c, b.project.get(), true, false, 0, b.options->pixelRatio, nullptr));
}

void renderArgs(benchmark::internal::Benchmark* bm)
{
    bm->ArgNames({"view", "zoom100", "extras", "layers", "threads"});
    for (int view : {0, 1})
        for (int zoom : {0, 1})
            for (int extras : {0, 1, 2, 3})
                for (int layers : {0, 3})
                    for (int threads : {1, 2, 0})
                        bm->Args({view, zoom, extras, layers, threads});
    bm->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime()->MinTime(0.2);
}

} // namespace

BENCHMARK_CAPTURE(BM_ViewRender, quick, true)->Apply(renderArgs);
BENCHMARK_CAPTURE(BM_ViewRender, full, false)->Apply(renderArgs);
BENCHMARK(BM_ViewPan20)
    ->ArgNames({"view", "threads"})
    ->ArgsProduct({{0, 1}, {1, 2, 0}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MeasureProcessCPUTime();
BENCHMARK(BM_ViewViewportPass)
    ->ArgNames({"view", "zoom100", "layers", "threads"})
    ->ArgsProduct({{0, 1}, {0, 1}, {0, 3}, {1, 2, 0}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MeasureProcessCPUTime();
BENCHMARK(BM_ViewDelayedPass)
    ->ArgNames({"view", "zoom100", "layers", "threads"})
    ->ArgsProduct({{0, 1}, {0, 1}, {0, 3}, {1, 2, 0}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MeasureProcessCPUTime();
BENCHMARK(BM_HealSegment)
    ->ArgNames({"zoom100", "layers", "threads"})
    ->ArgsProduct({{0, 1}, {0, 3}, {2}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MeasureProcessCPUTime();
BENCHMARK(BM_ViewPlainReference)
    ->ArgNames({"view", "zoom100"})
    ->ArgsProduct({{0, 1}, {0, 1}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MeasureProcessCPUTime();
