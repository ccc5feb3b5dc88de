// The kernel against a plain per-pixel version of the same arithmetic, bit
// for bit, over combinations of features, outputs and strip splits; and the
// live view's fast form of it within one 8-bit level of the same reference.
#include "core/tonemap_fixture.h"

#include "core/tonemap/tmkernel.h"
#include "core/tonemap/tmstrip.h"
#include "core/tonemap_reference.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <vector>

using namespace tmref;

// Adds one table-driven driver to the shared fixture. The exact test and the fast test both call
// it, so both run the same image, planes and cases.
class TonemapExact : public TonemapFixture {
protected:
    // fast: the strips carry the view pass's float tables; 8-bit outputs
    // without histograms or pre-LUT copies then come from the fast form,
    // which may differ by one level, everything else stays exact.
    void runTable(bool fast);
};

// Each kernel value must equal the reference's double result truncated to the output depth. This
// must hold for one strip and three strips, so a strip split may never change a single bit.
TEST_F(TonemapExact, KernelEqualsPlainArithmeticBitForBit)
{
    runTable(false);
}

TEST_F(TonemapExact, FastViewKernelWithinOneLevel)
{
    // When no fast kernel exists, runTable(true) is never reached. The loop in runTable would
    // otherwise run only the 8-bit cases.
    if (!tmdetail::fastViewAvailable())
        GTEST_SKIP() << "no fast view kernel on this processor";
    runTable(true);
}

// Builds the image, side planes, masks and LUT once. Then, for each case, it sets the settings,
// renders the image as one strip and as three strips, and checks every pixel against plainPixel.
// It also checks untouched sentinels, pre-LUT bytes and summed histograms.
void TonemapExact::runTable(bool fast)
{
    // The size 70 x 23 is divisible by neither 3 nor the strip count. With step 3, the last grid
    // column is 69 and the last grid row is 21, so partial grid cells occur on both edges.
    const int W = 70, H = 23, n = W * H;
    makeImageProject(W, H);
    fillRandomHdr(7, 1.4f);
    // A few non-finite and non-positive inputs among them.
    const float odd[] = {NAN, INFINITY, -INFINITY, -0.5f, 0.0f};
    // The odd values go into pixels 5, 102, 199, 296 and 393. The index (k + c) % 5 rotates
    // through the list, so each of these pixels holds three different odd values, and every odd
    // value reaches every channel once.
    for (int k = 0; k < 5; ++k)
        for (int c = 0; c < 3; ++c)
            hdr()[(k * 97 + 5) * 3 + c] = odd[(k + c) % 5];
    // Fixed seeds make every run see the same planes. The five planes become lcMedium, lcLarge,
    // lcSmall, mask and edges in common(), each spanning the full 16-bit range.
    std::mt19937 rng(3);
    std::vector<uint16_t> planes[5];
    for (auto& pl : planes) {
        pl.resize(n);
        for (uint16_t& v : pl)
            v = uint16_t(rng());
    }
    std::vector<int16_t> sharpen(n);
    for (int16_t& v : sharpen)
        v = int16_t(rng());
    std::vector<uint8_t> renderMask(n), layerMask(n);
    for (int i = 0; i < n; ++i) {
        // About four in five pixels get renderMask 1. About two in three get layerMask 255, and
        // the rest get 0, so both branches of each mask are exercised.
        renderMask[i] = rng() % 5 != 0;
        layerMask[i] = rng() % 3 != 0 ? 255 : 0;
    }
    const int N = 9;
    // The buffer holds (N + 1)^3 RGB entries, which is 3000 floats for N = 9. Each value is a
    // multiple of 1/999 in 0..1.
    std::vector<float> lutData(size_t(N + 1) * (N + 1) * (N + 1) * 3);
    for (float& v : lutData)
        v = float(rng() % 1000) / 999.0f;
    lut3DData_t lut;
    lut.loaded = lut.active = 1;
    lut.size = N;
    lut.data = lutData.data();

    // The first eight flags switch stages on. compression and roundness feed the settings. out16
    // picks 16-bit output over 8-bit, hist and preLut request histograms and the pre-LUT 8-bit
    // copy, masks passes both masks and sets layer 3, and step is the subsampling grid.
    struct case_t {
        bool lc, mask, wb, sat, vig, lut3d, sharpen, levels;
        double compression, roundness;
        bool out16, hist, preLut, masks;
        int step;
    };
    const case_t cases[] = {
        {false, false, false, false, false, false, false, false, 1.0, 0.0, true, false, false, false, 1},
        {false, false, false, false, false, false, true, true, 1.6, 0.0, false, false, true, false, 1},
        {true, false, false, false, false, false, false, false, 1.0, 0.0, true, false, false, false, 1},
        {false, true, true, false, false, false, false, true, 1.0, 0.0, true, false, false, true, 1},
        {false, false, false, true, true, false, true, false, 0.8, 0.5, false, true, true, false, 1},
        {true, true, true, true, true, true, true, true, 1.3, -0.4, true, false, false, true, 1},
        {true, true, true, true, true, true, true, true, 1.3, 0.7, false, true, true, false, 1},
        {true, true, true, true, true, true, true, true, 1.1, -0.2, false, false, true, true, 3},
    };
    tmSettings_t* s = &project->layerSettings[0];
    for (size_t ci = 0; ci < std::size(cases); ++ci) {
        case_t t = cases[ci];
        // The live view's passes: 8-bit, without histograms or pre-LUT copies.
        if (fast && t.out16)
            continue;
        if (fast)
            t.hist = t.preLut = false;
        setNeutralTmSettings(s);
        s->gamma = 1.4;
        s->compression = t.compression;
        s->lcEnabled = t.lc;
        s->lcStrength = 0.6;
        s->lcHighlights = 0.3;
        s->lcShadows = 0.5;
        s->lcBlackness = 0.4;
        s->lcMicro = 0.7;
        s->lcRange = ci % 2 ? 0.3 : 0.8;
        s->lcDetails = 0.4;
        s->maskEnabled = t.mask;
        // Tone tables of several strengths, shadows above highlights once.
        const double highlights[] = {0.7, 1.0, 0.0, 0.45};
        // ci % 4 picks the strength. Cases 2 and 6 get 0.0, which lies below maskShadows 0.3. Of
        // those two, only case 6 has the mask on.
        s->maskHighlights = highlights[ci % 4];
        s->maskShadows = 0.3;
        s->color.colorAdjustVisible = t.wb;
        s->color.temperature = 0.8;
        s->color.balance = ci % 2 ? 0.6 : 1.5;
        s->color.saturationVisible = t.sat;
        s->color.saturation = 1.3;
        // The list holds pointers created with new, so they are deleted before the clear. Every
        // case then ends up with exactly one hue knee point.
        qDeleteAll(s->color.hueSelectivePoints);
        s->color.hueSelectivePoints.clear();
        s->color.hueSelectivePoints.append(new selKneePoints_t{0.4, 0.3, 1.0});
        s->vignetteVisible = t.vig;
        s->vigAmount = 0.5;
        s->vigRoundness = t.roundness;
        s->sharpness = t.sharpen ? 0.6 : 0.0;
        s->blackPointValue = t.levels ? 0.04 : 0.0;
        s->whitePointValue = t.levels ? 0.93 : 1.0;
        precalculateTmSettings(project.get(), s);
        s->layer = t.masks ? 3 : 0;
        s->lutVisible = t.lut3d;
        s->lut3D = t.lut3d ? &lut : nullptr;
        s->lutOpacity = 0.8;
        tmdetail::fastTables_t tables;
        // The fast tables are built for every case from the final settings. They reach the strips
        // only when fast is set.
        tmdetail::makeFastTables(s, &tables);
        const bool fastForm = fast;
        int offByOne = 0;

        // The fast form takes the tone values from the table's formula when
        // the table follows it (one strip) and reads the table when it does not
        // (three strips: one entry moved by one unit of the last place).
        EXPECT_EQ(tables.tonePower.empty(), !s->toneTable) << "case " << ci;
        const float firstTone = s->toneTable[0];
        for (int strips : {1, 3}) {
            // In fast mask cases, only the three-strip pass moves toneTable[0] one float step
            // toward 2.0. The table then no longer matches its formula, so makeFastTables must
            // drop tonePower, and the kernel must read the table itself.
            if (fast && t.mask && strips == 3) {
                s->toneTable[0] = std::nextafter(firstTone, 2.0f);
                tmdetail::makeFastTables(s, &tables);
                EXPECT_TRUE(tables.tonePower.empty()) << "case " << ci;
            }
            // The sentinels are 4321 in out16, and 17 and 19 in out8 and pre. They show which
            // pixels a strip never wrote.
            std::vector<uint16_t> out16(size_t(n) * 3, 4321);
            // What every strip and the reference share.
            auto common = [&]() {
                toneMapping_threadParams_t c;
                c.fullWidth = 2 * W + 1;
                c.fullHeight = 2 * H;
                c.rowWidth = W;
                c.x0 = 9;
                c.y0 = 3;
                c.scale = 0.6;
                c.hdrMedian = 0.3;
                c.lcCorrection = 0.85;
                c.hdr = hdr();
                c.lcMedium = planes[0].data();
                c.lcLarge = planes[1].data();
                c.lcSmall = planes[2].data();
                c.mask = planes[3].data();
                c.edges = planes[4].data();
                c.sharpen = sharpen.data();
                c.sharpenScale = 0.9;
                c.renderMask = t.masks ? renderMask.data() : nullptr;
                c.layerMask = t.masks ? layerMask.data() : nullptr;
                c.out16 = t.out16 ? out16.data() : nullptr;
                return c;
            };
            std::vector<uint8_t> out8(size_t(n) * 3, 17), pre(size_t(n) * 3, 19);
            // Each strip gets its own block of four 4096-bin histograms, ordered L, R, G, B.
            // Strips therefore never add into the same counts, and the blocks are summed into
            // gotHist afterwards.
            std::vector<uint32_t> hist(size_t(strips) * 4 * 4096, 0);
            for (int k = 0; k < strips; ++k) {
                toneMapping_threadParams_t p = common();
                // Worked split for 23 rows into 3 strips: k = 1 gives r0 = 7 and r1 = 15. With
                // step 3, first is 6 * 70 = 420, which equals strip 0's end. Each strip thus
                // starts on a grid row and owns whole grid cells.
                const int64_t r0 = int64_t(k) * H / strips, r1 = int64_t(k + 1) * H / strips;
                p.first = (r0 - r0 % t.step) * W;
                // The last strip always runs to n, so rows past the last grid multiple are still
                // covered.
                p.end = k == strips - 1 ? n : (r1 - r1 % t.step) * W;
                p.rows = H;
                p.out8 = t.out16 ? nullptr : out8.data();
                p.out8PreLut = t.preLut ? pre.data() : nullptr;
                if (t.hist) {
                    uint32_t* h = hist.data() + size_t(k) * 4 * 4096;
                    p.histL = h;
                    p.histR = h + 4096;
                    p.histG = h + 2 * 4096;
                    p.histB = h + 3 * 4096;
                }
                p.settings = s;
                p.notAbortable = 1;
                p.step = t.step;
                p.fastTables = fast ? &tables : nullptr;
                toneMapping(&p);
            }

            toneMapping_threadParams_t ref = common();
            ref.histL = t.hist ? hist.data() : nullptr;
            ref.settings = s;
            std::vector<uint32_t> wantHist(4 * 4096, 0), gotHist(4 * 4096, 0);
            for (int k = 0; k < strips; ++k)
                for (int b = 0; b < 4 * 4096; ++b)
                    gotHist[b] += hist[size_t(k) * 4 * 4096 + b];
            // For step 3, pixel (5, 4) is off the grid, and g = 3 * 70 + 3 = 213 is the grid pixel
            // whose result it carries.
            for (int i = 0; i < n; ++i) {
                const int col = i % W, row = i / W;
                const bool grid = col % t.step == 0 && row % t.step == 0;
                double c[3], pr[3];
                const int g = (row - row % t.step) * W + (col - col % t.step);
                // A pixel the reference reports as skipped must still hold the sentinel of
                // whichever output is in use.
                if (skipped(ref, i)) {
                    for (int j = 0; j < 3; ++j)
                        ASSERT_EQ(t.out16 ? out16[size_t(i) * 3 + j] : out8[size_t(i) * 3 + j], t.out16 ? 4321 : 17)
                            << "case " << ci << " pixel " << i;
                    continue;
                }
                // A subsampled pixel whose grid pixel was skipped copies stale bytes.
                if (!plainPixel(ref, grid ? i : g, c, pr))
                    continue;
                for (int j = 0; j < 3; ++j) {
                    const int got = t.out16 ? out16[size_t(i) * 3 + j] : out8[size_t(i) * 3 + j];
                    // The reference value is truncated, not rounded. For example, c = 0.5 gives
                    // 32767 at 16 bits and 127 at 8 bits.
                    const int want = t.out16 ? int(c[j] * 65535.0) : int(c[j] * 255.0);
                    if (fastForm) {
                        // The fast form may differ by one level in either direction. Each
                        // differing channel is counted for the limit checked after both strip
                        // passes.
                        ASSERT_LE(std::abs(got - want), 1)
                            << "case " << ci << " strips " << strips << " pixel " << i << " channel " << j;
                        offByOne += got != want;
                    } else {
                        ASSERT_EQ(got, want)
                            << "case " << ci << " strips " << strips << " pixel " << i << " channel " << j;
                    }
                    // The pre-LUT copy is checked only on grid pixels.
                    if (t.preLut && grid) {
                        ASSERT_EQ(pre[size_t(i) * 3 + j], int(pr[j] * 255.0)) << "case " << ci << " pixel " << i;
                    }
                }
                if (t.hist && grid) {
                    // The L weights sum to 1.0, so a grey pixel with value c enters idx at c *
                    // 4095. Like the R, G and B bins, it is counted only once per grid pixel.
                    ++wantHist[idx((0.3086 * c[0] + 0.6094 * c[1] + 0.082 * c[2]) * 4095.0, 4095)];
                    for (int j = 0; j < 3; ++j)
                        ++wantHist[size_t(j + 1) * 4096 + idx(c[j] * 4095.0, 4095)];
                }
            }
            if (t.hist) {
                // Summed over strips, the histograms must equal the per-pixel counts. This means
                // splitting may neither lose nor double-count a pixel.
                EXPECT_EQ(gotHist, wantHist) << "case " << ci;
            }
        }
        s->toneTable[0] = firstTone;
        // One level only where the exact value lies at a level's edge.
        EXPECT_LE(offByOne, n / 50) << "case " << ci;
        // The LUT and its data live in this frame, so the settings' pointer is cleared before they
        // go out of scope.
        s->lut3D = nullptr;
    }
}
