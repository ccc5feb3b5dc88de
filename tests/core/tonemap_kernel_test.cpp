// The tone-mapping kernel and the preview and view passes.
#include "core/tonemap_fixture.h"

#include "core/tonemap/tmfullsize.h"
#include "core/tonemap/tmkernel.h"

#include <QSignalSpy>

#include <cmath>
#include <vector>

namespace {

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
    for (int N = 9; N <= 100; N += (N < 12 ? 1 : 11)) {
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
        onePixel_t mid(s, 0.3f, 0.6f, 0.45f);
        mid.run();
        onePixel_t ref(s, 0.3f, 0.6f, 0.45f);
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
    EXPECT_NEAR(s->whitePointValue, 3685 / 4095.0, 1e-12);
    EXPECT_EQ(s->blackPointValue, 0.0);
    EXPECT_EQ(spy.count(), 1);

    // Levels outside 0..1 (from a preset) never index past the histogram.
    s->autoClipping = 0;
    s->blackPointValue = -3.0;
    s->whitePointValue = 7.0;
    calcAutoClipping(project.get(), s, false, false, false);
    EXPECT_EQ(s->blackClipped, s->cumHistMean[0]);
    EXPECT_EQ(s->whiteClipped, 100.0 - s->cumHistMean[4095]);

    // A histogram with everything in the last bin: w = 0, f stays 0.
    std::fill(s->cumHistMean, s->cumHistMean + 4095, 0.0);
    s->cumHistMean[4095] = 100.0;
    s->blackPoint = 50.0;
    s->whitePoint = 50.0;
    calcAutoClipping(project.get(), s, false, false, true);
    EXPECT_GE(s->blackPointValue, 0.0);
}

TEST_F(TonemapKernel, RefusalsAndPreviewPass)
{
    makeImageProject(160, 120);
    fillRandomHdr(7, 1.2f);
    tmSettings_t* s = neutralLayer(0);
    tmSettings_t* s3 = &project->layerSettings[3];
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
    progressCurrent = 5;
    doPreviewToneMapping(project.get(), s, nullptr, false, true, false);
    EXPECT_EQ(spy.count(), 1);
    EXPECT_EQ(progressCurrent.load(), 0u);
    const pyramid_t& h = project->hdrImage;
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
    s->autoClipping = 1;
    s->blackPoint = 0.5;
    s->whitePoint = 0.5;
    s->layerOpacity = 1.0;
    precalculateTmSettings(project.get(), s);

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
    project->viewBuffers[2] = std::malloc(view.size() * sizeof(float));
    std::memcpy(project->viewBuffers[2], view.data(), view.size() * sizeof(float));
    project->layerViewImage[0] = static_cast<uint8_t*>(std::calloc(size_t(W) * H * 3, 1));
    project->viewRowWidth = W;
    project->viewRows = H;
    project->viewScale = 1.0;
    options->performanceLiveToneMapping = true;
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
                    ASSERT_NEAR(out[i * 3 + c], int(view[i * 3 + c] * 255.0), 1) << x << "," << y;
                } else {
                    ASSERT_EQ(out[i * 3 + c], out[g * 3 + c]) << x << "," << y;
                }
            }
        }
    // Full quality computes every pixel.
    doPreviewToneMapping(project.get(), s, nullptr, true, true, true);
    EXPECT_NEAR(out[(size_t(1) * W + 1) * 3], int(view[(size_t(1) * W + 1) * 3] * 255.0), 1);
}

namespace {

// The kernel written plainly, step by step, for one pixel into 16 bits.
void referencePixel(const toneMapping_threadParams_t& P, int64_t i, uint16_t out[3])
{
    const tmSettings_t& S = *P.settings;
    auto cl = [](double v) { return v < 0.0 ? 0.0 : (v > 1.0 ? 1.0 : v); };
    double R = P.hdr[i * 3], G = P.hdr[i * 3 + 1], B = P.hdr[i * 3 + 2];
    if (S.color.colorAdjustVisible) {
        const double Y = 0.3086 * R + 0.6094 * G + 0.082 * B;
        const double v = std::pow(Y, 15.0), a = 1.0 - v, k = 3.0 * S.color.balance - 3.0;
        const double t = cl(k * Y + (k < 0 ? 1.0 : 4.0 - 3.0 * S.color.balance));
        double c[3] = {R, G, B};
        for (int j = 0; j < 3; ++j)
            c[j] = c[j] * (t * (v + a * S.wbMultipliers[j]) + 1.0 - t);
        const double Y2 = 0.3086 * c[0] + 0.6094 * c[1] + 0.082 * c[2];
        if (Y2 > 0.0001)
            for (double& x : c)
                x *= Y / Y2;
        R = std::min(c[0], 1.0);
        G = std::min(c[1], 1.0);
        B = std::min(c[2], 1.0);
    }
    const double X = 0.4124564 * R + 0.3575761 * G + 0.1804375 * B;
    double L = 0.2126729 * R + 0.7151522 * G + 0.072175 * B;
    const double Z = 0.0193339 * R + 0.119192 * G + 0.9503041 * B;
    double x = 0, y = 0;
    if (X + L + Z > 0.00001) {
        x = X / (X + L + Z);
        y = L / (X + L + Z);
    } else {
        L = 0;
    }
    double p = 1.0 / S.compression;
    if (S.lcEnabled) {
        const double w = P.lcSmall[i] / 65535.0;
        const double A = std::min(P.edges[i] * S.lcDetails * 6 / 65535.0, 1.0);
        const double F = (1 - A) / 65535.0;
        const double Bm = P.lcMedium[i] * F + A * w;
        const double r = S.lcRange;
        double T = r < 0.5 ? w + 2 * r * (Bm - w) : Bm * (2 - 2 * r) + (2 * r - 1) * (P.lcLarge[i] * F + A * w);
        if (T < w)
            T = P.lcSmall[i] * (0.25 / 65535) + 0.75 * T;
        const double g = S.lcBlackness * 0.5 * std::sqrt(P.hdrMedian);
        if (L < g) {
            const double sg = std::pow(S.lcBlackness, 0.8) * 0.15 * std::sqrt(P.hdrMedian);
            const double h = std::exp(-0.5 * (L - g) * (L - g) / (sg * sg));
            if (h < 1) {
                L *= h;
                T *= h;
            }
        }
        if (L > 0.995)
            T = 1;
        else if (L > 0.75)
            T = std::min((1 + std::pow(L, 40)) * T, 1.0);
        const double H = std::exp(std::log(L) * std::log(0.25 * P.lcCorrection) / std::log(P.hdrMedian));
        const double D1 = (1 - H) * T + H;
        const double D2 = D1 + S.lcHighlights * (T - D1);
        const double D3 = std::min(L + S.lcStrength * (D2 - L + S.lcShadows * (H * D2 - D2)), 1.0);
        L = cl(D3 + 0.25 * S.lcMicro * (D3 * ((1 - D3) * w + (w - 1) * (1 - D3) + 1) - D3));
        p = 1 / ((1 - 0.5 * S.lcStrength) * S.compression);
    }
    L = std::pow(L, p);
    if (y >= 0.00001) {
        const double X2 = x * L / y, Z2 = (1 - x - y) * L / y;
        R = cl(3.2404542 * X2 - 1.5371385 * L - 0.4985314 * Z2);
        G = cl(-0.969266 * X2 + 1.8760108 * L + 0.041556 * Z2);
        B = cl(0.0556434 * X2 - 0.2040259 * L + 1.0572252 * Z2);
    } else {
        R = G = B = 0;
    }
    R = S.lutR[int(R * 65535)];
    G = S.lutG[int(G * 65535)];
    B = S.lutB[int(B * 65535)];
    if (S.maskEnabled) {
        const int row = (P.mask[i] >> 5) * 2048;
        const double u = S.toneWeightTable[int((0.3086 * R + 0.6094 * G + 0.082 * B) * 2047)];
        R = (1 - u) * R + u * S.toneTable[row + int(R * 2047)];
        G = (1 - u) * G + u * S.toneTable[row + int(G * 2047)];
        B = (1 - u) * B + u * S.toneTable[row + int(B * 2047)];
    }
    if (S.color.saturationVisible && (S.color.hueTableSet || S.color.brightnessTableSet)) {
        const double Y = 0.3086 * R + 0.6094 * G + 0.082 * B;
        const double mx = std::max({R, G, B}), mn = std::min({R, G, B}), d = mx - mn;
        double h = 0;
        if (mx != 0 && d >= 0.00001) {
            h = R == mn ? (3 - (G - B) / d) * 60 : (G == mn ? (5 - (B - R) / d) * 60 : (1 - (R - G) / d) * 60);
            if (h >= 360)
                h -= 360;
        }
        const double dh = S.hueSatTable[int(h * 182.04166666666669)];
        const double db = S.brightnessSatTable[int(mx * 65535)];
        double c[3] = {R, G, B};
        for (double& v : c) {
            v = Y + (1 + dh) * (v - Y);
            v = Y + (1 + db) * (v - Y);
        }
        R = c[0];
        G = c[1];
        B = c[2];
    }
    const auto& M = S.colorMatrix;
    const double r2 = R * M[0][0] + G * M[1][0] + B * M[2][0] + M[3][0];
    const double g2 = R * M[0][1] + G * M[1][1] + B * M[2][1] + M[3][1];
    const double b2 = R * M[0][2] + G * M[1][2] + B * M[2][2] + M[3][2];
    R = r2;
    G = g2;
    B = b2;
    if (P.sharpen) {
        const double e = P.sharpen[i] / 65534.0 * S.sharpness * P.sharpenScale;
        R += e;
        G += e;
        B += e;
    }
    if (S.vignetteVisible && S.vigAmount != 0) {
        const double Xp = std::trunc(P.x0 + (i % P.rowWidth) / P.scale);
        const double Yp = std::trunc(P.y0 + (i / P.rowWidth) / P.scale);
        const int w2 = P.fullWidth / 2, h2 = P.fullHeight / 2;
        const double rho = std::fabs(S.vigRoundness);
        const double D = std::trunc(std::sqrt(double(w2) * w2 + double(h2) * h2) * 0.7071067811865475);
        double O;
        if (S.vigRoundness < 0) {
            const double q = std::pow(rho, 4) * 10 + 2;
            O = std::pow(std::fabs((Xp - w2) / w2), q) + std::pow(std::fabs((Yp - h2) / h2), q);
        } else {
            const double ax = std::trunc((1 - rho) * w2 + rho * D), ay = std::trunc((1 - rho) * h2 + rho * D);
            O = ((Xp - w2) / ax) * ((Xp - w2) / ax) + ((Yp - h2) / ay) * ((Yp - h2) / ay);
        }
        const int idx = std::clamp(int(std::sqrt(O) * 10 * D), 0, S.vignetteTableSize - 1);
        R *= S.vignetteTable[idx];
        G *= S.vignetteTable[idx];
        B *= S.vignetteTable[idx];
    }
    double c[3] = {cl(R), cl(G), cl(B)};
    for (double& v : c) {
        if (S.whitePointValue - S.blackPointValue > 0)
            v = (v - S.blackPointValue) / (S.whitePointValue - S.blackPointValue);
        v = cl(v);
    }
    for (int j = 0; j < 3; ++j)
        out[j] = uint16_t(int(c[j] * 65535));
}

} // namespace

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
    for (const variant_t& var : {variant_t{0.3, 0.4, 0.6}, variant_t{0.8, -0.5, 1.4}}) {
        setNeutralTmSettings(s);
        s->gamma = 1.8;
        s->compression = 1.3;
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
        int differ = 0;
        for (int i = 0; i < n; ++i) {
            uint16_t want[3];
            referencePixel(p, i, want);
            for (int c = 0; c < 3; ++c) {
                ASSERT_NEAR(got[size_t(i) * 3 + c], want[c], 1) << i << " channel " << c;
                differ += got[size_t(i) * 3 + c] != want[c];
            }
        }
        // Only the hoisted quotients may round differently.
        EXPECT_LT(differ, n / 50);
    }
}
