// Geometric transforms at 1920x1080 and 6000x4000, with 1 and all threads.
#include <benchmark/benchmark.h>

#include "bench_util.h"

#include "core/kernels/transform.h"

#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

namespace {

using benchutil::benchSizes;
using benchutil::ompThreads_t;
using benchutil::reportPixels;
using benchutil::sizesAndThreads;

// A crop-tool setting with every term of the free transform in use.
transformParams_t cropToolParams()
{
    transformParams_t p;
    p.angle = 3.5;
    p.distortionX = 0.05;
    p.distortionY = -0.04;
    p.distortionFactorX = 0.1;
    p.distortionFactorY = -0.1;
    p.scale = 0.95;
    p.perspectiveX = 0.05;
    p.perspectiveY = -0.03;
    return p;
}

void transform16Bench(benchmark::State& state, int mode)
{
    // w and h stay mutable because the quarter-turn modes swap them after every iteration, so each
    // call starts from the previous result's size.
    int w = benchSizes[state.range(0)][0], h = benchSizes[state.range(0)][1];
    ompThreads_t threads(static_cast<int>(state.range(1)));
    // scratch is as large as image, three uint16 values per pixel; a quarter turn only swaps the
    // sides, so w * h * 3 stays the same in every mode and both buffers fit.
    std::vector<uint16_t> image(size_t(w) * h * 3), scratch(image.size());
    // A fixed seed gives the same pixels on every run, and each 32-bit draw is cut down to its low
    // 16 bits.
    std::mt19937 rng(3);
    for (auto& v : image)
        v = static_cast<uint16_t>(rng());
    // Only mode 6 gets the crop-tool settings; modes 0 and 2 use a default-constructed parameter
    // record.
    const transformParams_t p = mode == 6 ? cropToolParams() : transformParams_t();
    // Degrees to radians (times pi / 180); for the crop-tool angle of 3.5 this gives about 0.0611.
    const double rad = p.angle * 0.017453292519943295;
    for (auto _ : state) {
        // Quarter turns exchange the sizes; the next turn starts from the result.
        const int W = (mode == 0 || mode == 2) ? h : w;
        const int H = (mode == 0 || mode == 2) ? w : h;
        // The new size W x H is passed before the current size w x h.
        transformImage16(mode, W, H, w, h, 0, std::sin(rad), std::cos(rad),
                         transformJob_t{0, p, image.data(), scratch.data()});
        w = W;
        h = H;
        // ClobberMemory stops the compiler from treating the writes to the buffers as dead and
        // dropping them.
        benchmark::ClobberMemory();
    }
    // The 6 matches the bytes of one pixel with three uint16 channels, as 12 matches three float
    // channels below.
    reportPixels(state, int64_t(w) * h, 6);
}

// One wrapper per mode, so that each mode is registered and reported as its own benchmark.
void BM_transformImage16_mode0(benchmark::State& state) { transform16Bench(state, 0); }
void BM_transformImage16_mode2(benchmark::State& state) { transform16Bench(state, 2); }
void BM_transformImage16_mode6(benchmark::State& state) { transform16Bench(state, 6); }

// All three channels, as the project transform calls it.
void BM_transformImageFloat_mode6(benchmark::State& state)
{
    const int w = benchSizes[state.range(0)][0], h = benchSizes[state.range(0)][1];
    ompThreads_t threads(static_cast<int>(state.range(1)));
    // scratch holds a single plane while image holds three, because each call below works on one
    // channel c.
    std::vector<float> image(size_t(w) * h * 3), scratch(size_t(w) * h);
    std::mt19937 rng(4);
    // Float samples are drawn uniformly from [0, 4).
    std::uniform_real_distribution<float> d(0.0f, 4.0f);
    for (auto& v : image)
        v = d(rng);
    const transformParams_t p = cropToolParams();
    const double rad = p.angle * 0.017453292519943295;
    for (auto _ : state) {
        // Three calls per iteration, one for each channel, all with the same input and output size
        // w x h.
        for (int c = 0; c < 3; ++c)
            transformImageFloat(c, 6, w, h, w, h, std::sin(rad), std::cos(rad),
                                transformJobFloat_t{0, 0, p, image.data(), scratch.data()});
        benchmark::ClobberMemory();
    }
    reportPixels(state, int64_t(w) * h, 12);
}

} // namespace

// sizesAndThreads supplies the size index read through range(0) and the thread count read through
// range(1).
BENCHMARK(BM_transformImage16_mode0)->Apply(sizesAndThreads);
BENCHMARK(BM_transformImage16_mode2)->Apply(sizesAndThreads);
BENCHMARK(BM_transformImage16_mode6)->Apply(sizesAndThreads);
BENCHMARK(BM_transformImageFloat_mode6)->Apply(sizesAndThreads);
