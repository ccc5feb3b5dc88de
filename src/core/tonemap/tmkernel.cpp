#include "core/tonemap/tmkernel.h"

#include "app/globals.h"
#include "app/log.h"
#include "app/settings.h"
#include "core/kernels/filters.h"
#include "core/project.h"
#include "core/strips.h"
#include "core/tonemap/lut3d.h"
#include "core/tonemap/tmcommon.h"
#include "core/tonemap/tmsettings.h"

#include <QMutexLocker>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

using tmdetail::clamp01;
using tmdetail::safeIndex;

namespace {

// Per-strip values that do not change from pixel to pixel.
struct stripConsts_t {
    bool wb, lc, mask, selSat, matrix, vignette, lut3d, levels;
    double balance, kBal, tBase;
    double sqrtMedian, blackG, blackSigma2, powQ, p;
    double lcDetails6, lcRange, lcHighlights, lcStrength, lcShadows, lcMicro;
    double sharpenFactor;
    // vignette
    int w2, h2;
    double D, q, ax, ay, scale;
    bool roundNeg;
    // levels
    double black, invRange;
};

stripConsts_t makeConsts(const toneMapping_threadParams_t* P)
{
    const tmSettings_t* S = P->settings;
    stripConsts_t c{};
    c.wb = S->color.colorAdjustVisible;
    c.lc = S->lcEnabled && P->lcSmall && P->lcMedium && P->lcLarge && P->edges;
    c.mask = S->maskEnabled && P->mask && S->toneTable && S->toneWeightTable;
    c.selSat = S->color.saturationVisible && (S->color.hueTableSet || S->color.brightnessTableSet)
               && S->hueSatTable && S->brightnessSatTable;
    c.matrix = S->color.saturationVisible || S->color.colorAdjustVisible;
    c.vignette = S->vignetteVisible && S->vigAmount != 0.0 && S->vignetteTable && S->vignetteTableSize > 0;
    c.lut3d = S->lut3D && S->lut3D->loaded && S->lut3D->active && S->lutVisible && S->lut3D->data
              && S->lut3D->size >= 2;
    c.balance = S->color.balance;
    c.kBal = 3.0 * S->color.balance - 3.0;
    c.tBase = c.kBal < 0.0 ? 1.0 : 4.0 - 3.0 * S->color.balance;
    c.sqrtMedian = std::sqrt(P->hdrMedian);
    c.blackG = S->lcBlackness * 0.5 * c.sqrtMedian;
    const double sigma = std::pow(S->lcBlackness, 0.8) * 0.15 * c.sqrtMedian;
    c.blackSigma2 = sigma * sigma;
    c.powQ = std::log(0.25 * P->lcCorrection) / std::log(P->hdrMedian);
    c.p = c.lc ? 1.0 / ((1.0 - 0.5 * S->lcStrength) * S->compression) : 1.0 / S->compression;
    c.lcDetails6 = S->lcDetails * 6.0;
    c.lcRange = S->lcRange;
    c.lcHighlights = S->lcHighlights;
    c.lcStrength = S->lcStrength;
    c.lcShadows = S->lcShadows;
    c.lcMicro = S->lcMicro;
    c.sharpenFactor = S->sharpness * P->sharpenScale;
    c.w2 = P->fullWidth / 2;
    c.h2 = P->fullHeight / 2;
    c.D = std::trunc(std::sqrt(double(c.w2) * c.w2 + double(c.h2) * c.h2) * 0.7071067811865475);
    const double rho = std::fabs(S->vigRoundness);
    c.roundNeg = S->vigRoundness < 0.0;
    c.q = rho * rho * rho * rho * 10.0 + 2.0;
    c.ax = std::trunc((1.0 - rho) * c.w2 + rho * c.D);
    c.ay = std::trunc((1.0 - rho) * c.h2 + rho * c.D);
    c.scale = P->scale;
    c.black = S->blackPointValue;
    c.levels = S->whitePointValue - S->blackPointValue > 0.0;
    c.invRange = S->whitePointValue - S->blackPointValue;
    return c;
}

inline void lut3DSample(const lut3DData_t* lut, double* rgb)
{
    const int N = lut->size;
    const float* d = lut->data;
    int i0[3], i1[3];
    double f[3];
    for (int ch = 0; ch < 3; ++ch) {
        const double v = rgb[ch] * double(N - 1);
        i0[ch] = safeIndex(v, 0, N - 1);
        f[ch] = v - i0[ch];
        i1[ch] = std::min(i0[ch] + 1, N - 1);
    }
    auto at = [&](int r, int g, int b) { return d + (size_t(r * N + g) * N + b) * 3; };
    const float* c000 = at(i0[0], i0[1], i0[2]);
    const float* c001 = at(i0[0], i0[1], i1[2]);
    const float* c010 = at(i0[0], i1[1], i0[2]);
    const float* c011 = at(i0[0], i1[1], i1[2]);
    const float* c100 = at(i1[0], i0[1], i0[2]);
    const float* c101 = at(i1[0], i0[1], i1[2]);
    const float* c110 = at(i1[0], i1[1], i0[2]);
    const float* c111 = at(i1[0], i1[1], i1[2]);
    for (int ch = 0; ch < 3; ++ch) {
        const double c00 = c000[ch] + f[2] * (double(c001[ch]) - c000[ch]);
        const double c01 = c010[ch] + f[2] * (double(c011[ch]) - c010[ch]);
        const double c10 = c100[ch] + f[2] * (double(c101[ch]) - c100[ch]);
        const double c11 = c110[ch] + f[2] * (double(c111[ch]) - c110[ch]);
        const double c0 = c00 + f[1] * (c01 - c00);
        const double c1 = c10 + f[1] * (c11 - c10);
        rgb[ch + 3] = c0 + f[0] * (c1 - c0);
    }
}

template <bool LC, bool HIST>
void toneMappingLoop(toneMapping_threadParams_t* P, const stripConsts_t& k)
{
    tmSettings_t* S = P->settings;
    const int64_t rowWidth = std::max(P->rowWidth, 1);
    const int64_t limit = int64_t(rowWidth) * std::max(P->rows, 0);
    const int step = std::max(P->step, 1);
    const double* lutR = S->lutR;
    const double* lutG = S->lutG;
    const double* lutB = S->lutB;
    const double* wbm = S->wbMultipliers;
    const double(*M)[4] = S->colorMatrix;
    const float* toneTable = S->toneTable;
    const double* toneWeight = S->toneWeightTable;
    const double* vig = S->vignetteTable;
    const int vigLast = S->vignetteTableSize - 1;
    const lut3DData_t* lut = S->lut3D;
    const double lutOpacity = S->lutOpacity;
    const bool skipOutsideLayer = P->layerMask && S->layer > 0 && P->out16;

    // Position and progress are tracked incrementally: a 64-bit division per
    // pixel costs as much as the rest of a neutral pixel.
    int64_t col = P->first % rowWidth;
    int64_t row = P->first / rowWidth;
    int64_t nextProgress = ((P->first + 999) / 1000) * 1000;
    const bool unitPower = k.p == 1.0;
    for (int64_t i = P->first; i < P->end; ++i) {
        do {
            if (skipOutsideLayer && P->layerMask[i] == 0)
                break;
            if (P->renderMask && P->renderMask[i] == 0)
                break;
            if (step > 1) {
                if (col % step || row % step) {
                    if (P->out8 && i < limit) {
                        const int64_t g = (row - row % step) * rowWidth + (col - col % step);
                        std::memcpy(P->out8 + i * 3, P->out8 + g * 3, 3);
                    }
                    break;
                }
            }
            double R = P->hdr[i * 3], G = P->hdr[i * 3 + 1], B = P->hdr[i * 3 + 2];

            if (k.wb) {
                const double Y = 0.3086 * R + 0.6094 * G + 0.082 * B;
                const double v = std::pow(Y, 15.0);
                const double a = 1.0 - v;
                double t = k.kBal * Y + k.tBase;
                t = t < 0.0 ? 0.0 : (t > 1.0 ? 1.0 : t);
                R *= t * (v + a * wbm[0]) + 1.0 - t;
                G *= t * (v + a * wbm[1]) + 1.0 - t;
                B *= t * (v + a * wbm[2]) + 1.0 - t;
                const double Y2 = 0.3086 * R + 0.6094 * G + 0.082 * B;
                if (Y2 > 0.0001) {
                    const double f = Y / Y2;
                    R *= f;
                    G *= f;
                    B *= f;
                }
                R = std::min(R, 1.0);
                G = std::min(G, 1.0);
                B = std::min(B, 1.0);
            }

            const double X = 0.4124564 * R + 0.3575761 * G + 0.1804375 * B;
            double L = 0.2126729 * R + 0.7151522 * G + 0.072175 * B;
            const double Z = 0.0193339 * R + 0.119192 * G + 0.9503041 * B;
            double x, y;
            const double sum = X + L + Z;
            if (sum > 0.00001) {
                x = X / sum;
                y = L / sum;
            } else {
                x = y = L = 0.0;
            }

            if (LC) {
                const double small = P->lcSmall[i];
                const double w = small / 65535.0;
                const double A = std::min(double(P->edges[i]) * k.lcDetails6 / 65535.0, 1.0);
                const double F = (1.0 - A) / 65535.0;
                const double Bm = P->lcMedium[i] * F + A * w;
                double T;
                if (k.lcRange < 0.5)
                    T = w + 2.0 * k.lcRange * (Bm - w);
                else
                    T = Bm * (2.0 - 2.0 * k.lcRange) + (2.0 * k.lcRange - 1.0) * (P->lcLarge[i] * F + A * w);
                if (T < w)
                    T = small * (0.25 / 65535.0) + 0.75 * T;
                if (L < k.blackG) {
                    const double d = L - k.blackG;
                    const double h = std::exp(-0.5 * d * d / k.blackSigma2);
                    if (h < 1.0) {
                        L *= h;
                        T *= h;
                    }
                }
                if (L > 0.995)
                    T = 1.0;
                else if (L > 0.75)
                    T = std::min((1.0 + std::pow(L, 40.0)) * T, 1.0);
                const double H = std::exp(std::log(L) * k.powQ);
                const double D1 = (1.0 - H) * T + H;
                const double D2 = D1 + k.lcHighlights * (T - D1);
                const double D3 = std::min(L + k.lcStrength * (D2 - L + k.lcShadows * (H * D2 - D2)), 1.0);
                double D4 = D3 + 0.25 * k.lcMicro * (D3 * ((1.0 - D3) * w + (w - 1.0) * (1.0 - D3) + 1.0) - D3);
                L = clamp01(D4);
            }

            // pow(L, 1) is L exactly.
            if (!unitPower)
                L = std::pow(L, k.p);

            if (y >= 0.00001) {
                const double X2 = x * L / y;
                const double Z2 = (1.0 - x - y) * L / y;
                R = clamp01(3.2404542 * X2 - 1.5371385 * L - 0.4985314 * Z2);
                G = clamp01(-0.969266 * X2 + 1.8760108 * L + 0.041556 * Z2);
                B = clamp01(0.0556434 * X2 - 0.2040259 * L + 1.0572252 * Z2);
            } else {
                R = G = B = 0.0;
            }

            R = lutR[safeIndex(R * 65535.0, 0, 65535)];
            G = lutG[safeIndex(G * 65535.0, 0, 65535)];
            B = lutB[safeIndex(B * 65535.0, 0, 65535)];

            if (k.mask) {
                const float* row = toneTable + size_t(P->mask[i] >> 5) * 2048;
                const double u = toneWeight[safeIndex((0.3086 * R + 0.6094 * G + 0.082 * B) * 2047.0, 0, 2047)];
                R = (1.0 - u) * R + u * row[safeIndex(R * 2047.0, 0, 2047)];
                G = (1.0 - u) * G + u * row[safeIndex(G * 2047.0, 0, 2047)];
                B = (1.0 - u) * B + u * row[safeIndex(B * 2047.0, 0, 2047)];
            }

            if (k.selSat) {
                const double Y = 0.3086 * R + 0.6094 * G + 0.082 * B;
                const double mx = std::max(R, std::max(G, B));
                const double mn = std::min(R, std::min(G, B));
                double h = 0.0;
                const double d = mx - mn;
                if (!(mx == 0.0 || d < 0.00001)) {
                    if (R == mn)
                        h = (3.0 - (G - B) / d) * 60.0;
                    else if (G == mn)
                        h = (5.0 - (B - R) / d) * 60.0;
                    else
                        h = (1.0 - (R - G) / d) * 60.0;
                    if (h >= 360.0)
                        h -= 360.0;
                }
                const double dh = S->hueSatTable[safeIndex(h * 182.04166666666669, 0, 65535)];
                const double db = S->brightnessSatTable[safeIndex(mx * 65535.0, 0, 65535)];
                R = Y + (1.0 + dh) * (R - Y);
                G = Y + (1.0 + dh) * (G - Y);
                B = Y + (1.0 + dh) * (B - Y);
                R = Y + (1.0 + db) * (R - Y);
                G = Y + (1.0 + db) * (G - Y);
                B = Y + (1.0 + db) * (B - Y);
            }

            if (k.matrix) {
                const double r2 = R * M[0][0] + G * M[1][0] + B * M[2][0] + M[3][0];
                const double g2 = R * M[0][1] + G * M[1][1] + B * M[2][1] + M[3][1];
                const double b2 = R * M[0][2] + G * M[1][2] + B * M[2][2] + M[3][2];
                R = r2;
                G = g2;
                B = b2;
            }

            if (P->sharpen) {
                const double e = double(P->sharpen[i]) / 65534.0 * k.sharpenFactor;
                R += e;
                G += e;
                B += e;
            }

            if (k.vignette) {
                const double Xf = std::trunc(P->x0 + double(col) / k.scale);
                const double Yf = std::trunc(P->y0 + double(row) / k.scale);
                double O;
                if (k.roundNeg) {
                    O = std::pow(std::fabs((Xf - k.w2) / k.w2), k.q) + std::pow(std::fabs((Yf - k.h2) / k.h2), k.q);
                } else {
                    const double dx = (Xf - k.w2) / k.ax;
                    const double dy = (Yf - k.h2) / k.ay;
                    O = dx * dx + dy * dy;
                }
                const double g = vig[safeIndex(std::sqrt(O) * 10.0 * k.D, 0, vigLast)];
                R *= g;
                G *= g;
                B *= g;
            }

            R = clamp01(R);
            G = clamp01(G);
            B = clamp01(B);

            if (P->out8PreLut) {
                double c[3] = {R, G, B};
                for (double& v : c) {
                    if (!HIST && k.levels)
                        v = (v - k.black) / k.invRange;
                    P->out8PreLut[i * 3 + (&v - c)] = uint8_t(int(clamp01(v) * 255.0));
                }
            }

            if (k.lut3d) {
                double c[6] = {R, G, B, 0, 0, 0};
                lut3DSample(lut, c);
                R = std::min(R + lutOpacity * (c[3] - R), 1.0);
                G = std::min(G + lutOpacity * (c[4] - G), 1.0);
                B = std::min(B + lutOpacity * (c[5] - B), 1.0);
            }

            if (!HIST && k.levels) {
                R = (R - k.black) / k.invRange;
                G = (G - k.black) / k.invRange;
                B = (B - k.black) / k.invRange;
            }
            R = clamp01(R);
            G = clamp01(G);
            B = clamp01(B);

            if (HIST) {
                ++P->histL[safeIndex((0.3086 * R + 0.6094 * G + 0.082 * B) * 4095.0, 0, 4095)];
                ++P->histR[safeIndex(R * 4095.0, 0, 4095)];
                ++P->histG[safeIndex(G * 4095.0, 0, 4095)];
                ++P->histB[safeIndex(B * 4095.0, 0, 4095)];
            }

            if (P->out16) {
                P->out16[i * 3] = uint16_t(int(R * 65535.0));
                P->out16[i * 3 + 1] = uint16_t(int(G * 65535.0));
                P->out16[i * 3 + 2] = uint16_t(int(B * 65535.0));
            } else if (P->out8) {
                P->out8[i * 3] = uint8_t(int(R * 255.0));
                P->out8[i * 3 + 1] = uint8_t(int(G * 255.0));
                P->out8[i * 3 + 2] = uint8_t(int(B * 255.0));
            }
        } while (false);

        if (++col == rowWidth) {
            col = 0;
            ++row;
        }
        if (i == nextProgress) {
            progressCurrent.fetch_add(1000);
            nextProgress += 1000;
        }
        if (!P->notAbortable && stopWorkersRequested.load(std::memory_order_relaxed))
            break;
    }
}

} // namespace

void toneMapping(toneMapping_threadParams_t* P)
{
    if (!P || !P->settings || !P->hdr || !P->settings->lutR || !P->settings->lutG || !P->settings->lutB)
        return;
    const stripConsts_t k = makeConsts(P);
    const bool hist = P->histL && P->histR && P->histG && P->histB;
    if (k.lc) {
        if (hist)
            toneMappingLoop<true, true>(P, k);
        else
            toneMappingLoop<true, false>(P, k);
    } else {
        if (hist)
            toneMappingLoop<false, true>(P, k);
        else
            toneMappingLoop<false, false>(P, k);
    }
}

// ------------------------------------------------------------- clipping

void calcAutoClipping(processingProject* project, tmSettings_t* s, bool emitSignal, bool skipAuto, bool force)
{
    if (!s || !s->cumHistMean)
        return;
    const double* cum = s->cumHistMean;
    if ((s->autoClipping && !skipAuto) || force) {
        int f = 0;
        for (int k = 0; k < tmHistogramBins; ++k)
            if (cum[k] >= s->blackPoint) {
                f = k;
                break;
            }
        int w = 0;
        for (int k = tmHistogramBins - 1; k >= 0; --k)
            if (cum[k] <= 100.0 - s->whitePoint) {
                w = k;
                break;
            }
        if (f != 0 && f >= w)
            f = std::max(w - 1, 0);
        else if (f == 0 && w == 0)
            w = 1;
        const bool bp = s->blackPoint >= 0.0001;
        const bool wp = s->whitePoint >= 0.0001;
        if (s->autoClipping || bp || wp) {
            if (bp)
                s->blackPointValue = f / 4095.0;
            if (wp)
                s->whitePointValue = w / 4095.0;
            if (emitSignal && !(bp && wp)) {
                logMessage("disableAutoClipping\n");
                if (project)
                    emit project->disableAutoClipping();
            }
        } else {
            s->blackPointValue = 0.0;
            s->whitePointValue = 1.0;
        }
    }
    s->blackClipped = cum[safeIndex(s->blackPointValue * 4095.0, 0, 4095)];
    s->whiteClipped = 100.0 - cum[safeIndex(4095.0 * s->whitePointValue, 0, 4095)];
}

// ---------------------------------------------------------------- passes

namespace {

template <typename T>
const T* levelData(const pyramid_t& p, int level)
{
    if (level < 0 || level >= pyramidMaxLevels)
        return nullptr;
    return static_cast<const T*>(p.levels[level].data);
}

void previewPass(processingProject* project, tmSettings_t* s, uint8_t* out8, int n)
{
    const pyramid_t& hdr = project->hdrImage;
    if (hdr.levelCnt <= 0)
        return;
    const int m = hdr.levelCnt - 1 + (out8 ? 0 : hdr.excessLevels);
    if (m >= pyramidMaxLevels || !hdr.levels[m].data)
        return;
    const int lw = hdr.levels[m].width;
    const int lh = hdr.levels[m].height;
    const int64_t count = int64_t(lw) * lh;
    if (count <= 0)
        return;
    uint8_t* dispOut = nullptr;
    uint8_t* dispPre = nullptr;
    if (!out8 && project->smallPreviewsRequested) {
        dispOut = project->displayBuffers[0];
        dispPre = project->displayBuffers[1];
    }
    std::vector<uint32_t> hist(size_t(n) * 4 * tmHistogramBins, 0);
    toneMapping_threadParams_t params[maxStripCount];
    for (int k = 0; k < n; ++k) {
        toneMapping_threadParams_t& p = params[k];
        p.first = k * (count / n);
        p.end = k == n - 1 ? count : (k + 1) * (count / n);
        p.pixelCount = count;
        p.fullWidth = project->width;
        p.fullHeight = project->height;
        p.rowWidth = lw;
        p.rows = lh;
        p.scale = hdr.levels[0].width > 0 ? double(lw) / hdr.levels[0].width : 1.0;
        p.hdrMedian = project->hdrMedian;
        p.lcCorrection = project->lcCorrection;
        p.hdr = levelData<float>(hdr, m);
        p.lcMedium = levelData<uint16_t>(project->contrastWork[0], m);
        p.lcLarge = levelData<uint16_t>(project->contrastWork[1], m);
        p.lcSmall = levelData<uint16_t>(project->contrastWork[2], m);
        p.mask = levelData<uint16_t>(project->lumMask, m);
        p.edges = levelData<uint16_t>(project->luminance16, m);
        p.sharpen = levelData<int16_t>(project->contrastDetail, m);
        p.out8 = out8 ? out8 : dispOut;
        p.out8PreLut = out8 ? nullptr : dispPre;
        p.settings = s;
        uint32_t* h = hist.data() + size_t(k) * 4 * tmHistogramBins;
        p.histL = h;
        p.histR = h + tmHistogramBins;
        p.histG = h + 2 * tmHistogramBins;
        p.histB = h + 3 * tmHistogramBins;
        p.sharpenScale = 1.0;
        p.notAbortable = 1;
        p.step = 1;
    }
    runStrips(params, n, toneMapping);

    uint32_t* outs[4] = {s->histL, s->histR, s->histG, s->histB};
    for (int c = 0; c < 4; ++c) {
        if (!outs[c])
            continue;
        std::fill(outs[c], outs[c] + tmHistogramBins, 0u);
        for (int k = 0; k < n; ++k) {
            const uint32_t* h = hist.data() + (size_t(k) * 4 + c) * tmHistogramBins;
            for (int b = 0; b < tmHistogramBins; ++b)
                outs[c][b] += h[b];
        }
    }
    if (s->histR && s->histG && s->histB && s->cumHistR && s->cumHistG && s->cumHistB && s->cumHistMean) {
        const double P = double(count);
        double cr = 0.0, cg = 0.0, cb = 0.0;
        for (int b = 0; b < tmHistogramBins; ++b) {
            cr = b == 0 ? s->histR[0] * 100.0 / P : cr + s->histR[b] * 100.0 / P;
            cg = b == 0 ? s->histG[0] * 100.0 / P : cg + s->histG[b] * 100.0 / P;
            cb = b == 0 ? s->histB[0] * 100.0 / P : cb + s->histB[b] * 100.0 / P;
            s->cumHistR[b] = cr;
            s->cumHistG[b] = cg;
            s->cumHistB[b] = cb;
            s->cumHistMean[b] = (cr + cg + cb) * 0.3333333333333333;
        }
    }
    calcAutoClipping(project, s, out8 == nullptr, false, false);

    if (out8) {
        applyLevels8(out8, int(count * 3), s->blackPointValue, s->whitePointValue);
    } else if (project->smallPreviewsRequested) {
        for (uint8_t* b : project->displayBuffers) {
            if (!b)
                continue;
            applyLevels8(b, int(count * 3), s->blackPointValue, s->whitePointValue);
            if (project->colorManagementActive && !project->sameProfiles && project->toMonitorRGB8)
                cmsDoTransform(project->toMonitorRGB8, b, b, cmsUInt32Number(count));
        }
    }
}

void viewPass(processingProject* project, const uint8_t* renderMask, tmSettings_t* s, bool fullQuality, int n)
{
    project->previewValid = false;
    const int layer = s->layer;
    const int rowWidth = project->viewRowWidth;
    const int rows = project->viewRows;
    uint8_t* out = project->layerViewImage[layer];
    const float* hdr = static_cast<const float*>(project->viewBuffers[2]);
    if (!out || !hdr || rowWidth <= 0 || rows <= 0) {
        project->previewValid = true;
        return;
    }
    int step = 1;
    if (!fullQuality && globalOptions && globalOptions->performanceLiveToneMapping)
        step = std::max(globalOptions->performanceResample, 1);
    toneMapping_threadParams_t params[maxStripCount];
    auto border = [&](int k) {
        const int64_t r = int64_t(k) * rows / n;
        return r - r % step;
    };
    for (int k = 0; k < n; ++k) {
        toneMapping_threadParams_t& p = params[k];
        p.first = border(k) * rowWidth;
        p.end = k == n - 1 ? int64_t(rows) * rowWidth : border(k + 1) * rowWidth;
        p.pixelCount = int64_t(rows) * rowWidth;
        p.renderMask = renderMask;
        p.fullWidth = project->width;
        p.fullHeight = project->height;
        p.rowWidth = rowWidth;
        p.rows = rows;
        p.x0 = project->viewX0;
        p.y0 = project->viewY0;
        p.scale = project->viewScale > 0.0 ? project->viewScale : 1.0;
        p.hdrMedian = project->hdrMedian;
        p.lcCorrection = project->lcCorrection;
        p.hdr = hdr;
        p.mask = static_cast<const uint16_t*>(project->viewBuffers[3]);
        p.lcMedium = static_cast<const uint16_t*>(project->viewBuffers[4]);
        p.lcLarge = static_cast<const uint16_t*>(project->viewBuffers[5]);
        p.lcSmall = static_cast<const uint16_t*>(project->viewBuffers[6]);
        p.edges = static_cast<const uint16_t*>(project->viewBuffers[7]);
        p.sharpen = static_cast<const int16_t*>(project->viewExtraBuffers[1]);
        p.layerMask = project->layerViewMask[layer];
        p.out8 = out;
        p.settings = s;
        p.sharpenScale = project->viewSharpenScale;
        p.notAbortable = 1;
        p.step = step;
    }
    runStrips(params, n, toneMapping);
    project->previewValid = true;
}

} // namespace

void doToneMapping(processingProject* project, const uint8_t* renderMask, tmSettings_t* s, uint8_t* out8,
                   bool skipHistogramPass, bool renderView, bool fullQuality)
{
    if (!project || !s)
        return;
    if (s->layer < 0 || s->layer >= projectLayerCount || !project->layerInUse[s->layer]) {
        logMessage("%s: Trying to tonemap non-existing layer: %d\n", "doToneMapping", s->layer);
        return;
    }
    if (!s->precalculated) {
        logMessage("%s: Trying to tonemap using invalid tone mapping settings (not precalculated)\n",
                   "doToneMapping");
        return;
    }
    const int n = tmThreadCount(project);
    {
        QMutexLocker lock(&toneMappingMutex);
        if (!renderMask && !skipHistogramPass)
            previewPass(project, s, out8, n);
        if (renderView && !out8)
            viewPass(project, renderMask, s, fullQuality, n);
        if (!out8)
            project->smallPreviewsRequested = false;
    }
    progressCurrent = 0;
}

void doPreviewToneMapping(processingProject* project, tmSettings_t* s, uint8_t* out8, bool skipHistogramPass,
                          bool renderView, bool fullQuality)
{
    doToneMapping(project, nullptr, s, out8, skipHistogramPass, renderView, fullQuality);
}

// ---------------------------------------------------------------- worker

toneMappingPreviewWorker::toneMappingPreviewWorker(processingProject* project, int layer)
    : QObject(nullptr), project(project), layer(layer)
{
}

void toneMappingPreviewWorker::doIt()
{
    if (project) {
        if (layer == -1) {
            for (int k = 0; k < projectLayerCount; ++k)
                if (project->layerInUse[k])
                    doPreviewToneMapping(project, &project->layerSettings[k], nullptr, false, true, false);
        } else if (layer >= 0 && layer < projectLayerCount) {
            doPreviewToneMapping(project, &project->layerSettings[layer], nullptr, false, true, false);
        }
    }
    emit finished();
}
