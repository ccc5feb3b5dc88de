// Tone-mapping engine: local-rank steps, mask smoothing, view pass, full-size
// render with layers, the whole full-size road of a 24 MP image (preparation,
// render, 8-bit result) beside a memcpy of its float image, table builders
// and curve evaluation.
// Thread arguments: a count, or 0 (= all).
#include <benchmark/benchmark.h>

#include <QRect>
#include <QTemporaryDir>

#include "app/globals.h"
#include "app/settings.h"
#include "bench_reference.h"
#include "core/ompsupport.h"
#include "core/project.h"
#include "lens/lensfundb.h"

#include "core/kernels/blur.h"
#include "core/kernels/filters.h"
#include "core/strips.h"
#include "core/threadcount.h"
#include "core/tonemap/tmfullsize.h"
#include "core/tonemap/tmkernel.h"
#include "core/tonemap/tmpreprocess.h"
#include "core/tonemap/tmsettings.h"
#include "core/tonemap/tmstrip.h"
#include "core/tonemap/tmtables.h"
#include "core/tonemap/selectivecurve.h"
#include "core/tonemap/tonecurve.h"

#include <QThread>

#include <omp.h>

#include <cmath>
#include <functional>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

namespace {

int benchThreads(int arg)
{
    return arg > 0 ? arg : std::min(QThread::idealThreadCount(), maxStripCount);
}

struct threadScope_t {
    explicit threadScope_t(int n) { setIdealThreadCountForTests(n); }
    ~threadScope_t() { setIdealThreadCountForTests(0); }
};

struct benchutilOmp_t {
    int saved;
    explicit benchutilOmp_t(int n) : saved(omp_get_max_threads()) { omp_set_num_threads(n); }
    ~benchutilOmp_t() { omp_set_num_threads(saved); }
};

std::vector<uint16_t> lumPlane(int w, int h)
{
    std::vector<uint16_t> p(size_t(w) * h);
    std::mt19937 rng(1);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            p[size_t(y) * w + x] = uint16_t(std::min(2047, (x * 1500 / w + y * 500 / h) + int(rng() % 64)));
    return p;
}

std::vector<float> hdrImage(int w, int h)
{
    std::vector<float> p(size_t(w) * h * 3);
    std::mt19937 rng(2);
    std::uniform_real_distribution<float> d(0.0f, 1.2f);
    for (float& v : p)
        v = d(rng);
    return p;
}

void setRate(benchmark::State& state, int64_t pixels)
{
    state.counters["MP/s"] =
        benchmark::Counter(double(pixels) * 1e-6 * double(state.iterations()), benchmark::Counter::kIsRate);
}

// A record with its tables, owned here.
struct record_t {
    tmSettings_t s;
    record_t(bool everything)
    {
        allocTmSettingsTables(&s);
        setNeutralTmSettings(&s);
        if (everything) {
            s.lcEnabled = s.maskEnabled = 1;
            s.lcStrength = s.lcMicro = s.lcDetails = 0.5;
            s.lcRange = 0.6;
            s.lcBlackness = 0.2;
            s.maskHighlights = 0.4;
            s.color.saturationVisible = s.color.colorAdjustVisible = 1;
            s.color.saturation = 1.2;
            s.color.temperature = 1.1;
            s.color.hueSelectivePoints.append(new selKneePoints_t{0.3, 0.2, 1.0});
            s.vignetteVisible = 1;
            s.vigAmount = 0.3;
            s.sharpness = 0.5;
        }
        precalculateTmSettings(nullptr, &s);
        allocTmVignetteTable(&s, 50000);
        s.vignetteTableSize = 50000;
        for (int i = 0; i < 50000; ++i)
            s.vignetteTable[i] = 1.0 - 0.3 * i / 50000.0;
    }
    ~record_t() { freeTmSettingsTables(&s); }
};

// args: width, height, step 3 (0) or 1/2, threads
void BM_ToneMappingViewPass(benchmark::State& state, bool everything, bool exact = false)
{
    const int w = int(state.range(0)), h = int(state.range(1)), step = int(state.range(2));
    const int n = benchThreads(int(state.range(3)));
    const std::vector<float> hdr = hdrImage(w, h);
    const std::vector<uint16_t> plane = lumPlane(w, h);
    std::vector<uint16_t> planes(plane.size());
    for (size_t i = 0; i < plane.size(); ++i)
        planes[i] = uint16_t(plane[i] * 32);
    std::vector<int16_t> sharpen(plane.size(), 100);
    std::vector<uint8_t> out(size_t(w) * h * 3);
    record_t rec(everything);
    // As the view pass runs it: the fast form with the record's float tables,
    // made in every timed pass.
    tmdetail::fastTables_t fast;
    const bool useFast = tmdetail::fastViewAvailable() && !exact;
    // The reference runs before the passes: between passes it would push
    // the passes' tables out of the caches.
    std::vector<float> copy(hdr.size());
    double bestCopy = 1e300;
    for (int r = 0; r < 5; ++r)
        bestCopy = std::min(bestCopy, benchref::timeMs([&]() {
            benchref::parallelMemcpy(copy.data(), hdr.data(), hdr.size() * sizeof(float), n);
        }));
    double cpu = 0.0;
    for (auto _ : state) {
        const double c0 = benchref::processCpuMs();
        if (useFast)
            tmdetail::makeFastTables(&rec.s, &fast);
        toneMapping_threadParams_t params[maxStripCount];
        for (int k = 0; k < n; ++k) {
            auto border = [&](int j) {
                const int64_t r = int64_t(j) * h / n;
                return r - r % step;
            };
            toneMapping_threadParams_t& p = params[k];
            p.first = border(k) * w;
            p.end = k == n - 1 ? int64_t(w) * h : border(k + 1) * w;
            p.fullWidth = p.rowWidth = w;
            p.fullHeight = p.rows = h;
            p.hdrMedian = 0.3;
            p.lcCorrection = 0.9;
            p.hdr = hdr.data();
            p.lcMedium = p.lcLarge = p.lcSmall = p.mask = p.edges = planes.data();
            p.sharpen = sharpen.data();
            p.out8 = out.data();
            p.settings = &rec.s;
            p.notAbortable = 1;
            p.step = step;
            p.fastTables = useFast ? &fast : nullptr;
        }
        runStrips(params, n, toneMapping);
        cpu += benchref::processCpuMs() - c0;
        benchmark::DoNotOptimize(out.data());
    }
    setRate(state, int64_t(w) * h);
    // CPU time of all threads per pass: what the pass costs whatever else
    // the machine runs; on n free cores the pass takes about this / n.
    state.counters["cpu_ms"] = cpu / double(state.iterations());
    // The view's float image copied on the same threads.
    state.counters["memcpy_ms"] = bestCopy;
}

void viewArgs(benchmark::internal::Benchmark* b)
{
    b->ArgNames({"w", "h", "step", "threads"});
    for (auto size : {std::pair<int, int>{1920, 1080}, {3840, 2160}})
        for (int step : {1, 2})
            for (int t : {1, 2, 0})
                b->Args({size.first, size.second, step, t});
    b->UseRealTime()->Unit(benchmark::kMillisecond);
}

BENCHMARK_CAPTURE(BM_ToneMappingViewPass, neutral, false)->Name("tonemap/viewPass/neutral")->Apply(viewArgs);
BENCHMARK_CAPTURE(BM_ToneMappingViewPass, everything, true)->Name("tonemap/viewPass/everything")->Apply(viewArgs);
// The same passes through the exact kernel (the plain per-pixel form's twin).
BENCHMARK_CAPTURE(BM_ToneMappingViewPass, everythingExact, true, true)
    ->Name("tonemap/viewPass/everythingExact")
    ->Apply(viewArgs);

// args: width, height, step (1 medium, 2 small, 3 large), halo, threads
void BM_LocalRankStep(benchmark::State& state)
{
    const int w = int(state.range(0)), h = int(state.range(1)), step = int(state.range(2));
    const bool halo = state.range(3) != 0;
    const int n = benchThreads(int(state.range(4)));
    const std::vector<uint16_t> src = lumPlane(w, h);
    std::vector<uint16_t> dst(src.size());
    int k1, k2, k3;
    localContrastRadii(w, h, &k1, &k2, &k3);
    const int radius = step == 1 ? k1 : (step == 2 ? k2 : k3);
    double cpu = 0.0;
    for (auto _ : state) {
        const double c0 = benchref::processCpuMs();
        localRankPlane(src.data(), dst.data(), w, h, radius, false, step == 2, halo, n);
        cpu += benchref::processCpuMs() - c0;
        benchmark::DoNotOptimize(dst.data());
    }
    // All threads' CPU time per plane: what the step costs on a loaded machine.
    state.counters["cpu_ms"] = cpu / double(state.iterations());
    setRate(state, int64_t(w) * h);
}
BENCHMARK(BM_LocalRankStep)
    ->Name("tonemap/localRankStep")
    ->ArgNames({"w", "h", "step", "halo", "threads"})
    ->ArgsProduct({{4000}, {3000}, {1, 2, 3}, {0, 1}, {1, 0}})
    ->ArgsProduct({{6000}, {4000}, {1, 2, 3}, {0, 1}, {1, 0}})
    ->Iterations(1)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

// The three planes of a 24 MP local-contrast step as one set of tasks,
// beside the same planes one after the other on the same threads (each
// over as many strips as threads). args: threads
void BM_LocalRankPlanes(benchmark::State& state)
{
    const int w = 6000, h = 4000;
    const int n = benchThreads(int(state.range(0)));
    const std::vector<uint16_t> src = lumPlane(w, h);
    std::vector<uint16_t> dst[3];
    int k[3];
    localContrastRadii(w, h, &k[0], &k[2], &k[1]);
    std::vector<localRankJob_t> jobs(3);
    for (int i = 0; i < 3; ++i) {
        dst[i].assign(src.size(), 0);
        jobs[size_t(i)].dst = dst[i].data();
        jobs[size_t(i)].radius = k[i];
        jobs[size_t(i)].micro = i == 2;
    }
    double setMs = 1e300, oneByOneMs = 1e300, setCpu = 1e300, oneByOneCpu = 1e300;
    for (auto _ : state) {
        double c0 = benchref::processCpuMs();
        setMs = std::min(setMs, benchref::timeMs([&]() { localRankPlanes(src.data(), w, h, false, false, jobs, {}, n); }));
        setCpu = std::min(setCpu, benchref::processCpuMs() - c0);
        c0 = benchref::processCpuMs();
        oneByOneMs = std::min(oneByOneMs, benchref::timeMs([&]() {
            for (int i = 0; i < 3; ++i)
                localRankPlane(src.data(), dst[i].data(), w, h, k[i], false, i == 2, false, n);
        }));
        oneByOneCpu = std::min(oneByOneCpu, benchref::processCpuMs() - c0);
        benchmark::DoNotOptimize(dst[0].data());
    }
    state.counters["set_ms"] = setMs;
    state.counters["oneByOne_ms"] = oneByOneMs;
    state.counters["set_cpu_ms"] = setCpu;
    state.counters["oneByOne_cpu_ms"] = oneByOneCpu;
    const std::vector<int> counts = localRankStripCounts(w, h, jobs, false, n);
    state.counters["strips_medium"] = counts[0];
    state.counters["strips_large"] = counts[1];
    state.counters["strips_small"] = counts[2];
}
BENCHMARK(BM_LocalRankPlanes)
    ->Name("tonemap/localRankPlanes")
    ->ArgName("threads")
    ->Arg(0)
    ->Iterations(3)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

// The local-rank methods side by side on one strip of 2000x1500 (the micro
// step samples every column there). args: step (1 medium, 2 small, 3
// large), halo, method (0 direct reference, 1 sliding, 2 column histograms,
// 3 prefix sums in the widest form the processor has, 4 prefix sums in the
// AVX2 form, 5 column histograms with the SSE2 sums; 3 and 4 without halo
// reduction; 1 and 2 take the widest sums)
void BM_LocalRankMethod(benchmark::State& state)
{
    const int w = 2000, h = 1500, step = int(state.range(0)), method = int(state.range(2));
    const std::vector<uint16_t> src = lumPlane(w, h);
    std::vector<uint16_t> dst(src.size());
    int k1, k2, k3;
    localContrastRadii(w, h, &k1, &k2, &k3);
    _localContrast_threadParams_t p;
    p.width = w;
    p.height = h;
    p.first = 0;
    p.end = w;
    p.src = src.data();
    p.dst = dst.data();
    p.radius = step == 1 ? k1 : (step == 2 ? k2 : k3);
    p.micro = step == 2;
    p.haloReduction = state.range(1) != 0;
    for (auto _ : state) {
        bool ran = true;
        if (method == 0)
            localRankReference(&p);
        else
            ran = method == 1   ? localRankSliding(&p)
                  : method == 2 ? localRankColumns(&p)
                  : method == 3 ? localRankPrefix(&p)
                  : method == 4 ? localRankForm(&p, 3, 1)
                                : localRankForm(&p, 2, 1);
        if (!ran)
            state.SkipWithError("method declined");
        benchmark::DoNotOptimize(dst.data());
    }
    setRate(state, int64_t(w) * h);
}
BENCHMARK(BM_LocalRankMethod)
    ->Name("tonemap/localRankMethod")
    ->ArgNames({"step", "halo", "method"})
    ->ArgsProduct({{1, 2, 3}, {0}, {0, 1, 2, 3, 4}})
    ->ArgsProduct({{1, 2, 3}, {1}, {0, 1, 2, 5}})
    ->Iterations(1)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

// The mask smoothing: two bilateral passes at 24 MP, the general bilateral
// beside the mask's vector form, on a noisy plane (steps of up to 2047
// levels between neighbours) or a smooth one (a gradient with noise of a
// few levels, like a clear sky). args: threads, form (0 general, 1 mask),
// smooth
void BM_MaskBilateral(benchmark::State& state)
{
    const int w = 6000, h = 4000;
    const int n = benchThreads(int(state.range(0)));
    std::vector<uint16_t> mask(size_t(w) * h), scratch(mask.size());
    const std::vector<uint16_t> src = lumPlane(w, h);
    const bool smooth = state.range(2) != 0;
    for (size_t i = 0; i < mask.size(); ++i)
        mask[i] = smooth ? uint16_t(20000 + (i % size_t(w)) * 4 + (src[i] & 31)) : uint16_t(src[i] * 32);
    double spatial[64], sum = 0;
    for (int l = 0; l < 64; ++l)
        sum += (spatial[l] = std::exp(-0.005 * l * l));
    for (double& s : spatial)
        s /= sum;
    std::vector<double> range(65536);
    for (int j = 0; j < 65536; ++j)
        range[size_t(j)] = std::exp(-j * 0.00019073777370870524);
    for (auto _ : state) {
        for (int pass = 0; pass < 2; ++pass) {
            _bilateral_threadParams_t bp[maxStripCount];
            for (int k = 0; k < n; ++k) {
                const stripRange_t r = stripRange(pass == 0 ? h : w, n, k);
                bp[k].direction = pass;
                bp[k].src = pass == 0 ? mask.data() : scratch.data();
                bp[k].dst = pass == 0 ? scratch.data() : mask.data();
                bp[k].width = w;
                bp[k].height = h;
                bp[k].first = r.start;
                bp[k].last = r.end;
                bp[k].radius = 24;
                bp[k].spatial = spatial;
                bp[k].range = range.data();
            }
            runStrips(bp, n, state.range(1) ? maskBilateral : _bilateral);
        }
    }
    setRate(state, int64_t(w) * h);
}
BENCHMARK(BM_MaskBilateral)->Name("tonemap/maskBilateral")->ArgNames({"threads", "form", "smooth"})->ArgsProduct({{1, 0}, {0, 1}, {0, 1}})->UseRealTime()->Unit(benchmark::kMillisecond);

// The per-pixel luminance powers of the preparation at 24 MP: the mask
// (Y^(2/3) in 16 bits) and both phases of the unsharp detail plane with its
// blur, each by the formula (form 0) or through the exact level tables
// (form 1, tables made once and kept); stage 2 is the local-contrast luminance
// (11-bit levels). args: stage (0 mask, 1 unsharp, 2 local contrast),
// threads, form
void BM_LuminanceLevels(benchmark::State& state)
{
    const int w = 6000, h = 4000;
    const int stage = int(state.range(0));
    const int n = benchThreads(int(state.range(1)));
    const bool levels = state.range(2) != 0;
    threadScope_t scope(n);
    benchutilOmp_t omp(n);
    static const std::vector<float> hdr = hdrImage(w, h);
    const int64_t count = int64_t(w) * h;
    static maskLevels_t maskTable;
    static bool maskReady = makeMaskLevels(&maskTable, _powHdrLum_threadParams_t().power, n);
    const unsharpLevels_t* unsharpTable = sharedUnsharpLevels(n);
    static lcLevels_t lcTable;
    static bool lcReady = makeLcLevels(&lcTable, 0.75 * 0.9);
    std::vector<uint16_t> out(static_cast<size_t>(count));
    for (auto _ : state) {
        if (stage == 0) {
            _powHdrLum_threadParams_t pp[maxStripCount];
            for (int k = 0; k < n; ++k) {
                const stripSpan_t span = stripSpan(count, n, k);
                pp[k].first = span.first;
                pp[k].end = span.end;
                pp[k].hdr = hdr.data();
                pp[k].mask = out.data();
                pp[k].levels = levels && maskReady ? &maskTable : nullptr;
            }
            runStrips(pp, n, _powHdrLum);
        } else if (stage == 2) {
            _localContrastPrepare_threadParams_t pp[maxStripCount];
            for (int k = 0; k < n; ++k) {
                const stripSpan_t span = stripSpan(count, n, k);
                pp[k].first = span.first;
                pp[k].end = span.end;
                pp[k].hdr = hdr.data();
                pp[k].lum = out.data();
                pp[k].lcCorrection = 0.9;
                pp[k].levels = levels && lcReady ? &lcTable : nullptr;
            }
            runStrips(pp, n, _localContrastPrepare);
        } else if (levels) {
            unsharpMask(w, h, hdr.data(), reinterpret_cast<int16_t*>(out.data()), nullptr, w, 1.0, h, false);
        } else {
            _unsharpMaskThreadParams_t up[maxStripCount];
            for (int k = 0; k < n; ++k) {
                const stripSpan_t span = stripSpan(count, n, k);
                up[k] = {span.first, span.end, hdr.data(), reinterpret_cast<int16_t*>(out.data()), nullptr};
            }
            runStrips(up, n, +[](_unsharpMaskThreadParams_t* p) { _unsharpMask(0, p); });
            recursiveBlur16(out.data(), w, h, false, std::sqrt(std::min(w, h) * 0.0016666666666666668));
            runStrips(up, n, +[](_unsharpMaskThreadParams_t* p) { _unsharpMask(1, p); });
        }
        benchmark::DoNotOptimize(out.data());
    }
    state.counters["tables"] = stage == 0 ? maskReady : stage == 2 ? lcReady : unsharpTable != nullptr;
    setRate(state, count);
}
BENCHMARK(BM_LuminanceLevels)
    ->Name("tonemap/luminanceLevels")
    ->ArgNames({"stage", "threads", "form"})
    ->ArgsProduct({{0, 1, 2}, {1, 0}, {0, 1}})
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

// The exact kernel's forms on 6 MP with local contrast and the mask on, one
// thread: 0 one pixel at a time, 1 four lanes (AVX2), 2 eight lanes
// (AVX-512); every form gives the same output. args: form
void BM_ExactKernelForm(benchmark::State& state)
{
    const int form = int(state.range(0));
    if (form > tmdetail::exactVectorForms()) {
        state.SkipWithError("form not available on this processor");
        return;
    }
    const int w = 3000, h = 2000;
    const int64_t count = int64_t(w) * h;
    static const std::vector<float> hdr = hdrImage(w, h);
    std::vector<uint16_t> plane = lumPlane(w, h);
    for (uint16_t& v : plane)
        v = uint16_t(v * 32);
    record_t rec(false);
    rec.s.lcEnabled = rec.s.maskEnabled = 1;
    rec.s.lcStrength = rec.s.lcMicro = rec.s.lcDetails = 0.5;
    rec.s.lcRange = 0.6;
    rec.s.lcBlackness = 0.2;
    rec.s.maskHighlights = 0.4;
    precalculateTmSettings(nullptr, &rec.s);
    std::vector<uint16_t> out(size_t(count) * 3);
    tmdetail::setExactVectorForm(form);
    for (auto _ : state) {
        toneMapping_threadParams_t p;
        p.first = 0;
        p.end = count;
        p.fullWidth = p.rowWidth = w;
        p.fullHeight = p.rows = h;
        p.hdrMedian = 0.3;
        p.lcCorrection = 0.9;
        p.hdr = hdr.data();
        p.lcMedium = p.lcLarge = p.lcSmall = p.mask = p.edges = plane.data();
        p.out16 = out.data();
        p.settings = &rec.s;
        toneMapping(&p);
        benchmark::DoNotOptimize(out.data());
    }
    tmdetail::setExactVectorForm(tmdetail::exactVectorForms());
    setRate(state, count);
}
BENCHMARK(BM_ExactKernelForm)->Name("tonemap/exactKernelForm")->ArgName("form")->DenseRange(0, 2)->UseRealTime()->Unit(benchmark::kMillisecond);

// Full-size render of the base and two masked layers with the merge, 6000x4000. args: threads
void BM_FullSizeTwoLayers(benchmark::State& state)
{
    const int w = 6000, h = 4000;
    const int64_t count = int64_t(w) * h;
    const int n = benchThreads(int(state.range(0)));
    const std::vector<float> hdr = hdrImage(w, h);
    std::vector<uint16_t> result(size_t(count) * 3), acc(result.size());
    std::vector<uint8_t> m1(size_t(count), 255), m2(size_t(count), 128);
    record_t base(true), l1(false), l2(true);
    l1.s.layer = 1;
    l2.s.layer = 2;
    tmSettings_t* recs[3] = {&base.s, &l1.s, &l2.s};
    const uint8_t* masks[10] = {nullptr, m1.data(), m2.data()};
    for (auto _ : state) {
        std::fill(acc.begin(), acc.end(), 0);
        for (int layer = 2; layer >= 0; --layer) {
            toneMapping_threadParams_t params[maxStripCount];
            mergeLayers_threadParams_t mp[maxStripCount];
            for (int k = 0; k < n; ++k) {
                toneMapping_threadParams_t& p = params[k];
                p.first = k * (count / n);
                p.end = k == n - 1 ? count : (k + 1) * (count / n);
                p.fullWidth = p.rowWidth = w;
                p.fullHeight = p.rows = h;
                p.hdrMedian = 0.3;
                p.lcCorrection = 0.9;
                p.hdr = hdr.data();
                p.out16 = result.data();
                p.layerMask = masks[layer];
                p.settings = recs[layer];
                mp[k].first = p.first;
                mp[k].end = p.end;
                mp[k].layer = layer;
                mp[k].source = result.data();
                mp[k].accumulated = layer == 0 ? acc.data() : nullptr;
                mp[k].destination = layer == 0 ? result.data() : acc.data();
                std::copy(std::begin(masks), std::end(masks), mp[k].masks);
                for (double& o : mp[k].opacities)
                    o = 1.0;
            }
            runStrips(params, n, toneMapping);
            runStrips(mp, n, mergeLayers);
        }
        benchmark::DoNotOptimize(result.data());
    }
    setRate(state, count);
}
BENCHMARK(BM_FullSizeTwoLayers)->Name("tonemap/fullSizeTwoLayers")->ArgName("threads")->Arg(1)->Arg(0)->UseRealTime()->Unit(benchmark::kMillisecond);

// Table builders. args: threads
void BM_GenerateTMtable(benchmark::State& state)
{
    threadScope_t scope(int(state.range(0)));
    record_t rec(false);
    rec.s.maskHighlights = 0.7;
    for (auto _ : state)
        generateTMtable(nullptr, &rec.s);
}
BENCHMARK(BM_GenerateTMtable)->Name("tonemap/generateTMtable")->ArgName("threads")->Arg(1)->Arg(0)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_GenerateTmLUTs(benchmark::State& state)
{
    threadScope_t scope(int(state.range(0)));
    record_t rec(false);
    rec.s.gamma = 2.2;
    for (auto _ : state)
        for (int mode = 0; mode < 3; ++mode)
            generateTmLUTs(nullptr, &rec.s, mode);
}
BENCHMARK(BM_GenerateTmLUTs)->Name("tonemap/generateTmLUTs")->ArgName("threads")->Arg(1)->Arg(0)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_ToneCurveToTable(benchmark::State& state)
{
    std::vector<uint16_t> table(65536);
    const QList<QPointF> points = {{0, 0.05}, {0.2, 0.3}, {0.45, 0.5}, {0.7, 0.8}, {1, 0.95}};
    for (auto _ : state) {
        toneCurveToTable(table.data(), 65536, 65536, points, int(state.range(0)));
        benchmark::DoNotOptimize(table.data());
    }
}
BENCHMARK(BM_ToneCurveToTable)->Name("tonemap/toneCurveToTable")->ArgName("mode")->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

void BM_CalcSelectiveCurve(benchmark::State& state)
{
    std::vector<double> values(65536);
    const QList<selKneePoints_t> points = {{0.1, 0.2, 1.0}, {0.35, 0.7, 0.5}, {0.6, 0.1, 1.5}, {0.9, 0.4, 1.0}};
    for (auto _ : state) {
        calcSelectiveCurve(int(state.range(0)), values.data(), 65536, points, true);
        benchmark::DoNotOptimize(values.data());
    }
}
BENCHMARK(BM_CalcSelectiveCurve)->Name("tonemap/calcSelectiveCurve")->ArgName("mode")->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

// The whole full-size road of a 24 MP project with local contrast and the
// mask on: the preparation planes (mask, local contrast, edges, sharpening),
// the render of layer 0 and the 8-bit result, beside a memcpy of the float
// image on the same threads. args: threads
struct fullSizeProject_t {
    QTemporaryDir scratch;
    QTemporaryDir lens;
    std::unique_ptr<programOptionsSettings> options;
    programOptionsSettings* saved = nullptr;
    std::unique_ptr<processingProject> project;
    std::vector<uint8_t> out8;
    bool ok = false;

    fullSizeProject_t()
    {
        saved = globalOptions;
        options = std::make_unique<programOptionsSettings>(QRect(0, 0, 800, 600), 0);
        options->scratchpad.pathCurrent = scratch.path();
        options->pixelRatio = 1.0;
        globalOptions = options.get();
        projectServices_t s;
        const QString lensPath = lens.path();
        s.makeLensDb = [lensPath](const QString&, const QString& user) { return new lensfunDb(lensPath, user); };
        project = std::make_unique<processingProject>(s);
        processingProject* p = project.get();
        p->width = 6000;
        p->height = 4000;
        if (!p->allocProjectBuffers())
            return;
        p->layerInUse[0] = p->layerShown[0] = true;
        p->hdrMedian = 0.3;
        p->lcCorrection = 0.9;
        // A smooth scene with texture: a gradient, large blobs and noise.
        float* hdr = static_cast<float*>(p->hdrImage.levels[0].data);
        uint32_t seed = 3;
        for (int y = 0; y < p->height; ++y)
            for (int x = 0; x < p->width; ++x) {
                seed = seed * 1664525u + 1013904223u;
                const float base = 0.02f + 0.9f * float(x) / p->width * (0.6f + 0.4f * std::sin(y * 0.003f))
                                   + 0.2f * std::sin(x * 0.01f) * std::cos(y * 0.013f);
                float* c = hdr + (size_t(y) * p->width + x) * 3;
                const float noise = float(seed >> 8) / float(1u << 24) * 0.05f;
                c[0] = std::max(base * 1.1f + noise, 0.0f);
                c[1] = std::max(base + noise, 0.0f);
                c[2] = std::max(base * 0.8f + noise, 0.0f);
            }
        buildPyramid(&p->hdrImage, 0);
        tmSettings_t* t = &p->layerSettings[0];
        setNeutralTmSettings(t);
        t->lcEnabled = t->maskEnabled = 1;
        t->lcStrength = t->lcMicro = t->lcDetails = 0.5;
        t->lcRange = 0.6;
        t->lcBlackness = 0.2;
        t->maskHighlights = 0.4;
        t->sharpness = 0.3;
        out8.assign(size_t(p->width) * p->height * 3, 0);
        ok = true;
    }
    ~fullSizeProject_t()
    {
        // The project reads the settings record as it ends.
        globalOptions = options.get();
        project.reset();
        globalOptions = saved;
    }

    // Best times of the parts (mask and local contrast together, render,
    // 8-bit) and the CPU time of all threads in each.
    double parts[3] = {1e300, 1e300, 1e300};
    double partsCpu[3] = {1e300, 1e300, 1e300};

    void timePart(int i, const std::function<void()>& f)
    {
        const double cpu0 = benchref::processCpuMs();
        parts[i] = std::min(parts[i], benchref::timeMs(f));
        partsCpu[i] = std::min(partsCpu[i], benchref::processCpuMs() - cpu0);
    }

    bool run()
    {
        processingProject* p = project.get();
        toneMappingPreprocessWorker prep(p);
        // What prep.doIt() runs, then the render.
        timePart(0, [&]() { prep.maskAndLocalContrast(); });
        bool ok = false;
        timePart(1, [&]() {
            precalculateTmSettings(p, &p->layerSettings[0]);
            ok = toneMapFullImage(p);
        });
        if (!ok)
            return false;
        parts[2] = std::min(parts[2], benchref::timeMs([&]() {
            const uint16_t* in = static_cast<const uint16_t*>(p->image16.levels[0].data);
            const int64_t n = int64_t(out8.size());
            uint8_t* o = out8.data();
            ompBlocktimeZero();
#pragma omp parallel for schedule(static)
            for (int64_t i = 0; i < n; ++i)
                o[i] = uint8_t(in[i] >> 8);
            benchmark::DoNotOptimize(o);
        }));
        return true;
    }
};

// One project for the full-size cases, made on first use, with its settings
// record in use on n threads; null (the case skipped) when it could not be
// made.
fullSizeProject_t* fullSizeProject(benchmark::State& state, int n)
{
    static std::unique_ptr<fullSizeProject_t> f;
    if (!f)
        f = std::make_unique<fullSizeProject_t>();
    if (!f->ok) {
        state.SkipWithError("project setup failed");
        return nullptr;
    }
    f->options->performanceCoreCount = f->options->performanceCoreCountBatch = n;
    globalOptions = f->options.get();
    return f.get();
}

void BM_ToneMapFullSize24MP(benchmark::State& state)
{
    const int n = benchThreads(int(state.range(0)));
    threadScope_t scope(n);
    benchutilOmp_t omp(n);
    fullSizeProject_t* f = fullSizeProject(state, n);
    if (!f)
        return;
    const size_t bytes = size_t(f->project->width) * f->project->height * 3 * sizeof(float);
    const float* hdr = static_cast<const float*>(f->project->hdrImage.levels[0].data);
    double bestOne = 1e300;
    double peak = 0.0;
    benchref::runAgainstReference(
        state,
        [&]() {
            benchref::resetPeakRss();
            const bool ok = f->run();
            peak = std::max(peak, benchref::peakRssMiB());
            return ok;
        },
        [&]() {
            benchref::copyBuffers_t copy(bytes);
            std::memcpy(copy.src.data(), hdr, bytes);
            bestOne = std::min(bestOne, benchref::timeMs([&]() {
                std::memcpy(copy.dst.data(), copy.src.data(), bytes);
            }));
            return benchref::timeMs(
                [&]() { benchref::parallelMemcpy(copy.dst.data(), copy.src.data(), bytes, n); });
        },
        "memcpy_ms");
    state.counters["memcpy_1thread_ms"] = bestOne;
    state.counters["maskAndLocalContrast_ms"] = f->parts[0];
    state.counters["render_ms"] = f->parts[1];
    state.counters["maskAndLocalContrast_cpu_ms"] = f->partsCpu[0];
    state.counters["render_cpu_ms"] = f->partsCpu[1];
    state.counters["to8bit_ms"] = f->parts[2];
    state.counters["peakRssMiB"] = peak;
    globalOptions = f->saved;
}
BENCHMARK(BM_ToneMapFullSize24MP)->Name("tonemap/fullSize24MP")->ArgName("threads")->Arg(0)->UseManualTime()
    ->Unit(benchmark::kMillisecond)->Iterations(3);

// The full-size parts in the project's scene on their own: the mask (its
// levels and both smoothing passes), the render of layer 0 or the local
// contrast, one thread or all. args: part (0 mask, 1 render, 2 local
// contrast), threads
void BM_ToneMapFullSizePart(benchmark::State& state)
{
    const int n = benchThreads(int(state.range(1)));
    threadScope_t scope(n);
    benchutilOmp_t omp(n);
    fullSizeProject_t* f = fullSizeProject(state, n);
    if (!f)
        return;
    processingProject* p = f->project.get();
    toneMappingPreprocessWorker prep(p);
    if (state.range(0) == 1) {
        prep.powHdrLum();
        prep.localContrast(false);
        precalculateTmSettings(p, &p->layerSettings[0]);
    }
    for (auto _ : state) {
        if (state.range(0) == 0)
            prep.powHdrLum();
        else if (state.range(0) == 1)
            toneMapFullImage(p);
        else
            prep.localContrast(false);
    }
    globalOptions = f->saved;
    setRate(state, int64_t(p->width) * p->height);
}
BENCHMARK(BM_ToneMapFullSizePart)->Name("tonemap/fullSizePart")->ArgNames({"part", "threads"})
    ->ArgsProduct({{0, 1, 2}, {1, 0}})->UseRealTime()->Unit(benchmark::kMillisecond);

} // namespace
