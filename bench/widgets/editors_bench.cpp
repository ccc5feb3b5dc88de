// Curve editors: the tone-curve canvas rebuild (curve + backdrop) at 300
// logical pixels and the selective-curve backdrop at 600 x 120; argument 0 =
// rendering pixel ratio.
#include <benchmark/benchmark.h>

#include <memory>
#include <random>
#include <vector>

#include "app/globals.h"
#include "app/settings.h"
#include "widgets/selectivecurvetool.h"
#include "widgets/tonecurvetool.h"

namespace {

// Sets globalOptions for its own scope and clears it to null on exit. ensureOptions and shared()
// then set their own options again.
struct ratioOptions {
    std::unique_ptr<programOptionsSettings> options;
    explicit ratioOptions(double ratio) : options(std::make_unique<programOptionsSettings>(QRect(0, 0, 800, 600), 0))
    {
        options->pixelRatio = ratio;
        globalOptions = options.get();
    }
    ~ratioOptions() { globalOptions = nullptr; }
};

void BM_ToneCurveCanvas(benchmark::State& state)
{
    ratioOptions opts(double(state.range(0)));
    // A fixed seed gives the same histogram on every run: 4096 bins between 0 and 49999.
    std::mt19937 rng(3);
    std::vector<uint32_t> bins(4096);
    for (auto& b : bins)
        b = rng() % 50000;
    toneCurveToolArea area(0);
    area.resize(300, 300);
    area.setPoints({QPointF(0, 0), QPointF(0.25, 0.2), QPointF(0.5, 0.55), QPointF(0.8, 0.9), QPointF(1, 1)});
    area.grab();
    area.setHistogram(bins.data(), 4096, false);
    for (auto _ : state) {
        // Each iteration rebuilds the curve, then redraws the canvas with curve and backdrop.
        area.updateCurve(false);
        area.redraw(false);
        benchmark::DoNotOptimize(area.image.constBits());
    }
}

void BM_SelectiveBackdrop(benchmark::State& state)
{
    ratioOptions opts(double(state.range(0)));
    selectiveCurveToolArea area(0, 0.0);
    area.resize(600, 120);
    area.setKneePoints({{0.1, 0.2, 1.0}, {0.4, 0.7, 1.5}, {0.8, 0.4, 1.0}});
    area.grab();
    for (auto _ : state) {
        // Each iteration redraws the 600 x 120 backdrop with the three knee points set above.
        area.redraw(true);
        benchmark::DoNotOptimize(area.image.constBits());
    }
}

} // namespace

// Arguments 1 and 2 are pixel ratios, so a ratio of 2 draws a canvas twice as large in each
// direction.
BENCHMARK(BM_ToneCurveCanvas)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SelectiveBackdrop)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);
