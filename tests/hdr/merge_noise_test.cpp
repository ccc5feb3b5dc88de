// The colour and wavelet passes of the noise filter against double-precision
// evaluations of their formulas.
#include "core/project_fixture.h"
#include "core/strips.h"
#include "core/threadcount.h"
#include "hdr/noisepasses.h"

#include <cmath>
#include <limits>
#include <random>
#include <vector>

namespace {

// Fixture that hands out project-owned image buffers and puts the test thread-count setting back
// after each test.
class MergeNoiseTest : public ProjectFixture {
protected:
    void TearDown() override
    {
        // Undoes setIdealThreadCountForTests(8) from the YCbCr test before the base fixture tears
        // the project down, so later tests don't inherit it.
        setIdealThreadCountForTests(0);
        ProjectFixture::TearDown();
    }

    // Allocates the project's buffers at w by h and returns level 0 of the HDR image, which the
    // tests treat as interleaved with three floats per pixel. A failed allocation is recorded as a
    // test failure, but the pointer is still returned.
    float* makeImage(int w, int h)
    {
        processingProject* p = makeProject();
        p->width = w;
        p->height = h;
        EXPECT_TRUE(p->allocProjectBuffers());
        return static_cast<float*>(p->hdrImage.levels[0].data);
    }
};

// Fills n floats with uniform values in [0, 1); the same seed always gives the same image, so
// failures reproduce.
void fillRandom(float* image, size_t n, unsigned seed)
{
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> u(0.0f, 1.0f);
    for (size_t i = 0; i < n; ++i)
        image[i] = u(rng);
}

TEST_F(MergeNoiseTest, YCbCrPasses)
{
    // 131 by 97 is 12707 pixels, not a multiple of the 8 threads set below.
    const int w = 131, h = 97;
    options->performanceCoreCount = 8;
    setIdealThreadCountForTests(8);
    float* image = makeImage(w, h);
    const size_t n = size_t(w) * h * 3;
    fillRandom(image, n, 7);
    image[0] = image[1] = image[2] = 0.0f;           // black
    image[3] = image[4] = image[5] = 0.36f;          // grey
    const std::vector<float> original(image, image + n);

    // With true, the forward pass works on square roots: each channel is square-rooted, then mixed
    // with the coefficients below, with both chroma rows offset by 0.5.
    toYCbCr(project.get(), true);
    for (size_t i = 0; i < n / 3; ++i) {
        const double r = std::sqrt(double(original[i * 3])), g = std::sqrt(double(original[i * 3 + 1])),
                     b = std::sqrt(double(original[i * 3 + 2]));
        const double ycc[3] = { 0.299 * r + 0.587 * g + 0.114 * b, -0.1687 * r - 0.3313 * g + 0.5 * b + 0.5,
                                0.5 * r - 0.4187 * g - 0.0813 * b + 0.5 };
        for (int c = 0; c < 3; ++c)
            ASSERT_NEAR(image[i * 3 + c], ycc[c], 1e-6) << i << " " << c;
    }
    // Black maps to exactly 0. Grey 0.36 has root 0.6 in every channel, and each chroma row's
    // coefficients sum to zero, so Cb and Cr land on the 0.5 offset.
    EXPECT_EQ(image[0], 0.0f);
    EXPECT_NEAR(image[4], 0.5f, 1e-6);
    EXPECT_NEAR(image[5], 0.5f, 1e-6);

    // Round trip back to RGB, checked with a looser tolerance than the forward 1e-6.
    fromYCbCr(project.get(), true);
    for (size_t i = 0; i < n; ++i)
        ASSERT_NEAR(image[i], original[i], 2e-4) << i;

    // Whatever a filter leaves behind, the way back stays within 0..1.
    const float wild[] = { -5.0f, 7.0f, 0.5f, 1e30f, -1e30f, std::numeric_limits<float>::infinity(),
                           std::numeric_limits<float>::quiet_NaN(), 0.0f, 2.0f };
    // Nine values are three pixels; _fromYCbCr converts pixels 0 up to 3, so every value is
    // checked.
    std::vector<float> buf(wild, wild + 9);
    for (bool sqrtDomain : { true, false }) {
        std::vector<float> b = buf;
        _fromYCbCr(b.data(), 0, 3, sqrtDomain);
        // A NaN fails both comparisons, so this also requires NaN input to come out as a number in
        // range.
        for (float v : b)
            EXPECT_TRUE(v >= 0.0f && v <= 1.0f) << v;
    }
}

// The five-level shrinkage of one channel in double, edges mirrored
// without repeating the edge sample.
std::vector<double> referenceDenoise(const std::vector<float>& image, int w, int h, int channel,
                                     const double thresholds[5])
{
    const size_t P = size_t(w) * h;
    std::vector<double> src(P), out(P, 0.0), smooth(P), tmp(P);
    for (size_t i = 0; i < P; ++i)
        src[i] = image[i * 3 + channel];
    // Reflects about the first and last sample without repeating them: with n = 5, index -1 reads
    // 1 and index 5 reads 3. One reflection holds for offsets up to n - 1; the smallest side
    // tested, 48, exceeds the largest step, 16.
    auto mirror = [](long k, long n) { return k < 0 ? -k : (k >= n ? 2 * (n - 1) - k : k); };
    // Each level smooths with the 1/4, 1/2, 1/4 kernel, rows then columns, its taps spread 2^level
    // samples apart.
    for (int level = 0; level < 5; ++level) {
        const long step = 1L << level;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                tmp[size_t(y) * w + x] = 0.5 * src[size_t(y) * w + x]
                                         + 0.25 * (src[size_t(y) * w + mirror(x - step, w)]
                                                   + src[size_t(y) * w + mirror(x + step, w)]);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                smooth[size_t(y) * w + x] = 0.5 * tmp[size_t(y) * w + x]
                                            + 0.25 * (tmp[size_t(mirror(y - step, h)) * w + x]
                                                      + tmp[size_t(mirror(y + step, h)) * w + x]);
        const double t = thresholds[level];
        for (size_t i = 0; i < P; ++i) {
            // Soft threshold: details within ±t drop to 0 and larger ones move t toward zero, e.g.
            // d = 0.3 with t = 0.1 adds 0.2.
            const double d = src[i] - smooth[i];
            out[i] += d < -t ? d + t : (d > t ? d - t : 0.0);
        }
        // The smoothed plane becomes the input of the next, coarser level.
        src = smooth;
    }
    // Adding the coarsest plane completes the sum; with every threshold 0 the details telescope
    // and the input comes back unchanged.
    for (size_t i = 0; i < P; ++i)
        out[i] += src[i];
    return out;
}

// The level loop of the filter over the four passes, on `threads` ranges.
void runPasses(float* image, int w, int h, int channel, const double thresholds[5], int threads)
{
    const size_t P = size_t(w) * h;
    std::vector<float> plane1(P), plane2(P);
    // One scratch line per thread, long enough for either a row or a column.
    std::vector<std::vector<float>> lines(threads, std::vector<float>(std::max(w, h)));
    std::vector<_waveletDenoise_threadParams_t> prm(threads);
    // Splits n items into ranges of n / threads, the last taking the remainder: n = 97 over 8
    // gives 12 each and 84..97 for the last. Only first and end change between passes.
    auto pass = [&](int64_t n, void (*body)(_waveletDenoise_threadParams_t*)) {
        for (int k = 0; k < threads; ++k) {
            prm[k].first = k * (n / threads);
            prm[k].end = k == threads - 1 ? n : (k + 1) * (n / threads);
        }
        runStrips(prm.data(), threads, body);
    };
    // Plane 0 is the image channel; smoothed planes then alternate 1, 2, 1, 2, so each level reads
    // the previous level's output and writes the other plane.
    int source = 0, target = 1;
    for (int level = 0; level < 5; ++level) {
        // Every field is set again per level because step, threshold, source and target change
        // with it.
        for (int k = 0; k < threads; ++k) {
            _waveletDenoise_threadParams_t& p = prm[k];
            p.width = w;
            p.height = h;
            p.planes[0] = image;
            p.planes[1] = plane1.data();
            p.planes[2] = plane2.data();
            p.planes[3] = lines[k].data();
            p.channel = channel;
            p.source = source;
            p.target = target;
            p.step = int64_t(1) << level;
            p.threshold = float(thresholds[level]);
        }
        // Within a level the order is rows, then columns, then the detail pass over every pixel.
        pass(h, _waveletDenoiseRows);
        pass(w, _waveletDenoiseColumns);
        pass(int64_t(P), _waveletDenoiseDetail);
        source = target;
        target = target == 1 ? 2 : 1;
    }
    // After the loop, source names the plane written last, the coarsest smoothing, and the
    // residual pass is pointed at it.
    for (auto& p : prm)
        p.target = source;
    pass(int64_t(P), _waveletDenoiseResidual);
}

// Eight combinations of size, thread count and strength; each must match the double reference on
// channel 1 to 1e-5 and leave channel 0 bit-identical.
TEST(MergeWaveletPasses, MatchTheDoubleReference)
{
    struct size_t_ {
        int w, h;
    };
    for (size_t_ s : { size_t_{ 64, 48 }, size_t_{ 131, 97 } }) {
        for (int threads : { 1, 8 }) {
            for (double strength : { 0.0, 0.02 }) {
                SCOPED_TRACE(testing::Message() << s.w << "x" << s.h << " T=" << threads << " s=" << strength);
                std::vector<float> image(size_t(s.w) * s.h * 3);
                fillRandom(image.data(), image.size(), 11);
                const std::vector<float> original = image;
                double thresholds[5];
                // Thresholds fall with level: level 0 gets 0.8 * strength, 0.016 at strength 0.02,
                // and level l is scaled by exp(-0.65 * (sqrt(l + 1) - 1)).
                for (int l = 0; l < 5; ++l)
                    thresholds[l] = 0.8 * strength * std::exp(-2.6 * 0.25 * (std::sqrt(l + 1.0) - 1.0));
                const std::vector<double> ref = referenceDenoise(original, s.w, s.h, 1, thresholds);
                runPasses(image.data(), s.w, s.h, 1, thresholds, threads);
                for (size_t i = 0; i < ref.size(); ++i) {
                    ASSERT_NEAR(image[i * 3 + 1], ref[i], 1e-5) << i;
                    ASSERT_EQ(image[i * 3], original[i * 3]);
                    // Zero strength makes every threshold 0, so the passes must reproduce the
                    // input.
                    if (strength == 0.0) {
                        ASSERT_NEAR(image[i * 3 + 1], original[i * 3 + 1], 1e-5);
                    }
                }
            }
        }
    }
}

TEST(MergeWaveletPasses, DetailAtTheThresholdShrinksToZero)
{
    // Details -0.25, -0.125, 0, 0.125, 0.25 against a threshold of 0.125.
    const float src[5] = { 0.25f, 0.375f, 0.5f, 0.625f, 0.75f };
    float image[15] = {};
    // Plane 1 holds the source samples and plane 2 a flat smoothing of 0.5, so the details are the
    // source minus 0.5.
    std::vector<float> source(src, src + 5), target(5, 0.5f), line(5);
    _waveletDenoise_threadParams_t p;
    p.first = 0;
    p.end = 5;
    p.width = 5;
    p.height = 1;
    p.planes[0] = image;
    p.planes[1] = source.data();
    p.planes[2] = target.data();
    p.planes[3] = line.data();
    p.channel = 2;
    p.source = 1;
    p.target = 2;
    p.threshold = 0.125f;
    _waveletDenoiseDetail(&p);
    // -0.25 shrinks to -0.125, while -0.125 and 0.125 sit exactly on the threshold and become 0,
    // all exact in float.
    const float expected[5] = { -0.125f, 0.0f, 0.0f, 0.0f, 0.125f };
    // The shrunk detail appears both in image channel 2 and in the source plane; channel 0 stays
    // untouched.
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(image[i * 3 + 2], expected[i]) << i;
        EXPECT_EQ(source[i], expected[i]) << i;
        EXPECT_EQ(image[i * 3], 0.0f);
    }
}

} // namespace
