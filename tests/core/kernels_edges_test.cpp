#include <gtest/gtest.h>

#include "app/log.h"
#include "core/kernel_test_util.h"
#include "core/kernels/floodfill.h"
#include "core/kernels/sobel.h"
#include "core/kernels/sort.h"

#include <QStringList>

#include <omp.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <thread>
#include <vector>

namespace {

struct logCapture_t {
    QStringList lines;
    logCapture_t() { setLogCaptureForTests(&lines); }
    ~logCapture_t() { setLogCaptureForTests(nullptr); }
};

// A one-pixel path of 0 in a wall of 255: vertical corridors of 101 rows at
// the even columns, joined alternately at the bottom and the top row. Every
// corridor adds 100 row steps, so the deepest row step is 100 * corridors.
std::vector<uint8_t> serpentine(int corridors, int& width, int& height)
{
    width = 2 * corridors - 1;
    height = 101;
    std::vector<uint8_t> m(size_t(width) * height, 255);
    for (int i = 0; i < corridors; ++i) {
        for (int y = 0; y < height; ++y)
            m[size_t(y) * width + 2 * i] = 0;
        if (i + 1 < corridors)
            m[size_t(i % 2 == 0 ? height - 1 : 0) * width + 2 * i + 1] = 0;
    }
    return m;
}

// The edge map evaluated pixel by pixel, column after column.
std::vector<uint16_t> referenceSobel(const std::vector<uint16_t>& src, int w, int h, bool rgb, bool radialWeight)
{
    auto lum = [&](int x, int y) -> double {
        if (rgb) {
            const uint16_t* p = &src[(size_t(y) * w + x) * 3];
            return double(int(p[0]) + int(p[1]) + int(p[2])) * 5.08634063223214e-06;
        }
        return double(src[size_t(y) * w + x]) * 32.0 / 65535.0;
    };
    std::vector<uint16_t> dst(size_t(w) * h, 0);
    for (int x = 1; x <= w - 2; ++x)
        for (int y = 1; y <= h - 2; ++y) {
            const double gx = -lum(x - 1, y - 1) - 2.0 * lum(x - 1, y) - lum(x - 1, y + 1) + lum(x + 1, y - 1)
                              + 2.0 * lum(x + 1, y) + lum(x + 1, y + 1);
            const double gy = -lum(x - 1, y - 1) - 2.0 * lum(x, y - 1) - lum(x + 1, y - 1) + lum(x - 1, y + 1)
                              + 2.0 * lum(x, y + 1) + lum(x + 1, y + 1);
            double m = std::sqrt(gx * gx + gy * gy);
            if (radialWeight) {
                const double dy = y - h / 2, dx = x - w / 2;
                const double d = std::min(std::sqrt(dy * dy + dx * dx) / std::min(w, h), 1.0);
                m = d * d * d * m;
            }
            dst[size_t(y) * w + x] = uint16_t(int(std::min(m, 1.0) * 65535));
        }
    return dst;
}

using kerneltest::ompThreads_t;

} // namespace

TEST(KernelsEdges, FloodFillRegions)
{
    logCapture_t log;
    // Seed value equal to the new value, or a seed outside: nothing changes.
    {
        std::vector<uint8_t> m = {7, 7, 7, 7};
        floodFill(m.data(), 2, 2, 1, 1, 7);
        floodFill(m.data(), 2, 2, 2, 0, 9);
        floodFill(m.data(), 2, 2, 0, -1, 9);
        EXPECT_EQ(m, std::vector<uint8_t>({7, 7, 7, 7}));
    }
    // Width 1: the run of equal values above and below the seed.
    {
        std::vector<uint8_t> m = {5, 1, 1, 1, 1, 5, 1};
        floodFill(m.data(), 1, 7, 0, 2, 9);
        EXPECT_EQ(m, std::vector<uint8_t>({5, 9, 9, 9, 9, 5, 1}));
    }
    // A closed ring of 255: only its inside is filled (4-connected, so the
    // diagonal gaps of the ring's corners do not leak).
    {
        const char* rows[] = {
            "........",
            "..####..",
            ".#....#.",
            ".#.....#",
            ".#....#.",
            "..####..",
            "........",
        };
        const int w = 8, h = 7;
        std::vector<uint8_t> m(w * h);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                m[y * w + x] = rows[y][x] == '#' ? 255 : 0;
        std::vector<uint8_t> expected = m;
        for (int y = 2; y <= 4; ++y)
            for (int x = 2; x <= 5 + (y == 3); ++x)
                expected[y * w + x] = 100;
        floodFill(m.data(), w, h, 3, 3, 100);
        EXPECT_EQ(m, expected);
    }
    // Shallow fills log nothing.
    {
        int w, h;
        auto m = serpentine(10, w, h);
        floodFill(m.data(), w, h, 0, 0, 1);
        EXPECT_EQ(std::count(m.begin(), m.end(), 0), 0);
    }
    EXPECT_TRUE(log.lines.isEmpty()) << log.lines.join("").toStdString();
}

TEST(KernelsEdges, FloodFillDepthLimit)
{
    logCapture_t log;
    int w, h;
    auto m = serpentine(21, w, h); // needs 2100 row steps
    floodFill(m.data(), w, h, 0, 0, 1);
    // The last corridor is entered at depth 2000 on row 0; its rows below stay.
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const uint8_t v = m[size_t(y) * w + x];
            if (x == w - 1 && y >= 1)
                EXPECT_EQ(v, 0) << x << "," << y;
            else
                EXPECT_NE(v, 0) << x << "," << y;
        }
    EXPECT_EQ(log.lines, QStringList({"floodFill max_depth=2001\n"}));
}

TEST(KernelsEdges, FloodFillsOnTwoThreadsKeepTheirOwnDepth)
{
    logCapture_t log;
    const int rounds = 40;
    auto worker = [](int corridors) {
        int w, h;
        auto base = serpentine(corridors, w, h);
        for (int r = 0; r < rounds; ++r) {
            auto m = base;
            floodFill(m.data(), w, h, 0, 0, 1);
        }
    };
    std::thread deep(worker, 21);
    std::thread shallow(worker, 15);
    deep.join();
    shallow.join();
    EXPECT_EQ(log.lines.count("floodFill max_depth=2001\n"), rounds);
    EXPECT_EQ(log.lines.count("floodFill max_depth=1500\n"), rounds);
    EXPECT_EQ(log.lines.size(), 2 * rounds);
}

TEST(KernelsEdges, SobelPinnedValues)
{
    const int w = 9, h = 7;
    auto rgbImage = [&](auto value) {
        std::vector<uint16_t> img(size_t(w) * h * 3);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                for (int c = 0; c < 3; ++c)
                    img[(size_t(y) * w + x) * 3 + c] = uint16_t(value(x, y));
        return img;
    };
    std::vector<uint16_t> dst(size_t(w) * h, 777);

    // Constant image: 0 everywhere.
    sobelEdgeMap(rgbImage([](int, int) { return 30000; }).data(), dst.data(), w, h, false);
    EXPECT_EQ(dst, std::vector<uint16_t>(dst.size(), 0));

    // Vertical step from black to white between columns 3 and 4: the two
    // adjacent columns get 65535 (magnitude 4 limited to 1); borders are 0.
    const auto step = rgbImage([](int x, int) { return x < 4 ? 0 : 65535; });
    for (bool radial : {false, true}) {
        std::fill(dst.begin(), dst.end(), 777);
        sobelEdgeMap(step.data(), dst.data(), w, h, radial);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                const uint16_t v = dst[size_t(y) * w + x];
                const bool border = x == 0 || y == 0 || x == w - 1 || y == h - 1;
                if (border || (x != 3 && x != 4)) {
                    EXPECT_EQ(v, 0) << x << "," << y;
                } else if (!radial) {
                    EXPECT_EQ(v, 65535) << x << "," << y;
                } else if (x == w / 2 && y == h / 2) {
                    EXPECT_EQ(v, 0) << "centre";
                }
            }
    }

    // Radial weight: the centre pixel is 0 whatever the image; at the
    // distance min(w, h) the full magnitude counts.
    std::mt19937 rng(5);
    const auto noise = rgbImage([&](int, int) { return int(rng() % 65536); });
    sobelEdgeMap(noise.data(), dst.data(), w, h, true);
    EXPECT_EQ(dst[size_t(h / 2) * w + w / 2], 0);

    // The LC map reads samples at 32 times their scale: a step of 2048
    // (1.0) saturates, a step of 1 gives 4 * 32 counts.
    std::vector<uint16_t> plane(size_t(w) * h);
    for (int sample : {2048, 1}) {
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                plane[size_t(y) * w + x] = uint16_t(x < 4 ? 0 : sample);
        sobelEdgeMapLC(plane.data(), dst.data(), w, h);
        EXPECT_EQ(dst[size_t(3) * w + 3], sample == 2048 ? 65535 : 128);
        EXPECT_EQ(dst[size_t(3) * w + 4], sample == 2048 ? 65535 : 128);
        EXPECT_EQ(dst[size_t(3) * w + 5], 0);
        EXPECT_EQ(dst[size_t(3) * w], 0);
    }
}

TEST(KernelsEdges, SobelMatchesDirectEvaluation)
{
    std::mt19937 rng(11);
    const int maxThreads = std::max(2, omp_get_num_procs());
    for (auto [w, h] : {std::pair{37, 23}, std::pair{23, 37}, std::pair{3, 3}, std::pair{2, 9}, std::pair{101, 5}}) {
        std::vector<uint16_t> rgb(size_t(w) * h * 3), one(size_t(w) * h);
        for (auto& v : rgb)
            v = uint16_t(rng() % 65536);
        // Mostly the 11-bit range the LC map is fed with, some samples above it.
        for (auto& v : one)
            v = uint16_t(rng() % 8 == 0 ? rng() % 65536 : rng() % 2048);
        const auto plain = referenceSobel(rgb, w, h, true, false);
        const auto radial = referenceSobel(rgb, w, h, true, true);
        const auto lc = referenceSobel(one, w, h, false, false);
        for (int threads : {1, maxThreads}) {
            ompThreads_t team(threads);
            std::vector<uint16_t> dst(size_t(w) * h, 1);
            sobelEdgeMap(rgb.data(), dst.data(), w, h, false);
            EXPECT_EQ(dst, plain) << w << "x" << h << " threads " << threads;
            std::fill(dst.begin(), dst.end(), 1);
            sobelEdgeMap(rgb.data(), dst.data(), w, h, true);
            EXPECT_EQ(dst, radial) << w << "x" << h << " threads " << threads;
            std::fill(dst.begin(), dst.end(), 1);
            sobelEdgeMapLC(one.data(), dst.data(), w, h);
            EXPECT_EQ(dst, lc) << w << "x" << h << " threads " << threads;
        }
    }
}

TEST(KernelsEdges, QuickSort)
{
    std::vector<int> a = {3, 1, 2};
    quickSort(a.data(), 0, 3);
    EXPECT_EQ(a, std::vector<int>({1, 2, 3}));

    // Only the given range is touched.
    std::vector<int> b = {9, 5, 4, 3, 0};
    quickSort(b.data(), 1, 4);
    EXPECT_EQ(b, std::vector<int>({9, 3, 4, 5, 0}));
    quickSort(b.data(), 2, 2);
    quickSort(b.data(), 2, 3);
    EXPECT_EQ(b, std::vector<int>({9, 3, 4, 5, 0}));

    std::mt19937 rng(13);
    for (int n : {2, 7, 49, 121, 1000}) {
        for (int spread : {3, 1000, 65536}) {
            std::vector<int> v(n);
            for (auto& x : v)
                x = int(rng() % spread);
            auto want = v;
            std::sort(want.begin(), want.end());
            quickSort(v.data(), 0, n);
            EXPECT_EQ(v, want) << n << " " << spread;
        }
    }
    // A flat window and a descending one (the deepest cases) still sort.
    std::vector<int> flat(121, 42), desc(121);
    for (int i = 0; i < 121; ++i)
        desc[i] = 121 - i;
    quickSort(flat.data(), 0, 121);
    quickSort(desc.data(), 0, 121);
    EXPECT_EQ(flat, std::vector<int>(121, 42));
    EXPECT_TRUE(std::is_sorted(desc.begin(), desc.end()));
}
