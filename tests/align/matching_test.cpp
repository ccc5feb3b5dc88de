// Tile extraction and matching, and the transform search, against plain
// references written straight from their rules: the fast paths (SIMD sums,
// early ends of hopeless fits) must give the same results to the bit.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

#include "align/alignmentworker.h"
#include "align/scene.h"

namespace {

// ---- tiles ----

struct refTile_t {
    // Level 0 holds a window of side 2R+1, so 97 fits the largest radius R = 48. Levels 1 and 2
    // use sides 49 and 25, which are 2·24+1 and 2·12+1. Storage is indexed (u+R)·side+(v+R), with
    // u the x offset and v the y offset, so each row runs along y.
    uint8_t l0[97 * 97] = {};
    uint8_t l1[49 * 49] = {};
    uint8_t l2[25 * 25] = {};
    bool valid = false;
    int matchX = 0;
    int matchY = 0;
};

// Builds a (2r+1)-square level from the one below. Interior cells take the 2×2 block mean,
// truncated by integer division. The last row and the last column copy the single sample at
// (2i,2j), because 2i+1 would fall outside the source window. Example: R = 12 gives r = 6, and
// cell i = 12 reads source row 24, the last row of the 25-wide level-0 window.
void refHalve(const uint8_t* src, int srcSide, uint8_t* dst, int dstSide, int r)
{
    for (int i = 0; i <= 2 * r; ++i)
        for (int j = 0; j <= 2 * r; ++j) {
            auto s = [&](int a, int b) { return int(src[a * srcSide + b]); };
            dst[i * dstSide + j] = i < 2 * r && j < 2 * r
                                       ? uint8_t((s(2 * i, 2 * j) + s(2 * i + 1, 2 * j) + s(2 * i, 2 * j + 1)
                                                  + s(2 * i + 1, 2 * j + 1)) / 4)
                                       : uint8_t(s(2 * i, 2 * j));
        }
}

// Cuts the photo window centred on the corner minus the offset (ox, oy). The tile stays all zero
// and invalid unless the window plus an 8-pixel margin lies inside the image and the mean
// brightness is strictly between 10 and 245. The coarser levels use the halved radii R/2 and R/4,
// truncated, so R = 14 gives 7 and 3.
refTile_t refExtract(const pyramid_t& photo, int R, const alignCorner_t& c, int ox, int oy)
{
    refTile_t t;
    const int w = photo.levels[0].width, h = photo.levels[0].height;
    const auto* img = static_cast<const uint8_t*>(photo.levels[0].data);
    const int x = c.x - ox, y = c.y - oy;
    // With R = 12 and w = 200, x = 19 is rejected and x = 20 accepted; x = 180 fails x + 20 >=
    // 200, while 179 passes.
    if (x < R + 8 || x + R + 8 >= w || y < R + 8 || y + R + 8 >= h)
        return t;
    long sum = 0;
    for (int u = -R; u <= R; ++u)
        for (int v = -R; v <= R; ++v) {
            const uint8_t s = img[(y + v) * w + (x + u)];
            t.l0[(u + R) * 97 + (v + R)] = s;
            sum += s;
        }
    const float mean = float(sum) / float((2 * R + 1) * (2 * R + 1));
    // Both bounds are strict, so a mean of exactly 10 or exactly 245 makes the tile invalid.
    t.valid = mean > 10.0f && mean < 245.0f;
    refHalve(t.l0, 97, t.l1, 49, R / 2);
    refHalve(t.l1, 49, t.l2, 25, R / 4);
    return t;
}

// Coarse-to-fine search. At startLevel every offset within ±searchRadius of zero is tried. Each
// finer level doubles the running offset and retries only ±2 around it. A candidate scores the
// mean squared difference over the pixels inside the base level, and the best candidate's
// brightness statistics decide validity at every level. The result is stored as base position
// minus photo position.
void refMatch(const pyramid_t& base, int startLevel, int searchRadius, int R, const alignCorner_t& c, int ox, int oy,
              refTile_t* t)
{
    if (!t->valid)
        return;
    int accX = 0, accY = 0, dX = 0, dY = 0;
    for (int l = startLevel; l >= 0; --l) {
        // The running offset doubles at each finer level. If level 2 picked dX = 3, level 1
        // searches around 6, and level 0 searches around 2·(6 + the level-1 choice). At startLevel
        // both terms are still 0.
        const int baseX = 2 * (accX + dX), baseY = 2 * (accY + dY);
        accX = baseX;
        accY = baseY;
        const int rad = l == startLevel ? searchRadius : 2;
        // The shift by l matches the R/2 and R/4 radii used in refHalve for R ≥ 0. The corner
        // itself, without the offset, is the centre in the base level.
        const int r = R / (1 << l);
        const int cx = c.x / (1 << l), cy = c.y / (1 << l);
        const int wl = base.levels[l].width, hl = base.levels[l].height;
        const auto* b = static_cast<const uint8_t*>(base.levels[l].data);
        const uint8_t* tile = l == 0 ? t->l0 : l == 1 ? t->l1 : t->l2;
        const int side = l == 0 ? 97 : l == 1 ? 49 : 25;
        // If no candidate has any pixel inside the level, meanTile and meanBase stay 0 and the
        // check below invalidates the tile.
        double best = 1e9, meanAbs = 1e9;
        int medBase = 255, medTile = 255, meanBase = 0, meanTile = 0;
        for (int X = baseX - rad; X <= baseX + rad; ++X)
            for (int Y = baseY - rad; Y <= baseY + rad; ++Y) {
                long sumSq = 0, sumAbs = 0, count = 0;
                auto inside = [&](int u, int v) {
                    const int px = cx + X + u, py = cy + Y + v;
                    return px >= 0 && px < wl && py >= 0 && py < hl;
                };
                for (int u = -r; u <= r; ++u)
                    for (int v = -r; v <= r; ++v)
                        if (inside(u, v)) {
                            const int d = b[(cy + Y + v) * wl + cx + X + u] - tile[(u + r) * side + v + r];
                            sumSq += d * d;
                            sumAbs += std::abs(d);
                            ++count;
                        }
                // A window lying wholly outside the level is skipped, not scored as a perfect 0.
                if (count == 0)
                    continue;
                const double score = double(sumSq) / double(count);
                // A strict comparison keeps the earlier candidate on ties, and the scan order is X
                // outer, Y inner. The fast path has to pick the same winner.
                if (!(score < best))
                    continue;
                best = score;
                meanAbs = double(sumAbs) / double(count);
                dX = X - baseX;
                dY = Y - baseY;
                // Histograms and means are rebuilt only when a new best appears, so at the end
                // they describe the winning window alone.
                int hb[256] = {}, ht[256] = {};
                long sb = 0, st = 0;
                for (int u = -r; u <= r; ++u)
                    for (int v = -r; v <= r; ++v)
                        if (inside(u, v)) {
                            const int bv = b[(cy + Y + v) * wl + cx + X + u], tv = tile[(u + r) * side + v + r];
                            ++hb[bv];
                            ++ht[tv];
                            sb += bv;
                            st += tv;
                        }
                meanBase = int(sb / count);
                meanTile = int(st / count);
                // Lower median: the first value at which the running count reaches count/2, using
                // integer division. For 625 pixels the threshold is 312.
                auto median = [&](const int* hist) {
                    long cum = 0;
                    for (int i = 0; i < 256; ++i)
                        if ((cum += hist[i]) >= count / 2)
                            return i;
                    return 255;
                };
                medBase = median(hb);
                medTile = median(ht);
            }
        // Rejects a match when either window's mean is outside 10–245, or when the mean absolute
        // difference exceeds the median difference plus 20. A uniform 30-level shift passes, since
        // 30 ≤ 30 + 20. The test runs at every level and only ever clears validity.
        if (meanTile < 10 || meanBase < 10 || meanTile > 245 || meanBase > 245
            || meanAbs > std::abs(medTile - medBase) + 20)
            t->valid = false;
    }
    // Adding the offset back makes matchX the base x minus the photo x of the tile centre, the
    // sign that the search later subtracts.
    t->matchX = accX + dX + ox;
    t->matchY = accY + dY + oy;
}

// Owns two equal-sized single-channel 8-bit pyramids and frees both in its destructor. EXPECT_TRUE
// records an allocation failure without leaving the constructor. Tests write level 0 through
// base0() and photo0(), then call build() before matching, because matching reads the coarser
// levels.
struct pyramidPair_t {
    pyramid_t base;
    pyramid_t photo;
    pyramidPair_t(int w, int h, int levels)
    {
        initPyramid(&base, false);
        initPyramid(&photo, false);
        EXPECT_TRUE(allocPyramid(&base, w, h, levels, pyramidTypeU8, 1));
        EXPECT_TRUE(allocPyramid(&photo, w, h, levels, pyramidTypeU8, 1));
    }
    ~pyramidPair_t()
    {
        freePyramid(&base);
        freePyramid(&photo);
    }
    uint8_t* base0() { return static_cast<uint8_t*>(base.levels[0].data); }
    uint8_t* photo0() { return static_cast<uint8_t*>(photo.levels[0].data); }
    void build()
    {
        buildPyramid(&base, 0);
        buildPyramid(&photo, 0);
    }
};

// ---- search ----

// The search as its rules read: plain loops, the same random stream.
struct refSearch_t {
    // ok stays false unless a transform is accepted. The pins hold the jittered point sets from
    // the trial with the highest inlier weight.
    bool ok = false;
    alignTransform_t t;
    alignPoint_t pinsBase[4];
    alignPoint_t pinsPhoto[4];
};

// For each of the six ways to split four points into two pairs, intersects the line through one
// pair with the line through the other. The intersection is accepted when it separates the points
// into two diagonal quadrants or one point per quadrant. The first split that qualifies decides:
// if any point then lies closer than spread, the whole set is rejected without trying the other
// splits.
bool refQuad(const int P[4][2], int spread, int* ox, int* oy)
{
    static const int pairs[6][4] = { { 0, 1, 2, 3 }, { 0, 2, 1, 3 }, { 0, 3, 1, 2 },
                                     { 1, 2, 0, 3 }, { 1, 3, 0, 2 }, { 2, 3, 0, 1 } };
    auto dist = [](int ax, int ay, int bx, int by) { return int(std::sqrt(double(ax - bx) * (ax - bx) + double(ay - by) * (ay - by))); };
    for (const auto& pr : pairs) {
        const int* Pi = P[pr[0]];
        const int* Pj = P[pr[1]];
        const int* Pk = P[pr[2]];
        const int* Pl = P[pr[3]];
        // The ±0.5 nudges keep a vertical pair from dividing by zero. For example, points (10,0)
        // and (10,40) give s1 = (−40+0.5)/0.5 = −79.
        const float s1 = (float(Pi[1] - Pj[1]) + 0.5f) / (float(Pi[0] - Pj[0]) + 0.5f);
        const float s2 = (float(Pk[1] - Pl[1]) - 0.5f) / (float(Pk[0] - Pl[0]) - 0.5f);
        // Parallel lines, or slopes whose difference is NaN, have no usable intersection.
        if (s1 == s2 || std::isnan(s1 - s2))
            continue;
        const float b1 = float(Pi[1]) - s1 * float(Pi[0]);
        const float x = (float(Pk[1]) - b1 - s2 * float(Pk[0])) / (s1 - s2);
        // Huge or non-finite intersections are dropped before the conversion to int, where
        // out-of-range values would be undefined.
        if (!(std::fabs(x) < 1e9f))
            continue;
        const int X = int(x + 0.5f);
        const float yf = float(X) * s1 + b1 + 0.5f;
        if (!(std::fabs(yf) < 1e9f))
            continue;
        const int Y = int(yf);
        int LL = 0, GL = 0, GG = 0, LG = 0;
        // A point whose coordinate equals X or Y counts on the not-less side.
        for (int q = 0; q < 4; ++q) {
            const bool lx = P[q][0] < X, ly = P[q][1] < Y;
            LL += lx && ly;
            GL += !lx && ly;
            GG += !lx && !ly;
            LG += lx && !ly;
        }
        if ((LL == 2 && GG == 2) || (GL == 2 && LG == 2) || (LL == 1 && GL == 1 && GG == 1 && LG == 1)) {
            for (int q = 0; q < 4; ++q)
                if (dist(P[q][0], P[q][1], X, Y) < spread)
                    return false;
            *ox = X;
            *oy = Y;
            return true;
        }
    }
    return false;
}

// Up to 200 passes. Each pass draws four corners from an mt19937 stream until they are spread
// apart, form a valid quadrilateral and all have valid tiles. It then runs 400 jittered
// perspective fits, each scored by the weight of valid corners that map within tol. The ten best
// fits are kept, and those within 95% of the top weight are averaged.
refSearch_t refFindTransform(const std::vector<alignCorner_t>& cs, const std::vector<alignTile_t>& tiles, int minSide,
                             uint32_t seed)
{
    refSearch_t out;
    const int n = int(cs.size());
    long total = 0, validW = 0;
    for (int i = 0; i < n; ++i) {
        total += cs[i].weight;
        validW += tiles[i].valid ? cs[i].weight : 0;
    }
    // Example: total weight 3000 and valid weight 2700 give max(300, 540) = 540.
    const int minSuccess = int(std::max(std::floor(0.1 * total), std::floor(0.2 * validW)));
    // For minSide 2000, 2000/1500 ≈ 1.33 clamps to 1.2 and J = 60. For minSide 600, tol is 0.4 and
    // J = 20.
    const double tol = std::clamp(minSide / 1500.0, 0.4, 1.2);
    const int J = int(50.0 * tol);
    std::mt19937 gen(seed);
    // Dropping the top bit keeps each draw non-negative as an int, so the modulo results below are
    // never negative.
    auto next = [&]() { return int(gen() >> 1); };
    struct cand_t {
        int w;
        double res;
        alignTransform_t t;
    } list[10] = {};
    bool anyFit = false;
    int maxWeight = -1, invalidSets = 0;
    bool setLimit = false;
    for (int pass = 0; pass < 200 && !setLimit; ++pass) {
        int idx[4], P[4][2], X = 0, Y = 0, draws = 0, spread = minSide / 2;
        for (;;) {
            // After 15000 draws without a usable set, the search fails with ok false.
            if (draws >= 15000)
                return out;
            // For minSide 2000 the required spread falls from 1000 to 500, 250 and then 125.
            if (draws == 300 || draws == 1000 || draws == 2000)
                spread /= 2;
            // Indices may repeat. A repeated corner has distance 0, so the closeness test rejects
            // it whenever spread is positive.
            for (int& k : idx)
                k = next() % n;
            ++draws;
            bool close = false;
            for (int k = 0; k < 4; ++k) {
                P[k][0] = cs[idx[k]].x;
                P[k][1] = cs[idx[k]].y;
            }
            for (int a = 0; a < 4; ++a)
                for (int b = a + 1; b < 4; ++b)
                    close = close || int(std::hypot(double(P[a][0] - P[b][0]), double(P[a][1] - P[b][1]))) < spread;
            if (close || !refQuad(P, spread, &X, &Y))
                continue;
            // A geometrically good set that includes an invalid tile counts toward the 10000-set
            // limit and restarts both the draw budget and the spread.
            if (!tiles[idx[0]].valid || !tiles[idx[1]].valid || !tiles[idx[2]].valid || !tiles[idx[3]].valid) {
                if (++invalidSets >= 10000) {
                    setLimit = true;
                    break;
                }
                draws = 0;
                spread = minSide / 2;
                continue;
            }
            break;
        }
        if (setLimit)
            break;
        // Slots are 0 for x<X and y<Y, 1 for neither, 2 for x<X only, and 3 for y<Y only. A second
        // point for a taken slot goes to the first free one, so every slot is filled.
        int slot[4] = { -1, -1, -1, -1 };
        for (int k = 0; k < 4; ++k) {
            int s = P[k][0] < X ? (P[k][1] < Y ? 0 : 2) : (P[k][1] < Y ? 3 : 1);
            if (slot[s] != -1)
                s = int(std::find(slot, slot + 4, -1) - slot);
            slot[s] = idx[k];
        }
        for (int trial = 0; trial < 400; ++trial) {
            float bp[8], pp[8];
            for (int k = 0; k < 4; ++k) {
                double j[4];
                for (double& v : j)
                    v = (next() % J - J / 2.0) * (tol / 20.0);
                const alignCorner_t& c = cs[slot[k]];
                bp[2 * k] = float(c.x + j[0]);
                bp[2 * k + 1] = float(c.y + j[1]);
                // The photo point is the corner minus its match, because matches store base minus
                // photo.
                pp[2 * k] = float(c.x - tiles[slot[k]].matchX + j[2]);
                pp[2 * k + 1] = float(c.y - tiles[slot[k]].matchY + j[3]);
            }
            alignTransform_t T;
            // Fits a four-point perspective that takes base points (source) to photo points
            // (target).
            calcTransform(3, pp, bp, &T);
            int w = 0;
            double res = 0.0;
            for (int i = 0; i < n; ++i) {
                if (!tiles[i].valid)
                    continue;
                const double x = cs[i].x, y = cs[i].y;
                const double inv = 1.0 / (T.g * x + T.h * y + 1.0);
                const double dx = (T.a * x + T.b * y + T.c) * inv - (double(cs[i].x) - tiles[i].matchX);
                const double dy = (T.d * x + T.e * y + T.f) * inv - (double(cs[i].y) - tiles[i].matchY);
                // A corner is an inlier only if both axis errors are within tol. The residual sums
                // plain distances but divides by the total weight.
                if (std::fabs(dx) <= tol && std::fabs(dy) <= tol) {
                    w += cs[i].weight;
                    res += std::sqrt(dx * dx + dy * dy);
                }
            }
            if (w > 0)
                res /= w;
            // The first trial fills list[0], and the other entries start at weight 0. Later fits
            // that beat any entry replace the first entry of lowest weight.
            if (!anyFit) {
                list[0] = { w, res, T };
                anyFit = true;
            } else if (std::any_of(list, list + 10, [&](const cand_t& e) { return w > e.w || (w == e.w && res < e.res); })) {
                int worst = 0;
                for (int e = 1; e < 10; ++e)
                    if (list[e].w < list[worst].w)
                        worst = e;
                list[worst] = { w, res, T };
            }
            // The comparison is strict, and maxWeight starts at −1, so the first trial always sets
            // the pins and later ties keep the earliest.
            if (w > maxWeight) {
                maxWeight = w;
                for (int k = 0; k < 4; ++k) {
                    out.pinsBase[k] = { bp[2 * k], bp[2 * k + 1] };
                    out.pinsPhoto[k] = { pp[2 * k], pp[2 * k + 1] };
                }
            }
        }
    }
    // After hitting the set limit, the search fails unless some trial reached minSuccess.
    if (setLimit && maxWeight < minSuccess)
        return out;
    int maxc = 0;
    for (const cand_t& e : list)
        maxc = std::max(maxc, e.w);
    // A best weight of 0 fails even when minSuccess is 0.
    if (maxc < minSuccess || maxc == 0)
        return out;
    double sum[8] = {};
    int count = 0;
    for (const cand_t& e : list)
        if (e.w >= 0.95 * maxc) {
            const double v[8] = { e.t.a, e.t.b, e.t.c, e.t.d, e.t.e, e.t.f, e.t.g, e.t.h };
            for (int k = 0; k < 8; ++k)
                sum[k] += v[k];
            ++count;
        }
    double* o[8] = { &out.t.a, &out.t.b, &out.t.c, &out.t.d, &out.t.e, &out.t.f, &out.t.g, &out.t.h };
    for (int k = 0; k < 8; ++k)
        *o[k] = sum[k] / count;
    out.ok = true;
    return out;
}

} // namespace

// Checks the library's extractTiles and matchTiles against the plain reference for every radius
// from 12 to 48, with offsets that vary by radius. R = 12 gives (ox, oy) = (−4, 0), and R = 16
// gives (−3, 1).
TEST(AlignMatching, TilesEqualThePlainReference)
{
    // Sizes with 3, 2 and 1 pyramid levels; corners everywhere, so windows
    // are cut by every border at every level, and every tile radius.
    struct sizeCase_t {
        int w, h, levels;
    };
    for (const sizeCase_t s : { sizeCase_t{ 430, 290, 3 }, sizeCase_t{ 211, 163, 2 }, sizeCase_t{ 121, 97, 1 } }) {
        SCOPED_TRACE(::testing::Message() << s.w << "x" << s.h);
        pyramidPair_t pyr(s.w, s.h, s.levels);
        alignScene_t scene;
        std::mt19937 rng(7);
        for (int y = 0; y < s.h; ++y)
            for (int x = 0; x < s.w; ++x) {
                // The base is the scene scaled, plus noise of 0–6, clamped to 1–255.
                pyr.base0()[y * s.w + x] = uint8_t(std::clamp(scene.value(x, y) / 140.0 + int(rng() % 7), 1.0, 255.0));
                // Slightly scaled and shifted, with its own noise.
                pyr.photo0()[y * s.w + x] =
                    uint8_t(std::clamp(scene.value(x * 1.01 - 5.3, y * 0.99 + 3.6) / 130.0 + int(rng() % 5), 1.0, 255.0));
            }
        pyr.build();
        std::vector<alignCorner_t> corners;
        // Corners every 11 pixels in x and every 9 in y, all with weight 20.
        for (int y = 1; y < s.h; y += 9)
            for (int x = 2; x < s.w; x += 11)
                corners.push_back(alignCorner_t{ x, y, 20 });
        const int n = int(corners.size());
        std::vector<alignTile_t> tiles(static_cast<size_t>(n));
        int compared = 0;
        for (int R = 12; R <= 48; R += 4) {
            const int ox = R % 3 - 4, oy = 2 - R % 5;
            // Clears the results from the previous radius so nothing stale can match by chance.
            std::memset(tiles.data(), 0, tiles.size() * sizeof(alignTile_t));
            extractTiles(nullptr, &pyr.photo, tiles.data(), R, corners.data(), n, ox, oy);
            matchTiles(nullptr, &pyr.base, s.levels, tiles.data(), R, corners.data(), n, ox, oy);
            // The start level and search radius come from the library, so the reference walks the
            // same levels.
            const int start = alignMatchStartLevel(&pyr.base, s.levels);
            const int search = alignMatchSearchRadius(&pyr.base);
            for (int i = 0; i < n; ++i) {
                refTile_t ref = refExtract(pyr.photo, R, corners[i], ox, oy);
                // Level 0 is compared whenever either side calls the tile valid. This assumes
                // level0 has the same 97×97 layout as l0.
                if (ref.valid || tiles[i].valid) {
                    ASSERT_EQ(std::memcmp(ref.l0, tiles[i].level0, sizeof(ref.l0)), 0) << "R " << R << " corner " << i;
                }
                // Matching may clear validity, so validity is compared only after the reference
                // match.
                refMatch(pyr.base, start, search, R, corners[i], ox, oy, &ref);
                ASSERT_EQ(bool(tiles[i].valid), ref.valid) << "R " << R << " corner " << i;
                if (ref.valid) {
                    ++compared;
                    ASSERT_EQ(tiles[i].matchX, ref.matchX) << "R " << R << " corner " << i;
                    ASSERT_EQ(tiles[i].matchY, ref.matchY) << "R " << R << " corner " << i;
                }
            }
        }
        // Guards against a setup in which almost no tile survives and nothing is really compared.
        EXPECT_GT(compared, 50);
    }
}

TEST(AlignMatching, TileValidityRules)
{
    const int w = 200, h = 160, R = 12;
    pyramidPair_t pyr(w, h, 2);
    std::mt19937 rng(3);
    for (int i = 0; i < w * h; ++i)
        pyr.base0()[i] = uint8_t(60 + rng() % 100);
    // The photo is an exact copy of the base, so every valid tile must match at offset (0,0).
    std::memcpy(pyr.photo0(), pyr.base0(), size_t(w) * h);
    // A patch of the photo 30 darker than the base: the mean difference of 30
    // is not above |median difference| + 20 = 50.
    for (int y = 90; y < 140; ++y)
        for (int x = 120; x < 180; ++x)
            pyr.photo0()[y * w + x] = uint8_t(pyr.base0()[y * w + x] - 30);
    pyr.build();
    struct case_t {
        int x, y;
        bool valid;
        const char* what;
    };
    // With R = 12 the margin is 20: x = 19 is out and 20 is in, and on the far side 180 is out and
    // 179 is in.
    const case_t cases[] = {
        { R + 7, 80, false, "predicted at x = R + 7" },
        { R + 8, 80, true, "predicted at x = R + 8" },
        { w - R - 8, 80, false, "predicted at x = w - R - 8" },
        { w - R - 9, 80, true, "predicted at x = w - R - 9" },
        { 100, R + 7, false, "predicted at y = R + 7" },
        { 100, h - R - 9, true, "predicted at y = h - R - 9" },
        { 150, 115, true, "uniformly darker copy" },
    };
    std::vector<alignCorner_t> corners;
    for (const case_t& c : cases)
        corners.push_back(alignCorner_t{ c.x, c.y, 20 });
    std::vector<alignTile_t> tiles(corners.size());
    extractTiles(nullptr, &pyr.photo, tiles.data(), R, corners.data(), int(corners.size()), 0, 0);
    matchTiles(nullptr, &pyr.base, 2, tiles.data(), R, corners.data(), int(corners.size()), 0, 0);
    for (size_t i = 0; i < corners.size(); ++i) {
        EXPECT_EQ(bool(tiles[i].valid), cases[i].valid) << cases[i].what;
        if (cases[i].valid) {
            EXPECT_EQ(tiles[i].matchX, 0) << cases[i].what;
            EXPECT_EQ(tiles[i].matchY, 0) << cases[i].what;
        }
    }

    // Tile means of exactly 10 and 245 are out; 11 and 244 are in.
    for (auto [level, valid] : { std::pair{ 10, false }, std::pair{ 11, true }, std::pair{ 245, false },
                                 std::pair{ 244, true } }) {
        // A uniform photo makes the tile mean equal to the fill level, so extraction alone tests
        // the brightness bounds.
        std::memset(pyr.photo0(), level, size_t(w) * h);
        alignTile_t t{};
        alignCorner_t c{ 100, 80, 20 };
        extractTiles(nullptr, &pyr.photo, &t, R, &c, 1, 0, 0);
        EXPECT_EQ(bool(t.valid), valid) << "mean " << level;
    }
}

// findTransform must reproduce the plain reference bit for bit, using the same seeded stream.
TEST(AlignMatching, SearchEqualsThePlainReference)
{
    // Matches of a slight rotation with whole-pixel noise and outliers, and
    // of a clean shift, where many fits tie on weight and the residual
    // decides; valid counts odd and even, small and large.
    struct case_t {
        int n;
        bool noisy;
    };
    for (const case_t cs : { case_t{ 41, true }, case_t{ 202, true }, case_t{ 701, true }, case_t{ 301, false } }) {
        const int n = cs.n;
        std::mt19937 rng(static_cast<uint32_t>(n));
        std::vector<alignCorner_t> corners(static_cast<size_t>(n));
        std::vector<alignTile_t> tiles(static_cast<size_t>(n));
        for (int i = 0; i < n; ++i) {
            // Corners lie in 60–2939 by 60–1939 with weights 15–135. Every 11th tile is invalid.
            const int x = 60 + int(rng() % 2880), y = 60 + int(rng() % 1880);
            corners[size_t(i)] = alignCorner_t{ x, y, 15 + int(rng() % 121) };
            tiles[size_t(i)].valid = i % 11 != 0;
            if (!cs.noisy) {
                // In the clean case every match is the same shift, so many fits tie on weight and
                // the residual decides.
                tiles[size_t(i)].matchX = -10;
                tiles[size_t(i)].matchY = 6;
                continue;
            }
            const double tx = 0.9999 * x - 0.004 * y + 7.3, ty = 0.004 * x + 0.9999 * y - 4.1;
            // Whole-pixel noise of −1..1 on x, plus a 12-pixel outlier on every 7th corner.
            tiles[size_t(i)].matchX = x - int(std::lround(tx)) + int(rng() % 3) - 1 + (i % 7 == 0 ? 12 : 0);
            tiles[size_t(i)].matchY = y - int(std::lround(ty));
        }
        for (const uint32_t seed : { 17u, 99u }) {
            SCOPED_TRACE(::testing::Message() << n << " corners, seed " << seed << (cs.noisy ? "" : ", clean"));
            const refSearch_t ref = refFindTransform(corners, tiles, 2000, seed);
            alignPoint_t pinsBase[4] = {}, pinsPhoto[4] = {};
            alignTransform_t out;
            // A sentinel value, so the memcmp fails if findTransform leaves c unwritten.
            out.c = 55.0;
            // Seeding before the call and clearing after it keeps other tests on their usual
            // stream.
            alignSetSeedForTests(seed);
            // 2000 matches the minSide that the reference receives.
            const bool ok = findTransform(_findTransform_threadParams_t{ 2000, 1, 0, -1, tiles.data(), corners.data(), n,
                                                                         pinsBase, pinsPhoto, &out });
            alignClearSeedForTests();
            ASSERT_EQ(ok, ref.ok);
            ASSERT_TRUE(ok);
            // Bitwise equality also requires the same averaging order over the candidate list.
            EXPECT_EQ(std::memcmp(&out, &ref.t, sizeof(out)), 0)
                << out.a << " " << out.c << " " << out.f << " vs " << ref.t.a << " " << ref.t.c << " " << ref.t.f;
            EXPECT_EQ(std::memcmp(pinsBase, ref.pinsBase, sizeof(pinsBase)), 0);
            EXPECT_EQ(std::memcmp(pinsPhoto, ref.pinsPhoto, sizeof(pinsPhoto)), 0);
        }
    }
}
