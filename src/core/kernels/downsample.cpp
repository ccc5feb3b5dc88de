/*
 * Box-averages interleaved three-channel images into 16-bit RGB, one destination pixel per factor
 * x factor block, with blocks at the right and bottom edges clipped to the source and averaged
 * over their real size. The 16-bit path first adds each destination row's source rows into a
 * per-thread buffer of 32-bit column sums, then adds factor columns per pixel; without that buffer
 * a thread sums each block directly in doubles. The float path converts each sample, from xyY if
 * asked, scales it and sums in doubles. Destination rows are split across OpenMP threads, and each
 * thread writes only its own rows.
 */
#include "core/kernels/downsample.h"

#include "core/ompsupport.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

// NaN goes to lo, +-Inf to the bounds, so nothing undefined reaches a cast.
inline double clampSample(double v, double lo, double hi)
{
    return !(v > lo) ? lo : v > hi ? hi : v;
}

inline uint16_t toSample16(double v)
{
    // Truncates toward zero after clamping, so 65534.9 becomes 65534 rather than being rounded.
    return static_cast<uint16_t>(static_cast<int>(clampSample(v, 0.0, 65535.0)));
}

// The block of one destination pixel, clipped to the source.
struct block_t {
    int x0, x1, y0, y1;
};

// Block (X, Y) starts at X * factor. For example, factor 4 and width 10 give X = 2 the columns
// 8..10, so the last block is only two wide.
inline block_t blockOf(int X, int Y, int factor, int width, int height)
{
    block_t b;
    b.x0 = X * factor;
    b.x1 = std::min(b.x0 + factor, width);
    b.y0 = Y * factor;
    b.y1 = std::min(b.y0 + factor, height);
    return b;
}

// Path for one destination row when the thread has no column buffer: each block is summed straight
// from the source, row by row.
void downsampleRow16Direct(int Y, int factor, int width, int height, int W, const uint16_t* src, uint16_t* dst)
{
    for (int X = 0; X < W; ++X) {
        const block_t b = blockOf(X, Y, factor, width, height);
        double s[3] = {0.0, 0.0, 0.0};
        for (int y = b.y0; y < b.y1; ++y) {
            const uint16_t* p = src + (static_cast<size_t>(y) * width + b.x0) * 3;
            for (int x = b.x0; x < b.x1; ++x, p += 3) {
                s[0] += p[0];
                s[1] += p[1];
                s[2] += p[2];
            }
        }
        // The divisor is the clipped block area, so an edge block averages only the pixels it
        // holds.
        const double inv = 1.0 / ((b.x1 - b.x0) * (b.y1 - b.y0));
        uint16_t* q = dst + (static_cast<size_t>(Y) * W + X) * 3;
        for (int c = 0; c < 3; ++c)
            q[c] = toSample16(s[c] * inv);
    }
}

} // namespace

void downsampleImage16(int factor, int width, int height, const uint16_t* src, uint16_t* dst)
{
    if (!src || !dst || factor < 1 || width < 1 || height < 1)
        return;
    // Ceiling division: width 10 and factor 4 give W = 3.
    const int W = (width + factor - 1) / factor;
    const int H = (height + factor - 1) / factor;
    // Integer sums are exact (and so equal to the double sums) while
    // 65535 * factor^2 fits in 32 bits.
    const bool columnSums = factor <= 256;
    const size_t rowSamples = static_cast<size_t>(width) * 3;

    ompBlocktimeZero();
#pragma omp parallel
    {
        // Each thread gets its own buffer holding one source row's samples. If malloc returns
        // null, that thread takes the direct path for every row it is given.
        uint32_t* col = columnSums ? static_cast<uint32_t*>(std::malloc(rowSamples * sizeof(uint32_t))) : nullptr;
#pragma omp for schedule(static)
        for (int Y = 0; Y < H; ++Y) {
            if (!col) {
                downsampleRow16Direct(Y, factor, width, height, W, src, dst);
                continue;
            }
            const int y0 = Y * factor;
            const int y1 = std::min(y0 + factor, height);
            // Cleared for every destination row, because each row's column sums start from zero.
            std::memset(col, 0, rowSamples * sizeof(uint32_t));
            // After this loop, col[i] holds sample i summed over source rows y0..y1-1.
            for (int y = y0; y < y1; ++y) {
                const uint16_t* p = src + static_cast<size_t>(y) * rowSamples;
                for (size_t i = 0; i < rowSamples; ++i)
                    col[i] += p[i];
            }
            uint16_t* q = dst + static_cast<size_t>(Y) * W * 3;
            for (int X = 0; X < W; ++X, q += 3) {
                const int x0 = X * factor;
                const int x1 = std::min(x0 + factor, width);
                uint32_t s0 = 0, s1 = 0, s2 = 0;
                // Adds the column sums of the block's columns. With factor 2, each s ends as the
                // sum of four samples.
                for (int x = x0; x < x1; ++x) {
                    s0 += col[3 * x];
                    s1 += col[3 * x + 1];
                    s2 += col[3 * x + 2];
                }
                // The product converts the integer sums to double. At factor 256 a white block
                // sums to 65535 * 65536, which is still below 2^32.
                const double inv = 1.0 / ((x1 - x0) * (y1 - y0));
                q[0] = toSample16(s0 * inv);
                q[1] = toSample16(s1 * inv);
                q[2] = toSample16(s2 * inv);
            }
        }
        // free of a null pointer does nothing, so threads that fell back to the direct path also
        // pass here.
        std::free(col);
    }
}

// For example, scale 1 and a block whose samples are all 0.5 average to 0.5, and 0.5 * 65535 =
// 32767.5 truncates to 32767.
void downsampleFloatImage(int factor, bool xyY, int width, int height, const float* src,
                          uint16_t* dst, double scale)
{
    if (!src || !dst || factor < 1 || width < 1 || height < 1)
        return;
    const int W = (width + factor - 1) / factor;
    const int H = (height + factor - 1) / factor;

    ompBlocktimeZero();
#pragma omp parallel for schedule(static)
    for (int Y = 0; Y < H; ++Y) {
        for (int X = 0; X < W; ++X) {
            const block_t b = blockOf(X, Y, factor, width, height);
            double s0 = 0.0, s1 = 0.0, s2 = 0.0;
            // Row by row through the block: double sums depend on the order.
            for (int y = b.y0; y < b.y1; ++y) {
                const float* p = src + (static_cast<size_t>(y) * width + b.x0) * 3;
                for (int x = b.x0; x < b.x1; ++x, p += 3) {
                    double r, g, bl;
                    if (!xyY) {
                        r = p[0];
                        g = p[1];
                        bl = p[2];
                    } else {
                        const double cx = p[0];
                        const double cy = p[1];
                        const double L = p[2];
                        // The divisions by cy need cy away from zero; below 1e-5 the else branch
                        // handles the pixel instead.
                        if (cy >= 1e-5) {
                            // X3 and Z3 rebuild tristimulus X and Z from the chromaticity and
                            // luminance L. The matrix then gives linear RGB, and each channel is
                            // clamped to 0..1 before scaling.
                            const double X3 = cx * L / cy;
                            const double Z3 = (1.0 - cx - cy) * L / cy;
                            r = clampSample(3.2404542 * X3 - 1.5371385 * L - 0.4985314 * Z3, 0.0, 1.0);
                            g = clampSample(-0.969266 * X3 + 1.8760108 * L + 0.041556 * Z3, 0.0, 1.0);
                            bl = clampSample(0.0556434 * X3 - 0.2040259 * L + 1.0572252 * Z3, 0.0, 1.0);
                        } else {
                            r = g = bl = 0.0; // no chromaticity: black, still counted
                        }
                    }
                    s0 += r * scale;
                    s1 += g * scale;
                    s2 += bl * scale;
                }
            }
            const double inv = 1.0 / ((b.x1 - b.x0) * (b.y1 - b.y0));
            uint16_t* q = dst + (static_cast<size_t>(Y) * W + X) * 3;
            q[0] = toSample16(s0 * inv * 65535.0);
            q[1] = toSample16(s1 * inv * 65535.0);
            q[2] = toSample16(s2 * inv * 65535.0);
        }
    }
}
