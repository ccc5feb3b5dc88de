// Manual alignment: rendering the base view and the perspective preview from
// 6000 x 4000 16-bit pyramids into 1920 x 1080 and 3840 x 2160 canvases, quick
// and smooth, at the fit zoom; the overlay-only recomposition; the display
// tables; the transforms of 7 photos. A plain copy of a canvas is the
// reference. Arguments: threads (0 = all), canvas (0 = 1920 x 1080, 1 = 3840
// x 2160), quality (0 quick, 1 smooth).
#include <benchmark/benchmark.h>

#include <QLayout>
#include <QRect>
#include <QTemporaryDir>
#include <QThread>

#include <omp.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "align/manualpins.h"
#include "align/ui/manualalignmentview.h"
#include "app/globals.h"
#include "app/settings.h"
#include "core/project.h"
#include "formats/exiftool.h"
#include "lens/lensfundb.h"

namespace {

// Both pyramids, the default pins, the crop box and the fit zoom all use this 6000 x 4000 size.
constexpr int photoWidth = 6000;
constexpr int photoHeight = 4000;

// Shared state for every case. The options object is installed as globalOptions for the state's
// whole life. The first three tables serve the base image and the last three the photo.
struct benchSetup {
    QTemporaryDir scratch;
    std::unique_ptr<programOptionsSettings> options;
    pyramid_t base;
    pyramid_t photo;
    std::vector<int> tables[6];

    benchSetup()
    {
        options = std::make_unique<programOptionsSettings>(QRect(0, 0, 800, 600), 0);
        options->scratchpad.pathCurrent = scratch.path();
        options->pixelRatio = 1.0;
        options->performanceLiveAntiAliasing = false;
        globalOptions = options.get();
        // The level count comes from the project's own rule at scale 1.0, so both pyramids get as
        // many levels as a project of this size would.
        const int levels = processingProject::workingLevelCount(photoWidth, photoHeight, 1.0);
        initPyramid(&base, false);
        initPyramid(&photo, false);
        allocPyramid(&base, photoWidth, photoHeight, levels, pyramidTypeU16, 3);
        allocPyramid(&photo, photoWidth, photoHeight, levels, pyramidTypeU16, 3);
        for (pyramid_t* p : { &base, &photo }) {
            auto* d = static_cast<uint16_t*>(p->levels[0].data);
            // The photo's pattern is offset by 7 columns, so it differs from the base while
            // keeping the same blocks.
            const int shift = p == &photo ? 7 : 0;
#pragma omp parallel for schedule(static)
            for (int y = 0; y < photoHeight; ++y)
                for (int x = 0; x < photoWidth; ++x) {
                    // Each 16 x 16 block gets one hashed value b, so it is flat in colour. Each
                    // channel takes 16 bits of b starting at bit 8 + c. For example, the block at
                    // x 0..15, y 0..15 gives b = 0, which is black.
                    const uint32_t b = uint32_t((x + shift) / 16) * 2654435761u ^ uint32_t(y / 16) * 40503u;
                    for (int c = 0; c < 3; ++c)
                        d[(size_t(y) * photoWidth + x) * 3 + c] = uint16_t((b >> (8 + c)) & 0xFFFF);
                }
            // This fills the coarser levels from level 0, so it must run after the fill loop.
            buildPyramid(p, 0);
        }
        // Tables 0-2 use gamma 1.0 and tables 3-5 use gamma 1.4. None of them use gains.
        for (int t = 0; t < 6; ++t) {
            tables[t].resize(manualGammaTableSize);
            manualGammaTable(tables[t].data(), t < 3 ? 1.0 : 1.4, nullptr);
        }
    }
    // Clearing globalOptions here keeps it from pointing at the destroyed options.
    ~benchSetup()
    {
        freePyramid(&base);
        freePyramid(&photo);
        globalOptions = nullptr;
    }
};

// This is a function-local static: it is built on the first call and lives until the program
// exits, so the 24 MP fill runs once for all cases.
benchSetup& setup()
{
    static benchSetup s;
    return s;
}

// An argument of 0 means all threads, as QThread reports them.
int threadsOf(int64_t arg)
{
    return arg == 0 ? QThread::idealThreadCount() : int(arg);
}

// An argument of 0 gives 1920 x 1080, and any other value gives 3840 x 2160.
QSize canvasOf(int64_t arg)
{
    return arg == 0 ? QSize(1920, 1080) : QSize(3840, 2160);
}

// A canvas of the given kind showing the photos at the fit zoom.
std::unique_ptr<manualAlignmentWorkspace> makeView(int kind, QSize size)
{
    benchSetup& s = setup();
    auto v = std::make_unique<manualAlignmentWorkspace>(nullptr, kind);
    // The area holds raw pointers into the setup's tables. This works because the setup is static
    // and outlives every view.
    manualAlignmentArea* a = v->area;
    for (int c = 0; c < 3; ++c) {
        a->baseTables[c] = s.tables[c].data();
        a->photoTables[c] = s.tables[3 + c].data();
    }
    if (kind == manualViewPreview) {
        v->setImages(s.base, s.photo);
        pinPair_t pair;
        // Starting from the default pins, photoPins[0] gains 7 and [1] loses 3, through to [6]
        // gaining 13 and [7] losing 6.
        manualDefaultPins(&pair, photoWidth, photoHeight);
        for (int k = 0; k < 8; k += 2) {
            pair.photoPins[k] += 7 + k;
            pair.photoPins[k + 1] -= 3 + k / 2;
        }
        for (int k = 0; k < manualLevelCount; ++k)
            manualLevelTransform(3, pair, k, &a->levelTransforms[k]);
        a->transformType = 3;
        // With this size the crop box is 40, 30, 5950, 3960.
        const int box[4] = { 40, 30, photoWidth - 50, photoHeight - 40 };
        std::copy(box, box + 4, a->cropBox);
        a->previewMode = 1;
    } else {
        v->setImage(s.base);
        for (int k = 0; k < 4; ++k) {
            // The pins land at (750, 500), (750, 3500), (5250, 500) and (5250, 3500): k / 2 picks
            // the column and k % 2 picks the row.
            a->pins[k] = QPointF(750 + 4500 * (k / 2), 500 + 3000 * (k % 2));
            a->pinColors[k] = QColor::fromHsv(90 * k, 255, 255);
        }
        a->histogramMatched = true;
        a->hoverPin = 1;
    }
    // The canvas alone, at exactly the size measured.
    v->layout()->removeWidget(a);
    a->resize(size);
    a->grab();
    // Fit zoom adds a 10-pixel margin. At 1920 x 1080 the values are min(0.3195, 0.2693) = 0.2693,
    // and at 3840 x 2160 they are min(0.639, 0.5387) = 0.5387. Height limits the zoom in both
    // cases.
    a->scale = std::min(size.width() / double(photoWidth + 10), size.height() / double(photoHeight + 10));
    a->imageShown = true;
    return v;
}

void render(benchmark::State& state, int kind)
{
    benchSetup& s = setup();
    // The core count is set before the view is built and before any render.
    s.options->performanceCoreCount = threadsOf(state.range(0));
    auto v = makeView(kind, canvasOf(state.range(1)));
    const bool quick = state.range(2) == 0;
    for (auto _ : state) {
        v->area->render(quick, true);
        benchmark::DoNotOptimize(v->area->displayBuffer->constBits());
    }
    // Items are canvas pixels, so the reported rate is pixels per second.
    state.SetItemsProcessed(int64_t(state.iterations()) * v->area->bufferSize[0] * v->area->bufferSize[1]);
}

void BM_ManualRenderBase(benchmark::State& state)
{
    render(state, manualViewBase);
}

void BM_ManualRenderPreview(benchmark::State& state)
{
    render(state, manualViewPreview);
}

// Hover and drag feedback: the overlays over the kept photo.
void BM_ManualOverlays(benchmark::State& state)
{
    auto v = makeView(manualViewBase, canvasOf(state.range(0)));
    v->area->render(true, true);
    // One render(true, true) runs outside the timing. The timed loop then repeats render with both
    // flags false while keyboard pin 2 is set.
    v->area->keyboardPin = 2;
    for (auto _ : state) {
        v->area->render(false, false);
        benchmark::DoNotOptimize(v->area->displayBuffer->constBits());
    }
}

// The reference: one plain copy of a canvas of the same size.
void BM_ManualPlainCopy(benchmark::State& state)
{
    const QSize size = canvasOf(state.range(0));
    // The source is filled with one opaque colour at 4 bytes per pixel. At 1920 x 1080 that is
    // 8,294,400 bytes per copy.
    std::vector<uint32_t> a(size_t(size.width()) * size.height(), 0xFF203040u), b(a.size());
    for (auto _ : state) {
        std::memcpy(b.data(), a.data(), a.size() * 4);
        benchmark::DoNotOptimize(b.data());
    }
}

// One gamma slider step: three tables, with and without automatic contrast.
void BM_ManualGammaTables(benchmark::State& state)
{
    std::vector<int> tables[3];
    std::vector<double> gains(manualGainTableSize);
    for (int b = 0; b < manualGainTableSize; ++b)
        gains[size_t(b)] = 1.0 + b / 8192.0;
    for (auto& t : tables)
        t.resize(manualGammaTableSize);
    // A nonzero argument passes the gains; zero passes nullptr, as the setup tables do.
    const bool contrast = state.range(0) != 0;
    for (auto _ : state) {
        for (auto& t : tables)
            manualGammaTable(t.data(), 1.37, contrast ? gains.data() : nullptr);
        benchmark::DoNotOptimize(tables[2].data());
    }
}

// One pin movement with 7 photos: a transform per pair, 16 levels of the
// current one and the automatic crop.
void BM_ManualComputeTransforms(benchmark::State& state)
{
    // This call is kept for its side effect: setup() installs globalOptions before the project is
    // built.
    benchSetup& s = setup();
    projectServices_t services;
    services.makeExiftool = [] { return new exiftoolDaemon(); };
    services.makeLensDb = [](const QString&, const QString&) { return new lensfunDb(QString(), QString()); };
    processingProject project(services);
    project.width = photoWidth;
    project.height = photoHeight;
    for (int i = 0; i < 7; ++i)
        project.photos.append(imageInfo_t());
    std::vector<pinPair_t> pairs(6);
    QList<pinPair_t*> list;
    QList<int> rows;
    for (int r = 0; r < 6; ++r) {
        manualDefaultPins(&pairs[size_t(r)], photoWidth, photoHeight);
        for (int k = 0; k < 8; ++k)
            pairs[size_t(r)].photoPins[k] += (k % 2 ? -2.5 : 3.5) * (r + 1) + (k > 3 ? 0.01 * k : 0.0);
        list.append(&pairs[size_t(r)]);
        // The row numbers run 0, 1, 2, 4, 5, 6, which leaves 3 out of the seven.
        rows.append(r < 3 ? r : r + 1);
    }
    manualTransforms_t out;
    for (auto _ : state) {
        manualComputeTransforms(&project, 3, 3, true, list, rows, 2, &out);
        benchmark::DoNotOptimize(out.cropBox);
    }
    (void)s;
}

} // namespace

// ArgsProduct gives 3 x 2 x 2 = 12 cases. Real time is used because the renders run on several
// threads.
BENCHMARK(BM_ManualRenderBase)
    ->ArgNames({ "threads", "4k", "smooth" })
    ->ArgsProduct({ { 1, 2, 0 }, { 0, 1 }, { 0, 1 } })
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ManualRenderPreview)
    ->ArgNames({ "threads", "4k", "smooth" })
    ->ArgsProduct({ { 1, 2, 0 }, { 0, 1 }, { 0, 1 } })
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ManualOverlays)->ArgName("4k")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ManualPlainCopy)->ArgName("4k")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ManualGammaTables)->ArgName("autoContrast")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ManualComputeTransforms)->Unit(benchmark::kMillisecond);
