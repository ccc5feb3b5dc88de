// The five post-processing filters on small fixtures against per-pixel
// references written from the filter formulas, and the one-step undo copy.
#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "core/project.h"
#include "core/pyramid.h"
#include "editing/postprocessundo.h"
#include "editing/postprocessworker.h"

namespace {

// The value is clamped to [0, 65535] and then truncated toward zero: 1.9 becomes 1, -3 becomes 0
// and 70000 becomes 65535. NaN fails v > 0.0, so it maps to 0.
uint16_t trunc16(double v)
{
    return uint16_t(int(!(v > 0.0) ? 0.0 : v > 65535.0 ? 65535.0 : v));
}

// Projects are slow to make: the fixtures share one per image size in use.
processingProject& sharedProject(int slot)
{
    // Slot 0 serves most fixtures. Slot 1 is used where a second image must exist alongside the
    // first. Each slot's image is freed by its fixture's destructor, so two live fixtures must not
    // share a slot.
    static processingProject projects[2];
    return projects[slot];
}

struct fixture_t {
    processingProject& project;
    int w = 0, h = 0;
    fixture_t(int width, int height, int slot = 0) : project(sharedProject(slot)), w(width), h(height)
    {
        // Allocates one level of three 16-bit channels into the shared project.
        EXPECT_TRUE(allocPyramid(&project.image16, w, h, 1, pyramidTypeU16, 3));
        // Edges, a ramp and pseudo-random noise.
        uint32_t seed = 12345;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                for (int c = 0; c < 3; ++c) {
                    // A fixed-seed linear congruential step keeps the noise the same on every run.
                    // Each value is the half-image base (8000 or 52000) plus 900 per row, minus
                    // 3000 per channel, plus 0 to 3999 of noise, clamped. For example, x = 0, y =
                    // 0, c = 2 gives 2000 to 5999.
                    seed = seed * 1103515245u + 12345u;
                    int v = (x < w / 2 ? 8000 : 52000) + y * 900 - c * 3000 + int((seed >> 16) % 4000);
                    px()[(size_t(y) * w + x) * 3 + c] = uint16_t(std::clamp(v, 0, 65535));
                }
    }
    ~fixture_t() { freePyramid(&project.image16); }
    // Pixels are interleaved RGB at (y * w + x) * 3 + c.
    uint16_t* px() { return static_cast<uint16_t*>(project.image16.levels[0].data); }
    std::vector<uint16_t> copy() { return std::vector<uint16_t>(px(), px() + size_t(w) * h * 3); }
};

// Row pass then column pass with taps -R..R-1 inside the image, weights by
// distance normalised by their sum; the column pass blends (mode 0) or
// sharpens (mode 1) the unfiltered pixel.
std::vector<uint16_t> convolutionReference(const std::vector<uint16_t>& in, int w, int h, double sigma, int mode,
                                           double amount, double threshold)
{
    double g[64];
    // The radii used here reach 55, so g[0..R] stays within 64 entries.
    const int R = gaussianWeights(sigma, g);
    std::vector<uint16_t> t(in.size()), out(in);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            for (int c = 0; c < 3; ++c) {
                double s = 0.0, sw = 0.0;
                // Taps outside the image are skipped, and dividing by the sum of the weights used
                // keeps edge pixels at full brightness.
                for (int k = std::max(-R, -x); k <= std::min(R - 1, w - 1 - x); ++k) {
                    s += g[std::abs(k)] * in[(size_t(y) * w + x + k) * 3 + c];
                    sw += g[std::abs(k)];
                }
                // The row pass is truncated to 16 bits, while the column pass below stays in
                // double until the final write.
                t[(size_t(y) * w + x) * 3 + c] = trunc16(s / sw);
            }
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            double m[3];
            for (int c = 0; c < 3; ++c) {
                double s = 0.0, sw = 0.0;
                for (int k = std::max(-R, -y); k <= std::min(R - 1, h - 1 - y); ++k) {
                    s += g[std::abs(k)] * t[(size_t(y + k) * w + x) * 3 + c];
                    sw += g[std::abs(k)];
                }
                m[c] = s / sw;
            }
            uint16_t* o = &out[(size_t(y) * w + x) * 3];
            if (mode == 0) {
                for (int c = 0; c < 3; ++c)
                    o[c] = trunc16(o[c] * (1.0 - amount) + m[c] * amount);
            } else {
                int d[3];
                for (int c = 0; c < 3; ++c)
                    d[c] = int(std::clamp(o[c] - m[c], -65536.0, 65536.0));
                // diff is the mean absolute difference over the three channels, scaled to [0, 1].
                const double diff = (std::abs(d[0]) + std::abs(d[1]) + std::abs(d[2])) / (3.0 * 65535.0);
                if (diff > threshold) {
                    // The strength shrinks as diff moves away from the threshold. For diff 0.05,
                    // threshold 0.02 and amount 1, f = 0.97.
                    const double f = (1.0 - std::fabs(diff - threshold)) * amount;
                    for (int c = 0; c < 3; ++c)
                        o[c] = trunc16(d[c] * f + o[c]);
                }
            }
        }
    return out;
}

} // namespace

TEST(PostProcessFilters, GaussianRadiusFollowsTheWeightCut)
{
    const struct {
        double sigma;
        int radius;
    } cases[] = {{0.5, 2}, {1, 4}, {2, 7}, {5, 16}, {8, 25}, {20, 55}};
    for (const auto& c : cases) {
        double g[64];
        // Radii grow roughly in step with sigma: 0.5 gives 2, 5 gives 16, 20 gives 55.
        EXPECT_EQ(gaussianWeights(c.sigma, g), c.radius) << c.sigma;
    }
}

TEST(PostProcessFilters, BlurAndUnsharpMaskEqualTheReference)
{
    const struct {
        int w, h;
        int mode;
        double sigma, amountOrOpacity, threshold;
    } cases[] = {
        {7, 5, 0, 0.5, 1.0, 0.0},  {7, 5, 0, 5.0, 0.5, 0.0},   {31, 17, 0, 2.0, 0.3, 0.0},
        {31, 17, 0, 20.0, 1.0, 0.0}, {31, 17, 1, 2.0, 1.0, 0.02}, {7, 5, 1, 1.0, 2.0, 0.0},
        {31, 17, 1, 6.0, 0.5, 0.2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.w << "x" << c.h << " mode " << c.mode << " sigma " << c.sigma);
        fixture_t f(c.w, c.h);
        const std::vector<uint16_t> in = f.copy();
        postProcessWorker worker(&f.project, nullptr);
        worker.params.sigma = c.sigma;
        // Both fields get the case's value, so whichever one the chosen filter reads matches the
        // reference's amount.
        worker.params.opacity = worker.params.amount = c.amountOrOpacity;
        worker.params.threshold = c.threshold;
        if (c.mode == 0)
            worker.gaussianBlur();
        else
            worker.sharpen();
        EXPECT_TRUE(worker.done);
        EXPECT_EQ(f.copy(), convolutionReference(in, c.w, c.h, c.sigma, c.mode, c.amountOrOpacity, c.threshold));
    }
}

// Values span 20000 to 23000, so no pixel can differ from its blur by more than 3000 / 65535,
// about 0.046, which is below the 0.2 threshold.
TEST(PostProcessFilters, UnsharpThresholdLeavesSmallDifferencesAlone)
{
    // A gentle ramp: every pixel is within 20 % of its blur.
    fixture_t f(31, 17);
    for (int i = 0; i < 31 * 17 * 3; ++i)
        f.px()[i] = uint16_t(20000 + (i / 3 % 31) * 100);
    const std::vector<uint16_t> in = f.copy();
    postProcessWorker worker(&f.project, nullptr);
    worker.params.sigma = 3.0;
    worker.params.amount = 2.0;
    worker.params.threshold = 0.2;
    worker.sharpen();
    EXPECT_EQ(f.copy(), in);
}

TEST(PostProcessFilters, MedianThresholdAndCorner)
{
    // Threshold 1 never filters.
    for (int shape = 0; shape < 12; ++shape) {
        fixture_t f(31, 17);
        const std::vector<uint16_t> in = f.copy();
        postProcessWorker worker(&f.project, nullptr);
        worker.params.threshold = 1.0;
        worker.params.shape = shape;
        worker.medianFilter();
        EXPECT_TRUE(worker.done);
        EXPECT_EQ(f.copy(), in) << shape;
    }
    // Grey pixels: the corner's Box 3x3 holds 4 cells and takes the third smallest.
    fixture_t f(7, 5);
    for (int i = 0; i < 7 * 5 * 3; ++i)
        f.px()[i] = 1000;
    // The corner holds 60000 and its three neighbours hold 100, 200 and 300. Clipped to the image,
    // the 3 by 3 box sees 100, 200, 300 and 60000, and the third smallest is 300.
    const int grey[4][3] = {{0, 0, 60000}, {1, 0, 100}, {0, 1, 200}, {1, 1, 300}};
    for (const auto& g : grey)
        for (int c = 0; c < 3; ++c)
            f.px()[(g[1] * 7 + g[0]) * 3 + c] = uint16_t(g[2]);
    postProcessWorker worker(&f.project, nullptr);
    worker.params.threshold = 0.0;
    worker.params.opacity = 1.0;
    worker.params.shape = 0;
    worker.medianFilter();
    for (int c = 0; c < 3; ++c)
        EXPECT_EQ(f.px()[c], 300);
}

TEST(PostProcessFilters, FootprintsOfTheTwelveShapes)
{
    const int cells[12] = {9, 25, 49, 3, 5, 7, 3, 5, 7, 5, 9, 13};
    for (int i = 0; i < 12; ++i) {
        unsigned char mask[49];
        // The radius is i % 3 + 1, and the 49-byte mask fits the 7 by 7 square of radius 3. The
        // counts follow (2r + 1)^2, 2r + 1 twice, then 4r + 1.
        const int r = medianFootprint(i, mask);
        EXPECT_EQ(r, i % 3 + 1);
        EXPECT_EQ(std::count(mask, mask + 49, 1), cells[i]) << i;
    }
}

TEST(PostProcessFilters, BlackSwatchesChangeNothingButTheTruncation)
{
    fixture_t f(31, 17);
    const std::vector<uint16_t> in = f.copy();
    postProcessWorker worker(&f.project, nullptr);
    worker.params.opacity = 1.0;
    // The expected output scales each value to [0, 1] and back, then truncates, so a value can
    // drop by one where the round trip lands just below an integer.
    worker.sampleTargetBalance();
    EXPECT_TRUE(worker.done);
    for (size_t i = 0; i < in.size(); ++i)
        ASSERT_EQ(f.px()[i], trunc16(in[i] * (1.0 / 65535.0) * 65535.0)) << i;
}

TEST(PostProcessFilters, BilateralKeepsFlatAreasAndFailsCleanly)
{
    fixture_t f(31, 17);
    for (int i = 0; i < 31 * 17 * 3; ++i)
        f.px()[i] = uint16_t(30000 + (i % 3) * 1000);
    const std::vector<uint16_t> in = f.copy();
    postProcessWorker worker(&f.project, nullptr);
    worker.bilateralFilter();
    EXPECT_TRUE(worker.done);
    for (size_t i = 0; i < in.size(); ++i)
        ASSERT_LE(std::abs(int(f.px()[i]) - int(in[i])), 2) << i; // the colour conversion's truncation

    // A scratch image that cannot be had leaves the image and reports failure.
    fixture_t g(7, 5, 1);
    const std::vector<uint16_t> before = g.copy();
    for (int filter = 0; filter < 4; ++filter) {
        postProcessWorker failing(&g.project, nullptr);
        // The fault is set on each pass. Every filter must still emit finished, leave done false
        // and leave the image untouched; the fault is cleared afterward so later tests run
        // normally.
        postProcessWorker::setScratchFaultForTests(1);
        bool finished = false;
        QObject::connect(&failing, &postProcessWorker::finished, [&finished]() { finished = true; });
        // Member-function pointers let one loop drive all four filters by index.
        void (postProcessWorker::*runs[4])() = {&postProcessWorker::gaussianBlur, &postProcessWorker::sharpen,
                                                  &postProcessWorker::medianFilter,
                                                  &postProcessWorker::bilateralFilter};
        (failing.*runs[filter])();
        EXPECT_TRUE(finished);
        EXPECT_FALSE(failing.done) << filter;
        EXPECT_EQ(g.copy(), before);
    }
    postProcessWorker::setScratchFaultForTests(0);
}

TEST(PostProcessUndo, CopyRestoresBitForBitAndFailuresKeepWhatWasThere)
{
    QTemporaryDir dir;
    // The template places each copy in the temporary directory, so files can be counted there.
    const QString tmpl = dir.path() + "/XXXXXX";
    fixture_t f(31, 17);
    postProcessUndo undo;
    ASSERT_TRUE(undo.store(&f.project.image16, tmpl, "test"));
    const QString firstFile = undo.fileName();

    // A copy that cannot be written keeps the earlier one.
    f.px()[0] ^= 0x5555;
    // With the write fault set, store fails, and the first copy remains the only file in the
    // directory.
    postProcessUndo::setFaultsForTests(100, -1);
    EXPECT_FALSE(undo.store(&f.project.image16, tmpl, "test"));
    EXPECT_EQ(undo.fileName(), firstFile);
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files).size(), 1);

    // A short read leaves the image alone and the copy goes.
    const std::vector<uint16_t> changed = f.copy();
    // With the read fault set, restore reports readFailed, leaves the image as it was and deletes
    // the copy.
    postProcessUndo::setFaultsForTests(-1, 100);
    EXPECT_EQ(undo.restore(&f.project.image16, "test"), postProcessUndo::readFailed);
    EXPECT_EQ(f.copy(), changed);
    EXPECT_FALSE(undo.exists());
    EXPECT_TRUE(QDir(dir.path()).entryList(QDir::Files).isEmpty());

    // Restored bit for bit; a copy of another size is refused.
    ASSERT_TRUE(undo.store(&f.project.image16, tmpl, "test"));
    f.px()[5] = 1;
    EXPECT_EQ(undo.restore(&f.project.image16, "test"), postProcessUndo::restored);
    EXPECT_EQ(f.copy(), changed);
    // A restore uses up the copy, so a second one finds none.
    EXPECT_EQ(undo.restore(&f.project.image16, "test"), postProcessUndo::noCopy);
    ASSERT_TRUE(undo.store(&f.project.image16, tmpl, "test"));
    fixture_t other(7, 5, 1);
    const std::vector<uint16_t> small = other.copy();
    // A copy stored from the 31 by 17 image is refused for the 7 by 5 one, which stays unchanged.
    EXPECT_EQ(undo.restore(&other.project.image16, "test"), postProcessUndo::otherSize);
    EXPECT_EQ(other.copy(), small);
}
