// The noise filter: strength, level thresholds, abort, threads and a plain
// double-precision reference of the whole filter.
#include "hdr/prep_fixture.h"

#include "hdr/noisefilter.h"
#include "hdr/noisepasses.h"

#include <QString>

namespace {

// The filter written out plainly in double precision.
struct referenceFilter_t {
    int W, H;
    double sigma, soft;
    int colors;
    double base;

    // Reflects an out-of-range index once about the edge without repeating the edge sample:
    // mirror(-2, 10) gives 2 and mirror(11, 10) gives 2*9-11 = 7. One reflection is enough while
    // the step stays below the side length, as with steps up to 16 on a 64 x 48 image.
    static long mirror(long k, long n)
    {
        if (k < 0)
            return -k;
        if (k >= n)
            return 2 * (n - 1) - k;
        return k;
    }

    // Five-level decomposition with holes: each level smooths the previous smooth plane with a
    // 0.25/0.5/0.25 kernel whose taps are s apart, first along rows and then along columns, and
    // soft-shrinks the detail between the two planes.
    void wavelet(std::vector<double>& ch) const
    {
        const long n = long(W) * H;
        std::vector<double> src = ch, out(n, 0.0), rows(n), smooth(n);
        // The step s doubles per level: 1, 2, 4, 8, 16.
        for (int level = 0; level < 5; ++level) {
            const long s = 1L << level;
            for (int y = 0; y < H; ++y)
                for (int x = 0; x < W; ++x)
                    rows[y * W + x] = 0.5 * src[y * W + x]
                                      + 0.25 * (src[y * W + mirror(x - s, W)] + src[y * W + mirror(x + s, W)]);
            for (int y = 0; y < H; ++y)
                for (int x = 0; x < W; ++x)
                    smooth[y * W + x] = 0.5 * rows[y * W + x]
                                        + 0.25 * (rows[mirror(y - s, H) * W + x] + rows[mirror(y + s, H) * W + x]);
            // At level 0 the square root term is zero, so t = 0.8 * sigma; at level 1 with soft 1
            // the factor is exp(-2.6 * 0.414), about 0.34.
            const double t = 0.8 * sigma * std::exp(-2.6 * soft * soft * (std::sqrt(level + 1.0) - 1.0));
            for (long i = 0; i < n; ++i) {
                const double d = src[i] - smooth[i];
                // Soft shrinkage toward zero: with t = 0.1, a detail of 0.25 becomes 0.15, -0.25
                // becomes -0.15, and anything within ±0.1 becomes 0.
                out[i] += d > t ? d - t : (d < -t ? d + t : 0.0);
            }
            // The next level decomposes the smooth plane, not the original channel.
            src = smooth;
        }
        // The details telescope: with every threshold zero, the sum of all details plus the last
        // smooth plane gives back the input exactly, so only the shrinkage changes the channel.
        for (long i = 0; i < n; ++i)
            ch[i] = out[i] + src[i];
    }

    // Smooths Cb and Cr with a Gaussian whose taps are weighted down across luma edges, once along
    // rows and once along columns; luma stays fixed and guides both passes.
    void chroma(std::vector<double> (&c)[3]) const
    {
        // Width of the Gaussian: colors 6 with base 600 gives sc = 0.9.
        const double sc = colors * 0.00025 * base;
        double g[64], sum = 0.0;
        for (int i = 0; i < 64; ++i)
            sum += g[i] = std::exp(-0.5 * i * i / (sc * sc));
        // Radius is the first normalised tap below 0.001; with sc 0.9 the taps are about 1, 0.54,
        // 0.085, 0.004, 0.00005, which normalise to roughly 0.0024 at index 3 and 0.00003 at index
        // 4, so the radius is 4.
        int radius = 64;
        for (int i = 0; i < 64; ++i) {
            g[i] /= sum;
            if (radius == 64 && g[i] < 0.001)
                radius = i;
        }
        // The largest luma scales luma differences into 0..1 for the edge weight.
        double lumMax = 0.0;
        for (double v : c[0])
            lumMax = std::max(lumMax, v);
        for (int pass = 0; pass < 2; ++pass) {
            // Outputs go to copies, so every tap in a pass reads values from before that pass.
            std::vector<double> o1 = c[1], o2 = c[2];
            // Pass 0 walks H rows of length W; pass 1 walks W columns of length H.
            const int lines = pass == 0 ? H : W, len = pass == 0 ? W : H;
            for (int line = 0; line < lines; ++line)
                for (int p = 0; p < len; ++p) {
                    auto at = [&](int q) { return pass == 0 ? long(line) * W + q : long(q) * W + line; };
                    const double x = c[0][at(p)];
                    double s1 = 0, s2 = 0, t = 0;
                    for (int l = -radius; l <= radius; ++l) {
                        // Taps past the border are dropped, and t sums only the taps taken, so
                        // border pixels are normalised by a smaller total.
                        if (p + l < 0 || p + l >= len)
                            continue;
                        const double d = std::min(std::fabs(c[0][at(p + l)] - x) / lumMax, 1.0);
                        // The squared luma difference is scaled to 0..65535 and truncated to an
                        // integer, so differences below about 0.0039 of lumMax leave the spatial
                        // weight unchanged.
                        const double w = g[std::abs(l)] * std::exp(-int(d * d * 65535) * 0.000762951094834821);
                        s1 += c[1][at(p + l)] * w;
                        s2 += c[2][at(p + l)] * w;
                        t += w;
                    }
                    o1[at(p)] = s1 / t;
                    o2[at(p)] = s2 / t;
                }
            c[1] = o1;
            c[2] = o2;
        }
    }

    // Full pipeline: square root of linear RGB, YCbCr with chroma offset by 0.5, wavelet shrinkage
    // of all three channels, optional chroma smoothing, back to RGB, clamp to 0..1 and square.
    std::vector<double> run(const std::vector<float>& rgb) const
    {
        const long n = long(W) * H;
        std::vector<double> c[3] = { std::vector<double>(n), std::vector<double>(n), std::vector<double>(n) };
        for (long i = 0; i < n; ++i) {
            // The square root is undone by squaring at the end: an untouched 0.25 goes to 0.5 and
            // back to 0.25.
            const double r = std::sqrt(rgb[i * 3]), g = std::sqrt(rgb[i * 3 + 1]), b = std::sqrt(rgb[i * 3 + 2]);
            c[0][i] = 0.299 * r + 0.587 * g + 0.114 * b;
            c[1][i] = -0.1687 * r - 0.3313 * g + 0.5 * b + 0.5;
            c[2][i] = 0.5 * r - 0.4187 * g - 0.0813 * b + 0.5;
        }
        for (auto& ch : c)
            wavelet(ch);
        // With colors 0 the chroma step is skipped, so sc is never zero.
        if (colors > 0)
            chroma(c);
        std::vector<double> out(n * 3);
        for (long i = 0; i < n; ++i) {
            const double y = c[0][i], cb = c[1][i] - 0.5, cr = c[2][i] - 0.5;
            const double v[3] = { y + 1.402 * cr, y - 0.34414 * cb - 0.71414 * cr, y + 1.772 * cb };
            for (int k = 0; k < 3; ++k) {
                // The clamp keeps the squared value in 0..1.
                const double q = std::clamp(v[k], 0.0, 1.0);
                out[i * 3 + k] = q * q;
            }
        }
        return out;
    }
};

} // namespace

// Gives tests direct access to the interleaved RGB float plane at level 0 of the HDR image, which
// the filter works on in place.
class NoiseFilter : public PrepFixture {
protected:
    float* image() { return static_cast<float*>(project->hdrImage.levels[0].data); }
    // Three floats per pixel, so 64 x 48 gives 9216 values.
    size_t values() const { return size_t(project->width) * project->height * 3; }
    std::vector<float> snapshot() { return std::vector<float>(image(), image() + values()); }
    // The vector must hold at least values() floats; only v.size() floats are written.
    void setImage(const std::vector<float>& v) { std::copy(v.begin(), v.end(), image()); }
    // A textured, noisy colour image in 0..1.
    std::vector<float> texturedImage(unsigned seed)
    {
        // A fixed seed makes the image the same on every call, so runs within a test can be
        // compared bit for bit.
        std::mt19937 rng(seed);
        std::normal_distribution<double> n01(0.0, 1.0);
        std::vector<float> v(values());
        const int w = project->width;
        for (size_t i = 0; i < v.size() / 3; ++i) {
            const int x = int(i % w), y = int(i / w);
            // A sine ripple along x plus a step of 0.25 at the middle column gives both texture
            // and a hard edge.
            const double base = 0.3 + 0.2 * std::sin(x * 0.2) + (x > w / 2 ? 0.25 : 0.0);
            const double tint[3] = { 1.0, 0.8 + 0.1 * std::cos(y * 0.3), 0.6 };
            for (int c = 0; c < 3; ++c)
                v[i * 3 + c] = float(std::clamp(base * tint[c] + 0.03 * n01(rng), 0.0, 1.0));
        }
        return v;
    }
};

TEST_F(NoiseFilter, OffLeavesImageAndLogAlone)
{
    makeSizedProject(64, 48);
    // The third argument turns the filter off, so noiseFiltering must return without touching the
    // image or the log.
    makeWorker(0, 2, false, 10, 2, 5);
    setImage(texturedImage(1));
    const std::vector<float> before = snapshot();
    log.clear();
    worker->noiseFiltering();
    EXPECT_EQ(snapshot(), before);
    EXPECT_TRUE(log.isEmpty());
}

TEST_F(NoiseFilter, SigmaFromSizeMedianIsoAndRaw)
{
    struct sigmaCase_t {
        const char* name;
        int w, h;
        double median;
        std::vector<int> isos;
        bool rawUndenoised;
        bool loadedHdr;
        double factor; // over strength x 2e-7 x m x base
        double m;
        double base;
    };
    // Cases with two or more ISO values multiply their factor by this; the loaded HDR case uses no
    // factors.
    const double several = 0.8333333333333334;
    const sigmaCase_t cases[] = {
        { "small image: base 600", 400, 300, 0.3, { 100 }, false, false, 1.0, 0.6, 600 },
        { "dark median: m 0.12", 700, 650, 0.05, { 100 }, false, false, 1.0, 0.12, 650 },
        { "ISO 100/800/3200", 400, 300, 0.3, { 100, 800, 3200 }, false, false, 1.6 * several, 0.6, 600 },
        { "ISO 0 counts as 100", 400, 300, 0.3, { 0, 600 }, false, false, 1.0 * several, 0.6, 600 },
        { "ISO 0 and 900: mean 500", 400, 300, 0.3, { 0, 900 }, false, false, 1.4 * several, 0.6, 600 },
        { "mean 1600", 400, 300, 0.3, { 1600 }, false, false, 1.8, 0.6, 600 },
        { "RAW without RAW filter", 400, 300, 0.3, { 100 }, true, false, 1.4, 0.6, 600 },
        { "HDR file: no factors", 400, 300, 0.3, { 3200, 3200 }, true, true, 1.0, 0.6, 600 },
    };
    for (const sigmaCase_t& c : cases) {
        SCOPED_TRACE(c.name);
        makeSizedProject(c.w, c.h);
        for (int iso : c.isos) {
            imageInfo_t p;
            // Each case builds a fresh project, so ids start again from the project's next id.
            p.id = project->nextPhotoId++;
            p.exif.iso = iso;
            p.isRaw = c.rawUndenoised;
            p.denoiseFlag = false;
            project->photos.append(p);
        }
        project->hdrMedian = c.median;
        makeWorker(0, 2, true, 3, 2, 0, c.loadedHdr);
        // Strength 3 is passed to makeWorker; m and base come from the median and size, e.g. 3 *
        // 2e-7 * 0.6 * 600 * 1.0 = 2.16e-4 for the first case.
        EXPECT_NEAR(noiseSigma(worker.get()), 3 * 1.9999999999999996e-07 * c.m * c.base * c.factor, 1e-15);
    }
    // A RAW photo decoded with the RAW filter needs no extra strength.
    makeSizedProject(400, 300);
    // With denoiseFlag set, the RAW photo gets factor 1, unlike the 1.4 in the case without it.
    imageInfo_t p;
    p.isRaw = true;
    p.denoiseFlag = true;
    project->photos.append(p);
    project->hdrMedian = 0.3;
    makeWorker(0, 2, true, 3, 2, 0);
    EXPECT_NEAR(noiseSigma(worker.get()), 3 * 2e-7 * 0.6 * 600, 1e-15);
}

TEST_F(NoiseFilter, LevelThresholdsFollowSoftness)
{
    // Softness 4 is neutral, 1 raises the factor tenfold, and 10 lowers it to 0.36.
    EXPECT_DOUBLE_EQ(noiseSoftnessFactor(4), 1.0);
    EXPECT_DOUBLE_EQ(noiseSoftnessFactor(1), 10.0);
    EXPECT_DOUBLE_EQ(noiseSoftnessFactor(10), 0.36);
    const double sigma = 1e-3;
    const float finest = waveletLevelThreshold(sigma, 1.0, 0);
    EXPECT_FLOAT_EQ(finest, float(0.8 * sigma));
    const double soft4[4] = { 0.34, 0.15, 0.074, 0.040 };
    // The ratios follow exp(-2.6 * soft^2 * (sqrt(l + 1) - 1)); at l = 1 with soft 1 that is
    // exp(-1.077), about 0.34.
    for (int l = 1; l < 5; ++l)
        EXPECT_NEAR(waveletLevelThreshold(sigma, 1.0, l) / finest, soft4[l - 1], 0.005) << l;
    // With soft 0.36, soft^2 is 0.1296, and level 4 gives exp(-2.6 * 0.1296 * 1.236), about 0.66,
    // so coarse levels keep most of the threshold.
    EXPECT_NEAR(waveletLevelThreshold(sigma, 0.36, 4) / waveletLevelThreshold(sigma, 0.36, 0), 0.66, 0.01);
    for (int l = 1; l < 5; ++l)
        EXPECT_LT(waveletLevelThreshold(sigma, 10.0, l) / waveletLevelThreshold(sigma, 10.0, 0), 1e-6);
}

TEST_F(NoiseFilter, ConstantImageStaysAndProgressCounts)
{
    for (int colors : { 0, 3 }) {
        makeSizedProject(80, 60);
        makeWorker(0, 2, true, 10, 3, colors);
        project->hdrMedian = 0.3;
        // A constant image has zero detail at every level and equal chroma under any averaging, so
        // the output must equal the input up to float rounding.
        std::fill(image(), image() + values(), 0.3f);
        progressCurrent.store(0);
        log.clear();
        worker->noiseFiltering();
        for (size_t i = 0; i < values(); ++i)
            ASSERT_NEAR(image()[i], 0.3f, 1e-5) << colors << " " << i;
        // Rows, columns and detail rows of 5 levels x 3 channels, plus the two chroma passes or W + H.
        EXPECT_EQ(progressCurrent.load(), uint64_t(15 * (60 + 80 + 60) + 80 + 60)) << colors;
        EXPECT_TRUE(log.contains("Noise filtering...\n"));
        EXPECT_TRUE(log.contains("Noise filtering (1)...\n"));
        EXPECT_TRUE(log.contains("Noise filtering (2)...\n"));
        // The chroma line appears only when colors is above zero.
        EXPECT_EQ(log.contains(QString::asprintf("Noise filtering (4), colors=%d...\n", colors)), colors > 0);
        const double sigma = noiseSigma(worker.get());
        EXPECT_TRUE(log.contains(QString::asprintf("Noise filtering (0), strength=%d(%lf), softness=%d(%lf)...\n", 10,
                                                   sigma, 3, 2.0)));
    }
}

TEST_F(NoiseFilter, AbortKeepsLumaChromaAndSkipsTheRest)
{
    makeSizedProject(64, 48);
    makeWorker(0, 2, true, 10, 2, 4);
    setImage(texturedImage(2));
    std::vector<float> expected = snapshot();
    // The expected chroma planes are the input converted in place, since an aborted run leaves the
    // image in YCbCr form.
    _toYCbCr(expected.data(), 0, 64 * 48, true);
    // The abort flag is raised before the call, so the filter stops at its first check.
    hdrGenerationAbort.store(1);
    progressCurrent.store(0);
    log.clear();
    worker->noiseFiltering();
    // Y stopped after its first row pass: no Cb/Cr pass, no chroma smoothing, no way back.
    EXPECT_EQ(progressCurrent.load(), 48u);
    EXPECT_FALSE(log.contains("Noise filtering (1)...\n"));
    EXPECT_FALSE(log.contains("Noise filtering (4), colors=4...\n"));
    // The stride of 3 checks only Cb and Cr; luma may already hold partial work.
    for (size_t i = 0; i < values(); i += 3) {
        ASSERT_EQ(image()[i + 1], expected[i + 1]) << i;
        ASSERT_EQ(image()[i + 2], expected[i + 2]) << i;
    }
}

TEST_F(NoiseFilter, SameResultForAnyThreadCount)
{
    // 97 x 71 splits unevenly among 2 and 8 threads, so uneven pieces are part of the comparison.
    makeSizedProject(97, 71);
    const std::vector<float> input = texturedImage(3);
    std::vector<float> first;
    for (int threads : { 1, 2, 8 }) {
        options->performanceCoreCount = threads;
        makeWorker(0, 2, true, 8, 3, 4);
        project->hdrMedian = 0.3;
        setImage(input);
        worker->noiseFiltering();
        if (first.empty())
            first = snapshot();
        else
            EXPECT_EQ(snapshot(), first) << threads;
    }
    // Guards against a run that leaves the image unchanged and so agrees trivially.
    EXPECT_NE(first, input);
}

TEST_F(NoiseFilter, BlackImageWithColoursStaysFinite)
{
    makeSizedProject(64, 48);
    // Softness 1 and colors 10 put an all-zero luma through the chroma weights; the result must
    // stay finite and zero.
    makeWorker(0, 2, true, 10, 1, 10);
    std::fill(image(), image() + values(), 0.0f);
    worker->noiseFiltering();
    for (size_t i = 0; i < values(); ++i)
        ASSERT_TRUE(std::isfinite(image()[i]) && std::fabs(image()[i]) < 1e-6) << i;
}

TEST_F(NoiseFilter, MatchesDoublePrecisionReference)
{
    for (int colors : { 0, 6 }) {
        makeSizedProject(64, 48);
        const int strength = 10, softness = 5;
        // The last argument marks a loaded HDR file, so sigma carries no ISO or RAW factors.
        makeWorker(0, 2, true, strength, softness, colors, true);
        project->hdrMedian = 0.35;
        // A strong sigma, so that every level shrinks something.
        const std::vector<float> input = texturedImage(4);
        setImage(input);
        worker->noiseFiltering();
        // The reference gets the worker's sigma, soft 0.85 and base 600; a 64 x 48 image has base
        // 600 as in the sigma cases.
        referenceFilter_t ref{ 64, 48, noiseSigma(worker.get()), 0.85, colors, 600.0 };
        const std::vector<double> expected = ref.run(input);
        double worst = 0.0;
        for (size_t i = 0; i < values(); ++i)
            worst = std::max(worst, std::fabs(image()[i] - expected[i]));
        // 1e-5 allows for single-precision arithmetic in the filter against the double reference.
        EXPECT_LT(worst, 1e-5) << colors;
        EXPECT_NE(snapshot(), input);
    }
}
