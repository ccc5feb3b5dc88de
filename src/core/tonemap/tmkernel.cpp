/*
 * Tone-maps HDR pixels strip by strip, into 8-bit or 16-bit RGB buffers. makeConsts folds the
 * settings and strip parameters into constants once per strip. stripRunner_t walks the strip in
 * blocks: it collects the pixels to compute, skipping masked ones and noting subsampled ones to
 * copy, then runs one stage function per enabled feature over the whole block, in a fixed order.
 * The first three stages also have AVX2 and AVX-512 forms, which exactForm picks once for all
 * threads. Around the kernel, calcAutoClipping turns the cumulative histogram into black and white
 * points; previewPass renders a pyramid level with histograms, and viewPass renders the live view.
 * doToneMapping runs both passes under toneMappingMutex, and toneMappingPreviewWorker calls it for
 * one layer or for all layers.
 */
#include "core/tonemap/tmkernel.h"

#include "app/globals.h"
#include "app/log.h"
#include "app/settings.h"
#include "core/kernels/filters.h"
#include "core/cpuforms.h"
#include "core/project.h"
#include "core/rgbsplit.h"
#include "core/strips.h"
#include "core/tonemap/lut3d.h"
#include "core/tonemap/tmcommon.h"
#include "core/tonemap/tmstrip.h"
#include "core/tonemap/tmsettings.h"

#include <QMutexLocker>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__)
#include <immintrin.h>
// GCC 12's AVX-512 intrinsics start from a deliberately undefined operand,
// which its flow analysis reports at every use.
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

using tmdetail::clamp01;
using tmdetail::safeIndex;

namespace {

// std::min and std::max of doubles as single minsd / maxsd, the same result
// for NaN and signed zeros too; GCC otherwise branches on the data.
inline double minD(double a, double b)
{
#if defined(__SSE2__)
    // minsd b, a returns b only when b < a, and a otherwise. That is the choice std::min(a, b)
    // makes, also when either value is NaN or both are zeros.
    return _mm_cvtsd_f64(_mm_min_sd(_mm_set_sd(b), _mm_set_sd(a)));
#else
    return std::min(a, b);
#endif
}

inline double maxD(double a, double b)
{
#if defined(__SSE2__)
    // maxsd b, a returns b only when b > a, and a otherwise, as std::max(a, b) does.
    return _mm_cvtsd_f64(_mm_max_sd(_mm_set_sd(b), _mm_set_sd(a)));
#else
    return std::max(a, b);
#endif
}

} // namespace

namespace tmdetail {

// Returns 2 when the processor has AVX-512, 1 when it has AVX2, and 0 otherwise. The static caches
// the CPU probe after the first call. Builds other than GCC on x86-64 offer no vector form,
// because the intrinsic stages are compiled only there.
int exactVectorForms()
{
#if defined(__GNUC__) && !defined(__clang__) && defined(__x86_64__)
    static const int forms = hasAvx512() ? 2 : __builtin_cpu_supports("avx2") ? 1 : 0;
    return forms;
#else
    return 0;
#endif
}

// Each feature flag needs both its setting and every table or buffer its stage reads, so a stage
// whose buffer is null is skipped rather than run. All other fields are precomputed so the
// per-pixel stages only look them up.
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
    // kBal and tBase define the white-balance weight t = kBal·Y + tBase, clamped to 0..1 in
    // stageInput. With balance 0.5, t = 1 − 1.5·Y: full correction at black and none from Y = 2/3
    // up. With balance 1.5, t = 1.5·Y − 0.5: none below Y = 1/3 and full at Y = 1.
    c.kBal = 3.0 * S->color.balance - 3.0;
    c.tBase = c.kBal < 0.0 ? 1.0 : 4.0 - 3.0 * S->color.balance;
    c.sqrtMedian = std::sqrt(P->hdrMedian);
    c.blackG = S->lcBlackness * 0.5 * c.sqrtMedian;
    const double sigma = std::pow(S->lcBlackness, 0.8) * 0.15 * c.sqrtMedian;
    c.blackSigma2 = sigma * sigma;
    // Chosen so that H = L^powQ, as computed in the local-contrast stage, equals 0.25·lcCorrection
    // exactly when L equals hdrMedian.
    c.powQ = std::log(0.25 * P->lcCorrection) / std::log(P->hdrMedian);
    // The compression exponent that stageToRgb applies to L. With local contrast on, it also
    // shrinks by strength. Example: compression 2 and strength 1 give p = 1/(0.5·2) = 1, so
    // runToRgb skips the pow; without local contrast p would be 0.5.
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
    // Half-diagonal of the full image divided by √2, truncated. Example: 4000×3000 gives w2 =
    // 2000, h2 = 1500, half-diagonal 2500, D = 1767.
    c.D = std::trunc(std::sqrt(double(c.w2) * c.w2 + double(c.h2) * c.h2) * 0.7071067811865475);
    const double rho = std::fabs(S->vigRoundness);
    c.roundNeg = S->vigRoundness < 0.0;
    // q runs from 2 at roundness 0 to 12 at roundness ±1. It is used only for negative roundness,
    // as the exponent in makeVignetteTerms.
    c.q = rho * rho * rho * rho * 10.0 + 2.0;
    // ax and ay move from the half-width and half-height (ρ = 0, an ellipse fitted to the frame)
    // to D on both axes (ρ = 1, a circle).
    c.ax = std::trunc((1.0 - rho) * c.w2 + rho * c.D);
    c.ay = std::trunc((1.0 - rho) * c.h2 + rho * c.D);
    c.scale = P->scale;
    c.black = S->blackPointValue;
    // Levels are applied only when white lies above black; invRange is the white-minus-black width
    // that stageLevels and stagePreLut divide by.
    c.levels = S->whitePointValue - S->blackPointValue > 0.0;
    c.invRange = S->whitePointValue - S->blackPointValue;
    return c;
}

// Precomputes the vignette's column and row terms, so each pixel needs only two lookups and an
// add. Requires end > first, which toneMapping checks. When the strip lies within one row, only
// its columns get terms. Example: rowWidth 100, first 250, end 280 gives row 2, colLo 50 and 30
// column terms; otherwise every column of the row gets one.
void makeVignetteTerms(const toneMapping_threadParams_t* P, const stripConsts_t& k, int64_t rowWidth,
                       vignetteTerms_t* v)
{
    const int64_t firstRow = P->first / rowWidth;
    const int64_t lastRow = (P->end - 1) / rowWidth;
    int64_t colHi = rowWidth - 1;
    v->colLo = 0;
    if (firstRow == lastRow) {
        v->colLo = P->first % rowWidth;
        colHi = (P->end - 1) % rowWidth;
    }
    v->rowLo = firstRow;
    // Negative roundness uses |(pos − half)/half|^q, a squarer shape. Otherwise it uses ((pos −
    // half)/axis)², so the square root of the two terms' sum is an elliptical distance.
    auto term = [&](double pos, int half, double axis) {
        if (k.roundNeg)
            return std::pow(std::fabs((pos - half) / half), k.q);
        const double d = (pos - half) / axis;
        return d * d;
    };
    v->colTerm.resize(size_t(colHi - v->colLo + 1));
    for (int64_t c = v->colLo; c <= colHi; ++c)
        v->colTerm[size_t(c - v->colLo)] = term(std::trunc(P->x0 + double(c) / k.scale), k.w2, k.ax);
    v->rowTerm.resize(size_t(lastRow - firstRow + 1));
    for (int64_t r = firstRow; r <= lastRow; ++r)
        v->rowTerm[size_t(r - firstRow)] = term(std::trunc(P->y0 + double(r) / k.scale), k.h2, k.ay);
}

} // namespace tmdetail

namespace {

using tmdetail::makeConsts;
using tmdetail::makeVignetteTerms;
using tmdetail::stripConsts_t;
using tmdetail::vignetteTerms_t;

// Reads the colour from rgb[0..2] and writes the LUT's result to rgb[3..5], which stageLut3D then
// blends with the original.
inline void lut3DSample(const lut3DData_t* lut, double* rgb)
{
    // One lookup for the kernel and the LUT thumbnails.
    lut3DLookup(lut, rgb, rgb + 3);
}

// The strip is processed in blocks of pixels, one feature at a time over the
// whole block. The big tables (output LUTs, tone table, saturation tables)
// are read at data-dependent places; with one short loop per feature the
// reads of many pixels are in flight together instead of one pixel's chain of
// cache misses after the other. Every pixel still goes through the same
// operations in the same order, so the result does not depend on the block
// size.
constexpr int blockPixels = tmdetail::fastBlockPixels;

// One block's pixels stored as parallel arrays, so each stage is a short loop over them. The index
// arrays iR/iG/iB are reused from stage to stage: first for output-LUT indices, then tone-table
// indices, then hue and brightness indices.
struct block_t {
    int n = 0;       // pixels to compute
    int copies = 0;  // subsampled pixels to copy after the block's output
    // Flat indices into the strip's input and output buffers, increasing within a block.
    int64_t pix[blockPixels];
    // Column and row in the strip's buffer, used for vignette lookups and filled in whenever
    // collect records a position.
    int32_t col[blockPixels];
    int32_t row[blockPixels];
    // Each copyDst pixel receives the 3 output bytes of its copySrc pixel once the block has been
    // written.
    int64_t copyDst[blockPixels];
    int64_t copySrc[blockPixels];
    // Chromaticity x, y and luminance L, from stageInput to stageToRgb.
    double x[blockPixels], y[blockPixels], L[blockPixels];
    // Working colour from stageCurves until the output stage.
    double R[blockPixels], G[blockPixels], B[blockPixels];
    int32_t iR[blockPixels], iG[blockPixels], iB[blockPixels];
    double u[blockPixels], v[blockPixels]; // per-pixel table values
    // Tone-table values, loaded in their own loop in stageMask.
    float tR[blockPixels], tG[blockPixels], tB[blockPixels];
};

// Reads each pixel's RGB and, when WB is true, applies white balance. It then converts to XYZ with
// the sRGB matrix and keeps chromaticity x, y and luminance Y as L.
template <bool WB>
void stageInput(const float* hdr, const double* wbm, const stripConsts_t& k, block_t& b)
{
    for (int j = 0; j < b.n; ++j) {
        const int64_t i = b.pix[j];
        double R = hdr[i * 3], G = hdr[i * 3 + 1], B = hdr[i * 3 + 2];
        if (WB) {
            const double Y = 0.3086 * R + 0.6094 * G + 0.082 * B;
            // v = Y^15 keeps near-white pixels out of the correction. Y = 0.95 gives about 0.46,
            // while Y = 0.5 gives about 3e-5, which leaves the multipliers almost fully applied.
            const double v = std::pow(Y, 15.0);
            const double a = 1.0 - v;
            double t = k.kBal * Y + k.tBase;
            t = maxD(minD(t, 1.0), 0.0);
            // The factor is 1 when t = 0 (no change) and equals the channel's multiplier when t =
            // 1 and v = 0.
            R *= t * (v + a * wbm[0]) + 1.0 - t;
            G *= t * (v + a * wbm[1]) + 1.0 - t;
            B *= t * (v + a * wbm[2]) + 1.0 - t;
            const double Y2 = 0.3086 * R + 0.6094 * G + 0.082 * B;
            // Rescales to restore the original luminance. This is skipped when the new luminance
            // is near zero, where the ratio would blow up.
            if (Y2 > 0.0001) {
                const double f = Y / Y2;
                R *= f;
                G *= f;
                B *= f;
            }
            // Only the top is capped here; channels stay non-negative as long as the input and
            // multipliers are.
            R = minD(R, 1.0);
            G = minD(G, 1.0);
            B = minD(B, 1.0);
        }
        const double X = 0.4124564 * R + 0.3575761 * G + 0.1804375 * B;
        double L = 0.2126729 * R + 0.7151522 * G + 0.072175 * B;
        const double Z = 0.0193339 * R + 0.119192 * G + 0.9503041 * B;
        double x, y;
        const double sum = X + L + Z;
        // Near-black or non-positive pixels become x = y = L = 0, and stageToRgb then outputs them
        // as black because y < 0.00001.
        if (sum > 0.00001) {
            x = X / sum;
            y = L / sum;
        } else {
            x = y = L = 0.0;
        }
        b.x[j] = x;
        b.y[j] = y;
        b.L[j] = L;
    }
}

// Builds a target T from the small, medium and large contrast bands, all 16-bit. Edges pull the
// medium and large bands towards the small band by A. T is then adjusted for blacks and
// highlights, and L is moved towards it. Example for the range: lcRange 0.25 gives T = w + 0.5·(Bm
// − w); lcRange 0.75 gives T = 0.5·Bm + 0.5·Bl.
void stageLocalContrast(const toneMapping_threadParams_t* P, const stripConsts_t& k, block_t& b)
{
    const bool narrow = k.lcRange < 0.5;
    for (int j = 0; j < b.n; ++j) {
        const int64_t i = b.pix[j];
        double L = b.L[j];
        const double small = P->lcSmall[i];
        const double w = small / 65535.0;
        // Edge weight A is capped at 1. F rescales a band sample to 0..1 while leaving room for
        // the A·w share.
        const double A = minD(double(P->edges[i]) * k.lcDetails6 / 65535.0, 1.0);
        const double F = (1.0 - A) / 65535.0;
        const double Bm = P->lcMedium[i] * F + A * w;
        double T;
        if (narrow)
            T = w + 2.0 * k.lcRange * (Bm - w);
        else
            T = Bm * (2.0 - 2.0 * k.lcRange) + (2.0 * k.lcRange - 1.0) * (P->lcLarge[i] * F + A * w);
        // A target below the small band is lifted: a quarter of w plus three quarters of T.
        T = T < w ? small * (0.25 / 65535.0) + 0.75 * T : T;
        // Below blackG, a Gaussian around blackG with variance blackSigma2 darkens both L and T.
        if (L < k.blackG) {
            const double d = L - k.blackG;
            const double h = std::exp(-0.5 * d * d / k.blackSigma2);
            if (h < 1.0) {
                L *= h;
                T *= h;
            }
        }
        // Near white, the target goes to 1. Between 0.75 and 0.995 it is raised by 1 + L^40 (L =
        // 0.9 gives a factor of about 1.015) and capped at 1.
        if (L > 0.995)
            T = 1.0;
        else if (L > 0.75)
            T = minD((1.0 + std::pow(L, 40.0)) * T, 1.0);
        // H = L^powQ, written as exp(log) so the vector forms produce the same values.
        const double H = std::exp(std::log(L) * k.powQ);
        // D1 blends T towards 1 by H; D2 moves back towards T by lcHighlights; D3 moves L towards
        // D2 by lcStrength, with lcShadows subtracting (1 − H)·D2; D4 adds micro-contrast.
        const double D1 = (1.0 - H) * T + H;
        const double D2 = D1 + k.lcHighlights * (T - D1);
        const double D3 = minD(L + k.lcStrength * (D2 - L + k.lcShadows * (H * D2 - D2)), 1.0);
        const double D4 = D3 + 0.25 * k.lcMicro * (D3 * ((1.0 - D3) * w + (w - 1.0) * (1.0 - D3) + 1.0) - D3);
        b.L[j] = clamp01(D4);
    }
}

#if defined(__GNUC__) && !defined(__clang__) && defined(__x86_64__)
// Marks that the vector stages below exist; the run* dispatchers test it.
#define BRIVALO_EXACT_AVX512 1

// −1 until exactForm or setExactVectorForm stores a form. It is atomic because every worker thread
// reads it.
std::atomic<int> exactFormChosen{-1};

#pragma GCC push_options
// No FMA: every lane performs the one-by-one form's operations one for one.
#pragma GCC target("avx512f,avx512vl,avx512dq,avx2")

// minD, maxD and clamp01 lane by lane: minsd b, a and maxsd b, a.
inline __m512d minV(__m512d a, __m512d b)
{
    // Operand order b, a, as in minD, so every lane picks what minD would pick.
    return _mm512_min_pd(b, a);
}

inline __m512d clamp01V(__m512d v)
{
    // A NaN lane comes out as 0, because maxpd returns its second operand (zero) when either
    // operand is NaN.
    return _mm512_min_pd(_mm512_max_pd(v, _mm512_setzero_pd()), _mm512_set1_pd(1.0));
}

// safeIndex(v, 0, hi): maxsd v, 0 then minsd t, hi, truncated.
inline __m256i indexV(__m512d v, double hi)
{
    // Clamped to 0..hi before the truncating conversion, so each 32-bit lane lies in 0..hi; a NaN
    // lane gives 0.
    return _mm512_cvttpd_epi32(_mm512_min_pd(_mm512_max_pd(v, _mm512_setzero_pd()), _mm512_set1_pd(hi)));
}

inline __m512d setV(double v)
{
    return _mm512_set1_pd(v);
}

// Eight 16-bit samples as doubles.
inline __m512d widenU16(const uint16_t* s)
{
    // Reads 16 bytes unaligned and zero-extends them to 32-bit integers before widening.
    return _mm512_cvtepi32_pd(_mm256_cvtepu16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(s))));
}

// Whether the block's pixels follow one another (they only increase).
inline bool denseBlock(const block_t& b)
{
    // Block indices only increase, so a span of exactly n − 1 means the pixels are consecutive.
    // Example: pix 10..17 with n = 8 gives 17 − 10 = 7.
    return b.n > 0 && b.pix[b.n - 1] - b.pix[0] == b.n - 1;
}

// stageInput without white balance: the samples read pixel by pixel (eight
// at a time when they follow one another), the colour arithmetic on eight
// lanes.
void stageInputAvx512(const float* hdr, block_t& b)
{
    const int n = b.n;
    // n rounded up to a multiple of 8; for example 13 becomes 16.
    const int n8 = (n + 7) & ~7;
    int j = 0;
    if (denseBlock(b)) {
        const float* c = hdr + b.pix[0] * 3;
        for (; j + 8 <= n; j += 8, c += 24) {
            __m512d R, G, B;
            // Eight interleaved pixels (24 floats) are split into planar R, G and B lanes.
            splitRgb8(c, &R, &G, &B);
            _mm512_storeu_pd(b.R + j, R);
            _mm512_storeu_pd(b.G + j, G);
            _mm512_storeu_pd(b.B + j, B);
        }
    }
    for (; j < n; ++j) {
        const int64_t i = b.pix[j];
        b.R[j] = hdr[i * 3];
        b.G[j] = hdr[i * 3 + 1];
        b.B[j] = hdr[i * 3 + 2];
    }
    // Padding lanes get zeros, so their sum fails the test below and they produce zeros rather
    // than garbage.
    for (int j = n; j < n8; ++j)
        b.R[j] = b.G[j] = b.B[j] = 0.0;
    const __m512d zero = _mm512_setzero_pd(), limit = setV(0.00001);
    for (int j = 0; j < n8; j += 8) {
        const __m512d R = _mm512_loadu_pd(b.R + j), G = _mm512_loadu_pd(b.G + j), B = _mm512_loadu_pd(b.B + j);
        const __m512d X = _mm512_add_pd(_mm512_add_pd(_mm512_mul_pd(setV(0.4124564), R), _mm512_mul_pd(setV(0.3575761), G)),
                                        _mm512_mul_pd(setV(0.1804375), B));
        const __m512d L = _mm512_add_pd(_mm512_add_pd(_mm512_mul_pd(setV(0.2126729), R), _mm512_mul_pd(setV(0.7151522), G)),
                                        _mm512_mul_pd(setV(0.072175), B));
        const __m512d Z = _mm512_add_pd(_mm512_add_pd(_mm512_mul_pd(setV(0.0193339), R), _mm512_mul_pd(setV(0.119192), G)),
                                        _mm512_mul_pd(setV(0.9503041), B));
        const __m512d sum = _mm512_add_pd(_mm512_add_pd(X, L), Z);
        // An ordered compare, so a NaN sum fails here just as it fails `sum > 0.00001` in the
        // scalar form.
        const __mmask8 ok = _mm512_cmp_pd_mask(sum, limit, _CMP_GT_OQ);
        // Masked divides: failing lanes get 0 without dividing, like the scalar branch that sets x
        // = y = L = 0.
        _mm512_storeu_pd(b.x + j, _mm512_mask_div_pd(zero, ok, X, sum));
        _mm512_storeu_pd(b.y + j, _mm512_mask_div_pd(zero, ok, L, sum));
        _mm512_storeu_pd(b.L + j, _mm512_maskz_mov_pd(ok, L));
    }
}

// stageLocalContrast: the arithmetic before and after the branches and the
// exp/log calls runs on eight lanes, the rest pixel by pixel.
void stageLocalContrastAvx512(const toneMapping_threadParams_t* P, const stripConsts_t& k, block_t& b)
{
    const bool narrow = k.lcRange < 0.5;
    const int n = b.n;
    const int n8 = (n + 7) & ~7;
    // 64-byte aligned, so the aligned loads and stores below are valid.
    alignas(64) double small[blockPixels], edge[blockPixels], medium[blockPixels], large[blockPixels];
    alignas(64) double T[blockPixels], W[blockPixels], H[blockPixels];
    int first = 0;
    if (denseBlock(b)) {
        const int64_t i0 = b.pix[0];
        for (; first + 8 <= n; first += 8) {
            const int64_t i = i0 + first;
            _mm512_store_pd(small + first, widenU16(P->lcSmall + i));
            _mm512_store_pd(edge + first, widenU16(P->edges + i));
            _mm512_store_pd(medium + first, widenU16(P->lcMedium + i));
            // The large band is read only in the wide case; in the narrow case its lanes are zero
            // and unused.
            _mm512_store_pd(large + first, narrow ? _mm512_setzero_pd() : widenU16(P->lcLarge + i));
        }
    }
    for (int j = first; j < n; ++j) {
        const int64_t i = b.pix[j];
        small[j] = P->lcSmall[i];
        edge[j] = P->edges[i];
        medium[j] = P->lcMedium[i];
        large[j] = narrow ? 0.0 : double(P->lcLarge[i]);
    }
    for (int j = n; j < n8; ++j)
        small[j] = edge[j] = medium[j] = large[j] = b.L[j] = 0.0;
    const __m512d k65535 = setV(65535.0), one = setV(1.0);
    const __m512d d6 = setV(k.lcDetails6);
    const __m512d twoRange = setV(2.0 * k.lcRange);
    const __m512d wideA = setV(2.0 - 2.0 * k.lcRange), wideB = setV(2.0 * k.lcRange - 1.0);
    const __m512d quarter = setV(0.25 / 65535.0), threeQuarters = setV(0.75);
    for (int j = 0; j < n8; j += 8) {
        const __m512d s = _mm512_load_pd(small + j);
        const __m512d w = _mm512_div_pd(s, k65535);
        const __m512d A = minV(_mm512_div_pd(_mm512_mul_pd(_mm512_load_pd(edge + j), d6), k65535), one);
        const __m512d F = _mm512_div_pd(_mm512_sub_pd(one, A), k65535);
        const __m512d Aw = _mm512_mul_pd(A, w);
        const __m512d Bm = _mm512_add_pd(_mm512_mul_pd(_mm512_load_pd(medium + j), F), Aw);
        __m512d t;
        if (narrow) {
            t = _mm512_add_pd(w, _mm512_mul_pd(twoRange, _mm512_sub_pd(Bm, w)));
        } else {
            const __m512d Bl = _mm512_add_pd(_mm512_mul_pd(_mm512_load_pd(large + j), F), Aw);
            t = _mm512_add_pd(_mm512_mul_pd(Bm, wideA), _mm512_mul_pd(wideB, Bl));
        }
        const __mmask8 below = _mm512_cmp_pd_mask(t, w, _CMP_LT_OQ);
        const __m512d lifted = _mm512_add_pd(_mm512_mul_pd(s, quarter), _mm512_mul_pd(threeQuarters, t));
        // Takes the lifted value in the lanes where t < w, as the ternary in the scalar form does.
        _mm512_store_pd(T + j, _mm512_mask_blend_pd(below, t, lifted));
        _mm512_store_pd(W + j, w);
    }
    // Only the first n pixels go through the branchy part; the padding is zeroed again just after.
    for (int j = 0; j < n; ++j) {
        double L = b.L[j];
        double t = T[j];
        if (L < k.blackG) {
            const double d = L - k.blackG;
            const double h = std::exp(-0.5 * d * d / k.blackSigma2);
            if (h < 1.0) {
                L *= h;
                t *= h;
            }
        }
        if (L > 0.995)
            t = 1.0;
        else if (L > 0.75)
            t = minD((1.0 + std::pow(L, 40.0)) * t, 1.0);
        H[j] = std::exp(std::log(L) * k.powQ);
        T[j] = t;
        b.L[j] = L;
    }
    for (int j = n; j < n8; ++j)
        H[j] = T[j] = 0.0;
    const __m512d highlights = setV(k.lcHighlights), strength = setV(k.lcStrength), shadows = setV(k.lcShadows);
    const __m512d micro = setV(0.25 * k.lcMicro);
    for (int j = 0; j < n8; j += 8) {
        // block_t has no alignment guarantee, so b.L is loaded unaligned while the local arrays
        // use aligned loads.
        const __m512d h = _mm512_load_pd(H + j), t = _mm512_load_pd(T + j), L = _mm512_loadu_pd(b.L + j);
        const __m512d w = _mm512_load_pd(W + j);
        const __m512d D1 = _mm512_add_pd(_mm512_mul_pd(_mm512_sub_pd(one, h), t), h);
        const __m512d D2 = _mm512_add_pd(D1, _mm512_mul_pd(highlights, _mm512_sub_pd(t, D1)));
        const __m512d inner = _mm512_add_pd(_mm512_sub_pd(D2, L), _mm512_mul_pd(shadows, _mm512_sub_pd(_mm512_mul_pd(h, D2), D2)));
        const __m512d D3 = minV(_mm512_add_pd(L, _mm512_mul_pd(strength, inner)), one);
        const __m512d oneD3 = _mm512_sub_pd(one, D3);
        const __m512d X = _mm512_add_pd(_mm512_add_pd(_mm512_mul_pd(oneD3, w), _mm512_mul_pd(_mm512_sub_pd(w, one), oneD3)), one);
        const __m512d D4 = _mm512_add_pd(D3, _mm512_mul_pd(micro, _mm512_sub_pd(_mm512_mul_pd(D3, X), D3)));
        _mm512_storeu_pd(b.L + j, clamp01V(D4));
    }
}

// stageToRgb: the pow calls pixel by pixel, the rest on eight lanes.
template <bool POW>
void stageToRgbAvx512(const stripConsts_t& k, block_t& b)
{
    const int n = b.n;
    const int n8 = (n + 7) & ~7;
    if (POW)
        for (int j = 0; j < n; ++j)
            b.L[j] = std::pow(b.L[j], k.p);
    for (int j = n; j < n8; ++j)
        b.L[j] = b.x[j] = b.y[j] = 0.0;
    const __m512d one = setV(1.0), limit = setV(0.00001), k65535 = setV(65535.0);
    for (int j = 0; j < n8; j += 8) {
        const __m512d L = _mm512_loadu_pd(b.L + j), x = _mm512_loadu_pd(b.x + j), y = _mm512_loadu_pd(b.y + j);
        // The divisions below also run in lanes with y below the limit, which can give inf or NaN;
        // those lanes are zeroed before scaling, so they index 0 as in the scalar form.
        const __mmask8 ok = _mm512_cmp_pd_mask(y, limit, _CMP_GE_OQ);
        const __m512d X2 = _mm512_div_pd(_mm512_mul_pd(x, L), y);
        const __m512d Z2 = _mm512_div_pd(_mm512_mul_pd(_mm512_sub_pd(_mm512_sub_pd(one, x), y), L), y);
        const __m512d R = clamp01V(_mm512_sub_pd(_mm512_sub_pd(_mm512_mul_pd(setV(3.2404542), X2), _mm512_mul_pd(setV(1.5371385), L)),
                                                 _mm512_mul_pd(setV(0.4985314), Z2)));
        const __m512d G = clamp01V(_mm512_add_pd(_mm512_add_pd(_mm512_mul_pd(setV(-0.969266), X2), _mm512_mul_pd(setV(1.8760108), L)),
                                                 _mm512_mul_pd(setV(0.041556), Z2)));
        const __m512d B = clamp01V(_mm512_add_pd(_mm512_sub_pd(_mm512_mul_pd(setV(0.0556434), X2), _mm512_mul_pd(setV(0.2040259), L)),
                                                 _mm512_mul_pd(setV(1.0572252), Z2)));
        // Index = trunc(min(max(R·65535, 0), 65535)), matching safeIndex(R·65535, 0, 65535).
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(b.iR + j), indexV(_mm512_mul_pd(_mm512_maskz_mov_pd(ok, R), k65535), 65535.0));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(b.iG + j), indexV(_mm512_mul_pd(_mm512_maskz_mov_pd(ok, G), k65535), 65535.0));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(b.iB + j), indexV(_mm512_mul_pd(_mm512_maskz_mov_pd(ok, B), k65535), 65535.0));
    }
}

#pragma GCC pop_options

#pragma GCC push_options
// No FMA, as above.
#pragma GCC target("avx2")

// The same stages four pixels at a time, for processors without AVX-512.
inline __m256d set4(double v)
{
    return _mm256_set1_pd(v);
}

inline __m256d minV4(__m256d a, __m256d b)
{
    return _mm256_min_pd(b, a);
}

inline __m256d clamp01V4(__m256d v)
{
    return _mm256_min_pd(_mm256_max_pd(v, _mm256_setzero_pd()), _mm256_set1_pd(1.0));
}

inline __m128i indexV4(__m256d v, double hi)
{
    return _mm256_cvttpd_epi32(_mm256_min_pd(_mm256_max_pd(v, _mm256_setzero_pd()), _mm256_set1_pd(hi)));
}

// No consecutive-pixel fast path here: every pixel is read by its index.
void stageInputAvx2(const float* hdr, block_t& b)
{
    const int n = b.n;
    const int n4 = (n + 3) & ~3;
    for (int j = 0; j < n; ++j) {
        const int64_t i = b.pix[j];
        b.R[j] = hdr[i * 3];
        b.G[j] = hdr[i * 3 + 1];
        b.B[j] = hdr[i * 3 + 2];
    }
    for (int j = n; j < n4; ++j)
        b.R[j] = b.G[j] = b.B[j] = 0.0;
    const __m256d limit = set4(0.00001);
    for (int j = 0; j < n4; j += 4) {
        const __m256d R = _mm256_loadu_pd(b.R + j), G = _mm256_loadu_pd(b.G + j), B = _mm256_loadu_pd(b.B + j);
        const __m256d X = _mm256_add_pd(_mm256_add_pd(_mm256_mul_pd(set4(0.4124564), R), _mm256_mul_pd(set4(0.3575761), G)),
                                        _mm256_mul_pd(set4(0.1804375), B));
        const __m256d L = _mm256_add_pd(_mm256_add_pd(_mm256_mul_pd(set4(0.2126729), R), _mm256_mul_pd(set4(0.7151522), G)),
                                        _mm256_mul_pd(set4(0.072175), B));
        const __m256d Z = _mm256_add_pd(_mm256_add_pd(_mm256_mul_pd(set4(0.0193339), R), _mm256_mul_pd(set4(0.119192), G)),
                                        _mm256_mul_pd(set4(0.9503041), B));
        const __m256d sum = _mm256_add_pd(_mm256_add_pd(X, L), Z);
        // The compare gives an all-ones or all-zero mask per lane. ANDing with it drops the
        // division results, including 0/0 in padded lanes, where the sum is too small.
        const __m256d ok = _mm256_cmp_pd(sum, limit, _CMP_GT_OQ);
        _mm256_storeu_pd(b.x + j, _mm256_and_pd(ok, _mm256_div_pd(X, sum)));
        _mm256_storeu_pd(b.y + j, _mm256_and_pd(ok, _mm256_div_pd(L, sum)));
        _mm256_storeu_pd(b.L + j, _mm256_and_pd(ok, L));
    }
}

void stageLocalContrastAvx2(const toneMapping_threadParams_t* P, const stripConsts_t& k, block_t& b)
{
    const bool narrow = k.lcRange < 0.5;
    const int n = b.n;
    const int n4 = (n + 3) & ~3;
    // 32-byte aligned for _mm256_load_pd and _mm256_store_pd.
    alignas(32) double small[blockPixels], edge[blockPixels], medium[blockPixels], large[blockPixels];
    alignas(32) double T[blockPixels], W[blockPixels], H[blockPixels];
    for (int j = 0; j < n; ++j) {
        const int64_t i = b.pix[j];
        small[j] = P->lcSmall[i];
        edge[j] = P->edges[i];
        medium[j] = P->lcMedium[i];
        large[j] = narrow ? 0.0 : double(P->lcLarge[i]);
    }
    for (int j = n; j < n4; ++j)
        small[j] = edge[j] = medium[j] = large[j] = b.L[j] = 0.0;
    const __m256d k65535 = set4(65535.0), one = set4(1.0);
    const __m256d d6 = set4(k.lcDetails6);
    const __m256d twoRange = set4(2.0 * k.lcRange);
    const __m256d wideA = set4(2.0 - 2.0 * k.lcRange), wideB = set4(2.0 * k.lcRange - 1.0);
    const __m256d quarter = set4(0.25 / 65535.0), threeQuarters = set4(0.75);
    for (int j = 0; j < n4; j += 4) {
        const __m256d s = _mm256_load_pd(small + j);
        const __m256d w = _mm256_div_pd(s, k65535);
        const __m256d A = minV4(_mm256_div_pd(_mm256_mul_pd(_mm256_load_pd(edge + j), d6), k65535), one);
        const __m256d F = _mm256_div_pd(_mm256_sub_pd(one, A), k65535);
        const __m256d Aw = _mm256_mul_pd(A, w);
        const __m256d Bm = _mm256_add_pd(_mm256_mul_pd(_mm256_load_pd(medium + j), F), Aw);
        __m256d t;
        if (narrow) {
            t = _mm256_add_pd(w, _mm256_mul_pd(twoRange, _mm256_sub_pd(Bm, w)));
        } else {
            const __m256d Bl = _mm256_add_pd(_mm256_mul_pd(_mm256_load_pd(large + j), F), Aw);
            t = _mm256_add_pd(_mm256_mul_pd(Bm, wideA), _mm256_mul_pd(wideB, Bl));
        }
        const __m256d below = _mm256_cmp_pd(t, w, _CMP_LT_OQ);
        const __m256d lifted = _mm256_add_pd(_mm256_mul_pd(s, quarter), _mm256_mul_pd(threeQuarters, t));
        // blendv takes the lifted value in the lanes where the t < w mask is set.
        _mm256_store_pd(T + j, _mm256_blendv_pd(t, lifted, below));
        _mm256_store_pd(W + j, w);
    }
    for (int j = 0; j < n; ++j) {
        double L = b.L[j];
        double t = T[j];
        if (L < k.blackG) {
            const double d = L - k.blackG;
            const double h = std::exp(-0.5 * d * d / k.blackSigma2);
            if (h < 1.0) {
                L *= h;
                t *= h;
            }
        }
        if (L > 0.995)
            t = 1.0;
        else if (L > 0.75)
            t = minD((1.0 + std::pow(L, 40.0)) * t, 1.0);
        H[j] = std::exp(std::log(L) * k.powQ);
        T[j] = t;
        b.L[j] = L;
    }
    for (int j = n; j < n4; ++j)
        H[j] = T[j] = 0.0;
    const __m256d highlights = set4(k.lcHighlights), strength = set4(k.lcStrength), shadows = set4(k.lcShadows);
    const __m256d micro = set4(0.25 * k.lcMicro);
    for (int j = 0; j < n4; j += 4) {
        const __m256d h = _mm256_load_pd(H + j), t = _mm256_load_pd(T + j), L = _mm256_loadu_pd(b.L + j);
        const __m256d w = _mm256_load_pd(W + j);
        const __m256d D1 = _mm256_add_pd(_mm256_mul_pd(_mm256_sub_pd(one, h), t), h);
        const __m256d D2 = _mm256_add_pd(D1, _mm256_mul_pd(highlights, _mm256_sub_pd(t, D1)));
        const __m256d inner = _mm256_add_pd(_mm256_sub_pd(D2, L), _mm256_mul_pd(shadows, _mm256_sub_pd(_mm256_mul_pd(h, D2), D2)));
        const __m256d D3 = minV4(_mm256_add_pd(L, _mm256_mul_pd(strength, inner)), one);
        const __m256d oneD3 = _mm256_sub_pd(one, D3);
        const __m256d X = _mm256_add_pd(_mm256_add_pd(_mm256_mul_pd(oneD3, w), _mm256_mul_pd(_mm256_sub_pd(w, one), oneD3)), one);
        const __m256d D4 = _mm256_add_pd(D3, _mm256_mul_pd(micro, _mm256_sub_pd(_mm256_mul_pd(D3, X), D3)));
        _mm256_storeu_pd(b.L + j, clamp01V4(D4));
    }
}

template <bool POW>
void stageToRgbAvx2(const stripConsts_t& k, block_t& b)
{
    const int n = b.n;
    const int n4 = (n + 3) & ~3;
    if (POW)
        for (int j = 0; j < n; ++j)
            b.L[j] = std::pow(b.L[j], k.p);
    for (int j = n; j < n4; ++j)
        b.L[j] = b.x[j] = b.y[j] = 0.0;
    const __m256d one = set4(1.0), limit = set4(0.00001), k65535 = set4(65535.0);
    for (int j = 0; j < n4; j += 4) {
        const __m256d L = _mm256_loadu_pd(b.L + j), x = _mm256_loadu_pd(b.x + j), y = _mm256_loadu_pd(b.y + j);
        // Lanes with y below the limit are cleared by the AND before scaling, so they index 0.
        const __m256d ok = _mm256_cmp_pd(y, limit, _CMP_GE_OQ);
        const __m256d X2 = _mm256_div_pd(_mm256_mul_pd(x, L), y);
        const __m256d Z2 = _mm256_div_pd(_mm256_mul_pd(_mm256_sub_pd(_mm256_sub_pd(one, x), y), L), y);
        const __m256d R = clamp01V4(_mm256_sub_pd(_mm256_sub_pd(_mm256_mul_pd(set4(3.2404542), X2), _mm256_mul_pd(set4(1.5371385), L)),
                                                  _mm256_mul_pd(set4(0.4985314), Z2)));
        const __m256d G = clamp01V4(_mm256_add_pd(_mm256_add_pd(_mm256_mul_pd(set4(-0.969266), X2), _mm256_mul_pd(set4(1.8760108), L)),
                                                  _mm256_mul_pd(set4(0.041556), Z2)));
        const __m256d B = clamp01V4(_mm256_add_pd(_mm256_sub_pd(_mm256_mul_pd(set4(0.0556434), X2), _mm256_mul_pd(set4(0.2040259), L)),
                                                  _mm256_mul_pd(set4(1.0572252), Z2)));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(b.iR + j), indexV4(_mm256_mul_pd(_mm256_and_pd(ok, R), k65535), 65535.0));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(b.iG + j), indexV4(_mm256_mul_pd(_mm256_and_pd(ok, G), k65535), 65535.0));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(b.iB + j), indexV4(_mm256_mul_pd(_mm256_and_pd(ok, B), k65535), 65535.0));
    }
}

#pragma GCC pop_options

// Probes once and caches the result; two threads racing here store the same value. A form set
// earlier through setExactVectorForm is kept.
int exactForm()
{
    int form = exactFormChosen.load(std::memory_order_acquire);
    if (form < 0) {
        form = tmdetail::exactVectorForms();
        exactFormChosen.store(form, std::memory_order_release);
    }
    return form;
}
#else
// Without the vector stages, only the one-by-one form exists.
int exactForm()
{
    return 0;
}
#endif

// The stages with a vector form, in the form chosen (0 one by one, 1 four
// lanes, 2 eight lanes): the same operations on every pixel either way.
void runInput(int form, const toneMapping_threadParams_t* P, const tmSettings_t* S, const stripConsts_t& k, block_t& b)
{
    if (k.wb)
        stageInput<true>(P->hdr, S->wbMultipliers, k, b);
#if defined(BRIVALO_EXACT_AVX512)
    else if (form == 2)
        stageInputAvx512(P->hdr, b);
    else if (form == 1)
        stageInputAvx2(P->hdr, b);
#endif
    else
        stageInput<false>(P->hdr, S->wbMultipliers, k, b);
}

void runLocalContrast(int form, const toneMapping_threadParams_t* P, const stripConsts_t& k, block_t& b)
{
#if defined(BRIVALO_EXACT_AVX512)
    if (form == 2)
        return stageLocalContrastAvx512(P, k, b);
    if (form == 1)
        return stageLocalContrastAvx2(P, k, b);
#endif
    (void)form;
    stageLocalContrast(P, k, b);
}

// Declared ahead because runToRgb dispatches to it before its definition.
template <bool POW>
void stageToRgb(const stripConsts_t& k, block_t& b);

void runToRgb(int form, const stripConsts_t& k, block_t& b)
{
    // pow(L, 1) is L exactly.
    const bool pw = k.p != 1.0;
#if defined(BRIVALO_EXACT_AVX512)
    if (form == 2)
        return pw ? stageToRgbAvx512<true>(k, b) : stageToRgbAvx512<false>(k, b);
    if (form == 1)
        return pw ? stageToRgbAvx2<true>(k, b) : stageToRgbAvx2<false>(k, b);
#endif
    (void)form;
    pw ? stageToRgb<true>(k, b) : stageToRgb<false>(k, b);
}

// Compression, back to RGB and the indices of the output LUTs.
template <bool POW>
void stageToRgb(const stripConsts_t& k, block_t& b)
{
    for (int j = 0; j < b.n; ++j) {
        double L = b.L[j];
        if (POW)
            L = std::pow(L, k.p);
        const double x = b.x[j], y = b.y[j];
        double R, G, B;
        if (y >= 0.00001) {
            const double X2 = x * L / y;
            const double Z2 = (1.0 - x - y) * L / y;
            R = clamp01(3.2404542 * X2 - 1.5371385 * L - 0.4985314 * Z2);
            G = clamp01(-0.969266 * X2 + 1.8760108 * L + 0.041556 * Z2);
            B = clamp01(0.0556434 * X2 - 0.2040259 * L + 1.0572252 * Z2);
        } else {
            R = G = B = 0.0;
        }
        b.iR[j] = safeIndex(R * 65535.0, 0, 65535);
        b.iG[j] = safeIndex(G * 65535.0, 0, 65535);
        b.iB[j] = safeIndex(B * 65535.0, 0, 65535);
    }
}

// The index range 0..65535 requires each output LUT to hold 65536 entries; toneMapping checks only
// that they are non-null.
void stageCurves(const tmSettings_t* S, block_t& b)
{
    const double* lutR = S->lutR;
    const double* lutG = S->lutG;
    const double* lutB = S->lutB;
    for (int j = 0; j < b.n; ++j) {
        b.R[j] = lutR[b.iR[j]];
        b.G[j] = lutG[b.iG[j]];
        b.B[j] = lutB[b.iB[j]];
    }
}

// The table reads of the mask and selective-saturation stages get loops of
// their own: index computation, then nothing but independent loads, then
// the blend.
void stageMask(const toneMapping_threadParams_t* P, const tmSettings_t* S, block_t& b)
{
    const float* toneTable = S->toneTable;
    const double* toneWeight = S->toneWeightTable;
    for (int j = 0; j < b.n; ++j) {
        const double R = b.R[j], G = b.G[j], B = b.B[j];
        // The mask's top 11 bits choose the row; for example mask 0xFFFF >> 5 = 2047 starts at
        // entry 2047·2048.
        const int32_t row = int32_t(P->mask[b.pix[j]] >> 5) * 2048;
        b.u[j] = toneWeight[safeIndex((0.3086 * R + 0.6094 * G + 0.082 * B) * 2047.0, 0, 2047)];
        b.iR[j] = row + safeIndex(R * 2047.0, 0, 2047);
        b.iG[j] = row + safeIndex(G * 2047.0, 0, 2047);
        b.iB[j] = row + safeIndex(B * 2047.0, 0, 2047);
    }
    for (int j = 0; j < b.n; ++j) {
        b.tR[j] = toneTable[b.iR[j]];
        b.tG[j] = toneTable[b.iG[j]];
        b.tB[j] = toneTable[b.iB[j]];
    }
    for (int j = 0; j < b.n; ++j) {
        const double u = b.u[j];
        b.R[j] = (1.0 - u) * b.R[j] + u * b.tR[j];
        b.G[j] = (1.0 - u) * b.G[j] + u * b.tG[j];
        b.B[j] = (1.0 - u) * b.B[j] + u * b.tB[j];
    }
}

// Computes hue in degrees and the maximum channel, looks up a hue delta and a brightness delta,
// and scales each channel's distance from luminance by 1 + delta twice.
void stageSelectiveSaturation(const tmSettings_t* S, block_t& b)
{
    const double* hueSat = S->hueSatTable;
    const double* brightSat = S->brightnessSatTable;
    for (int j = 0; j < b.n; ++j) {
        const double R = b.R[j], G = b.G[j], B = b.B[j];
        const double mx = maxD(R, maxD(G, B));
        const double mn = minD(R, minD(G, B));
        // Hue by selects: which channel is the minimum is a coin toss on
        // real images, a branch on it mispredicts half the time.
        const double d = mx - mn;
        // On ties, R as the minimum wins over G, and G over B.
        const bool rMin = R == mn, gMin = G == mn;
        const double num = rMin ? G - B : (gMin ? B - R : R - G);
        // Example: pure red (1, 0, 0). G is a minimum, so num = B − R = −1 and base 5, giving h =
        // (5 + 1)·60 = 360, which wraps to 0.
        const double base = rMin ? 3.0 : (gMin ? 5.0 : 1.0);
        double h = (base - num / d) * 60.0;
        h = h >= 360.0 ? h - 360.0 : h;
        // Grey or black pixels get hue 0; this also replaces any inf or NaN from dividing by a
        // tiny d.
        h = (mx == 0.0 || d < 0.00001) ? 0.0 : h;
        // The factor is 65535/360, so 0..360 degrees spans the 65536-entry hue table.
        b.iR[j] = safeIndex(h * 182.04166666666669, 0, 65535);
        b.iG[j] = safeIndex(mx * 65535.0, 0, 65535);
    }
    for (int j = 0; j < b.n; ++j) {
        b.u[j] = hueSat[b.iR[j]];
        b.v[j] = brightSat[b.iG[j]];
    }
    for (int j = 0; j < b.n; ++j) {
        double R = b.R[j], G = b.G[j], B = b.B[j];
        const double Y = 0.3086 * R + 0.6094 * G + 0.082 * B;
        const double dh = b.u[j], db = b.v[j];
        // A delta of 0.2 makes each channel's distance from Y 1.2 times larger; luminance Y is
        // computed once, before both scalings.
        R = Y + (1.0 + dh) * (R - Y);
        G = Y + (1.0 + dh) * (G - Y);
        B = Y + (1.0 + dh) * (B - Y);
        b.R[j] = Y + (1.0 + db) * (R - Y);
        b.G[j] = Y + (1.0 + db) * (G - Y);
        b.B[j] = Y + (1.0 + db) * (B - Y);
    }
}

// Treats the colour as a row vector times a 4×4 affine matrix: column c of M gives output channel
// c, and row 3 is the offset.
void stageMatrix(const tmSettings_t* S, block_t& b)
{
    const double(*M)[4] = S->colorMatrix;
    for (int j = 0; j < b.n; ++j) {
        const double R = b.R[j], G = b.G[j], B = b.B[j];
        b.R[j] = R * M[0][0] + G * M[1][0] + B * M[2][0] + M[3][0];
        b.G[j] = R * M[0][1] + G * M[1][1] + B * M[2][1] + M[3][1];
        b.B[j] = R * M[0][2] + G * M[1][2] + B * M[2][2] + M[3][2];
    }
}

// Adds one signed detail value to all three channels. Example: a sample of 32767 with factor 1
// adds about 0.5.
void stageSharpen(const int16_t* sharpen, const stripConsts_t& k, block_t& b)
{
    for (int j = 0; j < b.n; ++j) {
        const double e = double(sharpen[b.pix[j]]) / 65534.0 * k.sharpenFactor;
        b.R[j] += e;
        b.G[j] += e;
        b.B[j] += e;
    }
}

// Gain index = sqrt(colTerm + rowTerm)·10·D, clamped to the table's last entry. Example: with
// roundness 0, a pixel at column 2·w2 on row h2 has O = 1, so it indexes 10·D.
void stageVignette(const tmSettings_t* S, const stripConsts_t& k, const vignetteTerms_t& v, block_t& b)
{
    const double* vig = S->vignetteTable;
    const int vigLast = S->vignetteTableSize - 1;
    for (int j = 0; j < b.n; ++j) {
        const double O = v.colTerm[size_t(b.col[j] - v.colLo)] + v.rowTerm[size_t(b.row[j] - v.rowLo)];
        const double g = vig[safeIndex(std::sqrt(O) * 10.0 * k.D, 0, vigLast)];
        b.R[j] *= g;
        b.G[j] *= g;
        b.B[j] *= g;
    }
}

// The first clamp follows sharpening and vignetting, which can leave 0..1.
void stageClamp(block_t& b)
{
    for (int j = 0; j < b.n; ++j) {
        b.R[j] = clamp01(b.R[j]);
        b.G[j] = clamp01(b.G[j]);
        b.B[j] = clamp01(b.B[j]);
    }
}

// Writes an 8-bit copy of the colour before the 3D LUT. It applies levels itself because
// stageLevels runs later; the values are truncated, not rounded.
void stagePreLut(uint8_t* out, bool levels, const stripConsts_t& k, block_t& b)
{
    for (int j = 0; j < b.n; ++j) {
        double c[3] = {b.R[j], b.G[j], b.B[j]};
        uint8_t* o = out + b.pix[j] * 3;
        for (int ch = 0; ch < 3; ++ch) {
            double v = c[ch];
            if (levels)
                v = (v - k.black) / k.invRange;
            o[ch] = uint8_t(int(clamp01(v) * 255.0));
        }
    }
}

// Blends the LUT result by opacity and caps it at 1; computeExact clamps again afterwards.
void stageLut3D(const tmSettings_t* S, block_t& b)
{
    const lut3DData_t* lut = S->lut3D;
    const double opacity = S->lutOpacity;
    for (int j = 0; j < b.n; ++j) {
        const double R = b.R[j], G = b.G[j], B = b.B[j];
        double c[6] = {R, G, B, 0, 0, 0};
        lut3DSample(lut, c);
        b.R[j] = minD(R + opacity * (c[3] - R), 1.0);
        b.G[j] = minD(G + opacity * (c[4] - G), 1.0);
        b.B[j] = minD(B + opacity * (c[5] - B), 1.0);
    }
}

// Maps black to 0 and white to 1. Example: black 0.1, white 0.9 gives range 0.8, so 0.5 maps to
// 0.5 and 0.9 maps to 1.
void stageLevels(const stripConsts_t& k, block_t& b)
{
    for (int j = 0; j < b.n; ++j) {
        b.R[j] = (b.R[j] - k.black) / k.invRange;
        b.G[j] = (b.G[j] - k.black) / k.invRange;
        b.B[j] = (b.B[j] - k.black) / k.invRange;
    }
}

// 4096 bins per histogram. The histogram arrays come from the caller; previewPass gives each strip
// its own slice, so threads never share a bin.
void stageHistograms(toneMapping_threadParams_t* P, const block_t& b)
{
    for (int j = 0; j < b.n; ++j) {
        const double R = b.R[j], G = b.G[j], B = b.B[j];
        ++P->histL[safeIndex((0.3086 * R + 0.6094 * G + 0.082 * B) * 4095.0, 0, 4095)];
        ++P->histR[safeIndex(R * 4095.0, 0, 4095)];
        ++P->histG[safeIndex(G * 4095.0, 0, 4095)];
        ++P->histB[safeIndex(B * 4095.0, 0, 4095)];
    }
}

// Values are already clamped to 0..1, so truncation gives 0..65535.
void stageOutput16(uint16_t* out, const block_t& b)
{
    for (int j = 0; j < b.n; ++j) {
        uint16_t* o = out + b.pix[j] * 3;
        o[0] = uint16_t(int(b.R[j] * 65535.0));
        o[1] = uint16_t(int(b.G[j] * 65535.0));
        o[2] = uint16_t(int(b.B[j] * 65535.0));
    }
}

void stageOutput8(uint8_t* out, const block_t& b)
{
    for (int j = 0; j < b.n; ++j) {
        uint8_t* o = out + b.pix[j] * 3;
        o[0] = uint8_t(int(b.R[j] * 255.0));
        o[1] = uint8_t(int(b.G[j] * 255.0));
        o[2] = uint8_t(int(b.B[j] * 255.0));
    }
}

// Walks a strip block by block: collects the pixels to compute (skipping
// masked ones, noting the subsampled ones to copy) and runs the stages of the
// features that are on.
class stripRunner_t {
public:
    // The constants are computed once per strip. rowWidth and step are at least 1, keeping the
    // divisions and modulo below defined. limit is the buffer's pixel count, which bounds the
    // subsample copies. Pixels outside the layer are skipped only for layers above 0 with 16-bit
    // output. dense means no pixel can be skipped or copied, so collect takes the short path.
    stripRunner_t(toneMapping_threadParams_t* P) : P(P), S(P->settings), k(makeConsts(P))
    {
        rowWidth = std::max(P->rowWidth, 1);
        limit = rowWidth * std::max(P->rows, 0);
        step = std::max(P->step, 1);
        hist = P->histL && P->histR && P->histG && P->histB;
        skipOutsideLayer = P->layerMask && S->layer > 0 && P->out16;
        dense = !skipOutsideLayer && !P->renderMask && step == 1;
        if (k.vignette)
            makeVignetteTerms(P, k, rowWidth, &vigTerms);
        // The fast form makes 8-bit output only.
        fast = P->fastTables && P->out8 && !P->out16 && !P->out8PreLut && !hist;
    }

    // col, row and the step phases are derived from first and then carried from block to block by
    // collect.
    void run()
    {
        col = P->first % rowWidth;
        row = P->first / rowWidth;
        colPhase = int(col % step);
        rowPhase = int(row % step);
        // Progress is counted in steps of 1000 pixels at multiples of 1000; for example first =
        // 2500 reports first at 3000.
        int64_t nextProgress = ((P->first + 999) / 1000) * 1000;
        for (int64_t start = P->first; start < P->end; start += blockPixels) {
            const int64_t stop = std::min<int64_t>(start + blockPixels, P->end);
            collect(start, stop);
            compute();
            // Copies run after compute because a copy's source, the top-left pixel of its
            // step×step cell, can lie in the current block.
            for (int c = 0; c < blk.copies; ++c)
                std::memcpy(P->out8 + blk.copyDst[c] * 3, P->out8 + blk.copySrc[c] * 3, 3);
            for (; nextProgress < stop; nextProgress += 1000)
                progressCurrent.fetch_add(1000);
            // The stop request is checked between blocks, so a strip stops at a block boundary;
            // strips marked notAbortable always finish.
            if (!P->notAbortable && stopWorkersRequested.load(std::memory_order_relaxed))
                break;
        }
    }

private:
    // colPhase and rowPhase track col % step and row % step without dividing; a new row starts at
    // colPhase 0.
    void advance()
    {
        if (++col == rowWidth) {
            col = 0;
            colPhase = 0;
            ++row;
            if (++rowPhase == step)
                rowPhase = 0;
        } else if (++colPhase == step) {
            colPhase = 0;
        }
    }

    // In the dense path, positions are recorded only when the vignette needs them. Otherwise,
    // every pixel advances the position, even skipped ones. Pixels outside the layer or the render
    // mask produce neither output nor a copy.
    void collect(int64_t start, int64_t stop)
    {
        blk.n = 0;
        blk.copies = 0;
        const bool positions = k.vignette;
        if (dense) {
            for (int64_t i = start; i < stop; ++i) {
                blk.pix[blk.n] = i;
                if (positions) {
                    blk.col[blk.n] = int32_t(col);
                    blk.row[blk.n] = int32_t(row);
                }
                ++blk.n;
                if (++col == rowWidth) {
                    col = 0;
                    ++row;
                }
            }
            return;
        }
        for (int64_t i = start; i < stop; ++i, advance()) {
            if (skipOutsideLayer && P->layerMask[i] == 0)
                continue;
            if (P->renderMask && P->renderMask[i] == 0)
                continue;
            // A pixel off the subsampling grid copies its cell's top-left pixel. Example: step 2
            // at row 5, column 7 gives phases 1 and 1, so the source is row 4, column 6.
            if (colPhase || rowPhase) {
                if (P->out8 && i < limit) {
                    blk.copyDst[blk.copies] = i;
                    blk.copySrc[blk.copies] = (row - rowPhase) * rowWidth + (col - colPhase);
                    ++blk.copies;
                }
                continue;
            }
            blk.pix[blk.n] = i;
            blk.col[blk.n] = int32_t(col);
            blk.row[blk.n] = int32_t(row);
            ++blk.n;
        }
    }

    // The fast form writes the pixels it could not handle into `left`, as positions within blk.
    // These are gathered into sub so that blk's arrays stay untouched.
    void compute()
    {
        if (blk.n == 0)
            return;
        if (!fast) {
            computeExact(blk);
            return;
        }
        // The fast form; the pixels it leaves (unusual inputs) go through
        // the exact one.
        int left[tmdetail::fastBlockPixels];
        const int count = tmdetail::fastViewBlock(P, k, vigTerms, *P->fastTables, blk.pix, blk.col, blk.row, blk.n,
                                                  left);
        if (count == 0)
            return;
        sub.n = count;
        for (int j = 0; j < count; ++j) {
            sub.pix[j] = blk.pix[left[j]];
            sub.col[j] = blk.col[left[j]];
            sub.row[j] = blk.row[left[j]];
        }
        computeExact(sub);
    }

    // The stage order is fixed: input, local contrast, back to RGB, curves, mask, selective
    // saturation, matrix, sharpen, vignette, clamp, pre-LUT copy, 3D LUT, levels, clamp,
    // histograms, output.
    void computeExact(block_t& blk)
    {
        if (blk.n == 0)
            return;
        const int form = exactForm();
        runInput(form, P, S, k, blk);
        if (k.lc)
            runLocalContrast(form, P, k, blk);
        runToRgb(form, k, blk);
        stageCurves(S, blk);
        if (k.mask)
            stageMask(P, S, blk);
        if (k.selSat)
            stageSelectiveSaturation(S, blk);
        if (k.matrix)
            stageMatrix(S, blk);
        // A zero factor adds +-0, which the clamp below removes.
        if (P->sharpen && k.sharpenFactor != 0.0)
            stageSharpen(P->sharpen, k, blk);
        if (k.vignette)
            stageVignette(S, k, vigTerms, blk);
        stageClamp(blk);
        // Levels 0 and 1 leave the clamped values as they are.
        const bool levels = !hist && k.levels && !(k.black == 0.0 && k.invRange == 1.0);
        if (P->out8PreLut)
            stagePreLut(P->out8PreLut, levels, k, blk);
        if (k.lut3d)
            stageLut3D(S, blk);
        if (levels)
            stageLevels(k, blk);
        // The second clamp is needed only when the 3D LUT or levels could have left 0..1.
        if (k.lut3d || levels)
            stageClamp(blk);
        if (hist)
            stageHistograms(P, blk);
        // With both outputs set, only the 16-bit one is written.
        if (P->out16)
            stageOutput16(P->out16, blk);
        else if (P->out8)
            stageOutput8(P->out8, blk);
    }

    toneMapping_threadParams_t* P;
    const tmSettings_t* S;
    const stripConsts_t k;
    vignetteTerms_t vigTerms;
    block_t blk;
    // Holds the pixels the fast form left for the exact stages.
    block_t sub;
    bool fast = false;
    int64_t rowWidth = 1, limit = 0;
    int step = 1;
    bool hist = false, skipOutsideLayer = false, dense = true;
    // Position and step phases of the next pixel collect will see.
    int64_t col = 0, row = 0;
    int colPhase = 0, rowPhase = 0;
};

} // namespace

// Runs the first three stages on n consecutive pixels starting at P->first, clamped to
// 0..blockPixels. It writes x, y, L triples and output-LUT index triples, so xyL and index each
// need 3·n entries. The block is heap-allocated because of its size.
void tmdetail::exactStagesProbe(const toneMapping_threadParams_t* P, int n, double* xyL, int32_t* index)
{
    const stripConsts_t k = makeConsts(P);
    std::unique_ptr<block_t> blk(new block_t);
    blk->n = std::clamp(n, 0, blockPixels);
    for (int j = 0; j < blk->n; ++j)
        blk->pix[j] = P->first + j;
    const int form = exactForm();
    runInput(form, P, P->settings, k, *blk);
    if (k.lc)
        runLocalContrast(form, P, k, *blk);
    for (int j = 0; j < blk->n; ++j) {
        xyL[3 * j] = blk->x[j];
        xyL[3 * j + 1] = blk->y[j];
        xyL[3 * j + 2] = blk->L[j];
    }
    runToRgb(form, k, *blk);
    for (int j = 0; j < blk->n; ++j) {
        index[3 * j] = blk->iR[j];
        index[3 * j + 1] = blk->iG[j];
        index[3 * j + 2] = blk->iB[j];
    }
}

void tmdetail::setExactVectorForm(int form)
{
#if defined(BRIVALO_EXACT_AVX512)
    // The requested form is clamped to what the processor supports.
    exactFormChosen.store(std::clamp(form, 0, exactVectorForms()), std::memory_order_release);
#else
    (void)form;
#endif
}

void toneMapping(toneMapping_threadParams_t* P)
{
    // The output LUTs and the HDR input are the only inputs required; every other buffer is
    // checked by makeConsts or by the stage itself.
    if (!P || !P->settings || !P->hdr || !P->settings->lutR || !P->settings->lutG || !P->settings->lutB)
        return;
    if (P->end <= P->first)
        return;
    stripRunner_t runner(P);
    runner.run();
}


// ------------------------------------------------------------- clipping

void calcAutoClipping(processingProject* project, tmSettings_t* s, bool emitSignal, bool skipAuto, bool force)
{
    // Without a cumulative histogram there is nothing to measure, and both the points and the
    // clipped percentages are left as they are.
    if (!s || !s->cumHistMean)
        return;
    const double* cum = s->cumHistMean;
    // f is the first bin whose cumulative percentage reaches blackPoint; w is the last bin at or
    // below 100 − whitePoint. Example: blackPoint 0.5 and whitePoint 1 pick the bins at 0.5 % and
    // at 99 %.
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
        // Keeps black below white: a black bin at or past the white bin drops to w − 1, and an
        // all-zero result gets w = 1.
        if (f != 0 && f >= w)
            f = std::max(w - 1, 0);
        else if (f == 0 && w == 0)
            w = 1;
        // Only percentages of at least 0.0001 move a point; the bin index over 4095 gives a value
        // in 0..1.
        const bool bp = s->blackPoint >= 0.0001;
        const bool wp = s->whitePoint >= 0.0001;
        if (s->autoClipping || bp || wp) {
            if (bp)
                s->blackPointValue = f / 4095.0;
            if (wp)
                s->whitePointValue = w / 4095.0;
            // The signal goes out only when a point was left at its old value, and only for
            // renders without a caller buffer.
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
    // The reported clipped percentages are read from the cumulative histogram at the chosen
    // points, whether or not they were recomputed.
    s->blackClipped = cum[safeIndex(s->blackPointValue * 4095.0, 0, 4095)];
    s->whiteClipped = 100.0 - cum[safeIndex(4095.0 * s->whitePointValue, 0, 4095)];
}

// ---------------------------------------------------------------- passes

namespace {

// Returns null for a level outside the pyramid; the stages treat null buffers as features off.
template <typename T>
const T* levelData(const pyramid_t& p, int level)
{
    if (level < 0 || level >= pyramidMaxLevels)
        return nullptr;
    return static_cast<const T*>(p.levels[level].data);
}

// Renders one pyramid level with histograms, into the caller's buffer or into the display buffers.
// It then builds cumulative histograms, updates clipping, and applies levels and any monitor
// transform to the 8-bit results.
void previewPass(processingProject* project, tmSettings_t* s, uint8_t* out8, int n)
{
    const pyramid_t& hdr = project->hdrImage;
    if (hdr.levelCnt <= 0)
        return;
    // The last level, or excessLevels beyond it when rendering the display previews instead of the
    // caller's buffer.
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
    // One slice of 4 histograms per strip, summed below, so threads never write the same counter.
    std::vector<uint32_t> hist(size_t(n) * 4 * tmHistogramBins, 0);
    toneMapping_threadParams_t params[maxStripCount];
    for (int k = 0; k < n; ++k) {
        toneMapping_threadParams_t& p = params[k];
        const stripSpan_t span = stripSpan(count, n, k);
        p.first = span.first;
        p.end = span.end;
        p.pixelCount = count;
        p.fullWidth = project->width;
        p.fullHeight = project->height;
        p.rowWidth = lw;
        p.rows = lh;
        // Level width over full width; stage positions such as the vignette are divided by it to
        // get full-image coordinates.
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
    // Running sums as percentages of the pixel count. Example: 1000 pixels with histR[0] = 10
    // gives cumHistR[0] = 1.0. The mean curve averages the three channels.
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
        // Levels are applied only now, after the histograms have fixed the black and white points.
        applyLevels8(out8, int(count * 3), s->blackPointValue, s->whitePointValue);
    } else if (project->smallPreviewsRequested) {
        for (uint8_t* b : project->displayBuffers) {
            if (!b)
                continue;
            applyLevels8(b, int(count * 3), s->blackPointValue, s->whitePointValue);
            // Transformed for the monitor only when colour management is on and the profiles
            // differ.
            if (project->colorManagementActive && !project->sameProfiles && project->toMonitorRGB8)
                cmsDoTransform(project->toMonitorRGB8, b, b, cmsUInt32Number(count));
        }
    }
}

// Renders the visible view into the layer's view image. previewValid stays false while this runs,
// and is set back to true on an early return.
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
    // Live tone mapping subsamples: every performanceResample-th pixel in both directions, the
    // rest copied.
    if (!fullQuality && globalOptions && globalOptions->performanceLiveToneMapping)
        step = std::max(globalOptions->performanceResample, 1);
    // The live view renders through the fast form of the kernel.
    tmdetail::fastTables_t fastTables;
    const bool fast = tmdetail::fastViewAvailable();
    if (fast)
        tmdetail::makeFastTables(s, &fastTables);
    toneMapping_threadParams_t params[maxStripCount];
    // Strip borders fall on rows that are multiples of step, so every cell's top-left source stays
    // within its strip. Example: 100 rows, n = 3 and step 4 give borders 32 and 64, and the last
    // strip ends at row 100.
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
        // A non-positive view scale falls back to 1, since positions are divided by it.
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
        p.fastTables = fast ? &fastTables : nullptr;
    }
    runStrips(params, n, toneMapping);
    project->previewValid = true;
}

} // namespace

// Checks that the layer is in use and the settings are precalculated. Under toneMappingMutex it
// runs the histogram pass (not for render masks, and not when skipped) and then the view pass
// (only without a caller buffer).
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
        // A display render clears the request, so the small previews are filled once per request.
        if (!out8)
            project->smallPreviewsRequested = false;
    }
    // Progress is reset only after both passes have finished.
    progressCurrent = 0;
}

void doPreviewToneMapping(processingProject* project, tmSettings_t* s, uint8_t* out8, bool skipHistogramPass,
                          bool renderView, bool fullQuality)
{
    // Preview renders use no render mask.
    doToneMapping(project, nullptr, s, out8, skipHistogramPass, renderView, fullQuality);
}

// ---------------------------------------------------------------- worker

namespace {

// A function-local static shared by every worker; it stays empty unless a test sets it.
std::function<void(const toneMappingPreviewWorker&)>& beforeRenderHook()
{
    static std::function<void(const toneMappingPreviewWorker&)> hook;
    return hook;
}

} // namespace

toneMappingPreviewWorker::toneMappingPreviewWorker(processingProject* project, int layer)
    : QObject(nullptr), project(project), renderLayer(layer)
{
}

// Replaces the hook for all workers, including ones already created.
void toneMappingPreviewWorker::setBeforeRenderForTests(std::function<void(const toneMappingPreviewWorker&)> hook)
{
    beforeRenderHook() = std::move(hook);
}

// Runs the hook first. Layer −1 renders every layer in use; any other value outside the layers
// renders nothing. finished is emitted in every case, even without a project.
void toneMappingPreviewWorker::doIt()
{
    if (beforeRenderHook())
        beforeRenderHook()(*this);
    if (project) {
        if (renderLayer == -1) {
            for (int k = 0; k < projectLayerCount; ++k)
                if (project->layerInUse[k])
                    doPreviewToneMapping(project, &project->layerSettings[k], nullptr, false, true, false);
        } else if (renderLayer >= 0 && renderLayer < projectLayerCount) {
            doPreviewToneMapping(project, &project->layerSettings[renderLayer], nullptr, false, true, false);
        }
    }
    emit finished();
}
