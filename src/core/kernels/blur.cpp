#include "core/kernels/blur.h"

#include "app/log.h"
#include "core/ompsupport.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

// One step of the recursion in 16.16 fixed point. h + g is 65535, so the
// product sum stays below 2^32.
inline uint32_t blurStep(uint32_t x, uint32_t m, uint32_t h, uint32_t g)
{
    return (h * x + g * m) >> 16;
}

// Forward and backward walk of N rows side by side (independent chains, so
// the multiply latency overlaps); j runs from s to t, samples outside the row
// come from the other end, offset by width - 1. Only 1 .. width - 2 are written.
template <int N>
void blurRows(uint16_t* p0, size_t stride, int w, int s, int t, uint32_t h, uint32_t g)
{
    const int last = w - 1;
    uint16_t* p[N];
    uint32_t m[N];
    for (int n = 0; n < N; ++n)
        p[n] = p0 + n * stride;
    auto rd = [last](const uint16_t* q, int j) -> uint32_t {
        return j < 0 ? q[j + last] : j > last ? q[j - last] : q[j];
    };

    for (int n = 0; n < N; ++n)
        m[n] = rd(p[n], s);
    for (int j = s; j < 0; ++j)
        for (int n = 0; n < N; ++n)
            m[n] = blurStep(p[n][j + last], m[n], h, g);
    for (int n = 0; n < N; ++n)
        m[n] = blurStep(p[n][0], m[n], h, g);
    for (int j = 1; j < last; ++j)
        for (int n = 0; n < N; ++n) {
            m[n] = blurStep(p[n][j], m[n], h, g);
            p[n][j] = static_cast<uint16_t>(m[n]);
        }
    for (int n = 0; n < N; ++n)
        m[n] = blurStep(p[n][last], m[n], h, g);
    for (int j = last + 1; j <= t; ++j)
        for (int n = 0; n < N; ++n)
            m[n] = blurStep(p[n][j - last], m[n], h, g);

    for (int n = 0; n < N; ++n)
        m[n] = rd(p[n], t);
    for (int j = t; j > last; --j)
        for (int n = 0; n < N; ++n)
            m[n] = blurStep(p[n][j - last], m[n], h, g);
    for (int n = 0; n < N; ++n)
        m[n] = blurStep(p[n][last], m[n], h, g);
    for (int j = last - 1; j >= 1; --j)
        for (int n = 0; n < N; ++n) {
            m[n] = blurStep(p[n][j], m[n], h, g);
            p[n][j] = static_cast<uint16_t>(m[n]);
        }
    for (int n = 0; n < N; ++n)
        m[n] = blurStep(p[n][0], m[n], h, g);
    for (int j = -1; j >= s; --j)
        for (int n = 0; n < N; ++n)
            m[n] = blurStep(p[n][j + last], m[n], h, g);
}

constexpr int blurRowGroup = 4;

// The vertical pass runs a block of adjacent columns down and up the image in
// lockstep; each column sees the same steps as when filtered alone, and the
// block stays in cache between the two directions.
constexpr int blurColumnBlock = 64;

void blurColumns(uint16_t* buf, int w, int height, int c0, int c1, uint32_t h, uint32_t g)
{
    uint16_t m[blurColumnBlock];
    const int n = c1 - c0;
    uint16_t* top = buf + c0;
    for (int c = 0; c < n; ++c)
        m[c] = top[c];
    for (int y = 0; y < height - 1; ++y) {
        uint16_t* row = top + static_cast<size_t>(y) * w;
        for (int c = 0; c < n; ++c) {
            m[c] = static_cast<uint16_t>(blurStep(row[c], m[c], h, g));
            row[c] = m[c];
        }
    }
    const uint16_t* bottom = top + static_cast<size_t>(height - 1) * w;
    for (int c = 0; c < n; ++c)
        m[c] = bottom[c];
    for (int y = height - 1; y >= 1; --y) {
        uint16_t* row = top + static_cast<size_t>(y) * w;
        for (int c = 0; c < n; ++c) {
            m[c] = static_cast<uint16_t>(blurStep(row[c], m[c], h, g));
            row[c] = m[c];
        }
    }
}

} // namespace

void recursiveBlur16(uint16_t* buf, int width, int height, bool extend, double sigma)
{
    if (!buf || width < 2 || height < 1)
        return;
    const double e = std::exp(-0.9802581434685472 / sigma);
    if (!(e > 0.0 && e < 1.0))
        return;
    const uint32_t g = static_cast<uint32_t>(e * e * 65536.0);
    if (g == 0)
        return;
    const uint32_t h = 65535u - g;

    int s = 0;
    int t = width - 1;
    if (extend) {
        const double r = std::trunc(2.5 * sigma);
        if (r > width - 1) {
            s = 1 - width;
            t = 2 * (width - 1);
        } else {
            s = -static_cast<int>(r);
            t = width - 1 + static_cast<int>(r);
        }
    }

    ompBlocktimeZero();
#pragma omp parallel for schedule(static)
    for (int y0 = 0; y0 < height; y0 += blurRowGroup) {
        uint16_t* rows = buf + static_cast<size_t>(y0) * width;
        if (y0 + blurRowGroup <= height) {
            blurRows<blurRowGroup>(rows, width, width, s, t, h, g);
        } else {
            for (int y = y0; y < height; ++y, rows += width)
                blurRows<1>(rows, width, width, s, t, h, g);
        }
    }

    // Column 0 is not filtered vertically.
    const int blocks = (width - 1 + blurColumnBlock - 1) / blurColumnBlock;
    ompBlocktimeZero();
#pragma omp parallel for schedule(static)
    for (int b = 0; b < blocks; ++b) {
        const int c0 = 1 + b * blurColumnBlock;
        const int c1 = std::min(width, c0 + blurColumnBlock);
        blurColumns(buf, width, height, c0, c1, h, g);
    }

    for (int y = 0; y < height; ++y) {
        uint16_t* p = buf + static_cast<size_t>(y) * width;
        p[0] = p[1];
        p[width - 1] = p[width - 2];
    }
}

namespace {

// Integer quotient of a weighted sum by its weight total. The true quotient is
// at most 255, so the correctly rounded double quotient truncates to the same
// integer as integer division, and it vectorises.
template <typename A>
inline uint8_t weightedMean(A sum, A weight)
{
    return static_cast<uint8_t>(static_cast<int>(static_cast<double>(sum) / static_cast<double>(weight)));
}

// Weights are at most 256, so a weighted sample fits 16 bits (8 lanes per
// SSE2 multiply instead of emulated 32-bit ones).
inline uint16_t weightedSample(uint8_t v, uint16_t k)
{
    return static_cast<uint16_t>(v * k);
}

// A is the accumulator type: 32 bits while 255 times the kernel sum fits.
template <typename A>
void gaussianPasses(uint8_t* mask, uint8_t* scratch, int width, int height, int radius, const int* kc, A kernelSum)
{
    const int r = radius;
    const size_t w = static_cast<size_t>(width);

    // Horizontal pass, mask into scratch.
    ompBlocktimeZero();
#pragma omp parallel
    {
        A* acc = static_cast<A*>(std::malloc(w * sizeof(A)));
#pragma omp for schedule(static)
        for (int y = 0; y < height; ++y) {
            const uint8_t* in = mask + static_cast<size_t>(y) * w;
            uint8_t* out = scratch + static_cast<size_t>(y) * w;
            // Interior pixels see every tap; the rest are renormalised.
            int x0 = r;
            int x1 = width - r;
            if (!acc || x1 <= x0)
                x0 = x1 = width;
            for (int x = 0; x < width; ++x) {
                if (x == x0) {
                    x = x1 - 1;
                    continue;
                }
                const int lo = std::max(-r, -x);
                const int hi = std::min(r, width - 1 - x);
                A sum = 0;
                A den = 0;
                for (int j = lo; j <= hi; ++j) {
                    sum += static_cast<A>(in[x + j]) * kc[j];
                    den += kc[j];
                }
                out[x] = static_cast<uint8_t>(sum / den);
            }
            if (x0 < x1) {
                for (int x = x0; x < x1; ++x)
                    acc[x] = 0;
                for (int j = -r; j <= r; ++j) {
                    const uint16_t kj = static_cast<uint16_t>(kc[j]);
                    const uint8_t* src = in + j;
                    for (int x = x0; x < x1; ++x)
                        acc[x] += weightedSample(src[x], kj);
                }
                for (int x = x0; x < x1; ++x)
                    out[x] = weightedMean<A>(acc[x], kernelSum);
            }
        }
        std::free(acc);
    }

    // Vertical pass, scratch into mask: each output row gathers its rows in
    // lockstep, which gives every column the same sums as a column walk.
    ompBlocktimeZero();
#pragma omp parallel
    {
        A* acc = static_cast<A*>(std::malloc(w * sizeof(A)));
#pragma omp for schedule(static)
        for (int y = 0; y < height; ++y) {
            const int lo = std::max(-r, -y);
            const int hi = std::min(r, height - 1 - y);
            A den = 0;
            for (int j = lo; j <= hi; ++j)
                den += kc[j];
            uint8_t* out = mask + static_cast<size_t>(y) * w;
            if (acc) {
                for (size_t x = 0; x < w; ++x)
                    acc[x] = 0;
                for (int j = lo; j <= hi; ++j) {
                    const uint16_t kj = static_cast<uint16_t>(kc[j]);
                    const uint8_t* src = scratch + static_cast<size_t>(y + j) * w;
                    for (size_t x = 0; x < w; ++x)
                        acc[x] += weightedSample(src[x], kj);
                }
                for (size_t x = 0; x < w; ++x)
                    out[x] = weightedMean<A>(acc[x], den);
            } else {
                for (size_t x = 0; x < w; ++x) {
                    A sum = 0;
                    for (int j = lo; j <= hi; ++j)
                        sum += static_cast<A>(scratch[static_cast<size_t>(y + j) * w + x]) * kc[j];
                    out[x] = static_cast<uint8_t>(sum / den);
                }
            }
        }
        std::free(acc);
    }
}

} // namespace

void gaussianBlurMask(uint8_t* mask, uint8_t* scratch, int width, int height, int radius)
{
    // A radius of 0 has no usable kernel: the mask stays as it is.
    if (!mask || !scratch || width < 1 || height < 1 || radius < 1)
        return;
    // Taps farther out than the image reaches never weigh anything.
    const int reach = std::min(radius, std::max(width, height) - 1);
    const int taps = 2 * reach + 1;
    int* k = static_cast<int*>(std::malloc(static_cast<size_t>(taps) * sizeof(int)));
    if (!k) {
        logMessage("%s: failed to allocate memory\n", __func__);
        return;
    }
    int* kc = k + reach;
    const double c = 1.0 / (radius * 0.12249999999999998 * 2 * radius);
    int64_t kernelSum = 0;
    for (int j = -reach; j <= reach; ++j) {
        kc[j] = static_cast<int>(std::exp(-static_cast<double>(j) * static_cast<double>(j) * c) * 256.0);
        kernelSum += kc[j];
    }
    if (kernelSum * 255 <= INT32_MAX)
        gaussianPasses<int32_t>(mask, scratch, width, height, radius, kc, static_cast<int32_t>(kernelSum));
    else
        gaussianPasses<int64_t>(mask, scratch, width, height, radius, kc, kernelSum);
    std::free(k);
}

void expandMask(uint8_t* mask, uint8_t value, uint8_t* scratch, int width, int height, int radius)
{
    const int r = static_cast<int>(radius * 1.3);
    if (!mask || !scratch || width < 1 || height < 1 || r < 1)
        return;
    gaussianBlurMask(mask, scratch, width, height, r);
    const int64_t n = static_cast<int64_t>(width) * height;
    for (int64_t i = 0; i < n; ++i)
        mask[i] = mask[i] ? value : 0;
}
