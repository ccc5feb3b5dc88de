// FAST family against a literal brute-force reference, and pinned cases.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>
#include <cstring>
#include <map>
#include <random>
#include <utility>
#include <vector>

#include "align/fast.h"

namespace {

// The 16 ring offsets of radius 3, ordered so that neighbouring indices are neighbouring pixels
// and index 15 wraps back to index 0. Index 0 is (0, +3). No offset reaches beyond 3, so a tested
// centre needs a margin of 3 pixels on every side.
const int circleDx[16] = { 0, 1, 2, 3, 3, 3, 2, 1, 0, -1, -2, -3, -3, -3, -2, -1 };
const int circleDy[16] = { 3, 3, 2, 1, 0, -1, -2, -3, -3, -3, -2, -1, 0, 1, 2, 3 };

struct image_t {
    int width = 0;
    int height = 0;
    int stride = 0;
    std::vector<uint8_t> data;
    // Row-major addressing through stride, which may be wider than width; the columns between
    // width and stride are padding that the window never covers. There is no bounds check.
    uint8_t at(int x, int y) const { return data[size_t(y) * stride + x]; }
    uint8_t& at(int x, int y) { return data[size_t(y) * stride + x]; }
};

// The rule, pixel by pixel: a closed circle of 16 with a run of n brighter
// (v > c + t) or n darker (v < c - t) pixels.
bool refPasses(const image_t& im, int x, int y, int t, int n)
{
    // Each of the 16 start indices is tried in turn, and the run wraps through (start + k) % 16.
    // Both comparisons are strict and done in int, so when c + t is above 255 no pixel can count
    // as brighter.
    const int c = im.at(x, y);
    for (int start = 0; start < 16; ++start) {
        bool bright = true;
        bool dark = true;
        for (int k = 0; k < n; ++k) {
            const int i = (start + k) % 16;
            const int v = im.at(x + circleDx[i], y + circleDy[i]);
            bright = bright && v > c + t;
            dark = dark && v < c - t;
        }
        if (bright || dark)
            return true;
    }
    return false;
}

// Steps the threshold up one at a time from t while the point still passes, stopping at 254 at
// most. Example: a run of nine pixels at 150 around a centre of 100 keeps passing while 150 > 100
// + b, so the result is 49.
int refScore(const image_t& im, int x, int y, int t, int n)
{
    int b = t;
    while (b + 1 < 255 && refPasses(im, x, y, b + 1, n))
        ++b;
    return b;
}

// candidates holds row-major scan order, scores runs parallel to it, and kept is the subset of
// candidates in that same order.
struct refResult_t {
    std::vector<std::pair<int, int>> candidates;
    std::vector<int> scores;
    std::vector<std::pair<int, int>> kept;
};

// Only centres with x in 3..width-4 and y in 3..height-4 are scanned, so a width or height of 6
// gives an empty range and no candidates.
refResult_t reference(const image_t& im, int t, int n)
{
    refResult_t r;
    for (int y = 3; y <= im.height - 4; ++y)
        for (int x = 3; x <= im.width - 4; ++x)
            if (refPasses(im, x, y, t, n)) {
                r.candidates.emplace_back(x, y);
                r.scores.push_back(refScore(im, x, y, t, n));
            }
    // Maps each candidate position to its score so the 8-neighbourhood can be looked up directly.
    std::map<std::pair<int, int>, int> score;
    for (size_t i = 0; i < r.candidates.size(); ++i)
        score[r.candidates[i]] = r.scores[i];
    for (size_t i = 0; i < r.candidates.size(); ++i) {
        const auto [x, y] = r.candidates[i];
        bool keep = true;
        for (int dy = -1; dy <= 1 && keep; ++dy)
            for (int dx = -1; dx <= 1; ++dx) {
                if (!dx && !dy)
                    continue;
                auto it = score.find({ x + dx, y + dy });
                // The test is >=, so two adjacent candidates with equal scores remove each other,
                // and a flat plateau keeps nothing.
                if (it != score.end() && it->second >= r.scores[i]) {
                    keep = false;
                    break;
                }
            }
        if (keep)
            r.kept.push_back(r.candidates[i]);
    }
    return r;
}

using findFn = cornerPos_t* (*)(const uint8_t*, int, int, int, int, int*);
using scoreFn = int* (*)(const uint8_t*, int, const cornerPos_t*, int, int);
using detectFn = cornerPos_t* (*)(const uint8_t*, int, int, int, int, int*);
using oneScoreFn = int (*)(const uint8_t*, const int*, int);

// n is the run length that each of the four function pointers uses.
struct member_t {
    int n;
    findFn find;
    scoreFn score;
    detectFn detect;
    oneScoreFn one;
};

const member_t members[] = {
    { 9, findCornersFast9, scoreCornersFast9, detectCornersFast9, cornerScoreFast9 },
    { 10, findCornersFast10, scoreCornersFast10, detectCornersFast10, cornerScoreFast10 },
    { 11, findCornersFast11, scoreCornersFast11, detectCornersFast11, cornerScoreFast11 },
    { 12, findCornersFast12, scoreCornersFast12, detectCornersFast12, cornerScoreFast12 },
};

// Every byte up to stride times height gets noise, padding columns included. A fixed seed makes
// the image the same on every run.
image_t noiseImage(int w, int h, int stride, uint32_t seed)
{
    image_t im{ w, h, stride, std::vector<uint8_t>(size_t(stride) * h, 0) };
    std::mt19937 rng(seed);
    for (auto& v : im.data)
        v = uint8_t(rng() & 255);
    return im;
}

// Cells are 7 pixels wide and 5 high, and their parity alternates. Example: the cell at column 1,
// row 0 has cell 1 and level 30 + 37 = 67, so its pixels are 67; cell (0, 0) has level 30, so its
// pixels are 255 - 15 = 240.
image_t checkerImage(int w, int h, int stride)
{
    image_t im{ w, h, stride, std::vector<uint8_t>(size_t(stride) * h, 0) };
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const int cell = (x / 7 + y / 5) & 1;
            // Contrast varies over the board so every threshold finds some.
            const int level = 30 + ((x / 7) * 37 + (y / 5) * 23) % 200;
            im.at(x, y) = uint8_t(cell ? level : 255 - level / 2);
        }
    return im;
}

// Soft-edged rotated squares on a gradient, rendered at pixel centres.
image_t textureImage(int w, int h, int stride)
{
    image_t im{ w, h, stride, std::vector<uint8_t>(size_t(stride) * h, 0) };
    // Fixed seed, so the squares land in the same places on every run.
    std::mt19937 rng(7);
    struct sq_t {
        double cx, cy, half, cs, sn, v;
    };
    std::vector<sq_t> squares;
    for (int i = 0; i < 40; ++i) {
        // The angle in radians falls in 0..6.27; each square's half-size is 3..8 and its grey
        // value 0..255.
        const double a = (rng() % 628) / 100.0;
        squares.push_back({ double(rng() % w), double(rng() % h), 3.0 + rng() % 6, std::cos(a), std::sin(a),
                            double(rng() % 256) });
    }
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            // The background ramps by up to 100 levels from left to right and up to 40 from top to
            // bottom.
            double v = 60.0 + 100.0 * x / w + 40.0 * y / h;
            for (const sq_t& s : squares) {
                // u and q are the distances beyond the half-size along the square's two rotated
                // axes. Their maximum is the signed distance to the square's edge, which gives
                // full cover at -0.5 or below, none at +0.5 or above, and a linear ramp between.
                const double u = std::fabs((x - s.cx) * s.cs + (y - s.cy) * s.sn) - s.half;
                const double q = std::fabs(-(x - s.cx) * s.sn + (y - s.cy) * s.cs) - s.half;
                const double d = std::max(u, q);
                const double cover = std::clamp(0.5 - d, 0.0, 1.0);
                // Squares are blended in list order, so later squares paint over earlier ones.
                v = v + (s.v - v) * cover;
            }
            im.at(x, y) = uint8_t(std::clamp(v, 0.0, 255.0));
        }
    return im;
}

// Keeps the list order, because the tests compare order as well as content.
std::vector<std::pair<int, int>> toPairs(const cornerPos_t* list, int n)
{
    std::vector<std::pair<int, int>> r;
    for (int i = 0; i < n; ++i)
        r.emplace_back(list[i].x, list[i].y);
    return r;
}

} // namespace

TEST(AlignFast, EveryMemberMatchesTheBruteForceReference)
{
    struct named_t {
        const char* name;
        image_t im;
    };
    // Strides wider than the windows keep the positions window-relative.
    const named_t images[] = {
        { "noise", noiseImage(61, 47, 61, 1) },
        { "noise-stride", noiseImage(50, 40, 73, 2) },
        { "checker", checkerImage(64, 48, 64) },
        { "texture", textureImage(90, 70, 97) },
    };
    bool sawMany = false;
    for (const named_t& img : images)
        for (const member_t& m : members)
            for (int t : { 15, 20, 40, 60, 90, 135 }) {
                SCOPED_TRACE(std::string(img.name) + " N=" + std::to_string(m.n) + " t=" + std::to_string(t));
                const image_t& im = img.im;
                const refResult_t ref = reference(im, t, m.n);

                // Starts at -1 so that a count never written shows up as a mismatch.
                int n = -1;
                // The candidates must match the reference in scan order; the buffer is released
                // with std::free.
                cornerPos_t* cand = m.find(im.data.data(), im.width, im.height, im.stride, t, &n);
                ASSERT_NE(cand, nullptr);
                EXPECT_EQ(toPairs(cand, n), ref.candidates);
                sawMany = sawMany || n > 512;
                // Scores are computed at the same threshold for the candidate list and must line
                // up one to one with the reference scores.
                int* scores = m.score(im.data.data(), im.stride, cand, n, t);
                EXPECT_EQ(std::vector<int>(scores, scores + n), ref.scores);
                std::free(scores);
                std::free(cand);

                int kept = -1;
                // detect must yield the same survivors as the reference suppression, and when
                // there are no candidates it returns null with a count of 0.
                cornerPos_t* list = m.detect(im.data.data(), im.width, im.height, im.stride, t, &kept);
                EXPECT_EQ(toPairs(list, kept), ref.kept);
                if (ref.candidates.empty()) {
                    EXPECT_EQ(list, nullptr);
                    EXPECT_EQ(kept, 0);
                }
                std::free(list);
            }
    // Lists beyond the first 512 entries came back complete and in order.
    EXPECT_TRUE(sawMany);
}

TEST(AlignFast, PinnedSegmentCases)
{
    // One centre at (3, 3) of a 7 x 7 window; circle pixels listed as
    // (first, count, value), the rest equal to the centre.
    struct run_t {
        int first, count, value;
    };
    struct case_t {
        const char* name;
        int centre;
        int threshold;
        std::vector<run_t> runs;
        bool corner9;
        int score9; // -1: not checked
    };
    // Scores traced: "c + t above 255" has 100 < 250 - b true while b <= 149, so 149. "dark run of
    // 9 wrapped" has 10 < 100 - b, so 89. A value of 121 with t of 20 gives exactly 20.
    const case_t cases[] = {
        { "run of 9", 100, 20, { { 0, 9, 150 } }, true, 49 },
        { "wrapped run 12..4", 100, 20, { { 12, 9, 150 } }, true, 49 },
        { "run of 8", 100, 20, { { 0, 8, 150 } }, false, -1 },
        { "v = c + t is not brighter", 100, 20, { { 0, 16, 120 } }, false, -1 },
        { "v = c - t is not darker", 100, 20, { { 0, 16, 80 } }, false, -1 },
        { "c + t - 1 ... one above", 100, 20, { { 0, 16, 121 } }, true, 20 },
        { "8 brighter then 8 darker", 100, 20, { { 0, 8, 200 }, { 8, 8, 0 } }, false, -1 },
        { "dark run of 9 wrapped", 100, 20, { { 10, 9, 10 } }, true, 89 },
        { "centre 0, circle 255", 0, 15, { { 0, 16, 255 } }, true, 254 },
        { "c + t above 255, dark run only", 250, 10, { { 0, 16, 255 }, { 3, 9, 100 } }, true, 149 },
    };
    for (const case_t& tc : cases) {
        SCOPED_TRACE(tc.name);
        // A 7 x 7 window with stride 7, filled entirely with the centre value.
        std::vector<uint8_t> im(49, uint8_t(tc.centre));
        for (const run_t& r : tc.runs)
            for (int k = 0; k < r.count; ++k) {
                // Runs wrap modulo 16 and are written in order, so a later run overwrites an
                // earlier one; the fifth index of the second run replaces part of the first.
                const int i = (r.first + k) % 16;
                im[size_t(3 + circleDy[i]) * 7 + 3 + circleDx[i]] = uint8_t(r.value);
            }
        int n = -1;
        // Only (3, 3) lies inside the 3-pixel margin of a 7 x 7 window.
        cornerPos_t* list = detectCornersFast9(im.data(), 7, 7, 7, tc.threshold, &n);
        EXPECT_EQ(n, tc.corner9 ? 1 : 0);
        if (tc.corner9 && n == 1) {
            EXPECT_EQ(list[0].x, 3);
            EXPECT_EQ(list[0].y, 3);
            int off[16];
            // The offsets are built for a row stride of 7 to match the window.
            fastCircleOffsets(7, off);
            if (tc.score9 >= 0) {
                // Offset 24 is the centre, since 3 * 7 + 3 = 24.
                EXPECT_EQ(cornerScoreFast9(im.data() + 24, off, tc.threshold), tc.score9);
            }
        }
        std::free(list);
        // With 8 brighter and 8 darker, neither sign reaches 9 in a row, so every member from 9 to
        // 12 must find nothing.
        if (std::string(tc.name) == "8 brighter then 8 darker") {
            for (const member_t& m : members) {
                int c = -1;
                cornerPos_t* l = m.detect(im.data(), 7, 7, 7, tc.threshold, &c);
                EXPECT_EQ(c, 0) << "N=" << m.n;
                std::free(l);
            }
        }
    }
}

TEST(AlignFast, SmallWindowsAndSuppression)
{
    // Below 7 x 7 nothing is tested.
    const image_t im = noiseImage(40, 40, 40, 3);
    // The stride stays 40, so each case reads the same buffer through a narrower window.
    for (auto [w, h] : { std::pair{ 6, 40 }, std::pair{ 40, 6 }, std::pair{ 6, 6 } }) {
        int n = -1;
        cornerPos_t* l = detectCornersFast9(im.data.data(), w, h, 40, 15, &n);
        EXPECT_EQ(l, nullptr);
        EXPECT_EQ(n, 0);
        int c = -1;
        cornerPos_t* cand = findCornersFast9(im.data.data(), w, h, 40, 15, &c);
        EXPECT_NE(cand, nullptr); // allocated also when empty
        EXPECT_EQ(c, 0);
        std::free(cand);
    }

    struct nms_t {
        const char* name;
        std::vector<cornerPos_t> corners;
        std::vector<int> scores;
        std::vector<std::pair<int, int>> kept;
    };
    // Suppression cases follow the reference rule: equal neighbours cancel, the higher score wins,
    // and positions two apart do not touch.
    const nms_t cases[] = {
        { "equal horizontal pair", { { 5, 5 }, { 6, 5 } }, { 30, 30 }, {} },
        { "30 and 31", { { 5, 5 }, { 6, 5 } }, { 30, 31 }, { { 6, 5 } } },
        { "31 and 30", { { 5, 5 }, { 6, 5 } }, { 31, 30 }, { { 5, 5 } } },
        { "diagonal above", { { 4, 4 }, { 5, 5 } }, { 40, 35 }, { { 4, 4 } } },
        { "diagonal below", { { 6, 4 }, { 5, 5 } }, { 35, 40 }, { { 5, 5 } } },
        { "plateau of three", { { 2, 2 }, { 3, 2 }, { 3, 3 } }, { 9, 9, 9 }, {} },
        { "isolated", { { 1, 1 }, { 9, 1 }, { 4, 7 } }, { 20, 25, 30 }, { { 1, 1 }, { 9, 1 }, { 4, 7 } } },
        { "two apart in a row", { { 5, 5 }, { 7, 5 } }, { 30, 30 }, { { 5, 5 }, { 7, 5 } } },
        { "rows 2 apart", { { 5, 3 }, { 5, 5 } }, { 30, 30 }, { { 5, 3 }, { 5, 5 } } },
    };
    for (const nms_t& tc : cases) {
        SCOPED_TRACE(tc.name);
        int kept = -1;
        // Arguments are the corners, their parallel scores, the count and the kept count out.
        cornerPos_t* l = nonmaxSuppression(tc.corners.data(), tc.scores.data(), int(tc.corners.size()), &kept);
        ASSERT_NE(l, nullptr); // room for all, also when none is kept
        EXPECT_EQ(toPairs(l, kept), tc.kept);
        std::free(l);
    }
    int kept = -1;
    // An empty input returns null and sets the count to 0.
    EXPECT_EQ(nonmaxSuppression(nullptr, nullptr, 0, &kept), nullptr);
    EXPECT_EQ(kept, 0);
}
