// Tone-mapping panels: one control change to the redrawn histograms on a
// 24 MP project (6000 x 4000, planes prepared) seen through a 1920 x 1080
// view region (buffers filled directly). One iteration: the control is set,
// the panel writes the record and rebuilds its tables, the view pass renders
// the current layer (every layer in use for the vignette) at step 1 or at
// "Performance/Resample" 2, and the histograms go to the histogram panel and
// the curve editor. The reference is the same render and hand-over without
// any control change; "render" 0 times the panel's own part alone.
// Arguments: step (1 or 2), threads (0 = all), render (1 the whole
// iteration, 0 the control change and table rebuilds only).
#include <benchmark/benchmark.h>

#include <QCheckBox>
#include <QSignalBlocker>
#include <QTemporaryDir>
#include <QThread>

#include <functional>
#include <memory>
#include <random>

#include "app/globals.h"
#include "app/settings.h"
#include "core/project.h"
#include "core/strips.h"
#include "core/tonemap/tmkernel.h"
#include "core/tonemap/tmtables.h"
#include "formats/exiftool.h"
#include "lens/lensfundb.h"
#include "panels/tonepanels.h"
#include "widgets/histogramtool.h"
#include "widgets/selectivecurvetool.h"
#include "widgets/slider.h"
#include "widgets/tonecurvetool.h"

namespace {

constexpr int imageW = 6000, imageH = 4000, viewW = 1920, viewH = 1080;

template <typename T>
T* fillRandom(size_t n, unsigned seed, double lo, double hi, void* into = nullptr)
{
    T* p = static_cast<T*>(into ? into : std::malloc(n * sizeof(T)));
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> d(lo, hi);
    for (size_t i = 0; i < n; ++i)
        p[i] = T(d(rng));
    return p;
}

// The project, its view region and the panels, made once for every case.
struct bench_t {
    std::unique_ptr<programOptionsSettings> options;
    QTemporaryDir scratch, lensFolder;
    std::unique_ptr<processingProject> project;
    std::unique_ptr<toneCurveGroup> curves;
    std::unique_ptr<histogramGroup> histogram;
    std::unique_ptr<tonemappingGroup> tone;
    std::unique_ptr<colorSaturationGroup> saturation;
    std::unique_ptr<colorAdjustGroup> adjust;
    std::unique_ptr<vignetteGroup> vignette;

    bench_t()
    {
        options = std::make_unique<programOptionsSettings>(QRect(0, 0, 800, 600), 0);
        options->scratchpad.pathCurrent = scratch.path();
        options->pixelRatio = 1.0;
        options->scaleDPI = 1.0;
        options->performanceLiveToneMapping = true;
        globalOptions = options.get();
        projectServices_t s;
        s.makeExiftool = []() { return new exiftoolDaemon(); };
        const QString lensPath = lensFolder.path();
        s.makeLensDb = [lensPath](const QString&, const QString& user) { return new lensfunDb(lensPath, user); };
        project = std::make_unique<processingProject>(s);
        processingProject* p = project.get();
        p->width = imageW;
        p->height = imageH;
        if (!p->allocProjectBuffers())
            abort();
        p->hdrMedian = 0.4;
        p->lcCorrection = 1.0;
        // The preview pass reads the smallest level of every plane.
        const int m = p->hdrImage.levelCnt - 1 + p->hdrImage.excessLevels;
        const pyramidLevel_t& small = p->hdrImage.levels[m];
        const size_t n = size_t(small.width) * small.height;
        fillRandom<float>(n * 3, 1, 0.0, 1.2, p->hdrImage.levels[m].data);
        for (pyramid_t* plane : {&p->contrastWork[0], &p->contrastWork[1], &p->contrastWork[2], &p->lumMask,
                                 &p->luminance16})
            fillRandom<uint16_t>(n, 2, 0, 65535, plane->levels[m].data);
        // The view region.
        const size_t v = size_t(viewW) * viewH;
        p->viewRowWidth = viewW;
        p->viewRows = viewH;
        p->viewScale = double(viewW) / imageW;
        p->viewSharpenScale = 1.0;
        p->viewBuffers[2] = fillRandom<float>(v * 3, 3, 0.0, 1.2);
        for (int k = 3; k <= 7; ++k)
            p->viewBuffers[k] = fillRandom<uint16_t>(v, 4 + k, 0, 65535);
        p->viewExtraBuffers[1] = fillRandom<int16_t>(v, 12, -300, 300);
        for (int layer = 0; layer < 3; ++layer) {
            p->layerInUse[layer] = p->layerShown[layer] = true;
            p->layerViewImage[layer] = static_cast<uint8_t*>(std::calloc(v * 3, 1));
            if (layer > 0)
                p->layerViewMask[layer] = fillRandom<uint8_t>(v, 20 + layer, 0, 255);
            tmSettings_t* r = &p->layerSettings[layer];
            setNeutralTmSettings(r);
            r->compression = 1.4;
            r->gamma = 0.9;
            r->lcEnabled = r->maskEnabled = 1;
            r->lcStrength = r->lcHighlights = r->lcShadows = r->lcMicro = r->sharpness = 0.3;
            r->lcRange = 0.5;
            r->maskHighlights = r->maskShadows = 0.3;
            r->color.saturationVisible = r->color.colorAdjustVisible = r->vignetteVisible = 1;
            precalculateTmSettings(p, r);
        }
        curves = std::make_unique<toneCurveGroup>(p, "Tone curve");
        histogram = std::make_unique<histogramGroup>(p, "Histogram");
        tone = std::make_unique<tonemappingGroup>(p, "Tone mapping");
        saturation = std::make_unique<colorSaturationGroup>(p, "Color saturation");
        adjust = std::make_unique<colorAdjustGroup>(p, "Color adjustment");
        vignette = std::make_unique<vignetteGroup>(p, "Vignette");
        // The controls show the records (as after a preset was applied), so
        // that a change keeps every feature of the render on.
        for (QCheckBox* box : {tone->lcEnabled, tone->maskEnabled}) {
            const QSignalBlocker block(box);
            box->setChecked(true);
        }
        for (toolBox* panel : {static_cast<toolBox*>(curves.get()), static_cast<toolBox*>(histogram.get())}) {
            panel->resize(330, 600);
            panel->grab();
        }
        // First touch of every buffer outside the timing.
        for (int layer = 0; layer < 3; ++layer)
            doPreviewToneMapping(p, &p->layerSettings[layer], nullptr, false, true, true);
    }
};

bench_t& shared()
{
    static bench_t b;
    globalOptions = b.options.get();
    return b;
}

// One change: the control set to one of two values in turn.
using change_t = std::function<void(bench_t&, bool)>;

void panelChange(benchmark::State& state, change_t change, bool allLayers)
{
    bench_t& b = shared();
    const int step = int(state.range(0));
    const bool render = state.range(2) != 0;
    const int threads = state.range(1) > 0 ? int(state.range(1)) : std::min(QThread::idealThreadCount(), 64);
    b.options->performanceCoreCount = threads;
    b.options->performanceResample = step;
    processingProject* p = b.project.get();
    bool flip = false;
    for (auto _ : state) {
        if (change)
            change(b, flip);
        flip = !flip;
        if (!render)
            continue;
        for (int layer = 0; layer < projectLayerCount; ++layer) {
            if (!p->layerInUse[layer] || (!allLayers && layer != p->currentLayer))
                continue;
            doPreviewToneMapping(p, &p->layerSettings[layer], nullptr, false, true, step == 1);
        }
        showRenderHistograms(b.histogram->histogram, b.curves->curveTool, &p->layerSettings[p->currentLayer]);
        benchmark::DoNotOptimize(p->layerViewImage[0]);
    }
    state.counters["threads"] = threads;
}

void args(benchmark::internal::Benchmark* b)
{
    b->ArgNames({"step", "threads", "render"});
    for (int step : {1, 2})
        for (int t : {1, 2, 0})
            b->Args({step, t, 1});
    for (int t : {1, 2, 0})
        b->Args({1, t, 0});
    b->UseRealTime()->Unit(benchmark::kMillisecond);
}

void BM_RenderOnly(benchmark::State& state)
{
    panelChange(state, nullptr, false);
}

void BM_Compression(benchmark::State& state)
{
    panelChange(state, [](bench_t& b, bool f) { b.tone->compression->setValue(f ? 1.5 : 1.4); }, false);
}

void BM_Gamma(benchmark::State& state)
{
    panelChange(state, [](bench_t& b, bool f) { b.tone->gamma->setValue(f ? 1.0 : 0.9); }, false);
}

void BM_MaskHighlights(benchmark::State& state)
{
    panelChange(state, [](bench_t& b, bool f) { b.tone->maskHighlights->setValue(f ? 0.4 : 0.3); }, false);
}

void BM_HueCurve(benchmark::State& state)
{
    panelChange(
        state,
        [](bench_t& b, bool f) {
            b.saturation->hueCurve->setKneePoints({{0.3, f ? 0.8 : 0.7, 1.0}, {0.6, 0.4, 0.5}});
            emit b.saturation->hueCurve->curveChanged();
        },
        false);
}

void BM_Temperature(benchmark::State& state)
{
    panelChange(state, [](bench_t& b, bool f) { b.adjust->temperature->setValue(f ? 1.1 : 1.0); }, false);
}

void BM_Saturation(benchmark::State& state)
{
    panelChange(state, [](bench_t& b, bool f) { b.saturation->saturation->setValue(f ? 1.2 : 1.1); }, false);
}

void BM_VignetteAmountThreeLayers(benchmark::State& state)
{
    panelChange(state, [](bench_t& b, bool f) { b.vignette->vigAmount->setValue(f ? -0.3 : -0.2); }, true);
}

} // namespace

BENCHMARK(BM_RenderOnly)->Apply([](benchmark::internal::Benchmark* b) {
    b->ArgNames({"step", "threads", "render"});
    for (int step : {1, 2})
        for (int t : {1, 2, 0})
            b->Args({step, t, 1});
    b->UseRealTime()->Unit(benchmark::kMillisecond);
});
BENCHMARK(BM_Compression)->Apply(args);
BENCHMARK(BM_Gamma)->Apply(args);
BENCHMARK(BM_MaskHighlights)->Apply(args);
BENCHMARK(BM_HueCurve)->Apply(args);
BENCHMARK(BM_Temperature)->Apply(args);
BENCHMARK(BM_Saturation)->Apply(args);
BENCHMARK(BM_VignetteAmountThreeLayers)->Apply(args);
