#include "core/kernels/blur.h"
#include "core/kernels/filters.h"
#include "core/kernels/filters_common.h"

#include "core/bitcast.h"
#include "core/chunkrun.h"
#include "core/cpuforms.h"
#include "core/rgbsplit.h"
#include "core/strips.h"
#include "core/threadcount.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <memory>
#include <mutex>

#if defined(__x86_64__)
#include <immintrin.h>
// GCC 12's AVX-512 intrinsics start from a deliberately undefined operand,
// which its flow analysis reports at every use.
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

using namespace filters_detail;

namespace {

// The channel mean of one HDR pixel, in single precision.
inline float channelMean(const float* px)
{
    return (px[0] + px[1] + px[2]) * 0.33333334f;
}

inline int32_t guessInteger(const powerGuess_t& q, double margin, double x)
{
    double g;
    if (!q.at(x, &g))
        return -1;
    const int i = int(g);
    const double frac = g - i;
    return frac > margin && frac < 1.0 - margin ? i : -1;
}

#if defined(__GNUC__) && !defined(__clang__) && defined(__x86_64__)
#define BRIVALO_GUESS_AVX512 1
#pragma GCC push_options
// No FMA: each lane performs q.at()'s multiplies and adds one by one.
#pragma GCC target("avx512f,avx512vl,avx512dq,avx2")

void guessIntegersAvx512(const powerGuess_t& q, double margin, const double* x, int n, int32_t* out)
{
    const __m512i keyLo = _mm512_set1_epi64(int64_t(q.keyLo)), keyHi = _mm512_set1_epi64(int64_t(q.keyHi));
    const __m512d lo = _mm512_set1_pd(margin), hi = _mm512_set1_pd(1.0 - margin);
    const __m256i none = _mm256_set1_epi32(-1);
    const double* coef = q.coef.data();
    int j = 0;
    for (; j + 8 <= n; j += 8) {
        const __m512d v = _mm512_loadu_pd(x + j);
        const __m512i key = _mm512_srli_epi64(_mm512_castpd_si512(v), powerGuess_t::keyShift);
        __mmask8 ok = _mm512_cmp_epu64_mask(key, keyLo, _MM_CMPINT_NLT) & _mm512_cmp_epu64_mask(key, keyHi, _MM_CMPINT_LE);
        if (!ok) {
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + j), none);
            continue;
        }
        // Each lane's four coefficients in one load (a lane off the keys
        // reads the first on-key lane's), turned into one register per
        // coefficient: gathers are slower on some processors.
        alignas(64) int64_t at[8];
        _mm512_store_si512(at, _mm512_slli_epi64(_mm512_sub_epi64(key, keyLo), 2));
        const int64_t any = at[__builtin_ctz(ok)];
        auto row = [&](int l) { return _mm256_loadu_pd(coef + ((ok >> l) & 1 ? at[l] : any)); };
        const __m512d z0 = _mm512_insertf64x4(_mm512_castpd256_pd512(row(0)), row(4), 1);
        const __m512d z1 = _mm512_insertf64x4(_mm512_castpd256_pd512(row(1)), row(5), 1);
        const __m512d z2 = _mm512_insertf64x4(_mm512_castpd256_pd512(row(2)), row(6), 1);
        const __m512d z3 = _mm512_insertf64x4(_mm512_castpd256_pd512(row(3)), row(7), 1);
        const __m512d t0 = _mm512_unpacklo_pd(z0, z1), t1 = _mm512_unpackhi_pd(z0, z1);
        const __m512d t2 = _mm512_unpacklo_pd(z2, z3), t3 = _mm512_unpackhi_pd(z2, z3);
        const __m512i even = _mm512_setr_epi64(0, 1, 8, 9, 4, 5, 12, 13), odd = _mm512_setr_epi64(2, 3, 10, 11, 6, 7, 14, 15);
        const __m512d c0 = _mm512_permutex2var_pd(t0, even, t2);
        const __m512d c2 = _mm512_permutex2var_pd(t0, odd, t2);
        const __m512d c1 = _mm512_permutex2var_pd(t1, even, t3);
        const __m512d c3 = _mm512_permutex2var_pd(t1, odd, t3);
        const __m512d x0 = _mm512_castsi512_pd(_mm512_slli_epi64(key, powerGuess_t::keyShift));
        const __m512d u = _mm512_sub_pd(v, x0);
        const __m512d g = _mm512_add_pd(c0, _mm512_mul_pd(u, _mm512_add_pd(c1, _mm512_mul_pd(_mm512_sub_pd(u, c3), c2))));
        const __m256i i = _mm512_cvttpd_epi32(g);
        const __m512d frac = _mm512_sub_pd(g, _mm512_cvtepi32_pd(i));
        ok &= _mm512_cmp_pd_mask(frac, lo, _CMP_GT_OQ) & _mm512_cmp_pd_mask(frac, hi, _CMP_LT_OQ);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + j), _mm256_mask_blend_epi32(ok, none, i));
    }
    for (; j < n; ++j)
        out[j] = guessInteger(q, margin, x[j]);
}

// channelMean of n pixels eight at a time (the same single-precision adds
// and multiply), and each mean in double precision.
void meansAvx512(const float* src, int n, float* mean, double* wide)
{
    const __m256 third = _mm256_set1_ps(0.33333334f);
    int j = 0;
    for (; j + 8 <= n; j += 8) {
        const float* c = src + int64_t(j) * 3;
        __m256 R, G, B;
        splitRgb8(c, &R, &G, &B);
        const __m256 m = _mm256_mul_ps(_mm256_add_ps(_mm256_add_ps(R, G), B), third);
        _mm256_storeu_ps(mean + j, m);
        _mm512_storeu_pd(wide + j, _mm512_cvtps_pd(m));
    }
    for (; j < n; ++j) {
        mean[j] = channelMean(src + int64_t(j) * 3);
        wide[j] = double(mean[j]);
    }
}

#pragma GCC pop_options
#endif

} // namespace

void powerGuessIntegers(const powerGuess_t& q, double margin, const double* x, int n, int32_t* out)
{
#if defined(BRIVALO_GUESS_AVX512)
    if (hasAvx512()) {
        guessIntegersAvx512(q, margin, x, n, out);
        return;
    }
#endif
    for (int j = 0; j < n; ++j)
        out[j] = guessInteger(q, margin, x[j]);
}

namespace {

constexpr double gammaPower = 0.45454545454545453;

// Gamma luminance of a channel mean. A mean that is not positive (also NaN)
// has no real power: 0.
inline double gammaOfMean(float mean)
{
    if (!(mean > 0.0f))
        return 0.0;
    return std::pow(double(mean), gammaPower);
}

constexpr uint32_t infBits = 0x7f800000u;
// Distance of a level's values from its ends on the scale of y.
constexpr double levelMargin = 1e-9;

inline double yOfBits(uint32_t b)
{
    return gammaOfMean(bitsFloat(b)) * 32767.0;
}

// Smallest positive float (as bits) whose y reaches `target` (above it when
// `strict`), searched from a guess.
uint32_t firstReaching(double target, bool strict)
{
    auto reaches = [target, strict](uint32_t b) {
        const double y = yOfBits(b);
        return strict ? y > target : y >= target;
    };
    const double start = std::pow(std::max(target, 0.0) / 32767.0, 2.2);
    return firstBitsReaching(std::clamp(floatBits(float(start)), 1u, infBits), infBits, reaches);
}

// The level of a mean, or -1 where the formula decides.
inline int unsharpLevel(const unsharpLevels_t& t, float mean)
{
    constexpr int top = unsharpLevels_t::top;
    const uint32_t bits = floatBits(mean);
    if (bits - 1u >= infBits - 1u) // zero, negative, infinite or NaN
        return -1;
    double g;
    if (t.quick.at(double(mean), &g)) {
        const int q = int(g);
        const double frac = g - q;
        if (frac > t.margin && frac < 1.0 - t.margin)
            return std::min(q, top);
    }
    const uint32_t key = bits >> unsharpLevels_t::keyShift;
    int k;
    if (key < t.keyLo) {
        k = 0;
    } else if (key > t.keyHi) {
        k = top;
    } else {
        const float* g = t.guess.data() + (key - t.keyLo);
        constexpr uint32_t low = (1u << unsharpLevels_t::keyShift) - 1u;
        const float f = float(bits & low) * (1.0f / float(1u << unsharpLevels_t::keyShift));
        k = std::clamp(int(g[0] + (g[1] - g[0]) * f), 0, top);
    }
    const unsharpLevels_t::span_t* s = t.span.data();
    if (bits < s[k].lo)
        k = std::max(k - 1, 0);
    else if (bits >= s[k].hi)
        k = std::min(k + 1, top);
    return bits >= s[k].lo && bits < s[k].hi ? k : -1;
}

// y lies strictly between 0.2k and 0.2k + 0.2, so (y - b) * 2.5 lies
// strictly between A / 2 and A / 2 + 1/2 with A = k - 5b: its truncation
// towards zero is floor(A / 2), plus one below zero.
inline int16_t detailOfLevel(int k, int b)
{
    const int A = k - 5 * b;
    const int d = (A >> 1) + (A < 0 ? 1 : 0);
    return int16_t(std::clamp(d, -32768, 32767));
}

} // namespace

bool makeUnsharpLevels(unsharpLevels_t* t, int threads)
{
    constexpr int top = unsharpLevels_t::top;
    if (!t)
        return false;
    t->span.assign(size_t(top) + 1, unsharpLevels_t::span_t());
    const int n = std::clamp(threads, 1, maxStripCount);
    std::atomic<bool> ok(true);
    runStrips(n, [t, n, &ok](int s) {
        const stripSpan_t part = stripSpan(top + 1, n, s);
        for (int64_t k = part.first; k < part.end; ++k) {
            unsharpLevels_t::span_t& sp = t->span[size_t(k)];
            const double base = 0.2 * double(k);
            sp.lo = firstReaching(base + levelMargin, false);
            sp.hi = k == top ? infBits : firstReaching(0.2 * double(k + 1) - levelMargin, true);
            // The level's values must keep their distance from both ends.
            if (!(sp.lo < sp.hi) || !(yOfBits(sp.lo) >= base + 0.9 * levelMargin)
                || (k < top && !(yOfBits(sp.hi - 1) <= 0.2 * double(k + 1) - 0.9 * levelMargin)))
                ok = false;
        }
    });
    if (!ok)
        return false;
    for (int k = 1; k <= top; ++k)
        if (t->span[size_t(k)].lo < t->span[size_t(k) - 1].hi)
            return false;
    t->keyLo = t->span[1].lo >> unsharpLevels_t::keyShift;
    t->keyHi = t->span[top].lo >> unsharpLevels_t::keyShift;
    t->guess.resize(size_t(t->keyHi - t->keyLo + 2));
    for (uint32_t key = t->keyLo; key <= t->keyHi + 1; ++key)
        t->guess[key - t->keyLo] = float(5.0 * yOfBits(key << unsharpLevels_t::keyShift));
    t->quick.make(5.0 * 32767.0, gammaPower, double(bitsFloat(t->span[0].lo)), double(bitsFloat(t->span[top].lo - 1)),
                  [](double x) { return 5.0 * (std::pow(x, gammaPower) * 32767.0); });
    t->margin = t->quick.error + 5.0 * levelMargin;
    if (!(t->margin < 0.01))
        t->quick = powerGuess_t();
    return true;
}

const unsharpLevels_t* sharedUnsharpLevels(int threads)
{
    static std::mutex mutex;
    static std::unique_ptr<unsharpLevels_t> levels;
    static bool tried = false;
    std::lock_guard<std::mutex> lock(mutex);
    if (!tried) {
        tried = true;
        auto made = std::make_unique<unsharpLevels_t>();
        if (makeUnsharpLevels(made.get(), threads))
            levels = std::move(made);
    }
    return levels.get();
}

void _unsharpMask(int phase, _unsharpMaskThreadParams_t* p)
{
    if (!p || !p->src || !p->plane)
        return;
    const float* src = p->src;
    int16_t* plane = p->plane;
    uint16_t* copy = p->copy;
    const unsharpLevels_t* levels = p->levels;
    // With the levels, the means of a run of pixels get their guesses
    // together; a mean the guess leaves to the spans or the formula goes on
    // as before.
    constexpr int run = 256;
    float mean[run];
    double wide[run];
    int32_t guess[run];
    auto means = [](const float* px, int n, float* m, double* w) {
#if defined(BRIVALO_GUESS_AVX512)
        if (hasAvx512()) {
            meansAvx512(px, n, m, w);
            return;
        }
#endif
        for (int j = 0; j < n; ++j) {
            m[j] = channelMean(px + int64_t(j) * 3);
            w[j] = double(m[j]);
        }
    };
    // The means of the run from i0 and their guesses; returns its length.
    auto startRun = [&](int64_t i0) {
        const int n = int(std::min<int64_t>(run, p->last - i0));
        means(src + i0 * 3, n, mean, wide);
        if (levels)
            powerGuessIntegers(levels->quick, levels->margin, wide, n, guess);
        return n;
    };
    auto level = [&](int j) {
        return guess[j] >= 0 ? std::min(int(guess[j]), unsharpLevels_t::top) : unsharpLevel(*levels, mean[j]);
    };
    if (phase == 0) {
        for (int64_t i0 = p->first; i0 < p->last; i0 += run) {
            const int n = startRun(i0);
            for (int j = 0; j < n; ++j) {
                const int64_t i = i0 + j;
                const int k = levels ? level(j) : -1;
                const int v = k >= 0 ? std::min(k / 5, 32767)
                                     : int(clampSafe(gammaOfMean(mean[j]) * 32767.0, -32768.0, 32767.0));
                plane[i] = int16_t(v);
                if (copy)
                    copy[i] = uint16_t(v);
            }
        }
    } else if (copy) {
        for (int64_t i = p->first; i < p->last; ++i) {
            const double d = (double(copy[i]) - plane[i]) * 2.5;
            plane[i] = int16_t(int(clampSafe(d, -32768.0, 32767.0)));
        }
    } else {
        for (int64_t i0 = p->first; i0 < p->last; i0 += run) {
            const int n = startRun(i0);
            for (int j = 0; j < n; ++j) {
                const int64_t i = i0 + j;
                const int k = levels ? level(j) : -1;
                if (k >= 0) {
                    plane[i] = detailOfLevel(k, plane[i]);
                    continue;
                }
                const double d = (gammaOfMean(mean[j]) * 32767.0 - plane[i]) * 2.5;
                plane[i] = int16_t(int(clampSafe(d, -32768.0, 32767.0)));
            }
        }
    }
}

void unsharpMask(int sizeWidth, int sizeHeight, const float* src, int16_t* plane, uint16_t* copy,
                 int width, double strength, int height, bool extend)
{
    if (!src || !plane || width <= 0 || height <= 0)
        return;
    const double sigma = std::sqrt(std::min(sizeWidth, sizeHeight) * strength * 0.0016666666666666668);
    const int n = std::clamp(getThreadCount(0), 1, maxStripCount);
    const int64_t pixels = int64_t(width) * height;
    const unsharpLevels_t* levels = sharedUnsharpLevels(n);
    _unsharpMaskThreadParams_t all;
    all.src = src;
    all.plane = plane;
    all.copy = copy;
    all.levels = levels;
    // The threads take chunks in turn: one slowed by other load leaves its share to the others.
    auto phase = [n, pixels, &all](int which) {
        runChunks(n, pixels, int64_t(1) << 18, [&all, which](int64_t first, int64_t last) {
            _unsharpMaskThreadParams_t p = all;
            p.first = first;
            p.last = last;
            _unsharpMask(which, &p);
        });
    };
    phase(0);
    // Phase 0 leaves only 0..32767 in the plane, so it can be blurred as unsigned.
    recursiveBlur16(reinterpret_cast<uint16_t*>(plane), width, height, extend, sigma);
    phase(1);
}
