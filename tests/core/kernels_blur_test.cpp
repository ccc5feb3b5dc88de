// Recursive blur, Gaussian mask blur, mask growth and box downsampling.
#include <gtest/gtest.h>

#include "core/kernels/blur.h"
#include "core/kernels/downsample.h"
#include "core/kernel_test_util.h"

#include <omp.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <random>
#include <vector>

namespace {

using kerneltest::forThreadCounts;
using kerneltest::randomBuffer;

// ---- direct forms, walked in the documented order --------------------------

void refRecursiveBlur16(uint16_t* buf, int w, int hgt, bool extend, double sigma)
{
    // The direct form filters each row forward and then backward, then each column down and then
    // up, and finally copies the edge columns inward. Any sigma that puts e outside (0, 1) returns
    // with the buffer untouched. That covers 0, negative values and NaN, since every comparison
    // with NaN is false.
    const double e = std::exp(-0.9802581434685472 / sigma);
    if (!(e > 0 && e < 1))
        return;
    // g is the feedback weight in 16-bit fixed point. With h = 65535 - g, the two weights sum to
    // one less than 65536, so each step rounds down. At sigma 0.1, e squared times 65536 truncates
    // to 0 and the filter is skipped.
    const uint32_t g = static_cast<uint32_t>(e * e * 65536.0);
    if (g == 0)
        return;
    const uint32_t h = 65535 - g;
    int s = 0, t = w - 1;
    if (extend) {
        // Extend walks r = int(2.5 sigma) samples past each end, clamped so wrapped indexes stay
        // in the row. For w = 8 and sigma 4, r = 10, s is clamped from -10 to -7 and t from 17 to
        // 14.
        const int r = static_cast<int>(2.5 * sigma);
        s = -r;
        t = w - 1 + r;
        if (r > w - 1)
            s = 1 - w;
        if (t > 2 * (w - 1))
            t = 2 * (w - 1);
    }
    for (int y = 0; y < hgt; ++y) {
        uint16_t* p = buf + y * w;
        // Indexes past either end wrap by w - 1, not by w.
        auto rd = [&](int j) -> uint32_t { return j < 0 ? p[j + (w - 1)] : j > w - 1 ? p[j - (w - 1)] : p[j]; };
        // The filter is seeded from the first sample it walks.
        uint32_t m = rd(s);
        for (int j = s; j <= t; ++j) {
            m = (h * rd(j) + g * m) >> 16;
            // Row passes write only columns 1..w-2; the two end columns come from the final copy.
            // The backward pass reads what the forward pass wrote.
            if (j >= 1 && j <= w - 2)
                p[j] = static_cast<uint16_t>(m);
        }
        m = rd(t);
        for (int j = t; j >= s; --j) {
            m = (h * rd(j) + g * m) >> 16;
            if (j >= 1 && j <= w - 2)
                p[j] = static_cast<uint16_t>(m);
        }
    }
    // Column passes start at x = 1, since column 0 is overwritten by the final copy anyway.
    for (int x = 1; x < w; ++x) {
        uint32_t m = buf[x];
        // Down writes rows 0..hgt-2 and up writes rows hgt-1..1, so a single row is left as the
        // row passes made it.
        for (int y = 0; y <= hgt - 2; ++y) {
            m = (h * buf[y * w + x] + g * m) >> 16;
            buf[y * w + x] = static_cast<uint16_t>(m);
        }
        m = buf[(hgt - 1) * w + x];
        for (int y = hgt - 1; y >= 1; --y) {
            m = (h * buf[y * w + x] + g * m) >> 16;
            buf[y * w + x] = static_cast<uint16_t>(m);
        }
    }
    for (int y = 0; y < hgt; ++y) {
        buf[y * w] = buf[y * w + 1];
        buf[y * w + w - 1] = buf[y * w + w - 2];
    }
}

// The direct form is separable: a horizontal pass goes into scratch and a vertical pass goes back
// into the mask. Taps outside the image are left out and their weight is taken off the divisor, so
// a constant mask stays constant at the edges. The integer division truncates.
void refGaussianBlurMask(uint8_t* mask, uint8_t* scratch, int w, int h, int radius)
{
    std::vector<int64_t> k(2 * radius + 1);
    const double c = 1.0 / (radius * 0.12249999999999998 * 2 * radius);
    int64_t K = 0;
    for (int j = -radius; j <= radius; ++j)
        K += k[j + radius] = static_cast<int64_t>(std::exp(-double(j * j) * c) * 256);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            int64_t sum = 0, outside = 0;
            for (int j = -radius; j <= radius; ++j) {
                if (x + j < 0 || x + j >= w)
                    outside += k[j + radius];
                else
                    sum += mask[y * w + x + j] * k[j + radius];
            }
            // For radius 1 and a single 255, this gives 255 * 256 / 264 = 247 in the centre and
            // 255 * 4 / 264 = 3 beside it. The column pass then gives 247 * 256 / 264 = 239.
            scratch[y * w + x] = static_cast<uint8_t>(sum / (K - outside));
        }
    for (int x = 0; x < w; ++x)
        for (int y = 0; y < h; ++y) {
            int64_t sum = 0, outside = 0;
            for (int j = -radius; j <= radius; ++j) {
                if (y + j < 0 || y + j >= h)
                    outside += k[j + radius];
                else
                    sum += scratch[(y + j) * w + x] * k[j + radius];
            }
            mask[y * w + x] = static_cast<uint8_t>(sum / (K - outside));
        }
}

// The direct form box-averages each channel over factor x factor blocks. The output size rounds
// up, and a partial last block averages only the samples inside the image. Each result is clamped
// to 0..65535 and truncated.
std::vector<uint16_t> refDownsample16(int factor, int w, int h, const std::vector<uint16_t>& src)
{
    // W is computed in float and H in double; both round up, so w 10 with factor 3 gives 4.
    const int W = static_cast<int>(std::ceil(float(w) / float(factor)));
    const int H = static_cast<int>(std::ceil(double(h) / factor));
    std::vector<uint16_t> out(size_t(W) * H * 3);
    for (int Y = 0; Y < H; ++Y)
        for (int X = 0; X < W; ++X)
            for (int c = 0; c < 3; ++c) {
                double sum = 0;
                int outside = 0;
                for (int y = Y * factor; y < Y * factor + factor; ++y)
                    for (int x = X * factor; x < X * factor + factor; ++x) {
                        if (x >= w || y >= h)
                            ++outside;
                        else
                            sum += src[(size_t(y) * w + x) * 3 + c];
                    }
                const double v = sum * (1.0 / (factor * factor - outside));
                out[(size_t(Y) * W + X) * 3 + c] = static_cast<uint16_t>(std::min(65535.0, std::max(0.0, v)));
            }
    return out;
}

// ---- recursive blur -------------------------------------------------------------

// A 3 x 1 row 0, 65535, 0 comes out as (h * ((h * 65535) >> 16)) >> 16 in every
// sample with h = 65535 - g: forward writes the middle once, backward once more.
TEST(RecursiveBlur16, FeedbackWeightFromSigma)
{
    struct row_t {
        double sigma;
        uint32_t g;
    };
    // The g values are those the kernel must derive for sigma 1 and 4. Any other rounding of g
    // changes the expected sample.
    for (const row_t& r : {row_t{1.0, 9226}, row_t{4.0, 40143}}) {
        uint16_t buf[3] = {0, 65535, 0};
        recursiveBlur16(buf, 3, 1, false, r.sigma);
        const uint32_t h = 65535 - r.g;
        const uint16_t expected = static_cast<uint16_t>((h * ((h * 65535u) >> 16)) >> 16);
        for (uint16_t v : buf)
            EXPECT_EQ(v, expected) << "sigma " << r.sigma;
    }
}

TEST(RecursiveBlur16, NoOpWhenWeightVanishesOrSizeTooSmall)
{
    const auto original = randomBuffer<uint16_t>(37 * 23, 5, 65535);
    // 0.1, 0, -2 and NaN each reach one of the early returns.
    for (double sigma : {0.1, 0.0, -2.0, std::nan("")}) {
        auto buf = original;
        recursiveBlur16(buf.data(), 37, 23, true, sigma);
        EXPECT_EQ(buf, original) << "sigma " << sigma;
    }
    auto buf = original;
    // Width 1 leaves no interior column for the passes to write.
    recursiveBlur16(buf.data(), 1, 23, false, 4.0);
    EXPECT_EQ(buf, original);
}

TEST(RecursiveBlur16, ConstantImageLosesAFewUnits)
{
    struct row_t {
        uint16_t value;
        double sigma;
        int lo, hi;
    };
    // With 1000, h * 1000 + g * 1000 = 65535000, and shifting right by 16 gives 999, so each pass
    // takes about one unit and the values end at 996 or 997. Near full scale, 65535 loses 4 to 24
    // units at sigma 10.
    const row_t rows[] = {{1000, 1, 996, 997}, {1000, 4, 996, 997}, {1000, 10, 996, 997}, {65535, 10, 65511, 65531}};
    for (const row_t& r : rows) {
        std::vector<uint16_t> buf(40 * 30, r.value);
        recursiveBlur16(buf.data(), 40, 30, false, r.sigma);
        const auto mm = std::minmax_element(buf.begin(), buf.end());
        EXPECT_GE(*mm.first, r.lo) << r.value << " sigma " << r.sigma;
        EXPECT_LE(*mm.second, r.hi) << r.value << " sigma " << r.sigma;
    }
}

TEST(RecursiveBlur16, MatchesDirectFormAndCopiesEdgeColumns)
{
    struct row_t {
        int w, h;
        bool extend;
        double sigma;
    };
    // The rows cover both walks: width 8 where extend clamps, sigma 20 reaching past the row, a
    // wide short image, width 2 with no interior column, and a single row.
    const row_t rows[] = {{37, 23, false, 2.6}, {37, 23, true, 4.0}, {8, 23, true, 4.0}, {37, 23, true, 20.0},
                          {300, 9, false, 20.0}, {2, 5, true, 1.0}, {37, 1, false, 3.0}};
    for (const row_t& r : rows) {
        const auto original = randomBuffer<uint16_t>(size_t(r.w) * r.h, 17, 65535);
        auto expected = original;
        refRecursiveBlur16(expected.data(), r.w, r.h, r.extend, r.sigma);
        // The result must be the same at one thread and at every processor.
        forThreadCounts([&](int threads) {
            auto buf = original;
            recursiveBlur16(buf.data(), r.w, r.h, r.extend, r.sigma);
            EXPECT_EQ(buf, expected) << r.w << "x" << r.h << " sigma " << r.sigma << " threads " << threads;
            for (int y = 0; y < r.h; ++y) {
                EXPECT_EQ(buf[y * r.w], buf[y * r.w + 1]);
                EXPECT_EQ(buf[y * r.w + r.w - 1], buf[y * r.w + r.w - 2]);
            }
        });
    }
}

// The extended walk wraps around and changes the result near both ends.
TEST(RecursiveBlur16, ExtendWalksPastTheRowEnds)
{
    const auto original = randomBuffer<uint16_t>(37 * 23, 3, 65535);
    auto plain = original;
    auto extended = original;
    recursiveBlur16(plain.data(), 37, 23, false, 4.0);
    recursiveBlur16(extended.data(), 37, 23, true, 4.0);
    EXPECT_NE(plain, extended);
}

// ---- Gaussian mask blur and growth ------------------------------------------

TEST(GaussianBlurMask, SinglePixelResponse)
{
    // The scratch row shows the kernel: 4, 256, 4 (sum 264) and 4, 92, 256, 92, 4 (448).
    struct row_t {
        int radius;
        std::vector<int> scratchRow; // centre row, columns centre - 2 .. centre + 2
        std::vector<int> maskCross;  // centre, left, right, up, down, diagonal
    };
    // For radius 2, the centre is 255 * 256 / 448 = 145, the next tap 255 * 92 / 448 = 52 and the
    // outer one 255 * 4 / 448 = 2.
    const row_t rows[] = {{1, {0, 3, 247, 3, 0}, {239, 2, 2, 3, 3, 0}},
                          {2, {2, 52, 145, 52, 2}, {82, 29, 29, 29, 29, 10}}};
    for (const row_t& r : rows) {
        const int w = 9, h = 9, c = 4;
        std::vector<uint8_t> mask(w * h, 0), scratch(w * h, 0);
        mask[c * w + c] = 255;
        gaussianBlurMask(mask.data(), scratch.data(), w, h, r.radius);
        for (int d = -2; d <= 2; ++d)
            EXPECT_EQ(scratch[c * w + c + d], r.scratchRow[d + 2]) << "radius " << r.radius << " offset " << d;
        EXPECT_EQ(mask[c * w + c], r.maskCross[0]);
        EXPECT_EQ(mask[c * w + c - 1], r.maskCross[1]);
        EXPECT_EQ(mask[c * w + c + 1], r.maskCross[2]);
        EXPECT_EQ(mask[(c - 1) * w + c], r.maskCross[3]);
        EXPECT_EQ(mask[(c + 1) * w + c], r.maskCross[4]);
        EXPECT_EQ(mask[(c - 1) * w + c - 1], r.maskCross[5]);
        EXPECT_EQ(mask[(c + 1) * w + c + 1], r.maskCross[5]);
    }
}

TEST(GaussianBlurMask, ConstantMaskStaysConstant)
{
    for (int radius : {1, 2, 5, 8, 30}) {
        for (uint8_t value : {1, 200, 255}) {
            std::vector<uint8_t> mask(37 * 23, value), scratch(37 * 23);
            gaussianBlurMask(mask.data(), scratch.data(), 37, 23, radius);
            EXPECT_TRUE(std::all_of(mask.begin(), mask.end(), [&](uint8_t v) { return v == value; }))
                << "radius " << radius << " value " << int(value);
        }
    }
}

TEST(GaussianBlurMask, MatchesDirectForm)
{
    struct row_t {
        int w, h, radius;
    };
    for (const row_t& r : {row_t{37, 23, 1}, row_t{37, 23, 3}, row_t{37, 23, 8}, row_t{37, 23, 20},
                           row_t{1, 23, 2}, row_t{101, 3, 7}, row_t{37, 23, 1000}}) {
        const auto original = randomBuffer<uint8_t>(size_t(r.w) * r.h, 11, 255);
        auto expected = original;
        std::vector<uint8_t> refScratch(original.size());
        refGaussianBlurMask(expected.data(), refScratch.data(), r.w, r.h, r.radius);
        forThreadCounts([&](int threads) {
            auto mask = original;
            std::vector<uint8_t> scratch(original.size());
            gaussianBlurMask(mask.data(), scratch.data(), r.w, r.h, r.radius);
            EXPECT_EQ(mask, expected) << r.w << "x" << r.h << " radius " << r.radius << " threads " << threads;
            // Scratch is compared too, so the kernel's row pass must leave the same intermediate.
            EXPECT_EQ(scratch, refScratch);
        });
    }
}

TEST(GaussianBlurMask, RadiusBelowOneLeavesMaskUnchanged)
{
    const auto original = randomBuffer<uint8_t>(37 * 23, 2, 255);
    for (int radius : {0, -3}) {
        auto mask = original;
        std::vector<uint8_t> scratch(mask.size());
        gaussianBlurMask(mask.data(), scratch.data(), 37, 23, radius);
        EXPECT_EQ(mask, original);
        // The same radii leave the mask unchanged under expandMask as well.
        expandMask(mask.data(), 128, scratch.data(), 37, 23, radius);
        EXPECT_EQ(mask, original);
    }
}

TEST(ExpandMask, SinglePixelGrowsIntoPlus)
{
    const int w = 7, h = 7, c = 3;
    std::vector<uint8_t> mask(w * h, 0), scratch(w * h);
    mask[c * w + c] = 255;
    // Radius 1 turns a single 255 into a plus shape of the given value 128. The diagonals and
    // everything else stay 0.
    expandMask(mask.data(), 128, scratch.data(), w, h, 1);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const bool plus = (x == c && std::abs(y - c) <= 1) || (y == c && std::abs(x - c) <= 1);
            EXPECT_EQ(mask[y * w + x], plus ? 128 : 0) << x << "," << y;
        }
}

// ---- downsampling ---------------------------------------------------------------

TEST(DownsampleImage16, PartialBlocksAverageOnlyTheirSamples)
{
    const int w = 10, h = 7;
    std::vector<uint16_t> src(w * h * 3);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            for (int c = 0; c < 3; ++c)
                src[(y * w + x) * 3 + c] = static_cast<uint16_t>(1000 * x + 100 * y + c);
    // dst starts at 0xFFFF, so any output left unwritten fails a check.
    std::vector<uint16_t> dst(4 * 3 * 3, 0xFFFF);
    downsampleImage16(3, w, h, src.data(), dst.data());
    auto at = [&](int X, int Y, int c) { return dst[(Y * 4 + X) * 3 + c]; };
    // Last column: source column 9 alone; middle rows 3..5 (n = 3), corner (9, 6) alone.
    EXPECT_EQ(at(3, 0, 0), 9000 + 100);
    EXPECT_EQ(at(3, 1, 1), 9000 + 400 + 1);
    EXPECT_EQ(at(3, 2, 2), 9000 + 600 + 2);
    // Full block: columns 0..2, rows 0..2.
    EXPECT_EQ(at(0, 0, 0), 1000 + 100);
    // The exact checks above agree with the direct form for the whole 4 x 3 result.
    EXPECT_EQ(dst, refDownsample16(3, w, h, src));
}

TEST(DownsampleImage16, MatchesDirectForm)
{
    struct row_t {
        int w, h, factor;
    };
    // Factor 1 is a plain copy, factor 40 makes one pixel from the whole image, and 64 x 48 at
    // factor 4 has only full blocks.
    for (const row_t& r : {row_t{37, 23, 5}, row_t{37, 23, 1}, row_t{37, 23, 40}, row_t{64, 48, 4}}) {
        const auto src = randomBuffer<uint16_t>(size_t(r.w) * r.h * 3, 23, 65535);
        const auto expected = refDownsample16(r.factor, r.w, r.h, src);
        forThreadCounts([&](int threads) {
            std::vector<uint16_t> dst(expected.size());
            downsampleImage16(r.factor, r.w, r.h, src.data(), dst.data());
            EXPECT_EQ(dst, expected) << r.w << "x" << r.h << " factor " << r.factor << " threads " << threads;
        });
    }
    // 37/5 and 23/5 round up to 8 and 5. Full-scale white stays 65535 exactly, unlike in the
    // recursive blur.
    std::vector<uint16_t> white(37 * 23 * 3, 65535), dst(8 * 5 * 3);
    downsampleImage16(5, 37, 23, white.data(), dst.data());
    EXPECT_TRUE(std::all_of(dst.begin(), dst.end(), [](uint16_t v) { return v == 65535; }));
}

TEST(DownsampleFloatImage, ScaleConversionAndNonFiniteSamples)
{
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct row_t {
        const char* name;
        bool xyY;
        double scale;
        float px[4][3]; // 2 x 2 block
        uint16_t expected[3];
    };
    const row_t rows[] = {
        {"plain, scale 2", false, 2.0, {{0.25f, 0.1f, 0}, {0.25f, 0.1f, 0}, {0.25f, 0.1f, 0}, {0.25f, 0.1f, 0}},
         {32767, 13107, 0}},
        {"above range", false, 2.0, {{1, 1, 1}, {1, 1, 1}, {1, 1, 1}, {1, 1, 1}}, {65535, 65535, 65535}},
        {"NaN to 0, Inf to the bounds", false, 1.0, {{nan, inf, -inf}, {0, 0, 0}, {0, 0, 0}, {0, 0, 0}},
         {0, 65535, 0}},
        // One bright sample clipped to white, three without chromaticity: black but counted.
        {"xyY, y below 1e-5", true, 2.0, {{0.3127f, 0.329f, 5.0f}, {0.3f, 0.0f, 1.0f}, {0.3f, 9e-6f, 1.0f},
                                          {0.3f, nan, 1.0f}}, {32767, 32767, 32767}},
    };
    for (const row_t& r : rows) {
        // dst starts at 1, so a channel left untouched shows up.
        uint16_t dst[3] = {1, 1, 1};
        // Factor 2 on a 2 x 2 block gives one output pixel. In the first row, 0.25 * 2 * 65535 =
        // 32767.5 truncates to 32767, and 0.1 * 2 * 65535 gives 13107.
        downsampleFloatImage(2, r.xyY, 2, 2, &r.px[0][0], dst, r.scale);
        for (int c = 0; c < 3; ++c)
            EXPECT_EQ(dst[c], r.expected[c]) << r.name << " channel " << c;
    }
}

TEST(DownsampleFloatImage, PartialBlocksAndThreadCounts)
{
    const int w = 10, h = 7;
    std::vector<float> src(w * h * 3);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            for (int c = 0; c < 3; ++c)
                src[(y * w + x) * 3 + c] = (x * 10 + y + c) / 200.0f;
    // first keeps the one-thread output, and the run at more threads must equal it.
    std::vector<uint16_t> first;
    forThreadCounts([&](int threads) {
        std::vector<uint16_t> dst(4 * 3 * 3);
        downsampleFloatImage(3, false, w, h, src.data(), dst.data(), 2.0);
        // The corner averages source (9, 6) alone.
        EXPECT_EQ(dst[(2 * 4 + 3) * 3 + 0], static_cast<uint16_t>(double(96 / 200.0f) * 2.0 * 65535.0));
        if (first.empty())
            first = dst;
        else
            EXPECT_EQ(dst, first) << "threads " << threads;
    });
}

} // namespace
