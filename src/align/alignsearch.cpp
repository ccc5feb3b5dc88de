// The randomised perspective search: one task per photo.
#include <QFuture>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <limits>
#include <map>
#include <random>
#include <utility>
#include <vector>

#include "align/alignmentworker.h"
#include "app/log.h"
#include "core/project.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

std::atomic<bool> testSeedSet{ false };
std::atomic<uint32_t> testSeed{ 0 };

// Non-negative ints as the old qrand() gave them.
struct alignRandom_t {
    std::mt19937 gen;
    explicit alignRandom_t(uint32_t seed) : gen(seed) {}
    int next() { return int(gen() >> 1); }
};

struct alignCandidate_t {
    int inlierWeight;
    double residual;
    alignTransform_t transform;
};

struct point_t {
    int x;
    int y;
};

inline int distInt(point_t a, point_t b)
{
    const double dx = double(a.x) - b.x;
    const double dy = double(a.y) - b.y;
    return int(std::sqrt(dx * dx + dy * dy));
}

inline int truncToInt(float v)
{
    // Far crossings split no set; keep the conversion defined.
    if (!(v > -1e9f && v < 1e9f))
        return v > 0 ? 1000000000 : -1000000000;
    return int(v);
}

// The first pair of lines that spreads the four points around its crossing
// decides: the crossing must lie at least spread away from every point.
bool quadrilateralTest(const point_t P[4], int spread, int* outX, int* outY)
{
    static const int pairs[6][4] = { { 0, 1, 2, 3 }, { 0, 2, 1, 3 }, { 0, 3, 1, 2 },
                                     { 1, 2, 0, 3 }, { 1, 3, 0, 2 }, { 2, 3, 0, 1 } };
    for (const auto& pr : pairs) {
        const point_t& Pi = P[pr[0]];
        const point_t& Pj = P[pr[1]];
        const point_t& Pk = P[pr[2]];
        const point_t& Pl = P[pr[3]];
        const float s1 = (float(Pi.y - Pj.y) + 0.5f) / (float(Pi.x - Pj.x) + 0.5f);
        const float s2 = (float(Pk.y - Pl.y) - 0.5f) / (float(Pk.x - Pl.x) - 0.5f);
        const float diff = s1 - s2;
        if (s1 == s2 || std::isnan(diff))
            continue;
        const float b1 = float(Pi.y) - s1 * float(Pi.x);
        const float x = (float(Pk.y) - b1 - s2 * float(Pk.x)) / diff;
        const int X = truncToInt(x + 0.5f);
        const int Y = truncToInt(float(X) * s1 + b1 + 0.5f);
        int LL = 0, GL = 0, GG = 0, LG = 0;
        for (int q = 0; q < 4; ++q) {
            const bool lx = P[q].x < X;
            const bool ly = P[q].y < Y;
            if (lx && ly)
                ++LL;
            else if (!lx && ly)
                ++GL;
            else if (!lx && !ly)
                ++GG;
            else
                ++LG;
        }
        if ((LL == 2 && GG == 2) || (GL == 2 && LG == 2) || (LL == 1 && GL == 1 && GG == 1 && LG == 1)) {
            const point_t c{ X, Y };
            for (int q = 0; q < 4; ++q)
                if (distInt(P[q], c) < spread)
                    return false;
            *outX = X;
            *outY = Y;
            return true;
        }
    }
    return false;
}

bool better(int w, double res, const alignCandidate_t& e)
{
    return w > e.inlierWeight || (w == e.inlierWeight && res < e.residual);
}

// The valid corners as plain arrays: positions, targets, weights, and the
// weight still to come from each corner on (for an early end of a fit that
// can no longer reach the list).
struct scoreSet_t {
    int count = 0;
    std::vector<double> x, y, tx, ty, w;
    std::vector<int64_t> rest;
    // Squared distances of the inliers of the current fit, 0 elsewhere.
    std::vector<double> dist2;
};

constexpr int scoreBlock = 64;

// Inlier weight and mean residual of one fit. A fit whose weight is bound to
// stay below floor returns false early: it can neither join the list of best
// fits nor raise the best weight, so its exact score does not matter.
// Every lane computes what the scalar loop does, and the residual is summed
// in corner order, so results are bit-identical to the plain loop.
bool scoreFit(const alignTransform_t& T, scoreSet_t& s, double tol, int64_t floor, int* weightOut,
              double* residualOut)
{
    const int m = s.count;
    const double* X = s.x.data();
    const double* Y = s.y.data();
    const double* TX = s.tx.data();
    const double* TY = s.ty.data();
    const double* W = s.w.data();
    double* D = s.dist2.data();
    double weight = 0.0;
#if defined(__SSE2__)
    const __m128d a = _mm_set1_pd(T.a), b = _mm_set1_pd(T.b), c = _mm_set1_pd(T.c);
    const __m128d d = _mm_set1_pd(T.d), e = _mm_set1_pd(T.e), f = _mm_set1_pd(T.f);
    const __m128d g = _mm_set1_pd(T.g), h = _mm_set1_pd(T.h);
    const __m128d one = _mm_set1_pd(1.0);
    const __m128d tolv = _mm_set1_pd(tol);
    const __m128d sign = _mm_set1_pd(-0.0);
#endif
    for (int i0 = 0; i0 < m; i0 += scoreBlock) {
        if (int64_t(weight) + s.rest[size_t(i0)] < floor)
            return false;
        const int i1 = std::min(m, i0 + scoreBlock);
        int i = i0;
#if defined(__SSE2__)
        __m128d acc = _mm_setzero_pd();
        for (; i + 2 <= i1; i += 2) {
            const __m128d x = _mm_loadu_pd(X + i);
            const __m128d y = _mm_loadu_pd(Y + i);
            const __m128d wInv = _mm_div_pd(one, _mm_add_pd(_mm_add_pd(_mm_mul_pd(g, x), _mm_mul_pd(h, y)), one));
            const __m128d dx = _mm_sub_pd(
                _mm_mul_pd(_mm_add_pd(_mm_add_pd(_mm_mul_pd(a, x), _mm_mul_pd(b, y)), c), wInv), _mm_loadu_pd(TX + i));
            const __m128d dy = _mm_sub_pd(
                _mm_mul_pd(_mm_add_pd(_mm_add_pd(_mm_mul_pd(d, x), _mm_mul_pd(e, y)), f), wInv), _mm_loadu_pd(TY + i));
            // Not a number compares false: never an inlier.
            const __m128d in = _mm_and_pd(_mm_cmple_pd(_mm_andnot_pd(sign, dx), tolv),
                                          _mm_cmple_pd(_mm_andnot_pd(sign, dy), tolv));
            acc = _mm_add_pd(acc, _mm_and_pd(in, _mm_loadu_pd(W + i)));
            _mm_storeu_pd(D + i, _mm_and_pd(in, _mm_add_pd(_mm_mul_pd(dx, dx), _mm_mul_pd(dy, dy))));
        }
        // Whole numbers far below 2^53: exact in any order.
        alignas(16) double lanes[2];
        _mm_store_pd(lanes, acc);
        weight += lanes[0] + lanes[1];
#endif
        for (; i < i1; ++i) {
            const double x = X[i];
            const double y = Y[i];
            const double wInv = 1.0 / (T.g * x + T.h * y + 1.0);
            const double dx = (T.a * x + T.b * y + T.c) * wInv - TX[i];
            const double dy = (T.d * x + T.e * y + T.f) * wInv - TY[i];
            if (std::fabs(dx) <= tol && std::fabs(dy) <= tol) {
                weight += W[i];
                D[i] = dx * dx + dy * dy;
            } else {
                D[i] = 0.0;
            }
        }
    }
    const int inlierWeight = int(weight);
    if (inlierWeight < floor)
        return false;
    double residual = 0.0;
    for (int i = 0; i < m; ++i)
        if (D[i] != 0.0)
            residual += std::sqrt(D[i]);
    if (inlierWeight > 0)
        residual /= inlierWeight;
    *weightOut = inlierWeight;
    *residualOut = residual;
    return true;
}

} // namespace

void alignSetSeedForTests(uint32_t seed)
{
    testSeed.store(seed);
    testSeedSet.store(true);
}

void alignClearSeedForTests()
{
    testSeedSet.store(false);
}

int alignMinSuccess(const alignCorner_t* corners, const alignTile_t* tiles, int cornerCount)
{
    int64_t totalWeight = 0;
    int64_t validWeight = 0;
    for (int i = 0; i < cornerCount; ++i) {
        totalWeight += corners[i].weight;
        if (tiles[i].valid)
            validWeight += corners[i].weight;
    }
    return int(std::max(std::floor(0.1 * double(totalWeight)), std::floor(0.2 * double(validWeight))));
}

double alignInlierTolerance(int minSide)
{
    return std::clamp(minSide / 1500.0, 0.4, 1.2);
}

bool findTransform(_findTransform_threadParams_t p)
{
    const int n = p.cornerCount;
    int validCount = 0;
    for (int i = 0; i < n; ++i)
        if (p.tiles[i].valid)
            ++validCount;
    const int minSuccess = alignMinSuccess(p.corners, p.tiles, n);
    const double tol = alignInlierTolerance(p.minSide);
    const int J = std::max(1, int(50.0 * tol));
    const double unit = tol / 20.0;

    if (p.photoIdx == p.baseIdx || (p.toAlignIdx != -1 && p.toAlignIdx != p.photoIdx))
        return true;

    const int spread0 = p.minSide / 2;
    const uint32_t seed = testSeedSet.load() ? testSeed.load() : alignSearchSeed;
    alignRandom_t rng(seed);

    scoreSet_t set;
    set.count = validCount;
    for (auto* v : { &set.x, &set.y, &set.tx, &set.ty, &set.w, &set.dist2 })
        v->resize(size_t(validCount));
    set.rest.resize(size_t(validCount) + 1);
    for (int i = 0, k = 0; i < n; ++i) {
        if (!p.tiles[i].valid)
            continue;
        set.x[size_t(k)] = p.corners[i].x;
        set.y[size_t(k)] = p.corners[i].y;
        set.tx[size_t(k)] = double(p.corners[i].x) - p.tiles[i].matchX;
        set.ty[size_t(k)] = double(p.corners[i].y) - p.tiles[i].matchY;
        set.w[size_t(k)] = p.corners[i].weight;
        ++k;
    }
    set.rest[size_t(validCount)] = 0;
    for (int k = validCount - 1; k >= 0; --k)
        set.rest[size_t(k)] = set.rest[size_t(k) + 1] + int64_t(set.w[size_t(k)]);

    int maxWeight = -1;
    int invalidSets = 0;
    alignCandidate_t list[10] = {};
    bool anyFit = false;
    bool setLimit = false;

    for (int pass = 0; pass < 200 && !setLimit; ++pass) {
        int idx[4] = {};
        point_t P[4];
        int crossX = 0;
        int crossY = 0;
        int draws = 0;
        int spread = spread0;
        for (;;) {
            if (draws >= 15000) {
                logMessage("#%d: Error! Failed to align images (#1)\n", p.photoIdx);
                setIdentityTransform(p.transform);
                return false;
            }
            if (draws == 300 || draws == 1000 || draws == 2000)
                spread /= 2;
            for (int& k : idx)
                k = rng.next() % n;
            ++draws;
            for (int k = 0; k < 4; ++k)
                P[k] = point_t{ p.corners[idx[k]].x, p.corners[idx[k]].y };
            bool close = false;
            for (int a = 0; a < 4 && !close; ++a)
                for (int b = a + 1; b < 4; ++b)
                    if (distInt(P[a], P[b]) < spread) {
                        close = true;
                        break;
                    }
            if (close)
                continue;
            if (!quadrilateralTest(P, spread, &crossX, &crossY))
                continue;
            if (!p.tiles[idx[0]].valid || !p.tiles[idx[1]].valid || !p.tiles[idx[2]].valid
                || !p.tiles[idx[3]].valid) {
                if (++invalidSets >= 10000) {
                    setLimit = true;
                    break;
                }
                draws = 0;
                spread = spread0;
                continue;
            }
            break;
        }
        if (setLimit)
            break;

        // Slots by quadrant around the crossing; a corner whose slot is taken
        // goes to the first free one, so the fit always has four points.
        int slot[4] = { -1, -1, -1, -1 };
        for (int k = 0; k < 4; ++k) {
            const bool lx = P[k].x < crossX;
            const bool ly = P[k].y < crossY;
            int s = lx ? (ly ? 0 : 2) : (ly ? 3 : 1);
            if (slot[s] != -1)
                s = int(std::find(slot, slot + 4, -1) - slot);
            slot[s] = idx[k];
        }

        for (int trial = 0; trial < 400; ++trial) {
            float basePts[8];
            float photoPts[8];
            for (int k = 0; k < 4; ++k) {
                const int q = slot[k];
                double j[4];
                for (double& v : j)
                    v = (rng.next() % J - J / 2.0) * unit;
                const alignCorner_t& c = p.corners[q];
                basePts[2 * k] = float(c.x + j[0]);
                basePts[2 * k + 1] = float(c.y + j[1]);
                photoPts[2 * k] = float(c.x - p.tiles[q].matchX + j[2]);
                photoPts[2 * k + 1] = float(c.y - p.tiles[q].matchY + j[3]);
            }
            alignTransform_t T;
            calcTransform(3, photoPts, basePts, &T);

            // A fit below the smallest weight kept in the list can change
            // nothing; entries not yet filled hold weight 0.
            int64_t floor = std::numeric_limits<int64_t>::min();
            if (anyFit) {
                floor = list[0].inlierWeight;
                for (const alignCandidate_t& e : list)
                    floor = std::min<int64_t>(floor, e.inlierWeight);
            }
            int inlierWeight = 0;
            double residual = 0.0;
            if (!scoreFit(T, set, tol, floor, &inlierWeight, &residual))
                continue;

            if (!anyFit) {
                list[0] = alignCandidate_t{ inlierWeight, residual, T };
                anyFit = true;
            } else {
                bool improves = false;
                for (const alignCandidate_t& e : list)
                    if (better(inlierWeight, residual, e)) {
                        improves = true;
                        break;
                    }
                if (improves) {
                    int worst = 0;
                    for (int e = 1; e < 10; ++e)
                        if (list[e].inlierWeight < list[worst].inlierWeight)
                            worst = e;
                    list[worst] = alignCandidate_t{ inlierWeight, residual, T };
                }
            }
            if (inlierWeight > maxWeight) {
                maxWeight = inlierWeight;
                for (int k = 0; k < 4; ++k) {
                    p.pinsBase[k] = alignPoint_t{ basePts[2 * k], basePts[2 * k + 1] };
                    p.pinsPhoto[k] = alignPoint_t{ photoPts[2 * k], photoPts[2 * k + 1] };
                }
            }
        }
    }

    if (setLimit) {
        if (maxWeight < minSuccess) {
            logMessage("#%d: Error! Failed to align images (#2): %d/%d\n", p.photoIdx, maxWeight, minSuccess);
            setIdentityTransform(p.transform);
            return false;
        }
        logMessage("#%d: Failed to find good set of pins, but we already got a good result: %d/%d\n", p.photoIdx,
                   maxWeight, minSuccess);
    }

    int maxc = 0;
    for (const alignCandidate_t& e : list)
        maxc = std::max(maxc, e.inlierWeight);
    logMessage("#%d: maxc=%d, min_success=%d | valid corners: %d/%d\n", p.photoIdx, maxc, minSuccess, validCount, n);
    if (maxc >= minSuccess && maxc > 0) {
        double sum[8] = {};
        int count = 0;
        for (const alignCandidate_t& e : list) {
            if (e.inlierWeight < 0.95 * maxc)
                continue;
            const alignTransform_t& t = e.transform;
            const double v[8] = { t.a, t.b, t.c, t.d, t.e, t.f, t.g, t.h };
            for (int k = 0; k < 8; ++k)
                sum[k] += v[k];
            ++count;
        }
        alignTransform_t& out = *p.transform;
        out.a = sum[0] / count;
        out.b = sum[1] / count;
        out.c = sum[2] / count;
        out.d = sum[3] / count;
        out.e = sum[4] / count;
        out.f = sum[5] / count;
        out.g = sum[6] / count;
        out.h = sum[7] / count;
        return true;
    }
    logMessage("#%d: Error! No matches are good enough (#3): %d/%d\n", p.photoIdx, maxc, minSuccess);
    setIdentityTransform(p.transform);
    return false;
}

namespace {

// Fits have to be explained by this many inliers at least (the least number
// of base corners an alignment starts with).
constexpr int supportMinInliers = 12;
// The inliers must pin the fit down over the whole frame: a least-squares
// perspective fit to them may move the frame's corners by at most this much
// (pixels). Inliers from one region of the photo leave the fit free to
// swing over the rest of it.
constexpr double supportMaxCornerUncertainty = 1.0;
// Tile matches are whole pixels: a fit that matches the photo leaves each
// coordinate at most half a pixel from its match, 0.41 px RMS, plus its own
// small scatter. A fit that needs more than a pixel explains the matches
// only roughly.
constexpr double supportMaxResidual = 1.0;

void logSupport(int photoIdx, const char* what, const alignSupport_t& s, int64_t minSuccess)
{
    logMessage("#%d: %s support: inliers=%d, weight=%lld/%lld, residual=%.3f, corners=%.3f\n", photoIdx, what,
               s.inliers, (long long)s.weight, (long long)minSuccess, s.residual, s.cornerUncertainty);
}

// Solves the symmetric 8 x 8 system A x = b in place (partial pivoting);
// false when A is singular.
bool solve8(double A[8][8], double b[8])
{
    for (int k = 0; k < 8; ++k) {
        int p = k;
        for (int r = k + 1; r < 8; ++r)
            if (std::fabs(A[r][k]) > std::fabs(A[p][k]))
                p = r;
        if (!(std::fabs(A[p][k]) > 1e-12))
            return false;
        if (p != k) {
            std::swap(A[p], A[k]);
            std::swap(b[p], b[k]);
        }
        for (int r = k + 1; r < 8; ++r) {
            const double f = A[r][k] / A[k][k];
            for (int c = k; c < 8; ++c)
                A[r][c] -= f * A[k][c];
            b[r] -= f * b[k];
        }
    }
    for (int k = 7; k >= 0; --k) {
        double v = b[k];
        for (int c = k + 1; c < 8; ++c)
            v -= A[k][c] * b[c];
        b[k] = v / A[k][k];
    }
    return true;
}

// Rows of the displacement of a small perspective change at a normalised
// point, for x and for y.
void perspectiveRows(double u, double v, double rx[8], double ry[8])
{
    const double x[8] = { u, v, 1, 0, 0, 0, -u * u, -u * v };
    const double y[8] = { 0, 0, 0, u, v, 1, -u * v, -v * v };
    std::copy(x, x + 8, rx);
    std::copy(y, y + 8, ry);
}

} // namespace

alignSupport_t alignFitSupport(const alignTransform_t& t, const alignCorner_t* corners, const alignTile_t* tiles,
                               int cornerCount, int w, int h, double tol)
{
    alignSupport_t s;
    double sum2 = 0.0;
    // Normal equations of a perspective fit to the inliers, in coordinates
    // centred on the frame and scaled by half its longer side.
    const double cx0 = 0.5 * w, cy0 = 0.5 * h, scale = std::max(1.0, 0.5 * std::max(w, h));
    double N[8][8] = {};
    for (int i = 0; i < cornerCount; ++i) {
        if (!tiles[i].valid)
            continue;
        const alignCorner_t& c = corners[i];
        double fx = 0.0, fy = 0.0;
        mapPoint(t, 3, c.x, c.y, &fx, &fy);
        const double dx = fx - (double(c.x) - tiles[i].matchX);
        const double dy = fy - (double(c.y) - tiles[i].matchY);
        // Not a number compares false: never an inlier.
        if (!(std::fabs(dx) <= tol && std::fabs(dy) <= tol))
            continue;
        ++s.inliers;
        s.weight += c.weight;
        sum2 += dx * dx + dy * dy;
        double rx[8], ry[8];
        perspectiveRows((c.x - cx0) / scale, (c.y - cy0) / scale, rx, ry);
        for (int r = 0; r < 8; ++r)
            for (int k = 0; k < 8; ++k)
                N[r][k] += rx[r] * rx[k] + ry[r] * ry[k];
    }
    if (s.inliers == 0)
        return s;
    // Variance of the frame corners as such a fit would place them: q^T N^-1 q
    // times the variance of whole-pixel rounding, 1/12 px^2 per coordinate
    // (displacements and match errors are both in pixels; the normalisation
    // only keeps N well conditioned).
    s.cornerUncertainty = INFINITY;
    double worst = 0.0;
    bool solved = true;
    for (int corner = 0; corner < 4 && solved; ++corner) {
        const double u = (corner & 1 ? w - 1 - cx0 : -cx0) / scale;
        const double v = (corner & 2 ? h - 1 - cy0 : -cy0) / scale;
        double q[2][8];
        perspectiveRows(u, v, q[0], q[1]);
        for (int axis = 0; axis < 2 && solved; ++axis) {
            double A[8][8];
            std::copy(&N[0][0], &N[0][0] + 64, &A[0][0]);
            double z[8];
            std::copy(q[axis], q[axis] + 8, z);
            solved = solve8(A, z);
            double var = 0.0;
            for (int k = 0; k < 8; ++k)
                var += q[axis][k] * z[k];
            worst = std::max(worst, var);
        }
    }
    if (solved)
        s.cornerUncertainty = std::sqrt(std::max(worst, 0.0) / 12.0);
    s.residual = std::sqrt(sum2 / s.inliers);
    return s;
}

bool alignFitSupported(const alignSupport_t& s, int64_t minSuccess)
{
    return s.inliers >= supportMinInliers && s.weight >= std::max<int64_t>(minSuccess, 1) &&
           s.cornerUncertainty <= supportMaxCornerUncertainty && s.residual <= supportMaxResidual;
}

bool alignShiftFit(const alignCorner_t* corners, const alignTile_t* tiles, int cornerCount, alignTransform_t* out)
{
    // Weight per whole-pixel offset, in a fixed order so ties resolve the
    // same way on every run.
    std::map<std::pair<int, int>, int64_t> bins;
    for (int i = 0; i < cornerCount; ++i)
        if (tiles[i].valid)
            bins[{ tiles[i].matchX, tiles[i].matchY }] += corners[i].weight;
    if (bins.empty())
        return false;
    std::pair<int, int> best = bins.begin()->first;
    int64_t bestWeight = -1;
    for (const auto& b : bins) {
        int64_t sum = 0;
        for (int dy = -1; dy <= 1; ++dy)
            for (int dx = -1; dx <= 1; ++dx) {
                const auto it = bins.find({ b.first.first + dx, b.first.second + dy });
                if (it != bins.end())
                    sum += it->second;
            }
        if (sum > bestWeight) {
            bestWeight = sum;
            best = b.first;
        }
    }
    double sx = 0.0, sy = 0.0, sw = 0.0;
    for (int i = 0; i < cornerCount; ++i) {
        if (!tiles[i].valid || std::abs(tiles[i].matchX - best.first) > 1 || std::abs(tiles[i].matchY - best.second) > 1)
            continue;
        sx += double(corners[i].weight) * tiles[i].matchX;
        sy += double(corners[i].weight) * tiles[i].matchY;
        sw += corners[i].weight;
    }
    setIdentityTransform(out);
    if (sw > 0.0) {
        out->c = -sx / sw;
        out->f = -sy / sw;
    }
    return true;
}

int acceptTransform(const _findTransform_threadParams_t& p, int w, int h, bool found)
{
    if (p.photoIdx == p.baseIdx || (p.toAlignIdx != -1 && p.toAlignIdx != p.photoIdx))
        return alignFitSearched;
    const double tol = alignInlierTolerance(p.minSide);
    const int64_t minSuccess = alignMinSuccess(p.corners, p.tiles, p.cornerCount);
    if (found) {
        const alignSupport_t s = alignFitSupport(*p.transform, p.corners, p.tiles, p.cornerCount, w, h, tol);
        logSupport(p.photoIdx, "fit", s, minSuccess);
        if (alignFitSupported(s, minSuccess))
            return alignFitSearched;
        logMessage("#%d: the fit is not supported well enough over the photo\n", p.photoIdx);
    }
    alignTransform_t shift;
    if (alignShiftFit(p.corners, p.tiles, p.cornerCount, &shift)) {
        const alignSupport_t s = alignFitSupport(shift, p.corners, p.tiles, p.cornerCount, w, h, tol);
        logSupport(p.photoIdx, "shift", s, minSuccess);
        if (alignFitSupported(s, minSuccess)) {
            logMessage("#%d: shift only: %lf, %lf\n", p.photoIdx, shift.c, shift.f);
            *p.transform = shift;
            return alignFitShift;
        }
    }
    logMessage("#%d: Error! No fit is supported by the matches, the photo is not aligned\n", p.photoIdx);
    setIdentityTransform(p.transform);
    return alignFitNone;
}

void findTransforms(alignmentWorker* worker, int baseIdx, int toAlignIdx, alignTile_t** tiles, alignCorner_t* corners,
                    int cornerCount, uint8_t* status)
{
    const int photoCount = std::min<int>(worker->project->photos.size(), alignMaxPhotos);
    const int w = worker->project->width;
    const int h = worker->project->height;
    const int minSide = std::min(w, h);
    QFuture<bool> futures[alignMaxPhotos];
    auto selected = [&](int i) { return i != baseIdx && (toAlignIdx == -1 || toAlignIdx == i); };
    for (int i = 0; i < photoCount; ++i) {
        if (!selected(i))
            continue;
        _findTransform_threadParams_t p{ minSide,      i, baseIdx, toAlignIdx, tiles[i], corners, cornerCount,
                                         worker->basePins[i], worker->photoPins[i], &worker->transforms[i] };
        futures[i] = QtConcurrent::run([p, w, h]() { return acceptTransform(p, w, h, findTransform(p)) != alignFitNone; });
    }
    for (int i = 0; i < photoCount; ++i)
        status[i] = 1;
    for (int i = 0; i < photoCount; ++i)
        if (selected(i) && !futures[i].result())
            status[i] = 0;
}
