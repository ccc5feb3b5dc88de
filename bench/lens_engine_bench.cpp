// Lens correction engine: the bands of one 24 MP photo (6000 x 4000 u16 RGB)
// for the EF 24-70 @ 24 mm (ptlens + pa) and a lens with poly3 TCA (all six
// terms), defringe off and on, 1 and all threads; and a whole doCorrection
// over 3 photos with its parts timed (slot read, edge map, bands, crop,
// write, preview).
#include <benchmark/benchmark.h>

#include "app/globals.h"
#include "app/settings.h"
#include "core/kernels/blur.h"
#include "core/kernels/downsample.h"
#include "core/kernels/sobel.h"
#include "core/project.h"
#include "core/pyramid.h"
#include "core/strips.h"
#include "formats/exiftool.h"
#include "lens/lenscalib.h"
#include "lens/lenscorrectionworker.h"
#include "lens/lensfundb.h"

#include <QElapsedTimer>
#include <QRect>
#include <QTemporaryDir>
#include <QTemporaryFile>
#include <QThread>

#include <memory>
#include <random>
#include <vector>

namespace {

// One 24 MP frame size is used for every buffer and band in this file.
constexpr int benchW = 6000;
constexpr int benchH = 4000;

// Kind 0 sets model-0 distortion with ptlens terms and model-0 vignetting with pa terms; any other
// kind sets model-1 poly3 distortion and model-1 poly3 TCA. The record is reset first, so every
// term left unset keeps its default.
lensCalibData_t calibFor(int kind)
{
    lensCalibData_t c;
    resetLensCalibData(&c);
    c.cropRatio = 1.0;
    c.lens.aspectRatio = 1.5;
    if (kind == 0) {
        c.lens.enabled = true;
        c.lens.model = 0;
        c.lens.ptlens.a = 0.015298;
        c.lens.ptlens.b = -0.039413;
        c.vignetting.enabled = true;
        c.vignetting.model = 0;
        c.vignetting.pa.k1 = -0.4941;
        c.vignetting.pa.k2 = 0.1835;
        c.vignetting.pa.k3 = -0.1135;
    } else {
        c.lens.enabled = true;
        c.lens.model = 1;
        c.lens.poly3.k1 = 0.02;
        c.tca.enabled = true;
        c.tca.model = 1;
        c.tca.poly3 = {0.0, 0.0003, 1.0002, -0.0002, 0.9998, -0.0005, 0.0004};
    }
    return c;
}

struct engineImages_t {
    std::vector<uint16_t> src, dst, edges;
    std::vector<double> hue;
    engineImages_t()
        : src(size_t(benchW) * benchH * 3), dst(src.size()), edges(size_t(benchW) * benchH), hue(36000, 0.7)
    {
        std::mt19937 rng(1);
        std::uniform_int_distribution<int> d(0, 65535);
        for (size_t i = 0; i < src.size(); ++i)
            src[i] = uint16_t((i / 3 % benchW) * 10 + d(rng) % 2000);
        for (auto& e : edges)
            e = uint16_t(d(rng) / 4);
    }
};

// A function-local static, built on the first call and shared by both benchmarks, so the two 144
// MB RGB buffers and the 48 MB edge map are allocated only once.
engineImages_t& images()
{
    static engineImages_t img;
    return img;
}

// Args: lens kind (0 EF 24-70 ptlens+pa, 1 poly3+TCA poly3), defringe, bands.
void BM_lensCorrectionBands(benchmark::State& state)
{
    engineImages_t& img = images();
    // Every band's params point at this local calib, so it has to outlive all the runStrips calls
    // below.
    const lensCalibData_t calib = calibFor(int(state.range(0)));
    const bool defringe = state.range(1) != 0;
    const int n = int(state.range(2));
    // One parameter block per band, with n taken from the third argument, named threads.
    std::vector<_lensCorrection_threadParams_t> params(static_cast<size_t>(n));
    for (int b = 0; b < n; ++b) {
        _lensCorrection_threadParams_t& t = params[size_t(b)];
        // stripRange divides the benchH rows into n bands and gives band b its row range.
        const stripRange_t r = stripRange(benchH, n, b);
        t.width = benchW;
        t.height = benchH;
        t.yFrom = r.start;
        t.yTo = r.end;
        t.src = img.src.data();
        t.dst = img.dst.data();
        // With defringe off, both the edge map and the hue table are null.
        t.edges = defringe ? img.edges.data() : nullptr;
        t.hueTable = defringe ? img.hue.data() : nullptr;
        t.centerX = benchW / 2;
        t.centerY = benchH / 2;
        t.calib = &calib;
    }
    for (auto _ : state) {
        // runStrips runs _lensCorrection on each of the n parameter blocks.
        runStrips(params.data(), n, &_lensCorrection);
        benchmark::ClobberMemory();
    }
    // Items are the pixels of one frame times the number of iterations.
    state.SetItemsProcessed(int64_t(state.iterations()) * benchW * benchH);
}

void bandArgs(benchmark::internal::Benchmark* b)
{
    b->ArgNames({"lens", "defringe", "threads"});
    // The same cap as in the crop benchmark, so on a one-thread machine 1 and all coincide.
    const int all = std::min(QThread::idealThreadCount(), maxStripCount);
    for (int lens = 0; lens < 2; ++lens)
        for (int fr = 0; fr < 2; ++fr)
            for (int t : {1, all})
                b->Args({lens, fr, t});
    b->UseRealTime()->Unit(benchmark::kMillisecond);
}

// A project of 3 photos of 6000 x 4000 in slot-0 files.
struct runProject_t {
    // scratch is declared first, so the temporary folder outlives the settings record and the
    // project that use it.
    QTemporaryDir scratch;
    std::unique_ptr<programOptionsSettings> options;
    programOptionsSettings* saved = nullptr;
    std::unique_ptr<processingProject> project;
    // ok becomes true only once the buffers, all three slot-0 writes and the preview size have
    // succeeded; any early return in the constructor leaves it false.
    bool ok = false;

    runProject_t()
    {
        saved = globalOptions;
        options = std::make_unique<programOptionsSettings>(QRect(0, 0, 800, 600), 0);
        options->scratchpad.pathCurrent = scratch.path();
        // A starting value; the benchmark overwrites it with its threads argument.
        options->performanceCoreCount = 64;
        globalOptions = options.get();
        projectServices_t s;
        s.makeExiftool = [] { return new exiftoolDaemon(); };
        s.makeLensDb = [](const QString&, const QString&) { return new lensfunDb(QString(), QString()); };
        project = std::make_unique<processingProject>(s);
        processingProject* p = project.get();
        p->width = benchW;
        p->height = benchH;
        if (!p->allocProjectBuffers())
            return;
        // Level 0 is pointed at the shared source image, so all three photos are written from the
        // same picture.
        pyramid_t buf;
        makePyramid(&buf, benchW, benchH, 1, pyramidTypeU16, 3, false);
        buf.levels[0].data = images().src.data();
        for (int i = 0; i < 3; ++i) {
            imageInfo_t photo;
            photo.id = p->nextPhotoId++;
            p->photos.append(photo);
            // The write goes through photos.last(), the copy held by the project, not the local
            // photo.
            if (!p->writeToTempFile(&p->photos.last(), 0, &buf, 0))
                return;
        }
        ok = p->setPreviewSize(benchW, benchH);
    }
    ~runProject_t()
    {
        // The project reads the settings record as it ends.
        globalOptions = options.get();
        project.reset();
        globalOptions = saved;
    }
};

// Args: threads (the CoreCount setting). Counters give the parts' share in
// seconds per photo, measured by repeating each part alone.
void BM_lensDoCorrection3Photos(benchmark::State& state)
{
    // Built anew for every argument set, so the three files are written again for each thread
    // count.
    runProject_t run;
    if (!run.ok) {
        state.SkipWithError("project setup failed");
        return;
    }
    run.options->performanceCoreCount = int(state.range(0));
    processingProject* p = run.project.get();
    std::vector<double> hue(36000, 0.7);
    lensCalibData_t calib = calibFor(0);
    for (auto _ : state) {
        // A fresh worker per iteration, with the same calibration for all three photos.
        lensCorrectionWorker worker;
        worker.project = p;
        for (int i = 0; i < 3; ++i)
            worker.calibData[i] = &calib;
        worker.hueTable = hue.data();
        worker.autoCrop = false;
        worker.doCorrection();
        if (!worker.success) {
            state.SkipWithError("doCorrection failed");
            return;
        }
        // Keep slot 1 empty so each run does the same work.
        state.PauseTiming();
        for (imageInfo_t& photo : p->photos)
            p->closeTempFile(&photo, 1);
        state.ResumeTiming();
    }

    // The parts, once each, for the breakdown.
    QElapsedTimer t;
    // After the timed loop each part runs once on photo 0, so each counter is a single
    // measurement, not an average.
    imageInfo_t* photo = &p->photos[0];
    t.start();
    // Reads 6000 * 4000 * 6 = 144,000,000 bytes, one u16 RGB frame.
    p->readFromTempFile(photo, 0, &p->image16, qint64(benchW) * benchH * 6);
    state.counters["read_s"] = t.nsecsElapsed() * 1e-9;
    uint16_t* src = static_cast<uint16_t*>(p->image16.levels[0].data);
    // The project's luminance16 level 0 is reused as the edge buffer.
    uint16_t* edges = static_cast<uint16_t*>(p->luminance16.levels[0].data);
    t.restart();
    sobelEdgeMap(src, edges, benchW, benchH, false);
    recursiveBlur16(edges, benchW, benchH, false, 4.0);
    state.counters["edges_s"] = t.nsecsElapsed() * 1e-9;
    pyramid_t dst;
    makePyramid(&dst, benchW, benchH, 1, pyramidTypeU16, 3, true);
    // The band count is clamped to [1, maxStripCount], so argument 1 gives a single band.
    const int n = std::clamp(int(state.range(0)), 1, maxStripCount);
    std::vector<_lensCorrection_threadParams_t> params(static_cast<size_t>(n));
    for (int b = 0; b < n; ++b) {
        const stripRange_t r = stripRange(benchH, n, b);
        // A positional initialiser, so its order must match the field order of
        // _lensCorrection_threadParams_t, unlike the named assignments in BM_lensCorrectionBands.
        params[size_t(b)] = {benchW, benchH, r.start, r.end, src, static_cast<uint16_t*>(dst.levels[0].data),
                             edges, hue.data(), 2.0, 100, benchW / 2, benchH / 2, &calib};
    }
    t.restart();
    runStrips(params.data(), n, &_lensCorrection);
    state.counters["bands_s"] = t.nsecsElapsed() * 1e-9;
    t.restart();
    // Taking 20..5979 and 14..3985 as inclusive bounds leaves 5960 x 3972, which is the benchW -
    // 40 by benchH - 28 size used by the write and preview calls below.
    cropPyramid(&dst, 20, 14, benchW - 21, benchH - 15);
    state.counters["crop_s"] = t.nsecsElapsed() * 1e-9;
    t.restart();
    QTemporaryFile* file = p->writeNewTempFile(photo, 0, &dst, qint64(benchW - 40) * (benchH - 28) * 6);
    state.counters["write_s"] = t.nsecsElapsed() * 1e-9;
    // The returned file object is deleted here by the caller.
    delete file;
    t.restart();
    // The preview is timed only when the photo has a preview16 buffer; otherwise preview_s
    // measures almost nothing.
    if (photo->preview16)
        downsampleImage16(p->previewDivisor, benchW - 40, benchH - 28, static_cast<uint16_t*>(dst.levels[0].data),
                          photo->preview16);
    state.counters["preview_s"] = t.nsecsElapsed() * 1e-9;
    // dst was built with allocation on (true), so it is freed here.
    freePyramid(&dst);
}

} // namespace

BENCHMARK(BM_lensCorrectionBands)->Apply(bandArgs);
// Two fixed iterations per thread count, because each doCorrection handles three full frames.
BENCHMARK(BM_lensDoCorrection3Photos)
    ->ArgName("threads")
    ->Arg(1)
    ->Arg(std::min(QThread::idealThreadCount(), maxStripCount))
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(2);
