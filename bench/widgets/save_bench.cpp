// Saving a 6000 x 4000 result: the worker's save (conversion to sRGB, the
// 16-to-8-bit fill, encoding, the write and the replace) as JPEG q100 and as
// 16-bit TIFF (uncompressed, LZW), beside plain encodes of the same pixels
// and the stages alone. Thread arguments: 1 or 0 (= all).
#include <benchmark/benchmark.h>

#include <QBuffer>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QImageWriter>
#include <QTemporaryDir>
#include <QThread>

#include <lcms2.h>

#include <cstring>
#include <memory>
#include <vector>

#include "app/globals.h"
#include "app/settings.h"
#include "core/project.h"
#include "core/threadcount.h"
#include "formats/imagesaver.h"
#include "formats/tiffwriter.h"
#include "workflow/saveresultworker.h"

namespace {

// Times saving a 6000 x 4000 16-bit RGB result through the save worker, against plain encodes of
// the same pixels and against the colour conversion and the JPEG encode alone. One fixture, built
// on first use and shared by all three benchmarks, holds the options, a temporary folder and a
// project whose image16 level 0 carries the generated pixels. Only the save benchmark uses
// threadScope_t; the stage benchmark turns a thread argument of 0 into
// QThread::idealThreadCount().
constexpr int W = 6000;
constexpr int H = 4000;

// Holds the program's thread count for one benchmark run and writes 0 back when the run ends, so a
// 1-thread run does not carry over into the next one.
struct threadScope_t {
    explicit threadScope_t(int n) { setIdealThreadCountForTests(n); }
    ~threadScope_t() { setIdealThreadCountForTests(0); }
};

// Builds 72,000,000 samples (144 MB) from a multiplicative hash of the index, keeping bits 16 to
// 31 of the product; for example, i = 1 gives 2654435761 >> 16 = 40503.
std::vector<uint16_t> pixels()
{
    std::vector<uint16_t> p(size_t(W) * H * 3);
    for (size_t i = 0; i < p.size(); ++i)
        p[i] = uint16_t((i * 2654435761u) >> 16);
    return p;
}

// Both profiles are sRGB, so the transform maps 16-bit RGB to 16-bit RGB in the same space;
// cmsFLAGS_NOCACHE turns off lcms's cache of the last pixel, and the profiles can be closed once
// the transform exists.
cmsHTRANSFORM srgbTransform()
{
    cmsHPROFILE a = cmsCreate_sRGBProfile();
    cmsHPROFILE b = cmsCreate_sRGBProfile();
    cmsHTRANSFORM t = cmsCreateTransform(a, TYPE_RGB_16, b, TYPE_RGB_16, INTENT_PERCEPTUAL, cmsFLAGS_NOCACHE);
    cmsCloseProfile(a);
    cmsCloseProfile(b);
    return t;
}

// One project shared by the runs: a filtered result (written as it stands).
struct saveFixture_t {
    // Members are built in declaration order, so dir exists before the body reads its path, and
    // globalOptions is set before the project is created.
    saveFixture_t()
        : options(std::make_unique<programOptionsSettings>(QRect(0, 0, 800, 600), 0))
    {
        globalOptions = options.get();
        options->scratchpad.pathCurrent = dir.path();
        project = std::make_unique<processingProject>();
        project->width = W;
        project->height = H;
        allocPyramid(&project->image16, W, H, 1, pyramidTypeU16, 3);
        const std::vector<uint16_t> p = pixels();
        std::memcpy(project->image16.levels[0].data, p.data(), p.size() * 2);
        project->postProcessingActive = true;
        project->colorManagementActive = true;
        project->toSRGB16 = srgbTransform();
    }
    QTemporaryDir dir;
    std::unique_ptr<programOptionsSettings> options;
    std::unique_ptr<processingProject> project;
};

saveFixture_t& fixture()
{
    // A function-local static, so it is built once on first use and kept until the program exits.
    static saveFixture_t f;
    return f;
}

// kind 0 is JPEG, 1 is uncompressed 16-bit TIFF and 2 is LZW TIFF; format is 1 for both TIFF
// kinds, and tiffCompression is 1 only for kind 2.
void BM_SaveResult(benchmark::State& state)
{
    saveFixture_t& f = fixture();
    const int kind = int(state.range(0));
    threadScope_t threads(int(state.range(1)));
    const QString path = f.dir.path() + (kind == 0 ? "/r.jpg" : "/r.tif");
    for (auto _ : state) {
        // A fresh worker is made each iteration, and the timed part includes replaceWithTemporary
        // moving its temporary file over the path.
        saveResultWorker w;
        w.project = f.project.get();
        w.fileName = path;
        w.format = kind == 0 ? 0 : 1;
        w.tiffBitDepth = 2;
        w.tiffCompression = kind == 2 ? 1 : 0;
        w.convertTo = 1;
        w.doSaveResult();
        if (!w.success || !replaceWithTemporary(w.temporaryName, path))
            state.SkipWithError("save failed");
    }
    // An iteration-invariant rate: 24 MPix per iteration times the iteration count, divided by the
    // time; for example, 2 iterations in 0.8 s give 60 MPix/s.
    state.counters["MPix/s"] = benchmark::Counter(double(W) * H / 1e6, benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_SaveResult)
    ->ArgNames({ "kind", "threads" })
    ->ArgsProduct({ { 0, 1, 2 }, { 1, 0 } })
    ->Iterations(2)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

// Reference: the same pixels encoded plainly (8-bit QImage through Qt's JPEG
// writer at q100; the TIFF writer uncompressed and LZW), into memory or a file.
void BM_PlainEncode(benchmark::State& state)
{
    saveFixture_t& f = fixture();
    const int kind = int(state.range(0));
    const auto* px = static_cast<const uint16_t*>(f.project->image16.levels[0].data);
    // The 8-bit image is built before the loop, so it is not timed; each sample keeps its high
    // byte, so 40503 becomes 158.
    QImage image(W, H, QImage::Format_RGB32);
    for (int y = 0; y < H; ++y) {
        QRgb* row = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < W; ++x) {
            const uint16_t* s = px + (size_t(y) * W + x) * 3;
            row[x] = qRgb(s[0] >> 8, s[1] >> 8, s[2] >> 8);
        }
    }
    const QString path = f.dir.path() + "/plain.tif";
    for (auto _ : state) {
        // The JPEG kind encodes into memory and then writes the bytes to a file, and both steps
        // are timed.
        if (kind == 0) {
            QByteArray bytes;
            QBuffer buffer(&bytes);
            buffer.open(QIODevice::WriteOnly);
            QImageWriter writer(&buffer, "jpg");
            writer.setQuality(100);
            writer.write(image);
            QFile out(f.dir.path() + "/plain.jpg");
            out.open(QIODevice::WriteOnly);
            out.write(bytes);
        } else {
            imageSaver saver;
            saveTIFF(&saver, path, nullptr, px, W, H, 0.0, 1.0, 2, kind == 2 ? 1 : 0, 300, false, 0);
        }
    }
    state.counters["MPix/s"] = benchmark::Counter(double(W) * H / 1e6, benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_PlainEncode)->ArgName("kind")->DenseRange(0, 2)->Iterations(2)->UseRealTime()->Unit(benchmark::kMillisecond);

// Stages alone: the in-place row conversion, and the 16-to-8-bit fill with
// the JPEG encode (encodeResultImage).
void BM_SaveStages(benchmark::State& state)
{
    saveFixture_t& f = fixture();
    const int stage = int(state.range(0));
    const int n = int(state.range(1)) > 0 ? int(state.range(1)) : QThread::idealThreadCount();
    // A fresh copy for each run, not each iteration, so stage 0 converts the same buffer in place
    // on every pass.
    std::vector<uint16_t> work = pixels();
    cmsHTRANSFORM t = f.project->toSRGB16;
    for (auto _ : state) {
        if (stage == 0) {
#pragma omp parallel for num_threads(n) schedule(static)
            // Each row is W pixels of 3 samples starting at y * W * 3, so threads never share a
            // row; a static schedule with 8 threads gives each one 500 rows.
            for (int y = 0; y < H; ++y)
                cmsDoTransform(t, work.data() + size_t(y) * W * 3, work.data() + size_t(y) * W * 3, W);
        } else {
            benchmark::DoNotOptimize(encodeResultImage(work.data(), W, H, 0, 100, 300, false, 0, 0, n));
        }
    }
}
BENCHMARK(BM_SaveStages)
    ->ArgNames({ "stage", "threads" })
    ->ArgsProduct({ { 0, 1 }, { 1, 0 } })
    ->Iterations(2)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

} // namespace
