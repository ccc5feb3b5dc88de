/*
 * Builds a curve sampled at n points from knee points. Each point is a Gaussian bump of height 1 -
 * 2y, centred at sample x * (n - 1), with a width set by sigma. Neighbouring bumps are cross-faded
 * linearly between their centres. Wrapping modes join the last point back to the first across the
 * end, and the other modes extend the first and last bumps outward.
 */
#include "core/tonemap/selectivecurve.h"

#include <algorithm>
#include <cmath>

namespace {

struct bump_t {
    double x;
    double h;     // height 1 - 2y
    double sigma;
    double invW2; // 1 / w^2
    int p;        // centre sample
};

inline double bumpAt(const bump_t& b, double d)
{
    // This is h * exp(-d^2 / (2 w^2)), with d in samples, so at d = w the value has fallen to
    // about 0.61 of h.
    return b.h * std::exp(d * 0.5 * (-d) * b.invW2);
}

} // namespace

void calcSelectiveCurve(int mode, double* values, int n, const QList<selKneePoints_t>& points, bool flip)
{
    if (!values || n <= 0)
        return;
    std::fill(values, values + n, 0.0);
    if (points.isEmpty() || n < 2)
        return;

    // Lists read from settings files may be unsorted; the walk below needs
    // ascending x or it leaves samples unwritten.
    QList<selKneePoints_t> sorted = points.mid(0, selectiveCurveMaxPoints);
    std::stable_sort(sorted.begin(), sorted.end(),
                     [](const selKneePoints_t& a, const selKneePoints_t& b) { return a.x < b.x; });
    const int K = sorted.size();
    bump_t bumps[selectiveCurveMaxPoints] = {};
    const double nw = double(n) * 0.04;
    for (int i = 0; i < K; ++i) {
        const selKneePoints_t& k = sorted[i];
        // For n = 360 and sigma 0.3, w = 0.5 * 14.4 = 7.2 samples.
        const double w = (k.sigma + 0.2) * nw;
        double px = k.x * double(n - 1);
        // Keep the centre a valid integer for positions outside 0..1.
        if (!(px > 0.0))
            px = 0.0;
        if (px > double(n - 1))
            px = double(n - 1);
        // y = 0 gives height 1, y = 0.5 gives 0, and y = 1 gives -1.
        bumps[i] = {k.x, 1.0 - 2.0 * k.y, k.sigma, 1.0 / (w * w), int(px)};
    }
    const double r = 1.0 / double(n - 1);
    const bool wraps = mode == 0 || mode == 2;

    auto segment = [&](const bump_t& s, const bump_t& t, int e, double X) {
        const double D = X - s.x;
        const double E = (s.sigma + t.sigma) * 0.05;
        for (int j = s.p; j < e; ++j) {
            // B falls from 1 at s.x to 0 at X, so s's bump fades into t's. For centres under 0.001
            // apart, B stays 1.
            double B = D > 0.001 ? (X - double(j) * r) / D : 1.0;
            if (B > 1.0)
                B = 1.0;
            double v;
            // When D is below E the two heights are mixed directly, without the bumps' fall-off.
            if (D >= E)
                v = B * (bumpAt(s, j - s.p) - bumpAt(t, j - e)) + bumpAt(t, j - e);
            else
                v = B * (s.h - t.h) + t.h;
            // The wrap-around segment runs past n, and j % n folds those samples back to the
            // start.
            values[j % n] = v;
        }
    };

    if (!wraps) {
        for (int j = 0; j < bumps[0].p; ++j)
            values[j] = bumpAt(bumps[0], j - bumps[0].p);
    }
    for (int s = 0; s + 1 < K; ++s)
        segment(bumps[s], bumps[s + 1], bumps[s + 1].p, bumps[s + 1].x);
    if (wraps) {
        segment(bumps[K - 1], bumps[0], bumps[0].p + n, bumps[0].x + 1.0);
    } else {
        const bump_t& last = bumps[K - 1];
        for (int j = last.p; j < n; ++j)
            values[j] = bumpAt(last, j - last.p);
    }

    for (int j = 0; j < n; ++j) {
        double v = values[j];
        // Values under 0.01 in magnitude snap to 0. A NaN passes all three tests and is caught by
        // v == v below.
        if (std::fabs(v) < 0.01)
            v = 0.0;
        else if (v > 1.0)
            v = 1.0;
        else if (v < -1.0)
            v = -1.0;
        if (!(v == v))
            v = 0.0;
        values[j] = flip ? -v : v;
    }
}
