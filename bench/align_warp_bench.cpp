// The warp of a 24 MP u16 RGB photo under a perspective, 1 strip and all.
#include "align/alignwarp.h"
#include "align_bench_util.h"

namespace {

void AlignWarp24MP(benchmark::State& state)
{
    const int w = 6000, h = 4000;
    // Built once and shared by both runs.
    static const std::vector<uint16_t> src = alignbench::rgb16(w, h, 0, 0, 1.0);
    std::vector<uint16_t> dst(src.size());
    alignTransform_t t;
    t.a = 1.001;
    t.b = 0.004;
    t.c = 7.3;
    t.d = -0.003;
    t.e = 0.999;
    t.f = -4.1;
    // Near-identity affine terms plus small g and h that make the mapping a perspective.
    t.g = 1.5e-7;
    t.h = -2.0e-7;
    // Argument 0 gives one strip. Argument 1 gives one strip per processor.
    const int strips = alignbench::threadsOf(state.range(0));
    for (auto _ : state) {
        warpImage16(src.data(), dst.data(), w, h, 3, &t, strips);
        benchmark::DoNotOptimize(dst.data());
    }
    // Items are pixels, so the rate reads as pixels per second.
    state.SetItemsProcessed(int64_t(state.iterations()) * w * h);
}
BENCHMARK(AlignWarp24MP)->ArgName("allThreads")->Arg(0)->Arg(1)->UseRealTime()->Unit(benchmark::kMillisecond);

} // namespace
