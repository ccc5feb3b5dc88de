// Post-processing at 6000 x 4000 16-bit RGB: each filter slot end to end
// (tables, scratch, passes), the undo copy written and read back, the
// healing tool's whole-image snapshot of the seven buffers and a 200 x 200
// stroke snapshot, a crop with rotation through the project transform, and
// the buffer work of a healing Apply (the levels rebuilt, then the planes
// made anew from the healed image). A plain copy of the image is the
// reference. Thread argument: 1, 2 or 0 (all).
#include <benchmark/benchmark.h>

#include "bench_reference.h"

#include <QDir>
#include <QRect>
#include <QTemporaryDir>

#include <cstring>
#include <memory>
#include <vector>

#include "app/globals.h"
#include "app/settings.h"
#include "core/project.h"
#include "core/pyramid.h"
#include "core/threadcount.h"
#include "core/tonemap/tmpreprocess.h"
#include "editing/healingtool.h"
#include "editing/postprocessundo.h"
#include "editing/postprocessworker.h"

namespace {

constexpr int W = 6000;
constexpr int H = 4000;

struct threadScope_t {
    explicit threadScope_t(int n) { setIdealThreadCountForTests(n); }
    ~threadScope_t() { setIdealThreadCountForTests(0); }
};

struct fixture_t {
    fixture_t()
    {
        allocPyramid(&project.image16, W, H, 1, pyramidTypeU16, 3);
        fill();
    }
    void fill()
    {
        uint16_t* p = static_cast<uint16_t*>(project.image16.levels[0].data);
        for (size_t i = 0; i < size_t(W) * H * 3; ++i)
            p[i] = uint16_t(((i / 3 % W) * 11 + (i / 3 / W) * 7) & 0xffff) ^ uint16_t((i * 2654435761u) >> 22);
    }
    processingProject project;
};

fixture_t& fixture()
{
    static fixture_t f;
    return f;
}

enum filter_e { blur5, blur20, median7, bilateral, balance };

void BM_Filter(benchmark::State& state)
{
    threadScope_t threads(int(state.range(1)));
    fixture_t& f = fixture();
    for (auto _ : state) {
        postProcessWorker w(&f.project, nullptr);
        switch (state.range(0)) {
        case blur5:
            w.params.sigma = 5;
            w.params.opacity = 1;
            w.gaussianBlur();
            break;
        case blur20:
            w.params.sigma = 20;
            w.params.opacity = 1;
            w.gaussianBlur();
            break;
        case median7:
            w.params.shape = 2;
            w.params.threshold = 0;
            w.medianFilter();
            break;
        case bilateral:
            w.bilateralFilter();
            break;
        default:
            w.params.sample[0][1] = w.params.sample[1][1] = w.params.sample[2][1] = 0.5;
            w.params.target[0][1] = 0.6;
            w.params.target[1][1] = w.params.target[2][1] = 0.5;
            w.sampleTargetBalance();
        }
        benchmark::DoNotOptimize(w.done);
    }
}
// Filter: 0 blur sigma 5, 1 blur sigma 20, 2 median 7x7 threshold 0, 3 bilateral defaults, 4 balance.
BENCHMARK(BM_Filter)
    ->ArgNames({"filter", "threads"})
    ->ArgsProduct({{0, 1, 2, 3, 4}, {1, 2, 0}})
    ->Iterations(1)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

void BM_PlainCopy(benchmark::State& state)
{
    fixture_t& f = fixture();
    std::vector<uint16_t> copy(size_t(W) * H * 3);
    for (auto _ : state) {
        std::memcpy(copy.data(), f.project.image16.levels[0].data, copy.size() * 2);
        benchmark::DoNotOptimize(copy.data());
    }
}
BENCHMARK(BM_PlainCopy)->Iterations(3)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_UndoCopy(benchmark::State& state)
{
    fixture_t& f = fixture();
    QTemporaryDir dir;
    postProcessUndo undo;
    for (auto _ : state) {
        undo.store(&f.project.image16, dir.path() + "/XXXXXX", "bench");
        if (state.range(0) == 1)
            undo.restore(&f.project.image16, "bench");
    }
}
// 0 write only, 1 write and read back.
BENCHMARK(BM_UndoCopy)->ArgName("read")->DenseRange(0, 1)->Iterations(2)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_HealingSnapshot(benchmark::State& state)
{
    static processingProject project;
    static bool ready = false;
    static QTemporaryDir dir;
    static programOptionsSettings options(QRect(0, 0, 800, 600), 0);
    if (!ready) {
        options.scratchpad.pathCurrent = dir.path();
        globalOptions = &options;
        project.sessionName = "bench";
        QDir(dir.path()).mkpath("bench");
        project.width = W;
        project.height = H;
        allocPyramid(&project.hdrImage, W, H, 1, pyramidTypeF32, 3);
        for (pyramid_t* p : {&project.lumMask, &project.contrastWork[0], &project.contrastWork[1],
                             &project.contrastWork[2], &project.luminance16})
            allocPyramid(p, W, H, 1, pyramidTypeU16, 1);
        allocPyramid(&project.contrastDetail, W, H, 1, pyramidTypeS16, 1);
        ready = true;
    }
    healingTool tool(&project, nullptr);
    for (auto _ : state) {
        tool.clearUndoList();
        tool.addUndoStep(QRect(0, 0, W, H));
        if (state.range(0) == 1)
            tool.addUndoStep(QRect(2000, 1500, 200, 200));
    }
    tool.clearUndoList();
}
// 0 the whole-image first step, 1 it and one 200 x 200 stroke.
BENCHMARK(BM_HealingSnapshot)->ArgName("stroke")->DenseRange(0, 1)->Iterations(2)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_CropWithRotation(benchmark::State& state)
{
    threadScope_t threads(int(state.range(0)));
    for (auto _ : state) {
        state.PauseTiming();
        processingProject project;
        project.width = project.baseWidth = W;
        project.height = project.baseHeight = H;
        project.tmBuffersReady = true;
        project.allocProjectBuffers();
        state.ResumeTiming();
        transformParams_t tp;
        tp.angle = 3.0;
        project.transformProjectImages(6, 500, 400, 5500, 3600, tp);
        benchmark::DoNotOptimize(project.width);
    }
}
BENCHMARK(BM_CropWithRotation)->ArgName("threads")->Arg(1)->Arg(0)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

// A healing Apply on a 24 MP image: 0 the seven buffers' levels rebuilt
// from level 0 (the view's end of healing), 1 that and the planes made anew
// from the healed HDR image, as a project load prepares them. A plain copy of
// the HDR image is the reference, measured before every run.
void BM_HealingApply(benchmark::State& state)
{
    static processingProject project;
    static programOptionsSettings options(QRect(0, 0, 800, 600), 0);
    static bool ready = false;
    if (!ready) {
        globalOptions = &options;
        project.width = project.baseWidth = W;
        project.height = project.baseHeight = H;
        project.tmBuffersReady = true;
        project.lcCorrection = 1.0;
        if (!project.allocProjectBuffers()) {
            state.SkipWithError("no memory");
            return;
        }
        float* hdr = static_cast<float*>(project.hdrImage.levels[0].data);
        for (size_t i = 0; i < size_t(W) * H; ++i)
            for (int c = 0; c < 3; ++c)
                hdr[i * 3 + c] = float(0.02 + 0.6 * double(i % W) / W + 0.3 * double(i / W) / H
                                       + 0.05 * ((i * 2654435761u) >> 28) / 16.0)
                                 * (1.0f - 0.1f * c);
        buildPyramid(&project.hdrImage, 0);
        toneMappingPreprocessWorker(&project).doIt();
        ready = true;
    }
    const bool remake = state.range(0) == 1;
    const size_t hdrBytes = size_t(W) * H * 12;
    static benchref::copyBuffers_t copy(hdrBytes);
    benchref::runAgainstReference(
        state,
        [remake]() {
            for (pyramid_t* p : {&project.hdrImage, &project.lumMask, &project.contrastWork[0],
                                 &project.contrastWork[1], &project.contrastWork[2], &project.luminance16,
                                 &project.contrastDetail})
                buildPyramid(p, 0);
            if (remake) {
                project.lumMaskPrepared = project.localContrastPrepared = false;
                toneMappingPreprocessWorker(&project).doIt();
            }
            return true;
        },
        []() { return benchref::timeMs([]() { std::memcpy(copy.dst.data(), copy.src.data(), copy.src.size()); }); },
        "hdr_copy_ms");
}
BENCHMARK(BM_HealingApply)->ArgName("planes")->DenseRange(0, 1)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace
