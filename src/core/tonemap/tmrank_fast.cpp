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
