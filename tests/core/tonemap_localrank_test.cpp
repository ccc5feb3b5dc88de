// Local rank: the column-histogram, prefix-sum and sliding methods against the direct
// reference, bit for bit, over window shapes, strides, panorama wrap and
// column strips.
#include "app/globals.h"
#include "core/tonemap/tmpreprocess.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <random>
#include <string>
#include <vector>

namespace {

// Ramps plus noise, with scattered values over the whole 11-bit range and a
// few above it (they count as 2047).
std::vector<uint16_t> lumPlane(int W, int H, unsigned seed)
{
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int> noise(-300, 300), any(0, 2047);
    std::vector<uint16_t> p(size_t(W) * H);
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
            int v = std::clamp(x * 2047 / W + (y % 7) * 50 + noise(rng), 0, 2047);
            if (rng() % 13 == 0)
                v = any(rng);
            if (rng() % 97 == 0)
                v = rng() % 2 ? 4095 : 65535;
            p[size_t(y) * W + x] = uint16_t(v);
        }
    return p;
}

struct plane_t {
    int W, H, radius;
    bool micro, panorama, halo;
};

// The strips localRankPlane makes: k * (W / n) .. (k + 1) * (W / n).
std::vector<_localContrast_threadParams_t> strips(const plane_t& c, const std::vector<uint16_t>& src,
                                                  std::vector<uint16_t>& dst, int n)
{
    std::vector<_localContrast_threadParams_t> out(static_cast<size_t>(n));
    for (int k = 0; k < n; ++k) {
        _localContrast_threadParams_t& p = out[size_t(k)];
        p.width = c.W;
        p.height = c.H;
        p.first = int64_t(k) * (c.W / n);
        p.end = k == n - 1 ? c.W : int64_t(k + 1) * (c.W / n);
        p.src = src.data();
        p.dst = dst.data();
        p.radius = c.radius;
        p.panorama = c.panorama;
        p.micro = c.micro;
        p.haloReduction = c.halo;
    }
    return out;
}

std::string describe(const plane_t& c, int n)
{
    return std::to_string(c.W) + "x" + std::to_string(c.H) + " r" + std::to_string(c.radius) + " micro "
           + std::to_string(c.micro) + " pano " + std::to_string(c.panorama) + " halo " + std::to_string(c.halo)
           + " strips " + std::to_string(n);
}

// Each vector form of a method (1 sliding, 2 column histograms, 3 prefix
// sums) the processor has, over n strips, against the reference's result.
void expectForms(int method, const plane_t& c, const std::vector<uint16_t>& src, const std::vector<uint16_t>& want,
                 int n, const std::string& label)
{
    for (int form : {1, 2}) {
        std::vector<uint16_t> got(src.size(), 5);
        bool ran = true;
        for (_localContrast_threadParams_t& p : strips(c, src, got, n))
            ran = localRankForm(&p, method, form) && ran;
        if (ran)
            ASSERT_EQ(got, want) << label << " form " << form;
        else
            EXPECT_EQ(form, 2) << label << ": the narrower form declined";
    }
}

// The prefix-sum method in its widest form and in each vector form.
void expectPrefixForms(const plane_t& c, const std::vector<uint16_t>& src, const std::vector<uint16_t>& want, int n,
                       const std::string& label)
{
    std::vector<uint16_t> widest(src.size(), 4);
    for (_localContrast_threadParams_t& p : strips(c, src, widest, n))
        ASSERT_TRUE(localRankPrefix(&p)) << label;
    ASSERT_EQ(widest, want) << label;
    expectForms(3, c, src, want, n, label);
}

} // namespace

TEST(LocalRank, FastMethodsEqualTheReference)
{
    // micro with these sizes samples every column (stride 1), the others every second one.
    struct row_t {
        int W, H, radius;
        bool micro, panorama;
    };
    const row_t rows[] = {
        {97, 61, 8, true, false}, // narrow window, stride 1, odd sizes
        {97, 61, 8, true, true},
        {120, 90, 30, false, false}, // wide window, stride 2
        {120, 90, 30, false, true},
        {257, 203, 60, false, false}, // several column blocks per strip
        {257, 203, 60, false, true},
        {15, 40, 20, false, true}, // panorama narrower than the window
        {14, 33, 12, true, true},
        {101, 77, 400, false, false}, // radius beyond the image
        {101, 77, 400, false, true}, // window wrapping several turns
        {64, 48, 0, false, false}, // one-sample window
        {50, 1, 6, true, true}, // one row
        {1700, 9, 8, true, false}, // small window, several wide column blocks
        {1700, 9, 8, true, true},
    };
    for (const row_t& r : rows)
        for (bool halo : {false, true}) {
            const plane_t c{r.W, r.H, r.radius, r.micro, r.panorama, halo};
            const std::vector<uint16_t> src = lumPlane(c.W, c.H, unsigned(c.W * 7 + c.radius));
            std::vector<uint16_t> want(src.size());
            const uint64_t before = progressCurrent.load();
            for (_localContrast_threadParams_t& p : strips(c, src, want, 1))
                localRankReference(&p);
            const uint64_t work = progressCurrent.load() - before;

            for (int n : {1, 4}) {
                std::vector<uint16_t> columns(src.size(), 1), sliding(src.size(), 2), chosen(src.size(), 3);
                const uint64_t start = progressCurrent.load();
                for (_localContrast_threadParams_t& p : strips(c, src, columns, n))
                    ASSERT_TRUE(localRankColumns(&p)) << describe(c, n);
                // Progress adds up to the same total, whatever the method.
                EXPECT_EQ(progressCurrent.load() - start, work) << describe(c, n);
                for (_localContrast_threadParams_t& p : strips(c, src, sliding, n))
                    ASSERT_TRUE(localRankSliding(&p)) << describe(c, n);
                localRankPlane(src.data(), chosen.data(), c.W, c.H, c.radius, c.panorama, c.micro, c.halo, n);
                ASSERT_EQ(columns, want) << "columns " << describe(c, n);
                ASSERT_EQ(sliding, want) << "sliding " << describe(c, n);
                ASSERT_EQ(chosen, want) << "chosen " << describe(c, n);
                expectForms(1, c, src, want, n, "sliding " + describe(c, n));
                expectForms(2, c, src, want, n, "columns " + describe(c, n));
                if (!halo && __builtin_cpu_supports("avx2")) {
                    expectPrefixForms(c, src, want, n, "prefix " + describe(c, n));
                }
            }
        }
}

TEST(LocalRank, PlaneSetEqualsThePlanesOneByOne)
{
    // Odd sizes, so strips end off the sampling grid; thread counts give one
    // strip, a few and more strips than a small window needs.
    struct dims_t {
        int W, H;
    };
    for (const dims_t sz : {dims_t{131, 77}, dims_t{203, 41}})
        for (bool panorama : {false, true})
            for (bool halo : {false, true}) {
                const int W = sz.W, H = sz.H;
                const std::vector<uint16_t> src = lumPlane(W, H, unsigned(W + H));
                const int radii[3] = {12, 36, 4};
                const bool micro[3] = {false, false, true};
                std::vector<uint16_t> want[3];
                for (int i = 0; i < 3; ++i) {
                    want[i].assign(src.size(), 0);
                    localRankPlane(src.data(), want[i].data(), W, H, radii[i], panorama, micro[i], halo, 1);
                }
                for (int n : {1, 2, 5, 8}) {
                    std::vector<uint16_t> got[3];
                    std::vector<localRankJob_t> jobs(3);
                    std::atomic<int> done[3] = {{0}, {0}, {0}};
                    std::vector<uint16_t> doneSaw[3];
                    for (int i = 0; i < 3; ++i) {
                        got[i].assign(src.size(), uint16_t(7 + i));
                        jobs[size_t(i)].dst = got[i].data();
                        jobs[size_t(i)].radius = radii[i];
                        jobs[size_t(i)].micro = micro[i];
                        // What the plane holds when its follow-up runs: it must be whole.
                        jobs[size_t(i)].done = [&, i]() {
                            ++done[i];
                            doneSaw[i] = got[i];
                        };
                    }
                    std::atomic<int> stepRuns{0};
                    const std::vector<std::function<void()>> steps = {[&]() { ++stepRuns; }, [&]() { ++stepRuns; }};
                    localRankPlanes(src.data(), W, H, panorama, halo, jobs, steps, n);
                    const std::string what = std::to_string(W) + "x" + std::to_string(H) + " panorama "
                                             + std::to_string(panorama) + " halo " + std::to_string(halo)
                                             + " threads " + std::to_string(n);
                    EXPECT_EQ(stepRuns.load(), 2) << what;
                    for (int i = 0; i < 3; ++i) {
                        EXPECT_EQ(got[i], want[i]) << "plane " << i << " " << what;
                        EXPECT_EQ(done[i].load(), 1) << "plane " << i << " " << what;
                        EXPECT_EQ(doneSaw[i], want[i]) << "plane " << i << " " << what;
                    }
                }
            }
}

TEST(LocalRank, StripCountsFollowTheWindows)
{
    // 24 MP on 8 threads: every plane is split, none past the strip limit;
    // one thread, one strip each.
    std::vector<localRankJob_t> jobs(3);
    jobs[0].radius = 470;
    jobs[1].radius = 1428;
    jobs[2].radius = 80;
    jobs[2].micro = true;
    const std::vector<int> eight = localRankStripCounts(6000, 4000, jobs, false, 8);
    ASSERT_EQ(eight.size(), 3u);
    for (int c : eight) {
        EXPECT_GE(c, 2);
        EXPECT_LE(c, 64);
    }
    EXPECT_EQ(localRankStripCounts(6000, 4000, jobs, false, 1), std::vector<int>({1, 1, 1}));
    // A plane narrower than its strip count would need gets one strip per sampled column at most.
    std::vector<localRankJob_t> narrow(1);
    narrow[0].radius = 2;
    for (int c : localRankStripCounts(3, 5000, narrow, false, 64))
        EXPECT_LE(c, 2);
}

TEST(LocalRank, PrefixMethodOnFlatAndTwoLevelPlanes)
{
    // Flat and two-level planes put every sample on one side of lo and hi or
    // exactly at them, so quotients land on whole numbers: the quick division
    // must still give the exact floor.
    if (!__builtin_cpu_supports("avx2"))
        GTEST_SKIP() << "no AVX2";
    const int W = 67, H = 45;
    struct shape_t {
        const char* name;
        int (*value)(int x, int y);
    };
    const shape_t shapes[] = {
        {"zero", [](int, int) { return 0; }},
        {"top", [](int, int) { return 2047; }},
        {"flat", [](int, int) { return 1000; }},
        {"checker", [](int x, int y) { return (x + y) % 2 ? 2047 : 0; }},
        {"stripes", [](int x, int) { return x % 5 < 2 ? 900 : 1100; }},
        {"halves", [](int x, int y) { return x < 30 ? 16 * (y % 3) : 65535; }},
    };
    for (const shape_t& sh : shapes)
        for (bool micro : {true, false}) {
            std::vector<uint16_t> src(size_t(W) * H);
            for (int y = 0; y < H; ++y)
                for (int x = 0; x < W; ++x)
                    src[size_t(y) * W + x] = uint16_t(sh.value(x, y));
            const plane_t c{W, H, 14, micro, false, false};
            std::vector<uint16_t> want(src.size());
            for (_localContrast_threadParams_t& p : strips(c, src, want, 1))
                localRankReference(&p);
            expectPrefixForms(c, src, want, 2, std::string(sh.name) + " micro " + std::to_string(micro));
        }
}

TEST(LocalRank, PrefixMethodOnSmoothPlanes)
{
    // Columns of smooth planes hold few coarse bins, and which ones moves
    // down the rows and jumps between columns: the window's slide reads only
    // the bins its two columns hold, so a stale or too tight range shows here.
    if (!__builtin_cpu_supports("avx2"))
        GTEST_SKIP() << "no AVX2";
    const int W = 151, H = 330;
    std::mt19937 rng(5);
    std::uniform_int_distribution<int> noise(-12, 12);
    struct shape_t {
        const char* name;
        int (*value)(int x, int y);
    };
    const shape_t shapes[] = {
        {"down", [](int x, int y) { return y * 2047 / 330 + (x % 37 < 5 ? 600 : 0); }},
        {"up", [](int x, int y) { return 2047 - y * 6 + (x % 23 < 3 ? -700 : 0); }},
        {"bands", [](int x, int y) { return (y / 40) % 2 ? 1900 - x : 100 + x; }},
    };
    for (const shape_t& sh : shapes)
        for (bool micro : {true, false})
            for (int radius : {6, 40}) {
                std::vector<uint16_t> src(size_t(W) * H);
                for (int y = 0; y < H; ++y)
                    for (int x = 0; x < W; ++x)
                        src[size_t(y) * W + x] = uint16_t(std::clamp(sh.value(x, y) + noise(rng), 0, 2047));
                const plane_t c{W, H, radius, micro, false, false};
                std::vector<uint16_t> want(src.size());
                for (_localContrast_threadParams_t& p : strips(c, src, want, 1))
                    localRankReference(&p);
                expectPrefixForms(c, src, want, 3,
                                  std::string(sh.name) + " micro " + std::to_string(micro) + " radius "
                                      + std::to_string(radius));
            }
}

TEST(LocalRank, OddRadiusWithStrideTwoFallsBackToTheDirectMethod)
{
    // The row band of an odd radius loses rows it never held and clipped
    // windows change column parity; the faster methods decline, writing nothing.
    for (bool panorama : {false, true})
        for (bool halo : {false, true}) {
            const plane_t c{91, 70, 9, false, panorama, halo};
            const std::vector<uint16_t> src = lumPlane(c.W, c.H, 11);
            std::vector<uint16_t> want(src.size()), columns(src.size(), 5), chosen(src.size());
            for (_localContrast_threadParams_t& p : strips(c, src, want, 1))
                localRankReference(&p);
            for (_localContrast_threadParams_t& p : strips(c, src, columns, 1)) {
                EXPECT_FALSE(localRankColumns(&p));
                EXPECT_FALSE(localRankSliding(&p));
                EXPECT_FALSE(localRankPrefix(&p));
            }
            EXPECT_EQ(std::count(columns.begin(), columns.end(), 5), long(columns.size()));
            localRankPlane(src.data(), chosen.data(), c.W, c.H, c.radius, panorama, false, halo, 3);
            EXPECT_EQ(chosen, want) << "panorama " << panorama << " halo " << halo;
        }
}

TEST(LocalRank, StopRequestEndsTheColumnMethodEarly)
{
    // 600 sampled columns are more than one block of a 17-column window.
    const plane_t c{600, 40, 8, true, false, false};
    const std::vector<uint16_t> src = lumPlane(c.W, c.H, 3);
    std::vector<uint16_t> dst(src.size(), 4242);
    stopWorkersRequested = 1;
    for (_localContrast_threadParams_t& p : strips(c, src, dst, 1))
        EXPECT_TRUE(localRankColumns(&p));
    stopWorkersRequested = 0;
    EXPECT_NE(dst[0], 4242);
    EXPECT_EQ(dst[size_t(c.H - 1) * c.W + c.W - 1], 4242);
}
