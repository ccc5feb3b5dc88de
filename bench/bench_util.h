// Helpers shared by the kernel benchmarks: the two image sizes, the
// size-and-thread argument table, an OpenMP thread-count guard and the
// pixel-rate counters.
#pragma once

#include <benchmark/benchmark.h>

#include <omp.h>

#include <cstdint>

namespace benchutil {

inline constexpr int benchSizes[2][2] = {{1920, 1080}, {6000, 4000}};

// Args: size index, OpenMP thread count.
inline void sizesAndThreads(benchmark::internal::Benchmark* b)
{
    b->ArgNames({"size", "threads"});
    for (int s = 0; s < 2; ++s)
        for (int t : {1, omp_get_num_procs()})
            b->Args({s, t});
    b->UseRealTime()->Unit(benchmark::kMillisecond);
}

struct ompThreads_t {
    int saved;
    explicit ompThreads_t(int n) : saved(omp_get_max_threads()) { omp_set_num_threads(n); }
    ~ompThreads_t() { omp_set_num_threads(saved); }
    ompThreads_t(const ompThreads_t&) = delete;
    ompThreads_t& operator=(const ompThreads_t&) = delete;
};

// Items are pixels, so items_per_second and MP/s say the same.
inline void reportPixels(benchmark::State& state, int64_t pixels, int64_t bytesPerPixel)
{
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * pixels);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * pixels * bytesPerPixel);
    state.counters["MP/s"] = benchmark::Counter(pixels / 1e6, benchmark::Counter::kIsIterationInvariantRate);
}

} // namespace benchutil
