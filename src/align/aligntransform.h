// Transforms between a base photo and an aligned photo: fitting from point
// pairs, the small dense matrix behind the fits, and the common-area crop.
#pragma once

class processingProject;

// [[a, b, c], [d, e, f], [g, h, 1]]: base-photo point to photo point.
struct alignTransform_t {
    double a = 1.0, b = 0.0, c = 0.0;
    double d = 0.0, e = 1.0, f = 0.0;
    double g = 0.0, h = 0.0;
};

void setIdentityTransform(alignTransform_t* t);
// x' = (a x + b y + c) / (g x + h y + 1), y' likewise; no divisor below type 3.
void mapPoint(const alignTransform_t& t, int type, double x, double y, double* xOut, double* yOut);

// Column-major: element (r, c) at index c * rows + r.
struct matrix_t {
    int rows = 0;
    int cols = 0;
    double* data = nullptr;
};

double* matrixCreate(matrix_t* m, int rows, int cols);
void matrixFree(matrix_t* m);
double matrixSet(matrix_t* m, int row, int col, double v);
double matrixGet(const matrix_t* m, int row, int col);
void matrixSwapRows(matrix_t* m, int r1, int r2);
void matrixSwapColumns(matrix_t* m, int c1, int c2);
// result += A x B.
void matrixMultiply(matrix_t* result, const matrix_t* B, const matrix_t* A);
// result (allocated n x n, n = result.rows) = M^-1; result may be M.
void matrixInvert(matrix_t* result, const matrix_t* M);
void matrixInvertInPlace(matrix_t* M);

// out maps the source points (base photo) onto the target points (photo):
// type 0 one pair, 1 two, 2 three, 3 four. Points are x, y float pairs.
void calcTransform(int type, const float* target, const float* source, alignTransform_t* out);

// The inclusive rectangle of the base frame inside every photo.
void calcAutoCropRect(processingProject* project, int baseIdx, int type, const alignTransform_t* transforms, int* x0,
                      int* y0, int* x1, int* y1);
