// HDR preparation maths: the response-curve fit, pixel sampling with the
// exposure fix, preprocessing, the noise filter and the Smart Merge mask,
// with 1 and all threads.
#include <benchmark/benchmark.h>

#include <QRect>
#include <QTemporaryDir>
#include <QThread>

#include <cmath>
#include <memory>
#include <random>
#include <vector>

#include "app/globals.h"
#include "app/settings.h"
#include "core/project.h"
#include "formats/exiftool.h"
#include "hdr/generatehdrworker.h"
#include "hdr/mergetables.h"
#include "hdr/noisefilter.h"
#include "hdr/responsecurve.h"
#include "hdr/smartmergemask.h"
#include "lens/lensfundb.h"

namespace {

int allThreads()
{
    return std::max(QThread::idealThreadCount(), 1);
}

// A project of the given size with `photos` photos whose previews are the
// full image, rendered from one radiance map at 2 EV steps.
struct benchProject_t {
    std::unique_ptr<programOptionsSettings> options;
    // The settings pointer that was in force before this fixture; the destructor puts it back.
    programOptionsSettings* saved = nullptr;
    QTemporaryDir scratch;
    QTemporaryDir lensFolder;
    std::unique_ptr<processingProject> project;
    std::unique_ptr<generateHDRworker> worker;

    // The fixture installs its own settings record as globalOptions before it builds the project
    // and worker. The thread argument sets both the normal and the batch core counts.
    benchProject_t(int w, int h, int threads, int photos, bool previews)
    {
        saved = globalOptions;
        options = std::make_unique<programOptionsSettings>(QRect(0, 0, 800, 600), 0);
        globalOptions = options.get();
        options->scratchpad.pathCurrent = scratch.path();
        options->pixelRatio = 1.0;
        options->performanceCoreCount = threads;
        options->performanceCoreCountBatch = threads;
        projectServices_t s;
        s.makeExiftool = []() { return new exiftoolDaemon(); };
        const QString lensPath = lensFolder.path();
        s.makeLensDb = [lensPath](const QString&, const QString& user) { return new lensfunDb(lensPath, user); };
        project = std::make_unique<processingProject>(s);
        project->width = w;
        project->height = h;
        project->previewWidth = w;
        project->previewHeight = h;
        project->allocProjectBuffers();
        // Fixed seeds make every run render the same noisy previews.
        std::mt19937 rng(5);
        std::normal_distribution<double> n01(0.0, 1.0);
        double sum = 0.0;
        for (int k = 0; k < photos; ++k) {
            imageInfo_t p;
            p.id = project->nextPhotoId++;
            p.inUse = true;
            // With 7 photos, photos/2 is 3, so ev runs -6, -4, ..., 6 and evLn is ev times ln 2.
            p.ev = 2.0 * (k - photos / 2);
            p.evLn = p.ev * std::log(2.0);
            sum += p.evLn;
            if (previews) {
                // Each pixel holds three 16-bit channels, hence 6 bytes per pixel.
                p.preview16 = static_cast<uint16_t*>(std::malloc(size_t(w) * h * 6));
                const double e = std::exp(p.evLn);
                for (int y = 0; y < h; ++y)
                    for (int x = 0; x < w; ++x) {
                        // Radiance grows from 0.02 at the top-left towards 0.02*50 = 1 at the
                        // bottom-right, because the exponent approaches 0.6+0.4. It is then scaled
                        // by the photo's exposure e.
                        const double r = 0.02 * std::pow(50.0, 0.6 * x / w + 0.4 * y / h) * e;
                        // This is a square-root tone curve that clips once r reaches 2.11, plus
                        // Gaussian noise with a sigma of 40 codes. The result is clamped to
                        // 0..65535 and written to all three channels.
                        const double c = std::sqrt(std::min(r / 2.11, 1.0)) * 65535.0 + 40.0 * n01(rng);
                        std::fill_n(p.preview16 + (size_t(y) * w + x) * 3, 3,
                                    uint16_t(std::clamp(c, 0.0, 65535.0)));
                    }
            }
            project->photos.append(p);
        }
        // These use the same formula as the ev loop: 7 photos give -6 and +6 stops in log units,
        // and 1 photo gives 0 for both.
        project->evMinLn = -2.0 * (photos / 2) * std::log(2.0);
        project->evMaxLn = 2.0 * (photos - 1 - photos / 2) * std::log(2.0);
        // The guard gives a project with no photos a mean of 0 instead of a division by zero.
        project->evMeanLn = photos ? sum / photos : 0.0;
        worker = std::make_unique<generateHDRworker>(nullptr, project.get(), false, false, 0, 0.0, 2.2, false, true,
                                                     2, 2, 0, 0, 2, 1, false, 0, false, 4, false, QString(), false,
                                                     nullptr, nullptr, 0, 0);
    }
    ~benchProject_t()
    {
        // The project reads the settings record as it ends.
        globalOptions = options.get();
        // The worker is released first, then the project, while globalOptions still points at this
        // fixture's record. The previous pointer is restored only after that.
        worker.reset();
        project.reset();
        globalOptions = saved;
    }
    // Level 0 of the project's HDR pyramid, viewed as interleaved float RGB.
    float* image() { return static_cast<float*>(project->hdrImage.levels[0].data); }
    // Fills width*height*3 floats with uniform values in [0,1). Because the seed is fixed, every
    // call with the same seed writes an identical image.
    void fillImage(unsigned seed)
    {
        std::mt19937 rng(seed);
        std::uniform_real_distribution<float> u(0.0f, 1.0f);
        float* f = image();
        const size_t n = size_t(project->width) * project->height * 3;
        for (size_t i = 0; i < n; ++i)
            f[i] = u(rng);
    }
};

// For each first argument, this registers one run on 1 thread and one on allThreads(). For
// example, {3, 7} gives (3,1), (3,N), (7,1), (7,N). On a one-core machine both pairs come out as
// (a,1). Wall-clock time is used so that thread counts are compared by elapsed time.
void threadArgs(benchmark::internal::Benchmark* b, std::initializer_list<int64_t> first)
{
    for (int64_t a : first)
        for (int t : { 1, allThreads() })
            b->Args({ a, t });
    b->UseRealTime()->Unit(benchmark::kMillisecond);
}

void BM_fitResponseCurve(benchmark::State& state)
{
    // range(0) is the photo count P and range(1) the thread count passed to the fit.
    const int P = int(state.range(0));
    const int S = 1024;
    std::mt19937 rng(1);
    std::uniform_int_distribution<int> d(0, 255);
    // S = 1024 random 8-bit samples per photo, stored as S*P bytes.
    std::vector<uint8_t> samples(size_t(S) * P);
    for (auto& v : samples)
        v = uint8_t(d(rng));
    std::vector<double> exposures(P);
    std::vector<uint8_t> use(P, 1);
    for (int k = 0; k < P; ++k)
        exposures[k] = std::exp(0.3 * (k - P / 2));
    responseCurve_t start;
    start.count = 6;
    const double c[6] = { 0.011572206254299083, 0.2524769884516882, 0.8850015088202797,
                          0.07465203573338197, -0.19796856978236432, 1.084440338878309 };
    std::copy(c, c + 6, start.coefficients);
    for (auto _ : state) {
        // The start curve is copied each iteration so every fit begins from the same coefficients,
        // not from the previous result.
        responseCurve_t curve = start;
        fitResponseCurve(exposures.data(), 256, samples.data(), S, P, use.data(), 1.0, &curve, 6,
                         int(state.range(1)));
        benchmark::DoNotOptimize(curve.coefficients[1]);
    }
}
BENCHMARK(BM_fitResponseCurve)->Name("merge/prepare/fitResponseCurve")->Apply([](benchmark::internal::Benchmark* b) { threadArgs(b, { 3, 7, 50, 200 }); });

void BM_selectPixelsEvlFix(benchmark::State& state)
{
    benchProject_t bp(1400, 933, int(state.range(1)), 7, true);
    std::vector<uint8_t> samples(1024 * 7);
    std::vector<uint8_t> use(7, 1);
    responseCurve_t curve;
    // The standard curve is computed once, outside timing. Each iteration then samples 1024 pixels
    // from the 7 previews and runs the exposure fix with that curve.
    standardResponseCurve(bp.project.get(), &curve);
    for (auto _ : state) {
        benchmark::DoNotOptimize(selectPixels(bp.worker.get(), 7, 1024, samples.data()));
        evlFix(bp.worker.get(), use.data(), &curve, curve.count, 3);
    }
}
BENCHMARK(BM_selectPixelsEvlFix)->Name("merge/prepare/selectPixelsEvlFix")->Apply([](benchmark::internal::Benchmark* b) { threadArgs(b, { 7 }); });

void BM_HDRpreprocess(benchmark::State& state)
{
    // This fixture has no photos and no previews; only the 6000x4000 project buffers are used.
    benchProject_t bp(6000, 4000, int(state.range(1)), 0, false);
    bp.worker->maxHDR = 1.0;
    for (auto _ : state) {
        // The refill is kept out of timing and gives every preprocess run the same input image.
        state.PauseTiming();
        bp.fillImage(2);
        state.ResumeTiming();
        bp.worker->HDRpreprocess();
    }
}
BENCHMARK(BM_HDRpreprocess)->Name("merge/prepare/HDRpreprocess")->Apply([](benchmark::internal::Benchmark* b) { threadArgs(b, { 24 }); });

// Args: megapixels (24 or 45), threads, colours, strength.
void BM_noiseFiltering(benchmark::State& state)
{
    // Only 45 selects 8256x5504; any other first argument gives 6000x4000.
    const bool big = state.range(0) == 45;
    benchProject_t bp(big ? 8256 : 6000, big ? 5504 : 4000, int(state.range(1)), 0, false);
    bp.worker->denoiseColors = int(state.range(2));
    bp.worker->denoiseStrength = int(state.range(3));
    bp.project->hdrMedian = 0.3;
    for (auto _ : state) {
        state.PauseTiming();
        bp.fillImage(3);
        state.ResumeTiming();
        bp.worker->noiseFiltering();
    }
}
BENCHMARK(BM_noiseFiltering)->Name("merge/prepare/noiseFiltering")->Apply([](benchmark::internal::Benchmark* b) {
    for (int mp : { 24, 45 })
        for (int t : { 1, allThreads() })
            for (int colors : { 0, 10 })
                for (int strength : { 2, 10 })
                    b->Args({ mp, t, colors, strength });
    // This yields 16 runs (2 sizes x 2 thread counts x 2 colour settings x 2 strengths), each
    // limited to one iteration because each one fills and filters a 24 or 45 MP image.
    b->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(1);
});

void BM_makeSmartMergeMask(benchmark::State& state)
{
    // One photo and no previews. The photo's slot-0 temp file is written below, before timing.
    benchProject_t bp(6000, 4000, int(state.range(1)), 1, false);
    processingProject* p = bp.project.get();
    pyramid_t buf;
    allocPyramid(&buf, 6000, 4000, 1, pyramidTypeU16, 3);
    std::mt19937 rng(4);
    uint16_t* px = static_cast<uint16_t*>(buf.levels[0].data);
    // rng() yields 32 bits; the cast keeps the low 16 as the channel code.
    for (size_t i = 0; i < size_t(6000) * 4000 * 3; ++i)
        px[i] = uint16_t(rng());
    p->writeToTempFile(&p->photos[0], 0, &buf);
    // The buffer is freed once written, so only the written file holds this data.
    freePyramid(&buf);
    // Holds one 16-bit mask value per pixel, reused across iterations.
    std::vector<uint16_t> mask(size_t(6000) * 4000);
    for (auto _ : state)
        benchmark::DoNotOptimize(makeSmartMergeMask(bp.worker.get(), mask.data(), 0));
}
BENCHMARK(BM_makeSmartMergeMask)->Name("merge/prepare/makeSmartMergeMask")->Apply([](benchmark::internal::Benchmark* b) { threadArgs(b, { 24 }); });

} // namespace
