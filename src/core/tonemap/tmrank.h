// What the local-rank methods share (tmrank.cpp, tmrank_fast.cpp,
// tmrank_prefix.cpp): the bins, the tables and the window histogram, the
// window's rows and columns, and the faster methods the choice runs.
#pragma once

#include "core/tonemap/tmpreprocess.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#if defined(__GNUC__) && !defined(__clang__) && defined(__x86_64__)
// The halo sums sixteen lanes wide (AVX-512), the prefix-sum method (AVX2)
// and its window step sixteen lanes wide (AVX-512).
#define BRIVALO_HALO_WIDE 1
#define BRIVALO_PREFIX_RANK 1
#define BRIVALO_PREFIX_WIDE 1
#endif

namespace tmrank {

constexpr int fineBins = 2048;
constexpr int coarseBins = 128;

// Per centre value v: the half-width a of its ramp (values v - a to
// v + a / 2) and, by difference d, the halo weight w (1 from cut on).
struct rankTables_t {
    int a[fineBins];
    int w[fineBins];
    int cut = 0;
};

void makeRankTables(rankTables_t* t, bool micro, bool halo);

inline int sampleValue(const uint16_t* src, int64_t idx)
{
    const int v = src[idx];
    return v < fineBins ? v : fineBins - 1;
}

// Column c of the window mapped into the image (panorama wraps).
inline int windowColumn(int c, int W, bool panorama)
{
    if (!panorama)
        return c;
    if (c < 0) {
        const int shift = W - 1 - ((W - 1) % 2);
        // Tiny images: the window may reach more than one turn round.
        while (c < 0)
            c += shift > 0 ? shift : W;
        if (c >= W)
            c = 0;
        return c;
    }
    if (c >= W)
        return (c % W) & ~1;
    return c;
}

// Moves a window's row band to the sampled row y: a fresh band at the top,
// afterwards one row out and one row in. change(row, +1 or -1).
template <class Clear, class Change>
inline void moveRowBand(int y, int H, int I, int t, Clear clear, Change change)
{
    if (y == 0) {
        clear();
        for (int r = 0; r <= std::min(I, H - 1); r += t)
            change(r, 1);
        return;
    }
    const int out = y - I - t;
    if (out >= 0 && out < H)
        change(out, -1);
    const int in = y + I;
    if (in < H)
        change(in, 1);
}

// The same tables for the faster sums: the weights by signed difference
// and masks of the first r of a coarse bin's sixteen values.
struct fastTables_t {
    int a[fineBins];
    int cut = fineBins;
    int32_t weights[2 * fineBins + 4]; // weights[fineBins - 1 + d] = w[|d|]; padded
    alignas(16) int32_t lowMask[17][16]; // lowMask[r][i] = -1 for i < r, else 0
    bool wideSums = false; // halo sums sixteen lanes wide (AVX-512)
};

void makeFastTables(fastTables_t* f, bool micro, bool halo);

// The faster methods' window histogram: fine bins, coarse bins of 16
// values with their first moments, and the sample count.
struct windowHist_t {
    alignas(64) int32_t fine[fineBins + 4]; // padded for the four-wide ramp sums
    alignas(64) int32_t coarse[coarseBins];
    // Per coarse bin: the sum of (u mod 16) over its samples.
    alignas(64) int32_t moment[coarseBins];
    int64_t count;

    void clear()
    {
        std::memset(fine, 0, sizeof(fine));
        std::memset(coarse, 0, sizeof(coarse));
        std::memset(moment, 0, sizeof(moment));
        count = 0;
    }
    void add(int s)
    {
        ++fine[s];
        ++coarse[s >> 4];
        moment[s >> 4] += s & 15;
        ++count;
    }
    void remove(int s)
    {
        --fine[s];
        --coarse[s >> 4];
        moment[s >> 4] -= s & 15;
        --count;
    }
};

// Eight-wide reads from the last coarse bins stay inside the histogram.
static_assert(sizeof(windowHist_t) - offsetof(windowHist_t, moment) >= sizeof(int32_t) * (coarseBins + 8),
              "room after the moments");

// Largest sample count of a window: sampled columns times band rows.
int64_t largestWindow(const _localContrast_threadParams_t* p, int t, int I);
// Window columns of column x (image columns, panorama wrapped).
void windowColumns(std::vector<int>& cols, int64_t x, int I, int t, int W, bool panorama);
// The faster methods of one strip (stride t, radius I): the sliding window
// and the column histograms; false when memory is short.
template <bool halo>
void rankBySliding(_localContrast_threadParams_t* p, const fastTables_t& tab, int t, int I);
template <bool halo>
bool rankByColumns(_localContrast_threadParams_t* p, const fastTables_t& tab, int t, int I);
// Sampled columns per block of the prefix-sum method.
int prefixBlock(int J);
#if defined(BRIVALO_PREFIX_RANK)
// The prefix-sum method (AVX2); wide: its AVX-512 window step (stride 2).
bool rankByPrefix(_localContrast_threadParams_t* p, const fastTables_t& tab, int t, int I, bool wide);
#endif

} // namespace tmrank
