/*
 * Builds Sobel gradient magnitude maps from 16-bit images. A luminance functor turns one source
 * row into doubles. sobelRows gives each OpenMP thread a contiguous block of interior rows and
 * keeps three luminance rows in a rotating buffer. It applies the two 3x3 kernels, optionally
 * weights by cubed distance from the centre, clamps to 1 and scales to 0..65535, writing 0 on the
 * border. When sobelWide is true, vector routines take eight samples per step and return where the
 * scalar loops continue.
 */
#include "core/kernels/sobel.h"
#include "core/cpuforms.h"

#include "core/ompsupport.h"

#include <omp.h>

#if defined(__x86_64__)
#include <immintrin.h>
// GCC 12's AVX-512 intrinsics start from a deliberately undefined operand,
// which its flow analysis reports at every use.
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

namespace {

// Luminance of one source sample row into out[0..width-1].
struct rgbLuminance {
    const uint16_t* src;
    int width;
    void operator()(int y, double* out) const
    {
        const uint16_t* p = src + int64_t(y) * width * 3;
        for (int x = 0; x < width; ++x, p += 3)
            out[x] = double(int(p[0]) + int(p[1]) + int(p[2])) * 5.08634063223214e-06;
    }
};

struct lcLuminance {
    const uint16_t* src;
    int width;
    // Chooses the AVX-512 conversion; it is set from sobelWide, so it is true only when that path
    // is built and available.
    bool wide;
    void operator()(int y, double* out) const;
};

#if defined(__GNUC__) && !defined(__clang__) && defined(__x86_64__)
#define BRIVALO_SOBEL_AVX512 1

#pragma GCC push_options
// No FMA: every lane performs the scalar form's operations one for one.
#pragma GCC target("avx512f,avx512vl,avx512bw,avx2")

// Samples 0 .. returned - 1 of a luminance row.
int lcLuminanceAvx512(const uint16_t* p, int width, double* out)
{
    const __m512d k32 = _mm512_set1_pd(32.0), k65535 = _mm512_set1_pd(65535.0);
    int x = 0;
    for (; x + 8 <= width; x += 8) {
        // Eight 16-bit samples are widened to 32-bit integers and converted exactly to doubles.
        const __m512d v = _mm512_cvtepi32_pd(_mm256_cvtepu16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + x))));
        // The multiply by 32 comes before the divide by 65535, in the scalar expression's order,
        // so each lane rounds as the scalar loop does.
        _mm512_storeu_pd(out + x, _mm512_div_pd(_mm512_mul_pd(v, k32), k65535));
    }
    // The first unconverted sample, a multiple of 8: for width 21 it is 16, and the scalar loop
    // does 16..20.
    return x;
}

// Positions 1 .. returned - 1 of an output row; the expressions of the
// scalar loop, eight positions at a time.
int sobelRowAvx512(const double* a, const double* b, const double* c, uint16_t* out, int width, double dy, int halfW,
                   double minSide, bool radialWeight)
{
    const __m512d two = _mm512_set1_pd(2.0), one = _mm512_set1_pd(1.0), k65535 = _mm512_set1_pd(65535.0);
    const __m512d negZero = _mm512_set1_pd(-0.0); // -0 - v is -v exactly
    const __m512d dyv = _mm512_set1_pd(dy), side = _mm512_set1_pd(minSide);
    // Lane l gets offset l, so its dx equals x + l - halfW as in the scalar loop.
    const __m512d lane = _mm512_setr_pd(0, 1, 2, 3, 4, 5, 6, 7);
    int x = 1;
    // The bound keeps the x + 1 loads of the last lane inside the row. For width 20 the steps
    // cover 1..8 and 9..16 and return 17, and the scalar loop does 17 and 18.
    for (; x + 8 <= width - 1; x += 8) {
        const __m512d a0 = _mm512_loadu_pd(a + x - 1), a1 = _mm512_loadu_pd(a + x), a2 = _mm512_loadu_pd(a + x + 1);
        const __m512d b0 = _mm512_loadu_pd(b + x - 1), b2 = _mm512_loadu_pd(b + x + 1);
        const __m512d c0 = _mm512_loadu_pd(c + x - 1), c1 = _mm512_loadu_pd(c + x), c2 = _mm512_loadu_pd(c + x + 1);
        // The terms of gx and gy are added in the scalar expression's order, so the rounded sums
        // match it.
        __m512d gx = _mm512_sub_pd(_mm512_sub_pd(negZero, a0), _mm512_mul_pd(two, b0));
        gx = _mm512_add_pd(_mm512_add_pd(_mm512_add_pd(_mm512_sub_pd(gx, c0), a2), _mm512_mul_pd(two, b2)), c2);
        __m512d gy = _mm512_sub_pd(_mm512_sub_pd(negZero, a0), _mm512_mul_pd(two, a1));
        gy = _mm512_add_pd(_mm512_add_pd(_mm512_add_pd(_mm512_sub_pd(gy, a2), c0), _mm512_mul_pd(two, c1)), c2);
        __m512d m = _mm512_sqrt_pd(_mm512_add_pd(_mm512_mul_pd(gx, gx), _mm512_mul_pd(gy, gy)));
        if (radialWeight) {
            const __m512d dx = _mm512_add_pd(_mm512_set1_pd(double(x - halfW)), lane);
            __m512d d = _mm512_div_pd(_mm512_sqrt_pd(_mm512_add_pd(_mm512_mul_pd(dyv, dyv), _mm512_mul_pd(dx, dx))), side);
            d = _mm512_min_pd(one, d);
            m = _mm512_mul_pd(_mm512_mul_pd(_mm512_mul_pd(d, d), d), m);
        }
        // Truncating conversion, like the scalar int(); the 32-bit values are at most 65535, so
        // narrowing to 16 bits keeps them.
        const __m256i v = _mm512_cvttpd_epi32(_mm512_mul_pd(_mm512_min_pd(one, m), k65535));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + x), _mm256_cvtepi32_epi16(v));
    }
    return x;
}

#pragma GCC pop_options
#endif

void lcLuminance::operator()(int y, double* out) const
{
    const uint16_t* p = src + int64_t(y) * width;
    int x = 0;
#if defined(BRIVALO_SOBEL_AVX512)
    if (wide)
        x = lcLuminanceAvx512(p, width, out);
#endif
    for (; x < width; ++x)
        out[x] = double(p[x]) * 32.0 / 65535.0;
}

// Every thread takes a contiguous block of rows and keeps the luminance of
// three rows, so each sample is converted once; the per-pixel arithmetic is
// the same as a direct evaluation, so the output does not depend on the split.
template <typename Lum>
void sobelRows(const Lum& lum, uint16_t* dst, int width, int height, bool radialWeight, bool wide)
{
    if (width <= 0 || height <= 0)
        return;
    // With fewer than three rows or columns no pixel has a full 3x3 neighbourhood, so the whole
    // map is zero.
    if (width < 3 || height < 3) {
        std::memset(dst, 0, sizeof(uint16_t) * size_t(width) * size_t(height));
        return;
    }
    // The threads write only rows 1 .. height - 2, so the first and last rows are zeroed here.
    std::memset(dst, 0, sizeof(uint16_t) * size_t(width));
    std::memset(dst + int64_t(height - 1) * width, 0, sizeof(uint16_t) * size_t(width));
    const int inner = height - 2;
    const int halfW = width / 2;
    const int halfH = height / 2;
    // Distance is divided by the shorter side and capped at 1. In a 100x60 image, a pixel 30 from
    // the centre gets d 0.5 and weight 0.125.
    const double minSide = std::min(width, height);

    ompBlocktimeZero();
#pragma omp parallel
    {
        const int nt = omp_get_num_threads();
        const int tid = omp_get_thread_num();
        // The first rem threads take one extra row: 10 inner rows over 4 threads give 1..3, 4..6,
        // 7..8 and 9..10. Threads beyond the row count get an empty range.
        const int step = inner / nt;
        const int rem = inner % nt;
        const int y0 = 1 + tid * step + std::min(tid, rem);
        const int y1 = y0 + step + (tid < rem ? 1 : 0);
        if (y0 < y1) {
            // Each thread keeps its own three-row buffer.
            std::vector<double> buf(size_t(width) * 3);
            double* rows[3] = {buf.data(), buf.data() + width, buf.data() + 2 * width};
            // Rows y0 - 1 and y0 are loaded before the loop, so each iteration converts only row y
            // + 1.
            lum(y0 - 1, rows[0]);
            lum(y0, rows[1]);
            for (int y = y0; y < y1; ++y) {
                lum(y + 1, rows[2]);
                const double* a = rows[0];
                const double* b = rows[1];
                const double* c = rows[2];
                uint16_t* out = dst + int64_t(y) * width;
                const double dy = double(y - halfH);
                out[0] = 0;
                out[width - 1] = 0;
                int x = 1;
#if defined(BRIVALO_SOBEL_AVX512)
                if (wide)
                    x = sobelRowAvx512(a, b, c, out, width, dy, halfW, minSide, radialWeight);
#endif
                for (; x < width - 1; ++x) {
                    const double gx = -a[x - 1] - 2.0 * b[x - 1] - c[x - 1] + a[x + 1] + 2.0 * b[x + 1] + c[x + 1];
                    const double gy = -a[x - 1] - 2.0 * a[x] - a[x + 1] + c[x - 1] + 2.0 * c[x] + c[x + 1];
                    double m = std::sqrt(gx * gx + gy * gy);
                    if (radialWeight) {
                        const double dx = double(x - halfW);
                        double d = std::sqrt(dy * dy + dx * dx) / minSide;
                        d = std::min(d, 1.0);
                        m = d * d * d * m;
                    }
                    out[x] = uint16_t(int(std::min(m, 1.0) * 65535.0));
                }
                // Rotating the pointers moves each row up one place and reuses the oldest buffer
                // for the next row, with no copying.
                double* t = rows[0];
                rows[0] = rows[1];
                rows[1] = rows[2];
                rows[2] = t;
            }
        }
    }
}

// True only when the AVX-512 routines are compiled in and hasAvx512 reports support.
bool sobelWide()
{
#if defined(BRIVALO_SOBEL_AVX512)
    return hasAvx512();
#else
    return false;
#endif
}

} // namespace

void sobelEdgeMap(const uint16_t* src, uint16_t* dst, int width, int height, bool radialWeight)
{
    sobelRows(rgbLuminance{src, width}, dst, width, height, radialWeight, sobelWide());
}

void sobelEdgeMapLC(const uint16_t* src, uint16_t* dst, int width, int height)
{
    sobelRows(lcLuminance{src, width, sobelWide()}, dst, width, height, false, sobelWide());
}
