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

inline int maskLevelExact(double Y, double power)
{
    const double v = std::min(std::pow(Y, power), 1.0);
    return safeIndex(v * 65535.0, 0, 65535);
}

// Relative distance to a threshold inside which the formula decides: far
// wider than pow's error of under one unit in the last place.
constexpr double maskGuard = 1e-12;

inline int maskLevel(const maskLevels_t& t, double Y)
{
    constexpr int top = maskLevels_t::levels - 1;
    if (!(Y > 0.0) || !(Y < std::numeric_limits<double>::infinity()))
        return maskLevelExact(Y, t.power);
    double g;
    if (t.quick.at(Y, &g)) {
        const int q = int(g);
        const double frac = g - q;
        if (frac > t.quick.error && frac < 1.0 - t.quick.error)
            return q;
    }
    const uint64_t bits = doubleBits(Y);
    const uint64_t key = bits >> maskLevels_t::keyShift;
    int k;
    if (key < t.keyLo) {
        k = 0;
    } else if (key > t.keyHi) {
        k = top;
    } else {
        const double* g = t.guess.data() + (key - t.keyLo);
        constexpr uint64_t low = (uint64_t(1) << maskLevels_t::keyShift) - 1;
        const double f = double(bits & low) * (1.0 / double(uint64_t(1) << maskLevels_t::keyShift));
        k = std::clamp(int(g[0] + (g[1] - g[0]) * f), 0, top);
    }
    const double* thr = t.thr.data();
    if (Y < thr[k])
        k = std::max(k - 1, 0);
    else if (Y >= thr[k + 1])
        k = std::min(k + 1, top);
    if (Y >= thr[k] * (1.0 + maskGuard) && Y * (1.0 + maskGuard) < thr[k + 1])
        return k;
    return maskLevelExact(Y, t.power);
}

// Smallest positive double with a level of at least k, searched from a guess.
double maskThreshold(int k, double power)
{
    const uint64_t infBits = doubleBits(std::numeric_limits<double>::infinity());
    const double start = std::pow(double(k) / 65535.0, 1.0 / power);
    const uint64_t b = (start > 0.0 && start < std::numeric_limits<double>::infinity()) ? doubleBits(start) : 1;
    return bitsDouble(firstBitsReaching(b, infBits, [k, power](uint64_t x) {
        return maskLevelExact(bitsDouble(x), power) >= k;
    }));
}

} // namespace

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
    const int n = std::clamp(threads, 1, maxStripCount);
    runStrips(n, [t, power, n](int s) {
        const stripSpan_t span = stripSpan(L - 1, n, s);
        for (int64_t k = span.first + 1; k <= span.end; ++k)
            t->thr[size_t(k)] = maskThreshold(int(k), power);
    });
    // Levels must step up by one at each threshold.
    for (int k = 1; k < L; ++k) {
        const double x = t->thr[size_t(k)];
        if (!(x > t->thr[size_t(k) - 1]) || !(x < inf) || maskLevelExact(x, power) != k
            || maskLevelExact(bitsDouble(doubleBits(x) - 1), power) != k - 1)
            return false;
    }
    t->keyLo = doubleBits(t->thr[1]) >> maskLevels_t::keyShift;
    t->keyHi = doubleBits(t->thr[L - 1]) >> maskLevels_t::keyShift;
    t->guess.resize(size_t(t->keyHi - t->keyLo + 2));
    for (uint64_t key = t->keyLo; key <= t->keyHi + 1; ++key) {
        const double v = std::min(std::pow(bitsDouble(key << maskLevels_t::keyShift), power), 1.0);
        t->guess[size_t(key - t->keyLo)] = v * 65535.0;
    }
    t->quick.make(65535.0, power, t->thr[1], std::nextafter(1.0, 0.0),
                  [power](double x) { return std::pow(x, power) * 65535.0; });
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

inline int lcLevelExact(double x, double e)
{
    return maskLevelExact(x, e) >> 5;
}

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
        if (lcLevelExact(bitsDouble(b - 1), exponent) != k - 1 && t->thr[k] != t->thr[k - 1])
            return false;
        if (k + 1 < L && t->thr[k + 1] > t->thr[k] && lcLevelExact(t->thr[k], exponent) != k)
            return false;
    }
    t->keyLo = doubleBits(t->thr[1]) >> lcLevels_t::keyShift;
    t->keyHi = doubleBits(t->thr[L - 1]) >> lcLevels_t::keyShift;
    t->start.assign(size_t(t->keyHi - t->keyLo + 1), 0);
    int k = 0;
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
        const __mmask8 ok = valid
                            & (_mm256_cmpeq_epi32_mask(k, _mm256_setzero_si256())
                               | _mm512_cmp_pd_mask(x, _mm512_mul_pd(_mm512_load_pd(lo), guard), _CMP_GE_OQ))
                            & _mm512_cmp_pd_mask(_mm512_mul_pd(x, guard), _mm512_load_pd(hi), _CMP_LT_OQ);
        if (ok == 0xff) {
            _mm_storeu_si128(reinterpret_cast<__m128i*>(p->lum + i), _mm256_cvtepi32_epi16(k));
            continue;
        }
        alignas(64) double xs[8];
        _mm512_store_pd(xs, x);
        for (int l = 0; l < 8; ++l)
            p->lum[i + l] = uint16_t((ok >> l) & 1 ? ks[l] : lcLevel(t, xs[l], e));
    }
    p->first = i;
}

#pragma GCC pop_options
#endif

} // namespace

void _localContrastPrepare(_localContrastPrepare_threadParams_t* p)
{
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
        if (0.4317903 * R + 0.47676810000000003 * G + 1.1307416 * B + Y <= 0.00001)
            Y = 0.0;
        const double x = p->scale * Y;
        p->lum[i] = uint16_t(levels ? lcLevel(*levels, x, e) : lcLevelExact(x, e));
    }
}

// The local rank's faster sums and its two histogram methods: one window
// histogram slid down each sampled column, and column histograms slid along
// the rows. Both give the reference's integers.
#include "core/tonemap/tmrank.h"

#include "app/globals.h"
#include "app/log.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <memory>
#include <new>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__)
#include <immintrin.h>
// GCC 12's AVX-512 intrinsics start from a deliberately undefined operand,
// which its flow analysis reports at every use.
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#pragma GCC diagnostic ignored "-Wuninitialized"
#endif

using namespace tmrank;

// The same sums as rankValue, arranged for speed. Without halo reduction the
// ramp over whole coarse bins comes from their counts and first moments, so
// only the two coarse bins holding lo and hi need fine counts. With halo
// reduction the weights are read from a table indexed by the signed
// difference, so every sum runs over contiguous memory. The 32-bit sums
// cannot overflow: callers check that a window holds fewer than 2^31 / 32
// samples.

void tmrank::makeFastTables(fastTables_t* f, bool micro, bool halo)
{
    rankTables_t t;
    makeRankTables(&t, micro, halo);
    std::memcpy(f->a, t.a, sizeof(f->a));
    f->cut = t.cut;
    for (int d = -(fineBins - 1); d < fineBins; ++d)
        f->weights[fineBins - 1 + d] = t.w[std::abs(d)];
    std::fill(f->weights + 2 * fineBins - 1, std::end(f->weights), 0);
    for (int r = 0; r <= 16; ++r)
        for (int i = 0; i < 16; ++i)
            f->lowMask[r][i] = i < r ? -1 : 0;
}

namespace {

inline int finishRank(int64_t num, int64_t span, int64_t T)
{
    if (T <= 0)
        return 0;
    return int(std::clamp<int64_t>(num * 65535 / (span * T), 0, 65535));
}

// The fine-count ranges a centre value reads, as coarse bins. Without halo
// reduction: bin lo >> 4 unless it is whole inside the ramp, and bin hi >> 4
// when hi cuts it. With halo reduction: every bin from min(b, lo) to wEnd - 1.
struct binNeeds_t {
    int first, last; // halo: inclusive range
    int low, high; // plain: -1 when not needed
};

inline binNeeds_t neededBins(const fastTables_t& t, int v, bool halo)
{
    const int a = t.a[v];
    const int lo = std::max(v - a, 0);
    const int hi = std::min(v + a / 2, fineBins - 1);
    binNeeds_t n;
    if (halo) {
        const int b = std::max(v - t.cut, 0) & ~15;
        const int wEnd = std::min(v + t.cut, fineBins);
        n.first = std::min(b, lo) >> 4;
        n.last = (std::max(wEnd, hi) - 1) >> 4;
        n.low = n.high = -1;
    } else {
        const int kl = lo >> 4, kh = hi >> 4;
        n.first = 0;
        n.last = -1;
        n.low = ((lo & 15) || kl == kh) ? kl : -1;
        n.high = (kh != kl && (hi & 15)) ? kh : -1;
    }
    return n;
}

// Count and first moment (offsets i) of the values i = r0..r1-1 of one
// coarse bin, with masks instead of branches.
inline void binSums(const int32_t* f, const fastTables_t& t, int r0, int r1, int32_t* count, int32_t* moment)
{
    const int32_t* m0 = t.lowMask[r0];
    const int32_t* m1 = t.lowMask[r1];
    int32_t c = 0, m = 0;
    for (int i = 0; i < 16; ++i) {
        const int32_t x = f[i] & (m1[i] & ~m0[i]);
        c += x;
        m += i * x;
    }
    *count = c;
    *moment = m;
}

// Samples with values below 16 * k, summed from the nearer end.
inline int32_t belowBin(const windowHist_t& h, int k)
{
    int32_t s = 0;
    if (k <= coarseBins / 2) {
        for (int i = 0; i < k; ++i)
            s += h.coarse[i];
        return s;
    }
    for (int i = k; i < coarseBins; ++i)
        s += h.coarse[i];
    return int32_t(h.count - s);
}

// Samples with values from wEnd on (where the weights are 1).
inline int64_t samplesFrom(const windowHist_t& h, int wEnd)
{
    if (wEnd >= fineBins)
        return 0;
    const int kw = wEnd >> 4;
    int32_t belowW = belowBin(h, kw);
    for (int u = kw << 4; u < wEnd; ++u)
        belowW += h.fine[u];
    return h.count - belowW;
}

int plainRank(const windowHist_t& h, const fastTables_t& t, int v)
{
    const int a = t.a[v];
    const int lo = std::max(v - a, 0);
    const int hi = std::min(v + a / 2, fineBins - 1);
    const int kl = lo >> 4, kh = hi >> 4;
    const int rl = lo & 15, rh = hi & 15;
    int32_t c, m;
    binSums(h.fine + (kl << 4), t, 0, rl, &c, &m);
    const int32_t below = belowBin(h, kl) + c;
    int64_t ramp; // sum of f(u) * (hi - u) over lo..hi-1
    if (kl == kh) {
        binSums(h.fine + (kl << 4), t, rl, rh, &c, &m);
        ramp = int64_t(hi - (kl << 4)) * c - m;
    } else {
        int k1 = kl;
        ramp = 0;
        if (rl) {
            binSums(h.fine + (kl << 4), t, rl, 16, &c, &m);
            ramp = int64_t(hi - (kl << 4)) * c - m;
            ++k1;
        }
        // Whole bins: (hi - 16k) * count - moment, summed as 32-bit parts.
        int32_t sc = 0, skc = 0, sm = 0;
        for (int k = k1; k < kh; ++k) {
            sc += h.coarse[k];
            skc += (k - k1) * h.coarse[k];
            sm += h.moment[k];
        }
        ramp += int64_t(hi - (k1 << 4)) * sc - 16 * int64_t(skc) - sm;
        if (rh) {
            binSums(h.fine + (kh << 4), t, 0, rh, &c, &m);
            ramp += int64_t(hi - (kh << 4)) * c - m;
        }
    }
    const int64_t span = hi - lo;
    return finishRank(int64_t(below) * span + ramp, span, h.count);
}

// Over u = lo..hi-1: the sum of w f (hi - u) and the sum of w f. Weights,
// counts and hi - u are never negative, so 32 x 32 -> 64-bit unsigned
// products are exact. Reads up to three entries past hi - 1 (both arrays are
// padded); their weights are masked to zero.
inline void rampSums(const int32_t* w, const int32_t* f, int lo, int hi, int64_t* ramp, int64_t* weighted)
{
#if defined(__SSE2__)
    __m128i accR = _mm_setzero_si128();
    __m128i accW = _mm_setzero_si128();
    __m128i e = _mm_setr_epi32(hi - lo, hi - lo - 1, hi - lo - 2, hi - lo - 3); // hi - u per lane
    const __m128i four = _mm_set1_epi32(4);
    const __m128i zero = _mm_setzero_si128();
    for (int u = lo; u < hi; u += 4) {
        const __m128i live = _mm_cmpgt_epi32(e, zero);
        const __m128i wv = _mm_and_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(w + u)), live);
        const __m128i fv = _mm_loadu_si128(reinterpret_cast<const __m128i*>(f + u));
        // w (hi - u) fits 16 bits and the upper halves of wv are zero, so the
        // pairwise 16-bit multiply-add gives the 32-bit product.
        const __m128i g = _mm_madd_epi16(wv, e);
        const __m128i fOdd = _mm_srli_epi64(fv, 32);
        accR = _mm_add_epi64(accR, _mm_mul_epu32(g, fv));
        accR = _mm_add_epi64(accR, _mm_mul_epu32(_mm_srli_epi64(g, 32), fOdd));
        accW = _mm_add_epi64(accW, _mm_mul_epu32(wv, fv));
        accW = _mm_add_epi64(accW, _mm_mul_epu32(_mm_srli_epi64(wv, 32), fOdd));
        e = _mm_sub_epi32(e, four);
    }
    alignas(16) int64_t r[2], s[2];
    _mm_store_si128(reinterpret_cast<__m128i*>(r), accR);
    _mm_store_si128(reinterpret_cast<__m128i*>(s), accW);
    *ramp = r[0] + r[1];
    *weighted = s[0] + s[1];
#else
    int64_t sum = 0, run = 0;
    for (int u = lo; u < hi; ++u) {
        run += int64_t(w[u]) * f[u];
        sum += run;
    }
    *ramp = sum;
    *weighted = run;
#endif
}

// The values haloRank sums over for centre value v: the ramp lo..hi, the
// weighted samples from b (a coarse bin's start) to wEnd, and w[u], the
// weight of value u.
struct haloRange_t {
    int lo, hi, b, wEnd;
    const int32_t* w;
};

inline haloRange_t haloRange(const fastTables_t& t, int v)
{
    const int a = t.a[v];
    return {std::max(v - a, 0), std::min(v + a / 2, fineBins - 1), std::max(v - t.cut, 0) & ~15,
            std::min(v + t.cut, fineBins), t.weights + (fineBins - 1 - v)};
}

#if defined(BRIVALO_HALO_WIDE)
// haloRank's sums in one pass of sixteen lanes over the values from
// min(b, lo) to max(wEnd, hi), each lane's product added to the sum its
// value's range belongs to. Integer sums, so the same result.
__attribute__((target("avx512f,avx512vl,avx512bw,avx512dq,avx2"))) int haloRankWide(const windowHist_t& h,
                                                                                    const fastTables_t& t, int v)
{
    const haloRange_t r = haloRange(t, v);
    const int lo = r.lo, hi = r.hi, b = r.b, wEnd = r.wEnd;
    const int32_t* w = r.w;
    const int32_t* f = h.fine;
    const int u0 = std::min(b, lo), u1 = std::max(wEnd, hi);
    const __m512i iota = _mm512_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
    const __m512i bv = _mm512_set1_epi32(b), lov = _mm512_set1_epi32(lo), hiv = _mm512_set1_epi32(hi);
    const __m512i endv = _mm512_set1_epi32(wEnd), lastv = _mm512_set1_epi32(u1);
    __m512i mid = _mm512_setzero_si512(), run = _mm512_setzero_si512(), rest = _mm512_setzero_si512();
    __m512i rampEven = _mm512_setzero_si512(), rampOdd = _mm512_setzero_si512();
    for (int u = u0; u < u1; u += 16) {
        const __m512i idx = _mm512_add_epi32(iota, _mm512_set1_epi32(u));
        const __mmask16 live = _mm512_cmplt_epi32_mask(idx, lastv);
        const __m512i fv = _mm512_maskz_loadu_epi32(live, f + u);
        const __m512i wv = _mm512_maskz_loadu_epi32(live, w + u);
        const __m512i wf = _mm512_mullo_epi32(wv, fv);
        const __mmask16 belowLo = _mm512_cmplt_epi32_mask(idx, lov), belowHi = _mm512_cmplt_epi32_mask(idx, hiv);
        const __mmask16 inMid = _mm512_cmpge_epi32_mask(idx, bv) & belowLo;
        const __mmask16 inRamp = belowHi & ~belowLo;
        const __mmask16 inRest = _mm512_cmplt_epi32_mask(idx, endv) & ~belowHi;
        mid = _mm512_mask_add_epi32(mid, inMid, mid, wf);
        run = _mm512_mask_add_epi32(run, inRamp, run, wf);
        rest = _mm512_mask_add_epi32(rest, inRest, rest, wf);
        // The ramp's sum of u w f, for hi * (sum of w f) - (sum of u w f):
        // u below 2^11 and w f below 2^31, 32 x 32 -> 64-bit products.
        const __m512i wfRamp = _mm512_maskz_mov_epi32(inRamp, wf);
        rampEven = _mm512_add_epi64(rampEven, _mm512_mul_epu32(idx, wfRamp));
        rampOdd = _mm512_add_epi64(rampOdd, _mm512_mul_epu32(_mm512_srli_epi64(idx, 32), _mm512_srli_epi64(wfRamp, 32)));
    }
    const int32_t midSum = _mm512_reduce_add_epi32(mid);
    const int32_t runSum = _mm512_reduce_add_epi32(run);
    const int64_t ramp = int64_t(hi) * runSum - _mm512_reduce_add_epi64(_mm512_add_epi64(rampEven, rampOdd));
    const int32_t weighted = runSum + _mm512_reduce_add_epi32(rest);
    const int64_t tail = weighted + samplesFrom(h, wEnd);
    const int64_t span = hi - lo;
    const int64_t S = int64_t(belowBin(h, b >> 4)) + midSum;
    return finishRank(S * span + ramp, span, S + tail);
}

// The column method's fine counts of the coarse bins first..last (16-bit
// column counts, a bin's rows binStride apart) brought to step q: moved from
// the step they were valid at, or summed afresh over the window's columns,
// whichever is cheaper. The same integer sums as the plain loops.
__attribute__((target("avx512f,avx512vl,avx512bw,avx512dq,avx2"))) void ensureBinsWide(int32_t* fine, int* valid,
                                                                                      const uint16_t* colFine,
                                                                                      size_t binStride, int first,
                                                                                      int last, int q, int J)
{
    for (int k = first; k <= last; ++k) {
        const int from = valid[k];
        if (from == q)
            continue;
        int32_t* f = fine + (k << 4);
        const uint16_t* bin = colFine + size_t(k) * binStride;
        __m512i acc;
        if (2 * (q - from) <= J + 1) {
            acc = _mm512_loadu_si512(f);
            for (int s = from + 1; s <= q; ++s) {
                const __m256i in = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(bin + size_t(s + J) * 16));
                const __m256i out = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(bin + size_t(s - 1) * 16));
                acc = _mm512_add_epi32(acc, _mm512_sub_epi32(_mm512_cvtepu16_epi32(in), _mm512_cvtepu16_epi32(out)));
            }
        } else {
            acc = _mm512_setzero_si512();
            for (int m = q; m <= q + J; ++m)
                acc = _mm512_add_epi32(acc, _mm512_cvtepu16_epi32(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(bin + size_t(m) * 16))));
        }
        _mm512_storeu_si512(f, acc);
        valid[k] = q;
    }
}
#endif

int haloRank(const windowHist_t& h, const fastTables_t& t, int v)
{
#if defined(BRIVALO_HALO_WIDE)
    if (t.wideSums)
        return haloRankWide(h, t, v);
#endif
    const haloRange_t r = haloRange(t, v);
    const int lo = r.lo, hi = r.hi, b = r.b, wEnd = r.wEnd;
    const int32_t* w = r.w;
    const int32_t* f = h.fine;
    const int32_t belowB = belowBin(h, b >> 4);
    int32_t mid = 0;
    for (int u = b; u < lo; ++u)
        mid += w[u] * f[u];
    int64_t ramp, run;
    rampSums(w, f, lo, hi, &ramp, &run);
    int32_t weighted = int32_t(run);
    for (int u = hi; u < wEnd; ++u)
        weighted += w[u] * f[u];
    const int64_t tail = weighted + samplesFrom(h, wEnd);
    const int64_t span = hi - lo;
    const int64_t S = int64_t(belowB) + mid;
    return finishRank(S * span + ramp, span, S + tail);
}

template <bool halo>
inline int fastRank(const windowHist_t& h, const fastTables_t& t, int v)
{
    return halo ? haloRank(h, t, v) : plainRank(h, t, v);
}
} // namespace

// Largest sample count of a window: sampled columns times band rows.
int64_t tmrank::largestWindow(const _localContrast_threadParams_t* p, int t, int I)
{
    const int64_t rows = (int64_t(p->height) + t - 1) / t;
    const int64_t bandRows = I % t == 0 ? std::min<int64_t>(rows, 2 * I / t + 1) : rows;
    return (2 * int64_t(I) / t + 1) * bandRows;
}

// Window columns of column x (image columns, panorama wrapped).
void tmrank::windowColumns(std::vector<int>& cols, int64_t x, int I, int t, int W, bool panorama)
{
    cols.clear();
    if (panorama) {
        for (int64_t c = x - I; c <= x + I; c += t)
            cols.push_back(windowColumn(int(c), W, true));
    } else {
        const int64_t c0 = x - std::min<int64_t>(x, I);
        const int64_t c1 = x + std::min<int64_t>(I, W - 1 - x);
        for (int64_t c = c0; c <= c1; c += t)
            cols.push_back(int(c));
    }
}

// The direct method with the faster sums: one window histogram slid down
// each sampled column. Cheapest for narrow windows.
template <bool halo>
void tmrank::rankBySliding(_localContrast_threadParams_t* p, const fastTables_t& tab, int t, int I)
{
    const int W = p->width;
    const int H = p->height;
    std::unique_ptr<windowHist_t> hist(new windowHist_t);
    std::vector<int> cols;
    cols.reserve(size_t(2 * I / t + 2));
    int64_t x = p->first + (t - p->first % t) % t;
    const int64_t end = std::min<int64_t>(p->end, W);
    for (; x < end; x += t) {
        windowColumns(cols, x, I, t, W, p->panorama);
        auto addRow = [&](int row) {
            const uint16_t* line = p->src + int64_t(row) * W;
            for (int c : cols)
                hist->add(sampleValue(line, c));
        };
        auto removeRow = [&](int row) {
            const uint16_t* line = p->src + int64_t(row) * W;
            for (int c : cols)
                hist->remove(sampleValue(line, c));
        };
        for (int y = 0; y < H; y += t) {
            moveRowBand(y, H, I, t, [&]() { hist->clear(); }, [&](int row, int sign) {
                if (sign > 0)
                    addRow(row);
                else
                    removeRow(row);
            });
            for (int j = 0; j < t && y + j < H; ++j)
                for (int i = 0; i < t && x + i < W; ++i) {
                    const int64_t idx = int64_t(y + j) * W + x + i;
                    p->dst[idx] = uint16_t(fastRank<halo>(*hist, tab, sampleValue(p->src, idx)));
                }
        }
        progressCurrent.fetch_add(uint64_t(t));
        if (stopWorkersRequested.load() || breakRequested.load())
            break;
    }
}

// Column histograms: the strip is cut into blocks of sampled columns; for
// each block one histogram per window column (block columns +- I) covers the
// current band of rows and moves down one row per step. Along a row the
// window histogram slides by whole columns: the coarse counts (and moments)
// at every step, the fine counts of a coarse bin only when a centre value
// needs them, catching up from the step they were last valid at or summed
// afresh, whichever is cheaper. Counts are exact, so the result equals the
// direct method's.
template <bool halo>
bool tmrank::rankByColumns(_localContrast_threadParams_t* p, const fastTables_t& tab, int t, int I)
{
    const int W = p->width;
    const int H = p->height;
    const bool panorama = p->panorama;
    const int J = 2 * I / t; // window columns - 1
    const int64_t x0 = p->first + (t - p->first % t) % t;
    const int64_t end = std::min<int64_t>(p->end, W);
    if (x0 >= end)
        return true;
    const int64_t sampled = (end - x0 + t - 1) / t;
    const int blockMax = int(std::min<int64_t>(sampled, std::max(J, 64)));
    const int columnsMax = blockMax + J;
    constexpr int coarseRows = halo ? 1 : 2; // coarse counts, then moments
    const size_t coarseStride = size_t(coarseBins) * coarseRows;

    std::unique_ptr<uint16_t[]> colFine(new (std::nothrow) uint16_t[size_t(columnsMax) * fineBins]);
    std::unique_ptr<int32_t[]> colCoarse(new (std::nothrow) int32_t[size_t(columnsMax) * coarseStride]);
    std::unique_ptr<int[]> image(new (std::nothrow) int[size_t(columnsMax)]);
    std::unique_ptr<windowHist_t> top(new (std::nothrow) windowHist_t);
    std::unique_ptr<windowHist_t> win(new (std::nothrow) windowHist_t);
    if (!colFine || !colCoarse || !image || !top || !win) {
        logMessage("%s: failed to allocate memory\n", "_localContrast");
        return false;
    }
    int valid[coarseBins]; // block step at which the fine counts of a coarse bin are exact

    // Bring the fine counts of coarse bin k to step q.
    auto ensure = [&](int k, int q) {
        const int from = valid[k];
        if (from == q)
            return;
        int32_t* f = win->fine + (k << 4);
        const uint16_t* bin = colFine.get() + size_t(k) * columnsMax * 16;
        if (2 * (q - from) <= J + 1) {
            for (int s = from + 1; s <= q; ++s) {
                const uint16_t* in = bin + size_t(s + J) * 16;
                const uint16_t* out = bin + size_t(s - 1) * 16;
                for (int i = 0; i < 16; ++i)
                    f[i] += int32_t(in[i]) - int32_t(out[i]);
            }
        } else {
            int32_t sum[16] = {};
            for (int m = q; m <= q + J; ++m) {
                const uint16_t* c = bin + size_t(m) * 16;
                for (int i = 0; i < 16; ++i)
                    sum[i] += c[i];
            }
            std::memcpy(f, sum, sizeof(sum));
        }
        valid[k] = q;
    };

    for (int64_t bx = x0; bx < end;) {
        const int block = int(std::min<int64_t>(blockMax, (end - bx + t - 1) / t));
        const int columns = block + J;
        for (int m = 0; m < columns; ++m) {
            const int64_t c = bx - I + int64_t(m) * t;
            // Without panorama, columns outside the image stay empty.
            image[m] = panorama ? windowColumn(int(c), W, true) : (c >= 0 && c < W ? int(c) : -1);
        }
        int64_t bandRows = 0;
        auto changeRow = [&](int row, int sign) {
            const uint16_t* line = p->src + int64_t(row) * W;
            for (int m = 0; m < columns; ++m) {
                if (image[m] < 0)
                    continue;
                const int s = sampleValue(line, image[m]);
                colFine[(size_t(s >> 4) * columnsMax + m) * 16 + (s & 15)] += uint16_t(sign);
                int32_t* cc = colCoarse.get() + size_t(m) * coarseStride;
                cc[s >> 4] += sign;
                if (!halo)
                    cc[coarseBins + (s >> 4)] += sign * (s & 15);
                if (m <= J) {
                    if (sign > 0)
                        top->add(s);
                    else
                        top->remove(s);
                }
            }
            bandRows += sign;
        };

        for (int y = 0; y < H; y += t) {
            moveRowBand(
                y, H, I, t,
                [&]() {
                    std::memset(colFine.get(), 0, size_t(columnsMax) * fineBins * sizeof(uint16_t));
                    std::memset(colCoarse.get(), 0, size_t(columns) * coarseStride * sizeof(int32_t));
                    top->clear();
                },
                changeRow);

            std::memcpy(win.get(), top.get(), sizeof(windowHist_t));
            std::fill(std::begin(valid), std::end(valid), 0);
            for (int q = 0; q < block; ++q) {
                if (q > 0) {
                    const int in = q + J, out = q - 1;
                    // Columns outside the image are all zero; only the count needs them skipped.
                    const int32_t* ci = colCoarse.get() + size_t(in) * coarseStride;
                    const int32_t* co = colCoarse.get() + size_t(out) * coarseStride;
                    for (int k = 0; k < coarseBins; ++k)
                        win->coarse[k] += ci[k] - co[k];
                    if (!halo)
                        for (int k = 0; k < coarseBins; ++k)
                            win->moment[k] += ci[coarseBins + k] - co[coarseBins + k];
                    win->count += (image[in] >= 0 ? bandRows : 0) - (image[out] >= 0 ? bandRows : 0);
                }
                const int64_t x = bx + int64_t(q) * t;
                for (int j = 0; j < t && y + j < H; ++j)
                    for (int i = 0; i < t && x + i < W; ++i) {
                        const int64_t idx = int64_t(y + j) * W + x + i;
                        const int v = sampleValue(p->src, idx);
                        const binNeeds_t need = neededBins(tab, v, halo);
                        if (halo) {
#if defined(BRIVALO_HALO_WIDE)
                            if (tab.wideSums)
                                ensureBinsWide(win->fine, valid, colFine.get(), size_t(columnsMax) * 16, need.first,
                                               need.last, q, J);
                            else
#endif
                                for (int k = need.first; k <= need.last; ++k)
                                    ensure(k, q);
                        } else {
                            if (need.low >= 0)
                                ensure(need.low, q);
                            if (need.high >= 0)
                                ensure(need.high, q);
                        }
                        p->dst[idx] = uint16_t(fastRank<halo>(*win, tab, v));
                    }
            }
        }
        progressCurrent.fetch_add(uint64_t(t) * uint64_t(block));
        if (stopWorkersRequested.load() || breakRequested.load())
            break;
        bx += int64_t(block) * t;
    }
    return true;
}

template void tmrank::rankBySliding<false>(_localContrast_threadParams_t*, const fastTables_t&, int, int);
template void tmrank::rankBySliding<true>(_localContrast_threadParams_t*, const fastTables_t&, int, int);
template bool tmrank::rankByColumns<false>(_localContrast_threadParams_t*, const fastTables_t&, int, int);
template bool tmrank::rankByColumns<true>(_localContrast_threadParams_t*, const fastTables_t&, int, int);

// The local rank's prefix-sum method: without halo reduction, on processors
// with AVX2, with its AVX-512 window step of stride 2.
#include "core/tonemap/tmrank.h"

#include "app/globals.h"
#include "app/log.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>

#if defined(__x86_64__)
#include <immintrin.h>
// GCC 12's AVX-512 intrinsics start from a deliberately undefined operand,
// which its flow analysis reports at every use.
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#pragma GCC diagnostic ignored "-Wuninitialized"
#endif

using namespace tmrank;

// Sampled columns per block of the prefix-sum method. Each row step moves
// every column of a block, its own and the window's J beside them: wider
// blocks share those among more outputs, as long as the block's column sums
// stay in the core's cache (some 700 bytes a column).
int tmrank::prefixBlock(int J)
{
    return std::max({J, 64, 768 - J});
}

// Without halo reduction the sum for centre value v is
//   span * C(lo) + hi * (C(hi) - C(lo)) - (M(hi) - M(lo)),
// with C(x) the window's samples below x and M(x) the sum of their values:
// counts below a coarse bin, the counts and moments of the at most 31 whole
// bins between lo and hi, and the fine counts of the bins holding lo and hi
// below them. Sums are taken eight coarse bins at a time in vector registers
// and moments relative to the first bin, so they fit 32 bits. Fine counts
// are kept per column and per group of 16 columns (16-bit counts: a column
// holds fewer than 2048 samples): a coarse bin's window counts
// are brought up to date by the columns that entered and left it, or summed
// afresh from whole groups and the columns at the ends. The arithmetic is
// the reference's integers, so the result is the same bit for bit.

#if defined(BRIVALO_PREFIX_RANK)
#pragma GCC push_options
#pragma GCC target("avx2")

namespace {

// Lane i of the result: the sum of the lanes of v[i].
inline __m256i sumEach(const __m256i v[8])
{
    const __m256i a01 = _mm256_hadd_epi32(v[0], v[1]), a23 = _mm256_hadd_epi32(v[2], v[3]);
    const __m256i a45 = _mm256_hadd_epi32(v[4], v[5]), a67 = _mm256_hadd_epi32(v[6], v[7]);
    const __m256i b0 = _mm256_hadd_epi32(a01, a23), b1 = _mm256_hadd_epi32(a45, a67);
    return _mm256_add_epi32(_mm256_permute2x128_si256(b0, b1, 0x20), _mm256_permute2x128_si256(b0, b1, 0x31));
}

// Per lane: count and first moment (offsets i) of the values i < r of one
// coarse bin.
inline void lowSums(const int32_t* f, const fastTables_t& t, int r, __m256i* count, __m256i* moment)
{
    const __m256i m0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(t.lowMask[r]));
    const __m256i m1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(t.lowMask[r] + 8));
    const __m256i a0 = _mm256_and_si256(_mm256_load_si256(reinterpret_cast<const __m256i*>(f)), m0);
    const __m256i a1 = _mm256_and_si256(_mm256_load_si256(reinterpret_cast<const __m256i*>(f + 8)), m1);
    const __m256i i0 = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
    const __m256i i1 = _mm256_setr_epi32(8, 9, 10, 11, 12, 13, 14, 15);
    *count = _mm256_add_epi32(a0, a1);
    *moment = _mm256_add_epi32(_mm256_mullo_epi32(a0, i0), _mm256_mullo_epi32(a1, i1));
}

// Per lane: samples in coarse bins below k (low end, *fromTop false) or from
// k on (*fromTop true), whichever end is nearer.
inline __m256i coarseBelow(const windowHist_t& h, int k, bool* fromTop)
{
    const __m256i iota = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
    const __m256i kv = _mm256_set1_epi32(k);
    __m256i acc = _mm256_setzero_si256();
    const bool low = k <= coarseBins / 2;
    *fromTop = !low;
    const int g0 = low ? 0 : (k & ~7);
    const int g1 = low ? k : coarseBins;
    for (int g = g0; g < g1; g += 8) {
        const __m256i idx = _mm256_add_epi32(iota, _mm256_set1_epi32(g));
        __m256i live = _mm256_cmpgt_epi32(kv, idx);
        if (!low)
            live = _mm256_xor_si256(live, _mm256_set1_epi32(-1));
        acc = _mm256_add_epi32(acc, _mm256_and_si256(_mm256_load_si256(reinterpret_cast<const __m256i*>(h.coarse + g)), live));
    }
    return acc;
}

// Per lane, over the coarse bins kl..kh-1: their sample count and the sum of
// (value - 16 kl) over their samples.
inline void rangeSums(const windowHist_t& h, int kl, int kh, __m256i* count, __m256i* offsets)
{
    const __m256i iota = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
    const __m256i lo = _mm256_set1_epi32(kl - 1), hi = _mm256_set1_epi32(kh);
    const __m256i base = _mm256_set1_epi32(kl);
    __m256i c = _mm256_setzero_si256(), d = _mm256_setzero_si256();
    for (int g = kl & ~7; g < kh; g += 8) {
        const __m256i k = _mm256_add_epi32(iota, _mm256_set1_epi32(g));
        const __m256i live = _mm256_and_si256(_mm256_cmpgt_epi32(k, lo), _mm256_cmpgt_epi32(hi, k));
        const __m256i cv = _mm256_and_si256(_mm256_load_si256(reinterpret_cast<const __m256i*>(h.coarse + g)), live);
        const __m256i mv = _mm256_and_si256(_mm256_load_si256(reinterpret_cast<const __m256i*>(h.moment + g)), live);
        c = _mm256_add_epi32(c, cv);
        d = _mm256_add_epi32(d, _mm256_add_epi32(_mm256_mullo_epi32(cv, _mm256_slli_epi32(_mm256_sub_epi32(k, base), 4)), mv));
    }
    *count = c;
    *offsets = d;
}

// Inclusive prefix sums of the eight lanes.
inline __m256i scanLanes(__m256i x)
{
    x = _mm256_add_epi32(x, _mm256_slli_si256(x, 4));
    x = _mm256_add_epi32(x, _mm256_slli_si256(x, 8));
    const __m256i low = _mm256_shuffle_epi32(x, 0xff); // lane 3 of each half
    return _mm256_add_epi32(x, _mm256_permute2x128_si256(low, low, 0x08));
}

// pc[i] and pv[i], i = 0..kmax-kmin: over the bins kmin..kmin+i-1, their
// counts, and the sum of (value - 16 kmin) over their samples modulo 2^32
// (the differences callers take are below 2^31). Eight bins at a time; may
// write up to seven entries past kmax - kmin.
inline void binPrefix(const windowHist_t& h, int kmin, int kmax, int32_t* pc, uint32_t* pv)
{
    const __m256i iota = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
    const __m256i end = _mm256_set1_epi32(kmax), base = _mm256_set1_epi32(kmin);
    const __m256i last = _mm256_set1_epi32(7);
    __m256i carryC = _mm256_setzero_si256(), carryV = _mm256_setzero_si256();
    pc[0] = 0;
    pv[0] = 0;
    for (int k = kmin; k < kmax; k += 8) {
        const __m256i idx = _mm256_add_epi32(iota, _mm256_set1_epi32(k));
        // Lanes from kmax on are zero; the loads stay inside the histogram
        // (the moments follow the counts, the sample count the moments).
        const __m256i live = _mm256_cmpgt_epi32(end, idx);
        const __m256i c = _mm256_and_si256(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(h.coarse + k)), live);
        const __m256i m = _mm256_and_si256(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(h.moment + k)), live);
        const __m256i v = _mm256_add_epi32(_mm256_mullo_epi32(c, _mm256_slli_epi32(_mm256_sub_epi32(idx, base), 4)), m);
        const __m256i sc = _mm256_add_epi32(scanLanes(c), carryC);
        const __m256i sv = _mm256_add_epi32(scanLanes(v), carryV);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(pc + (k - kmin) + 1), sc);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(pv + (k - kmin) + 1), sv);
        carryC = _mm256_permutevar8x32_epi32(sc, last);
        carryV = _mm256_permutevar8x32_epi32(sv, last);
    }
}

// Sixteen counts held in two registers while a bin is summed.
struct binAcc_t {
    __m256i lo, hi;

    void load(const int32_t* f)
    {
        lo = _mm256_load_si256(reinterpret_cast<const __m256i*>(f));
        hi = _mm256_load_si256(reinterpret_cast<const __m256i*>(f + 8));
    }
    void clear() { lo = hi = _mm256_setzero_si256(); }
    void store(int32_t* f) const
    {
        _mm256_store_si256(reinterpret_cast<__m256i*>(f), lo);
        _mm256_store_si256(reinterpret_cast<__m256i*>(f + 8), hi);
    }
    // += sixteen 16-bit column counts.
    void addColumn(const uint16_t* c)
    {
        const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(c));
        lo = _mm256_add_epi32(lo, _mm256_cvtepu16_epi32(_mm256_castsi256_si128(v)));
        hi = _mm256_add_epi32(hi, _mm256_cvtepu16_epi32(_mm256_extracti128_si256(v, 1)));
    }
    // += sixteen 16-bit group counts (below 16 * 2048).
    void addGroup(const uint16_t* g) { addColumn(g); }
    // += in - out; column counts are below 2^15, so the 16-bit difference is exact.
    void moveColumn(const uint16_t* in, const uint16_t* out)
    {
        const __m256i d = _mm256_sub_epi16(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(in)),
                                           _mm256_loadu_si256(reinterpret_cast<const __m256i*>(out)));
        lo = _mm256_add_epi32(lo, _mm256_cvtepi16_epi32(_mm256_castsi256_si128(d)));
        hi = _mm256_add_epi32(hi, _mm256_cvtepi16_epi32(_mm256_extracti128_si256(d, 1)));
    }
};

// dst[k] += in[k] - out[k] over n values (n a multiple of 8).
inline void slideBins(int32_t* dst, const int32_t* in, const int32_t* out, int n)
{
    for (int k = 0; k < n; k += 8) {
        __m256i* d = reinterpret_cast<__m256i*>(dst + k);
        const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + k));
        const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(out + k));
        _mm256_store_si256(d, _mm256_add_epi32(_mm256_load_si256(d), _mm256_sub_epi32(a, b)));
    }
}

// The same from 16-bit column sums: their differences fit 16 bits.
inline void slideBins(int32_t* dst, const int16_t* in, const int16_t* out, int n)
{
    for (int k = 0; k < n; k += 16) {
        const __m256i d = _mm256_sub_epi16(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + k)),
                                           _mm256_loadu_si256(reinterpret_cast<const __m256i*>(out + k)));
        __m256i* a = reinterpret_cast<__m256i*>(dst + k);
        _mm256_store_si256(a, _mm256_add_epi32(_mm256_load_si256(a), _mm256_cvtepi16_epi32(_mm256_castsi256_si128(d))));
        _mm256_store_si256(a + 1,
                           _mm256_add_epi32(_mm256_load_si256(a + 1), _mm256_cvtepi16_epi32(_mm256_extracti128_si256(d, 1))));
    }
}

constexpr int groupColumns = 16;


// finishRank's quotient from the reciprocals of span and T, corrected to the
// exact floor: n and span * T are below 2^53 and the quotient at most 65535,
// so the product's few rounding errors leave it off by at most one.
inline int finishRankQuick(int64_t num, int64_t span, int64_t T, double invSpan, double invT)
{
    if (T <= 0)
        return 0;
    const int64_t n = num * 65535, d = span * T;
    int64_t q = int64_t(double(n) * invSpan * invT);
    const int64_t r = n - q * d;
    if (r < 0)
        --q;
    else if (r >= d)
        ++q;
    return int(std::clamp<int64_t>(q, 0, 65535));
}

// ---------------------------------------------------------------- prefix sums, AVX-512 window step
//
// The window step of the prefix-sum method with stride 2, sixteen lanes
// wide: the coarse slide a chunk of sixteen bins per register, a fine bin per
// register, the partial-bin sums of a window's four pixels reduced together,
// and the pixels' integer sums and quick division four lanes at a time. The
// same integers and the same double operations as the AVX2 form, so the same
// result.

// Sixteen 16-bit column counts.
inline __m256i loadColumn(const uint16_t* p)
{
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}

// What the window step reads of the strip's state.
struct prefixState_t {
    windowHist_t* win = nullptr;
    int* valid = nullptr;
    const uint16_t* colFine = nullptr;
    const uint16_t* groups = nullptr;
    const int16_t* colCoarse = nullptr;
    const uint8_t* chunkFirst = nullptr;
    const uint8_t* chunkLast = nullptr;
    const int* image = nullptr;
    const fastTables_t* tab = nullptr;
    const double* invSpan = nullptr;
    const uint16_t* src = nullptr;
    uint16_t* dst = nullptr;
    size_t coarseStride = 0;
    int columnsMax = 0, groupsMax = 0, J = 0, freshCost = 0;
    int W = 0, H = 0;
    int64_t bandRows = 0;
};

#define BRIVALO_WIDE_TARGET __attribute__((target("avx512f,avx512vl,avx512bw,avx512dq,avx2")))

// Lane i: the sum of the lanes of v[4 (i mod 4) + i / 4].
BRIVALO_WIDE_TARGET inline __m512i sumSixteen(const __m512i v[16])
{
    __m512i s1[8], s2[4], s3[2];
    for (int i = 0; i < 8; ++i)
        s1[i] = _mm512_add_epi32(_mm512_shuffle_i64x2(v[2 * i], v[2 * i + 1], 0x44),
                                 _mm512_shuffle_i64x2(v[2 * i], v[2 * i + 1], 0xee));
    for (int i = 0; i < 4; ++i)
        s2[i] = _mm512_add_epi32(_mm512_shuffle_i64x2(s1[2 * i], s1[2 * i + 1], 0x88),
                                 _mm512_shuffle_i64x2(s1[2 * i], s1[2 * i + 1], 0xdd));
    for (int i = 0; i < 2; ++i)
        s3[i] = _mm512_add_epi32(_mm512_unpacklo_epi64(s2[2 * i], s2[2 * i + 1]),
                                 _mm512_unpackhi_epi64(s2[2 * i], s2[2 * i + 1]));
    const __m512 a = _mm512_castsi512_ps(s3[0]), b = _mm512_castsi512_ps(s3[1]);
    return _mm512_add_epi32(_mm512_castps_si512(_mm512_shuffle_ps(a, b, 0x88)),
                            _mm512_castps_si512(_mm512_shuffle_ps(a, b, 0xdd)));
}

// The fine counts of coarse bin k brought to block step q (the AVX2 form's
// ensure, a bin per register), and returned: a masked read of what was just
// stored would wait for the store.
BRIVALO_WIDE_TARGET inline __m512i ensureWide(const prefixState_t& c, int k, int q)
{
    const int from = c.valid[k];
    int32_t* f = c.win->fine + (k << 4);
    const uint16_t* bin = c.colFine + size_t(k) * c.columnsMax * 16;
    const int J = c.J;
    // Up to date or one or two steps behind (most calls): two steps taken,
    // each masked off when not due, so no branch depends on the count.
    if (unsigned(q - from) <= 2u) {
        const int s1 = std::min(from + 1, q), s2 = std::min(from + 2, q);
        auto delta = [bin, J](int s) __attribute__((always_inline)) {
            return _mm512_cvtepi16_epi32(
                _mm256_sub_epi16(loadColumn(bin + size_t(s + J) * 16), loadColumn(bin + size_t(std::max(s - 1, 0)) * 16)));
        };
        __m512i acc = _mm512_load_si512(f);
        acc = _mm512_mask_add_epi32(acc, __mmask16(-int(from < q)), acc, delta(s1));
        acc = _mm512_mask_add_epi32(acc, __mmask16(-int(from + 2 == q)), acc, delta(s2));
        _mm512_store_si512(f, acc);
        c.valid[k] = q;
        return acc;
    }
    __m512i acc;
    if (2 * (q - from) <= c.freshCost) {
        acc = _mm512_load_si512(f);
        for (int s = from + 1; s <= q; ++s)
            acc = _mm512_add_epi32(
                acc, _mm512_cvtepi16_epi32(_mm256_sub_epi16(loadColumn(bin + size_t(s + J) * 16), loadColumn(bin + size_t(s - 1) * 16))));
    } else {
        acc = _mm512_setzero_si512();
        const int m1 = q + J + 1;
        const int g0 = (q + groupColumns - 1) / groupColumns, g1 = m1 / groupColumns;
        int m = q;
        if (g0 < g1) {
            const uint16_t* gb = c.groups + size_t(k) * c.groupsMax * 16;
            for (; m < g0 * groupColumns; ++m)
                acc = _mm512_add_epi32(acc, _mm512_cvtepu16_epi32(loadColumn(bin + size_t(m) * 16)));
            for (int g = g0; g < g1; ++g)
                acc = _mm512_add_epi32(acc, _mm512_cvtepu16_epi32(loadColumn(gb + size_t(g) * 16)));
            m = g1 * groupColumns;
        }
        for (; m < m1; ++m)
            acc = _mm512_add_epi32(acc, _mm512_cvtepu16_epi32(loadColumn(bin + size_t(m) * 16)));
    }
    _mm512_store_si512(f, acc);
    c.valid[k] = q;
    return acc;
}

// coarseBelow summed: samples in coarse bins below k, counted from the
// nearer end (the four chunks of sixteen bins of one half, masked), with no
// branch on k.
BRIVALO_WIDE_TARGET inline int32_t coarseBelowWide(const windowHist_t& h, int k)
{
    const bool low = k <= coarseBins / 2;
    const int g0 = low ? 0 : coarseBins / 2;
    const __m512i kv = _mm512_set1_epi32(k);
    // Lanes below k (low half) or from k on (high half).
    const __mmask16 flip = low ? 0 : 0xffff;
    __m512i acc = _mm512_setzero_si512();
    for (int g = 0; g < coarseBins / 2; g += 16) {
        const __m512i idx = _mm512_add_epi32(_mm512_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15),
                                             _mm512_set1_epi32(g0 + g));
        const __mmask16 live = _mm512_cmplt_epi32_mask(idx, kv) ^ flip;
        acc = _mm512_add_epi32(acc, _mm512_maskz_load_epi32(live, h.coarse + g0 + g));
    }
    const __m256i a = _mm256_add_epi32(_mm512_castsi512_si256(acc), _mm512_castsi512_si256(_mm512_shuffle_i64x2(acc, acc, 0xee)));
    __m128i b = _mm_add_epi32(_mm256_castsi256_si128(a), _mm256_extracti128_si256(a, 1));
    b = _mm_add_epi32(b, _mm_shuffle_epi32(b, 0x4e));
    b = _mm_add_epi32(b, _mm_shuffle_epi32(b, 0xb1));
    const int32_t sum = _mm_cvtsi128_si32(b);
    return low ? sum : int32_t(h.count - sum);
}

// Inclusive prefix sums of the sixteen lanes.
BRIVALO_WIDE_TARGET inline __m512i scanSixteen(__m512i x)
{
    const __m512i zero = _mm512_setzero_si512();
    x = _mm512_add_epi32(x, _mm512_alignr_epi32(x, zero, 15));
    x = _mm512_add_epi32(x, _mm512_alignr_epi32(x, zero, 14));
    x = _mm512_add_epi32(x, _mm512_alignr_epi32(x, zero, 12));
    return _mm512_add_epi32(x, _mm512_alignr_epi32(x, zero, 8));
}

// binPrefix sixteen bins at a time; may write up to 31 entries past
// kmax - kmin.
BRIVALO_WIDE_TARGET inline void binPrefixWide(const windowHist_t& h, int kmin, int kmax, int32_t* pc, uint32_t* pv)
{
    const __m512i iota = _mm512_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
    const __m512i last = _mm512_set1_epi32(15);
    __m512i carryC = _mm512_setzero_si512(), carryV = _mm512_setzero_si512();
    pc[0] = 0;
    pv[0] = 0;
    // The first two chunks always (masked): most windows need one or two.
    const int kend = std::max(kmax, kmin + 32);
    for (int k = kmin; k < kend; k += 16) {
        const __m512i idx = _mm512_add_epi32(iota, _mm512_set1_epi32(k));
        const __mmask16 live = _mm512_cmplt_epi32_mask(idx, _mm512_set1_epi32(kmax));
        const __m512i c = _mm512_maskz_loadu_epi32(live, h.coarse + k);
        const __m512i m = _mm512_maskz_loadu_epi32(live, h.moment + k);
        const __m512i v = _mm512_add_epi32(_mm512_mullo_epi32(c, _mm512_slli_epi32(_mm512_sub_epi32(idx, _mm512_set1_epi32(kmin)), 4)), m);
        const __m512i sc = _mm512_add_epi32(scanSixteen(c), carryC);
        const __m512i sv = _mm512_add_epi32(scanSixteen(v), carryV);
        _mm512_storeu_si512(pc + (k - kmin) + 1, sc);
        _mm512_storeu_si512(pv + (k - kmin) + 1, sv);
        carryC = _mm512_permutexvar_epi32(last, sc);
        carryV = _mm512_permutexvar_epi32(last, sv);
    }
}

// One window of the block at step q, centre columns x, x + 1 and rows y, y + 1.
BRIVALO_WIDE_TARGET void prefixWindowWide(const prefixState_t& c, int q, int64_t x, int y)
{
    windowHist_t& win = *c.win;
    if (q > 0) {
        const int in = q + c.J, out = q - 1;
        const int16_t* ci = c.colCoarse + size_t(in) * c.coarseStride;
        const int16_t* co = c.colCoarse + size_t(out) * c.coarseStride;
        const int c0 = std::min(c.chunkFirst[in], c.chunkFirst[out]);
        const int c1 = std::max(c.chunkLast[in], c.chunkLast[out]);
        for (int ch = c0; ch <= c1; ++ch) {
            const int k0 = 16 * ch;
            for (int part = 0; part < 2; ++part) {
                const int o = part * coarseBins + k0;
                int32_t* d = (part ? win.moment : win.coarse) + k0;
                const __m256i delta = _mm256_sub_epi16(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(ci + o)),
                                                       _mm256_loadu_si256(reinterpret_cast<const __m256i*>(co + o)));
                _mm512_store_si512(d, _mm512_add_epi32(_mm512_load_si512(d), _mm512_cvtepi16_epi32(delta)));
            }
        }
        win.count += (c.image[in] >= 0 ? c.bandRows : 0) - (c.image[out] >= 0 ? c.bandRows : 0);
    }
    const int64_t T = win.count;
    const double invT = T > 0 ? 1.0 / double(T) : 0.0;
    const fastTables_t& tab = *c.tab;

    // The window's pixels; missing ones (image edges) repeat the first.
    int64_t idx[4];
    alignas(16) int32_t lo[4], hi[4], kl[4], kh[4];
    int n = 0;
    int kmin = coarseBins - 1, kmax = 0;
    for (int j = 0; j < 2 && y + j < c.H; ++j)
        for (int i = 0; i < 2 && x + i < c.W; ++i) {
            idx[n] = int64_t(y + j) * c.W + x + i;
            const int v = sampleValue(c.src, idx[n]);
            const int a = tab.a[v];
            lo[n] = std::max(v - a, 0);
            hi[n] = std::min(v + a / 2, fineBins - 1);
            kl[n] = lo[n] >> 4;
            kh[n] = hi[n] >> 4;
            kmin = std::min(kmin, kl[n]);
            kmax = std::max(kmax, kh[n]);
            ++n;
        }
    for (int e = n; e < 4; ++e) {
        lo[e] = lo[0];
        hi[e] = hi[0];
        kl[e] = kl[0];
        kh[e] = kh[0];
    }
    const int32_t base = coarseBelowWide(win, kmin);
    alignas(64) int32_t pc[coarseBins + 33];
    alignas(64) uint32_t pv[coarseBins + 33];
    binPrefixWide(win, kmin, kmax, pc, pv);

    // Counts and moments of the values below lo and hi in their coarse bins:
    // rows in the order sumSixteen takes them, so lanes 0-3 hold the low
    // counts, 4-7 the high counts, 8-11 the low moments, 12-15 the high ones.
    __m512i rows[16];
    const __m512i iota = _mm512_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
    for (int e = 0; e < 4; ++e) {
        const int rl = lo[e] & 15, rh = hi[e] & 15;
        __m512i fl = _mm512_setzero_si512(), fh = _mm512_setzero_si512();
        if (e < n && rl)
            fl = _mm512_maskz_mov_epi32(__mmask16((1u << rl) - 1), ensureWide(c, kl[e], q));
        if (e < n && rh)
            fh = _mm512_maskz_mov_epi32(__mmask16((1u << rh) - 1), ensureWide(c, kh[e], q));
        // Lane L of the sum holds row 4 (L mod 4) + L / 4.
        rows[4 * e] = fl;
        rows[4 * e + 1] = fh;
        rows[4 * e + 2] = _mm512_mullo_epi32(fl, iota);
        rows[4 * e + 3] = _mm512_mullo_epi32(fh, iota);
    }
    const __m512i sums = sumSixteen(rows);
    const __m256i cl = _mm256_cvtepi32_epi64(_mm512_castsi512_si128(sums));
    const __m256i ch = _mm256_cvtepi32_epi64(_mm512_extracti32x4_epi32(sums, 1));
    const __m256i ml = _mm256_cvtepi32_epi64(_mm512_extracti32x4_epi32(sums, 2));
    const __m256i mh = _mm256_cvtepi32_epi64(_mm512_extracti32x4_epi32(sums, 3));

    const __m128i klv = _mm_load_si128(reinterpret_cast<const __m128i*>(kl));
    const __m128i khv = _mm_load_si128(reinterpret_cast<const __m128i*>(kh));
    const __m128i lov = _mm_load_si128(reinterpret_cast<const __m128i*>(lo));
    const __m128i hiv = _mm_load_si128(reinterpret_cast<const __m128i*>(hi));
    const __m128i il = _mm_sub_epi32(klv, _mm_set1_epi32(kmin)), ih = _mm_sub_epi32(khv, _mm_set1_epi32(kmin));
    const __m128i pcl = _mm_i32gather_epi32(pc, il, 4), pch = _mm_i32gather_epi32(pc, ih, 4);
    const __m128i pvl = _mm_i32gather_epi32(reinterpret_cast<const int*>(pv), il, 4);
    const __m128i pvh = _mm_i32gather_epi32(reinterpret_cast<const int*>(pv), ih, 4);
    const __m128i below32 = _mm_add_epi32(_mm_set1_epi32(base), pcl);
    const __m128i rc32 = _mm_sub_epi32(pch, pcl);
    // 32-bit wrap-around, as the AVX2 form's unsigned sums.
    const __m128i rd32 = _mm_sub_epi32(_mm_sub_epi32(pvh, pvl), _mm_mullo_epi32(_mm_slli_epi32(il, 4), rc32));
    const __m256i below = _mm256_cvtepi32_epi64(below32);
    const __m256i rc = _mm256_cvtepi32_epi64(rc32);
    const __m256i rd = _mm256_cvtepu32_epi64(rd32);
    const __m256i cLo = _mm256_add_epi64(below, cl);
    const __m256i cHi = _mm256_add_epi64(_mm256_add_epi64(below, rc), ch);
    const __m256i width16 = _mm256_cvtepi32_epi64(_mm_slli_epi32(_mm_sub_epi32(khv, klv), 4));
    const __m256i rel = _mm256_sub_epi64(_mm256_add_epi64(_mm256_add_epi64(rd, _mm256_mul_epi32(width16, ch)), mh), ml);
    const __m256i span = _mm256_cvtepi32_epi64(_mm_sub_epi32(hiv, lov));
    const __m256i fromB = _mm256_cvtepi32_epi64(_mm_sub_epi32(hiv, _mm_slli_epi32(klv, 4)));
    // Products of values below 2^31 each: the signed 32 x 32 -> 64-bit multiply.
    const __m256i num = _mm256_sub_epi64(
        _mm256_add_epi64(_mm256_mul_epi32(span, cLo), _mm256_mul_epi32(fromB, _mm256_sub_epi64(cHi, cLo))), rel);
    // finishRankQuick, four lanes.
    const __m256i nn = _mm256_sub_epi64(_mm256_slli_epi64(num, 16), num);
    const __m256i d = _mm256_mullo_epi64(span, _mm256_set1_epi64x(T));
    const __m256d is = _mm256_i64gather_pd(c.invSpan, span, 8);
    __m256i qv = _mm256_cvttpd_epi64(_mm256_mul_pd(_mm256_mul_pd(_mm256_cvtepi64_pd(nn), is), _mm256_set1_pd(invT)));
    const __m256i r = _mm256_sub_epi64(nn, _mm256_mullo_epi64(qv, d));
    qv = _mm256_add_epi64(qv, _mm256_cmpgt_epi64(_mm256_setzero_si256(), r));
    qv = _mm256_sub_epi64(qv, _mm256_xor_si256(_mm256_cmpgt_epi64(d, r), _mm256_set1_epi64x(-1)));
    qv = _mm256_min_epi64(_mm256_max_epi64(qv, _mm256_setzero_si256()), _mm256_set1_epi64x(65535));
    alignas(32) int64_t out[4];
    _mm256_store_si256(reinterpret_cast<__m256i*>(out), qv);
    for (int e = 0; e < n; ++e)
        c.dst[idx[e]] = T > 0 ? uint16_t(out[e]) : 0;
}
} // namespace


// wide: the AVX-512 window step (stride 2).
bool tmrank::rankByPrefix(_localContrast_threadParams_t* p, const fastTables_t& tab, int t, int I, bool wide)
{
    const int W = p->width;
    const int H = p->height;
    const bool panorama = p->panorama;
    const int J = 2 * I / t; // window columns - 1
    const int64_t x0 = p->first + (t - p->first % t) % t;
    const int64_t end = std::min<int64_t>(p->end, W);
    if (x0 >= end)
        return true;
    const int64_t sampled = (end - x0 + t - 1) / t;
    const int blockMax = int(std::min<int64_t>(sampled, prefixBlock(J)));
    const int columnsMax = blockMax + J;
    const int groupsMax = (columnsMax + groupColumns - 1) / groupColumns;
    // Coarse counts, then moments, per column as 16-bit sums: a window holds
    // fewer than 2^22 samples and at least as many columns as band rows, so a
    // column holds fewer than 2048 samples and its moments stay below 15 * 2048.
    const size_t coarseStride = size_t(coarseBins) * 2;

    std::unique_ptr<uint16_t[]> colFine(new (std::nothrow) uint16_t[size_t(columnsMax) * fineBins]);
    std::unique_ptr<uint16_t[]> groupFine(new (std::nothrow) uint16_t[size_t(groupsMax) * fineBins + 16]);
    std::unique_ptr<int16_t[]> colCoarse(new (std::nothrow) int16_t[size_t(columnsMax) * coarseStride]);
    std::unique_ptr<int[]> image(new (std::nothrow) int[size_t(columnsMax)]);
    // Per column, a range of 16-bin chunks outside which its coarse counts
    // are zero (empty when first > last): the window's slide reads only
    // those. Sample values grow the range; it is made tight again every few
    // row steps.
    std::unique_ptr<uint8_t[]> chunkFirst(new (std::nothrow) uint8_t[size_t(columnsMax)]);
    std::unique_ptr<uint8_t[]> chunkLast(new (std::nothrow) uint8_t[size_t(columnsMax)]);
    std::unique_ptr<windowHist_t> top(new (std::nothrow) windowHist_t);
    std::unique_ptr<windowHist_t> win(new (std::nothrow) windowHist_t);
    if (!colFine || !groupFine || !colCoarse || !image || !chunkFirst || !chunkLast || !top || !win) {
        logMessage("%s: failed to allocate memory\n", "_localContrast");
        return false;
    }
    // 32-byte aligned group rows.
    uint16_t* groups = groupFine.get();
    while (reinterpret_cast<uintptr_t>(groups) % 32)
        ++groups;
    // Block step at which the fine counts of a coarse bin are exact; a row
    // starts with none (the first window keeps no fine counts).
    int valid[coarseBins];
    constexpr int unknown = -(1 << 28);
    double invSpan[fineBins];
    invSpan[0] = 0.0;
    for (int d = 1; d < fineBins; ++d)
        invSpan[d] = 1.0 / d;
    // Summing a bin afresh reads about this many column or group rows.
    const int freshCost = (J + 1) / groupColumns + groupColumns;
    wide = wide && t == 2;
    prefixState_t state;
    state.win = win.get();
    state.valid = valid;
    state.colFine = colFine.get();
    state.groups = groups;
    state.colCoarse = colCoarse.get();
    state.chunkFirst = chunkFirst.get();
    state.chunkLast = chunkLast.get();
    state.image = image.get();
    state.tab = &tab;
    state.invSpan = invSpan;
    state.src = p->src;
    state.dst = p->dst;
    state.coarseStride = coarseStride;
    state.columnsMax = columnsMax;
    state.groupsMax = groupsMax;
    state.J = J;
    state.freshCost = freshCost;
    state.W = W;
    state.H = H;

    // Inlined where a pixel needs it: the call kept its state in memory.
    auto ensure = [&](int k, int q) __attribute__((always_inline)) {
        const int from = valid[k];
        if (from == q)
            return;
        int32_t* f = win->fine + (k << 4);
        const uint16_t* bin = colFine.get() + size_t(k) * columnsMax * 16;
        binAcc_t acc;
        if (2 * (q - from) <= freshCost) {
            acc.load(f);
            for (int s = from + 1; s <= q; ++s)
                acc.moveColumn(bin + size_t(s + J) * 16, bin + size_t(s - 1) * 16);
        } else {
            acc.clear();
            const int m1 = q + J + 1;
            const int g0 = (q + groupColumns - 1) / groupColumns, g1 = m1 / groupColumns;
            if (g0 < g1) {
                const uint16_t* gb = groups + size_t(k) * groupsMax * 16;
                for (int m = q; m < g0 * groupColumns; ++m)
                    acc.addColumn(bin + size_t(m) * 16);
                for (int g = g0; g < g1; ++g)
                    acc.addGroup(gb + size_t(g) * 16);
                for (int m = g1 * groupColumns; m < m1; ++m)
                    acc.addColumn(bin + size_t(m) * 16);
            } else {
                for (int m = q; m < m1; ++m)
                    acc.addColumn(bin + size_t(m) * 16);
            }
        }
        acc.store(f);
        valid[k] = q;
    };

    // The pixels of one window (stride 2): the coarse sums between their
    // lowest and highest bins formed once, as prefix sums.
    auto sharedWindow = [&](int q, int64_t x, int y, double invT) {
        int64_t idx[4];
        int val[4], lo[4], hi[4], n = 0;
        int kmin = coarseBins - 1, kmax = 0;
        for (int j = 0; j < 2 && y + j < H; ++j)
            for (int i = 0; i < 2 && x + i < W; ++i) {
                idx[n] = int64_t(y + j) * W + x + i;
                const int v = val[n] = sampleValue(p->src, idx[n]);
                const int a = tab.a[v];
                lo[n] = std::max(v - a, 0);
                hi[n] = std::min(v + a / 2, fineBins - 1);
                kmin = std::min(kmin, lo[n] >> 4);
                kmax = std::max(kmax, hi[n] >> 4);
                ++n;
            }
        bool fromTop;
        __m256i part[8];
        part[0] = coarseBelow(*win, kmin, &fromTop);
        for (int k = 1; k < 8; ++k)
            part[k] = _mm256_setzero_si256();
        alignas(32) int32_t sum[8];
        _mm256_store_si256(reinterpret_cast<__m256i*>(sum), sumEach(part));
        const int32_t base = fromTop ? int32_t(win->count - sum[0]) : sum[0];
        // Over bins kmin..k-1: counts and the sum of (value - 16 kmin).
        alignas(32) int32_t pc[coarseBins + 9];
        alignas(32) uint32_t pv[coarseBins + 9];
        binPrefix(*win, kmin, kmax, pc, pv);
        for (int e = 0; e < n; ++e) {
            int d = 0;
            while (d < e && val[d] != val[e])
                ++d;
            if (d < e) {
                p->dst[idx[e]] = p->dst[idx[d]];
                continue;
            }
            const int kl = lo[e] >> 4, kh = hi[e] >> 4;
            const int rl = lo[e] & 15, rh = hi[e] & 15;
            for (int k = 0; k < 4; ++k)
                part[k] = _mm256_setzero_si256();
            if (rl) {
                ensure(kl, q);
                lowSums(win->fine + (kl << 4), tab, rl, &part[0], &part[1]);
            }
            if (rh) {
                ensure(kh, q);
                lowSums(win->fine + (kh << 4), tab, rh, &part[2], &part[3]);
            }
            _mm256_store_si256(reinterpret_cast<__m256i*>(sum), sumEach(part));
            const int32_t cl = sum[0], ml = sum[1], ch = sum[2], mh = sum[3];
            const int32_t below = base + pc[kl - kmin];
            const int64_t rc = pc[kh - kmin] - pc[kl - kmin];
            // Below 2^31, so the sums modulo 2^32 give it exactly.
            const int64_t rd = int64_t(pv[kh - kmin] - pv[kl - kmin] - uint32_t(16 * (kl - kmin)) * uint32_t(rc));
            const int b = kl << 4;
            const int64_t cLo = int64_t(below) + cl;
            const int64_t cHi = int64_t(below) + rc + ch;
            const int64_t rel = rd + int64_t(16 * (kh - kl)) * ch + mh - ml;
            const int64_t span = hi[e] - lo[e];
            const int64_t num = span * cLo + int64_t(hi[e] - b) * (cHi - cLo) - rel;
            p->dst[idx[e]] = uint16_t(finishRankQuick(num, span, win->count, invSpan[span], invT));
        }
    };

    for (int64_t bx = x0; bx < end;) {
        const int block = int(std::min<int64_t>(blockMax, (end - bx + t - 1) / t));
        const int columns = block + J;
        for (int m = 0; m < columns; ++m) {
            const int64_t c = bx - I + int64_t(m) * t;
            image[m] = panorama ? windowColumn(int(c), W, true) : (c >= 0 && c < W ? int(c) : -1);
        }
        int64_t bandRows = 0;
        auto change = [&](int m, int s, int sign) {
            if (sign > 0) {
                chunkFirst[m] = std::min<uint8_t>(chunkFirst[m], uint8_t(s >> 8));
                chunkLast[m] = std::max<uint8_t>(chunkLast[m], uint8_t(s >> 8));
            }
            colFine[(size_t(s >> 4) * columnsMax + m) * 16 + (s & 15)] += uint16_t(sign);
            groups[(size_t(s >> 4) * groupsMax + m / groupColumns) * 16 + (s & 15)] += uint16_t(sign);
            int16_t* cc = colCoarse.get() + size_t(m) * coarseStride;
            cc[s >> 4] += sign;
            cc[coarseBins + (s >> 4)] += sign * (s & 15);
            if (m <= J) {
                top->coarse[s >> 4] += sign;
                top->moment[s >> 4] += sign * (s & 15);
                top->count += sign;
            }
        };
        auto changeRow = [&](int row, int sign) {
            const uint16_t* line = p->src + int64_t(row) * W;
            for (int m = 0; m < columns; ++m)
                if (image[m] >= 0)
                    change(m, sampleValue(line, image[m]), sign);
            bandRows += sign;
        };
        // One row out and one in: columns whose two samples are equal stay,
        // and the window's sample count does not change.
        auto swapRows = [&](int outRow, int inRow) {
            const uint16_t* lineOut = p->src + int64_t(outRow) * W;
            const uint16_t* lineIn = p->src + int64_t(inRow) * W;
            uint16_t* const fineBase = colFine.get();
            uint16_t* const groupBase = groups;
            int16_t* const coarseBase = colCoarse.get();
            const int* const img = image.get();
            uint8_t* const first = chunkFirst.get();
            uint8_t* const last = chunkLast.get();
            const size_t binStride = size_t(columnsMax) * 16, groupStride = size_t(groupsMax) * 16;
            auto swapColumns = [&](int m0, int m1, int32_t* topCoarse, int32_t* topMoment) {
                for (int m = m0; m < m1; ++m) {
                    if (img[m] < 0)
                        continue;
                    const int so = sampleValue(lineOut, img[m]), si = sampleValue(lineIn, img[m]);
                    if (so == si)
                        continue;
                    const int ko = so >> 4, ki = si >> 4, ro = so & 15, ri = si & 15;
                    first[m] = std::min<uint8_t>(first[m], uint8_t(si >> 8));
                    last[m] = std::max<uint8_t>(last[m], uint8_t(si >> 8));
                    uint16_t* f = fineBase + size_t(m) * 16;
                    uint16_t* g = groupBase + size_t(m / groupColumns) * 16;
                    --f[ko * binStride + ro];
                    ++f[ki * binStride + ri];
                    --g[ko * groupStride + ro];
                    ++g[ki * groupStride + ri];
                    int16_t* cc = coarseBase + size_t(m) * coarseStride;
                    // Within one coarse bin its count stays.
                    --cc[ko];
                    ++cc[ki];
                    cc[coarseBins + ko] -= int16_t(ro);
                    cc[coarseBins + ki] += int16_t(ri);
                    if (topCoarse) {
                        --topCoarse[ko];
                        ++topCoarse[ki];
                        topMoment[ko] -= ro;
                        topMoment[ki] += ri;
                    }
                }
            };
            const int split = std::min(J + 1, columns);
            swapColumns(0, split, top->coarse, top->moment);
            swapColumns(split, columns, nullptr, nullptr);
        };

        for (int y = 0; y < H; y += t) {
            const int outRow = y - I - t, inRow = y + I;
            if (y > 0 && outRow >= 0 && outRow < H && inRow < H)
                swapRows(outRow, inRow);
            else
                moveRowBand(
                    y, H, I, t,
                    [&]() {
                        std::memset(colFine.get(), 0, size_t(columnsMax) * fineBins * sizeof(uint16_t));
                        std::memset(groups, 0, size_t(groupsMax) * fineBins * sizeof(uint16_t));
                        std::memset(colCoarse.get(), 0, size_t(columns) * coarseStride * sizeof(int16_t));
                        std::memset(chunkFirst.get(), coarseBins / 16, size_t(columnsMax));
                        std::memset(chunkLast.get(), 0, size_t(columnsMax));
                        top->clear();
                    },
                    changeRow);

            if ((y / t) % 32 == 31)
                for (int m = 0; m < columns; ++m) {
                    const int16_t* cc = colCoarse.get() + size_t(m) * coarseStride;
                    int c0 = coarseBins / 16, c1 = 0;
                    for (int c = 0; c < coarseBins / 16; ++c) {
                        const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(cc + 16 * c));
                        if (!_mm256_testz_si256(v, v)) {
                            c0 = std::min(c0, c);
                            c1 = c;
                        }
                    }
                    chunkFirst[m] = uint8_t(c0);
                    chunkLast[m] = uint8_t(c1);
                }
            std::memcpy(win->coarse, top->coarse, sizeof(win->coarse));
            std::memcpy(win->moment, top->moment, sizeof(win->moment));
            win->count = top->count;
            std::fill(std::begin(valid), std::end(valid), unknown);
            state.bandRows = bandRows;
            for (int q = 0; q < block; ++q) {
                if (wide) {
                    prefixWindowWide(state, q, bx + int64_t(q) * t, y);
                    continue;
                }
                if (q > 0) {
                    const int in = q + J, out = q - 1;
                    const int16_t* ci = colCoarse.get() + size_t(in) * coarseStride;
                    const int16_t* co = colCoarse.get() + size_t(out) * coarseStride;
                    const int c0 = std::min(chunkFirst[in], chunkFirst[out]);
                    const int c1 = std::max(chunkLast[in], chunkLast[out]);
                    if (c0 <= c1) {
                        const int k0 = 16 * c0, n = 16 * (c1 - c0 + 1);
                        slideBins(win->coarse + k0, ci + k0, co + k0, n);
                        slideBins(win->moment + k0, ci + coarseBins + k0, co + coarseBins + k0, n);
                    }
                    win->count += (image[in] >= 0 ? bandRows : 0) - (image[out] >= 0 ? bandRows : 0);
                }
                const int64_t x = bx + int64_t(q) * t;
                const double invT = win->count > 0 ? 1.0 / double(win->count) : 0.0;
                if (t == 2) {
                    sharedWindow(q, x, y, invT);
                    continue;
                }
                int lastV = -1, lastOut = 0; // pixels of one window with equal values
                for (int j = 0; j < t && y + j < H; ++j)
                    for (int i = 0; i < t && x + i < W; ++i) {
                        const int64_t idx = int64_t(y + j) * W + x + i;
                        const int v = sampleValue(p->src, idx);
                        if (v == lastV) {
                            p->dst[idx] = uint16_t(lastOut);
                            continue;
                        }
                        const int a = tab.a[v];
                        const int lo = std::max(v - a, 0);
                        const int hi = std::min(v + a / 2, fineBins - 1);
                        const int kl = lo >> 4, kh = hi >> 4;
                        const int rl = lo & 15, rh = hi & 15;
                        // Lanes: below kl, range count, range offsets, low-bin count and
                        // moment, high-bin count and moment; summed together at the end.
                        __m256i part[8];
                        bool fromTop;
                        part[0] = coarseBelow(*win, kl, &fromTop);
                        rangeSums(*win, kl, kh, &part[1], &part[2]);
                        part[3] = part[4] = part[5] = part[6] = part[7] = _mm256_setzero_si256();
                        if (rl) {
                            ensure(kl, q);
                            lowSums(win->fine + (kl << 4), tab, rl, &part[3], &part[4]);
                        }
                        if (rh) {
                            ensure(kh, q);
                            lowSums(win->fine + (kh << 4), tab, rh, &part[5], &part[6]);
                        }
                        alignas(32) int32_t sum[8];
                        _mm256_store_si256(reinterpret_cast<__m256i*>(sum), sumEach(part));
                        const int32_t below = fromTop ? int32_t(win->count - sum[0]) : sum[0];
                        const int32_t rc = sum[1], rd = sum[2], cl = sum[3], ml = sum[4], ch = sum[5], mh = sum[6];
                        // Relative to b = 16 kl: C(lo), C(hi) and the sum of (s - b) over lo <= s < hi.
                        const int b = kl << 4;
                        const int64_t cLo = int64_t(below) + cl;
                        const int64_t cHi = int64_t(below) + rc + ch;
                        const int64_t rel = int64_t(rd) + int64_t(16 * (kh - kl)) * ch + mh - ml;
                        const int64_t span = hi - lo;
                        const int64_t num = span * cLo + int64_t(hi - b) * (cHi - cLo) - rel;
                        lastV = v;
                        lastOut = finishRankQuick(num, span, win->count, invSpan[span], invT);
                        p->dst[idx] = uint16_t(lastOut);
                    }
            }
        }
        progressCurrent.fetch_add(uint64_t(t) * uint64_t(block));
        if (stopWorkersRequested.load() || breakRequested.load())
            break;
        bx += int64_t(block) * t;
    }
    return true;
}

#pragma GCC pop_options
#endif

// The soft local rank of the local-contrast planes: its tables, the
// reference method (one window histogram slid down each sampled column,
// every rank summed bin by bin), the choice among the faster methods by
// window size, and the plan that spreads a set of planes over the workers.
#include "core/tonemap/tmrank.h"

#include "app/globals.h"
#include "app/log.h"
#include "core/cpuforms.h"
#include "core/strips.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <exception>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

using namespace tmrank;

void tmrank::makeRankTables(rankTables_t* t, bool micro, bool halo)
{
    for (int v = 0; v < fineBins; ++v) {
        int a;
        if (micro) {
            a = v <= 1638 ? 80 : std::max(int((2047 - v) * 0.19559902200489), 40);
        } else {
            a = std::clamp(int(v * 0.2), 80, 320);
            if (v > 1638)
                a = std::max(int((2047 - v) * 0.0024449877750611247 * a), 40);
        }
        t->a[v] = a;
    }
    t->cut = fineBins;
    for (int d = 0; d < fineBins; ++d) {
        if (!halo) {
            t->w[d] = 1;
            continue;
        }
        const double x = d * 0.0004885197850512946;
        const double h = x < 0.03 ? 30.0 : 30.0 * std::exp(-333.3333333333333 * (x - 0.03) * (x - 0.03));
        const int th = int(h);
        t->w[d] = th < 2 ? 1 : th;
        if (th < 2 && t->cut == fineBins)
            t->cut = d;
    }
}

namespace {

// The sliding window's histogram: fine bins, coarse bins of 16 values and
// the sample count.
struct rankHist_t {
    int32_t fine[fineBins];
    int32_t coarse[coarseBins];
    int64_t count;

    void clear()
    {
        std::memset(fine, 0, sizeof(fine));
        std::memset(coarse, 0, sizeof(coarse));
        count = 0;
    }
    // Samples with values below u.
    int64_t below(int u) const
    {
        int64_t s = 0;
        const int cb = u >> 4;
        for (int k = 0; k < cb; ++k)
            s += coarse[k];
        for (int k = cb << 4; k < u; ++k)
            s += fine[k];
        return s;
    }
};

// Output for centre value v: trunc(S * 65535 / T), with S and T formed from
// exact integer sums (S * (hi - lo) and T are integers), so every way of
// counting gives the same result.
int rankValue(const rankHist_t& H, const rankTables_t& t, int v, bool halo)
{
    const int a = t.a[v];
    const int lo = std::max(v - a, 0);
    const int hi = std::min(v + a / 2, fineBins - 1);
    const int64_t span = hi - lo;
    int64_t num; // S * span
    int64_t T;
    if (!halo) {
        int64_t ramp = 0;
        for (int u = lo; u < hi; ++u)
            ramp += int64_t(H.fine[u]) * (hi - u);
        num = H.below(lo) * span + ramp;
        T = H.count;
    } else {
        const int c = t.cut;
        const int start = std::max(v - c, 0);
        const int b = 16 * (start / 16);
        const int64_t belowB = H.below(b);
        int64_t mid = 0;
        for (int u = b; u < lo; ++u)
            mid += int64_t(t.w[std::abs(u - v)]) * H.fine[u];
        int64_t ramp = 0;
        for (int u = lo; u < hi; ++u)
            ramp += int64_t(t.w[std::abs(u - v)]) * H.fine[u] * (hi - u);
        // Weighted samples lo..2047: weights are 1 from v + c on.
        const int wEnd = std::min(v + c, fineBins);
        int64_t tail = 0;
        for (int u = lo; u < wEnd; ++u)
            tail += int64_t(t.w[std::abs(u - v)]) * H.fine[u];
        if (wEnd < fineBins)
            tail += H.count - H.below(std::max(wEnd, lo));
        num = (belowB + mid) * span + ramp;
        T = belowB + mid + tail;
    }
    if (T <= 0)
        return 0;
    const int64_t out = num * 65535 / (span * T);
    return int(std::clamp<int64_t>(out, 0, 65535));
}

inline int samplingStride(const _localContrast_threadParams_t* p)
{
    return (p->micro && std::min(p->width, p->height) < 2000) ? 1 : 2;
}

// Per output block the sliding method adds and removes two rows of window
// samples, while the column method slides its coarse layer and brings the
// fine counts the sums read up to date: a few coarse bins without halo
// reduction, some thirty with it. Crossovers measured on 2 MP planes.
bool columnsCheaper(int t, int I, bool halo)
{
    const int samples = 2 * I / t + 1;
    return samples > (halo ? 40 : 24);
}

} // namespace

void localRankReference(_localContrast_threadParams_t* p)
{
    const int W = p->width;
    const int H = p->height;
    if (W <= 0 || H <= 0 || !p->src || !p->dst)
        return;
    const bool micro = p->micro;
    const bool halo = p->haloReduction;
    const int t = samplingStride(p);
    const int I = std::max(p->radius, 0);
    std::unique_ptr<rankTables_t> tables(new rankTables_t);
    makeRankTables(tables.get(), micro, halo);
    std::unique_ptr<rankHist_t> hist(new rankHist_t);
    std::vector<int> cols;
    cols.reserve(size_t(2 * I / t + 2));

    int64_t x = p->first + (t - p->first % t) % t;
    const int64_t end = std::min<int64_t>(p->end, W);
    for (; x < end; x += t) {
        windowColumns(cols, x, I, t, W, p->panorama);
        auto addRow = [&](int row, int sign) {
            const uint16_t* line = p->src + int64_t(row) * W;
            for (int c : cols) {
                const int v = sampleValue(line, c);
                hist->fine[v] += sign;
                hist->coarse[v >> 4] += sign;
            }
            hist->count += sign * int64_t(cols.size());
        };
        for (int y = 0; y < H; y += t) {
            moveRowBand(y, H, I, t, [&]() { hist->clear(); }, addRow);
            for (int j = 0; j < t && y + j < H; ++j) {
                for (int i = 0; i < t && x + i < W; ++i) {
                    const int64_t idx = int64_t(y + j) * W + x + i;
                    p->dst[idx] = uint16_t(rankValue(*hist, *tables, sampleValue(p->src, idx), halo));
                }
            }
        }
        progressCurrent.fetch_add(uint64_t(t));
        if (stopWorkersRequested.load() || breakRequested.load())
            break;
    }
}

namespace {

enum class rankMethod_t { sliding, columns, prefix };

bool prefixWideSupported()
{
#if defined(BRIVALO_PREFIX_WIDE)
    return hasAvx512();
#else
    return false;
#endif
}

bool haloWideSupported()
{
#if defined(BRIVALO_HALO_WIDE)
    return hasAvx512();
#else
    return false;
#endif
}

// Runs one of the faster methods; false, having written nothing, when it
// cannot give the reference's result. form: 0 the widest the processor has,
// 1 the narrower one (SSE2 sums, the AVX2 prefix sums), 2 AVX-512.
bool runFastRank(_localContrast_threadParams_t* p, rankMethod_t method, int form = 0)
{
    const int t = samplingStride(p);
    const int I = std::max(p->radius, 0);
    // A radius off the sampling grid (odd, with stride 2) removes rows it
    // never added, so counts go negative, and clipped windows change column
    // parity; only the reference reproduces that. The radii of the planes
    // are even.
    if (I % t != 0 || largestWindow(p, t, I) >= (int64_t(1) << 31) / 32)
        return false;
    std::unique_ptr<fastTables_t> tab(new fastTables_t);
    makeFastTables(tab.get(), p->micro, p->haloReduction);
    if (method != rankMethod_t::prefix) {
        if (form == 2 && !haloWideSupported())
            return false;
        tab->wideSums = form != 1 && haloWideSupported();
    }
    if (method == rankMethod_t::prefix) {
#if defined(BRIVALO_PREFIX_RANK)
        // Column counts are moved as 16-bit differences.
        const int64_t bandRows = largestWindow(p, t, I) / (2 * int64_t(I) / t + 1);
        // Moments relative to the lowest bin of a range are 32-bit sums (and
        // column sums fit 16 bits).
        if (p->haloReduction || bandRows > 32767 || largestWindow(p, t, I) >= (int64_t(1) << 31) / 512
            || !__builtin_cpu_supports("avx2"))
            return false;
        if (form == 0)
            form = prefixWideSupported() ? 2 : 1;
        if (form == 2 && !prefixWideSupported())
            return false;
        return rankByPrefix(p, *tab, t, I, form == 2);
#else
        return false;
#endif
    }
    if (method == rankMethod_t::columns) {
        // Column counts are 16-bit.
        const int64_t bandRows = largestWindow(p, t, I) / (2 * int64_t(I) / t + 1);
        if (bandRows > 65535)
            return false;
        return p->haloReduction ? rankByColumns<true>(p, *tab, t, I) : rankByColumns<false>(p, *tab, t, I);
    }
    if (p->haloReduction)
        rankBySliding<true>(p, *tab, t, I);
    else
        rankBySliding<false>(p, *tab, t, I);
    return true;
}

bool validStrip(const _localContrast_threadParams_t* p)
{
    return p->width > 0 && p->height > 0 && p->src && p->dst;
}

} // namespace

bool localRankColumns(_localContrast_threadParams_t* p)
{
    if (!validStrip(p))
        return true;
    return runFastRank(p, rankMethod_t::columns);
}

bool localRankSliding(_localContrast_threadParams_t* p)
{
    if (!validStrip(p))
        return true;
    return runFastRank(p, rankMethod_t::sliding);
}

bool localRankPrefix(_localContrast_threadParams_t* p)
{
    if (!validStrip(p))
        return true;
    return runFastRank(p, rankMethod_t::prefix);
}

bool localRankForm(_localContrast_threadParams_t* p, int method, int form)
{
    if ((form != 1 && form != 2) || method < 1 || method > 3)
        return false;
    if (!validStrip(p))
        return true;
    const rankMethod_t m = method == 1 ? rankMethod_t::sliding : (method == 2 ? rankMethod_t::columns : rankMethod_t::prefix);
    return runFastRank(p, m, form);
}

void _localContrast(_localContrast_threadParams_t* p)
{
    if (!validStrip(p))
        return;
    const int t = samplingStride(p);
    const int I = std::max(p->radius, 0);
    if (columnsCheaper(t, I, p->haloReduction)) {
        if (!p->haloReduction && runFastRank(p, rankMethod_t::prefix))
            return;
        if (runFastRank(p, rankMethod_t::columns))
            return;
    }
    if (runFastRank(p, rankMethod_t::sliding))
        return;
    localRankReference(p);
}

void localContrastRadii(int width, int height, int* k1, int* k2, int* k3)
{
    const int m = std::min(width, height);
    const int r1 = std::max(int(m * 0.11764705882352941), 10);
    const int r2 = std::max(int(m * 0.02), 8);
    const int r3 = std::max(int(m * 0.35714285714285715), 20);
    *k1 = r1 - r1 % 2;
    *k2 = r2 - r2 % 2;
    *k3 = r3 - r3 % 2;
}

namespace {

// n column strips of one plane.
void planeStrips(_localContrast_threadParams_t* params, int n, const uint16_t* src, uint16_t* dst, int width,
                 int height, int radius, bool panorama, bool micro, bool haloReduction)
{
    for (int k = 0; k < n; ++k) {
        _localContrast_threadParams_t& p = params[k];
        p.width = width;
        p.height = height;
        p.first = int64_t(k) * (width / n);
        p.end = k == n - 1 ? width : int64_t(k + 1) * (width / n);
        p.src = src;
        p.dst = dst;
        p.radius = radius;
        p.panorama = panorama;
        p.micro = micro;
        p.haloReduction = haloReduction;
    }
}

} // namespace

void localRankPlane(const uint16_t* src, uint16_t* dst, int width, int height, int radius, bool panorama,
                    bool micro, bool haloReduction, int threads)
{
    const int n = std::clamp(threads, 1, maxStripCount);
    _localContrast_threadParams_t params[maxStripCount];
    planeStrips(params, n, src, dst, width, height, radius, panorama, micro, haloReduction);
    runStrips(params, n, _localContrast);
}

namespace {

// Estimated time (about nanoseconds on a current core) of the column strips
// of one plane: every output window costs about the same, and every row
// step moves two samples in each column histogram a strip keeps (its own
// block of columns plus the window's J beside each block), which mostly
// miss the cache: with every thread at work, that is most of the time. The
// sliding method keeps no column histograms.
struct planeCost_t {
    int64_t rows = 0; // sampled rows
    int64_t sampled = 0; // sampled columns
    int J = 0; // window columns - 1
    int t = 1;
    bool columns = false; // a column method runs
    bool prefix = false; // the prefix-sum one

    planeCost_t(int width, int height, int radius, bool micro, bool halo)
    {
        _localContrast_threadParams_t p;
        p.width = width;
        p.height = height;
        p.micro = micro;
        t = samplingStride(&p);
        const int I = std::max(radius, 0);
        rows = (int64_t(height) + t - 1) / t;
        sampled = (int64_t(width) + t - 1) / t;
        J = 2 * I / t;
        columns = columnsCheaper(t, I, halo);
#if defined(BRIVALO_PREFIX_RANK)
        prefix = columns && !halo && __builtin_cpu_supports("avx2");
#endif
    }
    // One strip of s sampled columns.
    double strip(int64_t s) const
    {
        const double window = 30.0 * t * t;
        if (!columns)
            return double(rows) * double(s) * (window + 20.0 * (J + 1));
        const int64_t blockMax = std::max<int64_t>(1, std::min<int64_t>(s, prefix ? prefixBlock(J) : std::max(J, 64)));
        const int64_t blocks = (s + blockMax - 1) / blockMax;
        return double(rows) * (window * double(s) + 90.0 * double(s + blocks * int64_t(J)));
    }
};

// Finishing time of tasks handed, in the given order, to whichever of n
// workers is free first.
double listFinish(const std::vector<double>& tasks, int n)
{
    std::vector<double> free(size_t(std::max(n, 1)), 0.0);
    for (double c : tasks) {
        auto it = std::min_element(free.begin(), free.end());
        *it += c;
    }
    return *std::max_element(free.begin(), free.end());
}

std::vector<int> stripCounts(const std::vector<planeCost_t>& planes, const std::vector<double>& steps, int n)
{
    std::vector<int> counts(planes.size(), 1);
    if (n <= 1 || planes.empty())
        return counts;
    auto finish = [&](const std::vector<int>& c) {
        std::vector<double> tasks = steps;
        std::vector<double> strips;
        for (size_t i = 0; i < planes.size(); ++i)
            for (int k = 0; k < c[i]; ++k)
                strips.push_back(planes[i].strip((k + 1) * planes[i].sampled / c[i] - k * planes[i].sampled / c[i]));
        std::sort(strips.begin(), strips.end(), std::greater<double>());
        tasks.insert(tasks.end(), strips.begin(), strips.end());
        // Real strips take longer or shorter than estimated (other work on
        // the machine, the image itself): plans of large strips are charged
        // half the largest, a tail they may leave.
        return listFinish(tasks, n) + 0.5 * strips.front();
    };
    // Each round splits whichever plane once more finishes soonest, keeping
    // the best plan seen (a split may pay off only after the next one).
    std::vector<int> best = counts;
    double bestTime = finish(counts);
    for (int round = 0; round < 4 * n; ++round) {
        size_t pick = planes.size();
        double pickTime = 0.0;
        for (size_t i = 0; i < planes.size(); ++i) {
            if (counts[i] >= planes[i].sampled || counts[i] >= maxStripCount)
                continue;
            ++counts[i];
            const double time = finish(counts);
            --counts[i];
            if (pick == planes.size() || time < pickTime) {
                pick = i;
                pickTime = time;
            }
        }
        if (pick == planes.size())
            break;
        ++counts[pick];
        if (pickTime < bestTime) {
            bestTime = pickTime;
            best = counts;
        }
    }
    return best;
}

std::vector<planeCost_t> planeCosts(int width, int height, const std::vector<localRankJob_t>& planes, bool halo)
{
    std::vector<planeCost_t> costs;
    for (const localRankJob_t& j : planes)
        costs.emplace_back(width, height, j.radius, j.micro, halo);
    return costs;
}

// Other steps are each taken to cost about as much as a pass over the pixels
// with a pow per pixel.
std::vector<double> stepCosts(int width, int height, size_t count)
{
    return std::vector<double>(count, 12.0 * double(width) * double(height));
}

} // namespace

std::vector<int> localRankStripCounts(int width, int height, const std::vector<localRankJob_t>& planes,
                                      bool haloReduction, int threads)
{
    return stripCounts(planeCosts(width, height, planes, haloReduction), {}, std::clamp(threads, 1, maxStripCount));
}

void localRankPlanes(const uint16_t* src, int width, int height, bool panorama, bool haloReduction,
                     const std::vector<localRankJob_t>& planes, const std::vector<std::function<void()>>& steps,
                     int threads, const std::vector<workPhase_t>& after)
{
    const int n = std::clamp(threads, 1, maxStripCount);
    const std::vector<planeCost_t> costs = planeCosts(width, height, planes, haloReduction);
    const std::vector<int> counts = stripCounts(costs, stepCosts(width, height, steps.size()), n);

    struct strip_t {
        double cost;
        size_t plane;
        _localContrast_threadParams_t params;
    };
    std::vector<strip_t> strips;
    for (size_t i = 0; i < planes.size(); ++i) {
        const planeCost_t& c = costs[i];
        for (int k = 0; k < counts[i]; ++k) {
            // Cuts on the sampling grid; the last strip ends at the width.
            const int64_t s0 = k * c.sampled / counts[i], s1 = (k + 1) * c.sampled / counts[i];
            strip_t s;
            s.cost = c.strip(s1 - s0);
            s.plane = i;
            _localContrast_threadParams_t& p = s.params;
            p.width = width;
            p.height = height;
            p.first = s0 * c.t;
            p.end = k == counts[i] - 1 ? width : std::min<int64_t>(s1 * c.t, width);
            p.src = src;
            p.dst = planes[i].dst;
            p.radius = planes[i].radius;
            p.panorama = panorama;
            p.micro = planes[i].micro;
            p.haloReduction = haloReduction;
            strips.push_back(s);
        }
    }
    std::stable_sort(strips.begin(), strips.end(), [](const strip_t& a, const strip_t& b) { return a.cost > b.cost; });

    std::unique_ptr<std::atomic<int>[]> left(new std::atomic<int>[planes.size() + 1]);
    for (size_t i = 0; i < planes.size(); ++i)
        left[i].store(counts[i]);
    // The phases' chunks after the strips, in order: a worker that takes a
    // chunk waits only for chunks of earlier phases, all of them already
    // taken by workers past their strips, so the wait always ends.
    struct chunk_t {
        size_t phase;
        int64_t first, end;
    };
    std::vector<chunk_t> chunks;
    std::vector<size_t> phaseChunks(after.size(), 0);
    for (size_t i = 0; i < after.size(); ++i) {
        const int64_t step = std::max<int64_t>(after[i].chunk, 1);
        for (int64_t first = 0; first < after[i].total; first += step) {
            chunks.push_back({i, first, std::min(after[i].total, first + step)});
            ++phaseChunks[i];
        }
    }
    std::unique_ptr<std::atomic<size_t>[]> phaseEnded(new std::atomic<size_t>[after.size() + 1]);
    for (size_t i = 0; i < after.size(); ++i)
        phaseEnded[i].store(0);
    const size_t taskCount = steps.size() + strips.size() + chunks.size();
    std::atomic<size_t> next{0};
    std::unique_ptr<std::atomic<bool>[]> deferred(new std::atomic<bool>[planes.size() + 1]);
    for (size_t i = 0; i < planes.size(); ++i)
        deferred[i].store(false);
    auto work = [&]() {
        for (;;) {
            const size_t k = next.fetch_add(1);
            if (k >= taskCount)
                return;
            if (k >= steps.size() + strips.size()) {
                const chunk_t& c = chunks[k - steps.size() - strips.size()];
                // Every earlier phase, so an empty one in between does not let it start early.
                for (size_t q = 0; q < c.phase; ++q)
                    while (phaseEnded[q].load(std::memory_order_acquire) < phaseChunks[q])
                        std::this_thread::yield();
                try {
                    after[c.phase].body(c.first, c.end);
                } catch (const std::exception& e) {
                    logMessage("%s: %s\n", "_localContrast", e.what());
                } catch (...) {
                    logMessage("%s: failed\n", "_localContrast");
                }
                phaseEnded[c.phase].fetch_add(1, std::memory_order_acq_rel);
                continue;
            }
            try {
                if (k < steps.size()) {
                    if (steps[k])
                        steps[k]();
                    continue;
                }
                strip_t& s = strips[k - steps.size()];
                _localContrast(&s.params);
                // The last strip of a plane sees every other strip's writes.
                // Once no task is left to hand out, the follow-ups wait for
                // the end, where they have every thread to themselves.
                if (left[s.plane].fetch_sub(1, std::memory_order_acq_rel) == 1 && planes[s.plane].done) {
                    if (next.load() < taskCount)
                        planes[s.plane].done();
                    else
                        deferred[s.plane].store(true);
                }
            } catch (const std::exception& e) {
                logMessage("%s: %s\n", "_localContrast", e.what());
            } catch (...) {
                logMessage("%s: failed\n", "_localContrast");
            }
        }
    };
    if (n == 1 || taskCount <= 1) {
        work();
    } else {
        const int workers = int(std::min<size_t>(size_t(n), taskCount));
#pragma omp parallel num_threads(workers)
        work();
    }
    for (size_t i = 0; i < planes.size(); ++i)
        if (deferred[i].load())
            planes[i].done();
}


// The mask's smoothing pass: _bilateral's result bit for bit, several
// positions at a time in vector registers (SSE2, AVX2, AVX-512), each lane
// performing the scalar form's multiplies and adds in the same order.
#include "core/tonemap/tmmask.h"

#include "app/globals.h"
#include "core/cpuforms.h"
#include "core/kernels/filters_common.h"
#include "core/tonemap/tmpreprocess.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__)
#include <immintrin.h>
// GCC 12's AVX-512 intrinsics start from a deliberately undefined operand,
// which its flow analysis reports at every use.
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#pragma GCC diagnostic ignored "-Wuninitialized"
#endif

using tmdetail::maskFormWith;
using tmdetail::maskRangeByDiff;
using tmdetail::widestMaskForm;

// The range weight by absolute difference d: range[trunc(d^2 * (1/65535))],
// as the general form has it.
void tmdetail::maskRangeByDiff(const double* range, double* rd)
{
    for (int d = 0; d < 65536; ++d)
        rd[d] = range[int(double(d) * double(d) * (1.0 / 65535.0))];
}

#if defined(__GNUC__) && !defined(__clang__) && defined(__x86_64__)
#define BRIVALO_MASK_AVX2 1
namespace {

// What every line of one pass shares: the window, the weights and the
// scratch of the pair weights.
struct maskLineContext_t {
    int len = 0;
    int r = 0;
    double opacity = 1.0;
    const double* spatial = nullptr;
    const double* rd = nullptr; // range weight by absolute difference
    int flat = 0;               // rd[0..flat] are all rd[0]
    double w0 = 0.0;            // weight of the centre tap
    double* pair = nullptr;     // r rows of pairStride
    int pairStride = 0;
};

// Positions are computed in stretches; a stretch's pair weights stay in the
// first-level cache.
constexpr int maskStretch = 128;

// One position summed tap by tap: the edges of a line, where the window is cut.
inline void maskScalarAt(const maskLineContext_t& x, const int32_t* val, const double* norm, uint16_t* o, int c)
{
    using namespace filters_detail;
    const int r = x.r;
    const int xv = val[c];
    const int lo = std::max(-r, -c);
    const int hi = std::min(r, x.len - 1 - c);
    double sum = 0.0;
    double total = 0.0;
    for (int l = lo; l <= hi; ++l) {
        const int dd = std::abs(val[c + l] - xv);
        const double w = x.spatial[std::abs(l)] * x.rd[dd];
        sum += norm[c + l] * w;
        total += w;
    }
    const double v = clampSafe(sum * 65535.0 / total, 0.0, 65535.0);
    o[c] = toU16((v - xv) * x.opacity + xv);
}

inline void maskFinish(const maskLineContext_t& x, const double* sums, const double* totals, const int32_t* val,
                       uint16_t* o, int c, int count)
{
    using namespace filters_detail;
    for (int i = 0; i < count; ++i) {
        const int xv = val[c + i];
        const double v = clampSafe(sums[i] * 65535.0 / totals[i], 0.0, 65535.0);
        o[c + i] = toU16((v - xv) * x.opacity + xv);
    }
}

// One line: val and norm hold its samples (with slack behind), o receives
// its results one after the other. Positions whose window lies inside the
// line go in stretches through Kernel's vector forms, the rest one by one.
// A tap's weight depends on the pair of positions only (spatial[|l|] times
// the range entry of their difference), so each pair's weight is formed once
// per stretch and read by both positions.
template <typename Kernel>
inline void maskLine(const maskLineContext_t& x, const int32_t* val, const double* norm, uint16_t* o)
{
    const int len = x.len, r = x.r;
    const int inner0 = std::min(r, len), inner1 = std::max(len - r, inner0);
    static_assert(maskStretch % Kernel::group == 0, "whole groups per stretch");
    for (int c = 0; c < inner0; ++c)
        maskScalarAt(x, val, norm, o, c);
    // After a whole stretch the pairs that reach into the next one are in
    // the scratch already: moved to the front instead of formed again.
    bool carried = false;
    for (int c0 = inner0; c0 < inner1; c0 += maskStretch) {
        const int c1 = std::min(c0 + maskStretch, inner1);
        const int vec1 = c0 + (c1 - c0) / Kernel::group * Kernel::group;
        if (vec1 > c0) {
            const int base = c0 - r;
            // Pairs (c, c + k) with c in [c0 - k, vec1): every tap of the stretch's vector positions.
            for (int k = 1; k <= r; ++k) {
                double* pk = x.pair + size_t(k - 1) * x.pairStride;
                if (carried) {
                    std::memmove(pk + (r - k), pk + (maskStretch + r - k), size_t(k) * sizeof(double));
                    Kernel::pairs(pk - base, x.spatial[k], x.rd, x.flat, val, c0, vec1, k);
                } else {
                    Kernel::pairs(pk - base, x.spatial[k], x.rd, x.flat, val, c0 - k, vec1, k);
                }
            }
            Kernel::positions(x, x.pair - base, val, norm, o, c0, vec1);
        }
        carried = vec1 == c0 + maskStretch;
        for (int c = vec1; c < c1; ++c)
            maskScalarAt(x, val, norm, o, c);
    }
    for (int c = inner1; c < len; ++c)
        maskScalarAt(x, val, norm, o, c);
}

struct maskScratch_t {
    std::vector<double> pair, norm;
    std::vector<int32_t> val;
    std::vector<uint16_t> in, out;
};

// Columns per block of the column pass: a cache line of each row.
constexpr int maskColumnBlock = 32;
// Rows per tile of the column block's transposes: the tile's rows of the
// image and its pieces of the lines stay in the first-level cache.
constexpr int maskTileRows = 16;

// lines (<= maskColumnBlock) columns from column 0 of img (rows `step`
// apart) into lines of len samples one after the other, and back.
void maskColumnsIn(const uint16_t* img, int64_t step, int len, int lines, uint16_t* in)
{
    for (int i0 = 0; i0 < len; i0 += maskTileRows) {
        const int rows = std::min(maskTileRows, len - i0);
        const uint16_t* s = img + int64_t(i0) * step;
        for (int j = 0; j < lines; ++j) {
            uint16_t* d = in + size_t(j) * len + size_t(i0);
            for (int i = 0; i < rows; ++i)
                d[i] = s[int64_t(i) * step + j];
        }
    }
}

void maskColumnsOut(const uint16_t* out, int len, int lines, uint16_t* img, int64_t step)
{
    for (int i0 = 0; i0 < len; i0 += maskTileRows) {
        const int rows = std::min(maskTileRows, len - i0);
        uint16_t* d = img + int64_t(i0) * step;
        for (int i = 0; i < rows; ++i) {
            const uint16_t* s = out + size_t(i0) + size_t(i);
            for (int j = 0; j < lines; ++j)
                d[int64_t(i) * step + j] = s[size_t(j) * len];
        }
    }
}

// Runs a pass: rows straight from the image; columns a block at a time,
// read and written along the rows (a cache line of each row per block).
// Stops after the current line on request, like the general form.
template <typename Kernel>
void maskPass(_bilateral_threadParams_t* p, const double* rangeByDiff)
{
    using namespace filters_detail;
    const lineGeometry_t g = lineGeometry(p->direction, p->width, p->height);
    int64_t first = p->first;
    int64_t last = p->last;
    clampLines(first, last, g.lineCount);
    maskLineContext_t x;
    x.len = g.length;
    x.r = std::max(p->radius, 0);
    x.opacity = p->opacity;
    x.spatial = p->spatial;
    x.rd = rangeByDiff;
    // Small differences share the weight of none (all of them up to 255
    // for the mask's range table): pairs that only hold such differences
    // need no lookups.
    while (x.flat < 65535 && doubleBits(x.rd[x.flat + 1]) == doubleBits(x.rd[0]))
        ++x.flat;
    x.w0 = x.spatial[0] * x.rd[0];
    x.pairStride = maskStretch + x.r + 2 * Kernel::group;
    // The scratch stays with the thread: a pass runs as many small chunks.
    thread_local maskScratch_t scratch;
    std::vector<double>& pair = scratch.pair;
    pair.resize(std::max(pair.size(), size_t(std::max(x.r, 1)) * size_t(x.pairStride)));
    x.pair = pair.data();
    const int len = x.len;
    constexpr int slack = 32;
    std::vector<int32_t>& val = scratch.val;
    std::vector<double>& norm = scratch.norm;
    val.resize(std::max(val.size(), size_t(len) + slack));
    norm.resize(std::max(norm.size(), size_t(len) + slack));
    auto load = [&](const uint16_t* s) { Kernel::load(s, len, val.data(), norm.data()); };
    auto stop = []() { return stopWorkersRequested.load() || breakRequested.load(); };

    if (g.step == 1) {
        for (int64_t line = first; line < last; ++line) {
            load(p->src + line * g.lineStep);
            maskLine<Kernel>(x, val.data(), norm.data(), p->dst + line * g.lineStep);
            progressCurrent.fetch_add(1);
            if (stop())
                return;
        }
        return;
    }
    std::vector<uint16_t>& in = scratch.in;
    std::vector<uint16_t>& out = scratch.out;
    in.resize(std::max(in.size(), size_t(len) * maskColumnBlock));
    out.resize(std::max(out.size(), size_t(len) * maskColumnBlock));
    constexpr int block = maskColumnBlock;
    for (int64_t line0 = first; line0 < last; line0 += block) {
        const int lines = int(std::min<int64_t>(block, last - line0));
        maskColumnsIn(p->src + line0, g.step, len, lines, in.data());
        int done = 0;
        bool stopped = false;
        while (done < lines) {
            load(in.data() + size_t(done) * len);
            maskLine<Kernel>(x, val.data(), norm.data(), out.data() + size_t(done) * len);
            ++done;
            progressCurrent.fetch_add(1);
            if (stop()) {
                stopped = true;
                break;
            }
        }
        maskColumnsOut(out.data(), len, done, p->dst + line0, g.step);
        if (stopped)
            return;
    }
}

#pragma GCC push_options
// No FMA: every lane keeps the separate multiply and add of the scalar form.
#pragma GCC target("avx2")

// Four positions per register, each still summed in tap order: the lanes
// perform the scalar form's multiplies and adds one for one.
struct maskKernelAvx2 {
    static constexpr int group = 8;

    // A line's samples and their values / 65535.
    static void load(const uint16_t* s, int len, int32_t* val, double* norm)
    {
        const __m256d scale = _mm256_set1_pd(65535.0);
        int i = 0;
        for (; i + 4 <= len; i += 4) {
            uint64_t four;
            std::memcpy(&four, s + i, sizeof(four));
            const __m128i v = _mm_cvtepu16_epi32(_mm_cvtsi64_si128(int64_t(four)));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(val + i), v);
            _mm256_storeu_pd(norm + i, _mm256_div_pd(_mm256_cvtepi32_pd(v), scale));
        }
        for (; i < len; ++i) {
            val[i] = s[i];
            norm[i] = val[i] / 65535.0;
        }
    }

    // pk[c] = sk * rd[|val[c + k] - val[c]|] for c in [from, to).
    static void pairs(double* pk, double sk, const double* rd, int flat, const int32_t* val, int from, int to, int k)
    {
        const __m256d skv = _mm256_set1_pd(sk);
        const __m256d same = _mm256_mul_pd(skv, _mm256_set1_pd(rd[0]));
        const __m256i flatv = _mm256_set1_epi32(flat);
        int c = from;
        for (; c + 8 <= to; c += 8) {
            const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(val + c));
            const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(val + c + k));
            const __m256i ad = _mm256_abs_epi32(_mm256_sub_epi32(b, a));
            if (_mm256_testz_si256(_mm256_cmpgt_epi32(ad, flatv), _mm256_cmpgt_epi32(ad, flatv))) {
                _mm256_storeu_pd(pk + c, same);
                _mm256_storeu_pd(pk + c + 4, same);
                continue;
            }
            alignas(32) int32_t d[8];
            _mm256_store_si256(reinterpret_cast<__m256i*>(d), ad);
            // Plain loads beat a gather here.
            const __m256d r0 = _mm256_setr_pd(rd[d[0]], rd[d[1]], rd[d[2]], rd[d[3]]);
            const __m256d r1 = _mm256_setr_pd(rd[d[4]], rd[d[5]], rd[d[6]], rd[d[7]]);
            _mm256_storeu_pd(pk + c, _mm256_mul_pd(skv, r0));
            _mm256_storeu_pd(pk + c + 4, _mm256_mul_pd(skv, r1));
        }
        for (; c < to; ++c)
            pk[c] = sk * rd[std::abs(val[c + k] - val[c])];
    }

    // 4 * NV positions from c on. pair[(k - 1) * stride + i] is the weight of
    // positions i and i + k.
    template <int NV>
    static void some(const maskLineContext_t& x, const double* pair, const int32_t* val, const double* norm,
                     uint16_t* o, int c)
    {
        const int r = x.r;
        const int stride = x.pairStride;
        __m256d sum[NV], tot[NV];
        for (int v = 0; v < NV; ++v)
            sum[v] = tot[v] = _mm256_setzero_pd();
        auto tap = [&](int l, const double* w) {
            for (int v = 0; v < NV; ++v) {
                const __m256d wv = _mm256_loadu_pd(w + 4 * v);
                sum[v] = _mm256_add_pd(sum[v], _mm256_mul_pd(_mm256_loadu_pd(norm + c + l + 4 * v), wv));
                tot[v] = _mm256_add_pd(tot[v], wv);
            }
        };
        // Taps left of the centre read the pair that starts at c + l.
        for (int l = -r; l < 0; ++l)
            tap(l, pair + size_t(-l - 1) * stride + c + l);
        alignas(32) double centre[4 * NV];
        std::fill(centre, centre + 4 * NV, x.w0);
        tap(0, centre);
        for (int l = 1; l <= r; ++l)
            tap(l, pair + size_t(l - 1) * stride + c);
        alignas(32) double sums[4 * NV], totals[4 * NV];
        for (int v = 0; v < NV; ++v) {
            _mm256_store_pd(sums + 4 * v, sum[v]);
            _mm256_store_pd(totals + 4 * v, tot[v]);
        }
        maskFinish(x, sums, totals, val, o, c, 4 * NV);
    }

    static void positions(const maskLineContext_t& x, const double* pair, const int32_t* val, const double* norm,
                          uint16_t* o, int c, int end)
    {
        for (; c + 16 <= end; c += 16)
            some<4>(x, pair, val, norm, o, c);
        for (; c < end; c += 8)
            some<2>(x, pair, val, norm, o, c);
    }
};

void maskBilateralAvx2(_bilateral_threadParams_t* p, const double* rangeByDiff)
{
    maskPass<maskKernelAvx2>(p, rangeByDiff);
}

#pragma GCC pop_options

#pragma GCC push_options
// No FMA, as above.
#pragma GCC target("avx512f,avx512vl,avx512bw,avx2")

// Eight positions per register; the same operations lane by lane.
struct maskKernelAvx512 {
    static constexpr int group = 16;

    static void load(const uint16_t* s, int len, int32_t* val, double* norm)
    {
        const __m512d scale = _mm512_set1_pd(65535.0);
        int i = 0;
        for (; i + 8 <= len; i += 8) {
            const __m256i v = _mm256_cvtepu16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i)));
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(val + i), v);
            _mm512_storeu_pd(norm + i, _mm512_div_pd(_mm512_cvtepi32_pd(v), scale));
        }
        for (; i < len; ++i) {
            val[i] = s[i];
            norm[i] = val[i] / 65535.0;
        }
    }

    static void pairs(double* pk, double sk, const double* rd, int flat, const int32_t* val, int from, int to, int k)
    {
        const __m512d skv = _mm512_set1_pd(sk);
        const __m512d same = _mm512_mul_pd(skv, _mm512_set1_pd(rd[0]));
        const __m512i flatv = _mm512_set1_epi32(flat);
        int c = from;
        for (; c + 16 <= to; c += 16) {
            const __m512i a = _mm512_loadu_si512(val + c);
            const __m512i b = _mm512_loadu_si512(val + c + k);
            const __m512i ad = _mm512_abs_epi32(_mm512_sub_epi32(b, a));
            if (!_mm512_cmpgt_epi32_mask(ad, flatv)) {
                _mm512_storeu_pd(pk + c, same);
                _mm512_storeu_pd(pk + c + 8, same);
                continue;
            }
            alignas(64) int32_t d[16];
            _mm512_store_si512(d, ad);
            // As fast as a gather here.
            const __m512d r0 = _mm512_setr_pd(rd[d[0]], rd[d[1]], rd[d[2]], rd[d[3]], rd[d[4]], rd[d[5]], rd[d[6]], rd[d[7]]);
            const __m512d r1 = _mm512_setr_pd(rd[d[8]], rd[d[9]], rd[d[10]], rd[d[11]], rd[d[12]], rd[d[13]], rd[d[14]], rd[d[15]]);
            _mm512_storeu_pd(pk + c, _mm512_mul_pd(skv, r0));
            _mm512_storeu_pd(pk + c + 8, _mm512_mul_pd(skv, r1));
        }
        for (; c < to; ++c)
            pk[c] = sk * rd[std::abs(val[c + k] - val[c])];
    }

    template <int NV>
    static void some(const maskLineContext_t& x, const double* pair, const int32_t* val, const double* norm,
                     uint16_t* o, int c)
    {
        const int r = x.r;
        const int stride = x.pairStride;
        __m512d sum[NV], tot[NV];
        for (int v = 0; v < NV; ++v)
            sum[v] = tot[v] = _mm512_setzero_pd();
        auto tap = [&](int l, const double* w) {
            for (int v = 0; v < NV; ++v) {
                const __m512d wv = _mm512_loadu_pd(w + 8 * v);
                sum[v] = _mm512_add_pd(sum[v], _mm512_mul_pd(_mm512_loadu_pd(norm + c + l + 8 * v), wv));
                tot[v] = _mm512_add_pd(tot[v], wv);
            }
        };
        for (int l = -r; l < 0; ++l)
            tap(l, pair + size_t(-l - 1) * stride + c + l);
        alignas(64) double centre[8 * NV];
        std::fill(centre, centre + 8 * NV, x.w0);
        tap(0, centre);
        for (int l = 1; l <= r; ++l)
            tap(l, pair + size_t(l - 1) * stride + c);
        alignas(64) double sums[8 * NV], totals[8 * NV];
        for (int v = 0; v < NV; ++v) {
            _mm512_store_pd(sums + 8 * v, sum[v]);
            _mm512_store_pd(totals + 8 * v, tot[v]);
        }
        maskFinish(x, sums, totals, val, o, c, 8 * NV);
    }

    static void positions(const maskLineContext_t& x, const double* pair, const int32_t* val, const double* norm,
                          uint16_t* o, int c, int end)
    {
        for (; c + 32 <= end; c += 32)
            some<4>(x, pair, val, norm, o, c);
        for (; c < end; c += 16)
            some<2>(x, pair, val, norm, o, c);
    }
};

void maskBilateralAvx512(_bilateral_threadParams_t* p, const double* rangeByDiff)
{
    maskPass<maskKernelAvx512>(p, rangeByDiff);
}

#pragma GCC pop_options

} // namespace
#endif

namespace {

bool maskFormAvailable(int form)
{
#if defined(BRIVALO_MASK_AVX2)
    if (form == 2)
        return hasAvx512();
    if (form == 1)
        return __builtin_cpu_supports("avx2");
#endif
#if defined(__SSE2__)
    return form == 0;
#else
    return false;
#endif
}

#if defined(__SSE2__)
void maskBilateralSse2(_bilateral_threadParams_t* p, const double* rd)
{
    using namespace filters_detail;
    const lineGeometry_t g = lineGeometry(p->direction, p->width, p->height);
    int64_t first = p->first;
    int64_t last = p->last;
    clampLines(first, last, g.lineCount);
    const int len = g.length;
    const int r = std::max(p->radius, 0);
    const double opacity = p->opacity;
    const double* spatial = p->spatial;

    std::vector<int32_t> val(size_t(len) + 4);
    std::vector<double> norm(size_t(len) + 4);
    for (int64_t line = first; line < last; ++line) {
        const uint16_t* s = p->src + line * g.lineStep;
        uint16_t* o = p->dst + line * g.lineStep;
        for (int i = 0; i < len; ++i) {
            val[size_t(i)] = s[i * g.step];
            norm[size_t(i)] = val[size_t(i)] / 65535.0;
        }
        int c = 0;
        while (c < len) {
            if (c >= r && c + 3 + r < len) {
                // Four positions, each still summed in tap order: the lanes
                // perform the scalar form's multiplies and adds one for one.
                const int32_t* vc = val.data() + c;
                const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(vc));
                __m128d s01 = _mm_setzero_pd(), s23 = _mm_setzero_pd();
                __m128d t01 = _mm_setzero_pd(), t23 = _mm_setzero_pd();
                for (int l = -r; l <= r; ++l) {
                    const __m128d sp = _mm_set1_pd(spatial[std::abs(l)]);
                    const __m128i diff = _mm_sub_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(vc + l)), x);
                    const __m128i sign = _mm_srai_epi32(diff, 31);
                    // Differences fit 16 bits: the low word of each lane.
                    const __m128i ad = _mm_sub_epi32(_mm_xor_si128(diff, sign), sign);
                    const __m128d r01 = _mm_loadh_pd(_mm_load_sd(rd + _mm_extract_epi16(ad, 0)), rd + _mm_extract_epi16(ad, 2));
                    const __m128d r23 = _mm_loadh_pd(_mm_load_sd(rd + _mm_extract_epi16(ad, 4)), rd + _mm_extract_epi16(ad, 6));
                    const __m128d w01 = _mm_mul_pd(sp, r01);
                    const __m128d w23 = _mm_mul_pd(sp, r23);
                    const double* nn = norm.data() + c + l;
                    s01 = _mm_add_pd(s01, _mm_mul_pd(_mm_loadu_pd(nn), w01));
                    s23 = _mm_add_pd(s23, _mm_mul_pd(_mm_loadu_pd(nn + 2), w23));
                    t01 = _mm_add_pd(t01, w01);
                    t23 = _mm_add_pd(t23, w23);
                }
                alignas(16) double sums[4], totals[4];
                _mm_store_pd(sums, s01);
                _mm_store_pd(sums + 2, s23);
                _mm_store_pd(totals, t01);
                _mm_store_pd(totals + 2, t23);
                for (int i = 0; i < 4; ++i) {
                    const double v = clampSafe(sums[i] * 65535.0 / totals[i], 0.0, 65535.0);
                    o[(c + i) * g.step] = toU16((v - vc[i]) * opacity + vc[i]);
                }
                c += 4;
                continue;
            }
            const int xv = val[size_t(c)];
            const int lo = std::max(-r, -c);
            const int hi = std::min(r, len - 1 - c);
            double sum = 0.0;
            double total = 0.0;
            for (int l = lo; l <= hi; ++l) {
                const int dd = std::abs(val[size_t(c + l)] - xv);
                const double w = spatial[std::abs(l)] * rd[dd];
                sum += norm[size_t(c + l)] * w;
                total += w;
            }
            const double v = clampSafe(sum * 65535.0 / total, 0.0, 65535.0);
            o[c * g.step] = toU16((v - xv) * opacity + xv);
            ++c;
        }
        progressCurrent.fetch_add(1);
        if (stopWorkersRequested.load() || breakRequested.load())
            return;
    }
}
#endif

bool maskParamsValid(const _bilateral_threadParams_t* p)
{
    return p && p->src && p->dst && p->width > 0 && p->height > 0 && p->spatial && p->range;
}

} // namespace

// Runs a form this processor has on valid parameters.
void tmdetail::maskFormWith(_bilateral_threadParams_t* p, int form, const double* rangeByDiff)
{
#if defined(BRIVALO_MASK_AVX2)
    if (form == 2) {
        maskBilateralAvx512(p, rangeByDiff);
        return;
    }
    if (form == 1) {
        maskBilateralAvx2(p, rangeByDiff);
        return;
    }
#endif
#if defined(__SSE2__)
    maskBilateralSse2(p, rangeByDiff);
#else
    (void)p;
    (void)form;
    (void)rangeByDiff;
#endif
}

int tmdetail::widestMaskForm()
{
    for (int form = 2; form >= 0; --form)
        if (maskFormAvailable(form))
            return form;
    return -1;
}

bool maskBilateralForm(_bilateral_threadParams_t* p, int form)
{
    if (!maskFormAvailable(form))
        return false;
    if (!maskParamsValid(p))
        return true;
    std::vector<double> rangeByDiff(65536);
    maskRangeByDiff(p->range, rangeByDiff.data());
    maskFormWith(p, form, rangeByDiff.data());
    return true;
}

void maskBilateral(_bilateral_threadParams_t* p)
{
    const int form = widestMaskForm();
    if (form >= 0)
        maskBilateralForm(p, form);
    else
        _bilateral(p);
}

// The tone-mapping preprocessing worker: the luminance mask and its
// smoothing, and the local-contrast planes (luminance, edges, detail and the
// three rank planes), run as one set of tasks on the project's threads.
#include "core/tonemap/tmpreprocess.h"

#include "app/globals.h"
#include "app/log.h"
#include "app/settings.h"
#include "core/batchtask.h"
#include "core/chunkrun.h"
#include "core/kernels/sobel.h"
#include "core/project.h"
#include "core/strips.h"
#include "core/tonemap/tmcommon.h"
#include "core/tonemap/tmmask.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

using tmdetail::maskFormWith;
using tmdetail::maskRangeByDiff;
using tmdetail::widestMaskForm;

toneMappingPreprocessWorker::toneMappingPreprocessWorker(processingProject* project)
    : QObject(nullptr), project(project)
{
}

void toneMappingPreprocessWorker::doIt()
{
    const bool skip = project->batchActive
                      && (project->batchFormat == 19 || project->batchFormat == 20 || project->batchFormat == 21);
    if (!skip) {
        if (!project->lumMaskPrepared && !project->localContrastPrepared) {
            maskAndLocalContrast();
        } else {
            if (!project->lumMaskPrepared)
                powHdrLum();
            if (!project->localContrastPrepared)
                localContrast(false);
        }
    }
    emit finished();
}

void toneMappingPreprocessWorker::doJustMicro()
{
    localContrast(true);
    emit finished();
}

namespace {

bool levelReady(const pyramid_t& p, int W, int H)
{
    return p.levelCnt > 0 && p.levels[0].data && p.levels[0].width == W && p.levels[0].height == H;
}


// The mask's passes as phases of chunks, with the tables they read.
struct maskWork_t {
    std::shared_ptr<const maskLevels_t> levels;
    double spatial[64] = {};
    std::vector<double> range, rangeByDiff;
    _powHdrLum_threadParams_t lum;
    _bilateral_threadParams_t pass[2];
    std::vector<workPhase_t> phases;
};

// False when the project's buffers are not ready. scratch: W x H samples the
// first smoothing pass writes.
bool makeMaskWork(processingProject* project, int n, uint16_t* scratch, maskWork_t* w)
{
    const int W = project->width;
    const int H = project->height;
    if (!levelReady(project->hdrImage, W, H) || !levelReady(project->lumMask, W, H)
        || !levelReady(project->image16, W, H))
        return false;
    const int64_t count = int64_t(W) * H;
    const float* hdr = static_cast<const float*>(project->hdrImage.levels[0].data);
    uint16_t* mask = static_cast<uint16_t*>(project->lumMask.levels[0].data);

    // The thresholds depend on the power only: made once.
    static std::mutex levelsMutex;
    static std::shared_ptr<const maskLevels_t> levelsCache;
    static bool levelsTried = false;
    const double power = _powHdrLum_threadParams_t().power;
    {
        std::lock_guard<std::mutex> lock(levelsMutex);
        if (!levelsTried) {
            levelsTried = true;
            auto made = std::make_shared<maskLevels_t>();
            if (makeMaskLevels(made.get(), power, n))
                levelsCache = made;
        }
        w->levels = levelsCache;
    }
    w->lum.hdr = hdr;
    w->lum.mask = mask;
    w->lum.power = power;
    w->lum.levels = w->levels.get();
    // Chunks in turn: a thread slowed by other load leaves its share to the others.
    workPhase_t lum;
    lum.total = count;
    lum.chunk = int64_t(1) << 18;
    lum.body = [w](int64_t first, int64_t end) {
        _powHdrLum_threadParams_t p = w->lum;
        p.first = first;
        p.end = end;
        _powHdrLum(&p);
    };
    w->phases.push_back(std::move(lum));

    double sum = 0.0;
    for (int l = 0; l < 64; ++l) {
        w->spatial[l] = std::exp(-0.005 * l * l);
        sum += w->spatial[l];
    }
    int radius = 63;
    for (int l = 0; l < 64; ++l)
        w->spatial[l] /= sum;
    for (int l = 0; l < 64; ++l)
        if (w->spatial[l] < 0.005) {
            radius = l;
            break;
        }
    w->range.resize(65536);
    for (int j = 0; j < 65536; ++j)
        w->range[size_t(j)] = std::exp(-double(j) * 0.00019073777370870524);
    // Both passes and all their chunks share one weight table by difference.
    const int form = widestMaskForm();
    w->rangeByDiff.resize(65536);
    maskRangeByDiff(w->range.data(), w->rangeByDiff.data());

    for (int pass = 0; pass < 2; ++pass) {
        const int lines = pass == 0 ? H : W;
        _bilateral_threadParams_t& all = w->pass[pass];
        all.direction = pass;
        all.src = pass == 0 ? mask : scratch;
        all.dst = pass == 0 ? scratch : mask;
        all.width = W;
        all.height = H;
        all.opacity = 1.0;
        all.radius = radius;
        all.spatial = w->spatial;
        all.range = w->range.data();
        workPhase_t phase;
        phase.total = lines;
        // Small chunks, so the threads end the pass together; columns in
        // whole blocks of the column pass.
        phase.chunk = (std::max<int64_t>(16, lines / (16 * int64_t(n))) + 31) / 32 * 32;
        phase.body = [w, pass, form](int64_t first, int64_t last) {
            if (stopWorkersRequested.load() || breakRequested.load())
                return;
            _bilateral_threadParams_t p = w->pass[pass];
            p.first = first;
            p.last = last;
            if (form >= 0)
                maskFormWith(&p, form, w->rangeByDiff.data());
            else
                _bilateral(&p);
        };
        w->phases.push_back(std::move(phase));
    }
    workPhase_t pyramid;
    pyramid.total = 1;
    pyramid.body = [project](int64_t, int64_t) { buildPyramid(&project->lumMask, 0); };
    w->phases.push_back(std::move(pyramid));
    return true;
}

} // namespace

void toneMappingPreprocessWorker::powHdrLum()
{
    logMessage("Mask...\n");
    const int n = tmThreadCount(project);
    maskWork_t w;
    if (!makeMaskWork(project, n, static_cast<uint16_t*>(project->image16.levels[0].data), &w))
        return;
    for (const workPhase_t& phase : w.phases) {
        if (phase.total == 1)
            phase.body(0, 1);
        else
            runChunks(n, phase.total, phase.chunk, phase.body);
    }
}

void toneMappingPreprocessWorker::maskAndLocalContrast()
{
    const int W = project->width;
    const int H = project->height;
    // The local contrast keeps its luminance in the first plane of the
    // 16-bit image; the mask's scratch is the second.
    const pyramid_t& im = project->image16;
    if (!levelReady(im, W, H) || uint64_t(im.channels) * im.levels[0].pixelCount < 2 * uint64_t(W) * uint64_t(H)) {
        powHdrLum();
        localContrast(false);
        return;
    }
    logMessage("Mask...\n");
    const int n = tmThreadCount(project);
    maskWork_t w;
    uint16_t* scratch = static_cast<uint16_t*>(im.levels[0].data) + int64_t(W) * H;
    if (!makeMaskWork(project, n, scratch, &w)) {
        localContrast(false);
        return;
    }
    if (!localContrast(false, w.phases))
        for (const workPhase_t& phase : w.phases)
            runChunks(n, phase.total, phase.chunk, phase.body);
}

bool toneMappingPreprocessWorker::localContrast(bool justMicro, const std::vector<workPhase_t>& after)
{
    logMessage("Local Contrast (panorama mode = %d)...\n", int(project->panoramaMode));
    logMessage("* preparing...\n");
    const int W = project->width;
    const int H = project->height;
    if (!levelReady(project->hdrImage, W, H) || !levelReady(project->image16, W, H)
        || !levelReady(project->luminance16, W, H) || !levelReady(project->contrastDetail, W, H)
        || !levelReady(project->contrastWork[0], W, H) || !levelReady(project->contrastWork[1], W, H)
        || !levelReady(project->contrastWork[2], W, H))
        return false;
    const int n = tmThreadCount(project);
    const bool panorama = project->panoramaMode;
    // A batch run follows its task's choice; interactive runs the program setting.
    const bool halo = project->batchActive && project->batchTask != nullptr
                          ? project->batchTask->haloReduction != 0
                          : globalOptions && globalOptions->localContrastOptionsHaloReduction;
    int k1, k2, k3;
    localContrastRadii(W, H, &k1, &k2, &k3);
    const int64_t count = int64_t(W) * H;
    const float* hdr = static_cast<const float*>(project->hdrImage.levels[0].data);
    uint16_t* lum = static_cast<uint16_t*>(project->image16.levels[0].data);

    std::unique_ptr<lcLevels_t> levels(new lcLevels_t);
    if (!makeLcLevels(levels.get(), 0.75 * project->lcCorrection))
        levels.reset();
    _localContrastPrepare_threadParams_t pp[maxStripCount];
    for (int k = 0; k < n; ++k) {
        pp[k].levels = levels.get();
        const stripSpan_t span = stripSpan(count, n, k);
        pp[k].first = span.first;
        pp[k].end = span.end;
        pp[k].hdr = hdr;
        pp[k].lum = lum;
        pp[k].lcCorrection = project->lcCorrection;
        pp[k].scale = 0.99;
    }
    runStrips(pp, n, _localContrastPrepare);

    // The edge and detail planes and the rank planes are independent once
    // the luminance is ready: one set of tasks keeps every thread busy.
    std::vector<std::function<void()>> steps;
    steps.push_back([&]() {
        unsharpMask(W, H, hdr, static_cast<int16_t*>(project->contrastDetail.levels[0].data), nullptr, W, 1.0, H,
                    panorama);
        buildPyramid(&project->contrastDetail, 0);
    });
    steps.push_back([&]() {
        sobelEdgeMapLC(lum, static_cast<uint16_t*>(project->luminance16.levels[0].data), W, H);
        buildPyramid(&project->luminance16, 0);
    });
    std::vector<localRankJob_t> planes;
    auto addPlane = [&](int i, int radius, bool micro) {
        localRankJob_t j;
        j.dst = static_cast<uint16_t*>(project->contrastWork[i].levels[0].data);
        j.radius = radius;
        j.micro = micro;
        pyramid_t* pyramid = &project->contrastWork[i];
        j.done = [pyramid]() { buildPyramid(pyramid, 0); };
        planes.push_back(std::move(j));
    };
    if (!justMicro) {
        logMessage("* step 1 (k=%d)...\n", k1);
        logMessage("* step 3 (k=%d)...\n", k3);
        addPlane(0, k1, false);
        addPlane(1, k3, false);
    }
    logMessage("* step 2 (k=%d)...\n", k2);
    addPlane(2, k2, true);
    localRankPlanes(lum, W, H, panorama, halo, planes, steps, n, after);
    return true;
}
