// Tone-curve and selective-curve evaluation.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "app/textutil.h"
#include "core/tonemap/selectivecurve.h"
#include "core/tonemap/tonecurve.h"

namespace {

// Builds a point list from a brace list so that calls can pass their points inline.
QList<QPointF> pts(std::initializer_list<QPointF> l) { return QList<QPointF>(l); }

// Textbook natural cubic spline (second derivatives, full tridiagonal solve),
// evaluated at x inside [x0, xN-1].
double naturalSpline(const std::vector<double>& xs, const std::vector<double>& ys, double x)
{
    // Reference for spline mode. It sets up the tridiagonal system for the second derivatives M,
    // with M at both ends fixed at 0, eliminates forward, back-substitutes, and then evaluates the
    // cubic on the interval that holds x.
    const int n = int(xs.size());
    std::vector<double> h(n - 1), M(n, 0.0), a(n, 0.0), b(n, 0.0), c(n, 0.0), d(n, 0.0);
    for (int i = 0; i < n - 1; ++i)
        h[i] = xs[i + 1] - xs[i];
    for (int i = 1; i < n - 1; ++i) {
        a[i] = h[i - 1];
        b[i] = 2 * (h[i - 1] + h[i]);
        c[i] = h[i];
        d[i] = 6 * ((ys[i + 1] - ys[i]) / h[i] - (ys[i] - ys[i - 1]) / h[i - 1]);
    }
    // Elimination starts at row 2 because row 1 has no entry to the left of the diagonal that can
    // be removed.
    for (int i = 2; i < n - 1; ++i) {
        const double m = a[i] / b[i - 1];
        b[i] -= m * c[i - 1];
        d[i] -= m * d[i - 1];
    }
    for (int i = n - 2; i >= 1; --i)
        M[i] = (d[i] - (i + 1 < n - 1 ? c[i] * M[i + 1] : 0.0)) / b[i];
    int i = 0;
    // An x that falls exactly on a knee belongs to the interval on its left. A and B weight the
    // two ends and are 1 and 0 at the left end.
    while (i < n - 2 && x > xs[i + 1])
        ++i;
    const double A = (xs[i + 1] - x) / h[i], B = (x - xs[i]) / h[i];
    return A * ys[i] + B * ys[i + 1] + ((A * A * A - A) * M[i] + (B * B * B - B) * M[i + 1]) * h[i] * h[i] / 6.0;
}

} // namespace

TEST(CurveMath, StraightLineGivesIdentityTableInBothModes)
{
    std::vector<uint16_t> table(65536);
    for (int mode : {0, 1}) {
        // Both spline (0) and linear (1) modes must give the exact identity j -> j over all 65536
        // entries.
        toneCurveToTable(table.data(), 65536, 65536, pts({{0, 0}, {1, 1}}), mode);
        for (int j = 0; j < 65536; ++j)
            ASSERT_EQ(table[size_t(j)], j) << "mode " << mode;
    }
    // Fewer than two points, and an unknown mode, count as the straight line.
    toneCurveToTable(table.data(), 65536, 65536, pts({{0.3, 0.9}}), 1);
    EXPECT_EQ(table[12345], 12345);
    toneCurveToTable(table.data(), 65536, 65536, pts({{0, 0}, {1, 1}}), 7);
    EXPECT_EQ(table[40000], 40000);
}

TEST(CurveMath, LinearIsFlatOutsideItsPoints)
{
    const int n = 1001;
    std::vector<double> v(n, -1.0);
    // Mode 1 is linear: 0.3 before x 0.2, 0.6 after x 0.8, and slope (0.6 - 0.3) / (0.8 - 0.2) =
    // 0.5 between them, so x 0.5 gives 0.45.
    calcToneCurve(v.data(), n, pts({{0.2, 0.3}, {0.8, 0.6}}), 1);
    // Index 800, which sits on the last point, is checked with the tolerance rather than exactly.
    const int lastInside = int(0.8 * (n - 1));
    for (int j = 0; j < n; ++j) {
        const double x = j / double(n - 1);
        if (x < 0.2) {
            ASSERT_EQ(v[j], 0.3) << j;
        } else if (j > lastInside) {
            ASSERT_EQ(v[j], 0.6) << j;
        } else {
            ASSERT_NEAR(v[j], 0.3 + (x - 0.2) * 0.5, 1e-12) << j;
        }
    }
}

TEST(CurveMath, SplineMatchesNaturalSplineAndClampsOvershoot)
{
    const std::vector<double> xs = {0.0, 0.15, 0.4, 0.7, 1.0}, ys = {0.05, 0.3, 0.45, 0.8, 0.9};
    QList<QPointF> list;
    for (size_t i = 0; i < xs.size(); ++i)
        list.append(QPointF(xs[i], ys[i]));
    const int n = 2001;
    std::vector<double> v(n);
    calcToneCurve(v.data(), n, list, 0);
    for (int j = 0; j < n; ++j)
        ASSERT_NEAR(v[j], std::clamp(naturalSpline(xs, ys, j / double(n - 1)), 0.0, 1.0), 1e-9) << j;

    std::vector<double> w(1001);
    // With (0,0), (0.5,0.9) and (1,1) the spline rises above 1 before x reaches 1; index 646 is
    // expected to stay below 1, and every entry from 647 on is clamped to exactly 1.
    calcToneCurve(w.data(), 1001, pts({{0, 0}, {0.5, 0.9}, {1, 1}}), 0);
    EXPECT_LT(w[646], 1.0);
    for (int j = 647; j <= 1000; ++j)
        ASSERT_EQ(w[j], 1.0) << j;
}

TEST(CurveMath, ClosePointsStayFiniteAndOddInputsAreSafe)
{
    std::vector<double> v(65536);
    for (int mode : {0, 1}) {
        // Three points within 0.008 of each other in x; both modes must still stay within 0..1.
        calcToneCurve(v.data(), 65536, pts({{0, 0}, {0.5, 0.2}, {0.505, 0.9}, {0.508, 0.1}, {1, 1}}), mode);
        for (double x : v)
            ASSERT_TRUE(x >= 0.0 && x <= 1.0);
    }
    // Non-finite coordinates from a damaged settings file.
    calcToneCurve(v.data(), 65536, pts({{0, NAN}, {INFINITY, 0.5}, {1, 1}}), 0);
    for (double x : v)
        ASSERT_TRUE(x >= 0.0 && x <= 1.0);

    std::vector<double> untouched(16, 42.0);
    // Mode 2 is not a tone-curve mode, and the buffer is left as it was. toneCurveToTable instead
    // treats an unknown mode as the straight line.
    calcToneCurve(untouched.data(), 16, pts({{0, 0}, {1, 1}}), 2);
    for (double x : untouched)
        EXPECT_EQ(x, 42.0);

    double two[2];
    // With two entries the ends are x 0 and x 1, so they equal the two points' y values exactly.
    calcToneCurve(two, 2, pts({{0, 0.25}, {1, 0.75}}), 1);
    EXPECT_EQ(two[0], 0.25);
    EXPECT_EQ(two[1], 0.75);
}

TEST(SelectiveCurveMath, SingleBumpOpenAndWrapped)
{
    // One knee at x 0.5 with y 0 and sigma 1; the expected values show that y 0 gives a peak of +1
    // at index 50.
    const QList<selKneePoints_t> one = {{0.5, 0.0, 1.0}};
    std::vector<double> v(101);
    calcSelectiveCurve(1, v.data(), 101, one, false);
    EXPECT_EQ(v[50], 1.0);
    EXPECT_NEAR(v[51], 0.979, 5e-4);
    EXPECT_NEAR(v[40], 0.119, 5e-4);
    // Values smaller than 0.01 in magnitude are expected to be 0, so the far tails end at exactly
    // 0.
    for (int j = 0; j < 101; ++j)
        ASSERT_TRUE(v[j] == 0.0 || std::fabs(v[j]) >= 0.01);
    EXPECT_EQ(v[0], 0.0);

    // Mode 0 falls off a little faster on both sides: 0.969 against 0.979 at index 51, and 0.108
    // against 0.119 at index 40.
    calcSelectiveCurve(0, v.data(), 101, one, false);
    EXPECT_EQ(v[50], 1.0);
    EXPECT_NEAR(v[51], 0.969, 5e-4);
    EXPECT_NEAR(v[40], 0.108, 5e-4);

    std::vector<double> f(101);
    // The last argument set to true negates every value.
    calcSelectiveCurve(0, f.data(), 101, one, true);
    for (int j = 0; j < 101; ++j)
        ASSERT_EQ(f[j], -v[j]);

    calcSelectiveCurve(1, v.data(), 101, {}, false);
    for (double x : v)
        ASSERT_EQ(x, 0.0);
}

TEST(SelectiveCurveMath, DefringeDefaultsReachFullStrengthAtTheirHues)
{
    QList<selKneePoints_t*> defaults;
    // defaultHueKneePoints fills a list of allocated knees; their values are copied out before
    // freeKneePoints releases them.
    defaultHueKneePoints(defaults);
    QList<selKneePoints_t> list;
    for (selKneePoints_t* p : defaults)
        list.append(*p);
    freeKneePoints(defaults);
    std::vector<double> v(36000);
    calcSelectiveCurve(2, v.data(), 36000, list, false);
    // In mode 2 these four indexes are expected to reach exactly 1.0, and no entry may leave
    // -1..1.
    for (int knee : {15999, 17999, 29999, 32999})
        EXPECT_EQ(v[size_t(knee)], 1.0) << knee;
    for (double x : v)
        ASSERT_TRUE(x >= -1.0 && x <= 1.0);
}

TEST(SelectiveCurveMath, ClosePointsBlendStraightAndUnsortedListsAreSorted)
{
    // 0.04 apart, closer than 5 % of the sigma sum (0.1).
    const QList<selKneePoints_t> close = {{0.40, 0.0, 1.0}, {0.44, 1.0, 1.0}};
    const int n = 1001;
    std::vector<double> v(n);
    calcSelectiveCurve(1, v.data(), n, close, false);
    // Between the knees, the output is expected to run straight from +1 at 0.40 (y 0) to -1 at
    // 0.44 (y 1), snapped to 0 below 0.01. At index 420, B is 0.5 and the value is 0.
    const int p0 = int(0.40 * (n - 1)), p1 = int(0.44 * (n - 1));
    for (int j = p0; j < p1; ++j) {
        const double B = std::min((0.44 - j * (1.0 / (n - 1))) / (0.44 - 0.40), 1.0);
        double e = B * (1.0 - -1.0) + -1.0;
        if (std::fabs(e) < 0.01)
            e = 0.0;
        ASSERT_NEAR(v[j], e, 1e-12) << j;
    }

    const QList<selKneePoints_t> sorted = {{0.1, 0.2, 1.0}, {0.5, 0.8, 0.5}, {0.9, 0.1, 2.0}};
    const QList<selKneePoints_t> shuffled = {sorted[2], sorted[0], sorted[1]};
    for (int mode : {0, 1, 2}) {
        // The two buffers start with different fills, so a equals b only if every entry is written
        // and the order of the input list makes no difference.
        std::vector<double> a(777, 5.0), b(777, 7.0);
        calcSelectiveCurve(mode, a.data(), 777, sorted, true);
        calcSelectiveCurve(mode, b.data(), 777, shuffled, true);
        EXPECT_EQ(a, b) << "mode " << mode;
    }
}
