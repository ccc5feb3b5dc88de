// The randomised perspective search: one task per photo.
#include <QFuture>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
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
// fit of the same model to them may move the frame's corners by at most this
// much (pixels). Inliers from one region of the photo leave a fit free to
// swing over the rest of it; the fewer parameters a model has, the fewer
// inliers pin it down.
constexpr double supportMaxCornerUncertainty = 1.0;
// Tile matches are whole pixels: a fit that matches the photo leaves each
// coordinate at most half a pixel from its match, 0.41 px RMS, plus its own
// small scatter. A fit that needs more than a pixel explains the matches
// only roughly.
constexpr double supportMaxResidual = 1.0;
// A fit of the model to either half of the inliers (split across and down
// the frame) must fix the frame's corners too, and place them where the fit
// does: within the whole pixel of the matches, or within four times the
// half fit's own scatter (scaled up when the matches scatter more than
// whole-pixel rounding) where a half extrapolates far. Inliers that are many
// in one region and few elsewhere fail this even when the few spread them
// over the frame: a handful of matches that agree with a wrong fit by chance
// would decide the fit far from the rest.
constexpr double supportMaxHalfUncertainty = 1.0;
constexpr double supportMaxHalfDeviation = 1.0;
constexpr double supportHalfSigmas = 4.0;

// The inliers of a fit are summed per cell of a grid over the frame, so that
// the halves of the inliers cost no second pass.
constexpr int supportGrid = 8;

// Sums of one group of inliers, in coordinates (u, v) centred on the frame
// and scaled by half its longer side; r = (rx, ry) is the match minus the
// fit, in pixels. Enough for the normal equations of every model up to the
// perspective one (linearised about the fit).
struct supportSums_t {
    double n = 0.0, weight = 0.0, sum2 = 0.0;
    // 1 u v uu uv vv uuu uuv uvv vvv uuuu uuuv uuvv uvvv vvvv
    double m[15] = {};
    // rx u·rx v·rx uu·rx uv·rx ry u·ry v·ry uv·ry vv·ry
    double r[10] = {};

    void add(const supportSums_t& o)
    {
        n += o.n;
        weight += o.weight;
        sum2 += o.sum2;
        for (int k = 0; k < 15; ++k)
            m[k] += o.m[k];
        for (int k = 0; k < 10; ++k)
            r[k] += o.r[k];
    }
};

struct supportFrame_t {
    double cx0, cy0, scale;
    int w, h;
    supportFrame_t(int w_, int h_) : cx0(0.5 * w_), cy0(0.5 * h_), scale(std::max(1.0, 0.5 * std::max(w_, h_))), w(w_), h(h_) {}
};

struct supportPass_t {
    supportSums_t cells[supportGrid][supportGrid];
    int inliers = 0;
};

// One pass over the valid matches: the inliers of t (both coordinates within
// tol of the match), summed per cell.
// from, when given, is the transform the residuals are measured from.
void supportPass(const alignTransform_t& t, const alignCorner_t* corners, const alignTile_t* tiles, int cornerCount,
                 const supportFrame_t& f, double tol, supportPass_t* out, const alignTransform_t* from = nullptr)
{
    const double inv = 1.0 / f.scale;
    for (int i = 0; i < cornerCount; ++i) {
        if (!tiles[i].valid)
            continue;
        const alignCorner_t& c = corners[i];
        double fx = 0.0, fy = 0.0;
        mapPoint(t, 3, c.x, c.y, &fx, &fy);
        double rx = (double(c.x) - tiles[i].matchX) - fx;
        double ry = (double(c.y) - tiles[i].matchY) - fy;
        // Not a number compares false: never an inlier.
        if (!(std::fabs(rx) <= tol && std::fabs(ry) <= tol))
            continue;
        ++out->inliers;
        if (from) {
            mapPoint(*from, 3, c.x, c.y, &fx, &fy);
            rx = (double(c.x) - tiles[i].matchX) - fx;
            ry = (double(c.y) - tiles[i].matchY) - fy;
        }
        const int gx = std::clamp(int(double(c.x) * supportGrid / std::max(1, f.w)), 0, supportGrid - 1);
        const int gy = std::clamp(int(double(c.y) * supportGrid / std::max(1, f.h)), 0, supportGrid - 1);
        supportSums_t& s = out->cells[gy][gx];
        const double u = (c.x - f.cx0) * inv, v = (c.y - f.cy0) * inv;
        const double uu = u * u, uv = u * v, vv = v * v;
        s.n += 1.0;
        s.weight += c.weight;
        s.sum2 += rx * rx + ry * ry;
        double* m = s.m;
        m[0] += 1.0;
        m[1] += u;
        m[2] += v;
        m[3] += uu;
        m[4] += uv;
        m[5] += vv;
        m[6] += uu * u;
        m[7] += uu * v;
        m[8] += u * vv;
        m[9] += vv * v;
        m[10] += uu * uu;
        m[11] += uu * uv;
        m[12] += uu * vv;
        m[13] += uv * vv;
        m[14] += vv * vv;
        double* r = s.r;
        r[0] += rx;
        r[1] += u * rx;
        r[2] += v * rx;
        r[3] += uu * rx;
        r[4] += uv * rx;
        r[5] += ry;
        r[6] += u * ry;
        r[7] += v * ry;
        r[8] += uv * ry;
        r[9] += vv * ry;
    }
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

// A model's parameters as a change of the eight perspective ones: column j
// of the 8 x k embedding.
int modelParams(int model)
{
    return model == alignModelShift ? 2 : model == alignModelSimilarity ? 4 : model == alignModelAffine ? 6 : 8;
}

void embed(int model, const double* p, double out[8])
{
    std::fill(out, out + 8, 0.0);
    switch (model) {
    case alignModelShift:
        out[2] = p[0];
        out[5] = p[1];
        break;
    case alignModelSimilarity: // scale-rotation (p0, p1) and shift
        out[0] = p[0];
        out[1] = -p[1];
        out[2] = p[2];
        out[3] = p[1];
        out[4] = p[0];
        out[5] = p[3];
        break;
    case alignModelAffine:
        std::copy(p, p + 6, out);
        break;
    default:
        std::copy(p, p + 8, out);
    }
}

// The transpose of the embedding applied to an 8-vector.
void project(int model, const double in[8], double* out)
{
    switch (model) {
    case alignModelShift:
        out[0] = in[2];
        out[1] = in[5];
        break;
    case alignModelSimilarity:
        out[0] = in[0] + in[4];
        out[1] = in[3] - in[1];
        out[2] = in[2];
        out[3] = in[5];
        break;
    case alignModelAffine:
        std::copy(in, in + 6, out);
        break;
    default:
        std::copy(in, in + 8, out);
    }
}

// The normal equations N p = b of a model's least-squares change of the fit
// over a group of inliers.
struct normal_t {
    int k = 0;
    double N[8][8] = {};
    double b[8] = {};
};

normal_t normalEquations(const supportSums_t& s, int model)
{
    const double* m = s.m;
    double N8[8][8] = {};
    N8[0][0] = m[3], N8[0][1] = m[4], N8[0][2] = m[1], N8[0][6] = -m[6], N8[0][7] = -m[7];
    N8[1][1] = m[5], N8[1][2] = m[2], N8[1][6] = -m[7], N8[1][7] = -m[8];
    N8[2][2] = m[0], N8[2][6] = -m[3], N8[2][7] = -m[4];
    N8[3][3] = m[3], N8[3][4] = m[4], N8[3][5] = m[1], N8[3][6] = -m[7], N8[3][7] = -m[8];
    N8[4][4] = m[5], N8[4][5] = m[2], N8[4][6] = -m[8], N8[4][7] = -m[9];
    N8[5][5] = m[0], N8[5][6] = -m[4], N8[5][7] = -m[5];
    N8[6][6] = m[10] + m[12], N8[6][7] = m[11] + m[13];
    N8[7][7] = m[12] + m[14];
    for (int r = 0; r < 8; ++r)
        for (int c = 0; c < r; ++c)
            N8[r][c] = N8[c][r];
    const double* r = s.r;
    const double b8[8] = { r[1], r[2], r[0], r[6], r[7], r[5], -r[3] - r[8], -r[4] - r[9] };
    normal_t e;
    e.k = modelParams(model);
    project(model, b8, e.b);
    // P^T N8 P, column by column.
    for (int j = 0; j < e.k; ++j) {
        double unit[8] = {};
        unit[j] = 1.0;
        double col[8];
        embed(model, unit, col);
        double Ncol[8];
        for (int a = 0; a < 8; ++a) {
            Ncol[a] = 0.0;
            for (int c = 0; c < 8; ++c)
                Ncol[a] += N8[a][c] * col[c];
        }
        double red[8];
        project(model, Ncol, red);
        for (int i = 0; i < e.k; ++i)
            e.N[i][j] = red[i];
    }
    return e;
}

// Cholesky factor of the k x k normal matrix in place; false when it is not
// positive definite (the inliers do not fix the model).
bool choleskyFactor(double A[8][8], int k)
{
    for (int j = 0; j < k; ++j) {
        double d = A[j][j];
        for (int c = 0; c < j; ++c)
            d -= A[j][c] * A[j][c];
        if (!(d > 1e-12 * std::max(1.0, std::fabs(A[j][j]))))
            return false;
        d = std::sqrt(d);
        A[j][j] = d;
        for (int r = j + 1; r < k; ++r) {
            double v = A[r][j];
            for (int c = 0; c < j; ++c)
                v -= A[r][c] * A[j][c];
            A[r][j] = v / d;
        }
    }
    return true;
}

void choleskySolve(const double L[8][8], int k, double* x)
{
    for (int r = 0; r < k; ++r) {
        double v = x[r];
        for (int c = 0; c < r; ++c)
            v -= L[r][c] * x[c];
        x[r] = v / L[r][r];
    }
    for (int r = k - 1; r >= 0; --r) {
        double v = x[r];
        for (int c = r + 1; c < k; ++c)
            v -= L[c][r] * x[c];
        x[r] = v / L[r][r];
    }
}

// The frame's corners as rows of the model: q[corner][axis][k].
void cornerRows(const supportFrame_t& f, int model, double q[4][2][8])
{
    for (int corner = 0; corner < 4; ++corner) {
        const double u = (corner & 1 ? f.w - 1 - f.cx0 : -f.cx0) / f.scale;
        const double v = (corner & 2 ? f.h - 1 - f.cy0 : -f.cy0) / f.scale;
        double rx[8], ry[8];
        perspectiveRows(u, v, rx, ry);
        project(model, rx, q[corner][0]);
        project(model, ry, q[corner][1]);
    }
}

// The least-squares change of the fit over a group of inliers, as the
// largest move of a frame corner in either coordinate, counted from the
// change base (none when null); infinite when the group does not fix the
// model. step, when given, receives the change; sigma the largest standard
// deviation of a corner coordinate of that fit under whole-pixel rounding.
double cornerMove(const supportSums_t& s, int model, const double q[4][2][8], double* step,
                  const double* base = nullptr, double* sigma = nullptr)
{
    normal_t e = normalEquations(s, model);
    if (s.n < e.k || !choleskyFactor(e.N, e.k))
        return INFINITY;
    double x[8];
    std::copy(e.b, e.b + e.k, x);
    choleskySolve(e.N, e.k, x);
    double worst = 0.0, var = 0.0;
    for (int corner = 0; corner < 4; ++corner)
        for (int axis = 0; axis < 2; ++axis) {
            double d = 0.0;
            for (int j = 0; j < e.k; ++j)
                d += q[corner][axis][j] * (x[j] - (base ? base[j] : 0.0));
            worst = std::max(worst, std::fabs(d));
            if (sigma) {
                // q^T N^-1 q times the variance of whole-pixel rounding,
                // 1/12 px^2 per coordinate.
                double z[8];
                std::copy(q[corner][axis], q[corner][axis] + e.k, z);
                choleskySolve(e.N, e.k, z);
                double v = 0.0;
                for (int j = 0; j < e.k; ++j)
                    v += q[corner][axis][j] * z[j];
                var = std::max(var, v);
            }
        }
    if (step)
        std::copy(x, x + e.k, step);
    if (sigma)
        *sigma = std::sqrt(std::max(var, 0.0) / 12.0);
    return worst;
}

// Splits the cells at the middle of the inliers along one axis: the first
// group and the rest; false when every inlier lies in one row or column.
bool splitHalves(const supportPass_t& pass, bool across, supportSums_t* first, supportSums_t* second)
{
    double line[supportGrid] = {};
    double total = 0.0;
    for (int gy = 0; gy < supportGrid; ++gy)
        for (int gx = 0; gx < supportGrid; ++gx) {
            line[across ? gx : gy] += pass.cells[gy][gx].n;
            total += pass.cells[gy][gx].n;
        }
    int split = -1;
    double best = INFINITY, cum = 0.0;
    for (int g = 1; g < supportGrid; ++g) {
        cum += line[g - 1];
        if (cum <= 0.0 || cum >= total)
            continue;
        if (std::fabs(cum - 0.5 * total) < best) {
            best = std::fabs(cum - 0.5 * total);
            split = g;
        }
    }
    if (split < 0)
        return false;
    for (int gy = 0; gy < supportGrid; ++gy)
        for (int gx = 0; gx < supportGrid; ++gx)
            ((across ? gx : gy) < split ? first : second)->add(pass.cells[gy][gx]);
    return true;
}

alignSupport_t supportOf(const supportPass_t& pass, int model, const supportFrame_t& f, double* step)
{
    alignSupport_t s;
    supportSums_t all;
    for (const auto& row : pass.cells)
        for (const supportSums_t& c : row)
            all.add(c);
    s.inliers = pass.inliers;
    s.weight = int64_t(all.weight);
    if (s.inliers == 0)
        return s;
    s.residual = std::sqrt(all.sum2 / all.n);
    double q[4][2][8];
    cornerRows(f, model, q);
    // How far a least-squares fit of the model to the inliers could place
    // the frame's corners off.
    double full[8] = {};
    s.cornerUncertainty = INFINITY;
    s.halfDeviation = INFINITY;
    if (std::isinf(cornerMove(all, model, q, full, nullptr, &s.cornerUncertainty))) {
        s.cornerUncertainty = INFINITY;
        return s;
    }
    if (step)
        std::copy(full, full + 8, step);
    // The halves are compared with that fit, which the caller keeps.
    supportSums_t left, right, top, bottom;
    if (splitHalves(pass, true, &left, &right) && splitHalves(pass, false, &top, &bottom)) {
        s.halfDeviation = 0.0;
        s.halfUncertainty = 0.0;
        for (const supportSums_t* half : { &left, &right, &top, &bottom }) {
            double sigma = INFINITY;
            s.halfDeviation = std::max(s.halfDeviation, cornerMove(*half, model, q, nullptr, full, &sigma));
            s.halfUncertainty = std::max(s.halfUncertainty, sigma);
            if (std::isinf(s.halfDeviation))
                break;
        }
    }
    return s;
}

// t followed by a model's least-squares step (normalised parameters): to
// first order, the step's displacement of each point is added to t's.
alignTransform_t stepped(const alignTransform_t& t, int model, const double* step, const supportFrame_t& f)
{
    double d[8];
    embed(model, step, d);
    // The step as a homography of pixels: D^-1 (I + S) D, D the
    // normalisation, S the step in normalised coordinates.
    const double s = f.scale, inv = 1.0 / s;
    const double S[3][3] = { { 1 + d[0] * inv, d[1] * inv, d[2] * inv },
                             { d[3] * inv, 1 + d[4] * inv, d[5] * inv },
                             { d[6] * inv, d[7] * inv, 1 } };
    const double D[3][3] = { { inv, 0, -f.cx0 * inv }, { 0, inv, -f.cy0 * inv }, { 0, 0, 1 } };
    const double Dinv[3][3] = { { s, 0, f.cx0 }, { 0, s, f.cy0 }, { 0, 0, 1 } };
    const double T[3][3] = { { t.a, t.b, t.c }, { t.d, t.e, t.f }, { t.g, t.h, 1 } };
    auto mul = [](const double A[3][3], const double B[3][3], double C[3][3]) {
        for (int r = 0; r < 3; ++r)
            for (int c = 0; c < 3; ++c)
                C[r][c] = A[r][0] * B[0][c] + A[r][1] * B[1][c] + A[r][2] * B[2][c];
    };
    double A[3][3], B[3][3], C[3][3];
    mul(S, D, A);
    mul(Dinv, A, B);
    mul(B, T, C);
    const double n = C[2][2];
    alignTransform_t o;
    o.a = C[0][0] / n, o.b = C[0][1] / n, o.c = C[0][2] / n;
    o.d = C[1][0] / n, o.e = C[1][1] / n, o.f = C[1][2] / n;
    o.g = C[2][0] / n, o.h = C[2][1] / n;
    if (model != alignModelPerspective)
        o.g = t.g, o.h = t.h;
    return o;
}

const char* modelName(int model)
{
    return model == alignModelShift ? "shift" : model == alignModelSimilarity ? "similarity"
                                              : model == alignModelAffine     ? "affine"
                                                                              : "fit";
}

void logSupport(int photoIdx, const char* what, const alignSupport_t& s, int64_t minSuccess)
{
    logMessage("#%d: %s support: inliers=%d, weight=%lld/%lld, residual=%.3f, corners=%.3f, halves=%.3f/%.3f\n", photoIdx,
               what, s.inliers, (long long)s.weight, (long long)minSuccess, s.residual, s.cornerUncertainty,
               s.halfDeviation, s.halfUncertainty);
}

} // namespace

alignSupport_t alignFitSupport(const alignTransform_t& t, const alignCorner_t* corners, const alignTile_t* tiles,
                               int cornerCount, int w, int h, double tol, int model, alignTransform_t* refined)
{
    const supportFrame_t f(w, h);
    auto pass = std::make_unique<supportPass_t>();
    supportPass(t, corners, tiles, cornerCount, f, tol, pass.get());
    double step[8] = {};
    const alignSupport_t s = supportOf(*pass, model, f, step);
    if (refined)
        *refined = std::isinf(s.halfDeviation) ? t : stepped(t, model, step, f);
    return s;
}

bool alignFitSupported(const alignSupport_t& s, int64_t minSuccess)
{
    // Whole-pixel rounding alone leaves 0.41 px RMS per match.
    const double scatter = std::max(1.0, s.residual / std::sqrt(2.0 / 12.0));
    const double halfLimit =
        std::max(supportMaxHalfDeviation, supportHalfSigmas * s.halfUncertainty * scatter);
    return s.inliers >= supportMinInliers && s.weight >= std::max<int64_t>(minSuccess, 1) &&
           s.cornerUncertainty <= supportMaxCornerUncertainty && s.residual <= supportMaxResidual &&
           s.halfUncertainty <= supportMaxHalfUncertainty && s.halfDeviation <= halfLimit;
}

bool alignModelFit(const alignTransform_t& start, int model, const alignCorner_t* corners, const alignTile_t* tiles,
                   int cornerCount, int w, int h, double tol, alignTransform_t* out, alignSupport_t* support)
{
    const supportFrame_t f(w, h);
    double q[4][2][8];
    cornerRows(f, model, q);
    // The model's least-squares fit to the inliers of start, measured from
    // the identity so that the result is of the model; then refitted to its
    // own inliers until it stays put.
    const alignTransform_t id;
    auto pass = std::make_unique<supportPass_t>();
    supportPass(start, corners, tiles, cornerCount, f, tol, pass.get(), &id);
    if (pass->inliers < supportMinInliers)
        return false;
    supportSums_t all;
    for (const auto& row : pass->cells)
        for (const supportSums_t& c : row)
            all.add(c);
    double step[8] = {};
    if (std::isinf(cornerMove(all, model, q, step)))
        return false;
    alignTransform_t t = stepped(id, model, step, f);
    alignSupport_t s;
    for (int round = 0; round < 4; ++round) {
        *pass = supportPass_t();
        supportPass(t, corners, tiles, cornerCount, f, tol, pass.get());
        s = supportOf(*pass, model, f, step);
        if (s.inliers < supportMinInliers || std::isinf(s.cornerUncertainty))
            return false;
        all = supportSums_t();
        for (const auto& row : pass->cells)
            for (const supportSums_t& c : row)
                all.add(c);
        // A hundredth of a pixel at the corners: done. The support always
        // belongs to the fit kept.
        if (cornerMove(all, model, q, step) < 0.01 || round == 3)
            break;
        t = stepped(t, model, step, f);
    }
    *out = t;
    *support = s;
    return true;
}

bool alignShiftFit(const alignCorner_t* corners, const alignTile_t* tiles, int cornerCount, alignTransform_t* out)
{
    // Weight per whole-pixel offset, sorted by offset so ties resolve the
    // same way on every run.
    using bin_t = std::pair<std::pair<int, int>, int64_t>;
    std::vector<bin_t> bins;
    bins.reserve(size_t(std::max(cornerCount, 0)));
    for (int i = 0; i < cornerCount; ++i)
        if (tiles[i].valid)
            bins.push_back({ { tiles[i].matchX, tiles[i].matchY }, corners[i].weight });
    if (bins.empty())
        return false;
    std::sort(bins.begin(), bins.end(), [](const bin_t& a, const bin_t& b) { return a.first < b.first; });
    size_t merged = 0;
    for (size_t i = 1; i < bins.size(); ++i) {
        if (bins[i].first == bins[merged].first)
            bins[merged].second += bins[i].second;
        else
            bins[++merged] = bins[i];
    }
    bins.resize(merged + 1);
    auto weightAt = [&bins](std::pair<int, int> key) -> int64_t {
        const auto it = std::lower_bound(bins.begin(), bins.end(), key,
                                         [](const bin_t& b, const std::pair<int, int>& k) { return b.first < k; });
        return it != bins.end() && it->first == key ? it->second : 0;
    };
    std::pair<int, int> best = bins.front().first;
    int64_t bestWeight = -1;
    for (const bin_t& b : bins) {
        int64_t sum = 0;
        for (int dy = -1; dy <= 1; ++dy)
            for (int dx = -1; dx <= 1; ++dx)
                sum += weightAt({ b.first.first + dx, b.first.second + dy });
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
        const alignTransform_t searched = *p.transform;
        alignTransform_t refined;
        const alignSupport_t s = alignFitSupport(searched, p.corners, p.tiles, p.cornerCount, w, h, tol,
                                                 alignModelPerspective, &refined);
        logSupport(p.photoIdx, "fit", s, minSuccess);
        if (alignFitSupported(s, minSuccess)) {
            // The least-squares fit to the inliers is preferred (the search's
            // mean of jittered four-point fits need not be central among
            // them), but it has inliers of its own: a step pulled by matches
            // near the edge of the inlier box can leave others outside. It
            // is kept only when its own support holds and ranks as the
            // search ranks fits (inlier weight, then residual) at least as
            // high as the judged fit's.
            const alignSupport_t r = alignFitSupport(refined, p.corners, p.tiles, p.cornerCount, w, h, tol,
                                                     alignModelPerspective);
            logSupport(p.photoIdx, "refined fit", r, minSuccess);
            const bool notWorse = r.weight > s.weight || (r.weight == s.weight && r.residual <= s.residual);
            if (alignFitSupported(r, minSuccess) && notWorse)
                *p.transform = refined;
            else
                logMessage("#%d: the least-squares fit is less supported, the searched fit is kept\n", p.photoIdx);
            return alignFitSearched;
        }
        logMessage("#%d: the fit is not supported well enough over the photo\n", p.photoIdx);
        // Models with fewer parameters, fitted to the searched fit's inliers:
        // they need fewer and less spread inliers to be fixed over the frame.
        if (s.inliers >= supportMinInliers) {
            for (int model : { alignModelAffine, alignModelSimilarity }) {
                alignTransform_t t;
                alignSupport_t ms;
                if (!alignModelFit(searched, model, p.corners, p.tiles, p.cornerCount, w, h, tol, &t, &ms))
                    continue;
                logSupport(p.photoIdx, modelName(model), ms, minSuccess);
                if (alignFitSupported(ms, minSuccess)) {
                    logMessage("#%d: %s only: %lf, %lf, %lf, %lf, %lf, %lf\n", p.photoIdx, modelName(model), t.a,
                               t.b, t.c, t.d, t.e, t.f);
                    *p.transform = t;
                    return model == alignModelAffine ? alignFitAffine : alignFitSimilarity;
                }
            }
        }
    }
    alignTransform_t shift;
    if (alignShiftFit(p.corners, p.tiles, p.cornerCount, &shift)) {
        const alignSupport_t s = alignFitSupport(shift, p.corners, p.tiles, p.cornerCount, w, h, tol, alignModelShift);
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
