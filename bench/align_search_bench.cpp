// One photo's transform search: 80,000 fits against about 4,000 valid corners.
#include <cmath>
#include <cstdlib>
#include <random>

#include "align/alignmentworker.h"
#include "align_bench_util.h"

namespace {

constexpr int searchCorners = 4400;

// Corners over a 6000 x 4000 frame matched under a slight rotation and
// shift; one in ten matches is an outlier. The tiles are malloc'd.
alignTile_t* searchCase(std::vector<alignCorner_t>& corners)
{
    const int n = searchCorners;
    std::mt19937 rng(5);
    corners.resize(static_cast<size_t>(n));
    auto* tiles = static_cast<alignTile_t*>(std::calloc(size_t(n), sizeof(alignTile_t)));
    for (int i = 0; i < n; ++i) {
        const int x = 60 + int(rng() % 5880);
        const int y = 60 + int(rng() % 3880);
        corners[size_t(i)] = alignCorner_t{ x, y, 15 + int(rng() % 120) };
        const double tx = 0.9999 * x - 0.004 * y + 7.3;
        const double ty = 0.004 * x + 0.9999 * y - 4.1;
        tiles[i].valid = i % 11 != 0;
        tiles[i].matchX = x - int(std::lround(tx)) + (i % 10 == 0 ? 9 : 0);
        tiles[i].matchY = y - int(std::lround(ty));
    }
    return tiles;
}

void AlignSearch(benchmark::State& state)
{
    const int n = searchCorners;
    std::vector<alignCorner_t> corners;
    alignTile_t* tiles = searchCase(corners);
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

// The check of the search's result against all matches that follows every
// search (the search above is its reference): a supported fit, and one that
// is refused so the shift fit is tried too.
void AlignAcceptFit(benchmark::State& state)
{
    const int n = searchCorners;
    std::vector<alignCorner_t> corners;
    alignTile_t* tiles = searchCase(corners);
    alignPoint_t pinsBase[4], pinsPhoto[4];
    alignTransform_t found;
    alignSetSeedForTests(17);
    findTransform(_findTransform_threadParams_t{ 4000, 1, 0, -1, tiles, corners.data(), n, pinsBase, pinsPhoto, &found });
    alignClearSeedForTests();
    alignTransform_t wild;
    wild.g = 1e-4;
    const alignTransform_t start = state.range(0) == 0 ? found : wild;
    int kind = -1;
    for (auto _ : state) {
        alignTransform_t out = start;
        _findTransform_threadParams_t p{ 4000, 1, 0, -1, tiles, corners.data(), n, pinsBase, pinsPhoto, &out };
        kind = acceptTransform(p, 6000, 4000, true);
        benchmark::DoNotOptimize(out);
    }
    std::free(tiles);
    state.counters["kind"] = kind;
}
BENCHMARK(AlignAcceptFit)->ArgName("refused")->Arg(0)->Arg(1)->UseRealTime()->Unit(benchmark::kMillisecond);

} // namespace
