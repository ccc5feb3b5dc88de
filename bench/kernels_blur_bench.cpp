// Blurs and downsampling at 1920x1080 and 6000x4000, with 1 and all threads.
#include <benchmark/benchmark.h>

#include "bench_util.h"

#include "core/kernels/blur.h"
#include "core/kernels/downsample.h"

#include <cstdint>
#include <random>
#include <vector>

namespace {

using benchutil::benchSizes;
using benchutil::ompThreads_t;
using benchutil::reportPixels;
using benchutil::sizesAndThreads;

// The fixed seed gives every benchmark the same noise. Values are uniform in [0, maxValue] and
// then cast to T.
template <typename T>
std::vector<T> noise(size_t n, int maxValue)
{
    std::mt19937 rng(1);
    std::uniform_int_distribution<int> d(0, maxValue);
    std::vector<T> v(n);
    for (auto& x : v)
        x = static_cast<T>(d(rng));
    return v;
}

void recursiveBlurBench(benchmark::State& state, double sigma)
{
    // range(0) indexes benchSizes for the width and height. range(1) is the thread count, held by
    // an ompThreads_t for the rest of the function.
    const int w = benchSizes[state.range(0)][0], h = benchSizes[state.range(0)][1];
    ompThreads_t threads(static_cast<int>(state.range(1)));
    auto buf = noise<uint16_t>(size_t(w) * h, 65535);
    for (auto _ : state) {
        // buf is the only buffer passed, so each iteration starts from what the previous one left.
        recursiveBlur16(buf.data(), w, h, true, sigma);
        benchmark::ClobberMemory();
    }
    // The last argument matches the bytes per pixel of the input: 2 for one 16-bit channel here,
    // 1, 6 and 12 below.
    reportPixels(state, int64_t(w) * h, 2);
}

void BM_recursiveBlur16_sigma2_6(benchmark::State& state) { recursiveBlurBench(state, 2.6); }
void BM_recursiveBlur16_sigma20(benchmark::State& state) { recursiveBlurBench(state, 20.0); }

void BM_gaussianBlurMask_radius8(benchmark::State& state)
{
    const int w = benchSizes[state.range(0)][0], h = benchSizes[state.range(0)][1];
    ompThreads_t threads(static_cast<int>(state.range(1)));
    auto mask = noise<uint8_t>(size_t(w) * h, 255);
    std::vector<uint8_t> scratch(mask.size());
    for (auto _ : state) {
        gaussianBlurMask(mask.data(), scratch.data(), w, h, 8);
        benchmark::ClobberMemory();
    }
    reportPixels(state, int64_t(w) * h, 1);
}

void BM_downsampleImage16_factor5(benchmark::State& state)
{
    const int w = benchSizes[state.range(0)][0], h = benchSizes[state.range(0)][1];
    ompThreads_t threads(static_cast<int>(state.range(1)));
    const auto src = noise<uint16_t>(size_t(w) * h * 3, 65535);
    // (w+4)/5 rounds up, so 1920x1080 gives 384x216 and 6000x4000 gives 1200x800 output pixels of
    // three channels.
    std::vector<uint16_t> dst(size_t((w + 4) / 5) * ((h + 4) / 5) * 3);
    for (auto _ : state) {
        downsampleImage16(5, w, h, src.data(), dst.data());
        benchmark::ClobberMemory();
    }
    reportPixels(state, int64_t(w) * h, 6);
}

void BM_downsampleFloatImage_factor5(benchmark::State& state)
{
    const int w = benchSizes[state.range(0)][0], h = benchSizes[state.range(0)][1];
    ompThreads_t threads(static_cast<int>(state.range(1)));
    std::vector<float> src(size_t(w) * h * 3);
    std::mt19937 rng(2);
    std::uniform_real_distribution<float> d(0.0f, 2.0f);
    // Values lie in [0, 2), the same 2.0 that is passed as the last argument.
    for (auto& v : src)
        v = d(rng);
    std::vector<uint16_t> dst(size_t((w + 4) / 5) * ((h + 4) / 5) * 3);
    for (auto _ : state) {
        downsampleFloatImage(5, false, w, h, src.data(), dst.data(), 2.0);
        benchmark::ClobberMemory();
    }
    reportPixels(state, int64_t(w) * h, 12);
}

} // namespace

BENCHMARK(BM_recursiveBlur16_sigma2_6)->Apply(sizesAndThreads);
BENCHMARK(BM_recursiveBlur16_sigma20)->Apply(sizesAndThreads);
BENCHMARK(BM_gaussianBlurMask_radius8)->Apply(sizesAndThreads);
BENCHMARK(BM_downsampleImage16_factor5)->Apply(sizesAndThreads);
BENCHMARK(BM_downsampleFloatImage_factor5)->Apply(sizesAndThreads);
