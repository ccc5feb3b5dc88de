/*
 * Checks the filter kernels by filling their parameter records by hand and calling their thread
 * entry points: the one-channel, RGB and float bilateral passes, the separable convolution, the
 * median, the sample-target balance, the unsharp-mask phases and the 8-bit levels. Results are
 * compared either with a direct evaluation written in the test or with pinned numbers traced from
 * the formulas. Multi-strip runs build one record per strip with stripRecords and hand them to
 * runStrips. The shared counters progressCurrent, stopWorkersRequested and breakRequested are read
 * or set around some calls, and both flags are put back to 0 before a test ends.
 */
#include <gtest/gtest.h>

#include "app/globals.h"
#include "core/kernels/blur.h"
#include "core/kernels/filters.h"
#include "core/strips.h"

#include <QThread>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

namespace {

// Repeats each value into the three channels, so {5, 7} becomes the two grey pixels {5, 5, 5, 7,
// 7, 7}.
std::vector<uint16_t> grayImage(const std::vector<int>& values)
{
    std::vector<uint16_t> img;
    for (int v : values)
        img.insert(img.end(), {uint16_t(v), uint16_t(v), uint16_t(v)});
    return img;
}

// The mask-smoothing tables: Gaussian spatial weights (radius 24) and
// exp(-12.5 (d/65535)^2) range weights.
struct bilateralTables_t {
    // Indexed by the absolute tap offset; the constructor normalises the 64 entries to sum to 1.
    std::vector<double> spatial = std::vector<double>(64);
    // Indexed by d * d / 65535 for a sample difference d, so 65536 entries reach d = 65535.
    std::vector<double> range = std::vector<double>(65536);
    // The first tap offset whose normalised weight drops below 0.005, capped at 63; the test below
    // pins it at 24.
    int radius = 0;
    bilateralTables_t()
    {
        double sum = 0.0;
        // The assignment stores the raw Gaussian and adds it to the sum in one step.
        for (int l = 0; l < 64; ++l)
            sum += spatial[l] = std::exp(-0.005 * l * l);
        for (int l = 0; l < 64; ++l)
            spatial[l] /= sum;
        while (radius < 63 && spatial[radius] >= 0.005)
            ++radius;
        for (int j = 0; j < 65536; ++j)
            range[j] = std::exp(-j * 0.00019073777370870524);
    }
};

// Direct evaluation of the one-channel bilateral, position by position.
std::vector<uint16_t> referenceBilateral(const std::vector<uint16_t>& src, int w, int h, int direction, int r,
                                         double opacity, const double* spatial, const double* range)
{
    // Same size as the source; every position is written, so no fill value is needed.
    std::vector<uint16_t> out(src.size());
    // Direction 0 walks rows (line is y, pos is x); direction 1 walks columns (line is x, pos is
    // y).
    auto at = [&](int line, int pos) -> size_t {
        return direction == 0 ? size_t(line) * w + pos : size_t(pos) * w + line;
    };
    const int lines = direction == 0 ? h : w;
    const int len = direction == 0 ? w : h;
    for (int line = 0; line < lines; ++line) {
        for (int c = 0; c < len; ++c) {
            const int x = src[at(line, c)];
            double s = 0.0, t = 0.0;
            for (int l = -r; l <= r; ++l) {
                // Taps beyond the line's ends are skipped, not mirrored; dividing by t rescales
                // the remaining weights.
                if (c + l < 0 || c + l >= len)
                    continue;
                const int n = src[at(line, c + l)];
                const int d = std::min(std::abs(n - x), 65535);
                // The range index truncates, e.g. d = 1000 gives 1000000 / 65535 = 15.26, so index
                // 15.
                const double wt = spatial[std::abs(l)] * range[int(double(d) * d * (1.0 / 65535))];
                s += (n / 65535.0) * wt;
                t += wt;
            }
            // t is positive because the centre tap always contributes spatial[0] * range[0], both
            // nonzero with these tables.
            double v = s * 65535 / t;
            v = std::min(std::max(v, 0.0), 65535.0);
            // Blend toward the smoothed value by opacity; the int conversion truncates toward
            // zero, as the kernel must too for exact equality.
            out[at(line, c)] = uint16_t(int((v - x) * opacity + x));
        }
    }
    return out;
}

template <typename P>
std::vector<P> stripRecords(const P& base, int lines, int count)
{
    std::vector<P> recs(count, base);
    for (int k = 0; k < count; ++k) {
        const stripRange_t s = stripRange(lines, count, k);
        recs[k].first = s.start;
        recs[k].last = s.end;
    }
    return recs;
}

} // namespace

// Both radii, both directions and one or several strips must give the same bytes as the direct
// evaluation, and progress must advance once per line.
TEST(KernelsFilters, BilateralMatchesDirectEvaluationForAnyStripCount)
{
    const int w = 37, h = 23;
    std::mt19937 rng(7);
    std::vector<uint16_t> src(size_t(w) * h);
    for (auto& v : src)
        v = uint16_t(rng() % 65536);
    bilateralTables_t tab;
    ASSERT_EQ(tab.radius, 24);
    // At least two strips, so the split path runs even on one core.
    const int threads = std::max(2, QThread::idealThreadCount());
    for (int radius : {tab.radius, 5}) for (int direction : {0, 1}) {
        const auto expected = referenceBilateral(src, w, h, direction, radius, 0.7, tab.spatial.data(),
                                                 tab.range.data());
        for (int count : {1, threads}) {
            std::vector<uint16_t> dst(src.size(), 0);
            _bilateral_threadParams_t base;
            base.direction = direction;
            base.src = src.data();
            base.dst = dst.data();
            base.width = w;
            base.height = h;
            base.opacity = 0.7;
            base.radius = radius;
            base.spatial = tab.spatial.data();
            base.range = tab.range.data();
            // A line is a row for direction 0 and a column for direction 1, hence h or w lines.
            auto recs = stripRecords(base, direction == 0 ? h : w, count);
            const uint64_t before = progressCurrent.load();
            runStrips(recs.data(), count, &_bilateral);
            // The counter rises by the line count summed over all strips, whatever the strip
            // count.
            EXPECT_EQ(progressCurrent.load() - before, uint64_t(direction == 0 ? h : w));
            EXPECT_EQ(dst, expected) << "radius " << radius << " direction " << direction << " strips " << count;
        }
    }
}

// With either stop flag already raised, the kernel still finishes the line it is on and then
// returns: one progress step and only the first line written.
TEST(KernelsFilters, BilateralStopsAfterCurrentLineOnStopOrBreak)
{
    const int w = 16, h = 12;
    std::vector<uint16_t> src(size_t(w) * h);
    // Deterministic values below 60000, so the output does not depend on a random seed.
    for (size_t i = 0; i < src.size(); ++i)
        src[i] = uint16_t((i * 7919) % 60000);
    bilateralTables_t tab;
    for (int flag : {0, 1}) {
        for (int direction : {0, 1}) {
            std::vector<uint16_t> dst(src.size(), 12345);
            _bilateral_threadParams_t p;
            p.direction = direction;
            p.src = src.data();
            p.dst = dst.data();
            p.width = w;
            p.height = h;
            p.first = 0;
            p.last = direction == 0 ? h : w;
            p.radius = 3;
            p.spatial = tab.spatial.data();
            p.range = tab.range.data();
            (flag == 0 ? stopWorkersRequested : breakRequested).store(1);
            const uint64_t before = progressCurrent.load();
            _bilateral(&p);
            // Cleared straight after the call; left raised, these shared flags would cut short
            // every later kernel run.
            stopWorkersRequested.store(0);
            breakRequested.store(0);
            EXPECT_EQ(progressCurrent.load() - before, 1u);
            const auto full = referenceBilateral(src, w, h, direction, 3, 1.0, tab.spatial.data(), tab.range.data());
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w; ++x) {
                    const size_t i = size_t(y) * w + x;
                    const bool firstLine = direction == 0 ? y == 0 : x == 0;
                    // Every line after the first keeps the fill 12345.
                    EXPECT_EQ(dst[i], firstLine ? full[i] : 12345) << x << "," << y;
                }
        }
    }
}

TEST(KernelsFilters, BilateralRGBMatchesDirectEvaluation)
{
    const int w = 37, h = 23;
    std::mt19937 rng(9);
    std::vector<uint16_t> src(size_t(w) * h * 3);
    for (auto& v : src)
        v = uint16_t(rng() % 65536);
    // A flat patch, so exact zero differences occur too.
    for (int i = 0; i < 40; ++i)
        src[i] = 30000;
    std::vector<double> spatial(64), lumRange(65536), colRange(65536);
    // Not normalised; the kernel divides by the summed weights, so a constant scale cancels.
    for (int l = 0; l < 64; ++l)
        spatial[l] = std::exp(-0.5 * l * l / 30.0);
    for (int j = 0; j < 65536; ++j) {
        // Luminance weights fall off faster than chroma weights, so the two sums differ.
        lumRange[j] = std::exp(-j * 0.0003);
        colRange[j] = std::exp(-j * 0.00004);
    }
    const double opacity = 0.6;
    for (int radius : {2, 24}) {
        for (int direction : {0, 1}) {
            // Direct evaluation, position by position.
            std::vector<uint16_t> expected(src.size());
            const int lines = direction == 0 ? h : w;
            const int len = direction == 0 ? w : h;
            auto px = [&](int line, int pos) -> size_t {
                return (direction == 0 ? size_t(line) * w + pos : size_t(pos) * w + line) * 3;
            };
            auto lum = [&](size_t i) {
                // Luma from the 0.299 / 0.587 / 0.114 weights, capped at 65535.
                return std::min(0.299 * src[i] + 0.587 * src[i + 1] + 0.114 * src[i + 2], 65535.0);
            };
            for (int line = 0; line < lines; ++line)
                for (int c = 0; c < len; ++c) {
                    const size_t ic = px(line, c);
                    const double yc = lum(ic);
                    double sy = 0, tl = 0, scb = 0, scr = 0, tc = 0;
                    for (int l = -radius; l <= radius; ++l) {
                        if (c + l < 0 || c + l >= len)
                            continue;
                        const size_t in = px(line, c + l);
                        const double R = src[in], G = src[in + 1], B = src[in + 2];
                        const double yn = lum(in);
                        const double d = std::min(std::fabs(yn - yc), 65535.0);
                        // Same truncated d * d / 65535 index as the one-channel pass, with d taken
                        // on luminance.
                        const int k = int(d * d / 65535);
                        // Luma and chroma share the index k from the luminance difference but read
                        // different range tables.
                        const double wL = spatial[std::abs(l)] * lumRange[k];
                        const double wC = spatial[std::abs(l)] * colRange[k];
                        sy += yn * wL;
                        tl += wL;
                        // Cb and Cr of each neighbour, without an offset, weighted by the chroma
                        // weight.
                        scb += (-0.1687 * R - 0.3313 * G + 0.5 * B) * wC;
                        scr += (0.5 * R - 0.4187 * G - 0.0813 * B) * wC;
                        tc += wC;
                    }
                    const double y = sy / tl, cb = scb / tc, cr = scr / tc;
                    // Back to RGB from the smoothed Y, Cb and Cr.
                    const double out[3] = {y + 1.402 * cr, y - 0.34414 * cb - 0.71414 * cr, y + 1.772 * cb};
                    for (int ch = 0; ch < 3; ++ch) {
                        const double v = std::min(std::max(out[ch], 0.0), 65535.0);
                        // Per-channel blend with the source at the given opacity, truncated.
                        expected[ic + ch] = uint16_t(int((v - src[ic + ch]) * opacity + src[ic + ch]));
                    }
                }
            // One strip and five strips must both give the direct result.
            for (int count : {1, 5}) {
                std::vector<uint16_t> dst(src.size(), 0);
                _bilateral_threadParams_t base;
                base.direction = direction;
                base.src = src.data();
                base.dst = dst.data();
                base.width = w;
                base.height = h;
                base.opacity = opacity;
                base.radius = radius;
                // One spatial table serves both luma and chroma.
                base.lumSpatial = base.colSpatial = spatial.data();
                base.lumRange = lumRange.data();
                base.colRange = colRange.data();
                auto recs = stripRecords(base, lines, count);
                runStrips(recs.data(), count, &_bilateralRGB);
                EXPECT_EQ(dst, expected) << "radius " << radius << " direction " << direction << " strips " << count;
            }
        }
    }
}

TEST(KernelsFilters, BilateralRGBKeepsFlatColoursAndSeparatesByLuminance)
{
    // Left half dark red, right half bright blue-white; range weights cut at a
    // small luminance difference, so nothing crosses the edge.
    const int w = 12, h = 3;
    std::vector<uint16_t> src;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            if (x < 6)
                src.insert(src.end(), {20000, 5000, 3000});
            else
                src.insert(src.end(), {50000, 52000, 60000});
        }
    // Every tap within the radius weighs the same.
    std::vector<double> spatial(64, 1.0), range(65536, 0.0);
    for (int k = 0; k < 100; ++k)
        range[k] = 1.0;
    for (double opacity : {0.0, 1.0}) {
        for (int direction : {0, 1}) {
            std::vector<uint16_t> dst(src.size(), 0);
            _bilateral_threadParams_t p;
            p.direction = direction;
            p.src = src.data();
            p.dst = dst.data();
            p.width = w;
            p.height = h;
            p.first = 0;
            p.last = direction == 0 ? h : w;
            p.opacity = opacity;
            p.radius = 4;
            p.lumSpatial = p.colSpatial = spatial.data();
            p.lumRange = p.colRange = range.data();
            _bilateralRGB(&p);
            for (size_t i = 0; i < src.size(); ++i) {
                // Opacity 0 returns the source exactly; at opacity 1 the YCbCr round trip and
                // truncation allow up to 2 counts of error.
                if (opacity == 0.0)
                    EXPECT_EQ(dst[i], src[i]);
                else
                    EXPECT_NEAR(dst[i], src[i], 2) << i;
            }
        }
    }
}

TEST(KernelsFilters, BilateralFloatSmoothsChromaOnlyAndSurvivesNonFiniteGuides)
{
    const int w = 10, h = 2;
    std::vector<float> src;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            if (x < 5)
                src.insert(src.end(), {1000.0f, 100.0f + 10 * ((x + y) % 2), 200.0f});
            else
                src.insert(src.end(), {50000.0f, 30000.0f, 40000.0f});
        }
    std::vector<double> spatial(64, 1.0), range(65536, 0.0);
    for (int k = 0; k < 100; ++k)
        range[k] = 1.0;
    std::vector<float> dst(src.size(), -1.0f);
    _bilateral_f_threadParams_t p;
    p.direction = 0;
    p.src = src.data();
    p.dst = dst.data();
    p.rangeScale = 1000.0f;
    p.width = w;
    p.height = h;
    p.first = 0;
    p.last = h;
    p.radius = 5;
    p.colSpatial = spatial.data();
    p.colRange = range.data();
    _bilateral_f(&p);
    for (int i = 0; i < w * h; ++i) {
        // Channel 0 keeps the fill -1, so the pass writes only channels 1 and 2.
        EXPECT_EQ(dst[i * 3], -1.0f) << "channel 0 is not written";
        const bool left = (i % w) < 5;
        if (!left) {
            EXPECT_EQ(dst[i * 3 + 1], 30000.0f);
            EXPECT_EQ(dst[i * 3 + 2], 40000.0f);
        } else {
            // Neighbours 100 and 110 on the left side: their means, nothing from the right.
            EXPECT_GE(dst[i * 3 + 1], 100.0f);
            EXPECT_LE(dst[i * 3 + 1], 110.0f);
            EXPECT_EQ(dst[i * 3 + 2], 200.0f);
        }
    }

    // NaN and infinite guides and a zero range scale still give sample values.
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    // Four pixels whose guides are NaN, +infinity, -infinity and 5, with channels 1 and 2 between
    // 500 and 1200.
    std::vector<float> odd = {nan, 500, 600, inf, 700, 800, -inf, 900, 1000, 5, 1100, 1200};
    std::vector<float> out(odd.size(), 0.0f);
    for (float scale : {1000.0f, 0.0f}) {
        // Copied from p, so radius 5 and the flat tables carry over.
        _bilateral_f_threadParams_t q = p;
        q.src = odd.data();
        q.dst = out.data();
        q.rangeScale = scale;
        q.width = 4;
        q.height = 1;
        q.first = 0;
        q.last = 1;
        _bilateral_f(&q);
        for (int i = 0; i < 4; ++i)
            for (int ch = 1; ch < 3; ++ch) {
                EXPECT_TRUE(std::isfinite(out[i * 3 + ch]));
                // Outputs must stay within the samples' range, as weighted means over the row
                // would.
                EXPECT_GE(out[i * 3 + ch], 500.0f);
                EXPECT_LE(out[i * 3 + ch], 1200.0f);
            }
    }
}

TEST(KernelsFilters, SeparableConvolutionTapsAndModes)
{
    // One row of ten gray pixels 0, 1000, ..., 9000.
    std::vector<int> ramp;
    for (int x = 0; x < 10; ++x)
        ramp.push_back(x * 1000);
    // One row of ten grey pixels 0, 1000, ..., 9000.
    const auto row = grayImage(ramp);
    struct tapCase_t {
        std::vector<double> kernel;
        int radius;
        int column;
        int expected;
    };
    // From these cases, the taps run from -radius to radius - 1, are clipped to the line, take
    // their weight from kernel[|offset|] and are divided by the summed weights, e.g. column 0 with
    // {2, 1, 1, 1}: (2 * 0 + 1000 + 2000) / 4 = 750.
    const tapCase_t cases[] = {
        {{1, 1, 1, 1}, 3, 0, 1000}, // taps 0..2 only
        {{1, 1, 1, 1}, 3, 5, 4500}, // taps 2..7, never +3
        {{1, 1, 1, 1}, 3, 9, 7500}, // taps 6..9
        {{2, 1, 1, 1}, 3, 0, 750},  // divided by the weights used (4)
        {{1, 1}, 1, 4, 3500},       // radius 1: taps -1, 0
    };
    for (const auto& c : cases) {
        // Row pass on the row and column pass on its transpose give the same.
        for (int direction : {0, 1}) {
            // The column pass blends into what dst already holds, so it starts from the row; with
            // amount 1 only the mean remains.
            std::vector<uint16_t> dst = direction == 0 ? std::vector<uint16_t>(row.size(), 0) : row;
            _separableConvolution3_threadParams_t p;
            p.mode = 0;
            p.direction = direction;
            p.src = row.data();
            p.dst = dst.data();
            // A 10 x 1 row and a 1 x 10 column share one memory layout, so the same buffer serves
            // both directions.
            p.width = direction == 0 ? 10 : 1;
            p.height = direction == 0 ? 1 : 10;
            p.first = 0;
            p.last = 1;
            p.amount = 1.0;
            p.kernel = c.kernel.data();
            p.radius = c.radius;
            _separableConvolution3(&p);
            for (int ch = 0; ch < 3; ++ch)
                EXPECT_EQ(dst[c.column * 3 + ch], c.expected)
                    << "radius " << c.radius << " column " << c.column << " direction " << direction;
        }
    }

    // Radius 0 leaves the line alone.
    {
        // Prefilled with 7, so any write at radius 0 would show.
        std::vector<uint16_t> dst(row.size(), 7);
        const double k[] = {1.0};
        _separableConvolution3_threadParams_t p;
        p.src = row.data();
        p.dst = dst.data();
        p.width = 10;
        p.height = 1;
        p.first = 0;
        p.last = 1;
        p.kernel = k;
        p.radius = 0;
        _separableConvolution3(&p);
        EXPECT_EQ(dst, std::vector<uint16_t>(row.size(), 7));
    }

    // Column pass of a 1 x 4 column whose blurred copy is flat at 10000.
    const std::vector<uint16_t> blurred = grayImage({10000, 10000, 10000, 10000});
    const double ones[] = {1, 1, 1, 1};
    // Takes the image by value and returns the changed copy, so each call starts fresh.
    auto columnPass = [&](int mode, double amount, double threshold, std::vector<uint16_t> image) {
        _separableConvolution3_threadParams_t p;
        p.mode = mode;
        p.direction = 1;
        p.src = blurred.data();
        p.dst = image.data();
        p.width = 1;
        p.height = 4;
        p.first = 0;
        p.last = 1;
        p.amount = amount;
        p.threshold = threshold;
        p.kernel = ones;
        p.radius = 2;
        _separableConvolution3(&p);
        return image;
    };
    // Blend: trunc(image * (1 - a) + mean * a).
    EXPECT_EQ(columnPass(0, 0.25, 0, grayImage({20001, 0, 10000, 65535})),
              grayImage({17500, 2500, 10000, 51651}));
    // Sharpen: the difference of 300 per channel lies exactly at the threshold
    // and stays; 600 and -600 are sharpened by (1 - (x - t)) * amount; the
    // result is limited to 65535.
    const double t = 900 * 5.08634063223214e-06;
    // For 600 the change is 600 * (1 - (x - t)) = 597.25, so 11197, and for -600 it is 9400 -
    // 597.25 = 8802.75, truncated to 8802.
    EXPECT_EQ(columnPass(1, 1.0, t, grayImage({10300, 10600, 9400, 10000})), grayImage({10300, 11197, 8802, 10000}));
    // A difference of 55000 at threshold 0 pushes 65000 past 65535, so the result is limited.
    EXPECT_EQ(columnPass(1, 1.0, 0.0, grayImage({65000, 10000, 10000, 10000}))[0], 65535);
    EXPECT_EQ(columnPass(1, 1.0, 0.0, grayImage({10000, 10000, 10000, 10000})), grayImage({10000, 10000, 10000, 10000}));
}

TEST(KernelsFilters, MedianRules)
{
    // A full 3 x 3 window shape, and one that keeps only the centre.
    std::vector<uint8_t> full(9, 1);
    std::vector<uint8_t> centreOnly(9, 0);
    centreOnly[4] = 1;
    struct medianCase_t {
        const char* what;
        int w, h;
        std::vector<int> gray;
        const std::vector<uint8_t>* shape;
        double threshold;
        double opacity;
        int x, y;
        // -1 means the pixel must keep the fill 4242.
        int expected; // -1: not written
    };
    // Traced: the 2 x 2 corner window sorts to {1000, 2000, 3000, 60000}, index 2 is 3000; opacity
    // 0.5 gives (1000 - 60000) * 0.5 + 60000 = 30500.
    const medianCase_t cases[] = {
        {"window of 4 takes index 2", 2, 2, {60000, 1000, 2000, 3000}, &full, 0.1, 1.0, 0, 0, 3000},
        {"spike replaced by median", 3, 3, {1000, 1000, 1000, 1000, 60000, 1000, 1000, 1000, 1000}, &full, 0.1, 1.0, 1, 1, 1000},
        {"opacity blends", 3, 3, {1000, 1000, 1000, 1000, 60000, 1000, 1000, 1000, 1000}, &full, 0.1, 0.5, 1, 1, 30500},
        {"equal to neighbours' mean", 3, 3, {1000, 3000, 1000, 3000, 2000, 3000, 1000, 3000, 1000}, &full, 0.0, 1.0, 1, 1, -1},
        {"below threshold", 3, 3, {1000, 1000, 1000, 1000, 7000, 1000, 1000, 1000, 1000}, &full, 0.1, 1.0, 1, 1, -1},
        {"centre only", 3, 3, {1000, 1000, 1000, 1000, 60000, 1000, 1000, 1000, 1000}, &centreOnly, -1.0, 1.0, 1, 1, -1},
    };
    for (const auto& c : cases) {
        const auto src = grayImage(c.gray);
        // Prefilled with 4242 so an unwritten pixel can be told apart.
        std::vector<uint16_t> dst(src.size(), 4242);
        _median_threadParams_t p;
        p.src = src.data();
        p.dst = dst.data();
        p.width = c.w;
        p.height = c.h;
        p.firstRow = 0;
        p.lastRow = c.h;
        p.opacity = c.opacity;
        p.threshold = c.threshold;
        p.shape = c.shape->data();
        p.radius = 1;
        _median(&p);
        // Only the case's pixel is checked.
        const size_t i = (size_t(c.y) * c.w + c.x) * 3;
        for (int ch = 0; ch < 3; ++ch)
            EXPECT_EQ(dst[i + ch], c.expected < 0 ? 4242 : c.expected) << c.what;
    }
}

TEST(KernelsFilters, SampleTargetBalance)
{
    // All samples 0: only the way back to 16 bits shows, 88 values one lower.
    std::vector<uint16_t> img(65536 * 3);
    // Pixel v is grey v, so the 256 x 256 image holds every 16-bit value once.
    for (int v = 0; v < 65536; ++v)
        img[v * 3] = img[v * 3 + 1] = img[v * 3 + 2] = uint16_t(v);
    _sampleTargetBalance_threadParams_t p;
    p.image = img.data();
    p.width = 256;
    p.height = 256;
    p.firstRow = 0;
    p.lastRow = 256;
    p.opacity = 0.8;
    // Only the targets are set; the samples keep the record's own values.
    for (int c = 0; c < 3; ++c)
        for (int z = 0; z < 3; ++z)
            p.target[c][z] = 0.5;
    _sampleTargetBalance(&p);
    int lower = 0;
    for (int v = 0; v < 65536; ++v) {
        for (int ch = 0; ch < 3; ++ch) {
            const int out = img[v * 3 + ch];
            // Each channel must come back as v or v - 1.
            ASSERT_TRUE(out == v || out == v - 1) << v;
        }
        lower += img[v * 3] == v - 1;
    }
    EXPECT_EQ(lower, 88);
    for (int v : {33, 37, 41})
        EXPECT_EQ(img[v * 3], v - 1);

    // Shadows divide by the sample, highlights by the sample plus 0.01.
    struct balanceCase_t {
        int gray;
        int zone;
        double sample, target;
        int expected;
    };
    const balanceCase_t cases[] = {
        {6553, 0, 0.2, 0.4, 11861},  // 0.19 a + 0.81 * 2 a
        {65535, 2, 0.5, 0.5, 64250}, // 0.5 / 0.51
        {65535, 2, 0.5, 0.0, 65535}, // target 0: off
    };
    for (const auto& c : cases) {
        auto one = grayImage({c.gray});
        _sampleTargetBalance_threadParams_t q;
        q.image = one.data();
        q.width = 1;
        q.height = 1;
        q.firstRow = 0;
        q.lastRow = 1;
        q.opacity = 1.0;
        for (int ch = 0; ch < 3; ++ch) {
            // Only the case's zone is set; the other zones keep their defaults.
            q.sample[ch][c.zone] = c.sample;
            q.target[ch][c.zone] = c.target;
        }
        _sampleTargetBalance(&q);
        for (int ch = 0; ch < 3; ++ch)
            EXPECT_NEAR(one[ch], c.expected, 1) << c.gray << " zone " << c.zone;
    }
}

TEST(KernelsFilters, UnsharpMaskPhasesAndSigma)
{
    // Phase 0: (mean in single precision)^(1/2.2) * 32767, limited; non-positive
    // or NaN means give 0.
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // Six pixels whose channel means are 1, 0.5, 8, -1, NaN and 0.
    const std::vector<float> px = {1, 1, 1, 0.5f, 0.5f, 0.5f, 8, 8, 8, -1, -1, -1, nan, 0, 0, 0, 0, 0};
    std::vector<int16_t> plane(6, 99);
    std::vector<uint16_t> copy(6, 99);
    _unsharpMaskThreadParams_t rec;
    rec.first = 0;
    rec.last = 6;
    rec.src = px.data();
    rec.plane = plane.data();
    rec.copy = copy.data();
    _unsharpMask(0, &rec);
    // 0.5^(1/2.2) * 32767 = 23911; 8 is limited to 32767; -1, NaN and 0 give 0.
    const std::vector<int16_t> expectedL = {32767, 23911, 32767, 0, 0, 0};
    EXPECT_EQ(plane, expectedL);
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(copy[i], uint16_t(expectedL[i]));

    // Phase 1 with a copy: (copy - plane) * 2.5, truncated and limited.
    struct phase1Case_t {
        int copy, plane, expected;
    };
    const phase1Case_t cases[] = {
        {20000, 0, 32767}, {0, 20000, -32768}, {1100, 1000, 250}, {1001, 1000, 2}, {1000, 1001, -2}, {500, 500, 0},
    };
    for (const auto& c : cases) {
        int16_t pl = int16_t(c.plane);
        uint16_t cp = uint16_t(c.copy);
        // Fields in order: first, last, source, plane, copy.
        _unsharpMaskThreadParams_t r1{0, 1, px.data(), &pl, &cp};
        _unsharpMask(1, &r1);
        EXPECT_EQ(pl, c.expected) << c.copy << " - " << c.plane;
    }
    // Phase 1 without a copy recomputes L unlimited: 8^(1/2.2) * 32767 - 0 is far above.
    {
        int16_t pl[2] = {30000, 0};
        // Starts at the third sample, so the two pixels are 0.5 and 8.
        _unsharpMaskThreadParams_t r1{0, 2, px.data() + 3, pl, nullptr};
        _unsharpMask(1, &r1);
        // (23911.x - 30000) * 2.5 stays within range, so no limit applies.
        EXPECT_EQ(pl[0], int16_t(int((std::pow(0.5, 0.45454545454545453) * 32767 - 30000) * 2.5)));
        // 8^(1/2.2) * 32767 is far above 32767 before the difference, and the product is then
        // limited.
        EXPECT_EQ(pl[1], 32767);
    }

    // The whole pass: phase 0, the recursive blur with sigma sqrt(min(w, h) * strength / 600), phase 1.
    const int w = 41, h = 29;
    std::mt19937 rng(3);
    std::uniform_real_distribution<float> dist(0.0f, 1.5f);
    std::vector<float> hdr(size_t(w) * h * 3);
    for (auto& v : hdr)
        v = dist(rng);
    std::vector<int16_t> got(size_t(w) * h);
    unsharpMask(2400, 6000, hdr.data(), got.data(), nullptr, w, 1.0, h, false);
    std::vector<int16_t> want(size_t(w) * h);
    // The same three steps run by hand over every pixel for comparison.
    _unsharpMaskThreadParams_t all{0, int64_t(w) * h, hdr.data(), want.data(), nullptr};
    _unsharpMask(0, &all);
    // sigma 2: the blur run by hand on the phase-0 plane.
    recursiveBlur16(reinterpret_cast<uint16_t*>(want.data()), w, h, false, 2.0);
    // No copy here, so phase 1 recomputes luminance from the source.
    _unsharpMask(1, &all);
    EXPECT_EQ(got, want);
}

TEST(KernelsFilters, ApplyLevels8)
{
    std::vector<uint8_t> buf(256);
    for (int v = 0; v < 256; ++v)
        buf[v] = uint8_t(v);
    // Black 0.1 and white 0.9 map to 25.5 and 229.5 on the 8-bit scale.
    applyLevels8(buf.data(), 256, 0.1, 0.9);
    for (int v = 0; v < 256; ++v) {
        if (v <= 26)
            EXPECT_EQ(buf[v], 0) << v;
        else if (v >= 230)
            EXPECT_EQ(buf[v], 255) << v;
        else
            EXPECT_EQ(buf[v], int((v - 25.5) / 0.8)) << v;
    }
    // (27 - 25.5) / 0.8 = 1.875 truncates to 1, and (229 - 25.5) / 0.8 = 254.375 to 254.
    EXPECT_EQ(buf[27], 1);
    EXPECT_EQ(buf[229], 254);

    // Black equal to white: a hard step, no undefined conversion.
    for (int v = 0; v < 256; ++v)
        buf[v] = uint8_t(v);
    // Both levels at 127.5, so values up to 127 go to 0 and the rest to 255.
    applyLevels8(buf.data(), 256, 0.5, 0.5);
    for (int v = 0; v < 256; ++v)
        EXPECT_EQ(buf[v], v < 128 ? 0 : 255) << v;
}

// Both unsharp phases through the gamma levels against the formula itself:
// random colours, greys within a few float steps of both ends of every
// level, zeros, negatives, NaN, infinity and extremes, each against blurred
// values across the whole range (the limits of the difference included).
TEST(KernelsFilters, UnsharpLevelsEqualTheFormula)
{
    unsharpLevels_t levels;
    // Builds the table the fast phase-0 path reads; the test stops if that fails.
    ASSERT_TRUE(makeUnsharpLevels(&levels, 3));
    std::vector<float> rgb;
    auto grey = [&](float y) { rgb.insert(rgb.end(), {y, y, y}); };
    std::mt19937 rng(21);
    std::uniform_real_distribution<float> any(0.0f, 2.5f);
    for (int i = 0; i < 50000; ++i)
        rgb.insert(rgb.end(), {any(rng), any(rng), any(rng)});
    // Reads the 32-bit pattern as a float, steps three floats toward zero, then adds six greys
    // stepping upward, so values just below and on each bound are covered.
    auto around = [&](uint32_t bits) {
        float y;
        std::memcpy(&y, &bits, sizeof(y));
        for (int s = 0; s < 3; ++s)
            y = std::nextafter(y, 0.0f);
        for (int s = 0; s < 6; ++s, y = std::nextafter(y, 4.0f))
            grey(y);
    };
    // The low bound of every level and the high bound of all but the top one.
    for (int k = 0; k <= unsharpLevels_t::top; ++k) {
        around(levels.span[size_t(k)].lo);
        if (k < unsharpLevels_t::top)
            around(levels.span[size_t(k)].hi);
    }
    const float inf = std::numeric_limits<float>::infinity();
    for (float y : {0.0f, -0.0f, -1.0f, 1e-30f, 1e-45f, 1.0f, 2.1f, 3e38f, inf, -inf,
                    std::numeric_limits<float>::quiet_NaN()})
        grey(y);
    // One colour with a negative channel, whose mean is not a grey's.
    rgb.insert(rgb.end(), {1.0f, -2.0f, 0.5f});
    const int64_t count = int64_t(rgb.size() / 3);
    std::vector<int16_t> exact(static_cast<size_t>(count)), fast(static_cast<size_t>(count));
    std::vector<uint16_t> exactCopy(exact.size()), fastCopy(exact.size());
    // No levels pointer, so the formula is evaluated directly; q passes the levels and takes the
    // table path.
    _unsharpMaskThreadParams_t p{0, count, rgb.data(), exact.data(), exactCopy.data()};
    _unsharpMask(0, &p);
    _unsharpMaskThreadParams_t q{0, count, rgb.data(), fast.data(), fastCopy.data(), &levels};
    _unsharpMask(0, &q);
    // Stops here on a mismatch, since phase 1 below starts from these planes.
    ASSERT_EQ(fast, exact);
    EXPECT_EQ(fastCopy, exactCopy);

    // Phase 1 recomputes the luminance against any blurred value.
    std::uniform_int_distribution<int> blurred(0, 32767);
    for (int i = 0; i < int(count); ++i) {
        // Every fourth pixel gets 0, the next 32767 and the other two random values, so both
        // limits of the difference occur.
        const int pick = i % 4;
        exact[size_t(i)] = int16_t(pick == 0 ? 0 : pick == 1 ? 32767 : blurred(rng));
    }
    fast = exact;
    // Without copies both phase-1 runs recompute luminance, one by formula and one through the
    // levels.
    p.copy = q.copy = nullptr;
    _unsharpMask(1, &p);
    _unsharpMask(1, &q);
    EXPECT_EQ(fast, exact);
}
