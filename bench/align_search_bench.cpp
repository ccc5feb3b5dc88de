// One photo's transform search: 80,000 fits against about 4,000 valid corners.
#include <cmath>
#include <cstdlib>
#include <random>

#include "align/alignmentworker.h"
#include "align_bench_util.h"

namespace {

void AlignSearch(benchmark::State& state)
{
    const int n = 4400;
    std::mt19937 rng(5);
    std::vector<alignCorner_t> corners(static_cast<size_t>(n));
    auto* tiles = static_cast<alignTile_t*>(std::calloc(size_t(n), sizeof(alignTile_t)));
    for (int i = 0; i < n; ++i) {
        const int x = 60 + int(rng() % 5880);
        const int y = 60 + int(rng() % 3880);
        corners[size_t(i)] = alignCorner_t{ x, y, 15 + int(rng() % 120) };
        // A slight rotation and shift; one in ten matches is an outlier.
        const double tx = 0.9999 * x - 0.004 * y + 7.3;
        const double ty = 0.004 * x + 0.9999 * y - 4.1;
        tiles[i].valid = i % 11 != 0;
        tiles[i].matchX = x - int(std::lround(tx)) + (i % 10 == 0 ? 9 : 0);
        tiles[i].matchY = y - int(std::lround(ty));
    }
    alignPoint_t pinsBase[4], pinsPhoto[4];
    alignTransform_t out;
    alignSetSeedForTests(17);
    bool ok = false;
    for (auto _ : state) {
        _findTransform_threadParams_t p{ 4000, 1, 0, -1, tiles, corners.data(), n, pinsBase, pinsPhoto, &out };
        ok = findTransform(p);
        benchmark::DoNotOptimize(out);
    }
    alignClearSeedForTests();
    std::free(tiles);
    state.counters["found"] = ok ? 1 : 0;
}
BENCHMARK(AlignSearch)->UseRealTime()->Unit(benchmark::kMillisecond);

} // namespace
