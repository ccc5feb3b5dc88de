// The layer brushes on a 24 MP project (6000 x 4000 float HDR image with the
// six prepared planes and a layer mask): a mask stroke of 100 stamps at radius
// 73, plain and intelligent, reported per stamp (a pointer move paints up to 8
// stamps; 10 ms on 2 cores is the aim); the intelligent fill and the
// full-size gradient (aim 0.5 s); the view-size gradient of a 1920 x 1080
// view (aim 25 ms); the end of a stroke (mask levels rebuilt and the undo file
// written, aim 300 ms); a 20-stamp healing stroke at radius 30 and 100 (aim
// 40 ms); and restoring three layers' masks from their undo files, the file
// work of a history step. The one-thread runs are the plain reference.
// Argument: threads (1, 2, 0 = all).
#include <benchmark/benchmark.h>

#include <QRect>
#include <QTemporaryDir>
#include <QThread>

#include <memory>
#include <random>
#include <vector>

#include "app/globals.h"
#include "app/settings.h"
#include "core/project.h"
#include "core/pyramid.h"
#include "core/rawbuffer.h"
#include "view/brushes.h"
#include "view/mainimagearea.h"

namespace {

constexpr int photoW = 6000;
constexpr int photoH = 4000;

struct layersBench_t {
    QTemporaryDir scratch;
    std::unique_ptr<programOptionsSettings> options;
    std::unique_ptr<processingProject> project;
    std::vector<uint8_t> viewMask;
    std::vector<uint8_t> viewBackup;
    std::vector<float> viewHdr;

    layersBench_t()
    {
        options = std::make_unique<programOptionsSettings>(QRect(0, 0, 800, 600), 0);
        options->scratchpad.pathCurrent = scratch.path();
        options->pixelRatio = 1.0;
        globalOptions = options.get();
        project = std::make_unique<processingProject>();
        processingProject* p = project.get();
        p->width = photoW;
        p->height = photoH;
        p->allocProjectBuffers();
        p->sessionPath = scratch.path() + "/";
        auto* hdr = static_cast<float*>(p->hdrImage.levels[0].data);
#pragma omp parallel for schedule(static)
        for (int y = 0; y < photoH; ++y) {
            std::mt19937 rng{uint32_t(y)};
            for (int x = 0; x < photoW; ++x)
                for (int c = 0; c < 3; ++c)
                    hdr[(size_t(y) * photoW + x) * 3 + c] =
                        float(x) / photoW * (c + 1) * 0.4f + float(y) / photoH * 0.3f + float(rng() % 1000) * 1e-4f;
        }
        buildPyramid(&p->hdrImage, 0);
        for (int l = 1; l <= 3; ++l) {
            p->layerInUse[l] = true;
            makePyramid(&p->layerMasks[l], photoW, photoH, p->hdrImage.levelCnt, pyramidTypeU8, 1, true,
                        p->hdrImage.excessLevels);
        }
        p->currentLayer = 1;
        const size_t view = size_t(1920) * 1080;
        viewMask.assign(view, 0);
        viewBackup.assign(view, 0);
        viewHdr.assign(view * 3, 0.5f);
        p->layerViewMask[1] = viewMask.data();
        p->viewExtraBuffers[0] = viewBackup.data();
        p->viewBuffers[2] = viewHdr.data();
        p->viewRowWidth = 1920;
        p->viewRows = 1080;
    }
    ~layersBench_t()
    {
        processingProject* p = project.get();
        p->layerViewMask[1] = nullptr;
        p->viewExtraBuffers[0] = nullptr;
        p->viewBuffers[2] = nullptr;
    }
};

layersBench_t& bench()
{
    static layersBench_t setup;
    globalOptions = setup.options.get();
    return setup;
}

void setThreads(benchmark::State& state)
{
    const int t = int(state.range(0));
    bench().options->performanceCoreCount = t > 0 ? t : QThread::idealThreadCount();
}

void threadArgs(benchmark::internal::Benchmark* b)
{
    b->ArgNames({"threads"});
    for (int t : {1, 2, 0})
        b->Arg(t);
    b->UseRealTime()->Unit(benchmark::kMillisecond);
}

rgblDouble_t grey()
{
    rgblDouble_t c;
    c.r = c.g = c.b = 0.4;
    c.l = 0.4;
    return c;
}

void maskStroke(benchmark::State& state, bool intelligent)
{
    layersBench_t& b = bench();
    setThreads(state);
    processingProject* p = b.project.get();
    maskBrush brush(p, nullptr);
    brush.setStyle(0, 1.0); // radius 56 on screen
    brush.setScale(56.0 / 73.0);
    const int R = brush.fullFootprint.radius;
    const int step = std::max(1, R / 6);
    auto* mask = static_cast<uint8_t*>(p->layerMasks[1].levels[0].data);
    const float* hdr = intelligent ? static_cast<const float*>(p->hdrImage.levels[0].data) : nullptr;
    for (auto _ : state) {
        std::fill(mask, mask + size_t(photoW) * photoH / 2, 0);
        LAYERS::paintStroke(0.3, mask, hdr, photoW, photoH, QPoint(500, 1000), QPoint(500 + 99 * step, 1400),
                            &brush.fullFootprint, grey(), false, 6);
    }
    state.counters["radius"] = R;
    state.counters["stamps/s"] = benchmark::Counter(100.0, benchmark::Counter::kIsIterationInvariantRate);
}

void BM_MaskStroke(benchmark::State& state)
{
    maskStroke(state, false);
}
BENCHMARK(BM_MaskStroke)->Apply(threadArgs);

void BM_MaskStrokeIntelligent(benchmark::State& state)
{
    maskStroke(state, true);
}
BENCHMARK(BM_MaskStrokeIntelligent)->Apply(threadArgs);

void BM_FillIntelligent(benchmark::State& state)
{
    setThreads(state);
    maskBrush brush(bench().project.get(), nullptr);
    brush.intelligent = true;
    for (auto _ : state)
        brush.fillMask(false, false, grey());
}
BENCHMARK(BM_FillIntelligent)->Apply(threadArgs);

void BM_GradientFull(benchmark::State& state)
{
    setThreads(state);
    maskBrush brush(bench().project.get(), nullptr);
    brush.intelligent = true;
    for (auto _ : state)
        brush.drawGradient(false, QPoint(5000, 3000), QPoint(1000, 500), false, 0.5, grey());
}
BENCHMARK(BM_GradientFull)->Apply(threadArgs);

// The preview of a pending gradient in a 1920 x 1080 view.
void BM_GradientView(benchmark::State& state)
{
    setThreads(state);
    processingProject* p = bench().project.get();
    mainImageArea canvas(p, nullptr);
    canvas.scale = 0.3;
    maskBrush brush(p, &canvas);
    brush.intelligent = true;
    for (auto _ : state)
        brush.drawGradient(true, QPoint(5000, 3000), QPoint(1000, 500), false, 0.5, grey());
}
BENCHMARK(BM_GradientView)->Apply(threadArgs);

void BM_EndOfStroke(benchmark::State& state)
{
    setThreads(state);
    processingProject* p = bench().project.get();
    const QString file = p->sessionPath + "layerUndo_1_1";
    for (auto _ : state) {
        buildPyramid(&p->layerMasks[1], 0);
        dumpRawData_b1(&p->layerMasks[1], file);
    }
}
BENCHMARK(BM_EndOfStroke)->Arg(1)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_HealStroke(benchmark::State& state)
{
    bench().options->performanceCoreCount = 2;
    processingProject* p = bench().project.get();
    healingBrush brush(p, nullptr);
    brush.size = int(state.range(0));
    brush.brushType = 1;
    brush.makeFootprints(1.0);
    const int step = std::max(1, brush.fullFootprint.radius / 6);
    for (auto _ : state)
        HEALING::paintStroke(&brush, QPoint(400, 0), QPoint(2000, 2000), QPoint(2000 + 19 * step, 2000));
    state.counters["radius"] = brush.fullFootprint.radius;
}
BENCHMARK(BM_HealStroke)->ArgName("radius")->Arg(30)->Arg(100)->UseRealTime()->Unit(benchmark::kMillisecond);

// The file side of a history step over three layers: read, rebuild levels.
void BM_RestoreThreeMasks(benchmark::State& state)
{
    processingProject* p = bench().project.get();
    for (int l = 1; l <= 3; ++l)
        dumpRawData_b1(&p->layerMasks[l], p->sessionPath + QString("layerUndo_%1_1").arg(l));
    for (auto _ : state) {
        for (int l = 1; l <= 3; ++l) {
            importRawData_b1(&p->layerMasks[l], p->sessionPath + QString("layerUndo_%1_1").arg(l));
            buildPyramid(&p->layerMasks[l], 0);
        }
    }
}
BENCHMARK(BM_RestoreThreeMasks)->UseRealTime()->Unit(benchmark::kMillisecond);

} // namespace
