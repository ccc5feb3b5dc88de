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
