/*
 * Turns a list of control points into a curve sampled at n evenly spaced positions over 0..1,
 * through either a natural cubic spline (mode 0) or straight segments (mode 1). loadPoints cleans
 * the points, calcToneCurve builds one polynomial per interval and walks the samples interval by
 * interval, and toneCurveToTable scales those samples into integer table entries.
 */
#include "core/tonemap/tonecurve.h"

#include <cmath>
#include <vector>

namespace {

struct curvePoint_t {
    double x;
    double y;
};

// Non-finite coordinates (hand-edited settings files) would make the sample
// positions undefined; they count as 0 and everything is kept in 0..1.
double sanePointValue(double v)
{
    if (!(v > 0.0))
        return 0.0;
    return v > 1.0 ? 1.0 : v;
}

// Fewer than two points give the identity line; points past toneCurveMaxPoints are dropped, and
// the rest keep their given order.
int loadPoints(const QList<QPointF>& points, curvePoint_t* p)
{
    if (points.size() < 2) {
        p[0] = {0.0, 0.0};
        p[1] = {1.0, 1.0};
        return 2;
    }
    const int count = points.size() < toneCurveMaxPoints ? points.size() : toneCurveMaxPoints;
    for (int i = 0; i < count; ++i)
        p[i] = {sanePointValue(points[i].x()), sanePointValue(points[i].y())};
    return count;
}

inline double clampCurve(double v)
{
    if (v > 1.0)
        v = 1.0;
    if (v < 0.0)
        v = 0.0;
    return v;
}

// a / w, or a * 100 when |w| is below 0.01.
inline double guardedQuotient(double a, double w)
{
    return std::fabs(w) < 0.01 ? a * 100.0 : a / w;
}

} // namespace

void calcToneCurve(double* values, int n, const QList<QPointF>& points, int mode)
{
    // Any mode other than 0 or 1 leaves values untouched.
    if (!values || n <= 0 || (mode != 0 && mode != 1))
        return;
    curvePoint_t p[toneCurveMaxPoints];
    const int N = loadPoints(points, p);
    const int b = n - 1;
    // Sample j sits at x = j * r, so n = 1 gives a single sample at x = 0.
    const double r = b > 0 ? 1.0 / double(b) : 0.0;

    // Per interval: value at x is ((d t + c) t + s) t + a with t = x - x_i
    // (linear mode: a = intercept, s = slope, t = x).
    double ca[toneCurveMaxPoints] = {}, cb[toneCurveMaxPoints] = {}, cc[toneCurveMaxPoints] = {},
           cd[toneCurveMaxPoints] = {};
    if (mode == 1) {
        for (int i = 0; i < N - 1; ++i) {
            const double dx = p[i + 1].x - p[i].x;
            const double dy = p[i + 1].y - p[i].y;
            // Steps with dx below 0.01, negative ones included, get slope dy * 100 instead of a
            // quotient that could blow up.
            const double s = dx >= 0.01 ? dy / dx : dy * 100.0;
            cb[i] = s;
            ca[i] = p[i].y - p[i].x * s;
        }
    } else {
        // Widths are floored at 0.01 so the divided differences below stay finite when points
        // share an x.
        double h[toneCurveMaxPoints] = {};
        for (int i = 0; i < N - 1; ++i) {
            h[i] = p[i + 1].x - p[i].x;
            if (std::fabs(h[i]) < 0.01)
                h[i] = 0.01;
        }
        double rhs[toneCurveMaxPoints] = {}, lambda[toneCurveMaxPoints] = {}, mu[toneCurveMaxPoints] = {};
        // rhs is the second divided difference; with diagonal 2 the solved m is one sixth of each
        // inner point's second derivative, and m stays 0 at both ends, which makes the spline
        // natural.
        for (int k = 1; k <= N - 2; ++k)
            rhs[k] = ((p[k + 1].y - p[k].y) / h[k] - (p[k].y - p[k - 1].y) / h[k - 1]) / (h[k - 1] + h[k]);
        for (int k = 1; k <= N - 3; ++k)
            lambda[k] = guardedQuotient(p[k + 1].x - p[k].x, p[k + 1].x - p[k - 1].x);
        for (int k = 2; k <= N - 2; ++k)
            mu[k] = guardedQuotient(p[k].x - p[k - 1].x, p[k + 1].x - p[k - 1].x);

        double m[toneCurveMaxPoints] = {};
        // Three points leave one unknown: 2 m[1] = rhs[1].
        if (N == 3) {
            m[1] = rhs[1] * 0.5;
        } else if (N >= 4) {
            // Tridiagonal solve: forward sweep into cp and dp, then back substitution from m[N-2].
            double cp[toneCurveMaxPoints] = {}, dp[toneCurveMaxPoints] = {};
            cp[1] = lambda[1] * 0.5;
            dp[1] = rhs[1] * 0.5;
            for (int k = 2; k <= N - 3; ++k) {
                const double den = 2.0 - mu[k] * cp[k - 1];
                cp[k] = guardedQuotient(lambda[k], den);
                dp[k] = guardedQuotient(rhs[k] - mu[k] * dp[k - 1], den);
            }
            const int k = N - 2;
            dp[k] = guardedQuotient(rhs[k] - mu[k] * dp[k - 1], 2.0 - mu[k] * cp[k - 1]);
            m[k] = dp[k];
            for (int j = N - 3; j >= 1; --j)
                m[j] = dp[j] - cp[j] * m[j + 1];
        }
        for (int i = 0; i < N - 1; ++i) {
            // 3 m is half the second derivative, the t^2 coefficient; cb is set so the cubic
            // reaches p[i+1].y at t = h.
            const double c0 = 3.0 * m[i];
            const double c1 = 3.0 * m[i + 1];
            ca[i] = p[i].y;
            cc[i] = c0;
            cd[i] = (c1 - c0) / (3.0 * h[i]);
            cb[i] = (p[i + 1].y - p[i].y) / h[i] - (h[i] * h[i] * cd[i] + c0 * h[i]);
        }
    }

    int j = 0;
    for (int i = 0; i < N - 1 && j < n; ++i) {
        // Interval i fills samples up to int(x_{i+1} * b): with n = 256 and x_{i+1} = 0.5, samples
        // 0..127.
        int last = int(p[i + 1].x * double(b));
        if (last > n - 1)
            last = n - 1;
        for (; j <= last; ++j) {
            const double x = double(j) * r;
            double v;
            // Positions before the first point take its y.
            if (x < p[0].x) {
                v = p[0].y;
            } else if (mode == 1) {
                v = clampCurve(x * cb[i] + ca[i]);
            } else {
                const double t = x - p[i].x;
                v = clampCurve(((cd[i] * t + cc[i]) * t + cb[i]) * t + ca[i]);
            }
            values[j] = v;
        }
    }
    // Samples past the last point take its y.
    for (; j < n; ++j)
        values[j] = p[N - 1].y;
}

void toneCurveToTable(uint16_t* table, int count, int maxValue, const QList<QPointF>& points, int mode)
{
    if (!table || count <= 0)
        return;
    std::vector<double> values(size_t(count), 0.0);
    // Unknown modes fall back to linear.
    calcToneCurve(values.data(), count, points, (mode == 0 || mode == 1) ? mode : 1);
    // Rounded onto 0..maxValue-1: with maxValue 65536, a curve value of 1.0 becomes 65535.
    for (int j = 0; j < count; ++j)
        table[j] = uint16_t(int(values[size_t(j)] * double(maxValue - 1) + 0.5));
}
