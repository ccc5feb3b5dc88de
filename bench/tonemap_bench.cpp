// Tone-mapping engine: local-rank steps, mask smoothing, view pass, full-size
// render with layers, table builders and curve evaluation.
// Thread arguments: 1 or 0 (= all).
#include <benchmark/benchmark.h>

#include "core/kernels/filters.h"
#include "core/strips.h"
#include "core/threadcount.h"
#include "core/tonemap/tmfullsize.h"
#include "core/tonemap/tmkernel.h"
#include "core/tonemap/tmpreprocess.h"
#include "core/tonemap/tmsettings.h"
#include "core/tonemap/tmtables.h"
#include "core/tonemap/selectivecurve.h"
#include "core/tonemap/tonecurve.h"

#include <QThread>

#include <cmath>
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
void BM_ToneMappingViewPass(benchmark::State& state, bool everything)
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
    for (auto _ : state) {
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
        }
        runStrips(params, n, toneMapping);
        benchmark::DoNotOptimize(out.data());
    }
    setRate(state, int64_t(w) * h);
}

void viewArgs(benchmark::internal::Benchmark* b)
{
    b->ArgNames({"w", "h", "step", "threads"});
    for (auto size : {std::pair<int, int>{1920, 1080}, {3840, 2160}})
        for (int step : {1, 2})
            for (int t : {1, 0})
                b->Args({size.first, size.second, step, t});
    b->UseRealTime()->Unit(benchmark::kMillisecond);
}

BENCHMARK_CAPTURE(BM_ToneMappingViewPass, neutral, false)->Apply(viewArgs);
BENCHMARK_CAPTURE(BM_ToneMappingViewPass, everything, true)->Apply(viewArgs);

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
    for (auto _ : state) {
        localRankPlane(src.data(), dst.data(), w, h, radius, false, step == 2, halo, n);
        benchmark::DoNotOptimize(dst.data());
    }
    setRate(state, int64_t(w) * h);
}
BENCHMARK(BM_LocalRankStep)
    ->ArgNames({"w", "h", "step", "halo", "threads"})
    ->ArgsProduct({{4000}, {3000}, {1, 2, 3}, {0, 1}, {1, 0}})
    ->ArgsProduct({{6000}, {4000}, {1, 2, 3}, {0, 1}, {1, 0}})
    ->Iterations(1)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

// The local-rank methods side by side on one strip of 2000x1500 (the micro
// step samples every column there). args: step (1 medium, 2 small, 3
// large), halo, method (0 direct reference, 1 sliding, 2 column histograms)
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
            ran = method == 1 ? localRankSliding(&p) : localRankColumns(&p);
        if (!ran)
            state.SkipWithError("method declined");
        benchmark::DoNotOptimize(dst.data());
    }
    setRate(state, int64_t(w) * h);
}
BENCHMARK(BM_LocalRankMethod)
    ->ArgNames({"step", "halo", "method"})
    ->ArgsProduct({{1, 2, 3}, {0, 1}, {0, 1, 2}})
    ->Iterations(1)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

// The mask smoothing: two bilateral passes at 24 MP. args: threads
void BM_MaskBilateral(benchmark::State& state)
{
    const int w = 6000, h = 4000;
    const int n = benchThreads(int(state.range(0)));
    std::vector<uint16_t> mask(size_t(w) * h), scratch(mask.size());
    const std::vector<uint16_t> src = lumPlane(w, h);
    for (size_t i = 0; i < mask.size(); ++i)
        mask[i] = uint16_t(src[i] * 32);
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
            runStrips(bp, n, _bilateral);
        }
    }
    setRate(state, int64_t(w) * h);
}
BENCHMARK(BM_MaskBilateral)->ArgName("threads")->Arg(1)->Arg(0)->UseRealTime()->Unit(benchmark::kMillisecond);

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
BENCHMARK(BM_FullSizeTwoLayers)->ArgName("threads")->Arg(1)->Arg(0)->UseRealTime()->Unit(benchmark::kMillisecond);

// Table builders. args: threads
void BM_GenerateTMtable(benchmark::State& state)
{
    threadScope_t scope(int(state.range(0)));
    record_t rec(false);
    rec.s.maskHighlights = 0.7;
    for (auto _ : state)
        generateTMtable(nullptr, &rec.s);
}
BENCHMARK(BM_GenerateTMtable)->ArgName("threads")->Arg(1)->Arg(0)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_GenerateTmLUTs(benchmark::State& state)
{
    threadScope_t scope(int(state.range(0)));
    record_t rec(false);
    rec.s.gamma = 2.2;
    for (auto _ : state)
        for (int mode = 0; mode < 3; ++mode)
            generateTmLUTs(nullptr, &rec.s, mode);
}
BENCHMARK(BM_GenerateTmLUTs)->ArgName("threads")->Arg(1)->Arg(0)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_ToneCurveToTable(benchmark::State& state)
{
    std::vector<uint16_t> table(65536);
    const QList<QPointF> points = {{0, 0.05}, {0.2, 0.3}, {0.45, 0.5}, {0.7, 0.8}, {1, 0.95}};
    for (auto _ : state) {
        toneCurveToTable(table.data(), 65536, 65536, points, int(state.range(0)));
        benchmark::DoNotOptimize(table.data());
    }
}
BENCHMARK(BM_ToneCurveToTable)->ArgName("mode")->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

void BM_CalcSelectiveCurve(benchmark::State& state)
{
    std::vector<double> values(65536);
    const QList<selKneePoints_t> points = {{0.1, 0.2, 1.0}, {0.35, 0.7, 0.5}, {0.6, 0.1, 1.5}, {0.9, 0.4, 1.0}};
    for (auto _ : state) {
        calcSelectiveCurve(int(state.range(0)), values.data(), 65536, points, true);
        benchmark::DoNotOptimize(values.data());
    }
}
BENCHMARK(BM_CalcSelectiveCurve)->ArgName("mode")->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

} // namespace
