// FAST-9 on 1500 x 1000 and 6000 x 4000 luminance at three thresholds, and the
// chunked corner search of the alignment on a 24 MP base pyramid.
#include <cstdlib>

#include "align/alignmentworker.h"
#include "align/fast.h"
#include "align_bench_util.h"
#include "core/pyramid.h"

namespace {

// Both statics are passed through on the first call, so that call builds both images whatever s
// is.
const std::vector<uint8_t>& image(int s)
{
    static const std::vector<uint8_t> small = alignbench::luminance8(1500, 1000);
    static const std::vector<uint8_t> large = alignbench::luminance8(6000, 4000);
    return s == 0 ? small : large;
}

void AlignFast9(benchmark::State& state)
{
    const int w = state.range(0) == 0 ? 1500 : 6000;
    const int h = state.range(0) == 0 ? 1000 : 4000;
    const int t = int(state.range(1));
    const std::vector<uint8_t>& img = image(int(state.range(0)));
    int n = 0;
    for (auto _ : state) {
        // The row stride equals the width. The array is released with free, and n is left holding
        // the count from the last iteration.
        cornerPos_t* c = detectCornersFast9(img.data(), w, h, w, t, &n);
        benchmark::DoNotOptimize(c);
        std::free(c);
    }
    // Inverting an iteration-invariant rate of w·h/1e9 gives seconds per billion pixels, which is
    // nanoseconds per pixel. For example, 6000 × 4000 is 0.024 Gpx, so 12 ms per iteration reads
    // as 0.5 ns/px.
    state.counters["corners"] = n;
    // Time per pixel in nanoseconds.
    state.counters["ns/px"] = benchmark::Counter(double(w) * h / 1e9, benchmark::Counter::kIsIterationInvariantRate
                                                                         | benchmark::Counter::kInvert);
}
// 2 sizes times 3 thresholds gives 6 runs.
BENCHMARK(AlignFast9)
    ->ArgNames({ "size", "t" })
    ->ArgsProduct({ { 0, 1 }, { 15, 40, 135 } })
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

void AlignGetCorners24MP(benchmark::State& state)
{
    const int w = 6000, h = 4000;
    pyramid_t p;
    initPyramid(&p, false);
    if (!allocPyramid(&p, w, h, 3, pyramidTypeU8, 1)) {
        state.SkipWithError("allocation failed");
        return;
    }
    const std::vector<uint8_t>& img = image(1);
    std::copy(img.begin(), img.end(), static_cast<uint8_t*>(p.levels[0].data));
    // The pyramid is built once outside the loop, so only getCorners is timed.
    buildPyramid(&p, 0);
    int n = 0;
    for (auto _ : state) {
        alignCorner_t* corners = nullptr;
        getCorners(&p, 2, &corners, &n);
        benchmark::DoNotOptimize(corners);
        std::free(corners);
    }
    state.counters["corners"] = n;
    freePyramid(&p);
}
BENCHMARK(AlignGetCorners24MP)->UseRealTime()->Unit(benchmark::kMillisecond);

} // namespace
