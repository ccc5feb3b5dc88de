// Tile extraction and matching at 24 MP with R = 48 for 1,000 and 10,000
// corners, on 1 thread and on all; peak RSS reported (tiles ~12.4 KB each).
#include <sys/resource.h>

#include <cstdlib>
#include <cstring>

#include "align/alignmentworker.h"
#include "align_bench_util.h"
#include "core/threadcount.h"

namespace {

// Two 6000 × 4000 one-channel pyramids of 3 levels. The photo is the base moved 6 px right and 4
// px down.
struct pyramids_t {
    pyramid_t base;
    pyramid_t photo;
    pyramids_t()
    {
        const int w = 6000, h = 4000;
        initPyramid(&base, false);
        initPyramid(&photo, false);
        allocPyramid(&base, w, h, 3, pyramidTypeU8, 1);
        allocPyramid(&photo, w, h, 3, pyramidTypeU8, 1);
        const std::vector<uint8_t> b = alignbench::luminance8(w, h);
        std::memcpy(base.levels[0].data, b.data(), b.size());
        // The photo's content 6 px right and 4 px lower.
        auto* p = static_cast<uint8_t*>(photo.levels[0].data);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                p[size_t(y) * w + x] = b[size_t(std::clamp(y - 4, 0, h - 1)) * w + std::clamp(x - 6, 0, w - 1)];
        buildPyramid(&base, 0);
        buildPyramid(&photo, 0);
    }
    ~pyramids_t()
    {
        freePyramid(&base);
        freePyramid(&photo);
    }
};

void AlignTiles24MP(benchmark::State& state)
{
    // Built on the first run and shared by all four runs. It is freed only at exit.
    static pyramids_t pyr;
    const int n = int(state.range(0));
    setIdealThreadCountForTests(alignbench::threadsOf(state.range(1)));
    std::vector<alignCorner_t> corners(static_cast<size_t>(n));
    const int cols = 100;
    for (int i = 0; i < n; ++i)
        corners[size_t(i)] = alignCorner_t{ 100 + (i % cols) * 58, 100 + (i / cols) * (3800 / std::max(1, n / cols)), 50 };
    // calloc zeroes the tiles, so valid starts false.
    auto* tiles = static_cast<alignTile_t*>(std::calloc(size_t(n), sizeof(alignTile_t)));
    for (auto _ : state) {
        extractTiles(nullptr, &pyr.photo, tiles, 48, corners.data(), n, 0, 0);
        // Extraction from the photo comes first, then matching against the base. Every iteration
        // overwrites the same tiles.
        matchTiles(nullptr, &pyr.base, 3, tiles, 48, corners.data(), n, 0, 0);
        benchmark::DoNotOptimize(tiles);
    }
    int valid = 0;
    for (int i = 0; i < n; ++i)
        valid += tiles[i].valid ? 1 : 0;
    std::free(tiles);
    setIdealThreadCountForTests(0);
    struct rusage ru;
    getrusage(RUSAGE_SELF, &ru);
    state.counters["valid"] = valid;
    // On Linux ru_maxrss is in kilobytes. It is the peak of the whole process so far, so it
    // includes the static pyramids and any benchmark run before this one.
    state.counters["peakRSS_MB"] = double(ru.ru_maxrss) / 1024.0;
}
BENCHMARK(AlignTiles24MP)
    ->ArgNames({ "corners", "allThreads" })
    ->ArgsProduct({ { 1000, 10000 }, { 0, 1 } })
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

} // namespace
