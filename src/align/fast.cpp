/*
 * Detects FAST corners in 8-bit images, using the 16-pixel ring at distance 3 given by
 * fastCircleOffsets. findCorners scans every pixel at least 3 from the border with segmentTest.
 * segmentTest rejects most pixels from four compass samples, then looks up the longest bright or
 * dark arc in a precomputed run table. cornerScore rates each survivor, and nonmaxSuppression
 * keeps those that no neighbour outscores. detect chains these steps, and the macro at the end
 * exports them for arc lengths 9 to 12.
 */
#include "align/fast.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace {

// Longest run of set bits in a closed ring of 16 bits.
struct runTable_t {
    // Indexed by a 16-bit mask with one bit per ring position; the table takes 64 KiB.
    uint8_t run[65536];
    runTable_t()
    {
        for (uint32_t m = 0; m < 65536; ++m) {
            if (m == 0xFFFF) {
                run[m] = 16;
                continue;
            }
            // Doubling the mask to 32 bits lets a run that wraps from bit 15 to bit 0 be counted
            // whole. The full mask is set directly, and the cap keeps any other run within 16.
            const uint32_t ring = m | (m << 16);
            int best = 0;
            int cur = 0;
            for (int i = 0; i < 32; ++i) {
                cur = (ring >> i) & 1 ? cur + 1 : 0;
                best = std::max(best, cur);
            }
            run[m] = uint8_t(std::min(best, 16));
        }
    }
};

const uint8_t* runTable()
{
    // Built once, on first use; C++ runs the initialisation of a function-local static only once
    // even when several threads arrive together.
    static const runTable_t table;
    return table.run;
}

// Any run of 9 or more ring pixels holds two neighbouring ones of 0, 4, 8, 12.
inline bool quarterPair(unsigned q)
{
    // q holds compass pixels 0, 4, 8 and 12 in bits 0..3, and the shifted term rotates it one
    // place within four bits. The AND is therefore nonzero only when two cyclically adjacent
    // compass pixels are both set. Example: q = 0b1001 (pixels 12 and 0) rotates to 0b1100, and
    // the AND gives 0b1000.
    return (q & (((q >> 1) | (q << 3)) & 0xF)) != 0;
}

template <int N>
inline bool segmentTest(const uint8_t* p, const int* off, int threshold, const uint8_t* runs)
{
    const int c = *p;
    // A pixel is bright when above c + threshold and dark when below c - threshold; a value equal
    // to either bound is neither.
    const int cb = c + threshold;
    const int cd = c - threshold;
    const int v0 = p[off[0]], v4 = p[off[4]], v8 = p[off[8]], v12 = p[off[12]];
    const unsigned qb = unsigned(v0 > cb) | unsigned(v4 > cb) << 1 | unsigned(v8 > cb) << 2 | unsigned(v12 > cb) << 3;
    const unsigned qd = unsigned(v0 < cd) | unsigned(v4 < cd) << 1 | unsigned(v8 < cd) << 2 | unsigned(v12 < cd) << 3;
    if (!quarterPair(qb) && !quarterPair(qd))
        return false;
    unsigned bright = 0;
    unsigned dark = 0;
    for (int i = 0; i < 16; ++i) {
        const int v = p[off[i]];
        bright |= unsigned(v > cb) << i;
        dark |= unsigned(v < cd) << i;
    }
    // Passes when the longest bright or dark arc in the ring reaches N.
    return runs[bright] >= N || runs[dark] >= N;
}

template <int N>
cornerPos_t* findCorners(const uint8_t* image, int width, int height, int stride, int threshold, int* count)
{
    int capacity = 512;
    int n = 0;
    cornerPos_t* list = static_cast<cornerPos_t*>(std::malloc(sizeof(cornerPos_t) * capacity));
    // Images narrower or shorter than 7 pixels yield no candidates. The loops keep the whole ring
    // inside the image by covering rows and columns 3..size-4.
    if (list && width >= 7 && height >= 7) {
        int off[16];
        fastCircleOffsets(stride, off);
        const uint8_t* runs = runTable();
        // Scanning row by row, left to right, leaves the list sorted by y then x, which
        // nonmaxSuppression relies on.
        for (int y = 3; y <= height - 4; ++y) {
            const uint8_t* row = image + int64_t(y) * stride;
            for (int x = 3; x <= width - 4; ++x) {
                if (!segmentTest<N>(row + x, off, threshold, runs))
                    continue;
                if (n == capacity) {
                    auto* grown = static_cast<cornerPos_t*>(std::realloc(list, sizeof(cornerPos_t) * capacity * 2));
                    if (!grown) {
                        // Out of memory: what was found so far stands.
                        *count = n;
                        return list;
                    }
                    list = grown;
                    capacity *= 2;
                }
                list[n].x = x;
                list[n].y = y;
                ++n;
            }
        }
    }
    *count = list ? n : 0;
    return list;
}

// The largest b at which the pixel passes: over every arc of N ring pixels
// the larger of min(v - c) and min(c - v), less one; never below threshold.
template <int N>
int cornerScore(const uint8_t* p, const int* off, int threshold)
{
    const int c = *p;
    // The first N differences are appended after the 16, so every start s reads a contiguous arc
    // even when it wraps past position 15.
    int d[16 + N];
    for (int i = 0; i < 16; ++i)
        d[i] = p[off[i]] - c;
    for (int i = 0; i < N; ++i)
        d[16 + i] = d[i];
    int best = -256;
    for (int s = 0; s < 16; ++s) {
        int mn = d[s];
        int mx = d[s];
        for (int k = 1; k < N; ++k) {
            mn = std::min(mn, d[s + k]);
            mx = std::max(mx, d[s + k]);
        }
        // A positive mn means the whole arc is brighter by at least mn; a positive -mx means it is
        // darker by at least -mx.
        best = std::max(best, std::max(mn, -mx));
    }
    // One is subtracted because the segment test compares strictly. An arc whose smallest
    // difference is 30 scores 29: it passes with threshold 29 but not with 30.
    return std::max(best - 1, threshold);
}

template <int N>
int* scoreCorners(const uint8_t* image, int stride, const cornerPos_t* corners, int count, int threshold)
{
    // At least one slot is allocated, so count 0 still returns a buffer to free.
    int* scores = static_cast<int*>(std::malloc(sizeof(int) * std::max(count, 1)));
    if (!scores)
        return nullptr;
    int off[16];
    fastCircleOffsets(stride, off);
    for (int i = 0; i < count; ++i)
        scores[i] = cornerScore<N>(image + int64_t(corners[i].y) * stride + corners[i].x, off, threshold);
    return scores;
}

using findFn = cornerPos_t* (*)(const uint8_t*, int, int, int, int, int*);
using scoreFn = int* (*)(const uint8_t*, int, const cornerPos_t*, int, int);

// The caller owns the returned list and releases it with free. It gets null and count 0 when
// nothing is found or an allocation fails. candidates and scores are freed here on every path.
cornerPos_t* detect(findFn find, scoreFn score, const uint8_t* image, int width, int height, int stride,
                    int threshold, int* count)
{
    int n = 0;
    cornerPos_t* candidates = find(image, width, height, stride, threshold, &n);
    if (!candidates || n == 0) {
        std::free(candidates);
        *count = 0;
        return nullptr;
    }
    int* scores = score(image, stride, candidates, n, threshold);
    if (!scores) {
        std::free(candidates);
        *count = 0;
        return nullptr;
    }
    cornerPos_t* kept = nonmaxSuppression(candidates, scores, n, count);
    std::free(candidates);
    std::free(scores);
    return kept;
}

} // namespace

void fastCircleOffsets(int stride, int offsets[16])
{
    // Index 0 lies 3 rows below the centre, and the ring steps one pixel at a time. Indices 0, 4,
    // 8 and 12 are the pixels straight below, right, above and left.
    static const int dx[16] = { 0, 1, 2, 3, 3, 3, 2, 1, 0, -1, -2, -3, -3, -3, -2, -1 };
    static const int dy[16] = { 3, 3, 2, 1, 0, -1, -2, -3, -3, -3, -2, -1, 0, 1, 2, 3 };
    for (int i = 0; i < 16; ++i)
        offsets[i] = dy[i] * stride + dx[i];
}

// Keeps each corner that no 8-neighbour matches or beats in score, so two equal neighbours both
// drop out. The input must be sorted by y then x, as findCorners produces it.
cornerPos_t* nonmaxSuppression(const cornerPos_t* corners, const int* scores, int count, int* kept)
{
    if (count < 1) {
        *kept = 0;
        return nullptr;
    }
    cornerPos_t* result = static_cast<cornerPos_t*>(std::malloc(sizeof(cornerPos_t) * count));
    const int lastRow = corners[count - 1].y;
    // rowStart[y] holds the index of the first corner in row y, or -1 if the row has none. The
    // array is sized by the last corner's row.
    int* rowStart = static_cast<int*>(std::malloc(sizeof(int) * (size_t(lastRow) + 1)));
    if (!result || !rowStart) {
        std::free(rowStart);
        *kept = 0;
        return result;
    }
    std::fill(rowStart, rowStart + lastRow + 1, -1);
    for (int i = 0; i < count; ++i)
        if (i == 0 || corners[i].y != corners[i - 1].y)
            rowStart[corners[i].y] = i;

    int n = 0;
    int above = 0;
    int below = 0;
    for (int i = 0; i < count; ++i) {
        const int s = scores[i];
        const cornerPos_t pos = corners[i];

        // Same-row neighbours sit next to each other in the sorted list, so only the entries just
        // before and after are checked.
        if (i > 0 && corners[i - 1].x == pos.x - 1 && corners[i - 1].y == pos.y && scores[i - 1] >= s)
            continue;
        if (i < count - 1 && corners[i + 1].x == pos.x + 1 && corners[i + 1].y == pos.y && scores[i + 1] >= s)
            continue;

        bool suppressed = false;
        // The cursor above moves only forward. It jumps to the start of the previous row when it
        // lags behind, then skips corners left of x - 1 before testing those up to x + 1.
        if (pos.y > 0 && rowStart[pos.y - 1] != -1) {
            const int row = pos.y - 1;
            if (corners[above].y < row)
                above = rowStart[row];
            while (above < i && corners[above].y == row && corners[above].x < pos.x - 1)
                ++above;
            for (int j = above; j < i && corners[j].y == row && corners[j].x <= pos.x + 1; ++j)
                if (scores[j] >= s) {
                    suppressed = true;
                    break;
                }
        }
        if (suppressed)
            continue;

        // The row below is searched the same way, with its own cursor below.
        if (pos.y < lastRow && rowStart[pos.y + 1] != -1) {
            const int row = pos.y + 1;
            if (corners[below].y < row)
                below = rowStart[row];
            while (below < count && corners[below].y == row && corners[below].x < pos.x - 1)
                ++below;
            for (int j = below; j < count && corners[j].y == row && corners[j].x <= pos.x + 1; ++j)
                if (scores[j] >= s) {
                    suppressed = true;
                    break;
                }
        }
        if (suppressed)
            continue;

        result[n++] = pos;
    }
    std::free(rowStart);
    *kept = n;
    return result;
}

// Defines four external functions for one arc length N. The detect variant passes its find and
// score siblings to detect as function pointers.
#define BRIVALO_FAST_MEMBER(N)                                                                                   \
    cornerPos_t* findCornersFast##N(const uint8_t* image, int width, int height, int stride, int threshold,      \
                                    int* count)                                                                   \
    {                                                                                                             \
        return findCorners<N>(image, width, height, stride, threshold, count);                                    \
    }                                                                                                             \
    int* scoreCornersFast##N(const uint8_t* image, int stride, const cornerPos_t* corners, int count,             \
                             int threshold)                                                                       \
    {                                                                                                             \
        return scoreCorners<N>(image, stride, corners, count, threshold);                                         \
    }                                                                                                             \
    int cornerScoreFast##N(const uint8_t* pixel, const int* offsets, int threshold)                               \
    {                                                                                                             \
        return cornerScore<N>(pixel, offsets, threshold);                                                         \
    }                                                                                                             \
    cornerPos_t* detectCornersFast##N(const uint8_t* image, int width, int height, int stride, int threshold,    \
                                      int* count)                                                                 \
    {                                                                                                             \
        return detect(findCornersFast##N, scoreCornersFast##N, image, width, height, stride, threshold, count);   \
    }

BRIVALO_FAST_MEMBER(9)
BRIVALO_FAST_MEMBER(10)
BRIVALO_FAST_MEMBER(11)
BRIVALO_FAST_MEMBER(12)
