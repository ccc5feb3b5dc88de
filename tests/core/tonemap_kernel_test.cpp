// The tone-mapping kernel and the preview and view passes.
#include "core/tonemap_fixture.h"

#include "core/tonemap/tmfullsize.h"
#include "core/tonemap/tmkernel.h"
#include "core/tonemap/tmstrip.h"
#include "core/tonemap_reference.h"

#include <QSignalSpy>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

namespace {

// Wraps one pixel as a 1 x 1 image. p points at this object's own hdr and out16 arrays, so a copy
// of it would still write to the original's arrays. run() maps the pixel, and out() gives a
// channel as a fraction of 65535.
struct onePixel_t {
    float hdr[3];
    uint16_t out16[3] = {};
    toneMapping_threadParams_t p;

    onePixel_t(tmSettings_t* s, float r, float g, float b) : hdr{r, g, b}
    {
        p.first = 0;
        p.end = 1;
        p.pixelCount = 1;
        p.fullWidth = p.fullHeight = p.rowWidth = p.rows = 1;
        p.scale = 1.0;
        p.hdrMedian = 0.4;
        p.lcCorrection = 1.0;
        p.hdr = hdr;
        p.out16 = out16;
        p.settings = s;
        p.step = 1;
    }
    void run() { toneMapping(&p); }
    double out(int c) const { return out16[c] / 65535.0; }
};

} // namespace

using TonemapKernel = TonemapFixture;

TEST_F(TonemapKernel, NeutralSettingsKeepGreyAndBlackIsBlack)
{
    makeImageProject(8, 8);
    tmSettings_t* s = neutralLayer(0);
    // The greys span black to white. Neutral settings must return each one within three 16-bit
    // levels.
    for (float v : {0.0f, 0.001f, 0.18f, 0.5f, 0.73f, 1.0f}) {
        onePixel_t px(s, v, v, v);
        px.run();
        for (int c = 0; c < 3; ++c)
            EXPECT_NEAR(px.out(c), v, 3.0 / 65535) << v;
    }
    // X + Y + Z at most 0.00001 enters the curves as black.
    onePixel_t dark(s, 0.000002f, 0.000002f, 0.000002f);
    dark.run();
    EXPECT_EQ(dark.out16[0], 0);
    EXPECT_EQ(dark.out16[2], 0);
}

TEST_F(TonemapKernel, CompressionRaisesLuminanceKeepingChromaticity)
{
    makeImageProject(8, 8);
    tmSettings_t* s = neutralLayer(0);
    s->compression = 2.0;
    // For this colour, the input luminance is about 0.1177. With compression 2.0, the output
    // luminance must be its square root, about 0.343, while x and y stay within 1e-3.
    const double R = 0.2, G = 0.1, B = 0.05;
    onePixel_t px(s, float(R), float(G), float(B));
    px.run();
    auto xyz = [](double r, double g, double b, double* x, double* y, double* L) {
        const double X = 0.4124564 * r + 0.3575761 * g + 0.1804375 * b;
        *L = 0.2126729 * r + 0.7151522 * g + 0.072175 * b;
        const double Z = 0.0193339 * r + 0.119192 * g + 0.9503041 * b;
        *x = X / (X + *L + Z);
        *y = *L / (X + *L + Z);
    };
    double x0, y0, L0, x1, y1, L1;
    // The input goes through float because the kernel reads float HDR. Using the double constants
    // would shift L0.
    xyz(double(float(R)), double(float(G)), double(float(B)), &x0, &y0, &L0);
    xyz(px.out(0), px.out(1), px.out(2), &x1, &y1, &L1);
    EXPECT_NEAR(L1, std::sqrt(L0), 1e-4);
    EXPECT_NEAR(x1, x0, 1e-3);
    EXPECT_NEAR(y1, y0, 1e-3);
}

TEST_F(TonemapKernel, NonFiniteInputsGiveDefinedOutput)
{
    makeImageProject(8, 8);
    tmSettings_t* s = &project->layerSettings[0];
    setNeutralTmSettings(s);
    // Every feature on, so every table lookup sees the odd values.
    s->lcEnabled = s->maskEnabled = 1;
    s->lcStrength = s->lcMicro = s->lcDetails = s->lcBlackness = 0.5;
    s->lcRange = 0.7;
    s->maskHighlights = 0.5;
    s->color.saturationVisible = s->color.colorAdjustVisible = 1;
    s->color.hueSelectivePoints.append(new selKneePoints_t{0.3, 0.1, 1.0});
    s->vignetteVisible = 1;
    s->vigAmount = 0.5;
    s->sharpness = 1.0;
    precalculateTmSettings(project.get(), s);
    const float odd[] = {NAN, INFINITY, -INFINITY, -1.0f, 1e30f};
    // The one-element side planes hold mid-range contrast values, a full mask and a nonzero
    // sharpen term for the single pixel.
    uint16_t lc[3] = {30000, 30000, 30000};
    uint16_t edges = 100, mask = 65535;
    int16_t sharpen = 1000;
    for (float a : odd)
        for (float b : {0.5f, NAN}) {
            onePixel_t px(s, a, b, 0.25f);
            px.p.lcMedium = &lc[0];
            px.p.lcLarge = &lc[1];
            px.p.lcSmall = &lc[2];
            px.p.edges = &edges;
            px.p.mask = &mask;
            px.p.sharpen = &sharpen;
            px.run();
            uint8_t out8[3] = {1, 2, 3};
            // The same parameters run again with 8-bit output and histograms. This covers the byte
            // path and the bin index for each odd input.
            px.p.out16 = nullptr;
            px.p.out8 = out8;
            uint32_t h[4][4096] = {};
            px.p.histL = h[0];
            px.p.histR = h[1];
            px.p.histG = h[2];
            px.p.histB = h[3];
            px.run();
            int total = 0;
            for (int k = 0; k < 4096; ++k)
                total += h[1][k];
            // A single pixel must land in exactly one red bin, so no odd value may produce an
            // index outside the histogram or be dropped.
            EXPECT_EQ(total, 1);
        }
}

TEST_F(TonemapKernel, ThreeDLutMapsEndsOntoGridEnds)
{
    makeImageProject(8, 8);
    tmSettings_t* s = neutralLayer(0);
    lut3DData_t lut;
    s->lut3D = &lut;
    s->lutVisible = 1;
    s->lutOpacity = 1.0;
    lut.loaded = lut.active = 1;
    // Sizes run 9, 10, 11, 12, then in steps of 11 up to 100. This covers small grids one by one
    // and a spread of larger ones.
    for (int N = 9; N <= 100; N += (N < 12 ? 1 : 11)) {
        // The buffer is filled with 0.5 and sized for (N + 1)^3 entries. Only the N^3 entries at
        // (r * N + g) * N + b get identity values.
        std::vector<float> data(size_t(N + 1) * (N + 1) * (N + 1) * 3, 0.5f);
        // Identity except for the corners, which carry markers.
        for (int r = 0; r < N; ++r)
            for (int g = 0; g < N; ++g)
                for (int b = 0; b < N; ++b) {
                    float* e = data.data() + (size_t(r * N + g) * N + b) * 3;
                    e[0] = r / float(N - 1);
                    e[1] = g / float(N - 1);
                    e[2] = b / float(N - 1);
                }
        // The red of corner (0, 0, 0) and the blue of corner (N-1, N-1, N-1) carry the markers
        // 0.25 and 0.75. Black and clamped white must read exactly these entries.
        data[0] = 0.25f; // (0, 0, 0) red
        data[(size_t(N * N * N) - 1) * 3 + 2] = 0.75f; // (N-1, N-1, N-1) blue
        lut.data = data.data();
        lut.size = N;
        onePixel_t black(s, 0, 0, 0);
        black.run();
        EXPECT_NEAR(black.out(0), 0.25, 1e-4) << N;
        // Above 1 the colour pipeline clamps to exactly 1.0 before the LUT.
        onePixel_t white(s, 4, 4, 4);
        white.run();
        EXPECT_NEAR(white.out(2), 0.75, 1e-4) << N;
        EXPECT_NEAR(white.out(0), 1.0, 1e-4) << N;
        // An interior colour through the identity grid must match the same pixel rendered with the
        // LUT hidden, within one level, for every N.
        onePixel_t mid(s, 0.3f, 0.6f, 0.45f);
        mid.run();
        onePixel_t ref(s, 0.3f, 0.6f, 0.45f);
        // The visibility flag is off only around ref.run, so ref alone bypasses the LUT.
        s->lutVisible = 0;
        ref.run();
        s->lutVisible = 1;
        for (int c = 0; c < 3; ++c)
            EXPECT_NEAR(mid.out16[c], ref.out16[c], 1) << N;
    }
    s->lut3D = nullptr;
    lut.data = nullptr;
}

TEST_F(TonemapKernel, AutoClippingRules)
{
    makeImageProject(8, 8);
    tmSettings_t* s = &project->layerSettings[0];
    // The cumulative histogram rises linearly from 100/4096 to 100 in bin 4095.
    for (int k = 0; k < 4096; ++k)
        s->cumHistMean[k] = 100.0 * (k + 1) / 4096.0;
    QSignalSpy spy(project.get(), &processingProject::disableAutoClipping);

    // Auto off, not forced: levels kept, only the clipped percentages.
    s->autoClipping = 0;
    s->blackPointValue = 0.25;
    s->whitePointValue = 0.75;
    calcAutoClipping(project.get(), s, true, false, false);
    EXPECT_EQ(s->blackPointValue, 0.25);
    EXPECT_EQ(s->whitePointValue, 0.75);
    // With automatic clipping off, the clipped amounts are read at bin int(0.25 * 4095) = 1023 and
    // at 100 minus bin int(0.75 * 4095) = 3071.
    EXPECT_EQ(s->blackClipped, s->cumHistMean[int(0.25 * 4095)]);
    EXPECT_EQ(s->whiteClipped, 100.0 - s->cumHistMean[int(0.75 * 4095)]);

    // Forced with both percentages below 0.0001: levels 0 and 1.
    s->blackPoint = s->whitePoint = 0.0;
    calcAutoClipping(project.get(), s, true, false, true);
    EXPECT_EQ(s->blackPointValue, 0.0);
    EXPECT_EQ(s->whitePointValue, 1.0);
    EXPECT_EQ(s->blackClipped, s->cumHistMean[0]);
    EXPECT_EQ(s->whiteClipped, 100.0 - s->cumHistMean[4095]);
    EXPECT_EQ(spy.count(), 0);

    // Auto on, white point only: white level found, signal once.
    s->autoClipping = 1;
    s->whitePoint = 10.0;
    calcAutoClipping(project.get(), s, true, false, false);
    // Here cumHistMean[k] is 100 * (k + 1) / 4096. The first bin that reaches 90% is k = 3685, at
    // 100 * 3686 / 4096. That bin is the white level, 3685/4095.
    EXPECT_NEAR(s->whitePointValue, 3685 / 4095.0, 1e-12);
    EXPECT_EQ(s->blackPointValue, 0.0);
    EXPECT_EQ(spy.count(), 1);

    // Levels outside 0..1 (from a preset) never index past the histogram.
    s->autoClipping = 0;
    s->blackPointValue = -3.0;
    s->whitePointValue = 7.0;
    // Levels of -3 and 7 must read bins 0 and 4095.
    calcAutoClipping(project.get(), s, false, false, false);
    EXPECT_EQ(s->blackClipped, s->cumHistMean[0]);
    EXPECT_EQ(s->whiteClipped, 100.0 - s->cumHistMean[4095]);

    // A histogram with everything in the last bin: w = 0, f stays 0.
    std::fill(s->cumHistMean, s->cumHistMean + 4095, 0.0);
    s->cumHistMean[4095] = 100.0;
    s->blackPoint = 50.0;
    s->whitePoint = 50.0;
    // Here every bin but the last is 0. Black point 50 must still produce a level of at least 0.
    calcAutoClipping(project.get(), s, false, false, true);
    EXPECT_GE(s->blackPointValue, 0.0);
}

TEST_F(TonemapKernel, RefusalsAndPreviewPass)
{
    makeImageProject(160, 120);
    fillRandomHdr(7, 1.2f);
    tmSettings_t* s = neutralLayer(0);
    tmSettings_t* s3 = &project->layerSettings[3];
    // Layer 3 is not in use, so it is refused with the log line. Once it is in use, its settings
    // are refused because they were never precalculated.
    doPreviewToneMapping(project.get(), s3, nullptr, false, false, false);
    EXPECT_TRUE(logHas("doToneMapping: Trying to tonemap non-existing layer: 3\n"));
    project->layerInUse[3] = true;
    doPreviewToneMapping(project.get(), s3, nullptr, false, false, false);
    EXPECT_TRUE(logHas("doToneMapping: Trying to tonemap using invalid tone mapping settings (not precalculated)\n"));

    // Auto clipping with only a white percentage and no caller buffer:
    // disableAutoClipping once per render.
    QSignalSpy spy(project.get(), &processingProject::disableAutoClipping);
    s->autoClipping = 1;
    s->whitePoint = 1.0;
    // progressCurrent starts nonzero, so the check after the render shows the pass reset it to 0.
    progressCurrent = 5;
    doPreviewToneMapping(project.get(), s, nullptr, false, true, false);
    EXPECT_EQ(spy.count(), 1);
    EXPECT_EQ(progressCurrent.load(), 0u);
    const pyramid_t& h = project->hdrImage;
    // m indexes the coarsest level plus excessLevels. The G histogram must hold exactly one count
    // per pixel of that level.
    const int m = h.levelCnt - 1 + h.excessLevels;
    const uint64_t P = uint64_t(h.levels[m].width) * h.levels[m].height;
    uint64_t sum = 0;
    for (int k = 0; k < 4096; ++k)
        sum += s->histG[k];
    EXPECT_EQ(sum, P);
    EXPECT_NEAR(s->cumHistMean[4095], 100.0, 1e-9);
    EXPECT_LT(s->whitePointValue, 1.0);
}

TEST_F(TonemapKernel, SameResultForOneAndAllThreads)
{
    makeImageProject(203, 151);
    fillRandomHdr(11, 1.5f);
    // Planes the kernel reads, filled with patterns.
    for (pyramid_t* p : {&project->contrastWork[0], &project->contrastWork[1], &project->contrastWork[2],
                         &project->lumMask, &project->luminance16}) {
        uint16_t* d = static_cast<uint16_t*>(p->levels[0].data);
        for (int i = 0; i < 203 * 151; ++i)
            d[i] = uint16_t((i * 2654435761u) >> 16);
        buildPyramid(p, 0);
    }
    tmSettings_t* s = &project->layerSettings[0];
    setNeutralTmSettings(s);
    s->lcEnabled = s->maskEnabled = 1;
    s->lcStrength = 0.6;
    s->lcMicro = 0.4;
    s->lcRange = 0.3;
    s->lcDetails = 0.5;
    s->lcBlackness = 0.2;
    s->lcHighlights = 0.3;
    s->lcShadows = 0.4;
    s->maskShadows = 0.6;
    s->color.saturationVisible = s->color.colorAdjustVisible = 1;
    s->color.saturation = 1.3;
    s->color.temperature = 1.2;
    s->color.balance = 0.7;
    s->color.brightnessSelectivePoints.append(new selKneePoints_t{0.6, 0.2, 1.0});
    s->vignetteVisible = 1;
    s->vigAmount = 0.4;
    s->vigRoundness = -0.3;
    // Automatic clipping is on, so the preview pass also sets levels from its histograms. Any
    // thread-dependent histogram would then change both the histograms and the full render.
    s->autoClipping = 1;
    s->blackPoint = 0.5;
    s->whitePoint = 0.5;
    s->layerOpacity = 1.0;
    precalculateTmSettings(project.get(), s);

    // The preview pass fills the histograms, of which L and B are kept, and then the full image is
    // rendered with the same thread count.
    auto render = [&](int threads, std::vector<uint32_t>* hist, std::vector<uint16_t>* out) {
        setThreads(threads);
        doPreviewToneMapping(project.get(), s, nullptr, false, false, false);
        hist->assign(s->histL, s->histL + 4096);
        hist->insert(hist->end(), s->histB, s->histB + 4096);
        ASSERT_TRUE(toneMapFullImage(project.get()));
        out->assign(result(), result() + 203 * 151 * 3);
    };
    std::vector<uint32_t> h1, hn;
    std::vector<uint16_t> o1, on;
    render(1, &h1, &o1);
    render(8, &hn, &on);
    // One thread and eight threads must give identical histograms and 16-bit images, so the split
    // into strips may not change any result.
    EXPECT_EQ(h1, hn);
    EXPECT_EQ(o1, on);
}

TEST_F(TonemapKernel, ViewPassWithStepThreeCopiesGridPixels)
{
    const int W = 50, H = 37;
    makeImageProject(W, H);
    tmSettings_t* s = neutralLayer(0);
    std::vector<float> view(size_t(W) * H * 3);
    for (size_t i = 0; i < view.size(); ++i)
        view[i] = float((i * 37) % 101) / 100.0f;
    // The view input is a float RGB image with values k/100. The 8-bit output of layer 0 starts
    // zeroed.
    project->viewBuffers[2] = std::malloc(view.size() * sizeof(float));
    std::memcpy(project->viewBuffers[2], view.data(), view.size() * sizeof(float));
    project->layerViewImage[0] = static_cast<uint8_t*>(std::calloc(size_t(W) * H * 3, 1));
    project->viewRowWidth = W;
    project->viewRows = H;
    project->viewScale = 1.0;
    options->performanceLiveToneMapping = true;
    // Live tone mapping with resample 3 makes the view pass compute only every third row and
    // column.
    options->performanceResample = 3;
    setThreads(4);
    doPreviewToneMapping(project.get(), s, nullptr, true, true, false);
    EXPECT_TRUE(project->previewValid);
    const uint8_t* out = project->layerViewImage[0];
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
            const size_t i = size_t(y) * W + x;
            const size_t g = size_t(y - y % 3) * W + (x - x % 3);
            for (int c = 0; c < 3; ++c) {
                if (i == g) {
                    // Under neutral settings, a grid pixel must equal its view value times 255
                    // within one level. Every other pixel must equal its grid pixel byte for byte.
                    ASSERT_NEAR(out[i * 3 + c], int(view[i * 3 + c] * 255.0), 1) << x << "," << y;
                } else {
                    ASSERT_EQ(out[i * 3 + c], out[g * 3 + c]) << x << "," << y;
                }
            }
        }
    // Full quality computes every pixel.
    doPreviewToneMapping(project.get(), s, nullptr, true, true, true);
    // With the last argument true, pixel (1, 1) is computed from its own view value instead of
    // being copied from (0, 0).
    EXPECT_NEAR(out[(size_t(1) * W + 1) * 3], int(view[(size_t(1) * W + 1) * 3] * 255.0), 1);
}

TEST_F(TonemapKernel, EveryFeatureMatchesPlainReference)
{
    const int W = 64, H = 48, n = W * H;
    makeImageProject(W, H);
    fillRandomHdr(21, 1.3f);
    std::mt19937 rng(5);
    std::vector<uint16_t> planes[5];
    for (auto& pl : planes) {
        pl.resize(n);
        for (uint16_t& v : pl)
            v = uint16_t(rng());
    }
    std::vector<int16_t> sharpen(n);
    for (int16_t& v : sharpen)
        v = int16_t(int(rng() % 4000) - 2000);
    tmSettings_t* s = &project->layerSettings[0];
    struct variant_t {
        double range, roundness, balance;
    };
    // The two variants flip range, vignette roundness and colour balance, so each stage is checked
    // on both sides of its settings.
    for (const variant_t& var : {variant_t{0.3, 0.4, 0.6}, variant_t{0.8, -0.5, 1.4}}) {
        setNeutralTmSettings(s);
        s->gamma = 1.8;
        s->compression = 1.3;
        // Raising curve point 1 and clearing isDefault makes the L curve take part.
        s->curveL.points[1]->setY(0.9);
        s->curveL.isDefault = 0;
        s->lcEnabled = s->maskEnabled = 1;
        s->lcStrength = 0.7;
        s->lcHighlights = 0.4;
        s->lcShadows = 0.6;
        s->lcBlackness = 0.5;
        s->lcMicro = 0.8;
        s->lcRange = var.range;
        s->lcDetails = 0.3;
        s->maskHighlights = 0.8;
        s->maskShadows = 0.2;
        s->color.saturationVisible = s->color.colorAdjustVisible = 1;
        s->color.saturation = 1.4;
        s->color.temperature = 0.8;
        s->color.tint = 1.2;
        s->color.balance = var.balance;
        s->color.hue = 1.1;
        qDeleteAll(s->color.hueSelectivePoints);
        s->color.hueSelectivePoints.clear();
        s->color.hueSelectivePoints.append(new selKneePoints_t{0.2, 0.1, 1.0});
        s->vignetteVisible = 1;
        s->vigAmount = 0.6;
        s->vigRoundness = var.roundness;
        s->sharpness = 0.7;
        s->blackPointValue = 0.05;
        s->whitePointValue = 0.9;
        precalculateTmSettings(project.get(), s);

        std::vector<uint16_t> got(size_t(n) * 3);
        toneMapping_threadParams_t p;
        p.first = 0;
        p.end = n;
        // The 64 x 48 window sits at (10, 4) in a 128 x 96 full image at scale 0.75.
        // Position-dependent stages therefore see nonzero offsets.
        p.fullWidth = 2 * W;
        p.fullHeight = 2 * H;
        p.rowWidth = W;
        p.rows = H;
        p.x0 = 10;
        p.y0 = 4;
        p.scale = 0.75;
        p.hdrMedian = 0.3;
        p.lcCorrection = 0.85;
        p.hdr = hdr();
        p.lcMedium = planes[0].data();
        p.lcLarge = planes[1].data();
        p.lcSmall = planes[2].data();
        p.mask = planes[3].data();
        p.edges = planes[4].data();
        p.sharpen = sharpen.data();
        p.sharpenScale = 0.9;
        p.out16 = got.data();
        p.settings = s;
        toneMapping(&p);
        for (int i = 0; i < n; ++i) {
            double want[3], pre[3];
            // There are no masks, so plainPixel must accept every pixel. The kernel's 16-bit value
            // must equal the truncated reference.
            ASSERT_TRUE(tmref::plainPixel(p, i, want, pre));
            for (int c = 0; c < 3; ++c)
                ASSERT_EQ(got[size_t(i) * 3 + c], int(want[c] * 65535.0)) << i << " channel " << c;
        }
    }
}

// The exact kernel's vector stages (each form this processor has) against
// the one-by-one form, bit for bit: a width that leaves partial groups,
// narrow and wide local-contrast ranges, with and without compression, and
// inputs with zeros, negatives, NaN, infinities, tiny and large values.
TEST_F(TonemapKernel, VectorStagesEqualOneByOne)
{
    const int forms = tmdetail::exactVectorForms();
    if (forms == 0)
        GTEST_SKIP() << "no vector form";
    const int W = 37, H = 23, n = W * H;
    makeImageProject(W, H);
    fillRandomHdr(7, 1.4f);
    const float inf = std::numeric_limits<float>::infinity();
    const float unusual[] = {0.0f, -0.0f, -0.3f, inf, -inf, std::numeric_limits<float>::quiet_NaN(), 1e-30f, 1e-8f,
                             3e38f, 0.74f, 0.999f, 1.0f};
    std::mt19937 rng(3);
    // In every third pixel, one random channel is replaced by an unusual value.
    for (int i = 0; i < n; i += 3)
        hdr()[size_t(i) * 3 + rng() % 3] = unusual[rng() % (sizeof(unusual) / sizeof(unusual[0]))];
    std::vector<uint16_t> planes[5];
    for (auto& pl : planes) {
        pl.resize(n);
        for (uint16_t& v : pl)
            v = uint16_t(rng());
    }
    tmSettings_t* s = &project->layerSettings[0];
    for (const double range : {0.3, 0.8})
        for (const double compression : {1.0, 1.3}) {
            setNeutralTmSettings(s);
            s->compression = compression;
            s->lcEnabled = s->maskEnabled = 1;
            s->lcStrength = 0.7;
            s->lcHighlights = 0.4;
            s->lcShadows = 0.6;
            s->lcBlackness = 0.5;
            s->lcMicro = 0.8;
            s->lcRange = range;
            s->lcDetails = 0.3;
            precalculateTmSettings(project.get(), s);
            std::vector<uint16_t> got[3];
            std::vector<double> xyL[3];
            std::vector<int32_t> index[3];
            // Form 0 is the one-by-one form. Each later form's results go in their own slot and
            // are compared with slot 0.
            for (int wide = 0; wide <= forms; ++wide) {
                got[wide].assign(size_t(n) * 3, 0);
                xyL[wide].assign(size_t(n) * 3, 0.0);
                index[wide].assign(size_t(n) * 3, 0);
                toneMapping_threadParams_t p;
                p.first = 0;
                p.end = n;
                p.fullWidth = p.rowWidth = W;
                p.fullHeight = p.rows = H;
                p.hdrMedian = 0.3;
                p.lcCorrection = 0.85;
                p.hdr = hdr();
                p.lcMedium = planes[0].data();
                p.lcLarge = planes[1].data();
                p.lcSmall = planes[2].data();
                p.mask = planes[3].data();
                p.edges = planes[4].data();
                p.out16 = got[wide].data();
                p.settings = s;
                // The exact kernel uses the chosen form for this render. The loop's end restores
                // the highest form for later tests.
                tmdetail::setExactVectorForm(wide);
                toneMapping(&p);
                // The stages' own results, before rounding to 16 bits hides a last-bit difference.
                for (int first = 0; first < n; first += tmdetail::fastBlockPixels) {
                    p.first = first;
                    const int count = std::min(n - first, tmdetail::fastBlockPixels);
                    tmdetail::exactStagesProbe(&p, count, xyL[wide].data() + 3 * first, index[wide].data() + 3 * first);
                }
            }
            tmdetail::setExactVectorForm(forms);
            for (int wide = 1; wide <= forms; ++wide) {
                EXPECT_EQ(got[wide], got[0]) << "form " << wide << " range " << range << " compression " << compression;
                EXPECT_EQ(index[wide], index[0]) << "form " << wide << " range " << range << " compression " << compression;
                // memcmp compares bits. NaN results and the sign of zero must therefore match too,
                // which a == comparison of doubles would not show.
                EXPECT_EQ(std::memcmp(xyL[wide].data(), xyL[0].data(), xyL[0].size() * sizeof(double)), 0)
                    << "form " << wide << " range " << range << " compression " << compression;
            }
        }
}
