// A plain per-pixel version of the tone-mapping kernel's arithmetic, with
// the invariants formed exactly as the kernel forms them once per strip.
#pragma once

#include "core/tonemap/tmkernel.h"
#include "core/tonemap/tmsettings.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace tmref {

inline double cl(double v)
{
    // Clamps to [0, 1]; NaN fails both comparisons and gives 0.
    return v > 0.0 ? (v > 1.0 ? 1.0 : v) : 0.0;
}

inline int idx(double v, int hi)
{
    // Table index: v truncated to an int in [0, hi]; NaN and values at or below 0 give 0.
    return v > 0.0 ? (v >= hi ? hi : int(v)) : 0;
}

inline bool skipped(const toneMapping_threadParams_t& P, int64_t i)
{
    // A pixel is skipped where a layer mask applies (layer above 0 and 16-bit output) and is zero,
    // or where a render mask exists and is zero.
    return (P.layerMask && P.settings->layer > 0 && P.out16 && !P.layerMask[i]) || (P.renderMask && !P.renderMask[i]);
}

// One pixel written out plainly; invariants are formed exactly as the kernel
// forms them once per strip. Returns false for a skipped pixel.
inline bool plainPixel(const toneMapping_threadParams_t& P, int64_t i, double c[3], double pre[3])
{
    const tmSettings_t& S = *P.settings;
    if (skipped(P, i))
        return false;
    double R = P.hdr[i * 3], G = P.hdr[i * 3 + 1], B = P.hdr[i * 3 + 2];
    if (S.color.colorAdjustVisible) {
        const double Y = 0.3086 * R + 0.6094 * G + 0.082 * B;
        // Colour adjustment: each channel is scaled by a t-weighted blend between 1 and its
        // white-balance multiplier; v = Y^15 pushes very bright pixels toward no change.
        const double v = std::pow(Y, 15.0), a = 1.0 - v, k = 3.0 * S.color.balance - 3.0;
        // t depends on Y and the balance; with balance 1, k = 0 and t = 1 for every Y.
        double t = k * Y + (k < 0.0 ? 1.0 : 4.0 - 3.0 * S.color.balance);
        t = t < 0.0 ? 0.0 : (t > 1.0 ? 1.0 : t);
        R *= t * (v + a * S.wbMultipliers[0]) + 1.0 - t;
        G *= t * (v + a * S.wbMultipliers[1]) + 1.0 - t;
        B *= t * (v + a * S.wbMultipliers[2]) + 1.0 - t;
        const double Y2 = 0.3086 * R + 0.6094 * G + 0.082 * B;
        // Luminance is restored to its value before the white balance unless the new one is tiny;
        // the channels are then capped at 1.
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
    // Chromaticity x, y from XYZ; a near-black pixel keeps x = y = 0 and gets L = 0.
    if (X + L + Z > 0.00001) {
        x = X / (X + L + Z);
        y = L / (X + L + Z);
    } else {
        L = 0.0;
    }
    // Plain tone exponent; local contrast replaces it below.
    double p = 1.0 / S.compression;
    if (S.lcEnabled) {
        // w is the small-window rank in 0..1; A, the edge weight capped at 1, pulls the medium and
        // large ranks toward w.
        const double w = P.lcSmall[i] / 65535.0;
        const double A = std::min(P.edges[i] * (S.lcDetails * 6.0) / 65535.0, 1.0);
        const double F = (1.0 - A) / 65535.0;
        const double Bm = P.lcMedium[i] * F + A * w;
        const double r = S.lcRange;
        // lcRange below 0.5 blends from w toward the medium term; above it, from the medium term
        // toward the large one.
        double T = r < 0.5 ? w + 2.0 * r * (Bm - w) : Bm * (2.0 - 2.0 * r) + (2.0 * r - 1.0) * (P.lcLarge[i] * F + A * w);
        // A target below w is moved a quarter of the way back toward w.
        if (T < w)
            T = P.lcSmall[i] * (0.25 / 65535.0) + 0.75 * T;
        const double g = S.lcBlackness * 0.5 * std::sqrt(P.hdrMedian);
        // Pixels darker than g are darkened by a Gaussian falloff, together with their target.
        if (L < g) {
            const double sg = std::pow(S.lcBlackness, 0.8) * 0.15 * std::sqrt(P.hdrMedian);
            const double h = std::exp(-0.5 * (L - g) * (L - g) / (sg * sg));
            if (h < 1.0) {
                L *= h;
                T *= h;
            }
        }
        // Near-white pixels get a target of 1; bright ones get a boosted target, capped at 1.
        if (L > 0.995)
            T = 1.0;
        else if (L > 0.75)
            T = std::min((1.0 + std::pow(L, 40.0)) * T, 1.0);
        // H = L^(log(0.25·lcCorrection)/log(hdrMedian)), so a pixel at the median maps to
        // 0.25·lcCorrection.
        const double H = std::exp(std::log(L) * (std::log(0.25 * P.lcCorrection) / std::log(P.hdrMedian)));
        const double D1 = (1.0 - H) * T + H;
        const double D2 = D1 + S.lcHighlights * (T - D1);
        const double D3 = std::min(L + S.lcStrength * (D2 - L + S.lcShadows * (H * D2 - D2)), 1.0);
        L = cl(D3 + 0.25 * S.lcMicro * (D3 * ((1.0 - D3) * w + (w - 1.0) * (1.0 - D3) + 1.0) - D3));
        // Local-contrast strength lowers the compression exponent.
        p = 1.0 / ((1.0 - 0.5 * S.lcStrength) * S.compression);
    }
    if (p != 1.0)
        L = std::pow(L, p);
    R = G = B = 0.0;
    // Back to RGB from x, y and the new L; y below 0.00001 leaves the pixel black.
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
        // The tone row is picked by mask >> 5 (0..2047); the blend weight u comes from the output
        // luminance.
        const float* row = S.toneTable + (P.mask[i] >> 5) * 2048;
        const double u = S.toneWeightTable[idx((0.3086 * c[0] + 0.6094 * c[1] + 0.082 * c[2]) * 2047.0, 2047)];
        for (int j = 0; j < 3; ++j)
            c[j] = (1.0 - u) * c[j] + u * row[idx(c[j] * 2047.0, 2047)];
    }
    if (S.color.saturationVisible && (S.color.hueTableSet || S.color.brightnessTableSet)) {
        const double Y = 0.3086 * c[0] + 0.6094 * c[1] + 0.082 * c[2];
        const double mx = std::max({c[0], c[1], c[2]}), mn = std::min({c[0], c[1], c[2]}), d = mx - mn;
        double h = 0.0;
        // Hue in degrees, 0 for black or grey pixels.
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
            // Hue and brightness saturation are applied one after the other around Y.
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
        // Pixel position in full-image coordinates, truncated.
        const double Xp = std::trunc(P.x0 + double(i % P.rowWidth) / P.scale);
        const double Yp = std::trunc(P.y0 + double(i / P.rowWidth) / P.scale);
        const int w2 = P.fullWidth / 2, h2 = P.fullHeight / 2;
        const double rho = std::fabs(S.vigRoundness);
        const double D = std::trunc(std::sqrt(double(w2) * w2 + double(h2) * h2) * 0.7071067811865475);
        double O;
        // Negative roundness uses a power q of at least 2 on each axis; positive roundness blends
        // the half sizes toward the diagonal term D.
        if (S.vigRoundness < 0.0) {
            const double q = rho * rho * rho * rho * 10.0 + 2.0;
            O = std::pow(std::fabs((Xp - w2) / w2), q) + std::pow(std::fabs((Yp - h2) / h2), q);
        } else {
            const double dx = (Xp - w2) / std::trunc((1.0 - rho) * w2 + rho * D);
            const double dy = (Yp - h2) / std::trunc((1.0 - rho) * h2 + rho * D);
            O = dx * dx + dy * dy;
        }
        // The vignette index is clamped to the table's last entry.
        const double gain = S.vignetteTable[std::min(idx(std::sqrt(O) * 10.0 * D, S.vignetteTableSize - 1),
                                                     S.vignetteTableSize - 1)];
        for (int j = 0; j < 3; ++j)
            c[j] *= gain;
    }
    const bool hist = P.histL != nullptr;
    const double range = S.whitePointValue - S.blackPointValue;
    for (int j = 0; j < 3; ++j) {
        c[j] = cl(c[j]);
        // pre keeps the colour mapped to the black/white points before the 3D LUT; with a
        // histogram, or a white point not above the black point, no mapping is applied.
        pre[j] = cl(!hist && range > 0.0 ? (c[j] - S.blackPointValue) / range : c[j]);
    }
    if (S.lut3D && S.lutVisible) {
        const int N = S.lut3D->size;
        int i0[3], i1[3];
        double f[3];
        for (int j = 0; j < 3; ++j) {
            // Trilinear lookup: lower corner, fraction and upper corner per axis, with the upper
            // corner clamped at the cube edge.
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

} // namespace tmref
