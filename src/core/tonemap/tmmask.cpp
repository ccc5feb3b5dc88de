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
