// The kernel against a plain per-pixel version of the same arithmetic, bit
// for bit, over combinations of features, outputs and strip splits.
#include "core/tonemap_fixture.h"

#include "core/tonemap/tmkernel.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace {

double cl(double v)
{
    return v > 0.0 ? (v > 1.0 ? 1.0 : v) : 0.0;
}

int idx(double v, int hi)
{
    return v > 0.0 ? (v >= hi ? hi : int(v)) : 0;
}

bool skipped(const toneMapping_threadParams_t& P, int64_t i)
{
    return (P.layerMask && P.settings->layer > 0 && P.out16 && !P.layerMask[i]) || (P.renderMask && !P.renderMask[i]);
}

// One pixel written out plainly; invariants are formed exactly as the kernel
// forms them once per strip. Returns false for a skipped pixel.
bool plainPixel(const toneMapping_threadParams_t& P, int64_t i, double c[3], double pre[3])
{
    const tmSettings_t& S = *P.settings;
    if (skipped(P, i))
        return false;
    double R = P.hdr[i * 3], G = P.hdr[i * 3 + 1], B = P.hdr[i * 3 + 2];
    if (S.color.colorAdjustVisible) {
        const double Y = 0.3086 * R + 0.6094 * G + 0.082 * B;
        const double v = std::pow(Y, 15.0), a = 1.0 - v, k = 3.0 * S.color.balance - 3.0;
        double t = k * Y + (k < 0.0 ? 1.0 : 4.0 - 3.0 * S.color.balance);
        t = t < 0.0 ? 0.0 : (t > 1.0 ? 1.0 : t);
        R *= t * (v + a * S.wbMultipliers[0]) + 1.0 - t;
        G *= t * (v + a * S.wbMultipliers[1]) + 1.0 - t;
        B *= t * (v + a * S.wbMultipliers[2]) + 1.0 - t;
        const double Y2 = 0.3086 * R + 0.6094 * G + 0.082 * B;
        if (Y2 > 0.0001) {
            R *= Y / Y2;
            G *= Y / Y2;
            B *= Y / Y2;
        }
        R = std::min(R, 1.0);
        G = std::min(G, 1.0);
        B = std::min(B, 1.0);
    }
    const double X = 0.4124564 * R + 0.3575761 * G + 0.1804375 * B;
    double L = 0.2126729 * R + 0.7151522 * G + 0.072175 * B;
    const double Z = 0.0193339 * R + 0.119192 * G + 0.9503041 * B;
    double x = 0.0, y = 0.0;
    if (X + L + Z > 0.00001) {
        x = X / (X + L + Z);
        y = L / (X + L + Z);
    } else {
        L = 0.0;
    }
    double p = 1.0 / S.compression;
    if (S.lcEnabled) {
        const double w = P.lcSmall[i] / 65535.0;
        const double A = std::min(P.edges[i] * (S.lcDetails * 6.0) / 65535.0, 1.0);
        const double F = (1.0 - A) / 65535.0;
        const double Bm = P.lcMedium[i] * F + A * w;
        const double r = S.lcRange;
        double T = r < 0.5 ? w + 2.0 * r * (Bm - w) : Bm * (2.0 - 2.0 * r) + (2.0 * r - 1.0) * (P.lcLarge[i] * F + A * w);
        if (T < w)
            T = P.lcSmall[i] * (0.25 / 65535.0) + 0.75 * T;
        const double g = S.lcBlackness * 0.5 * std::sqrt(P.hdrMedian);
        if (L < g) {
            const double sg = std::pow(S.lcBlackness, 0.8) * 0.15 * std::sqrt(P.hdrMedian);
            const double h = std::exp(-0.5 * (L - g) * (L - g) / (sg * sg));
            if (h < 1.0) {
                L *= h;
                T *= h;
            }
        }
        if (L > 0.995)
            T = 1.0;
        else if (L > 0.75)
            T = std::min((1.0 + std::pow(L, 40.0)) * T, 1.0);
        const double H = std::exp(std::log(L) * (std::log(0.25 * P.lcCorrection) / std::log(P.hdrMedian)));
        const double D1 = (1.0 - H) * T + H;
        const double D2 = D1 + S.lcHighlights * (T - D1);
        const double D3 = std::min(L + S.lcStrength * (D2 - L + S.lcShadows * (H * D2 - D2)), 1.0);
        L = cl(D3 + 0.25 * S.lcMicro * (D3 * ((1.0 - D3) * w + (w - 1.0) * (1.0 - D3) + 1.0) - D3));
        p = 1.0 / ((1.0 - 0.5 * S.lcStrength) * S.compression);
    }
    if (p != 1.0)
        L = std::pow(L, p);
    R = G = B = 0.0;
    if (y >= 0.00001) {
        const double X2 = x * L / y, Z2 = (1.0 - x - y) * L / y;
        R = cl(3.2404542 * X2 - 1.5371385 * L - 0.4985314 * Z2);
        G = cl(-0.969266 * X2 + 1.8760108 * L + 0.041556 * Z2);
        B = cl(0.0556434 * X2 - 0.2040259 * L + 1.0572252 * Z2);
    }
    c[0] = S.lutR[idx(R * 65535.0, 65535)];
    c[1] = S.lutG[idx(G * 65535.0, 65535)];
    c[2] = S.lutB[idx(B * 65535.0, 65535)];
    if (S.maskEnabled) {
        const float* row = S.toneTable + (P.mask[i] >> 5) * 2048;
        const double u = S.toneWeightTable[idx((0.3086 * c[0] + 0.6094 * c[1] + 0.082 * c[2]) * 2047.0, 2047)];
        for (int j = 0; j < 3; ++j)
            c[j] = (1.0 - u) * c[j] + u * row[idx(c[j] * 2047.0, 2047)];
    }
    if (S.color.saturationVisible && (S.color.hueTableSet || S.color.brightnessTableSet)) {
        const double Y = 0.3086 * c[0] + 0.6094 * c[1] + 0.082 * c[2];
        const double mx = std::max({c[0], c[1], c[2]}), mn = std::min({c[0], c[1], c[2]}), d = mx - mn;
        double h = 0.0;
        if (mx != 0.0 && d >= 0.00001) {
            h = c[0] == mn ? (3.0 - (c[1] - c[2]) / d) * 60.0
                           : (c[1] == mn ? (5.0 - (c[2] - c[0]) / d) * 60.0 : (1.0 - (c[0] - c[1]) / d) * 60.0);
            if (h >= 360.0)
                h -= 360.0;
        }
        const double dh = S.hueSatTable[idx(h * 182.04166666666669, 65535)];
        const double db = S.brightnessSatTable[idx(mx * 65535.0, 65535)];
        for (int j = 0; j < 3; ++j) {
            c[j] = Y + (1.0 + dh) * (c[j] - Y);
            c[j] = Y + (1.0 + db) * (c[j] - Y);
        }
    }
    if (S.color.saturationVisible || S.color.colorAdjustVisible) {
        const auto& M = S.colorMatrix;
        const double r = c[0], g = c[1], b = c[2];
        for (int j = 0; j < 3; ++j)
            c[j] = r * M[0][j] + g * M[1][j] + b * M[2][j] + M[3][j];
    }
    if (P.sharpen)
        for (int j = 0; j < 3; ++j)
            c[j] += double(P.sharpen[i]) / 65534.0 * (S.sharpness * P.sharpenScale);
    if (S.vignetteVisible && S.vigAmount != 0.0) {
        const double Xp = std::trunc(P.x0 + double(i % P.rowWidth) / P.scale);
        const double Yp = std::trunc(P.y0 + double(i / P.rowWidth) / P.scale);
        const int w2 = P.fullWidth / 2, h2 = P.fullHeight / 2;
        const double rho = std::fabs(S.vigRoundness);
        const double D = std::trunc(std::sqrt(double(w2) * w2 + double(h2) * h2) * 0.7071067811865475);
        double O;
        if (S.vigRoundness < 0.0) {
            const double q = rho * rho * rho * rho * 10.0 + 2.0;
            O = std::pow(std::fabs((Xp - w2) / w2), q) + std::pow(std::fabs((Yp - h2) / h2), q);
        } else {
            const double dx = (Xp - w2) / std::trunc((1.0 - rho) * w2 + rho * D);
            const double dy = (Yp - h2) / std::trunc((1.0 - rho) * h2 + rho * D);
            O = dx * dx + dy * dy;
        }
        const double gain = S.vignetteTable[std::min(idx(std::sqrt(O) * 10.0 * D, S.vignetteTableSize - 1),
                                                     S.vignetteTableSize - 1)];
        for (int j = 0; j < 3; ++j)
            c[j] *= gain;
    }
    const bool hist = P.histL != nullptr;
    const double range = S.whitePointValue - S.blackPointValue;
    for (int j = 0; j < 3; ++j) {
        c[j] = cl(c[j]);
        pre[j] = cl(!hist && range > 0.0 ? (c[j] - S.blackPointValue) / range : c[j]);
    }
    if (S.lut3D && S.lutVisible) {
        const int N = S.lut3D->size;
        int i0[3], i1[3];
        double f[3];
        for (int j = 0; j < 3; ++j) {
            i0[j] = idx(c[j] * (N - 1), N - 1);
            f[j] = c[j] * (N - 1) - i0[j];
            i1[j] = std::min(i0[j] + 1, N - 1);
        }
        auto at = [&](int r, int g, int b, int ch) { return S.lut3D->data[((r * N + g) * N + b) * 3 + ch]; };
        double out[3];
        for (int ch = 0; ch < 3; ++ch) {
            const double c00 = at(i0[0], i0[1], i0[2], ch) + f[2] * (double(at(i0[0], i0[1], i1[2], ch)) - at(i0[0], i0[1], i0[2], ch));
            const double c01 = at(i0[0], i1[1], i0[2], ch) + f[2] * (double(at(i0[0], i1[1], i1[2], ch)) - at(i0[0], i1[1], i0[2], ch));
            const double c10 = at(i1[0], i0[1], i0[2], ch) + f[2] * (double(at(i1[0], i0[1], i1[2], ch)) - at(i1[0], i0[1], i0[2], ch));
            const double c11 = at(i1[0], i1[1], i0[2], ch) + f[2] * (double(at(i1[0], i1[1], i1[2], ch)) - at(i1[0], i1[1], i0[2], ch));
            const double c0 = c00 + f[1] * (c01 - c00), c1 = c10 + f[1] * (c11 - c10);
            out[ch] = c0 + f[0] * (c1 - c0);
        }
        for (int j = 0; j < 3; ++j)
            c[j] = std::min(c[j] + S.lutOpacity * (out[j] - c[j]), 1.0);
    }
    for (int j = 0; j < 3; ++j)
        c[j] = cl(!hist && range > 0.0 ? (c[j] - S.blackPointValue) / range : c[j]);
    return true;
}

} // namespace

using TonemapExact = TonemapFixture;

TEST_F(TonemapExact, KernelEqualsPlainArithmeticBitForBit)
{
    const int W = 70, H = 23, n = W * H;
    makeImageProject(W, H);
    fillRandomHdr(7, 1.4f);
    // A few non-finite and non-positive inputs among them.
    const float odd[] = {NAN, INFINITY, -INFINITY, -0.5f, 0.0f};
    for (int k = 0; k < 5; ++k)
        for (int c = 0; c < 3; ++c)
            hdr()[(k * 97 + 5) * 3 + c] = odd[(k + c) % 5];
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
        renderMask[i] = rng() % 5 != 0;
        layerMask[i] = rng() % 3 != 0 ? 255 : 0;
    }
    const int N = 9;
    std::vector<float> lutData(size_t(N + 1) * (N + 1) * (N + 1) * 3);
    for (float& v : lutData)
        v = float(rng() % 1000) / 999.0f;
    lut3DData_t lut;
    lut.loaded = lut.active = 1;
    lut.size = N;
    lut.data = lutData.data();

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
        const case_t& t = cases[ci];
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
        s->maskHighlights = 0.7;
        s->maskShadows = 0.3;
        s->color.colorAdjustVisible = t.wb;
        s->color.temperature = 0.8;
        s->color.balance = ci % 2 ? 0.6 : 1.5;
        s->color.saturationVisible = t.sat;
        s->color.saturation = 1.3;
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

        for (int strips : {1, 3}) {
            std::vector<uint16_t> out16(size_t(n) * 3, 4321);
            std::vector<uint8_t> out8(size_t(n) * 3, 17), pre(size_t(n) * 3, 19);
            std::vector<uint32_t> hist(size_t(strips) * 4 * 4096, 0);
            for (int k = 0; k < strips; ++k) {
                toneMapping_threadParams_t p;
                const int64_t r0 = int64_t(k) * H / strips, r1 = int64_t(k + 1) * H / strips;
                p.first = (r0 - r0 % t.step) * W;
                p.end = k == strips - 1 ? n : (r1 - r1 % t.step) * W;
                p.fullWidth = 2 * W + 1;
                p.fullHeight = 2 * H;
                p.rowWidth = W;
                p.rows = H;
                p.x0 = 9;
                p.y0 = 3;
                p.scale = 0.6;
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
                p.renderMask = t.masks ? renderMask.data() : nullptr;
                p.layerMask = t.masks ? layerMask.data() : nullptr;
                p.out16 = t.out16 ? out16.data() : nullptr;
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
                toneMapping(&p);
            }

            toneMapping_threadParams_t ref;
            ref.rowWidth = W;
            ref.fullWidth = 2 * W + 1;
            ref.fullHeight = 2 * H;
            ref.x0 = 9;
            ref.y0 = 3;
            ref.scale = 0.6;
            ref.hdrMedian = 0.3;
            ref.lcCorrection = 0.85;
            ref.hdr = hdr();
            ref.lcMedium = planes[0].data();
            ref.lcLarge = planes[1].data();
            ref.lcSmall = planes[2].data();
            ref.mask = planes[3].data();
            ref.edges = planes[4].data();
            ref.sharpen = sharpen.data();
            ref.sharpenScale = 0.9;
            ref.renderMask = t.masks ? renderMask.data() : nullptr;
            ref.layerMask = t.masks ? layerMask.data() : nullptr;
            ref.out16 = t.out16 ? out16.data() : nullptr;
            ref.histL = t.hist ? hist.data() : nullptr;
            ref.settings = s;
            std::vector<uint32_t> wantHist(4 * 4096, 0), gotHist(4 * 4096, 0);
            for (int k = 0; k < strips; ++k)
                for (int b = 0; b < 4 * 4096; ++b)
                    gotHist[b] += hist[size_t(k) * 4 * 4096 + b];
            for (int i = 0; i < n; ++i) {
                const int col = i % W, row = i / W;
                const bool grid = col % t.step == 0 && row % t.step == 0;
                double c[3], pr[3];
                const int g = (row - row % t.step) * W + (col - col % t.step);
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
                    const int want = t.out16 ? int(c[j] * 65535.0) : int(c[j] * 255.0);
                    ASSERT_EQ(got, want) << "case " << ci << " strips " << strips << " pixel " << i << " channel " << j;
                    if (t.preLut && grid) {
                        ASSERT_EQ(pre[size_t(i) * 3 + j], int(pr[j] * 255.0)) << "case " << ci << " pixel " << i;
                    }
                }
                if (t.hist && grid) {
                    ++wantHist[idx((0.3086 * c[0] + 0.6094 * c[1] + 0.082 * c[2]) * 4095.0, 4095)];
                    for (int j = 0; j < 3; ++j)
                        ++wantHist[size_t(j + 1) * 4096 + idx(c[j] * 4095.0, 4095)];
                }
            }
            if (t.hist) {
                EXPECT_EQ(gotHist, wantHist) << "case " << ci;
            }
        }
        s->lut3D = nullptr;
    }
}
