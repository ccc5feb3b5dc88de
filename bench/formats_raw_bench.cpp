// RAW conversion of a 24 MP (6000x4000) processed image and the calibration
// pass on a 24 MP raw array; argument 0 = threads (0 = all).
#include <benchmark/benchmark.h>

#include "formats/raw_libraw.h"

#include <omp.h>

#include <cstdint>
#include <random>
#include <vector>

namespace {

const int W = 6000, H = 4000;

// Sets the OpenMP thread count for one benchmark and restores the previous count when it goes out
// of scope. threads holds the count actually used (a wish of 0 or less means all processors), and
// the benchmarks report it as a counter.
struct threadScope_t {
    int previous;
    int threads;
    explicit threadScope_t(int64_t wanted)
        : previous(omp_get_max_threads()), threads(wanted > 0 ? int(wanted) : omp_get_num_procs())
    {
        omp_set_num_threads(threads);
    }
    ~threadScope_t() { omp_set_num_threads(previous); }
};

template <typename T>
std::vector<T> randomSamples(size_t n, unsigned mask)
{
    // A fixed seed gives every run and every thread count the same samples. The mask keeps only
    // the low bits, so 0x3FFF gives 0..16383 and 0x3FF gives 0..1023.
    std::mt19937 rng(4711);
    std::vector<T> v(n);
    for (T& x : v)
        x = T(rng() & mask);
    return v;
}

// 16-bit processed samples into the 16-bit output, both flips.
void BM_RawConvert16(benchmark::State& state)
{
    threadScope_t scope(state.range(0));
    const std::vector<uint16_t> processed = randomSamples<uint16_t>(size_t(W) * H * 3, 0xFFFF);
    std::vector<uint16_t> out(processed.size());
    for (auto _ : state) {
        convertProcessedRaw(processed.data(), 16, W, H, 1.1, true, true, out.data(), nullptr, nullptr);
        benchmark::ClobberMemory();
    }
    state.counters["threads"] = scope.threads;
}

// 8-bit processed samples into the 8-bit preview with the four histograms.
void BM_RawConvert8Histograms(benchmark::State& state)
{
    threadScope_t scope(state.range(0));
    const std::vector<uint8_t> processed = randomSamples<uint8_t>(size_t(W) * H * 3, 0xFF);
    std::vector<uint8_t> out(processed.size());
    std::vector<double> h(4 * 2048);
    double* hist[4] = {h.data(), h.data() + 2048, h.data() + 4096, h.data() + 6144};
    for (auto _ : state) {
        convertProcessedRaw(processed.data(), 8, W, H, 1.0, false, true, nullptr, out.data(), hist);
        benchmark::ClobberMemory();
    }
    state.counters["threads"] = scope.threads;
}

// Flat division and dark subtraction over the whole raw array.
void BM_RawCalibration(benchmark::State& state)
{
    threadScope_t scope(state.range(0));
    const size_t n = size_t(W) * H;
    const std::vector<uint16_t> original = randomSamples<uint16_t>(n, 0x3FFF);
    std::vector<uint16_t> flat = randomSamples<uint16_t>(n, 0x3FFF);
    for (uint16_t& f : flat)
        f = uint16_t(8000 + (f & 0x1FFF));
    const std::vector<uint16_t> dark = randomSamples<uint16_t>(n, 0x3FF);
    std::vector<uint16_t> raw(n);
    for (auto _ : state) {
        // Copying the original back is kept out of the timing, so each pass starts from the same
        // uncalibrated samples.
        state.PauseTiming();
        raw = original;
        state.ResumeTiming();
        applyCalibrationFrames(raw.data(), W, H, W, 0, 0, 512, 16383, flat.data(), 512, dark.data(), 512, W, H);
        benchmark::ClobberMemory();
    }
    state.counters["threads"] = scope.threads;
}

} // namespace

// Arg(1) runs on one thread, and Arg(0) runs on all processors.
BENCHMARK(BM_RawConvert16)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_RawConvert8Histograms)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_RawCalibration)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();
