// The luminance planes of the tone-mapping preprocessing: the mask's 16-bit
// levels of min(Y^power, 1) and the local contrast's 11-bit levels, each
// read from thresholds found once with the exact formula, so the planes
// equal the formula's bit for bit.
#include "core/tonemap/tmpreprocess.h"

#include "core/bitcast.h"
#include "core/cpuforms.h"
#include "core/rgbsplit.h"
#include "core/strips.h"
#include "core/tonemap/tmcommon.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

#if defined(__x86_64__)
#include <immintrin.h>
// GCC 12's AVX-512 intrinsics start from a deliberately undefined operand,
// which its flow analysis reports at every use.
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#pragma GCC diagnostic ignored "-Wuninitialized"
#endif

using tmdetail::safeIndex;

namespace {

// Reference level: min(Y^power, 1) scaled by 65535 and passed to safeIndex with bounds 0 and
// 65535. Every table below is built from this function and checked against it, so any change here
// has to be made before the tables are rebuilt.
inline int maskLevelExact(double Y, double power)
{
    const double v = std::min(std::pow(Y, power), 1.0);
    return safeIndex(v * 65535.0, 0, 65535);
}

// Relative distance to a threshold inside which the formula decides: far
// wider than pow's error of under one unit in the last place.
constexpr double maskGuard = 1e-12;

// Fast level with the same result as maskLevelExact. Zero, negative, NaN and infinite Y go
// straight to the formula. Otherwise the quick guess is tried first, then a per-key interpolated
// guess that is corrected against the thresholds.
inline int maskLevel(const maskLevels_t& t, double Y)
{
    constexpr int top = maskLevels_t::levels - 1;
    if (!(Y > 0.0) || !(Y < std::numeric_limits<double>::infinity()))
        return maskLevelExact(Y, t.power);
    double g;
    // The guess g is taken only when its fractional part is more than quick.error from both
    // neighbouring integers, so flooring it cannot land on the wrong level.
    if (t.quick.at(Y, &g)) {
        const int q = int(g);
        const double frac = g - q;
        if (frac > t.quick.error && frac < 1.0 - t.quick.error)
            return q;
    }
    // Positive doubles order the same way as their bit patterns. The top bits therefore give a
    // monotone key into the guess table, and the low bits give the position within that key.
    const uint64_t bits = doubleBits(Y);
    const uint64_t key = bits >> maskLevels_t::keyShift;
    int k;
    // Keys below the first threshold's key start at level 0, and keys above the last threshold's
    // key start at the top level. The threshold checks below then settle the result.
    if (key < t.keyLo) {
        k = 0;
    } else if (key > t.keyHi) {
        k = top;
    } else {
        // Linear interpolation between the formula's values at this key and at the next key. For
        // example, g[0] = 100.2, g[1] = 101.8 and f = 0.5 give 101.0, so k = 101.
        const double* g = t.guess.data() + (key - t.keyLo);
        constexpr uint64_t low = (uint64_t(1) << maskLevels_t::keyShift) - 1;
        const double f = double(bits & low) * (1.0 / double(uint64_t(1) << maskLevels_t::keyShift));
        k = std::clamp(int(g[0] + (g[1] - g[0]) * f), 0, top);
    }
    // thr[k] is the smallest Y with level k, and thr[levels] is infinity, so thr[k + 1] exists for
    // every k. Only a one-step correction is made here; a guess that is further off fails the
    // bracket test and falls back to the formula.
    const double* thr = t.thr.data();
    if (Y < thr[k])
        k = std::max(k - 1, 0);
    else if (Y >= thr[k + 1])
        k = std::min(k + 1, top);
    // The level is accepted only when Y lies inside [thr[k], thr[k + 1]) with the relative guard
    // on both sides.
    if (Y >= thr[k] * (1.0 + maskGuard) && Y * (1.0 + maskGuard) < thr[k + 1])
        return k;
    return maskLevelExact(Y, t.power);
}

// Smallest positive double with a level of at least k, searched from a guess.
double maskThreshold(int k, double power)
{
    // For k = 0 the inverse estimate is 0, which is not positive, so the search starts from bit
    // pattern 1, the smallest positive double. Because the level never decreases as Y grows, the
    // predicate is monotone over bit patterns.
    const uint64_t infBits = doubleBits(std::numeric_limits<double>::infinity());
    const double start = std::pow(double(k) / 65535.0, 1.0 / power);
    const uint64_t b = (start > 0.0 && start < std::numeric_limits<double>::infinity()) ? doubleBits(start) : 1;
    return bitsDouble(firstBitsReaching(b, infBits, [k, power](uint64_t x) {
        return maskLevelExact(bitsDouble(x), power) >= k;
    }));
}

} // namespace

// Returns false for a null table, for a power outside (0, 64) or NaN, or when the levels do not
// rise cleanly from 0 to the top. The probes at the smallest positive double and at infinity
// ensure every level from 1 upward has a finite threshold to find.
bool makeMaskLevels(maskLevels_t* t, double power, int threads)
{
    constexpr int L = maskLevels_t::levels;
    if (!t || !(power > 0.0) || !(power < 64.0))
        return false;
    const double inf = std::numeric_limits<double>::infinity();
    if (maskLevelExact(bitsDouble(1), power) != 0 || maskLevelExact(inf, power) != L - 1)
        return false;
    t->power = power;
    t->thr.assign(size_t(L) + 1, 0.0);
    t->thr[L] = inf;
    // The threshold searches are independent, so each strip fills its own span of k in 1..levels-1
    // without sharing any state.
    const int n = std::clamp(threads, 1, maxStripCount);
    runStrips(n, [t, power, n](int s) {
        const stripSpan_t span = stripSpan(L - 1, n, s);
        for (int64_t k = span.first + 1; k <= span.end; ++k)
            t->thr[size_t(k)] = maskThreshold(int(k), power);
    });
    // Levels must step up by one at each threshold.
    for (int k = 1; k < L; ++k) {
        // Each threshold must be finite and strictly above the previous one. Its level must be
        // exactly k, and the double just below it must have level k - 1, so no level is skipped or
        // repeated.
        const double x = t->thr[size_t(k)];
        if (!(x > t->thr[size_t(k) - 1]) || !(x < inf) || maskLevelExact(x, power) != k
            || maskLevelExact(bitsDouble(doubleBits(x) - 1), power) != k - 1)
            return false;
    }
    t->keyLo = doubleBits(t->thr[1]) >> maskLevels_t::keyShift;
    t->keyHi = doubleBits(t->thr[L - 1]) >> maskLevels_t::keyShift;
    // One extra entry, for keyHi + 1, lets the interpolation in maskLevel read g[1] at keyHi.
    t->guess.resize(size_t(t->keyHi - t->keyLo + 2));
    for (uint64_t key = t->keyLo; key <= t->keyHi + 1; ++key) {
        const double v = std::min(std::pow(bitsDouble(key << maskLevels_t::keyShift), power), 1.0);
        t->guess[size_t(key - t->keyLo)] = v * 65535.0;
    }
    // The quick guess covers the range from the first threshold to just below 1, because from 1
    // upward the min clamps every Y to the top level.
    t->quick.make(65535.0, power, t->thr[1], std::nextafter(1.0, 0.0),
                  [power](double x) { return std::pow(x, power) * 65535.0; });
    // A guess with an error bound of 0.01 levels or more is replaced by a default-constructed
    // powerGuess_t.
    if (!(t->quick.error < 0.01))
        t->quick = powerGuess_t();
    return true;
}

namespace {

#if defined(__GNUC__) && !defined(__clang__) && defined(__x86_64__)
#define BRIVALO_MASK_LUM_AVX512 1
#pragma GCC push_options
// No FMA: each lane performs the one-by-one form's multiplies and adds.
#pragma GCC target("avx512f,avx512vl,avx512dq,avx2")

// The mask's Y = 0.3086 R + 0.6094 G + 0.082 B of n pixels, eight at a
// time with the same operations.
void maskLuminanceAvx512(const float* hdr, int n, double* Y)
{
    // The vector form uses the same coefficients and the same order of multiplies and adds as the
    // scalar tail, so its results match the scalar form bit for bit. The tail loop handles the
    // last n mod 8 pixels.
    int j = 0;
    for (; j + 8 <= n; j += 8) {
        const float* c = hdr + int64_t(j) * 3;
        __m512d R, G, B;
        splitRgb8(c, &R, &G, &B);
        _mm512_storeu_pd(Y + j, _mm512_add_pd(_mm512_add_pd(_mm512_mul_pd(_mm512_set1_pd(0.3086), R),
                                                            _mm512_mul_pd(_mm512_set1_pd(0.6094), G)),
                                              _mm512_mul_pd(_mm512_set1_pd(0.082), B)));
    }
    for (; j < n; ++j) {
        const float* c = hdr + int64_t(j) * 3;
        Y[j] = 0.3086 * c[0] + 0.6094 * c[1] + 0.082 * c[2];
    }
}

#pragma GCC pop_options
#endif

} // namespace

void _powHdrLum(_powHdrLum_threadParams_t* p)
{
    // The tables are used only when they were built for exactly this power (double equality).
    // Otherwise each pixel goes through the formula.
    const maskLevels_t* levels = p->levels && p->levels->power == p->power ? p->levels : nullptr;
    if (levels) {
        // A run of pixels gets its guesses together; a Y the guess leaves
        // to the thresholds or the formula goes on alone.
        constexpr int run = 256;
        double Y[run];
        int32_t guess[run];
#if defined(BRIVALO_MASK_LUM_AVX512)
        const bool wide = hasAvx512();
#endif
        for (int64_t i0 = p->first; i0 < p->end; i0 += run) {
            // The last run of a strip may be shorter than 256 pixels.
            const int n = int(std::min<int64_t>(run, p->end - i0));
#if defined(BRIVALO_MASK_LUM_AVX512)
            if (wide) {
                maskLuminanceAvx512(p->hdr + i0 * 3, n, Y);
            } else
#endif
            {
                for (int j = 0; j < n; ++j) {
                    const float* c = p->hdr + (i0 + j) * 3;
                    Y[j] = 0.3086 * c[0] + 0.6094 * c[1] + 0.082 * c[2];
                }
            }
            // A negative entry in guess marks a pixel the quick guess could not decide; that pixel
            // falls back to maskLevel.
            powerGuessIntegers(levels->quick, levels->quick.error, Y, n, guess);
            for (int j = 0; j < n; ++j)
                p->mask[i0 + j] = uint16_t(guess[j] >= 0 ? guess[j] : maskLevel(*levels, Y[j]));
        }
        return;
    }
    for (int64_t i = p->first; i < p->end; ++i) {
        const float* c = p->hdr + i * 3;
        const double Y = 0.3086 * c[0] + 0.6094 * c[1] + 0.082 * c[2];
        p->mask[i] = uint16_t(maskLevelExact(Y, p->power));
    }
}

namespace {

// The local-contrast level is the mask level with its low five bits dropped. For example, mask
// level 100 gives 3, and 65535 gives 2047.
inline int lcLevelExact(double x, double e)
{
    return maskLevelExact(x, e) >> 5;
}

// Starts from the level recorded for the key's first double, walks up or down to the bracketing
// thresholds, and falls back to the formula when x lies within the guard of either bound. Level 0
// has no lower guard check because its lower bound is 0.
inline int lcLevel(const lcLevels_t& t, double x, double e)
{
    if (!(x > 0.0) || !(x < std::numeric_limits<double>::infinity()))
        return lcLevelExact(x, e);
    const uint64_t key = doubleBits(x) >> lcLevels_t::keyShift;
    int k;
    if (key < t.keyLo)
        k = 0;
    else if (key > t.keyHi)
        k = lcLevels_t::levels - 1;
    else
        k = t.start[size_t(key - t.keyLo)];
    while (k < lcLevels_t::levels - 1 && x >= t.thr[k + 1])
        ++k;
    while (k > 0 && x < t.thr[k])
        --k;
    if ((k > 0 && x < t.thr[k] * (1.0 + maskGuard)) || x * (1.0 + maskGuard) >= t.thr[k + 1])
        return lcLevelExact(x, e);
    return k;
}

} // namespace

bool makeLcLevels(lcLevels_t* t, double exponent)
{
    constexpr int L = lcLevels_t::levels;
    if (!(exponent > 0.0) || !(exponent < 64.0))
        return false;
    const uint64_t infBits = doubleBits(std::numeric_limits<double>::infinity());
    t->thr[0] = 0.0;
    t->thr[L] = std::numeric_limits<double>::infinity();
    if (lcLevelExact(bitsDouble(1), exponent) != 0 || lcLevelExact(std::numeric_limits<double>::infinity(), exponent) != L - 1)
        return false;
    uint64_t prev = 1;
    for (int k = 1; k < L; ++k) {
        // Smallest positive x with level >= k.
        uint64_t lo = prev, hi = infBits;
        while (hi - lo > 1) {
            const uint64_t mid = lo + (hi - lo) / 2;
            if (lcLevelExact(bitsDouble(mid), exponent) >= k)
                hi = mid;
            else
                lo = mid;
        }
        t->thr[k] = bitsDouble(hi);
        prev = hi - 1;
    }
    // Levels must step up by one at each threshold; spot-check the values
    // either side of each.
    for (int k = 1; k < L; ++k) {
        const uint64_t b = doubleBits(t->thr[k]);
        // A level whose threshold equals the previous one passes this check, which covers a place
        // where the level jumps by two. The level at a threshold is checked only when the next
        // threshold is strictly higher.
        if (lcLevelExact(bitsDouble(b - 1), exponent) != k - 1 && t->thr[k] != t->thr[k - 1])
            return false;
        if (k + 1 < L && t->thr[k + 1] > t->thr[k] && lcLevelExact(t->thr[k], exponent) != k)
            return false;
    }
    t->keyLo = doubleBits(t->thr[1]) >> lcLevels_t::keyShift;
    t->keyHi = doubleBits(t->thr[L - 1]) >> lcLevels_t::keyShift;
    t->start.assign(size_t(t->keyHi - t->keyLo + 1), 0);
    int k = 0;
    // Keys rise together with x, so one forward walk through the thresholds gives each key the
    // level of its first double.
    for (uint64_t key = t->keyLo; key <= t->keyHi; ++key) {
        const double x = bitsDouble(key << lcLevels_t::keyShift);
        while (k < L - 1 && x >= t->thr[k + 1])
            ++k;
        t->start[size_t(key - t->keyLo)] = uint16_t(k);
    }
    return true;
}

namespace {

#if defined(__GNUC__) && !defined(__clang__) && defined(__x86_64__)
#define BRIVALO_LC_LEVELS_AVX512 1
#pragma GCC push_options
// No FMA: each lane performs the one-by-one form's multiplies and adds.
#pragma GCC target("avx512f,avx512vl,avx512dq,avx2")

// _localContrastPrepare with levels, eight pixels at a time: a lane whose
// key's start level lies inside its bounds (and clear of the guard) takes
// it, as the walk of lcLevel would; the others go through lcLevel.
void lcPrepareAvx512(_localContrastPrepare_threadParams_t* p, double e)
{
    const lcLevels_t& t = *p->levels;
    constexpr int top = lcLevels_t::levels - 1;
    // Lanes whose weighted sum is at most 0.00001 get a zero Y, as in the scalar loop.
    const __m512d zero = _mm512_setzero_pd(), tiny = _mm512_set1_pd(0.00001);
    const __m512d inf = _mm512_set1_pd(std::numeric_limits<double>::infinity());
    const __m512d scale = _mm512_set1_pd(p->scale), guard = _mm512_set1_pd(1.0 + maskGuard);
    int64_t i = p->first;
    for (; i + 8 <= p->end; i += 8) {
        const float* c = p->hdr + i * 3;
        __m512d R, G, B;
        splitRgb8(c, &R, &G, &B);
        __m512d Y = _mm512_add_pd(_mm512_add_pd(_mm512_mul_pd(_mm512_set1_pd(0.2126729), R),
                                                _mm512_mul_pd(_mm512_set1_pd(0.7151522), G)),
                                  _mm512_mul_pd(_mm512_set1_pd(0.072175), B));
        const __m512d S = _mm512_add_pd(
            _mm512_add_pd(_mm512_add_pd(_mm512_mul_pd(_mm512_set1_pd(0.4317903), R),
                                        _mm512_mul_pd(_mm512_set1_pd(0.47676810000000003), G)),
                          _mm512_mul_pd(_mm512_set1_pd(1.1307416), B)),
            Y);
        Y = _mm512_mask_blend_pd(_mm512_cmp_pd_mask(S, tiny, _CMP_LE_OQ), Y, zero);
        const __m512d x = _mm512_mul_pd(scale, Y);
        // Lanes that are not positive and finite get k = 0 but stay out of ok, so lcLevel handles
        // them exactly as the scalar path would.
        const __mmask8 valid = _mm512_cmp_pd_mask(x, zero, _CMP_GT_OQ) & _mm512_cmp_pd_mask(x, inf, _CMP_LT_OQ);
        alignas(64) uint64_t keys[8];
        alignas(64) double lo[8], hi[8];
        alignas(32) int32_t ks[8];
        _mm512_store_si512(keys, _mm512_srli_epi64(_mm512_castpd_si512(x), lcLevels_t::keyShift));
        for (int l = 0; l < 8; ++l) {
            const uint64_t key = keys[l];
            const int k = !((valid >> l) & 1) || key < t.keyLo ? 0 : key > t.keyHi ? top : t.start[size_t(key - t.keyLo)];
            ks[l] = k;
            lo[l] = t.thr[k];
            hi[l] = t.thr[k + 1];
        }
        const __m256i k = _mm256_load_si256(reinterpret_cast<const __m256i*>(ks));
        // A lane is accepted when its starting level already brackets x with the guard (level 0
        // skips the lower test). That is the case in which lcLevel's walk would not move.
        const __mmask8 ok = valid
                            & (_mm256_cmpeq_epi32_mask(k, _mm256_setzero_si256())
                               | _mm512_cmp_pd_mask(x, _mm512_mul_pd(_mm512_load_pd(lo), guard), _CMP_GE_OQ))
                            & _mm512_cmp_pd_mask(_mm512_mul_pd(x, guard), _mm512_load_pd(hi), _CMP_LT_OQ);
        // When all eight lanes are accepted, the 32-bit levels are narrowed to 16 bits and stored
        // in a single write.
        if (ok == 0xff) {
            _mm_storeu_si128(reinterpret_cast<__m128i*>(p->lum + i), _mm256_cvtepi32_epi16(k));
            continue;
        }
        alignas(64) double xs[8];
        _mm512_store_pd(xs, x);
        for (int l = 0; l < 8; ++l)
            p->lum[i + l] = uint16_t((ok >> l) & 1 ? ks[l] : lcLevel(t, xs[l], e));
    }
    // p->first is moved past the last full group of eight, so the caller's scalar loop handles
    // only the remaining pixels.
    p->first = i;
}

#pragma GCC pop_options
#endif

} // namespace

void _localContrastPrepare(_localContrastPrepare_threadParams_t* p)
{
    // The local-contrast exponent is three quarters of lcCorrection. The level tables are used
    // with it as given.
    const double e = 0.75 * p->lcCorrection;
    const lcLevels_t* levels = p->levels;
#if defined(BRIVALO_LC_LEVELS_AVX512)
    const bool wide = hasAvx512();
    // The vector form leaves the pixels past its last group to the loop below.
    _localContrastPrepare_threadParams_t rest = *p;
    if (levels && wide && p->hdr && p->lum) {
        lcPrepareAvx512(&rest, e);
        p = &rest;
    }
#endif
    for (int64_t i = p->first; i < p->end; ++i) {
        const float* c = p->hdr + i * 3;
        const double R = c[0], G = c[1], B = c[2];
        double Y = 0.2126729 * R + 0.7151522 * G + 0.072175 * B;
        // Pixels whose weighted channel sum is at most 0.00001 get Y = 0 and therefore level 0.
        if (0.4317903 * R + 0.47676810000000003 * G + 1.1307416 * B + Y <= 0.00001)
            Y = 0.0;
        const double x = p->scale * Y;
        p->lum[i] = uint16_t(levels ? lcLevel(*levels, x, e) : lcLevelExact(x, e));
    }
}
