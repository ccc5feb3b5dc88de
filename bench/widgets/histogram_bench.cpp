// Histogram tool: resampling and rendering at 1000 device pixels, from 4096
// count bins and from 2048 double bins; argument 0 = rendering pixel ratio.
#include <benchmark/benchmark.h>

#include <memory>
#include <random>
#include <vector>

#include "app/globals.h"
#include "app/settings.h"
#include "widgets/histogramtool.h"

namespace {

// Shared by both benchmarks: T is the bin type, and doubleBins below is set from it, so `uint32_t`
// gives the count path and `double` the floating path.
template <typename T>
void histogramRender(benchmark::State& state, int bins)
{
    const double ratio = double(state.range(0));
    auto options = std::make_unique<programOptionsSettings>(QRect(0, 0, 800, 600), 0);
    options->pixelRatio = ratio;
    // The tool reads `globalOptions` while it runs; it is cleared again at the end, because
    // `options` is destroyed on return.
    globalOptions = options.get();
    std::mt19937 rng(7);
    std::vector<T> h[4];
    for (auto& v : h) {
        v.resize(bins);
        for (auto& x : v)
            x = T(rng() % 100000);
    }
    // `area` holds raw pointers into `h`; it is declared after `h`, so it is destroyed first and
    // never outlives the bin arrays.
    histogramToolArea area(false);
    for (int c = 0; c < 4; ++c)
        area.histograms[c] = h[c].data();
    area.binCount = bins;
    area.doubleBins = std::is_floating_point<T>::value;
    // The logical size keeps 1000 device pixels across: ratio 2 gives a 500 x 200 logical widget,
    // which is 1000 x 400 device pixels.
    const int logical = int(1000 / ratio);
    area.resize(logical, int(0.4 * logical));
    // Renders the widget once before the loop, so its first paint is not counted in the timed
    // iterations.
    area.grab();
    for (auto _ : state) {
        area.updateHistograms();
        area.renderHistogram();
        benchmark::DoNotOptimize(area.image.constBits());
    }
    globalOptions = nullptr;
}

void BM_HistogramCounts4096(benchmark::State& state)
{
    histogramRender<uint32_t>(state, 4096);
}

void BM_HistogramDoubles2048(benchmark::State& state)
{
    histogramRender<double>(state, 2048);
}

} // namespace

BENCHMARK(BM_HistogramCounts4096)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HistogramDoubles2048)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);
