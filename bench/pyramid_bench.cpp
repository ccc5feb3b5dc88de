// buildPyramid(p, 0) on a 6000x4000 photo; argument 0 = threads (0 = all).
#include <benchmark/benchmark.h>

#include "core/pyramid.h"

#include <omp.h>

#include <cstdint>
#include <random>

namespace {

// Fills level 0 from a fixed seed. Floats get values from 0 to 99.999 in steps of 0.001, and
// integer types get generator output truncated to T.
template <typename T>
void fillRandom(pyramid_t& p)
{
    std::mt19937 rng(12345);
    T* d = static_cast<T*>(p.levels[0].data);
    const size_t n = size_t(p.levels[0].width) * p.levels[0].height * p.channels;
    for (size_t i = 0; i < n; ++i) {
        if constexpr (std::is_floating_point<T>::value)
            d[i] = float(rng() % 100000) / 1000.0f;
        else
            d[i] = T(rng());
    }
}

template <typename T>
void buildPyramidBench(benchmark::State& state, int sampleType, int channels)
{
    // An argument of 0 or less means omp_get_num_procs. The previous maximum is saved so that it
    // can be restored when the benchmark ends and does not leak into the later benchmarks.
    const int threads = int(state.range(0)) > 0 ? int(state.range(0)) : omp_get_num_procs();
    const int previous = omp_get_max_threads();
    omp_set_num_threads(threads);
    pyramid_t p;
    // Allocates 8 levels. On failure, the partly allocated pyramid is freed before the benchmark
    // is skipped.
    if (!allocPyramid(&p, 6000, 4000, 8, sampleType, channels, 0)) {
        state.SkipWithError("allocation failed");
        freePyramid(&p);
        return;
    }
    fillRandom<T>(p);
    for (auto _ : state) {
        buildPyramid(&p, 0);
        benchmark::ClobberMemory();
    }
    state.counters["threads"] = threads;
    // Bytes processed counts only the level-0 input: 6000 * 4000 * channels * sizeof(T) per
    // iteration.
    state.SetBytesProcessed(int64_t(state.iterations()) * 6000 * 4000 * channels * int64_t(sizeof(T)));
    freePyramid(&p);
    omp_set_num_threads(previous);
}

void BM_BuildPyramidFloatRgb(benchmark::State& state)
{
    buildPyramidBench<float>(state, pyramidTypeF32, 3);
}
void BM_BuildPyramidU16Rgb(benchmark::State& state)
{
    buildPyramidBench<uint16_t>(state, pyramidTypeU16, 3);
}
void BM_BuildPyramidU16Mono(benchmark::State& state)
{
    buildPyramidBench<uint16_t>(state, pyramidTypeU16, 1);
}

} // namespace

BENCHMARK(BM_BuildPyramidFloatRgb)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_BuildPyramidU16Rgb)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_BuildPyramidU16Mono)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();
