/*
 * Fits a transform from base-photo points to photo points using point pairs, applies it, and finds
 * the crop where every photo covers the base frame. calcTransform uses a closed form for types 0
 * and 1. For types 2 and 3 it fills a column-major system and passes it to solveRow, which inverts
 * it with matrixInvert and multiplies with matrixMultiply. mapPoint evaluates a fitted transform.
 * calcAutoCropRect calls it through mapsInside to test each crop edge it proposes.
 */
#include "align/aligntransform.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "core/project.h"

namespace {

// Pivots this small are multiplied instead of divided, so a singular system
// still gives finite numbers.
inline double guardedDiv(double v, double pivot)
{
    // Example: a pivot of 0.0005 turns 2 into 2000 rather than 4000, and a zero pivot gives 2000
    // rather than infinity.
    return std::fabs(pivot) <= 0.001 ? v * 1000.0 : v / pivot;
}

inline int truncLimit(double v, int lo, int hi)
{
    // A NaN would pass clamp unchanged, and converting it to int is undefined, so it becomes 0
    // first. Infinities clamp to the bounds, and the cast then truncates toward zero.
    if (std::isnan(v))
        v = 0.0;
    v = std::clamp(v, double(lo), double(hi));
    return int(v);
}

inline bool mapsInside(const alignTransform_t& t, int type, int x, int y, int W, int H)
{
    double xp = 0.0;
    double yp = 0.0;
    mapPoint(t, type, x, y, &xp, &yp);
    // The 0.5 is added before the range test, so xp = -1.2 gives -0.7 and still counts as inside.
    const double vx = xp + 0.5;
    const double vy = yp + 0.5;
    // Truncation toward zero lands in 0..n-1 exactly for -1 < v < n.
    return vx > -1.0 && vx < W && vy > -1.0 && vy < H;
}

// Four types; out stays the identity when every pair is already equal.
bool pairsEqual(const float* target, const float* source, int pairs)
{
    // Compares 2 * pairs floats exactly, so any difference, however small, goes on to the fit.
    for (int i = 0; i < 2 * pairs; ++i)
        if (target[i] != source[i])
            return false;
    return true;
}

// Solves params x P = v for the n x n system through the inverse.
void solveRow(int n, double* P, const double* v, double* params, int swapA = -1, int swapB = -1)
{
    // Swapping columns a and b of P before inverting swaps rows a and b of the inverse. Swapping
    // those rows back afterwards leaves the plain inverse of P; only the order in which the pivot
    // search meets the entries changes.
    matrix_t m{ n, n, P };
    if (swapA >= 0)
        matrixSwapColumns(&m, swapA, swapB);
    matrixInvertInPlace(&m);
    if (swapA >= 0)
        matrixSwapRows(&m, swapA, swapB);
    // v and the result pass through fixed 8-element buffers, so n may not exceed 8. rData starts
    // at zero because matrixMultiply adds onto its result.
    double vData[8];
    std::memcpy(vData, v, sizeof(double) * n);
    double rData[8] = {};
    matrix_t vm{ 1, n, vData };
    matrix_t rm{ 1, n, rData };
    // With vm as A (1 x n) and the inverse as B, entry j is the sum over k of v[k] * inverse(k,
    // j). That makes params = v x P^-1.
    matrixMultiply(&rm, &m, &vm);
    std::memcpy(params, rData, sizeof(double) * n);
}

} // namespace

void setIdentityTransform(alignTransform_t* t)
{
    *t = alignTransform_t();
}

void mapPoint(const alignTransform_t& t, int type, double x, double y, double* xOut, double* yOut)
{
    // Type 0 reads only c and f, and type 3 divides by g x + h y + 1. Every other type, including
    // 1 and 2, uses the affine form.
    switch (type) {
    case 0:
        *xOut = x + t.c;
        *yOut = y + t.f;
        break;
    case 3: {
        const double w = 1.0 / (t.g * x + t.h * y + 1.0);
        *xOut = (t.a * x + t.b * y + t.c) * w;
        *yOut = (t.d * x + t.e * y + t.f) * w;
        break;
    }
    default:
        *xOut = t.a * x + t.b * y + t.c;
        *yOut = t.d * x + t.e * y + t.f;
        break;
    }
}

double* matrixCreate(matrix_t* m, int rows, int cols)
{
    m->rows = rows;
    m->cols = cols;
    m->data = nullptr;
    // Storage is zero-filled. For a zero or negative size, data stays null.
    if (rows > 0 && cols > 0)
        m->data = static_cast<double*>(std::calloc(size_t(rows) * size_t(cols), sizeof(double)));
    return m->data;
}

void matrixFree(matrix_t* m)
{
    std::free(m->data);
    // data is reset to null, so a second call only frees a null pointer.
    m->data = nullptr;
}

double matrixSet(matrix_t* m, int row, int col, double v)
{
    m->data[size_t(col) * m->rows + row] = v;
    return v;
}

double matrixGet(const matrix_t* m, int row, int col)
{
    return m->data[size_t(col) * m->rows + row];
}

void matrixSwapRows(matrix_t* m, int r1, int r2)
{
    for (int c = 0; c < m->cols; ++c)
        std::swap(m->data[size_t(c) * m->rows + r1], m->data[size_t(c) * m->rows + r2]);
}

void matrixSwapColumns(matrix_t* m, int c1, int c2)
{
    for (int r = 0; r < m->rows; ++r)
        std::swap(m->data[size_t(c1) * m->rows + r], m->data[size_t(c2) * m->rows + r]);
}

void matrixMultiply(matrix_t* result, const matrix_t* B, const matrix_t* A)
{
    // j runs over B's columns, i over A's rows and k over B's rows; A's column count is taken to
    // equal B's row count.
    if (B->cols <= 0 || A->rows <= 0)
        return;
    for (int j = 0; j < B->cols; ++j)
        for (int i = 0; i < A->rows; ++i) {
            double s = 0.0;
            for (int k = 0; k < B->rows; ++k)
                s += matrixGet(A, i, k) * matrixGet(B, k, j);
            result->data[size_t(j) * result->rows + i] += s;
        }
}

// Gauss-Jordan on [M | I] with partial pivoting: without row exchanges a
// regular system with a zero leading element (a first point at x = 0) would
// run into the pivot guard and come out wrong.
void matrixInvert(matrix_t* result, const matrix_t* M)
{
    // n comes from result, and M is read as n x n.
    const int n = result->rows;
    if (n <= 0)
        return;
    const int w = 2 * n;
    // Up to n = 8 fits the stack scratch of 8 rows by 16 columns. Larger n is allocated, and if
    // that fails result is left unchanged.
    double stackScratch[8 * 16];
    double* S = stackScratch;
    if (n > 8) {
        S = static_cast<double*>(std::malloc(sizeof(double) * size_t(n) * size_t(w)));
        if (!S)
            return;
    }
    // M is copied out before result is written, which is what lets result and M be the same
    // matrix.
    for (int i = 0; i < n; ++i) {
        double* row = S + size_t(i) * w;
        for (int j = 0; j < n; ++j) {
            row[j] = matrixGet(M, i, j);
            row[n + j] = i == j ? 1.0 : 0.0;
        }
    }
    // Each step moves the row with the largest magnitude in column k (from row k down) up to row
    // k. It then scales that row so the pivot becomes 1 and clears column k from every other row.
    // At the end the right half holds the inverse.
    for (int k = 0; k < n; ++k) {
        int p = k;
        double best = std::fabs(S[size_t(k) * w + k]);
        for (int r = k + 1; r < n; ++r) {
            const double v = std::fabs(S[size_t(r) * w + k]);
            if (v > best) {
                best = v;
                p = r;
            }
        }
        double* rowK = S + size_t(k) * w;
        if (p != k)
            std::swap_ranges(rowK, rowK + w, S + size_t(p) * w);
        const double pivot = rowK[k];
        for (int c = 0; c < w; ++c)
            rowK[c] = guardedDiv(rowK[c], pivot);
        for (int r = 0; r < n; ++r) {
            if (r == k)
                continue;
            double* row = S + size_t(r) * w;
            const double f = row[k];
            if (f == 0.0)
                continue;
            for (int c = 0; c < w; ++c)
                row[c] -= f * rowK[c];
        }
    }
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j)
            matrixSet(result, i, j, S[size_t(i) * w + n + j]);
    if (S != stackScratch)
        std::free(S);
}

void matrixInvertInPlace(matrix_t* M)
{
    matrixInvert(M, M);
}

void calcTransform(int type, const float* target, const float* source, alignTransform_t* out)
{
    setIdentityTransform(out);
    switch (type) {
    // Type 0 is the plain offset of the first pair.
    case 0:
        out->c = double(target[0] - source[0]);
        out->f = double(target[1] - source[1]);
        break;
    // Rotates by the angle between the two segments, then translates by the mean of both pairs'
    // residuals. Example: source (0,0),(1,0) and target (5,5),(5,6) give theta pi/2, c = (10 - 0 -
    // 0) / 2 = 5 and f = (11 - 0 - 1) / 2 = 5, so (1,0) maps to (5,6).
    case 1: {
        if (pairsEqual(target, source, 2))
            break;
        const float dtx = target[2] - target[0];
        const float dty = target[3] - target[1];
        const float dsx = source[2] - source[0];
        const float dsy = source[3] - source[1];
        float theta = 0.0f;
        // A zero-length segment on either side leaves theta at 0, giving a pure translation.
        if (!((dtx == 0.0f && dty == 0.0f) || (dsx == 0.0f && dsy == 0.0f)))
            theta = std::atan2(dty, dtx) - std::atan2(dsy, dsx);
        const double cs = std::cos(double(theta));
        const double sn = std::sin(double(theta));
        out->a = out->e = cs;
        out->b = -sn;
        out->d = sn;
        const float r0x = float(cs * source[0] - sn * source[1]);
        const float r1x = float(cs * source[2] - sn * source[3]);
        const float r0y = float(sn * source[0] + cs * source[1]);
        const float r1y = float(sn * source[2] + cs * source[3]);
        out->c = ((double(target[0]) + target[2]) - r0x - r1x) / 2.0;
        out->f = ((double(target[1]) + target[3]) - r0y - r1y) / 2.0;
        break;
    }
    case 2: {
        if (pairsEqual(target, source, 3))
            break;
        // With params x P = v, column m encodes a sx + b sy + c = tx and column 3 + m encodes d sx
        // + e sy + f = ty, one pair each.
        double P[36] = {};
        double v[6];
        for (int m = 0; m < 3; ++m) {
            const double sx = source[2 * m];
            const double sy = source[2 * m + 1];
            double* col = P + 6 * m;
            col[0] = sx;
            col[1] = sy;
            col[2] = 1.0;
            double* col2 = P + 6 * (3 + m);
            col2[3] = sx;
            col2[4] = sy;
            col2[5] = 1.0;
            v[m] = target[2 * m];
            v[3 + m] = target[2 * m + 1];
        }
        double p[6];
        solveRow(6, P, v, p);
        out->a = p[0];
        out->b = p[1];
        out->c = p[2];
        out->d = p[3];
        out->e = p[4];
        out->f = p[5];
        break;
    }
    case 3: {
        if (pairsEqual(target, source, 4))
            break;
        // Each pair gives two linear equations, from tx (g sx + h sy + 1) = a sx + b sy + c and
        // the same form for ty. Columns 3 and 7 are swapped around the inversion.
        double P[64] = {};
        double v[8];
        for (int m = 0; m < 4; ++m) {
            const double sx = source[2 * m];
            const double sy = source[2 * m + 1];
            const double tx = target[2 * m];
            const double ty = target[2 * m + 1];
            double* col = P + 8 * m;
            col[0] = sx;
            col[1] = sy;
            col[2] = 1.0;
            col[6] = -sx * tx;
            col[7] = -sy * tx;
            double* col2 = P + 8 * (4 + m);
            col2[3] = sx;
            col2[4] = sy;
            col2[5] = 1.0;
            col2[6] = -sx * ty;
            col2[7] = -sy * ty;
            v[m] = tx;
            v[4 + m] = ty;
        }
        double p[8];
        solveRow(8, P, v, p, 3, 7);
        out->a = p[0];
        out->b = p[1];
        out->c = p[2];
        out->d = p[3];
        out->e = p[4];
        out->f = p[5];
        out->g = p[6];
        out->h = p[7];
        break;
    }
    // Unknown types leave the identity.
    default:
        break;
    }
}

void calcAutoCropRect(processingProject* project, int baseIdx, int type, const alignTransform_t* transforms, int* x0,
                      int* y0, int* x1, int* y1)
{
    const int W = project->width;
    const int H = project->height;
    int left = 0;
    int top = 0;
    int right = W;
    int bottom = H;
    const int n = project->photos.size();
    // Every photo except the base narrows the rectangle: left and top only grow, and right and
    // bottom only shrink.
    for (int k = 0; k < n; ++k) {
        if (k == baseIdx)
            continue;
        const alignTransform_t& t = transforms[k];
        // Where a*v + b*s + c meets 0 (the low edge) or the far edge o; rows
        // and columns differ only in which coefficients play these roles.
        auto lowEdge = [type](double a, double b, double c, double s) {
            if (type == 0)
                return -c;
            if (type == 1 || type == 2)
                return a != 0.0 ? -(b * s + c) / a : 0.0;
            return std::fabs(a) > 1e-6 ? -(b * s + c) / a : 0.0;
        };
        // highEdge solves for v where the mapped coordinate equals o. For type 3, (a v + b s + c)
        // / (g v + h s + 1) = o gives v = ((b - h o) s + c - o) / (g o - a).
        auto highEdge = [type](double a, double b, double c, double g, double h, double o, double s, double eps) {
            if (type == 0)
                return o - c;
            if (type == 1 || type == 2)
                return a != 0.0 ? (o - c - b * s) / a : 0.0;
            return std::fabs(g * o - a) > eps ? ((b - h * o) * s + c - o) / (g * o - a) : 0.0;
        };
        // Candidates that map outside the frame are ignored. Example, type 0 with c = -12.3:
        // lowEdge gives 12.3, truncated to 12, which maps to 0.2 and is inside, so left becomes
        // 12. highEdge gives W + 11.3, clamped to W - 1, which also maps inside.
        for (int y = 0; y < H; ++y) {
            const int L = truncLimit(lowEdge(t.a, t.b, t.c, y), 0, W - 1);
            if (mapsInside(t, type, L, y, W, H))
                left = std::max(left, L);
            const int R = truncLimit(highEdge(t.a, t.b, t.c, t.g, t.h, W - 1, y, 1e-6), 0, W - 1);
            if (mapsInside(t, type, R, y, W, H))
                right = std::min(right, R);
        }
        for (int x = 0; x < W; ++x) {
            // Rows reuse the same solvers with the y coefficients: e takes the role of a, d of b
            // and f of c, while h and g swap places.
            const int T = truncLimit(lowEdge(t.e, t.d, t.f, x), 0, H - 1);
            if (mapsInside(t, type, x, T, W, H))
                top = std::max(top, T);
            const int B = truncLimit(highEdge(t.e, t.d, t.f, t.h, t.g, H - 1, x, 1e-7), 0, H - 1);
            if (mapsInside(t, type, x, B, W, H))
                bottom = std::min(bottom, B);
        }
    }
    *x0 = std::max(left, 0);
    *y0 = std::max(top, 0);
    *x1 = right < W ? right : W - 1;
    *y1 = bottom < H ? bottom : H - 1;
    // A crop under a fifth of the frame in either direction, or an inverted one, falls back to the
    // whole frame.
    if (*x1 - *x0 < W / 5 || *y1 - *y0 < H / 5 || *x1 < *x0 || *y1 < *y0) {
        *x0 = 0;
        *y0 = 0;
        *x1 = W - 1;
        *y1 = H - 1;
    }
}
