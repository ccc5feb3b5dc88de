// Transform fitting, the small matrix and the common-area crop rectangle.
#include "align/align_fixture.h"

#include <array>
#include <cmath>
#include <random>

#include "align/aligntransform.h"

namespace {

// Compares all eight coefficients. A default alignTransform_t serves as the identity, with only
// the fields a case sets differing from it.
void expectIdentityExcept(const alignTransform_t& t, const alignTransform_t& want, double tol)
{
    EXPECT_NEAR(t.a, want.a, tol);
    EXPECT_NEAR(t.b, want.b, tol);
    EXPECT_NEAR(t.c, want.c, tol);
    EXPECT_NEAR(t.d, want.d, tol);
    EXPECT_NEAR(t.e, want.e, tol);
    EXPECT_NEAR(t.f, want.f, tol);
    EXPECT_NEAR(t.g, want.g, tol);
    EXPECT_NEAR(t.h, want.h, tol);
}

// True only when all eight coefficients are finite.
bool allFinite(const alignTransform_t& t)
{
    for (double v : { t.a, t.b, t.c, t.d, t.e, t.f, t.g, t.h })
        if (!std::isfinite(v))
            return false;
    return true;
}

// Reference inverse in long double with full pivoting.
std::array<long double, 64> referenceInverse(const std::array<double, 64>& m)
{
    // Copies the column-major input (element (r,c) at c·8+r) into row form beside an identity.
    // Gauss–Jordan elimination then swaps in the row with the largest magnitude in column k before
    // scaling and clearing. The right half becomes the inverse, written back column-major.
    long double a[8][16];
    for (int r = 0; r < 8; ++r)
        for (int c = 0; c < 16; ++c)
            a[r][c] = c < 8 ? m[c * 8 + r] : (c - 8 == r ? 1.0L : 0.0L);
    for (int k = 0; k < 8; ++k) {
        int p = k;
        for (int r = k + 1; r < 8; ++r)
            if (std::fabs(a[r][k]) > std::fabs(a[p][k]))
                p = r;
        for (int c = 0; c < 16; ++c)
            std::swap(a[k][c], a[p][c]);
        const long double piv = a[k][k];
        for (int c = 0; c < 16; ++c)
            a[k][c] /= piv;
        for (int r = 0; r < 8; ++r) {
            if (r == k)
                continue;
            const long double f = a[r][k];
            for (int c = 0; c < 16; ++c)
                a[r][c] -= f * a[k][c];
        }
    }
    std::array<long double, 64> inv{};
    for (int r = 0; r < 8; ++r)
        for (int c = 0; c < 8; ++c)
            inv[c * 8 + r] = a[r][8 + c];
    return inv;
}

} // namespace

// Covers type 0 from one pair, type 1 from two, type 2 from three and type 3 from four. Type 1
// maps (1,0)→(0,1) and (0,1)→(−1,0), a quarter turn with a = 0, b = −1, d = 1, e = 0.
TEST(AlignTransform, FitsOfEachType)
{
    alignTransform_t t;
    {
        const float src[] = { 10, 20 };
        const float tgt[] = { 13, 18 };
        calcTransform(0, tgt, src, &t);
        alignTransform_t want;
        want.c = 3;
        want.f = -2;
        expectIdentityExcept(t, want, 0.0);
    }
    {
        const float src[] = { 1, 0, 0, 1 };
        const float tgt[] = { 0, 1, -1, 0 };
        calcTransform(1, tgt, src, &t);
        alignTransform_t want;
        want.a = 0;
        want.b = -1;
        want.d = 1;
        want.e = 0;
        expectIdentityExcept(t, want, 1e-6);
    }
    {
        // Affine: x' = 1.1x - 0.2y + 7, y' = 0.3x + 0.9y - 4.
        const float src[] = { 10, 20, 300, 40, 120, 250 };
        float tgt[6];
        for (int m = 0; m < 3; ++m) {
            tgt[2 * m] = float(1.1 * src[2 * m] - 0.2 * src[2 * m + 1] + 7);
            tgt[2 * m + 1] = float(0.3 * src[2 * m] + 0.9 * src[2 * m + 1] - 4);
        }
        calcTransform(2, tgt, src, &t);
        alignTransform_t want;
        want.a = 1.1;
        want.b = -0.2;
        want.c = 7;
        want.d = 0.3;
        want.e = 0.9;
        want.f = -4;
        expectIdentityExcept(t, want, 1e-4);
    }
    {
        // A pure translation fitted as a perspective must leave g and h at zero and the scales at
        // one.
        const float src[] = { 100, 200, 700, 150, 650, 600, 120, 580 };
        float tgt[8];
        for (int m = 0; m < 4; ++m) {
            tgt[2 * m] = src[2 * m] + 5.5f;
            tgt[2 * m + 1] = src[2 * m + 1] - 3.25f;
        }
        calcTransform(3, tgt, src, &t);
        EXPECT_NEAR(t.g, 0.0, 1e-9);
        EXPECT_NEAR(t.h, 0.0, 1e-9);
        EXPECT_NEAR(t.c, 5.5, 1e-6);
        EXPECT_NEAR(t.f, -3.25, 1e-6);
        EXPECT_NEAR(t.a, 1.0, 1e-9);
        EXPECT_NEAR(t.e, 1.0, 1e-9);
    }
    // Equal pairs give the identity without solving; other types too.
    for (int type : { 1, 2, 3, 7, -1 }) {
        const float pts[] = { 5, 6, 70, 8, 60, 90, 3, 80 };
        const float other[] = { 1, 2, 3, 4, 5, 6, 7, 8 };
        calcTransform(type, type >= 1 && type <= 3 ? pts : other, pts, &t);
        expectIdentityExcept(t, alignTransform_t(), 0.0);
    }
}

// Four points from a known perspective must map back within 1e-6. Degenerate sets, a repeated
// point or four collinear points, only need finite results.
TEST(AlignTransform, PerspectiveFitsHardSetsExactlyAndDegenerateOnesFinitely)
{
    // A true perspective; the first source point has x = 0, which leaves a
    // zero where elimination without row exchanges needs its first pivot.
    const double H[8] = { 1.02, 0.015, 12.5, -0.01, 0.98, -7.25, 2.1e-5, -1.3e-5 };
    auto map = [&](double x, double y, double* u, double* v) {
        const double w = H[6] * x + H[7] * y + 1.0;
        *u = (H[0] * x + H[1] * y + H[2]) / w;
        *v = (H[3] * x + H[4] * y + H[5]) / w;
    };
    const float src[] = { 0, 100, 800, 50, 780, 600, 30, 640 };
    float tgt[8];
    for (int m = 0; m < 4; ++m) {
        double u, v;
        map(src[2 * m], src[2 * m + 1], &u, &v);
        tgt[2 * m] = float(u);
        tgt[2 * m + 1] = float(v);
    }
    alignTransform_t t;
    calcTransform(3, tgt, src, &t);
    for (int m = 0; m < 4; ++m) {
        double u, v;
        mapPoint(t, 3, src[2 * m], src[2 * m + 1], &u, &v);
        EXPECT_NEAR(u, tgt[2 * m], 1e-6);
        EXPECT_NEAR(v, tgt[2 * m + 1], 1e-6);
    }

    // A repeated source point: singular, still finite.
    const float rep[] = { 100, 100, 100, 100, 500, 120, 300, 400 };
    const float repT[] = { 103, 98, 104, 99, 505, 118, 302, 397 };
    calcTransform(3, repT, rep, &t);
    EXPECT_TRUE(allFinite(t));
    const float line[] = { 0, 0, 100, 100, 200, 200, 300, 300 };
    const float lineT[] = { 1, 0, 101, 100, 201, 200, 301, 300 };
    calcTransform(3, lineT, line, &t);
    EXPECT_TRUE(allFinite(t));
}

TEST(AlignTransform, MatrixInverseAndProduct)
{
    std::mt19937 rng(11);
    std::uniform_real_distribution<double> dist(-1.0, 1.0);
    // Odd trials add 4 to the diagonal, making them well conditioned. Trials 0, 4, 8, 12 and 16
    // also zero the first element, forcing a row exchange.
    for (int trial = 0; trial < 20; ++trial) {
        std::array<double, 64> m;
        for (double& v : m)
            v = dist(rng);
        for (int i = 0; i < 8; ++i)
            m[i * 8 + i] += (trial % 2 ? 4.0 : 0.0); // half of them plain random
        // The second half starts with a zero pivot.
        if (trial % 4 == 0)
            m[0] = 0.0;
        // M points into m's storage. The in-place inversion below overwrites m, which is why the
        // reference inverse is computed first.
        matrix_t M{ 8, 8, m.data() };
        matrix_t R;
        ASSERT_NE(matrixCreate(&R, 8, 8), nullptr);
        matrixInvert(&R, &M);
        const auto ref = referenceInverse(m);
        for (int i = 0; i < 64; ++i)
            EXPECT_NEAR(R.data[i], double(ref[i]), 1e-9) << "trial " << trial << " element " << i;
        // In place gives the same.
        matrixInvertInPlace(&M);
        for (int i = 0; i < 64; ++i)
            EXPECT_EQ(M.data[i], R.data[i]);
        matrixFree(&R);
    }

    // Identity, and a zero column nothing can fill: finite.
    matrix_t I;
    matrixCreate(&I, 4, 4);
    for (int i = 0; i < 4; ++i)
        matrixSet(&I, i, i, 1.0);
    matrixInvertInPlace(&I);
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c)
            EXPECT_EQ(matrixGet(&I, r, c), r == c ? 1.0 : 0.0);
    // Zeroing the (1,1) entry makes the matrix singular. Only finiteness is checked.
    matrixSet(&I, 1, 1, 0.0);
    matrixInvertInPlace(&I);
    for (int i = 0; i < 16; ++i)
        EXPECT_TRUE(std::isfinite(I.data[i]));
    matrixFree(&I);

    // The product adds to what the result holds; column-major storage.
    matrix_t A, B, C;
    matrixCreate(&A, 2, 3);
    matrixCreate(&B, 3, 1);
    matrixCreate(&C, 2, 1);
    for (int r = 0; r < 2; ++r)
        for (int c = 0; c < 3; ++c)
            matrixSet(&A, r, c, r * 3 + c + 1); // [[1 2 3] [4 5 6]]
    for (int r = 0; r < 3; ++r)
        matrixSet(&B, r, 0, r + 1);
    EXPECT_EQ(A.data[1], 4.0);
    matrixSet(&C, 0, 0, 100.0);
    // The result accumulates into C. A·B is (1+4+9, 4+10+18) = (14, 32), and C(0,0) started at
    // 100, giving 114.
    matrixMultiply(&C, &B, &A);
    EXPECT_EQ(matrixGet(&C, 0, 0), 114.0);
    EXPECT_EQ(matrixGet(&C, 1, 0), 32.0);
    // The row swap gives row 0 = [4 5 6], and the column swap then makes it [6 5 4].
    matrixSwapRows(&A, 0, 1);
    EXPECT_EQ(matrixGet(&A, 0, 2), 6.0);
    matrixSwapColumns(&A, 0, 2);
    EXPECT_EQ(matrixGet(&A, 0, 0), 6.0);
    matrixFree(&A);
    matrixFree(&B);
    matrixFree(&C);
}

// With a 400×300 frame and only photo 0 moved, the crop is the common area. A +10 x shift trims
// the right edge to 389, and −10 trims the left edge to 10. A shift of 319 leaves width 80, which
// is W/5, and is kept. A shift of 320 would leave less, so the full frame comes back, as it also
// does for the quarter turn with a = 0.
TEST_F(AlignFixture, AutoCropRectangle)
{
    processingProject* p = makeProject();
    p->width = 400;
    p->height = 300;
    for (int i = 0; i < 3; ++i) {
        imageInfo_t r;
        r.id = i;
        p->photos.append(r);
    }
    struct case_t {
        const char* name;
        int type;
        alignTransform_t t0; // photo 0; photo 2 stays the identity
        int x0, y0, x1, y1;
    };
    auto shift = [](double c, double f) {
        alignTransform_t t;
        t.c = c;
        t.f = f;
        return t;
    };
    alignTransform_t quarterTurn;
    quarterTurn.a = 0;
    quarterTurn.b = -1;
    quarterTurn.d = 1;
    quarterTurn.e = 0;
    const case_t cases[] = {
        { "identity", 3, alignTransform_t(), 0, 0, 399, 299 },
        { "x + 10", 3, shift(10, 0), 0, 0, 389, 299 },
        { "x + 10 shift type", 0, shift(10, 0), 0, 0, 389, 299 },
        { "x - 10", 3, shift(-10, 0), 10, 0, 399, 299 },
        { "y - 7", 2, shift(0, -7), 0, 7, 399, 299 },
        { "width W/5 stays", 3, shift(319, 0), 0, 0, 80, 299 },
        { "one less: full frame", 3, shift(320, 0), 0, 0, 399, 299 },
        { "zero divisor a", 1, quarterTurn, 0, 0, 399, 299 },
    };
    for (const case_t& tc : cases) {
        SCOPED_TRACE(tc.name);
        alignTransform_t t[3];
        t[0] = tc.t0;
        int x0 = -1, y0 = -1, x1 = -1, y1 = -1;
        calcAutoCropRect(p, 1, tc.type, t, &x0, &y0, &x1, &y1);
        EXPECT_EQ(x0, tc.x0);
        EXPECT_EQ(y0, tc.y0);
        EXPECT_EQ(x1, tc.x1);
        EXPECT_EQ(y1, tc.y1);
    }
}
