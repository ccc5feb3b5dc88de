// The HDR merge engine at 24 MP: the chunked merge (True HDR selectivity 2,
// Smart Merge with its masks timed apart, Stack; 3 and 7 photos, with and
// without anti-ghost maps) beside a memcpy of the same input bytes on the same
// threads, with the peak memory of the process during the merge; the
// noise-filter passes and the anti-ghost maps.
// Arguments: photos, ghost maps (0/1), threads (0 = all).
#include <benchmark/benchmark.h>

#include <QRect>
#include <QTemporaryDir>
#include <QThread>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "app/globals.h"
#include "app/settings.h"
#include "bench_reference.h"
#include "core/project.h"
#include "core/strips.h"
#include "core/threadcount.h"
#include "formats/exiftool.h"
#include "hdr/deghost.h"
#include "hdr/generatehdrworker.h"
#include "hdr/mergetables.h"
#include "hdr/noisepasses.h"
#include "hdr/smartmergemask.h"
#include "lens/lensfundb.h"

namespace {

constexpr int benchWidth = 6000;
constexpr int benchHeight = 4000;

// A positive argument is used as given; 0 or less means idealThreadCount, which, unlike the other
// files, is not capped at maxStripCount.
int threadsOf(int64_t arg)
{
    return arg > 0 ? int(arg) : QThread::idealThreadCount();
}

// A settings record with a private scratch folder and every core allowed.
programOptionsSettings* mergeOptions()
{
    // Function-local statics, created on the first call and kept until the program exits; the
    // record is built only once.
    static QTemporaryDir scratch;
    static std::unique_ptr<programOptionsSettings> options;
    if (!options) {
        options = std::make_unique<programOptionsSettings>(QRect(0, 0, 800, 600), 0);
        options->scratchpad.pathCurrent = scratch.path();
        // Both the normal and the batch core counts allow 64.
        options->performanceCoreCount = 64;
        options->performanceCoreCountBatch = 64;
    }
    return options.get();
}

// That record, unless the program already has one.
void ensureOptions()
{
    // mergeOptions is called even when a record is already installed, so its statics exist before
    // any later static and, being destroyed in reverse order, outlive it.
    programOptionsSettings* options = mergeOptions();
    if (globalOptions == nullptr)
        globalOptions = options;
}

// One project with a rendered bracket in slot-0 files, kept between runs of
// the same photo count.
struct benchBracket {
    // project is null whenever setup failed; bracketFor checks for this.
    std::unique_ptr<processingProject> project;
    int photos = 0;

    ~benchBracket()
    {
        // The project reads the settings record as it ends.
        globalOptions = mergeOptions();
        project.reset();
    }

    explicit benchBracket(int n, int w = benchWidth, int h = benchHeight) : photos(n)
    {
        ensureOptions();
        projectServices_t s;
        s.makeExiftool = [] { return new exiftoolDaemon(); };
        s.makeLensDb = [](const QString&, const QString&) { return new lensfunDb(QString(), QString()); };
        project = std::make_unique<processingProject>(s);
        processingProject* p = project.get();
        p->width = w;
        p->height = h;
        if (!p->allocProjectBuffers()) {
            project.reset();
            return;
        }
        // Linear merge curves: code i maps to i / 65536, so 32768 gives 0.5.
        for (int k = 0; k < 3; ++k)
            for (int i = 0; i < 65536; ++i)
                p->mergeCurves[k][i] = i / 65536.0;
        pyramid_t buf;
        makePyramid(&buf, w, h, 1, pyramidTypeU16, 3, false);
        // codes holds one photo at a time; buf's level 0 points at it and is refilled before each
        // photo is written.
        std::vector<uint16_t> codes(size_t(w) * h * 3);
        buf.levels[0].data = codes.data();
        // An all-zero anti-ghost map, written to slot 3 for every photo.
        const std::vector<uint8_t> ghost(size_t(w) * h, 0);
        pyramid_t gbuf;
        makePyramid(&gbuf, w, h, 1, pyramidTypeU8, 1, false);
        gbuf.levels[0].data = const_cast<uint8_t*>(ghost.data());
        for (int j = 0; j < n; ++j) {
            // Exposures are centred on 0 EV: n = 3 gives -2, 0, +2 and n = 7 gives -3 to +3 in
            // steps of 1.
            const double ev = (j - (n - 1) / 2.0) * (n > 3 ? 1.0 : 2.0);
            // Multiplying by ln 2 makes e = 2^ev, so ev = 2 gives 4.
            const double e = std::exp(ev * 0.6931471805599453);
            for (size_t i = 0; i < codes.size(); ++i) {
                // The scrambled index picks L between 2^-10 and 2^2; scaled by e * 65536 and
                // clamped, at 0 EV an L of 2^-10 gives 64 and an L of 1 gives 65536, clamped to
                // 65535.
                const double L = std::pow(2.0, -10.0 + 12.0 * double((i * 2654435761u) >> 16 & 0xFFFF) / 65535.0);
                codes[i] = uint16_t(std::min(L * e * 65536.0, 65535.0));
            }
            imageInfo_t photo;
            photo.id = p->nextPhotoId++;
            photo.inUse = true;
            photo.evLn = ev * 0.6931471805599453;
            // One double per 16-bit code, 65536 in all, filled by makeSelectivityWeights.
            photo.mergeBuffer = static_cast<double*>(std::malloc(sizeof(double) * 65536));
            makeSelectivityWeights(p, photo.mergeBuffer, 2, 0.0, 0.0);
            photo.mergeLow = 1;
            photo.mergeHigh = 65535;
            p->photos.append(photo);
            // stored points at the project's copy, so the writes and evMinLn use the record held
            // in the list.
            imageInfo_t* stored = &p->photos.last();
            if (!p->writeToTempFile(stored, 0, &buf, 0) || !p->writeToTempFile(stored, 3, &gbuf, 0)) {
                project.reset();
                return;
            }
            p->evMinLn = std::min(p->evMinLn, stored->evLn);
        }
        // Sized last, so every photo gets its preview buffers.
        p->previewWidth = p->previewHeight = 0;
        if (!p->setPreviewSize(w, h))
            project.reset();
    }
};

benchBracket* bracketFor(int photos)
{
    // The settings first: statics end in reverse order, and a project reads
    // them as it ends.
    ensureOptions();
    // The cached bracket is reused while the photo count matches; on a change the old one is reset
    // before the new one is made, so both are never held in memory together.
    static std::unique_ptr<benchBracket> cached;
    if (!cached || cached->photos != photos) {
        cached.reset();
        cached = std::make_unique<benchBracket>(photos);
    }
    // A failed bracket stays cached, so later calls with the same count get null again without
    // retrying.
    return cached->project ? cached.get() : nullptr;
}

std::unique_ptr<generateHDRworker> workerFor(processingProject* p, int method, bool ghost)
{
    return std::make_unique<generateHDRworker>(nullptr, p, false, false, 0, 0.0, 2.2, false, false, 0, 0, 0, method,
                                               2, 3, ghost, 0, false, 5, false, QString(), false, nullptr, nullptr,
                                               0, 0);
}

void mergeBench(benchmark::State& state, int method)
{
    const int photos = int(state.range(0));
    const bool ghost = state.range(1) != 0;
    const int threads = threadsOf(state.range(2));
    benchBracket* b = bracketFor(photos);
    if (b == nullptr) {
        state.SkipWithError("bracket setup failed (scratch folder or memory)");
        return;
    }
    // Every benchmark here sets the thread count before its work and calls this again with 0 at
    // its end; the early skips return before it is set.
    setIdealThreadCountForTests(threads);
    auto w = workerFor(b->project.get(), method, ghost);
    const int64_t P = int64_t(benchWidth) * benchHeight;
    // The input bytes: every photo's 16-bit RGB, and its anti-ghost map.
    const size_t inputBytes = size_t(P) * size_t(photos) * (ghost ? 7 : 6);
    double peak = 0.0;
    benchref::runAgainstReference(
        state,
        [&]() {
            // The peak is reset before every merge, and the largest value over all iterations is
            // reported.
            benchref::resetPeakRss();
            const bool ok = w->generateHDR_core();
            peak = std::max(peak, benchref::peakRssMiB());
            return ok;
        },
        [&]() {
            // The copy buffers are allocated inside the reference but outside the timed memcpy.
            benchref::copyBuffers_t copy(inputBytes);
            return benchref::timeMs(
                [&]() { benchref::parallelMemcpy(copy.dst.data(), copy.src.data(), inputBytes, threads); });
        },
        "memcpy_ms");
    setIdealThreadCountForTests(0);
    state.SetItemsProcessed(int64_t(state.iterations()) * P);
    state.counters["peakRssMiB"] = peak;
}

void HdrMergeTrueHdr(benchmark::State& state) { mergeBench(state, 0); }
void HdrMergeSmartMerge(benchmark::State& state) { mergeBench(state, 1); }
void HdrMergeStack(benchmark::State& state) { mergeBench(state, 2); }

// Builds the mask of each photo in turn into one shared buffer, overwriting it each time.
void HdrMergeSmartMasks(benchmark::State& state)
{
    const int photos = int(state.range(0));
    benchBracket* b = bracketFor(photos);
    if (b == nullptr) {
        state.SkipWithError("bracket setup failed");
        return;
    }
    setIdealThreadCountForTests(threadsOf(state.range(1)));
    auto w = workerFor(b->project.get(), 1, false);
    std::vector<uint16_t> mask(size_t(benchWidth) * benchHeight);
    for (auto _ : state)
        for (int j = 0; j < photos; ++j)
            makeSmartMergeMask(w.get(), mask.data(), j);
    setIdealThreadCountForTests(0);
}

// A 1 MP merge of the in-memory previews.
void HdrMergePreview(benchmark::State& state)
{
    ensureOptions();
    // A separate 1200 x 840 bracket of three photos, kept for the life of the program and
    // untouched by bracketFor.
    static std::unique_ptr<benchBracket> small;
    if (!small)
        small = std::make_unique<benchBracket>(3, 1200, 840);
    if (!small->project) {
        state.SkipWithError("bracket setup failed");
        return;
    }
    processingProject* p = small->project.get();
    for (imageInfo_t& photo : p->photos) {
        pyramid_t buf;
        makePyramid(&buf, p->width, p->height, 1, pyramidTypeU16, 3, false);
        buf.levels[0].data = photo.preview16;
        // Before timing, each photo's slot-0 picture is read into its preview16 buffer, once per
        // run of the benchmark.
        p->readFromTempFile(&photo, 0, &buf, 0);
    }
    setIdealThreadCountForTests(threadsOf(state.range(0)));
    // Built directly rather than through workerFor, because several of its fixed arguments differ.
    auto w = std::make_unique<generateHDRworker>(nullptr, p, false, false, 0, 0.0, 2.2, false, false, 0, 0, 0, 0, 2,
                                                 3, false, 1, false, 5, false, QString(), true, nullptr, nullptr, 0, 0);
    for (auto _ : state)
        w->generateHDR_core();
    setIdealThreadCountForTests(0);
}

void mergeArgs(benchmark::internal::Benchmark* b)
{
    // 2 photo counts x 2 ghost settings x 2 thread counts give 8 runs, each with exactly 3
    // iterations on manual time.
    b->ArgNames({ "photos", "ghost", "threads" });
    for (int photos : { 3, 7 })
        for (int ghost : { 0, 1 })
            for (int threads : { 1, 0 })
                b->Args({ photos, ghost, threads });
    b->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
}

void plainArgs(benchmark::internal::Benchmark* b)
{
    // The same as mergeArgs with ghost fixed at 0, giving 4 runs for Smart Merge and Stack.
    b->ArgNames({ "photos", "ghost", "threads" });
    for (int photos : { 3, 7 })
        for (int threads : { 1, 0 })
            b->Args({ photos, 0, threads });
    b->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
}

// Noise filter: the YCbCr passes and three channels of five levels plus the
// residual on 24 MP float RGB. Argument: threads (0 = all).
void HdrDenoise(benchmark::State& state)
{
    // Reuses the cached 3-photo bracket, whose hdrImage level 0 is treated as float RGB.
    benchBracket* b = bracketFor(3);
    if (b == nullptr) {
        state.SkipWithError("bracket setup failed");
        return;
    }
    processingProject* p = b->project.get();
    const int T = threadsOf(state.range(0));
    setIdealThreadCountForTests(T);
    const int64_t w = p->width, h = p->height, P = w * h;
    float* image = static_cast<float*>(p->hdrImage.levels[0].data);
    for (int64_t i = 0; i < P * 3; ++i)
        image[i] = float((i * 2654435761u >> 8) & 0xFFFF) / 65535.0f;
    std::vector<float> plane1(static_cast<size_t>(P)), plane2(static_cast<size_t>(P));
    // One line buffer per thread, as long as the longer side, so it holds a whole row or a whole
    // column.
    const size_t lineLength = static_cast<size_t>(std::max(w, h));
    std::vector<std::vector<float>> lines(static_cast<size_t>(T), std::vector<float>(lineLength));
    std::vector<_waveletDenoise_threadParams_t> prm(static_cast<size_t>(T));
    // Splits n items into T equal parts, and the last part also takes the remainder: n = 4000 with
    // T = 6 gives 666 each, and the last covers 3330..4000, which is 670.
    auto pass = [&](int64_t n, void (*body)(_waveletDenoise_threadParams_t*)) {
        for (int k = 0; k < T; ++k) {
            prm[k].first = k * (n / T);
            prm[k].end = k == T - 1 ? n : (k + 1) * (n / T);
        }
        runStrips(prm.data(), T, body);
    };
    for (auto _ : state) {
        toYCbCr(p, true);
        for (int channel = 0; channel < 3; ++channel) {
            int source = 0, target = 1;
            for (int level = 0; level < 5; ++level) {
                for (int k = 0; k < T; ++k) {
                    _waveletDenoise_threadParams_t& q = prm[k];
                    q.width = w;
                    q.height = h;
                    q.planes[0] = image;
                    q.planes[1] = plane1.data();
                    q.planes[2] = plane2.data();
                    q.planes[3] = lines[k].data();
                    q.channel = channel;
                    q.source = source;
                    q.target = target;
                    // The step doubles with each level: 1, 2, 4, 8, 16.
                    q.step = int64_t(1) << level;
                    q.threshold = 0.01f;
                }
                pass(h, _waveletDenoiseRows);
                pass(w, _waveletDenoiseColumns);
                pass(P, _waveletDenoiseDetail);
                // The planes alternate as 0→1, 1→2, 2→1, 1→2, 2→1 over the five levels, so source
                // ends as plane 1.
                source = target;
                target = target == 1 ? 2 : 1;
            }
            // The residual pass writes into the plane that the last level produced.
            for (auto& q : prm)
                q.target = source;
            pass(P, _waveletDenoiseResidual);
        }
        fromYCbCr(p, true);
    }
    setIdealThreadCountForTests(0);
    state.SetItemsProcessed(int64_t(state.iterations()) * P);
}

// Full-size anti-ghost maps: upsample, blur, slot-3 write, per used photo.
// Arguments: photos, threads (0 = all).
void HdrAntiGhostMaps(benchmark::State& state)
{
    benchBracket* b = bracketFor(int(state.range(0)));
    if (b == nullptr) {
        state.SkipWithError("bracket setup failed");
        return;
    }
    processingProject* p = b->project.get();
    setIdealThreadCountForTests(threadsOf(state.range(1)));
    uint8_t* mask = static_cast<uint8_t*>(p->ghostMask.levels[0].data);
    const int pw = p->previewWidth, ph = p->previewHeight;
    // The preview-size mask is cleared, then rows ph/4..ph/2 and columns pw/4..pw/2 get photo 0's
    // code; at 1400 x 934 these are rows 233..466 and columns 350..699.
    std::memset(mask, 0, size_t(pw) * ph);
    for (int y = ph / 4; y < ph / 2; ++y)
        std::memset(mask + size_t(y) * pw + pw / 4, p->photos[0].ghostMaskCode(), size_t(pw / 4));
    for (auto _ : state) {
        // A new worker per iteration, so no state carries over between runs.
        deghostWorker worker(p, 5);
        worker.makeAntiGhostMasks(true);
    }
    setIdealThreadCountForTests(0);
}

// The automatic mask at preview size (1400 x 934 for 24 MP).
void HdrAutoGhostMask(benchmark::State& state)
{
    benchBracket* b = bracketFor(3);
    if (b == nullptr) {
        state.SkipWithError("bracket setup failed");
        return;
    }
    processingProject* p = b->project.get();
    // Writes scrambled 16-bit values into the previews of the shared 3-photo bracket, which the
    // other benchmarks also use.
    for (imageInfo_t& photo : p->photos)
        for (size_t i = 0; i < size_t(p->previewWidth) * p->previewHeight * 3; ++i)
            photo.preview16[i] = uint16_t((i * 2654435761u >> 16) & 0xFFFF);
    setIdealThreadCountForTests(threadsOf(state.range(0)));
    for (auto _ : state) {
        deghostWorker worker(p, 5);
        worker.autoAntiGhostMask(-1, 0.4);
    }
    setIdealThreadCountForTests(0);
}

} // namespace

// Only the True HDR merge is run with anti-ghost maps; the others use plainArgs.
BENCHMARK(HdrMergeTrueHdr)->Name("merge/trueHdr")->Apply(mergeArgs);
BENCHMARK(HdrMergeSmartMerge)->Name("merge/smartMerge")->Apply(plainArgs);
BENCHMARK(HdrMergeStack)->Name("merge/stack")->Apply(plainArgs);
// A single iteration each, for the mask builds and anti-ghost maps below as for the denoise.
BENCHMARK(HdrMergeSmartMasks)->Name("merge/smartMasks")->ArgNames({ "photos", "threads" })->Args({ 3, 1 })->Args({ 3, 0 })->Args({ 7, 0 })
    ->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(HdrMergePreview)->Name("merge/preview")->ArgName("threads")->Arg(1)->Arg(0)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(HdrDenoise)->Name("merge/denoise")->ArgName("threads")->Arg(1)->Arg(0)->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(HdrAntiGhostMaps)->Name("merge/antiGhostMaps")->ArgNames({ "photos", "threads" })->Args({ 3, 1 })->Args({ 3, 0 })->Args({ 7, 0 })
    ->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(HdrAutoGhostMask)->Name("merge/autoGhostMask")->ArgName("threads")->Arg(1)->Arg(0)->UseRealTime()->Unit(benchmark::kMillisecond);
