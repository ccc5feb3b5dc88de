/*
 * Tests the pyramid_t functions: descriptor setup, allocation, resizing within the allocated
 * capacity, clearing, cropping and shallow copying, then buildPyramid and upsamplePyramidLevel.
 * Each level is half the one above by integer division, and level data is stored row by row with
 * the channels interleaved. buildPyramid is checked against hand-worked values and against
 * referenceReduce, a direct per-pixel form of the 3x3 reduction, byte for byte with one OpenMP
 * thread and with many. Log output is captured through setLogCaptureForTests wherever a test
 * expects a message.
 */
#include <gtest/gtest.h>

#include "app/log.h"
#include "core/pyramid.h"

#include <QStringList>

#include <omp.h>

#include <algorithm>
#include <cstddef>
#include <cmath>
#include <cstring>
#include <limits>
#include <type_traits>
#include <random>
#include <vector>

namespace {

// Frees the descriptor at the end of a test.
struct ownedPyramid {
    // The pyramid is freed when the holder leaves scope, even after a failed ASSERT returns early.
    pyramid_t p;
    ~ownedPyramid() { freePyramid(&p); }
};

template <typename T>
T* levelData(pyramid_t& p, int level)
{
    // Casts level data to the sample type. The caller picks T to match sampleType.
    return static_cast<T*>(p.levels[level].data);
}

template <typename T>
void fillLevel0(pyramid_t& p, T (*value)(int x, int y, int c))
{
    // Writes value(x, y, c) at index (y * width + x) * channels + c, the interleaved layout every
    // test here assumes.
    T* d = levelData<T>(p, 0);
    for (int y = 0; y < p.levels[0].height; ++y)
        for (int x = 0; x < p.levels[0].width; ++x)
            for (int c = 0; c < p.channels; ++c)
                d[(size_t(y) * p.levels[0].width + x) * p.channels + c] = value(x, y, c);
}

size_t levelBytes(const pyramid_t& p, int level)
{
    // Counts the bytes at the level's current size, which after a resize can be less than what was
    // allocated.
    return size_t(p.levels[level].width) * p.levels[level].height * p.channels * p.bytesPerSample;
}

// Straight from the definition: every destination pixel walks its 3x3 window
// (rows, then columns, -1..1), keeps the samples whose column is within
// 0..W-2 and row within 0..H-2, and renormalises by the kept weights.
template <typename T>
void referenceReduce(const T* src, int sw, int sh, T* dst, int dw, int dh, int channels)
{
    // Binomial weights that sum to 1 over a full window, so a window with parts excluded sums to
    // less.
    const double w[3][3] = { { 1.0 / 16, 1.0 / 8, 1.0 / 16 }, { 1.0 / 8, 1.0 / 4, 1.0 / 8 },
                             { 1.0 / 16, 1.0 / 8, 1.0 / 16 } };
    const int ch = (channels == 3 || channels == 4) ? channels : 1;
    for (int y = 0; y < dh; ++y)
        for (int x = 0; x < dw; ++x)
            for (int c = 0; c < ch; ++c) {
                double s = 0.0, f = 0.0;
                for (int dy = -1; dy <= 1; ++dy)
                    for (int dx = -1; dx <= 1; ++dx) {
                        const int sx = 2 * x + dx, sy = 2 * y + dy;
                        if (sx < 0 || sx > sw - 2 || sy < 0 || sy > sh - 2)
                            continue;
                        s += w[dy + 1][dx + 1] * double(src[(size_t(sy) * sw + sx) * ch + c]);
                        f += w[dy + 1][dx + 1];
                    }
                // The normalisation follows the code under test so that a byte comparison can
                // hold. Several channels multiply by the reciprocal of the kept weight,
                // one-channel float keeps the raw sum, and one-channel integer divides. s * (1 /
                // f) and s / f can differ in the last bit.
                double r;
                if (ch != 1)
                    r = s * (1.0 / f);
                else if (std::is_floating_point<T>::value)
                    r = s;
                else
                    r = s / f;
                // Conversion to T truncates toward zero, so 3.67 becomes 3.
                dst[(size_t(y) * dw + x) * ch + c] = T(r);
            }
}

template <typename T>
void referenceBuild(pyramid_t& p)
{
    // Each level, excess levels included, is reduced from the one above it, so the levels must be
    // built in order.
    for (int n = 1; n < p.levelCnt + p.excessLevels; ++n)
        referenceReduce<T>(levelData<T>(p, n - 1), p.levels[n - 1].width, p.levels[n - 1].height,
                           levelData<T>(p, n), p.levels[n].width, p.levels[n].height, p.channels);
}

} // namespace

TEST(Pyramid, NewDescriptorIsEmptyAndFreeingItIsHarmless)
{
    // A default-constructed descriptor has no levels and null data. Freeing it twice must be
    // harmless, and afterwards level 0 is marked up to date while the others are not.
    pyramid_t p;
    EXPECT_EQ(p.excessLevels, 0);
    EXPECT_EQ(p.levelCnt, 0);
    for (const pyramidLevel_t& l : p.levels) {
        EXPECT_EQ(l.data, nullptr);
        EXPECT_EQ(l.pixelCount, 0u);
    }
    freePyramid(&p);
    freePyramid(&p);
    EXPECT_EQ(p.levels[0].upToDate, 1);
    EXPECT_EQ(p.levels[1].upToDate, 0);
}

TEST(Pyramid, MakeHalvesEachLevelWithTruncation)
{
    struct row_t {
        int w, h, levels, excess;
        std::vector<std::pair<int, int>> sizes;
    };
    // Each level halves the previous one by integer division: 601 gives 300, and 5 goes to 2, 1,
    // 0. An excess level is sized like any other, so 7 x 3 with 2 levels and 1 excess gives three
    // sizes, down to 1 x 0.
    const row_t rows[] = {
        { 1000, 601, 4, 0, { { 1000, 601 }, { 500, 300 }, { 250, 150 }, { 125, 75 } } },
        { 5, 5, 4, 0, { { 5, 5 }, { 2, 2 }, { 1, 1 }, { 0, 0 } } },
        { 7, 3, 2, 1, { { 7, 3 }, { 3, 1 }, { 1, 0 } } },
    };
    for (const row_t& r : rows) {
        // With allocate false the levels are only sized, leaving null data and a pixelCount of 0.
        for (bool allocate : { true, false }) {
            pyramid_t p;
            ASSERT_TRUE(makePyramid(&p, r.w, r.h, r.levels, pyramidTypeU16, 3, allocate, r.excess));
            EXPECT_EQ(p.bytesPerSample, 2);
            EXPECT_EQ(p.excessLevels, r.excess);
            for (size_t i = 0; i < r.sizes.size(); ++i) {
                EXPECT_EQ(p.levels[i].width, r.sizes[i].first) << r.w << "x" << r.h << " level " << i;
                EXPECT_EQ(p.levels[i].height, r.sizes[i].second) << r.w << "x" << r.h << " level " << i;
                if (allocate) {
                    EXPECT_NE(p.levels[i].data, nullptr);
                    EXPECT_EQ(p.levels[i].pixelCount, uint64_t(r.sizes[i].first) * r.sizes[i].second);
                    // Each allocated level must be aligned for any scalar type and filled with
                    // zeros.
                    EXPECT_EQ(reinterpret_cast<uintptr_t>(p.levels[i].data) % alignof(std::max_align_t), 0u);
                    const auto* bytes = static_cast<const uint8_t*>(p.levels[i].data);
                    EXPECT_TRUE(std::all_of(bytes, bytes + levelBytes(p, int(i)), [](uint8_t b) { return b == 0; }));
                } else {
                    EXPECT_EQ(p.levels[i].data, nullptr);
                    EXPECT_EQ(p.levels[i].pixelCount, 0u);
                }
            }
            // Slots past the last level, excess levels included, keep null data.
            for (size_t i = r.sizes.size(); i < pyramidMaxLevels; ++i)
                EXPECT_EQ(p.levels[i].data, nullptr);
            freePyramid(&p);
        }
    }
}

TEST(Pyramid, SampleTypeGivesBytesPerSample)
{
    pyramid_t p;
    // Codes 1, 2, 4 and 8 give 1, 2, 2 and 4 bytes per sample. The descriptor is reused, so each
    // call overwrites the previous size.
    const std::pair<int, int> types[] = { { 1, 1 }, { 2, 2 }, { 4, 2 }, { 8, 4 } };
    for (auto t : types) {
        ASSERT_TRUE(makePyramid(&p, 4, 4, 1, t.first, 1, false, 0));
        EXPECT_EQ(p.bytesPerSample, t.second) << "type " << t.first;
    }
    // An unknown code keeps the previous size.
    ASSERT_TRUE(makePyramid(&p, 4, 4, 1, 3, 1, false, 0));
    EXPECT_EQ(p.sampleType, 3);
    EXPECT_EQ(p.bytesPerSample, 4);
}

TEST(Pyramid, InitKeepsExcessLevelsAndOptionallyTheData)
{
    ownedPyramid o;
    ASSERT_TRUE(allocPyramid(&o.p, 8, 8, 2, pyramidTypeU8, 1, 1));
    // The pointers are saved because initPyramid with true must keep them while it resets counts,
    // sizes and flags. excessLevels also survives the reset.
    void* saved[3] = { o.p.levels[0].data, o.p.levels[1].data, o.p.levels[2].data };
    o.p.levels[1].upToDate = 1;
    initPyramid(&o.p, true);
    EXPECT_EQ(o.p.levelCnt, 0);
    EXPECT_EQ(o.p.channels, 0);
    EXPECT_EQ(o.p.excessLevels, 1);
    EXPECT_EQ(o.p.levels[0].width, 0);
    EXPECT_EQ(o.p.levels[0].upToDate, 1);
    EXPECT_EQ(o.p.levels[1].upToDate, 0);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(o.p.levels[i].data, saved[i]);
    // Forget the memory only after releasing it.
    for (void* d : saved)
        free(d);
    // initPyramid with false nulls the pointers without releasing them, which is why they were
    // freed above. The destructor then has nothing left to free.
    initPyramid(&o.p, false);
    for (const pyramidLevel_t& l : o.p.levels)
        EXPECT_EQ(l.data, nullptr);
}

TEST(Pyramid, AllocationFailureIsLoggedAndReported)
{
    QStringList lines;
    setLogCaptureForTests(&lines);
    pyramid_t p;
    // 2^60 pixels of 16 bytes overflow a 64-bit byte count.
    const bool ok = allocPyramid(&p, 1 << 30, 1 << 30, 1, pyramidTypeF32, 4, 0);
    // Capture is switched off before the checks, and exactly one failure line must have been
    // logged.
    setLogCaptureForTests(nullptr);
    EXPECT_FALSE(ok);
    ASSERT_EQ(lines.size(), 1);
    EXPECT_EQ(lines[0], "makePyramid: failed to allocate memory\n");
    freePyramid(&p);
}

TEST(Pyramid, ResizeStaysWithinTheCapacity)
{
    ownedPyramid o;
    // The capacity is level 0's allocated pixel count, 100 * 60 = 6000. Any size up to that count
    // is accepted, whatever its shape.
    ASSERT_TRUE(allocPyramid(&o.p, 100, 60, 3, pyramidTypeU16, 1, 0));
    QStringList lines;
    setLogCaptureForTests(&lines);
    // 60 x 100 has the same count. Level 1 is 30 wide and level 2 is 100 / 4 = 25 high.
    EXPECT_TRUE(resizePyramid(&o.p, 60, 100));
    EXPECT_EQ(o.p.levels[1].width, 30);
    EXPECT_EQ(o.p.levels[2].height, 25);
    // 6001 pixels exceed the capacity, so the call fails, logs once and keeps the previous sizes.
    EXPECT_FALSE(resizePyramid(&o.p, 6001, 1));
    setLogCaptureForTests(nullptr);
    ASSERT_EQ(lines.size(), 1);
    EXPECT_EQ(lines[0], "Error! New size (6001 x 1 = 6001) is bigger than allocatd pixels (6000)\n");
    EXPECT_EQ(o.p.levels[0].width, 60);
    EXPECT_EQ(o.p.levels[0].height, 100);
    EXPECT_EQ(o.p.levels[1].width, 30);

    // 33 x 17 halves to 16 x 8. pixelCount still records the allocated 6000 rather than the
    // current size, so growing back to 100 x 60 is allowed.
    EXPECT_TRUE(resizePyramid(&o.p, 33, 17));
    EXPECT_EQ(o.p.levels[1].width, 16);
    EXPECT_EQ(o.p.levels[1].height, 8);
    EXPECT_EQ(o.p.levels[0].pixelCount, 6000u);
    EXPECT_TRUE(resizePyramid(&o.p, 100, 60));
    EXPECT_EQ(o.p.levels[2].width, 25);
    EXPECT_EQ(o.p.levels[2].height, 15);
}

TEST(Pyramid, ClearFirstOnlyClearsTheFirstLevelWithData)
{
    ownedPyramid o;
    // At 8 x 6 the levels hold 48, 12 and 2 bytes; all are set to 7 and marked up to date.
    ASSERT_TRUE(allocPyramid(&o.p, 8, 6, 3, pyramidTypeU8, 1, 0));
    for (int i = 0; i < 3; ++i) {
        std::memset(o.p.levels[i].data, 7, levelBytes(o.p, i));
        o.p.levels[i].upToDate = 1;
    }
    void* level0 = o.p.levels[0].data;
    // With level 0's pointer hidden, clearing with true zeros only the first level that has data,
    // level 1, and marks it stale. Level 2 is untouched.
    o.p.levels[0].data = nullptr;
    clearPyramid(&o.p, true);
    const uint8_t* l1 = levelData<uint8_t>(o.p, 1);
    const uint8_t* l2 = levelData<uint8_t>(o.p, 2);
    EXPECT_TRUE(std::all_of(l1, l1 + 12, [](uint8_t b) { return b == 0; }));
    EXPECT_EQ(o.p.levels[1].upToDate, 0);
    EXPECT_TRUE(std::all_of(l2, l2 + 2, [](uint8_t b) { return b == 7; }));
    EXPECT_EQ(o.p.levels[2].upToDate, 1);

    o.p.levels[0].data = level0;
    o.p.levels[0].upToDate = 0;
    // Clearing with false zeros every level, marks level 0 up to date and marks the levels below
    // it stale.
    clearPyramid(&o.p, false);
    const uint8_t* l0 = levelData<uint8_t>(o.p, 0);
    EXPECT_TRUE(std::all_of(l0, l0 + 48, [](uint8_t b) { return b == 0; }));
    EXPECT_TRUE(std::all_of(l2, l2 + 2, [](uint8_t b) { return b == 0; }));
    EXPECT_EQ(o.p.levels[0].upToDate, 1);
    EXPECT_EQ(o.p.levels[2].upToDate, 0);
}

TEST(Pyramid, CropMovesOverlappingRowsToTheExactRectangle)
{
    ownedPyramid o;
    const int w = 9, h = 5;
    ASSERT_TRUE(allocPyramid(&o.p, w, h, 1, pyramidTypeU16, 3, 0));
    fillLevel0<uint16_t>(o.p, [](int x, int y, int c) { return uint16_t(1000 * y + 10 * x + c); });
    struct rect_t {
        int x0, y0, x1, y1;
    };
    // First the full-width-minus-one case, then an inner rectangle on a fresh fill.
    for (rect_t r : { rect_t{ 0, 0, w - 2, h - 1 }, rect_t{ 2, 1, 5, 3 } }) {
        fillLevel0<uint16_t>(o.p, [](int x, int y, int c) { return uint16_t(1000 * y + 10 * x + c); });
        // The cropped rows are moved in place to the front of level 0, packed at the crop width
        // cw, while source and destination overlap. The rectangle's corners are inclusive, and the
        // level keeps its width of 9.
        cropPyramid(&o.p, r.x0, r.y0, r.x1, r.y1);
        const uint16_t* d = levelData<uint16_t>(o.p, 0);
        const int cw = r.x1 - r.x0 + 1;
        for (int y = 0; y <= r.y1 - r.y0; ++y)
            for (int x = 0; x < cw; ++x)
                for (int c = 0; c < 3; ++c)
                    ASSERT_EQ(d[(size_t(y) * cw + x) * 3 + c], 1000 * (y + r.y0) + 10 * (x + r.x0) + c)
                        << "rect " << r.x0 << "," << r.y0 << " at " << x << "," << y;
        EXPECT_EQ(o.p.levels[0].width, w);
    }
    // An empty rectangle changes nothing.
    fillLevel0<uint16_t>(o.p, [](int x, int y, int c) { return uint16_t(1000 * y + 10 * x + c); });
    // Here y1 is below y0. Samples 0 and 3 are pixels (0,0) and (1,0) on channel 0, and they keep
    // their fill values 0 and 10.
    cropPyramid(&o.p, 1, 3, 4, 2);
    EXPECT_EQ(levelData<uint16_t>(o.p, 0)[0], 0);
    EXPECT_EQ(levelData<uint16_t>(o.p, 0)[3], 10);
}

TEST(Pyramid, CopySharesTheLevelMemory)
{
    pyramid_t owner;
    ASSERT_TRUE(allocPyramid(&owner, 16, 16, 3, pyramidTypeF32, 4, 1));
    pyramid_t copy;
    // copyPyramid copies the descriptor fields and the level pointers, so a write through the copy
    // shows in the owner.
    copyPyramid(&copy, &owner);
    EXPECT_EQ(copy.levelCnt, 3);
    EXPECT_EQ(copy.excessLevels, 1);
    EXPECT_EQ(copy.sampleType, pyramidTypeF32);
    EXPECT_EQ(copy.bytesPerSample, 4);
    EXPECT_EQ(copy.channels, 4);
    for (int i = 0; i < pyramidMaxLevels; ++i) {
        EXPECT_EQ(copy.levels[i].data, owner.levels[i].data);
        EXPECT_EQ(copy.levels[i].width, owner.levels[i].width);
        EXPECT_EQ(copy.levels[i].pixelCount, owner.levels[i].pixelCount);
    }
    levelData<float>(copy, 2)[5] = 2.5f;
    EXPECT_EQ(levelData<float>(owner, 2)[5], 2.5f);
    freePyramid(&owner); // the copy is never freed as well
}

TEST(PyramidBuild, HandCheckedFiveByFive)
{
    // Level 0: v(x, y) = 10y + x. Level 1 is 2x2, level 2 1x1, level 3 0x0.
    ownedPyramid u8;
    ASSERT_TRUE(allocPyramid(&u8.p, 5, 5, 4, pyramidTypeU8, 1, 0));
    fillLevel0<uint8_t>(u8.p, [](int x, int y, int) { return uint8_t(10 * y + x); });
    // At (0,0) the kept samples are 0, 1, 10 and 11, with weights 1/4, 1/8, 1/8 and 1/16. Their
    // weighted sum is 2.0625.
    buildPyramid(&u8.p, 0);
    // (0,0): 2.0625 / (9/16) = 3.67; (1,0): 4 / (3/4) = 5.33; (0,1): 15.25 / (3/4) = 20.33;
    // (1,1) inner: 22. Truncated.
    const uint8_t* l1 = levelData<uint8_t>(u8.p, 1);
    EXPECT_EQ(std::vector<int>(l1, l1 + 4), (std::vector<int>{ 3, 5, 20, 22 }));
    // Level 2 from a 2x2 level sees only its pixel (0,0).
    EXPECT_EQ(levelData<uint8_t>(u8.p, 2)[0], 3);
    // Level 3 is 0 x 0, yet it is still marked up to date.
    for (int i = 1; i < 4; ++i)
        EXPECT_EQ(u8.p.levels[i].upToDate, 1);

    // One-channel float keeps the unnormalised sums.
    ownedPyramid f;
    ASSERT_TRUE(allocPyramid(&f.p, 5, 5, 3, pyramidTypeF32, 1, 0));
    fillLevel0<float>(f.p, [](int x, int y, int) { return float(10 * y + x); });
    buildPyramid(&f.p, 0);
    const float* f1 = levelData<float>(f.p, 1);
    EXPECT_EQ(std::vector<float>(f1, f1 + 4), (std::vector<float>{ 2.0625f, 4.0f, 15.25f, 22.0f }));
    // Level 2 keeps only pixel (0,0) times its weight of 1/4, since a one-channel float level is
    // not renormalised.
    EXPECT_EQ(levelData<float>(f.p, 2)[0], 2.0625f / 4);
}

TEST(PyramidBuild, HandCheckedSevenByThreeRgb)
{
    // v = 100x + 1000y + c; level 1 is 3x1, rows 0 and 1 take part (weights 1/2, 1/4).
    ownedPyramid o;
    ASSERT_TRUE(allocPyramid(&o.p, 7, 3, 2, pyramidTypeU16, 3, 0));
    fillLevel0<uint16_t>(o.p, [](int x, int y, int c) { return uint16_t(100 * x + 1000 * y + c); });
    buildPyramid(&o.p, 0);
    const uint16_t* l1 = levelData<uint16_t>(o.p, 1);
    // x = 0 uses columns 0, 1 (mean 1/3); x = 1 columns 1..3; x = 2 columns 3..5.
    const int expected[3] = { 366, 533, 733 };
    for (int x = 0; x < 3; ++x)
        for (int c = 0; c < 3; ++c)
            EXPECT_EQ(l1[x * 3 + c], expected[x] + c) << "x " << x << " c " << c;
}

TEST(PyramidBuild, ConstantImageKeepsItsValueExceptOneChannelFloatBorders)
{
    ownedPyramid rgba;
    // Multi-channel and integer levels are renormalised by the kept weights, so a constant stays
    // exactly 54321 at every level, borders included.
    ASSERT_TRUE(allocPyramid(&rgba.p, 64, 48, 5, pyramidTypeU16, 4, 0));
    fillLevel0<uint16_t>(rgba.p, [](int, int, int) { return uint16_t(54321); });
    buildPyramid(&rgba.p, 0);
    for (int n = 1; n < 5; ++n) {
        const uint16_t* d = levelData<uint16_t>(rgba.p, n);
        const size_t samples = size_t(rgba.p.levels[n].width) * rgba.p.levels[n].height * 4;
        for (size_t i = 0; i < samples; ++i)
            ASSERT_EQ(d[i], 54321) << "level " << n << " sample " << i;
    }

    ownedPyramid mono;
    ASSERT_TRUE(allocPyramid(&mono.p, 64, 48, 2, pyramidTypeF32, 1, 0));
    fillLevel0<float>(mono.p, [](int, int, int) { return 16.0f; });
    buildPyramid(&mono.p, 0);
    const float* d = levelData<float>(mono.p, 1);
    // One-channel float keeps the raw sums. An edge pixel loses a quarter of its weight, 16 * 3/4
    // = 12, and a corner loses 7/16, 16 * 9/16 = 9. The last column and row lose their outer
    // neighbours because W-1 and H-1 are excluded.
    const int w = 32, h = 24;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const bool edgeX = x == 0 || x == w - 1, edgeY = y == 0 || y == h - 1;
            const float expected = (edgeX && edgeY) ? 9.0f : (edgeX || edgeY) ? 12.0f : 16.0f;
            ASSERT_EQ(d[y * w + x], expected) << x << "," << y;
        }
}

TEST(PyramidBuild, WidthTwoUsesOnlyColumnZero)
{
    ownedPyramid o;
    ASSERT_TRUE(allocPyramid(&o.p, 2, 6, 2, pyramidTypeU16, 1, 0));
    // Column 1 is huge; it must not leak into level 1.
    fillLevel0<uint16_t>(o.p, [](int x, int y, int) { return uint16_t(x == 0 ? 100 * (y + 1) : 60000); });
    buildPyramid(&o.p, 0);
    const uint16_t* l1 = levelData<uint16_t>(o.p, 1);
    // Rows of level 0 that take part: 0..4. y=0: rows 0,1 (1/2,1/4) -> 133;
    // y=1: rows 1..3 -> 300; y=2: rows 3,4 (1/4,1/2) -> 466.
    EXPECT_EQ(std::vector<int>(l1, l1 + 3), (std::vector<int>{ 133, 300, 466 }));
}

TEST(PyramidBuild, LeavesLevelsAboveAndBeyondAlone)
{
    ownedPyramid o;
    ASSERT_TRUE(allocPyramid(&o.p, 16, 16, 3, pyramidTypeU8, 1, 0));
    fillLevel0<uint8_t>(o.p, [](int, int, int) { return uint8_t(200); });
    std::memset(o.p.levels[1].data, 9, levelBytes(o.p, 1));
    std::memset(o.p.levels[2].data, 9, levelBytes(o.p, 2));

    // With 3 levels and no excess, building from level 2, from 5 or from -1 does nothing and
    // leaves the flags stale.
    buildPyramid(&o.p, 2); // k + 1 >= T
    buildPyramid(&o.p, 5);
    buildPyramid(&o.p, -1);
    EXPECT_EQ(levelData<uint8_t>(o.p, 1)[0], 9);
    EXPECT_EQ(levelData<uint8_t>(o.p, 2)[0], 9);
    EXPECT_EQ(o.p.levels[1].upToDate, 0);
    EXPECT_EQ(o.p.levels[2].upToDate, 0);

    buildPyramid(&o.p, 1); // only level 2, from the stale level 1
    EXPECT_EQ(levelData<uint8_t>(o.p, 1)[0], 9);
    EXPECT_EQ(levelData<uint8_t>(o.p, 2)[0], 9);
    EXPECT_EQ(o.p.levels[1].upToDate, 0);
    EXPECT_EQ(o.p.levels[2].upToDate, 1);

    // A level without data keeps its flag; the one below it is not built from nothing.
    void* level1 = o.p.levels[1].data;
    o.p.levels[1].data = nullptr;
    o.p.levels[2].upToDate = 0;
    // Level 1 has no data, so nothing is built and both flags stay 0.
    buildPyramid(&o.p, 0);
    EXPECT_EQ(o.p.levels[1].upToDate, 0);
    EXPECT_EQ(o.p.levels[2].upToDate, 0);
    o.p.levels[1].data = level1;

    // An unknown sample type computes nothing but still marks the levels.
    o.p.sampleType = 3;
    buildPyramid(&o.p, 0);
    EXPECT_EQ(levelData<uint8_t>(o.p, 1)[0], 9);
    EXPECT_EQ(o.p.levels[1].upToDate, 1);
    EXPECT_EQ(o.p.levels[2].upToDate, 1);
}

namespace {

template <typename T>
T randomSample(std::mt19937& rng)
{
    // Floats range below zero and above the 16-bit maximum, and the integer types use their full
    // range, so both truncation and signed values are exercised.
    if constexpr (std::is_same<T, float>::value)
        return std::uniform_real_distribution<float>(-2.0f, 70000.0f)(rng);
    else
        return T(std::uniform_int_distribution<int>(std::numeric_limits<T>::min(),
                                                    std::numeric_limits<T>::max())(rng));
}

template <typename T>
void checkAgainstReference(int sampleType, int channels, int w, int h, int levels, int excess)
{
    // The seed is derived from the layout, so each case is repeatable.
    std::mt19937 rng(uint32_t(w * 131 + h * 7 + channels + sampleType));
    ownedPyramid built, expected;
    ASSERT_TRUE(allocPyramid(&built.p, w, h, levels, sampleType, channels, excess));
    ASSERT_TRUE(allocPyramid(&expected.p, w, h, levels, sampleType, channels, excess));
    const size_t samples = size_t(w) * h * channels;
    for (size_t i = 0; i < samples; ++i)
        levelData<T>(built.p, 0)[i] = levelData<T>(expected.p, 0)[i] = randomSample<T>(rng);
    referenceBuild<T>(expected.p);

    // One thread and at least four are tried: the result must not depend on how the work is split
    // between threads.
    const int many = std::max(4, omp_get_num_procs());
    for (int threads : { 1, many }) {
        omp_set_num_threads(threads);
        // Filling with 0xA5 before each build makes any byte the build skipped differ from the
        // reference.
        for (int n = 1; n < levels + excess; ++n)
            std::memset(built.p.levels[n].data, 0xA5, levelBytes(built.p, n));
        buildPyramid(&built.p, 0);
        for (int n = 1; n < levels + excess; ++n)
            ASSERT_EQ(std::memcmp(built.p.levels[n].data, expected.p.levels[n].data, levelBytes(built.p, n)), 0)
                << "type " << sampleType << ", " << channels << " channels, " << w << "x" << h << ", level " << n
                << ", " << threads << " threads";
    }
    // Restores one thread per processor for the tests that run later.
    omp_set_num_threads(omp_get_num_procs());
}

} // namespace

TEST(PyramidBuild, EqualsTheDirectDefinitionForEveryLayout)
{
    // The sizes mix odd and even sides, plus 7 x 3 and 3 x 9, whose lower levels shrink to zero
    // width or height. Each uses 4 levels and 1 excess level.
    const std::pair<int, int> sizes[] = { { 301, 203 }, { 256, 190 }, { 7, 3 }, { 3, 9 } };
    for (auto s : sizes)
        for (int ch : { 1, 3, 4 }) {
            checkAgainstReference<uint8_t>(pyramidTypeU8, ch, s.first, s.second, 4, 1);
            checkAgainstReference<uint16_t>(pyramidTypeU16, ch, s.first, s.second, 4, 1);
            checkAgainstReference<int16_t>(pyramidTypeS16, ch, s.first, s.second, 4, 1);
            checkAgainstReference<float>(pyramidTypeF32, ch, s.first, s.second, 4, 1);
        }
}

TEST(PyramidUpsample, EightBitOneChannelOnly)
{
    ownedPyramid o;
    ASSERT_TRUE(allocPyramid(&o.p, 5, 4, 2, pyramidTypeU8, 1, 0));
    // Level 0 starts at 1 so that pixels the upsample does not touch stay visible.
    std::memset(o.p.levels[0].data, 1, levelBytes(o.p, 0));
    // Level 1 is 2x2: 10 20 / 30 41.
    const uint8_t l1[4] = { 10, 20, 30, 41 };
    std::memcpy(o.p.levels[1].data, l1, 4);
    upsamplePyramidLevel(&o.p, 1);
    const uint8_t* d = levelData<uint8_t>(o.p, 0);
    // Rows 0-1 and columns 0-1 copy their source; (2..3, 2..3) mean 101/4 = 25;
    // column 4 has source column 2, outside level 1, so it stays.
    const int expected[4][5] = { { 10, 10, 20, 20, 1 }, { 10, 10, 20, 20, 1 }, { 30, 30, 25, 25, 1 },
                                 { 30, 30, 25, 25, 1 } };
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 5; ++x)
            EXPECT_EQ(d[y * 5 + x], expected[y][x]) << x << "," << y;

    ownedPyramid wrong;
    ASSERT_TRUE(allocPyramid(&wrong.p, 4, 4, 2, pyramidTypeU16, 1, 0));
    levelData<uint16_t>(wrong.p, 1)[0] = 77;
    // A 16-bit pyramid is not upsampled, so level 0 keeps its zero fill.
    upsamplePyramidLevel(&wrong.p, 1);
    EXPECT_EQ(levelData<uint16_t>(wrong.p, 0)[0], 0);
}
