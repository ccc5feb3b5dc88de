// The correction engine and the automatic crop, on photos in a project's
// temporary-file store. Geometry is checked against grids "distorted" by
// inverting the engine's own mapping.
#include <gtest/gtest.h>

#include "app/globals.h"
#include "app/log.h"
#include "core/project.h"
#include "core/pyramid.h"
#include "core/tempstore.h"
#include "core/threadcount.h"
#include "lens/lenscalib.h"
#include "lens/lenscorrectionworker.h"
#include "lens/lenscrop.h"

#include "common/test_util.h"
#include "core/project_fixture.h"

#include <QTemporaryFile>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <random>
#include <vector>

namespace {

using image_t = std::vector<uint16_t>;

// Base for every calibration below: a reset record with crop ratio 1 and aspect ratio 1.5, the
// ratio of the 1500×1000, 300×200 and 240×160 frames the tests use.
lensCalibData_t noCorrection()
{
    lensCalibData_t c;
    resetLensCalibData(&c);
    c.cropRatio = 1.0;
    c.lens.aspectRatio = 1.5;
    return c;
}

// Distortion only, model 0, with fixed ptlens coefficients.
lensCalibData_t ptlensEf24()
{
    lensCalibData_t c = noCorrection();
    c.lens.enabled = true;
    c.lens.model = 0;
    c.lens.ptlens.a = 0.015298;
    c.lens.ptlens.b = -0.039413;
    c.lens.ptlens.c = 0.0;
    return c;
}

// Distortion only, model 1, with one coefficient.
lensCalibData_t poly3(double k1)
{
    lensCalibData_t c = noCorrection();
    c.lens.enabled = true;
    c.lens.model = 1;
    c.lens.poly3.k1 = k1;
    return c;
}

// Distortion only, model 2, with two coefficients.
lensCalibData_t poly5(double k1, double k2)
{
    lensCalibData_t c = noCorrection();
    c.lens.enabled = true;
    c.lens.model = 2;
    c.lens.poly5.k1 = k1;
    c.lens.poly5.k2 = k2;
    return c;
}

// TCA only, model 0. distortedGrid multiplies channel 0's radial scale by kr and channel 2's by
// kb, and leaves channel 1 alone.
lensCalibData_t linearTca(double kr, double kb)
{
    lensCalibData_t c = noCorrection();
    c.tca.enabled = true;
    c.tca.model = 0;
    c.tca.linear.kr = kr;
    c.tca.linear.kb = kb;
    return c;
}

// The two levels lie far apart and below 65535, so a line pixel stands well above the background
// after rounding to uint16_t.
constexpr double gridBackground = 5000.0;
constexpr double gridLine = 60000.0;

// Coverage of the pixel box [p - 0.5, p + 0.5] by 2 px wide lines every 50 px.
double lineCoverage(double p)
{
    // Lines are centred on multiples of 50 and span nearest ± 1. The overlap of that span with the
    // pixel box is the coverage: p = 50 gives 1, p = 51 gives 0.5 (50.5 to 51) and p = 52 gives 0.
    const double nearest = std::round(p / 50.0) * 50.0;
    const double lo = std::max(p - 0.5, nearest - 1.0), hi = std::min(p + 0.5, nearest + 1.0);
    return std::max(0.0, hi - lo);
}

double gridValue(double x, double y)
{
    // Taking the maximum of both coverages, not their sum, keeps crossings at the line level. A
    // half-covered pixel such as x = 51 gets 5000 + 55000 × 0.5 = 32500.
    return gridBackground + (gridLine - gridBackground) * std::max(lineCoverage(x), lineCoverage(y));
}

// The input whose correction is the straight grid: each input pixel takes
// the grid at the position the engine maps onto it (scale f per channel).
image_t distortedGrid(int w, int h, const lensCalibData_t& calib, double fx, double fy)
{
    // The centre is a fraction of the frame truncated to whole pixels, e.g. 1500 × 0.45 = 675.
    const int cx = int(w * fx), cy = int(h * fy);
    // rs.k turns a pixel distance into the radius that lensDistortionFactor is given.
    const lensRadiusScale_t rs = lensRadiusScale(w, h, &calib);
    image_t img(size_t(w) * h * 3);
    // With the centre inside the frame, no pixel lies farther from it than the diagonal. The extra
    // 2 px keep the table index i + 1 in range.
    const double maxD = std::hypot(double(w), double(h)) + 2.0;
    constexpr double step = 0.05;
    for (int ch = 0; ch < 3; ++ch) {
        // Radial scale for this channel: the distortion factor at distance d, times kr for channel
        // 0 or kb for channel 2 when the linear TCA model is on.
        auto scale = [&](double d) {
            double t = 1.0;
            if (calib.tca.enabled && calib.tca.model == 0 && ch != 1)
                t = ch == 0 ? calib.tca.linear.kr : calib.tca.linear.kb;
            return t * lensDistortionFactor(&calib, d * rs.k);
        };
        // The mapping is radial: tabulate the inverse of d -> scale(d) * d
        // (Newton steps) and interpolate linearly.
        std::vector<double> inverse(size_t(maxD / step) + 2);
        // dp carries over between entries, so each Newton solve starts from the previous root.
        // That root is close because dq grows by only 0.05 px per entry.
        double dp = 0;
        for (size_t i = 0; i < inverse.size(); ++i) {
            const double dq = i * step;
            // Newton's method on scale(dp)·dp − dq with a central-difference derivative. It stops
            // after 50 steps or once a step is under 1e-12. Entry 0 is skipped and stored as 0.
            for (int it = 0; it < 50 && dq > 0; ++it) {
                const double eps = 1e-4;
                const double g = scale(dp) * dp - dq;
                const double deriv = (scale(dp + eps) * (dp + eps) - scale(dp - eps) * (dp - eps)) / (2 * eps);
                const double next = dp - g / deriv;
                const bool done = std::fabs(next - dp) < 1e-12;
                dp = next;
                if (done)
                    break;
            }
            inverse[i] = dq > 0 ? dp : 0.0;
        }
        // For each input pixel, the table is interpolated at the pixel's distance dq from the
        // centre. This gives the distance d of the point that maps onto the pixel, and the
        // straight grid is sampled at that point along the same direction.
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                const double qx = x - cx, qy = y - cy;
                const double dq = std::sqrt(qx * qx + qy * qy);
                const double at = dq / step;
                const size_t i = size_t(at);
                const double d = inverse[i] + (inverse[i + 1] - inverse[i]) * (at - double(i));
                // The centre pixel has no direction, so it samples the grid at the centre itself.
                const double px = dq > 0 ? cx + qx * d / dq : cx;
                const double py = dq > 0 ? cy + qy * d / dq : cy;
                // Channels are interleaved, three samples per pixel.
                img[(size_t(y) * w + x) * 3 + ch] = uint16_t(std::lround(gridValue(px, py)));
            }
    }
    return img;
}

// Centroid of the line near pos along a row (vertical lines) or a column;
// NaN when the window touches a black border.
double lineCentroid(const image_t& img, int w, int ch, bool vertical, int pos, int other, int halfWindow)
{
    // Pixels next to the black border sample the source's outermost pixels
    // without a neighbour, so a few pixels around the window must be inside.
    const int guard = 3;
    // The height follows from the buffer size at three samples per pixel.
    const int h = int(img.size() / 3 / size_t(w));
    // A pixel of the window or its guard that lies outside the frame, or is zero in this channel,
    // makes the sample unusable.
    for (int i = pos - halfWindow - guard; i <= pos + halfWindow + guard; ++i)
        for (int o = other - guard; o <= other + guard; ++o) {
            const int x = vertical ? i : o, y = vertical ? o : i;
            if (x < 0 || y < 0 || x >= w || y >= h || img[(size_t(y) * w + x) * 3 + ch] == 0)
                return NAN;
        }
    // Centroid of the intensity above background across the window. A window holding only
    // background gives NaN, as a border hit does.
    double sum = 0, weighted = 0;
    for (int i = pos - halfWindow; i <= pos + halfWindow; ++i) {
        const int x = vertical ? i : other, y = vertical ? other : i;
        const double v = img[(size_t(y) * w + x) * 3 + ch];
        const double a = std::max(0.0, v - gridBackground);
        sum += a;
        weighted += a * i;
    }
    return sum > 0 ? weighted / sum : NAN;
}

// Result of gridStraightness: RMS and largest residual over all samples, and the number of lines
// that were fitted.
struct straightness_t {
    double rms = 0;
    double worst = 0;
    int lines = 0;
};

// How far the centroids of every grid line lie from a fitted straight line.
straightness_t gridStraightness(const image_t& img, int w, int h, int ch, int margin, int halfWindow)
{
    straightness_t s;
    double sq = 0;
    int count = 0;
    // Pass 0 scans horizontal lines, with centroids taken down a column at x = o. Pass 1 scans
    // vertical lines, with centroids taken along a row at y = o.
    for (int vertical = 0; vertical < 2; ++vertical) {
        const int along = vertical ? h : w, across = vertical ? w : h;
        // Lines sit at multiples of 50. A line whose window would reach into the margin on either
        // side is skipped.
        for (int pos = 50; pos <= across - 50; pos += 50) {
            if (pos - halfWindow < margin || pos + halfWindow >= across - margin)
                continue;
            std::vector<std::pair<double, double>> pts;
            // Samples are taken every 4 px along the line. Those within 4 px of a crossing (o % 50
            // ≥ 46 or ≤ 4) are skipped, because the perpendicular line would pull the centroid.
            for (int o = margin; o < along - margin; o += 4) {
                if (o % 50 >= 46 || o % 50 <= 4)
                    continue; // crossings
                const double c = lineCentroid(img, w, ch, vertical, pos, o, halfWindow);
                if (!std::isnan(c))
                    pts.push_back({double(o), c});
            }
            // Lines with fewer than 20 usable samples, such as ones lying mostly in the black
            // border, are left out of both the fit and the line count.
            if (pts.size() < 20)
                continue;
            // Least-squares fit of centroid = a + b·o. The residuals from every line are pooled
            // into one RMS.
            double sx = 0, sy = 0, sxx = 0, sxy = 0;
            for (auto& p : pts) {
                sx += p.first;
                sy += p.second;
                sxx += p.first * p.first;
                sxy += p.first * p.second;
            }
            const double n = double(pts.size());
            const double b = (n * sxy - sx * sy) / (n * sxx - sx * sx);
            const double a = (sy - b * sx) / n;
            for (auto& p : pts) {
                const double r = p.second - (a + b * p.first);
                sq += r * r;
                ++count;
                s.worst = std::max(s.worst, std::fabs(r));
            }
            ++s.lines;
        }
    }
    s.rms = count ? std::sqrt(sq / count) : 0;
    return s;
}

class LensEngine : public ProjectFixture {
protected:
    // Thread and core counts are fixed at 8 unless a test changes them, and the shared progress
    // counter is reset.
    void SetUp() override
    {
        ProjectFixture::SetUp();
        setIdealThreadCountForTests(8);
        options->performanceCoreCount = 8;
        progressCurrent = 0;
    }
    // The test hooks are cleared even when a test stopped early, so an injected fault or
    // allocation failure never reaches the next test.
    void TearDown() override
    {
        setTempStoreFaultForTests(nullptr);
        setLensCorrectionAllocFailureForTests(false);
        setIdealThreadCountForTests(0);
        ProjectFixture::TearDown();
    }

    // Each image goes into slot 0 of its photo's temporary store, and ids follow the list order.
    // Project buffers are allocated before the photos are stored, and the preview size is set
    // after.
    processingProject* projectWithPhotos(int w, int h, const std::vector<image_t>& images)
    {
        processingProject* p = makeProject();
        p->width = w;
        p->height = h;
        EXPECT_TRUE(p->allocProjectBuffers());
        for (size_t i = 0; i < images.size(); ++i) {
            imageInfo_t r;
            r.id = int(i);
            r.path = QString("/photos/p%1.tif").arg(i);
            writeSlot(p, &r, images[i], w, h);
            p->photos.append(r);
        }
        EXPECT_TRUE(p->setPreviewSize(w, h));
        return p;
    }
    // The image is copied into a one-level, three-channel 16-bit pyramid. img.size() * 2 is the
    // byte count of its samples.
    static void writeSlot(processingProject* p, imageInfo_t* r, const image_t& img, int w, int h)
    {
        pyramid_t buf;
        ASSERT_TRUE(allocPyramid(&buf, w, h, 1, pyramidTypeU16, 3, 0));
        std::memcpy(buf.levels[0].data, img.data(), img.size() * 2);
        ASSERT_TRUE(p->writeToTempFile(r, 0, &buf));
        freePyramid(&buf);
    }
    // Level 0 of the pyramid points at out, so the read fills the vector directly. The read
    // happens only when the slot has a file of exactly w·h·3·2 bytes. Otherwise an empty vector
    // comes back, which the tests check with empty().
    static image_t readSlot(processingProject* p, int photo, int slot, int w, int h)
    {
        image_t out(size_t(w) * h * 3);
        pyramid_t buf;
        initPyramid(&buf, false);
        makePyramid(&buf, w, h, 1, pyramidTypeU16, 3, false);
        buf.levels[0].data = out.data();
        buf.levels[0].pixelCount = uint64_t(w) * h;
        const bool ok = p->photos[photo].tempFiles[slot] &&
                        p->photos[photo].tempFiles[slot]->size() == qint64(out.size()) * 2 &&
                        p->readFromTempFile(&p->photos[photo], slot, &buf, qint64(out.size()) * 2);
        // Clears the pointer into out before out is returned, so buf no longer refers to it.
        buf.levels[0].data = nullptr;
        if (!ok)
            out.clear();
        return out;
    }

    // finished counts how many times the worker's finished signal fired.
    struct runResult_t {
        bool success = false;
        int finished = 0;
    };
    // The worker keeps a pointer into calibs for each photo index, so the vector is taken by
    // reference and must stay unchanged during the run. setup runs last and can override the
    // centre, crop or hue table.
    runResult_t correct(processingProject* p, std::vector<lensCalibData_t>& calibs,
                        const std::function<void(lensCorrectionWorker&)>& setup = {})
    {
        lensCorrectionWorker worker;
        worker.project = p;
        for (size_t i = 0; i < calibs.size(); ++i)
            worker.calibData[i] = &calibs[i];
        if (setup)
            setup(worker);
        runResult_t r;
        // A functor connected without a context object is called directly, so r.finished is
        // current when doCorrection returns.
        QObject::connect(&worker, &lensCorrectionWorker::finished, [&r]() { ++r.finished; });
        worker.doCorrection();
        r.success = worker.success;
        return r;
    }
};

// A fixed seed gives the same image every time, so results can be compared byte for byte.
image_t noise(int w, int h, int seed)
{
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int> d(0, 65535);
    image_t img(size_t(w) * h * 3);
    for (auto& v : img)
        v = uint16_t(d(rng));
    return img;
}

// Uniform colour, interleaved r, g, b.
image_t flat(int w, int h, uint16_t r, uint16_t g, uint16_t b)
{
    image_t img(size_t(w) * h * 3);
    for (size_t i = 0; i < img.size(); i += 3) {
        img[i] = r;
        img[i + 1] = g;
        img[i + 2] = b;
    }
    return img;
}

} // namespace

// Six cases, each of the three distortion models centred and off-centre. Each input is built so
// that the engine's own mapping should give straight lines at multiples of 50.
TEST_F(LensEngine, DistortionStraightensGrids)
{
    const int w = 1500, h = 1000;
    struct row_t {
        const char* name;
        lensCalibData_t calib;
        double cx, cy;
    };
    const row_t rows[] = {
        {"ptlens EF 24-70 @ 24", ptlensEf24(), 0.5, 0.5},  {"ptlens off-centre", ptlensEf24(), 0.45, 0.55},
        {"poly3 +0.03", poly3(0.03), 0.5, 0.5},            {"poly3 off-centre", poly3(0.03), 0.45, 0.55},
        {"poly5 -0.05/0.02", poly5(-0.05, 0.02), 0.5, 0.5}, {"poly5 off-centre", poly5(-0.05, 0.02), 0.45, 0.55},
    };
    bool firstChecked = false;
    for (const row_t& r : rows) {
        SCOPED_TRACE(r.name);
        const image_t input = distortedGrid(w, h, r.calib, r.cx, r.cy);
        // Only the first input is checked for bending. The 12 px half-window lets the centroid
        // reach lines displaced well beyond 4 px.
        if (!firstChecked) {
            // The input itself is far from straight.
            const straightness_t before = gridStraightness(input, w, h, 1, 30, 12);
            EXPECT_GT(before.worst, 3.0);
            firstChecked = true;
        }
        processingProject* p = projectWithPhotos(w, h, {input});
        std::vector<lensCalibData_t> calibs{r.calib};
        // The correction centre matches the fractions used to build the input, so the inverse
        // mapping cancels the engine's mapping.
        const runResult_t run = correct(p, calibs, [&r](lensCorrectionWorker& wk) {
            wk.lcCenterX = r.cx;
            wk.lcCenterY = r.cy;
        });
        ASSERT_TRUE(run.success);
        EXPECT_EQ(run.finished, 1);
        const image_t out = readSlot(p, 0, 0, w, h);
        ASSERT_FALSE(out.empty());
        // After correction the lines are back in place, so a 4 px half-window is enough.
        const straightness_t after = gridStraightness(out, w, h, 1, 30, 4);
        EXPECT_GE(after.lines, 40);
        EXPECT_LE(after.rms, 0.25);
        EXPECT_LE(after.worst, 0.5);
        // Lines sit where the grid has them.
        EXPECT_NEAR(lineCentroid(out, w, 1, true, 750, 525, 4), 750.0, 0.25);
        // The original stays in slot 1.
        EXPECT_EQ(readSlot(p, 0, 1, w, h), input);
    }
}

TEST_F(LensEngine, ChromaticAberrationChannelsCoincide)
{
    const int w = 1500, h = 1000;
    // Red is scaled by 1.002 and blue by 0.998, so the channels drift apart with distance from the
    // centre and differ most near the left and right edges.
    const lensCalibData_t calib = linearTca(1.002, 0.998);
    const image_t input = distortedGrid(w, h, calib, 0.5, 0.5);
    // Before: red and blue lines near the edge sit about 1.5 px off green.
    EXPECT_GT(std::fabs(lineCentroid(input, w, 0, true, 1400, 525, 4) - lineCentroid(input, w, 2, true, 1400, 525, 4)),
              1.0);
    processingProject* p = projectWithPhotos(w, h, {input});
    std::vector<lensCalibData_t> calibs{calib};
    ASSERT_TRUE(correct(p, calibs).success);
    const image_t out = readSlot(p, 0, 0, w, h);
    ASSERT_FALSE(out.empty());
    double worst = 0;
    // Columns 100 and 400 lie left of the centre and 1100 and 1400 right of it. They are sampled
    // every 37 rows, skipping rows within 5 px of a horizontal line. worst keeps the largest red
    // or blue offset from green.
    for (int pos : {100, 400, 1100, 1400})
        for (int row = 40; row < h - 40; row += 37) {
            if (row % 50 >= 45 || row % 50 <= 5)
                continue;
            const double g = lineCentroid(out, w, 1, true, pos, row, 4);
            worst = std::max({worst, std::fabs(lineCentroid(out, w, 0, true, pos, row, 4) - g),
                              std::fabs(lineCentroid(out, w, 2, true, pos, row, 4) - g)});
        }
    EXPECT_LE(worst, 0.25);
}

TEST_F(LensEngine, VignettingOnFlatGrey)
{
    const int w = 300, h = 200;
    // Photo 0 gets a mild vignetting polynomial. Photo 1 gets a steep one that reaches zero and
    // below near the corners.
    lensCalibData_t calib = noCorrection();
    calib.vignetting.enabled = true;
    calib.vignetting.model = 0;
    calib.vignetting.pa.k1 = -0.3;
    calib.vignetting.pa.k2 = 0.1;
    calib.vignetting.pa.k3 = -0.05;
    lensCalibData_t white = calib;
    white.vignetting.pa.k1 = -2.0; // the polynomial drops below 0 in the corners
    white.vignetting.pa.k2 = white.vignetting.pa.k3 = 0.0;
    processingProject* p = projectWithPhotos(w, h, {flat(w, h, 20000, 20000, 20000), flat(w, h, 20000, 20000, 20000)});
    std::vector<lensCalibData_t> calibs{calib, white};
    ASSERT_TRUE(correct(p, calibs).success);
    const image_t out = readSlot(p, 0, 0, w, h);
    const image_t outWhite = readSlot(p, 1, 0, w, h);
    ASSERT_FALSE(out.empty() || outWhite.empty());
    // rv rebuilds the normalised radius from rs, and g is the reciprocal of 1 + k1 r² + k2 r⁴ + k3
    // r⁶ with photo 0's coefficients.
    const lensRadiusScale_t rs = lensRadiusScale(w, h, &calib);
    int whiteCount = 0;
    for (int y = 0; y < h; y += 7)
        for (int x = 0; x < w; x += 5) {
            const double d = std::hypot(x - 150.0, y - 100.0);
            const double rv = d * rs.e / rs.diagonal;
            const double r2 = rv * rv;
            const double g = 1.0 / (1 - 0.3 * r2 + 0.1 * r2 * r2 - 0.05 * r2 * r2 * r2);
            EXPECT_NEAR(out[(size_t(y) * w + x) * 3 + 1], 20000.0 * g, 1.0) << x << "," << y;
            // With k1 = −2 the polynomial is 1 − 2r². At r² = 0.25 it is 0.5, so 20000 becomes
            // 40000. Where it is 0 or below, red and blue saturate at 65535, and in between the
            // value is clipped to 65535.
            const double poly = 1 - 2.0 * r2;
            const size_t at = (size_t(y) * w + x) * 3;
            if (poly <= 0) {
                ++whiteCount;
                EXPECT_EQ(outWhite[at], 65535);
                EXPECT_EQ(outWhite[at + 2], 65535);
            } else {
                EXPECT_NEAR(outWhite[at], std::min(65535.0, 20000.0 / poly), 1.0);
            }
        }
    // At least one sampled pixel must fall where the polynomial is not positive, or the saturation
    // branch would go untested.
    EXPECT_GT(whiteCount, 0);
}

TEST_F(LensEngine, NoCorrectionKeepsBytesAndCountsProgress)
{
    // 257 and 131 are prime, so neither rows nor columns divide evenly among eight threads.
    const int w = 257, h = 131;
    const image_t a = noise(w, h, 1), b = noise(w, h, 2);
    processingProject* p = projectWithPhotos(w, h, {a, b});
    // Masks of the base and of enabled layers are cleared; a disabled layer's mask is left alone.
    const int masks[3] = {0, 2, 3};
    // Each mask is filled with 7 so that clearing can be seen.
    for (int layer : masks) {
        ASSERT_TRUE(allocPyramid(&p->layerMasks[layer], w, h, 1, pyramidTypeU8, 1));
        std::memset(p->layerMasks[layer].levels[0].data, 7, size_t(w) * h);
    }
    p->layerInUse[2] = true;
    p->layerInUse[3] = false;
    std::vector<lensCalibData_t> calibs{noCorrection(), noCorrection()};
    progressCurrent = 0;
    const runResult_t run = correct(p, calibs);
    ASSERT_TRUE(run.success);
    EXPECT_EQ(run.finished, 1);
    // Progress counts one step per row per photo: 2 × 131 = 262.
    EXPECT_EQ(progressCurrent.load(), uint64_t(2 * h));
    EXPECT_EQ(readSlot(p, 0, 0, w, h), a);
    EXPECT_EQ(readSlot(p, 1, 0, w, h), b);
    // The size log line and the unchanged width show that no crop was applied. A thumbnail must
    // exist afterwards.
    EXPECT_TRUE(logHas(QString::asprintf("Size after lens correction: sx=%d, sy=%d\n", w, h)));
    EXPECT_EQ(p->width, w);
    EXPECT_NE(p->photos[0].thumbnail, nullptr);
    for (int layer : masks) {
        const auto* m = static_cast<const uint8_t*>(p->layerMasks[layer].levels[0].data);
        // Every pixel must be 0 for the cleared layers 0 and 2, and still 7 for the disabled layer
        // 3.
        EXPECT_EQ(std::count(m, m + size_t(w) * h, layer == 3 ? 7 : 0), w * h) << "layer " << layer;
    }
}

TEST_F(LensEngine, SecondCorrectionKeepsTheOriginalInSlot1)
{
    const int w = 200, h = 150;
    const image_t original = noise(w, h, 3);
    processingProject* p = projectWithPhotos(w, h, {original});
    // One photo is corrected twice with the same calibration.
    std::vector<lensCalibData_t> calibs{poly3(0.05)};
    ASSERT_TRUE(correct(p, calibs).success);
    const image_t once = readSlot(p, 0, 0, w, h);
    ASSERT_TRUE(correct(p, calibs).success);
    const image_t twice = readSlot(p, 0, 0, w, h);
    EXPECT_EQ(readSlot(p, 0, 1, w, h), original);
    // The second result differs from the first, so the second run is not the first run repeated on
    // the original. Slot 1 still holds the original.
    EXPECT_NE(twice, once);
    EXPECT_NE(once, original);
    // Only the two slots are in use; the first result's file is gone.
    EXPECT_EQ(p->photos[0].tempFiles[2], nullptr);
}

TEST_F(LensEngine, SameOutputForOneAndEightThreads)
{
    // 203 rows do not split evenly among 8 threads, so uneven band edges are exercised.
    const int w = 320, h = 203;
    const image_t input = noise(w, h, 4);
    lensCalibData_t calib = ptlensEf24();
    // Distortion, polynomial TCA, vignetting and a constant hue table are all active, so each
    // stage must give the same bytes at either thread count.
    calib.tca.enabled = true;
    calib.tca.model = 1;
    calib.tca.poly3 = {0.0, 0.0003, 1.0002, -0.0002, 0.9998};
    calib.vignetting.enabled = true;
    calib.vignetting.model = 0;
    calib.vignetting.pa = {24, 8, 1000, -0.49, 0.18, -0.11};
    std::vector<double> hue(36000, 0.8);
    image_t results[2];
    for (int run = 0; run < 2; ++run) {
        options->performanceCoreCount = run == 0 ? 1 : 8;
        processingProject* p = projectWithPhotos(w, h, {input});
        std::vector<lensCalibData_t> calibs{calib};
        // The worker gets a raw pointer into hue, which stays alive across both runs of the loop.
        ASSERT_TRUE(correct(p, calibs, [&hue](lensCorrectionWorker& wk) { wk.hueTable = hue.data(); }).success);
        results[run] = readSlot(p, 0, 0, w, h);
    }
    EXPECT_FALSE(results[0].empty());
    EXPECT_EQ(results[0], results[1]);
}

// Calls the per-band kernel directly on an 8×4 frame, with one band covering every row, no
// distortion and a hue table of 1 everywhere.
TEST(LensKernel, DefringeGreyAndStrength)
{
    const int w = 8, h = 4;
    image_t src(size_t(w) * h * 3), dst(src.size());
    std::vector<uint16_t> edges(size_t(w) * h, 0);
    std::vector<double> hue(36000, 1.0);
    // Row 0: grey; row 1: reddish at E = 1/3.5; row 2: reddish at a weaker edge.
    for (int x = 0; x < w; ++x) {
        const size_t g = size_t(x) * 3, r1 = (size_t(w) + x) * 3, r2 = (size_t(2 * w) + x) * 3;
        src[g] = src[g + 1] = src[g + 2] = 30000;
        src[r1] = src[r2] = 60000;
        src[r1 + 1] = src[r2 + 1] = 30000;
        src[r1 + 2] = src[r2 + 2] = 20000;
        edges[size_t(x)] = 65535;
        // Row 1's edge value is ceil(65535 / 3.5) = 18725. Row 2's is 65535 / 7 truncated to 9362,
        // about half of row 1's. Row 3 stays black with zero edges.
        edges[size_t(w) + x] = uint16_t(std::ceil(65535.0 / 3.5));
        edges[size_t(2 * w) + x] = uint16_t(65535.0 / 7.0);
    }
    lensCalibData_t calib = noCorrection();
    _lensCorrection_threadParams_t p;
    p.width = w;
    p.height = h;
    p.yFrom = 0;
    p.yTo = h;
    p.src = src.data();
    p.dst = dst.data();
    p.edges = edges.data();
    p.hueTable = hue.data();
    // Strength 2.0, and 100 hue steps per degree to match the 36000-entry table.
    p.defringeStrength = 2.0;
    p.hueTableStepsPerDegree = 100;
    p.centerX = w / 2;
    p.centerY = h / 2;
    p.calib = &calib;
    _lensCorrection(&p);
    for (int x = 0; x < w - 1; ++x) {
        const size_t g = size_t(x) * 3, r1 = (size_t(w) + x) * 3, r2 = (size_t(2 * w) + x) * 3;
        EXPECT_NEAR(dst[g], 30000, 1);
        EXPECT_EQ(dst[g + 1], dst[g]);
        EXPECT_EQ(dst[g + 2], dst[g]);
        // Full effect: no saturation left, value kept.
        EXPECT_NEAR(dst[r1], 60000, 1);
        EXPECT_NEAR(dst[r1 + 1], 60000, 1);
        EXPECT_NEAR(dst[r1 + 2], 60000, 1);
        // Half the edge: half the saturation removed; hue kept.
        EXPECT_NEAR(dst[r2], 60000, 1);
        // Blue must move clearly away from both 20000 and 60000, and green must stay above blue,
        // so the channel order r > g > b survives.
        EXPECT_GT(dst[r2 + 2], 20000 + 5000);
        EXPECT_LT(dst[r2 + 2], 60000 - 5000);
        EXPECT_GT(dst[r2 + 1], dst[r2 + 2]);
    }
}

// Each row injects one temporary-store fault of the given operation for the given photo, with auto
// crop on or off.
TEST_F(LensEngine, FailedWriteOrReadRestoresEveryPhoto)
{
    const int w = 240, h = 160;
    const std::vector<image_t> inputs{noise(w, h, 5), noise(w, h, 6), noise(w, h, 7)};
    struct row_t {
        int op;
        int photo;
        bool autoCrop;
    };
    const row_t rows[] = {{tempStoreFault_t::write, 1, true}, {tempStoreFault_t::read, 2, true},
                          {tempStoreFault_t::write, 0, false}, {tempStoreFault_t::read, 0, true}};
    for (const row_t& r : rows) {
        SCOPED_TRACE(testing::Message() << "op " << r.op << " photo " << r.photo);
        // Each row gets a fresh project, so faults from earlier rows cannot carry over.
        processingProject* p = projectWithPhotos(w, h, inputs);
        // Photo 0 was corrected before: its original sits in slot 1.
        std::vector<lensCalibData_t> first{poly3(0.04), noCorrection(), noCorrection()};
        ASSERT_TRUE(correct(p, first).success);
        // Photos 1 and 2 go back to never corrected (slot 1 empty).
        for (int i = 1; i < 3; ++i)
            ASSERT_TRUE(p->moveTempFile(&p->photos[i], 1, 0));
        const image_t corrected0 = readSlot(p, 0, 0, w, h);
        // Preview geometry and photo 1's preview pixels are saved, so the failed run can be
        // checked for leaving them untouched.
        const int previewW = p->previewWidth, previewH = p->previewHeight, divisor = p->previewDivisor;
        std::vector<uint16_t> preview1(p->photos[1].preview16,
                                       p->photos[1].preview16 + size_t(previewW) * previewH * 3);

        tempStoreFault_t fault;
        fault.op = r.op;
        fault.photoId = r.photo;
        fault.sel = 0;
        fault.failAfter = 100;
        fault.count = 1;
        setTempStoreFaultForTests(&fault);
        // The second run corrects all three photos with a crop from (10, 8) to (w − 11, h − 9).
        std::vector<lensCalibData_t> calibs{poly3(0.03), poly3(0.03), poly3(0.03)};
        const runResult_t run = correct(p, calibs, [&](lensCorrectionWorker& wk) {
            wk.autoCrop = r.autoCrop;
            wk.cropLeft = 10;
            wk.cropTop = 8;
            wk.cropRight = w - 11;
            wk.cropBottom = h - 9;
        });
        setTempStoreFaultForTests(nullptr);
        // After the fault, finished still fires once. Sizes, preview geometry, both slots of photo
        // 0, slot 0 of photos 1 and 2 (with no slot 1) and photo 1's preview must all match their
        // state before the run.
        EXPECT_FALSE(run.success);
        EXPECT_EQ(run.finished, 1);
        EXPECT_EQ(p->width, w);
        EXPECT_EQ(p->height, h);
        EXPECT_EQ(p->previewWidth, previewW);
        EXPECT_EQ(p->previewHeight, previewH);
        EXPECT_EQ(p->previewDivisor, divisor);
        EXPECT_EQ(readSlot(p, 0, 0, w, h), corrected0);
        EXPECT_EQ(readSlot(p, 0, 1, w, h), inputs[0]);
        for (int i = 1; i < 3; ++i) {
            EXPECT_EQ(readSlot(p, i, 0, w, h), inputs[size_t(i)]) << i;
            EXPECT_EQ(p->photos[i].tempFiles[1], nullptr) << i;
        }
        EXPECT_TRUE(std::equal(preview1.begin(), preview1.end(), p->photos[1].preview16));
    }
}

// The forced allocation failure must leave the input in slot 0, create no slot 1 and keep width
// and preview width at 64, even with auto crop requested.
TEST_F(LensEngine, AllocationFailureChangesNothing)
{
    const int w = 64, h = 48;
    const image_t input = noise(w, h, 8);
    processingProject* p = projectWithPhotos(w, h, {input});
    std::vector<lensCalibData_t> calibs{poly3(0.03)};
    setLensCorrectionAllocFailureForTests(true);
    const runResult_t run = correct(p, calibs, [](lensCorrectionWorker& wk) {
        wk.autoCrop = true;
        wk.cropLeft = wk.cropTop = 2;
        wk.cropRight = wk.cropBottom = 40;
    });
    setLensCorrectionAllocFailureForTests(false);
    EXPECT_FALSE(run.success);
    EXPECT_EQ(run.finished, 1);
    EXPECT_TRUE(logHas("doCorrection: mem alloc failed\n"));
    EXPECT_EQ(readSlot(p, 0, 0, w, h), input);
    EXPECT_EQ(p->photos[0].tempFiles[1], nullptr);
    EXPECT_EQ(p->width, w);
    EXPECT_EQ(p->previewWidth, w);
}

// The inclusive crop from (10, 5) to (259, 184) gives 250 × 180. Output pixel (x, y) must equal
// input pixel (x + 10, y + 5), checked on a sparse grid of samples.
TEST_F(LensEngine, AutoCropWritesTheCommonRectangle)
{
    const int w = 300, h = 200;
    const image_t a = noise(w, h, 9);
    processingProject* p = projectWithPhotos(w, h, {a, noise(w, h, 10)});
    std::vector<lensCalibData_t> calibs{noCorrection(), noCorrection()};
    ASSERT_TRUE(correct(p, calibs, [](lensCorrectionWorker& wk) {
                    wk.autoCrop = true;
                    wk.cropLeft = 10;
                    wk.cropTop = 5;
                    wk.cropRight = 259;
                    wk.cropBottom = 184;
                }).success);
    EXPECT_EQ(p->width, 250);
    EXPECT_EQ(p->height, 180);
    EXPECT_EQ(p->lensCorrectedWidth, 250);
    EXPECT_EQ(p->lensCorrectedHeight, 180);
    const image_t out = readSlot(p, 0, 0, 250, 180);
    ASSERT_FALSE(out.empty());
    for (int y = 0; y < 180; y += 17)
        for (int x = 0; x < 250; x += 13)
            for (int c = 0; c < 3; ++c)
                ASSERT_EQ(out[(size_t(y) * 250 + x) * 3 + c], a[(size_t(y + 5) * w + x + 10) * 3 + c]);
    EXPECT_TRUE(logHas("Size after lens correction: sx=250, sy=180\n"));

    // Rectangles that do not overlap: the full frame, with a log line.
    processingProject* q = projectWithPhotos(w, h, {a});
    std::vector<lensCalibData_t> one{noCorrection()};
    // A left edge of 200 beyond a right edge of 100 makes the rectangle empty.
    ASSERT_TRUE(correct(q, one, [](lensCorrectionWorker& wk) {
                    wk.autoCrop = true;
                    wk.cropLeft = 200;
                    wk.cropRight = 100;
                    wk.cropTop = 0;
                    wk.cropBottom = 199;
                }).success);
    EXPECT_EQ(q->width, w);
    EXPECT_EQ(readSlot(q, 0, 0, w, h), a);
    EXPECT_FALSE(log.filter("doCorrection: empty crop rectangle").isEmpty());
}

// getCropRect returns inclusive edges: QRect(0, 0, 750, 500) has right 749 and bottom 499.
TEST_F(LensEngine, CropRectangles)
{
    processingProject* p = makeProject();
    p->width = 750;
    p->height = 500;
    struct row_t {
        const char* name;
        lensCalibData_t calib;
        double cx, cy;
    };
    int l = -1, t = -1, r = -1, b = -1;
    lensCalibData_t none = noCorrection();
    getCropRect(p, &none, &l, &t, &r, &b, 0.5, 0.5);
    EXPECT_EQ(QRect(QPoint(l, t), QPoint(r, b)), QRect(0, 0, 750, 500));

    // Centred poly3 +0.03 crops about 21 px at the sides and 14 px at top and bottom. l and 749 −
    // r (21 vs 20), and t and 499 − b (14 vs 13), agree within 1.
    const lensCalibData_t k3 = poly3(0.03);
    getCropRect(p, &k3, &l, &t, &r, &b, 0.5, 0.5);
    EXPECT_NEAR(l, 21, 1);
    EXPECT_NEAR(t, 14, 1);
    EXPECT_NEAR(r, 729, 1);
    EXPECT_NEAR(b, 486, 1);
    // The literal column-by-column scan gives exactly these.
    EXPECT_EQ(QRect(QPoint(l, t), QPoint(r, b)), QRect(QPoint(21, 14), QPoint(729, 486)));
    EXPECT_NEAR(l, 749 - r, 1);
    EXPECT_NEAR(t, 499 - b, 1);
    // The same for any thread count.
    options->performanceCoreCount = 1;
    int l1, t1, r1, b1;
    getCropRect(p, &k3, &l1, &t1, &r1, &b1, 0.5, 0.5);
    EXPECT_EQ(QRect(QPoint(l1, t1), QPoint(r1, b1)), QRect(QPoint(l, t), QPoint(r, b)));
    options->performanceCoreCount = 8;

    // Moving the centre to (0.45, 0.55) makes the opposite margins differ by more than 3 px on
    // both axes.
    getCropRect(p, &k3, &l, &t, &r, &b, 0.45, 0.55);
    EXPECT_GT(std::abs(l - (749 - r)), 3);
    EXPECT_GT(std::abs(t - (499 - b)), 3);

    // The strong poly5 and the ptlens calibration both expect the full frame, the same result as
    // no correction.
    const lensCalibData_t wild = poly5(2.0, 0.0);
    getCropRect(p, &wild, &l, &t, &r, &b, 0.5, 0.5);
    EXPECT_EQ(QRect(QPoint(l, t), QPoint(r, b)), QRect(0, 0, 750, 500));

    const lensCalibData_t ef = ptlensEf24();
    getCropRect(p, &ef, &l, &t, &r, &b, 0.5, 0.5);
    EXPECT_EQ(QRect(QPoint(l, t), QPoint(r, b)), QRect(0, 0, 750, 500));
}
