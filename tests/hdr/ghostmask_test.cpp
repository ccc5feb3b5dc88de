// Ghost-mask maths: the preview conversion, the photos' cumulative histograms
// and their matching gains onto the merged preview.
#include "hdr/ghostmask.h"

#include <cmath>
#include <limits>

#include "hdr/merge_bracket.h"

namespace {

class GhostMaskMathsTest : public BracketFixture {
protected:
    static const double* table(const imageInfo_t& p, int k) { return reinterpret_cast<const double*>(p.histograms[k]); }
    void allocTables()
    {
        for (imageInfo_t& p : project->photos)
            for (uint8_t*& t : p.histograms)
                if (t == nullptr)
                    t = static_cast<uint8_t*>(std::calloc(1, imageInfoHistogramBytes));
    }
};

} // namespace

TEST(GhostPreviewBytes, SquareRootScaledAndClamped)
{
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float edge[] = { 0.0f, -1.0f, nan, -inf, 1.0f, 1.5f, inf, 0.25f, 1e-30f };
    uint8_t out[9];
    hdrPreviewToBytes(edge, out, 9);
    const int expected[] = { 0, 0, 0, 0, 255, 255, 255, 127, 0 };
    for (int i = 0; i < 9; ++i)
        EXPECT_EQ(out[i], expected[i]) << edge[i];

    // Within one step of the exact root everywhere, equal nearly everywhere;
    // the tail of fewer than four values goes the scalar way.
    std::vector<float> h(100003);
    for (size_t i = 0; i < h.size(); ++i)
        h[i] = float(i) / float(h.size());
    std::vector<uint8_t> b(h.size());
    hdrPreviewToBytes(h.data(), b.data(), h.size());
    int differ = 0;
    for (size_t i = 0; i < h.size(); ++i) {
        const int exact = std::min(int(255.0f * std::sqrt(h[i])), 255);
        ASSERT_LE(std::abs(int(b[i]) - exact), 1) << h[i];
        differ += b[i] != exact ? 1 : 0;
    }
    EXPECT_LT(differ, int(h.size() / 100));
}

TEST_F(GhostMaskMathsTest, HistogramsAndGainsFollowTheMergedPreview)
{
    buildBracket(96, 64, { 0.0, 1.0 }, false);
    allocTables();
    project->photos[1].inUse = false;
    ASSERT_TRUE(makeGhostInputHistograms(project.get()));
    for (const imageInfo_t& p : project->photos) {
        const double* cum = table(p, 1);
        // The smoothing renormalises near the ends.
        EXPECT_NEAR(cum[4095], 1.0, 0.05);
        EXPECT_NEAR(cum[0], 0.0, 1e-3);
        for (int k = 100; k < 4000; ++k)
            ASSERT_GE(cum[k] + 1e-12, cum[k - 1]) << k;
    }
    // Both photos show the same scene, normalised by their exposure: equal
    // tables below the level where the brighter photo clips (bin 2895).
    for (int k = 0; k < 2600; k += 64)
        EXPECT_NEAR(table(project->photos[0], 3)[k], table(project->photos[1], 3)[k], 0.02) << k;

    // A merged preview equal to the scene: gains 1 where the scene has levels;
    // twice the scene: sqrt(2), the bins holding square roots.
    const int n = 96 * 64 * 3;
    std::vector<float> hdr(size_t(n), 0.0f);
    for (const double factor : { 1.0, 2.0 }) {
        for (int i = 0; i < n; ++i)
            hdr[size_t(i)] = float(L[size_t(i)] * factor);
        ASSERT_TRUE(prepareGhostHistogramMatch(project.get(), hdr.data()));
        const imageInfo_t& p = project->photos[0];
        // Populated bins of the mean channel: the scene's middle levels.
        int checked = 0;
        for (int a = 1; a < 4095; ++a) {
            const double c = table(p, 3)[a];
            if (c < 0.2 || c > 0.6)
                continue;
            EXPECT_NEAR(table(p, 7)[a], std::sqrt(factor), 0.06 * std::sqrt(factor)) << a << " x" << factor;
            ++checked;
        }
        EXPECT_GT(checked, 20);
    }
}
