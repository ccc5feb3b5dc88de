// The merge tables pinned at their defining points.
#include "core/project_fixture.h"
#include "hdr/mergetables.h"

#include <cmath>
#include <vector>

namespace {

using MergeTablesTest = ProjectFixture;

TEST_F(MergeTablesTest, StandardResponsePolynomial)
{
    // Entry 7 starts at 99 so the test shows the call sets count 6 and zeroes coefficients past
    // the sixth.
    responseCurve_t record;
    record.coefficients[7] = 99.0;
    standardResponseCurve(nullptr, &record);
    EXPECT_EQ(record.count, 6);
    EXPECT_EQ(record.coefficients[0], 0.011572206254299083);
    EXPECT_EQ(record.coefficients[5], 1.084440338878309);
    EXPECT_EQ(record.coefficients[7], 0.0);

    // Given a project instead of a record, the call fills the 65536-entry defaultResponse table,
    // so the buffers must be allocated first.
    processingProject* p = makeProject();
    p->width = 256;
    p->height = 128;
    ASSERT_TRUE(p->allocProjectBuffers());
    standardResponseCurve(p, nullptr);
    // Entry 0 equals the constant coefficient, the last is about 2.110174, and the table rises
    // strictly at every step.
    EXPECT_EQ(p->defaultResponse[0], 0.011572206254299083);
    EXPECT_NEAR(p->defaultResponse[65535], 2.110174, 1e-6);
    for (int i = 1; i < 65536; ++i)
        ASSERT_GT(p->defaultResponse[i], p->defaultResponse[i - 1]) << i;
}

TEST_F(MergeTablesTest, SelectivityWeights)
{
    std::vector<double> t(65536);
    // Mode 0 is a flat 1 whatever the cut-offs.
    makeSelectivityWeights(nullptr, t.data(), 0, 0.4, 0.2);
    for (double v : t)
        ASSERT_EQ(v, 1.0);

    // "Cut off...": 1 over the middle, ramps to 0 and to 1/8192 at the ends.
    makeSelectivityWeights(nullptr, t.data(), 1, 0.0, 0.0);
    // The dark ramp is i / 4096: entry 2048 gives 0.5 and 4096 reaches 1.
    EXPECT_EQ(t[0], 0.0);
    EXPECT_EQ(t[2048], 0.5);
    for (int i = 4096; i <= 57344; ++i)
        ASSERT_EQ(t[i], 1.0) << i;
    EXPECT_EQ(t[65535], 1.0 / 8192);

    // "Balanced": the plain triangle with a floor of 0.01 on the bright half.
    makeSelectivityWeights(nullptr, t.data(), 2, 0.0, 0.0);
    EXPECT_EQ(t[16384], 0.5);
    EXPECT_EQ(t[32768], 1.0);
    EXPECT_EQ(t[65535], 0.01);

    // Cut-offs: below minw the dark end is 0, below maxw the bright end 0.01.
    makeSelectivityWeights(nullptr, t.data(), 2, 0.25, 0.5);
    // Triangle values here are i / 32768 on the rising flank: 8191 / 32768 is just under minw 0.25
    // and becomes 0, while 16384 gives 0.5, expected as (0.5 - 0.25) / (1 - 0.25). 65536 - 8192
    // sits at 0.25 on the falling flank, below maxw 0.5.
    EXPECT_EQ(t[8191], 0.0);
    EXPECT_DOUBLE_EQ(t[16384], (0.5 - 0.25) / 0.75);
    EXPECT_EQ(t[65536 - 8192], 0.01);

    // "Get best exposed": the middle entry ends at 1 for any cut-offs; both
    // halves are divided by the same middle value.
    for (double a : { 0.0, 0.3 }) {
        makeSelectivityWeights(nullptr, t.data(), 3, a, 0.1);
        EXPECT_DOUBLE_EQ(t[32767], 1.0) << a;
        const double mid = 32767 / 32768.0 - a;
        EXPECT_DOUBLE_EQ(t[16384], std::min((0.5 - a) / mid * 1.1111111111111112, 1.0));
        EXPECT_DOUBLE_EQ(t[65535], std::min(0.01 / mid * 10, 1.0));
    }

    std::vector<double> kept(65536, 0.25);
    // Mode 4 leaves the table as it was.
    makeSelectivityWeights(nullptr, kept.data(), 4, 0.0, 0.0);
    EXPECT_EQ(kept[100], 0.25);
}

TEST_F(MergeTablesTest, EdgeTablesAndPrimaries)
{
    std::vector<double> under(65536), over(65536);
    makeEdgeTable(under.data(), true);
    makeEdgeTable(over.data(), false);
    // x = 0.01 falls between codes 655 and 656, x = 0.99 between 64879 and 64880.
    EXPECT_EQ(under[655], 1.0);
    EXPECT_DOUBLE_EQ(under[656], std::exp(-std::pow(656 / 65535.0 - 0.01, 2) * 333.3333333333333));
    EXPECT_NEAR(under[65535], std::exp(-0.99 * 0.99 * 333.3333333333333), 1e-300);
    EXPECT_EQ(over[64880], 1.0);
    EXPECT_DOUBLE_EQ(over[64879], std::exp(-std::pow(0.99 - 64879 / 65535.0, 2) * 333.3333333333333));
    EXPECT_DOUBLE_EQ(over[0], std::exp(-0.99 * 0.99 * 333.3333333333333));

    struct row_t {
        int index;
        double p[8];
        double gamma;
    };
    const row_t srgb = { 0, { 0.64, 0.33, 0.3, 0.6, 0.15, 0.06, 0.3127, 0.329 }, 2.2 };
    // Indices 1 and 8 repeat index 0's row; each row holds eight primaries values and a gamma.
    const row_t rows[] = {
        srgb,
        { 1, { 0.64, 0.33, 0.3, 0.6, 0.15, 0.06, 0.3127, 0.329 }, 2.2 },
        { 2, { 0.64, 0.33, 0.21, 0.71, 0.15, 0.06, 0.3127, 0.329 }, 2.2 },
        { 3, { 0.7347, 0.2653, 0.1152, 0.8264, 0.1566, 0.0177, 0.3457, 0.3585 }, 2.2 },
        { 4, { 0.734699, 0.265301, 0.159597, 0.840403, 0.036598, 0.000105, 0.345704, 0.35854 }, 1.8 },
        { 5, { 0.7347, 0.2653, 0.0, 1.0, 0.0001, -0.077, 0.32168, 0.33767 }, 1.8 },
        { 6, { 0.713, 0.293, 0.165, 0.83, 0.128, 0.044, 0.32168, 0.33767 }, 1.8 },
        { 7, { 0.68, 0.32, 0.265, 0.69, 0.15, 0.06, 0.3127, 0.329 }, 2.6 },
        { 8, { 0.64, 0.33, 0.3, 0.6, 0.15, 0.06, 0.3127, 0.329 }, 2.2 },
    };
    for (const row_t& r : rows) {
        double p[8] = {};
        double gamma = 0;
        getColorSpacePrimaries(nullptr, r.index, p, &gamma);
        for (int k = 0; k < 8; ++k)
            EXPECT_EQ(p[k], r.p[k]) << r.index << " " << k;
        EXPECT_EQ(gamma, r.gamma) << r.index;
    }
    // With no primaries array the call leaves gamma unwritten, so the 7 survives.
    double gamma = 7;
    getColorSpacePrimaries(nullptr, 2, nullptr, &gamma);
    EXPECT_EQ(gamma, 7.0);
}

TEST_F(MergeTablesTest, TriangleWindow)
{
    std::vector<double> t(65536);
    // A peak at 0 gives a falling ramp from 65535 / 65536 down to 0.
    makeTriangleWindow(nullptr, t.data(), 0, 1.0, 0.0, 0.0);
    EXPECT_EQ(t[0], 65535.0 / 65536);
    EXPECT_EQ(t[65535], 0.0);
    // A peak at 65535 rises to 65534 / 65535 one entry before the end, and the last entry is 0.
    makeTriangleWindow(nullptr, t.data(), 65535, 1.0, 0.0, 0.0);
    EXPECT_EQ(t[0], 0.0);
    EXPECT_EQ(t[65534], 65534.0 / 65535);
    EXPECT_EQ(t[65535], 0.0);
    // Cuts zero the flanks below them; gain saturates at 1.
    makeTriangleWindow(nullptr, t.data(), 32768, 3.0, 0.5, 0.25);
    // With the peak at 32768, entry 16383 sits at 16383 / 32768, just under cut 0.5, so it is 0,
    // while 16384 is exactly 0.5, and gain 3 makes 1.5, clipped to 1. On the falling side, 8000
    // below the end gives 0.244, under cut 0.25, so 0; 9000 gives 0.275 and keeps 3 * 9000 /
    // 32768.
    EXPECT_EQ(t[16383], 0.0);
    EXPECT_EQ(t[16384], 1.0);
    EXPECT_EQ(t[32768 + 16384], 1.0);
    EXPECT_EQ(t[65535 - 8000], 0.0);
    EXPECT_DOUBLE_EQ(t[65535 - 9000], 3.0 * 9000 / 32768);
}

TEST_F(MergeTablesTest, PixelInconsistency)
{
    processingProject* p = makeProject();
    p->width = 256;
    p->height = 128;
    ASSERT_TRUE(p->allocProjectBuffers());
    // One linear table, i / 65536, serves as all three colour weight tables.
    std::vector<double> linear(65536);
    for (int i = 0; i < 65536; ++i)
        linear[i] = i / 65536.0;
    const double evs[3] = { 0.0, 0.25, 1.0 };
    for (double ev : evs) {
        // Three photos at evLn 0, 0.25 and 1; the exposure factors below are their exponentials.
        imageInfo_t photo;
        photo.id = p->nextPhotoId++;
        photo.inUse = true;
        photo.evLn = ev;
        p->photos.append(photo);
    }
    const double exposure[3] = { 1.0, std::exp(0.25), std::exp(1.0) };

    // The same radiance in every photo.
    uint16_t R[3], G[3], B[3];
    for (int j = 0; j < 3; ++j) {
        R[j] = uint16_t(std::lround(8000 * exposure[j]));
        G[j] = uint16_t(std::lround(12000 * exposure[j]));
        B[j] = uint16_t(std::lround(4000 * exposure[j]));
    }
    const double* t = linear.data();
    // Each photo holds the same radiance times its exposure, so only rounding to integers is left
    // as disagreement.
    EXPECT_LT(pixelInconsistency(p, R, G, B, exposure, t, t, t), 2e-4);

    // One pair disagreeing: k = 1 below an EV gap of 0.5, 0.5 / gap above.
    auto pairScore = [&](int other) {
        for (imageInfo_t& ph : p->photos)
            ph.inUse = false;
        p->photos[0].inUse = true;
        p->photos[other].inUse = true;
        uint16_t r[3] = { 10000, 0, 0 }, g[3] = { 10000, 0, 0 }, b[3] = { 10000, 0, 0 };
        r[other] = g[other] = b[other] = 20000;
        const double sa = std::sqrt(10000 / 65536.0), sb = std::sqrt(20000 / 65536.0 / exposure[other]);
        const double u = 10000 / 32768.0 + 20000 / 32768.0;
        const double d = std::fabs(sa - sb) * u / (sa + 1e-5 + sb);
        return std::make_pair(pixelInconsistency(p, r, g, b, exposure, t, t, t), d);
    };
    auto near = pairScore(1);
    EXPECT_NEAR(near.first, near.second, 1e-12);
    auto far = pairScore(2);
    // The EV gap to photo 2 is 1.0, so the factor 0.5 / 1.0 halves the score; the 0.25 gap to
    // photo 1 keeps the factor at 1.
    EXPECT_NEAR(far.first, far.second * 0.5, 1e-12);

    for (imageInfo_t& ph : p->photos)
        ph.inUse = false;
    // With no photo in use the score is exactly 0.
    EXPECT_EQ(pixelInconsistency(p, R, G, B, exposure, t, t, t), 0.0);
}

} // namespace
