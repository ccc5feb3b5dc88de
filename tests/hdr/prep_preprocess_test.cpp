// HDR and LDR preprocessing: normalisation, tone curves, histogram figures.
#include "hdr/prep_fixture.h"

#include "hdr/prepare.h"

#include <QString>

#include <limits>

class PrepPreprocess : public PrepFixture {
protected:
    // Level 0 holds interleaved RGB floats, three per pixel. The curve and preprocessing calls
    // below work on it in place, so both helpers need a project from makeSizedProject first.
    float* image() { return static_cast<float*>(project->hdrImage.levels[0].data); }
    void fill(float v)
    {
        // Casting width to size_t first makes the whole product size_t, so a large width times
        // height is not multiplied in int.
        std::fill(image(), image() + size_t(project->width) * project->height * 3, v);
    }
};

TEST_F(PrepPreprocess, ResponseCurveByMethod)
{
    makeSizedProject(37, 23);
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // Each case fills every channel with in, runs the curve of mode and selectivity over the range
    // min to max, and expects both the first and the last float to equal expected.
    struct curveCase_t {
        int mode;
        int selectivity;
        float min, max, in;
        float expected;
    };
    // In the third case 1.0 over the range 0 to 2 normalises to 0.5, so it expects the same
    // 0.79632 as the second case.
    const curveCase_t cases[] = {
        { 1, 2, 0.0f, 1.0f, 0.5f, 0.39229f },  // 0.5^1.35
        { 0, 2, 0.0f, 1.0f, 0.5f, 0.79632f },  // 1.5385 0.5^0.6 - 0.5385 0.5^1.3
        { 0, 3, 0.0f, 2.0f, 1.0f, 0.79632f },  // normalised first
        { 0, 0, 0.0f, 1.0f, 0.5f, 0.5f },      // None: no curve
        { 2, 2, 1.0f, 3.0f, 2.0f, 0.5f },      // Stack: no curve
        { 0, 2, 0.5f, 0.5f, 0.7f, 1.0f },      // divisor 1e-7 above the minimum: clamped to 1
        { 0, 2, 0.5f, 0.5f, 0.5f, 0.0f },      // max = min: 0
        { 1, 2, 0.0f, 1.0f, nan, 0.0f },       // NaN: 0
        { 0, 2, 0.0f, 1.0f, 5.0f, 1.0f },      // beyond the maximum
        { 2, 2, 0.0f, 1.0f, -3.0f, 0.0f },
    };
    makeWorker(0, 2);
    for (const curveCase_t& c : cases) {
        worker->selectivity = c.selectivity;
        fill(c.in);
        // Each case gets a fresh 16384-bin histogram. The sum check expects one count per pixel,
        // 37 × 23 = 851, even for NaN and out-of-range inputs.
        std::vector<int> hist(16384, 0);
        applyResponseCurve(worker.get(), hist.data(), 16384, c.mode, c.min, c.max);
        EXPECT_NEAR(image()[0], c.expected, 1e-4) << c.mode << " " << c.selectivity << " " << c.in;
        EXPECT_NEAR(image()[37 * 23 * 3 - 1], c.expected, 1e-4);
        long sum = 0;
        for (int v : hist)
            sum += v;
        EXPECT_EQ(sum, 37 * 23);
    }
}

// Input seeded into [-0.1, 9) is run first with 1 performance core and then with 8. The image and
// the histogram must come out bit-identical.
TEST_F(PrepPreprocess, ResponseCurveSameForAnyThreadCount)
{
    makeSizedProject(101, 67);
    makeWorker(1, 2);
    std::vector<float> input(101 * 67 * 3);
    std::mt19937 rng(3);
    std::uniform_real_distribution<float> u(-0.1f, 9.0f);
    for (float& v : input)
        v = u(rng);
    std::vector<float> results[2];
    std::vector<int> hists[2];
    const int counts[2] = { 1, 8 };
    for (int t = 0; t < 2; ++t) {
        options->performanceCoreCount = counts[t];
        // The curve overwrites the image, so the input is copied back before each run. Otherwise
        // the second run would start from the first run's output.
        std::copy(input.begin(), input.end(), image());
        hists[t].assign(1000, 0);
        applyResponseCurve(worker.get(), hists[t].data(), 1000, 1, 0.0f, 9.0f);
        results[t].assign(image(), image() + input.size());
    }
    EXPECT_EQ(results[0], results[1]);
    EXPECT_EQ(hists[0], hists[1]);
}

TEST_F(PrepPreprocess, HistogramFigures)
{
    makeSizedProject(100, 100);
    makeWorker(0, 0);

    // Median 0.95: clamped to 0.9.
    fill(0.95f);
    log.clear();
    worker->minHDR = 0.0;
    worker->maxHDR = 1.0;
    worker->HDRpreprocess();
    EXPECT_TRUE(log.contains("HDR preprocess...\n"));
    EXPECT_DOUBLE_EQ(project->hdrMedian, 0.9);
    EXPECT_TRUE(log.contains("hdrMedianFixed=0.900000\n"));
    EXPECT_DOUBLE_EQ(project->lcCorrection, 1.0);

    // Dark image: low 0.01, high 0.05; lcCorrection falls in 0.01 steps.
    for (int i = 0; i < 10000; ++i) {
        const float v = i < 5000 ? 0.01f : 0.05f;
        std::fill(image() + i * 3, image() + i * 3 + 3, v);
    }
    log.clear();
    worker->HDRpreprocess();
    const double p = project->lcCorrection;
    EXPECT_LT(p, 1.0);
    EXPECT_GT(p, 0.49);
    // Low is the bin of 0.01, high the last bin below that of 0.05.
    const double low = std::floor(0.01f * 16383) / 16384.0, high = (std::floor(0.05f * 16383) - 1) / 16384.0;
    // The loop stops at the first p where one powered value reaches its target.
    double q = 1.0, hs = low, he = high;
    int steps = 0;
    // Each logged line pairs the previous step's powered values with the new exponent. Here hs =
    // 0.009949^q first reaches 0.04 at q ≈ 0.69 (0.70 gives about 0.0397). he stays below 0.2
    // until q is near 0.537, so the loop ends after 31 steps.
    for (;;) {
        q -= 0.01;
        ++steps;
        EXPECT_TRUE(log.contains(QString::asprintf("hs2=%lf, he2=%lf, project->pi.lcCorrection=%lf\n", hs, he, q)));
        hs = std::pow(low, q);
        he = std::pow(high, q);
        if (q <= 0.5 || he >= 0.2 || hs >= 0.04)
            break;
    }
    // q comes from repeated subtraction of 0.01 and carries that sequence's rounding.
    // EXPECT_DOUBLE_EQ allows only a few ulps.
    EXPECT_DOUBLE_EQ(p, q);
    EXPECT_GT(steps, 5);
    EXPECT_TRUE(log.contains(QString::asprintf("project->pi.lcCorrection=%lf\n", p)));

    // Very dark: stops just below 0.5.
    fill(0.0001f);
    worker->HDRpreprocess();
    // At 0.0001 the powered values stay far below both targets, so only the q ≤ 0.5 bound stops
    // the loop. The 0.011 tolerance covers the step that crosses 0.5 after accumulated rounding.
    EXPECT_NEAR(project->lcCorrection, 0.5, 0.011);
    EXPECT_DOUBLE_EQ(project->hdrMedian, 0.001);

    // DontPreprocess: fixed figures, curve still applied.
    options->generateHDRDontPreprocess = true;
    worker->selectivity = 2;
    fill(0.5f);
    worker->HDRpreprocess();
    EXPECT_DOUBLE_EQ(project->hdrMedian, 0.4);
    EXPECT_DOUBLE_EQ(project->lcCorrection, 1.0);
    // minHDR and maxHDR are still 0 and 1, so 0.5 gets the same mode-0, selectivity-2 value as the
    // second curve case.
    EXPECT_NEAR(image()[0], 0.79632f, 1e-4);
}

TEST_F(PrepPreprocess, LdrEnhancementReadsFirstPhotoInUse)
{
    makeSizedProject(50, 40);
    addPhoto(0.0, false, true, 0.0, 1, true);
    imageInfo_t& used = addPhoto(0.0, true, true, 0.0, 2, true);
    // Distinct codes, including the top one.
    for (int i = 0; i < 50 * 40 * 3; ++i)
        used.preview16[i] = uint16_t(i * 37 % 65536);
    used.preview16[5] = 65535;
    ASSERT_TRUE(writeSlot0(&used, used.preview16));
    makeWorker(0, 2);
    // The image is filled with -1 so that any float the conversion does not write stays visible.
    fill(-1.0f);
    progressCurrent.store(0);
    worker->LDRpreprocess();
    EXPECT_TRUE(log.contains("LDR preprocess...\n"));
    EXPECT_DOUBLE_EQ(project->hdrMedian, 0.4);
    EXPECT_DOUBLE_EQ(project->lcCorrection, 1.0);
    for (int i = 0; i < 50 * 40 * 3; ++i)
        ASSERT_EQ(image()[i], float(std::min(used.preview16[i] * 1.5259021896696422e-05, 1.0))) << i;
    EXPECT_EQ(image()[5], 1.0f);
    EXPECT_EQ(progressCurrent.load(), 40u); // one per image width

    // An abort ends the strips at their first progress step.
    options->performanceCoreCount = 1;
    fill(-1.0f);
    // With one core and the abort flag set, only the first pixel is converted. Float 3 (the second
    // pixel) and the last float keep -1.
    hdrGenerationAbort.store(1);
    worker->LDRpreprocess();
    EXPECT_NE(image()[0], -1.0f);
    EXPECT_EQ(image()[3], -1.0f);
    EXPECT_EQ(image()[50 * 40 * 3 - 1], -1.0f);
}
