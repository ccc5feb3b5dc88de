// Filters and edge maps at 1920x1080 and 6000x4000, on 1 thread and on all.
// Args: width, height, threads (0 = all).
#include <benchmark/benchmark.h>

#include "core/kernels/filters.h"
#include "core/kernels/sobel.h"
#include "core/strips.h"
#include "core/threadcount.h"

#include <QThread>

#include <omp.h>

#include <cmath>
#include <random>
#include <vector>

namespace {

int benchThreads(int arg)
{
    // An argument of 0 means all threads: the ideal count capped at maxStripCount, since
    // runTwoPasses holds at most that many strip records.
    return arg > 0 ? arg : std::min(QThread::idealThreadCount(), maxStripCount);
}

// Smooth gradients with noise, so range weights are neither all 1 nor all 0.
std::vector<uint16_t> testImage(int w, int h, int channels)
{
    std::vector<uint16_t> img(size_t(w) * h * channels);
    std::mt19937 rng(1);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            for (int c = 0; c < channels; ++c) {
                // The base wraps below 60000 and the noise adds under 2000, so values peak at
                // 61998 and fit in uint16.
                const int base = (x * 40000 / w + y * 20000 / h + c * 3000) % 60000;
                img[(size_t(y) * w + x) * channels + c] = uint16_t(base + int(rng() % 2000));
            }
    return img;
}

void setRate(benchmark::State& state, int w, int h)
{
    // A rate counter: total megapixels over all iterations, divided by elapsed time.
    state.counters["MP/s"] =
        benchmark::Counter(double(w) * h * 1e-6 * double(state.iterations()), benchmark::Counter::kIsRate);
}

// Rows image -> scratch, then columns scratch -> image.
template <typename P>
void runTwoPasses(P base, uint16_t* image, uint16_t* scratch, int w, int h, int count, void (*body)(P*))
{
    // Strip records live on the stack, so count must not exceed maxStripCount.
    P recs[maxStripCount];
    for (int pass = 0; pass < 2; ++pass) {
        // Pass 0 splits the h rows into strips and pass 1 splits the w columns.
        const int lines = pass == 0 ? h : w;
        base.src = pass == 0 ? image : scratch;
        base.dst = pass == 0 ? scratch : image;
        for (int k = 0; k < count; ++k) {
            recs[k] = base;
            recs[k].direction = pass;
            // stripRange gives the k-th of count parts of the lines; each record keeps its own
            // first and last.
            const stripRange_t s = stripRange(lines, count, k);
            recs[k].first = s.start;
            recs[k].last = s.end;
        }
        // The second pass reads scratch, which the first pass wrote.
        runStrips(recs, count, body);
    }
}

// The mask smoothing: spatial exp(-0.005 l^2) normalised (radius 24), range
// exp(-12.5 (d/65535)^2); rows mask -> scratch, columns scratch -> mask.
void BM_bilateral(benchmark::State& state)
{
    const int w = int(state.range(0)), h = int(state.range(1)), count = benchThreads(int(state.range(2)));
    std::vector<double> spatial(64), range(65536);
    double sum = 0.0;
    // Each weight is stored and added to the sum in one step.
    for (int l = 0; l < 64; ++l)
        sum += spatial[l] = std::exp(-0.005 * l * l);
    int radius = -1;
    // radius becomes the first l whose normalised weight drops below 0.005. It stays -1 if none
    // does within the 64 entries.
    for (int l = 0; l < 64; ++l) {
        spatial[l] /= sum;
        if (radius < 0 && spatial[l] < 0.005)
            radius = l;
    }
    for (int j = 0; j < 65536; ++j)
        range[j] = std::exp(-j * 0.00019073777370870524);
    std::vector<uint16_t> mask = testImage(w, h, 1), scratch(mask.size());
    _bilateral_threadParams_t base;
    base.width = w;
    base.height = h;
    base.opacity = 1.0;
    base.radius = radius;
    base.spatial = spatial.data();
    base.range = range.data();
    for (auto _ : state) {
        runTwoPasses(base, mask.data(), scratch.data(), w, h, count, &_bilateral);
        benchmark::ClobberMemory();
    }
    // Reported so the derived radius is visible in the output.
    state.counters["radius"] = radius;
    setRate(state, w, h);
}

void BM_bilateralRGB(benchmark::State& state)
{
    const int w = int(state.range(0)), h = int(state.range(1)), count = benchThreads(int(state.range(2)));
    const int radius = 10;
    std::vector<double> spatial(64), lumRange(65536), colRange(65536);
    // A Gaussian with sigma 5, left unnormalised, unlike the one in BM_bilateral.
    for (int l = 0; l < 64; ++l)
        spatial[l] = std::exp(-0.5 * l * l / 25.0);
    for (int j = 0; j < 65536; ++j) {
        // The luminance weight falls off four times faster per code than the colour weight (0.0002
        // against 0.00005).
        lumRange[j] = std::exp(-j * 0.0002);
        colRange[j] = std::exp(-j * 0.00005);
    }
    std::vector<uint16_t> img = testImage(w, h, 3), tmp(img.size());
    _bilateral_threadParams_t base;
    base.width = w;
    base.height = h;
    base.opacity = 1.0;
    base.radius = radius;
    // One spatial table serves both luminance and colour.
    base.lumSpatial = base.colSpatial = spatial.data();
    base.lumRange = lumRange.data();
    base.colRange = colRange.data();
    for (auto _ : state) {
        runTwoPasses(base, img.data(), tmp.data(), w, h, count, &_bilateralRGB);
        benchmark::ClobberMemory();
    }
    setRate(state, w, h);
}

void BM_unsharpMask(benchmark::State& state)
{
    const int w = int(state.range(0)), h = int(state.range(1)), count = benchThreads(int(state.range(2)));
    std::vector<float> hdr(size_t(w) * h * 3);
    std::mt19937 rng(2);
    std::uniform_real_distribution<float> dist(0.0f, 2.0f);
    for (auto& v : hdr)
        v = dist(rng);
    std::vector<int16_t> plane(size_t(w) * h);
    // Both thread settings are changed before the loop and restored after it, so later benchmarks
    // see the earlier OpenMP count.
    setIdealThreadCountForTests(count);
    const int savedOmp = omp_get_max_threads();
    omp_set_num_threads(count);
    for (auto _ : state) {
        unsharpMask(w, h, hdr.data(), plane.data(), nullptr, w, 1.0, h, false);
        benchmark::ClobberMemory();
    }
    omp_set_num_threads(savedOmp);
    setIdealThreadCountForTests(0);
    setRate(state, w, h);
}

void BM_sobelEdgeMap(benchmark::State& state)
{
    const int w = int(state.range(0)), h = int(state.range(1)), count = benchThreads(int(state.range(2)));
    std::vector<uint16_t> img = testImage(w, h, 3), dst(size_t(w) * h);
    const int savedOmp = omp_get_max_threads();
    omp_set_num_threads(count);
    for (auto _ : state) {
        sobelEdgeMap(img.data(), dst.data(), w, h, true);
        benchmark::ClobberMemory();
    }
    omp_set_num_threads(savedOmp);
    setRate(state, w, h);
}

void BM_sobelEdgeMapLC(benchmark::State& state)
{
    const int w = int(state.range(0)), h = int(state.range(1)), count = benchThreads(int(state.range(2)));
    std::vector<uint16_t> img = testImage(w, h, 1), dst(size_t(w) * h);
    // The shift brings codes to at most 61998 >> 5 = 1937.
    for (auto& v : img)
        v >>= 5;
    const int savedOmp = omp_get_max_threads();
    omp_set_num_threads(count);
    for (auto _ : state) {
        sobelEdgeMapLC(img.data(), dst.data(), w, h);
        benchmark::ClobberMemory();
    }
    omp_set_num_threads(savedOmp);
    setRate(state, w, h);
}

// Four runs: each size with threads 1 and 0, where 0 is read as all threads by benchThreads.
void sizesAndThreads(benchmark::internal::Benchmark* b)
{
    for (auto size : {std::pair{1920, 1080}, std::pair{6000, 4000}})
        for (int threads : {1, 0})
            b->Args({size.first, size.second, threads});
    b->ArgNames({"w", "h", "threads"})->Unit(benchmark::kMillisecond)->UseRealTime();
}

} // namespace

BENCHMARK(BM_bilateral)->Apply(sizesAndThreads);
BENCHMARK(BM_bilateralRGB)->Apply(sizesAndThreads);
BENCHMARK(BM_unsharpMask)->Apply(sizesAndThreads);
BENCHMARK(BM_sobelEdgeMap)->Apply(sizesAndThreads);
BENCHMARK(BM_sobelEdgeMapLC)->Apply(sizesAndThreads);
