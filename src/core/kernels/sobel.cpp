#include "core/kernels/sobel.h"

#include "core/ompsupport.h"

#include <omp.h>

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
    void operator()(int y, double* out) const
    {
        const uint16_t* p = src + int64_t(y) * width;
        for (int x = 0; x < width; ++x)
            out[x] = double(p[x]) * 32.0 / 65535.0;
    }
};

// Every thread takes a contiguous block of rows and keeps the luminance of
// three rows, so each sample is converted once; the per-pixel arithmetic is
// the same as a direct evaluation, so the output does not depend on the split.
template <typename Lum>
void sobelRows(const Lum& lum, uint16_t* dst, int width, int height, bool radialWeight)
{
    if (width <= 0 || height <= 0)
        return;
    if (width < 3 || height < 3) {
        std::memset(dst, 0, sizeof(uint16_t) * size_t(width) * size_t(height));
        return;
    }
    std::memset(dst, 0, sizeof(uint16_t) * size_t(width));
    std::memset(dst + int64_t(height - 1) * width, 0, sizeof(uint16_t) * size_t(width));
    const int inner = height - 2;
    const int halfW = width / 2;
    const int halfH = height / 2;
    const double minSide = std::min(width, height);

    ompBlocktimeZero();
#pragma omp parallel
    {
        const int nt = omp_get_num_threads();
        const int tid = omp_get_thread_num();
        const int step = inner / nt;
        const int rem = inner % nt;
        const int y0 = 1 + tid * step + std::min(tid, rem);
        const int y1 = y0 + step + (tid < rem ? 1 : 0);
        if (y0 < y1) {
            std::vector<double> buf(size_t(width) * 3);
            double* rows[3] = {buf.data(), buf.data() + width, buf.data() + 2 * width};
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
                for (int x = 1; x < width - 1; ++x) {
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
                double* t = rows[0];
                rows[0] = rows[1];
                rows[1] = rows[2];
                rows[2] = t;
            }
        }
    }
}

} // namespace

void sobelEdgeMap(const uint16_t* src, uint16_t* dst, int width, int height, bool radialWeight)
{
    sobelRows(rgbLuminance{src, width}, dst, width, height, radialWeight);
}

void sobelEdgeMapLC(const uint16_t* src, uint16_t* dst, int width, int height)
{
    sobelRows(lcLuminance{src, width}, dst, width, height, false);
}
