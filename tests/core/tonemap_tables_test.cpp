// Tables derived from the tone-mapping settings.
#include "core/tonemap_fixture.h"

#include <algorithm>
#include <cmath>

using TonemapTables = TonemapFixture;

// Neutral tables must hold exactly i / 65535, since ASSERT_EQ allows no rounding. After gamma
// changes, generateTmLUTs rebuilds them. Entry 16384 (about 0.25 of the range) must come out as
// its square root, about 0.5.
TEST_F(TonemapTables, NeutralLutsAreExactRamps)
{
    makeImageProject(64, 48);
    tmSettings_t* s = neutralLayer(0);
    for (const double* lut : {s->lutR, s->lutG, s->lutB})
        for (int i = 0; i < 65536; ++i)
            ASSERT_EQ(lut[i], i / 65535.0) << i;

    // gamma 2: the ramp raised to 1/2.
    s->gamma = 2.0;
    generateTmLUTs(project.get(), s, 1);
    EXPECT_DOUBLE_EQ(s->lutG[16384], std::sqrt(16384 / 65535.0));
}

// toneTable is indexed as row i times 2048 plus column j. With both mask sliders at zero, every
// row checked, on both sides of the midpoint 1023/1024, holds (j + 1) / 2049. For example, j =
// 1024 gives 1025 / 2049, about 0.5002.
TEST_F(TonemapTables, MaskTablesForEqualAndZeroSliders)
{
    makeImageProject(64, 48);
    tmSettings_t* s = &project->layerSettings[0];
    s->maskHighlights = s->maskShadows = 0.0;
    generateTMtable(project.get(), s);
    generateToneWeightTable(project.get(), s);
    for (int i : {0, 700, 1023, 1024, 2047})
        for (int j = 0; j < 2048; ++j)
            ASSERT_NEAR(s->toneTable[size_t(i) * 2048 + j], (j + 1) / 2049.0, 1e-6) << i << " " << j;
    for (int j = 0; j < 2048; ++j)
        ASSERT_EQ(s->toneWeightTable[j], 1.0);

    // Equal non-zero sliders must still leave every tone weight at exactly 1.
    s->maskHighlights = s->maskShadows = 0.7;
    generateToneWeightTable(project.get(), s);
    for (int j = 0; j < 2048; ++j)
        ASSERT_EQ(s->toneWeightTable[j], 1.0);

    // Bright mask rows bend values down, dark rows up.
    generateTMtable(project.get(), s);
    // Column 1024 sits near 0.5 in the neutral table, so row 2000 must pull it below 0.5 and row
    // 10 must push it above.
    EXPECT_LT(s->toneTable[size_t(2000) * 2048 + 1024], 0.5f);
    EXPECT_GT(s->toneTable[size_t(10) * 2048 + 1024], 0.5f);

    s->maskHighlights = 1.0;
    s->maskShadows = 0.0;
    generateToneWeightTable(project.get(), s);
    // With highlights at 1 and shadows at 0, entry 1900 keeps weight 1 and entry 0 is damped. The
    // expected value repeats the same constant expression so that the 1e-15 margin holds.
    EXPECT_EQ(s->toneWeightTable[1900], 1.0);
    EXPECT_NEAR(s->toneWeightTable[0], std::exp(-3.1249999999999996 * 0.875 * 0.875), 1e-15);
}

TEST_F(TonemapTables, VignetteGainsStayWithinZeroToTwo)
{
    makeImageProject(64, 48);
    tmSettings_t* s = &project->layerSettings[0];
    s->vigAmount = 0.0;
    generateVignetteTable(project.get(), s);
    // The table length comes from the half diagonal. For 64 by 48 that is sqrt((4096 + 2304) / 4)
    // = 40, so N = 10 * 40 + 10 = 410.
    const int N = int(10 * std::sqrt((64.0 * 64 + 48.0 * 48) / 4) + 10);
    ASSERT_EQ(s->vignetteTableSize, N);
    for (int i = 0; i < N; ++i)
        ASSERT_EQ(s->vignetteTable[i], 1.0);

    // An amount of -1 must keep every gain within [0, 2] and bring the largest gain above 1.99.
    s->vigAmount = -1.0;
    generateVignetteTable(project.get(), s);
    double mx = 0.0;
    for (int i = 0; i < N; ++i) {
        ASSERT_LE(s->vignetteTable[i], 2.0);
        ASSERT_GE(s->vignetteTable[i], 0.0);
        mx = std::max(mx, s->vignetteTable[i]);
    }
    EXPECT_GT(mx, 1.99);
    // Beyond the vignette's size the gain is 1 - amount, exactly 2.
    s->vigSize = 0.0;
    generateVignetteTable(project.get(), s);
    EXPECT_EQ(*std::max_element(s->vignetteTable, s->vignetteTable + N), 2.0);
    EXPECT_EQ(s->vignetteTable[N - 1], 2.0);

    // A record sized for a smaller image is grown, never overrun.
    allocTmVignetteTable(s, 5);
    generateVignetteTable(project.get(), s);
    EXPECT_EQ(s->vignetteTableSize, N);
}

TEST_F(TonemapTables, TemperatureModel)
{
    double m[3];
    int k = 0;
    // Slider 1 with tint 1 is the neutral point: it reports 6500 K and multipliers of exactly 1.
    temperatureToMultipliers(m, &k, 1.0, 1.0);
    EXPECT_EQ(k, 6500);
    EXPECT_EQ(m[0], 1.0);
    EXPECT_EQ(m[1], 1.0);
    EXPECT_EQ(m[2], 1.0);

    // Slider 2: 15500 K, looked up at 15499.999 between the last two rows.
    temperatureToMultipliers(m, &k, 2.0, 1.0);
    EXPECT_EQ(k, 15500);
    // The fraction is (15499.999 - 15400) * 0.01 = 0.99999, so the result lies almost wholly on
    // the last row. The float literals and double casts repeat the interpolation so that
    // EXPECT_DOUBLE_EQ's few-ULP margin holds.
    const double f = (15499.999 - 15400.0) * 0.01;
    const double R = 0.4686f + f * (double(0.4671f) - double(0.4686f));
    const double G = 0.5770f + f * (double(0.5757f) - double(0.5770f));
    const double B0 = 0.9621000289916992, G0 = double(0.9436f);
    // Red is 1 / B0 over the interpolated red. Green divides by G relative to G0.
    EXPECT_DOUBLE_EQ(m[0], (1.0 / B0) / R);
    EXPECT_DOUBLE_EQ(m[1], (1.0 / B0) / (G / G0));

    // Slider 0: 3000 K reported, the 3500 K row used.
    temperatureToMultipliers(m, &k, 0.0, 1.0);
    // The reported temperature is 3000 K while red uses 0.2433 over B0, so the report and the row
    // used differ at this end.
    EXPECT_EQ(k, 3000);
    EXPECT_DOUBLE_EQ(m[0], (double(0.2433f) / B0) / 1.0);
    // Tint scales green only; NaN sliders stay defined.
    temperatureToMultipliers(m, nullptr, 1.0, 2.0);
    // The two weights sum to 1, so tint 1 leaves green at 1. Tint 2 gives 1 / (1.4285714 +
    // 0.2857143) = 1 / 1.7142857, about 0.583.
    EXPECT_DOUBLE_EQ(m[1], 1.0 / (2.0 * 0.7142857142857143 + 0.28571428571428575));
    // A NaN slider must still yield finite multipliers.
    temperatureToMultipliers(m, &k, NAN, 1.0);
    EXPECT_TRUE(std::isfinite(m[0]));
}

TEST_F(TonemapTables, EstimateTemperature)
{
    double t = 0, u = 0;
    const double zero[3] = {0.5, 0.0, 0.5};
    // A sample with zero green cannot be estimated, so both sliders fall back to exactly 1.
    estimateTemperature(zero, &t, &u);
    EXPECT_EQ(t, 1.0);
    EXPECT_EQ(u, 1.0);

    const double grey[3] = {0.4, 0.4, 0.4};
    estimateTemperature(grey, &t, &u);
    EXPECT_NEAR(t, 1.0, 0.002);
    EXPECT_NEAR(u, 1.0, 0.011);

    const double warm[3] = {0.6, 0.4, 0.3};
    estimateTemperature(warm, &t, &u);
    EXPECT_LT(t, 1.0);

    // The estimate neutralises a sample made from known sliders.
    double m[3];
    // Round trip: dividing 0.5 by the multipliers for sliders 1.3 and 0.9 gives a cast that the
    // estimate must trace back within 0.002 and 0.011.
    temperatureToMultipliers(m, nullptr, 1.3, 0.9);
    const double sample[3] = {0.5 / m[0], 0.5 / m[1], 0.5};
    estimateTemperature(sample, &t, &u);
    EXPECT_NEAR(t, 1.3, 0.002);
    EXPECT_NEAR(u, 0.9, 0.011);
}

TEST_F(TonemapTables, ColorMatrix)
{
    tmSettings_t s;
    s.color.saturation = 1.0;
    s.color.hue = 1.0;
    s.color.saturationVisible = 1;
    s.color.colorAdjustVisible = 1;
    // Saturation 1 and hue 1 with both flags set must give the 4 by 4 identity.
    calcColorMatrix(&s);
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j)
            EXPECT_NEAR(s.colorMatrix[i][j], i == j ? 1.0 : 0.0, 1e-9);

    // Saturation 0 maps every colour to its luminance; a hue turn keeps grey.
    s.color.saturation = 0.0;
    s.color.colorAdjustVisible = 0;
    calcColorMatrix(&s);
    const double r = 0.8, g = 0.3, b = 0.1;
    // Row k of the matrix is what input channel k adds to each output column. The weights sum to
    // 1, and for (0.8, 0.3, 0.1) y = 0.24688 + 0.18282 + 0.0082 = 0.4379.
    const double y = 0.3086 * r + 0.6094 * g + 0.082 * b;
    for (int c = 0; c < 3; ++c)
        EXPECT_NEAR(r * s.colorMatrix[0][c] + g * s.colorMatrix[1][c] + b * s.colorMatrix[2][c], y, 1e-12);
    s.color.saturationVisible = 0;
    s.color.colorAdjustVisible = 1;
    // With saturation off and hue 1.4, each column must still sum to 1 so that a grey of 0.5 stays
    // 0.5, while [0][1] above 0.1 shows a real turn.
    s.color.hue = 1.4;
    calcColorMatrix(&s);
    for (int c = 0; c < 3; ++c)
        EXPECT_NEAR(0.5 * (s.colorMatrix[0][c] + s.colorMatrix[1][c] + s.colorMatrix[2][c]), 0.5, 1e-4);
    EXPECT_GT(std::fabs(s.colorMatrix[0][1]), 0.1);

    double a[4][4] = {{1, 2, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}};
    double c[4][4] = {{1, 0, 0, 0}, {3, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}};
    // The output aliases the second operand. Row 1 of c, (3, 1, 0, 0), times column 1 of a, (2, 1,
    // 0, 0), gives 7. Row 0 gives 2.
    multiplyMatrix4(a, c, c); // c = c x a
    EXPECT_EQ(c[1][1], 7.0);
    EXPECT_EQ(c[0][1], 2.0);
}
