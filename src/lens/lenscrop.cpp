/*
 * Finds the automatic crop rectangle after lens correction: the innermost columns and rows near
 * each side whose corrected pixels map onto the source photo's border, using the same radius scale
 * and factor formulas as the correction. getCropRect splits the outer 20% of each side into one
 * strip per thread and runs four passes through runStrips: left, right, top, bottom. Each strip
 * record keeps the innermost line found in its strip, and the records are merged with max and min.
 * Interval bounds on the mapping factor let a scan skip 32-pixel blocks that cannot reach the
 * border.
 */
#include "lens/lenscrop.h"

#include "core/project.h"
#include "core/strips.h"
#include "core/threadcount.h"
#include "lens/lenscorrectionworker.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace {

// The largest channel scale at normalised radius r: TCA (red or blue, the
// larger) times distortion.
inline double mappingFactor(const lensCalibData_t* c, double r)
{
    // TCA off, or a model other than 0 or 1, leaves t at 1.
    double t = 1.0;
    if (c->tca.enabled) {
        if (c->tca.model == 1) {
            const lensCalibTcaPoly3_t& q = c->tca.poly3;
            const double r2 = r * r;
            t = std::max(q.br * r2 + q.cr * r + q.vr, q.bb * r2 + q.cb * r + q.vb);
        } else if (c->tca.model == 0) {
            t = std::max(c->tca.linear.kr, c->tca.linear.kb);
        }
    }
    return t * lensDistortionFactor(c, r);
}

// Source position of a destination pixel, truncated; false when outside.
inline bool mapped(const _getCropRectParams_t* p, int w, int h, int x, int y, double half, int* xs, int* ys)
{
    const double cx = w * p->centerX, cy = h * p->centerY;
    const double dx = x - cx, dy = y - cy;
    const double tx = std::trunc(dx), ty = std::trunc(dy);
    // The radius comes from truncated offsets and the position from exact ones; lineHitsBorder
    // bounds these same two quantities.
    const double r = std::sqrt(tx * tx + ty * ty) * p->radiusScale;
    const double f = mappingFactor(p->calib, r);
    // half is 0.5 in row scans, so rows round to nearest before truncation while column scans
    // truncate.
    const double fx = dx * f + cx + half;
    const double fy = dy * f + cy + half;
    // Positions in (-1, 0) truncate to 0 and are accepted.
    if (!(fx > -1.0 && fx < double(w) && fy > -1.0 && fy < double(h)))
        return false;
    *xs = int(fx);
    *ys = int(fy);
    return *xs >= 0 && *xs < w && *ys >= 0 && *ys < h;
}

} // namespace

namespace {

struct interval_t {
    double lo, hi;
};

inline interval_t mul(interval_t a, interval_t b)
{
    // The extremes of a product of intervals lie among the four corner products: [-1, 2] * [3, 4]
    // gives [-4, 8].
    const double p[4] = {a.lo * b.lo, a.lo * b.hi, a.hi * b.lo, a.hi * b.hi};
    return {std::min(std::min(p[0], p[1]), std::min(p[2], p[3])), std::max(std::max(p[0], p[1]), std::max(p[2], p[3]))};
}

// c * r^e over r in [a, b], a >= 0.
inline interval_t term(double c, double a, double b, int e)
{
    // r^e is non-decreasing for r >= 0, so the range ends give the bounds and the sign of c orders
    // them: c = -0.5 on [0.2, 0.4] with e = 2 gives [-0.08, -0.02].
    const double pa = std::pow(a, e), pb = std::pow(b, e);
    return c >= 0 ? interval_t{c * pa, c * pb} : interval_t{c * pb, c * pa};
}

inline interval_t add(interval_t a, interval_t b)
{
    return {a.lo + b.lo, a.hi + b.hi};
}

// An enclosure of mappingFactor over radii [a, b]: lets a scan skip rows
// (or columns) that cannot reach the border, without changing its result.
interval_t factorBounds(const lensCalibData_t* c, double a, double b)
{
    // Mirrors mappingFactor branch by branch; the larger of red and blue is bounded by the larger
    // lower bound and the larger upper bound.
    interval_t t{1.0, 1.0};
    if (c->tca.enabled) {
        if (c->tca.model == 1) {
            const lensCalibTcaPoly3_t& q = c->tca.poly3;
            const interval_t red = add(add(term(q.br, a, b, 2), term(q.cr, a, b, 1)), {q.vr, q.vr});
            const interval_t blue = add(add(term(q.bb, a, b, 2), term(q.cb, a, b, 1)), {q.vb, q.vb});
            t = {std::max(red.lo, blue.lo), std::max(red.hi, blue.hi)};
        } else if (c->tca.model == 0) {
            const double m = std::max(c->tca.linear.kr, c->tca.linear.kb);
            t = {m, m};
        }
    }
    interval_t A{1.0, 1.0};
    if (c->lens.enabled) {
        if (c->lens.model == 2) {
            A = add(add(term(c->lens.poly5.k1, a, b, 2), term(c->lens.poly5.k2, a, b, 4)), {1.0, 1.0});
        } else if (c->lens.model == 1) {
            const double k1 = c->lens.poly3.k1;
            A = add(term(k1, a, b, 2), {1.0 - k1, 1.0 - k1});
        } else if (c->lens.model == 0) {
            const double pa = c->lens.ptlens.a, pb = c->lens.ptlens.b, pc = c->lens.ptlens.c;
            const double d = 1.0 - pa - pb - pc;
            A = add(add(add(term(pa, a, b, 3), term(pb, a, b, 2)), term(pc, a, b, 1)), {d, d});
        }
    }
    return mul(t, A);
}

// Positions covered by one bound check along a line.
constexpr int scanBlock = 32;
// Rounding of the enclosure against the exact evaluation.
constexpr double boundSlack = 1e-6;

// Scans one line (a column, or a row with swapped roles): true when some
// position along it maps exactly onto the target border position.
// along: the positions 0..n-1 along the line; fixed: the line's offset from
// the centre on the scanned axis; the target is trunc(value) == target.
template <bool ROWS>
bool lineHitsBorder(const _getCropRectParams_t* p, int w, int h, int line, int target)
{
    const double cx = w * p->centerX, cy = h * p->centerY;
    const double half = ROWS ? 0.5 : 0.0;
    const int n = ROWS ? w : h;
    const double cAlong = ROWS ? cx : cy;
    const double cAcross = ROWS ? cy : cx;
    // Offset of the scanned line itself; it is constant along the line, so only the along-offset
    // changes the radius.
    const double dFixed = line - cAcross;
    const double tFixed = std::trunc(dFixed);
    const double k = p->radiusScale;
    for (int b0 = 0; b0 < n; b0 += scanBlock) {
        const int b1 = std::min(n, b0 + scanBlock) - 1;
        // Truncated offsets along the line over the block; trunc is monotone.
        const double t0 = std::trunc(b0 - cAlong), t1 = std::trunc(b1 - cAlong);
        // When the block straddles the centre the smallest absolute offset is 0: offsets -3..28
        // give tMin 0 and tMax 28.
        const double tMin = (t0 <= 0 && t1 >= 0) ? 0.0 : std::min(std::fabs(t0), std::fabs(t1));
        const double tMax = std::max(std::fabs(t0), std::fabs(t1));
        const double ra = std::sqrt(tFixed * tFixed + tMin * tMin) * k;
        const double rb = std::sqrt(tFixed * tFixed + tMax * tMax) * k;
        const interval_t f = factorBounds(p->calib, ra, rb);
        // The across-position is dFixed * f plus centre and half; the sign of dFixed decides which
        // bound of f gives the low end.
        const double v1 = dFixed * f.lo, v2 = dFixed * f.hi;
        const double lo = std::min(v1, v2) + cAcross + half, hi = std::max(v1, v2) + cAcross + half;
        // trunc(value) == target needs value in (target - 1, target + 1).
        if (hi < target - 1 - boundSlack || lo > target + 1 + boundSlack)
            continue;
        // Exact pixel-by-pixel check, only for blocks the bounds cannot rule out.
        for (int a = b0; a <= b1; ++a) {
            int xs = 0, ys = 0;
            const int x = ROWS ? a : line, y = ROWS ? line : a;
            if (!mapped(p, w, h, x, y, half, &xs, &ys))
                continue;
            if ((ROWS ? ys : xs) == target)
                return true;
        }
    }
    return false;
}

} // namespace

void scanCropColumns(_getCropRectParams_t* p)
{
    const int w = p->project->width, h = p->project->height;
    // Walks from xFrom towards xTo in the direction of step and stops at the first column that
    // maps onto the border; near-side strips start at their inner end, so that first hit is the
    // innermost column in the strip.
    for (int x = p->xFrom; p->step < 0 ? x >= p->xTo : x < p->xTo; x += p->step) {
        if (p->nearSide) {
            // left is written only by this pass, so its start value 0 rejects column 0 itself.
            if (x > p->left && lineHitsBorder<false>(p, w, h, x, 0)) {
                p->left = x;
                return;
            }
        } else if (x < p->right && lineHitsBorder<false>(p, w, h, x, w - 1)) {
            p->right = x;
            return;
        }
    }
}

void scanCropRows(_getCropRectParams_t* p)
{
    const int w = p->project->width, h = p->project->height;
    // Same walk as scanCropColumns over rows, targeting source rows 0 and h-1.
    for (int y = p->yFrom; p->step < 0 ? y >= p->yTo : y < p->yTo; y += p->step) {
        if (p->nearSide) {
            if (y > p->top && lineHitsBorder<true>(p, w, h, y, 0)) {
                p->top = y;
                return;
            }
        } else if (y < p->bottom && lineHitsBorder<true>(p, w, h, y, h - 1)) {
            p->bottom = y;
            return;
        }
    }
}

void getCropRect(processingProject*& project, const lensCalibData_t* calib, int* left, int* top, int* right,
                 int* bottom, double centerX, double centerY)
{
    const int w = project ? project->width : 0;
    const int h = project ? project->height : 0;
    auto write = [&](int l, int t, int r, int b) {
        if (left)
            *left = l;
        if (top)
            *top = t;
        if (right)
            *right = r;
        if (bottom)
            *bottom = b;
    };
    // With no project the right and bottom results are -1; with a side below 2 the full frame is
    // returned.
    if (!project || !calib || w < 2 || h < 2) {
        write(0, 0, w - 1, h - 1);
        return;
    }
    const int n = std::clamp(getThreadCount(0), 1, maxStripCount);
    const lensRadiusScale_t rs = lensRadiusScale(w, h, calib);
    std::vector<_getCropRectParams_t> recs(static_cast<size_t>(n));
    for (_getCropRectParams_t& r : recs) {
        r.project = project;
        r.calib = calib;
        r.radiusScale = rs.k;
        r.centerX = centerX;
        r.centerY = centerY;
        r.left = 0;
        r.top = 0;
        r.right = w - 1;
        r.bottom = h - 1;
    }
    // Strips share the outer 20% of each side among n threads: w = 3000 and n = 4 give cw = 150,
    // near strips covering 0..600 and far strips from bw = 2400, the last extended to w.
    const int cw = int(w * 0.2 * (1.0 / n));
    const int ch = int(h * 0.2 * (1.0 / n));
    const int bw = int(w * 0.8);
    const int bh = int(h * 0.8);

    for (int i = 0; i < n; ++i) {
        _getCropRectParams_t& r = recs[size_t(i)];
        r.nearSide = true;
        r.step = -1;
        // Near strips run from (i+1)*cw down to i*cw inclusive, so neighbouring strips share one
        // column.
        r.xFrom = (i + 1) * cw;
        r.xTo = i * cw;
    }
    runStrips(recs.data(), n, &scanCropColumns);
    for (int i = 0; i < n; ++i) {
        _getCropRectParams_t& r = recs[size_t(i)];
        r.nearSide = false;
        r.step = 1;
        r.xFrom = bw + i * cw;
        r.xTo = (i == n - 1) ? w : bw + (i + 1) * cw;
    }
    runStrips(recs.data(), n, &scanCropColumns);
    for (int i = 0; i < n; ++i) {
        _getCropRectParams_t& r = recs[size_t(i)];
        r.nearSide = true;
        r.step = -1;
        r.yFrom = (i + 1) * ch;
        r.yTo = i * ch;
    }
    runStrips(recs.data(), n, &scanCropRows);
    for (int i = 0; i < n; ++i) {
        _getCropRectParams_t& r = recs[size_t(i)];
        r.nearSide = false;
        r.step = 1;
        r.yFrom = bh + i * ch;
        r.yTo = (i == n - 1) ? h : bh + (i + 1) * ch;
    }
    runStrips(recs.data(), n, &scanCropRows);

    // The innermost bound wins: largest left and top, smallest right and bottom; strips that found
    // nothing keep 0 or the far edge.
    int L = 0, T = 0, R = w - 1, B = h - 1;
    for (const _getCropRectParams_t& r : recs) {
        L = std::max(L, r.left);
        T = std::max(T, r.top);
        R = std::min(R, r.right);
        B = std::min(B, r.bottom);
    }
    // A rectangle narrower or shorter than half the image (for w = 3000, R - L below 1500) gives
    // way to the full frame.
    if (L > R || T > B || R - L < w / 2 || B - T < h / 2) {
        write(0, 0, w - 1, h - 1);
        return;
    }
    write(L, T, R, B);
}
