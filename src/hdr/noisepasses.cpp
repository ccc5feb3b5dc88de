/*
 * Runs the colour conversions and the per-range passes of the a-trous wavelet shrinkage. toYCbCr
 * and fromYCbCr split level 0 of the project's image into pixel ranges and apply _toYCbCr or
 * _fromYCbCr to each. The four wavelet passes read a parameter block that the caller prepares, and
 * they run as rows, columns and detail, with the residual only after the last level. smoothLine is
 * their shared 1-2-1 kernel with taps step apart and mirrored edges.
 */
#include "hdr/noisepasses.h"

#include "app/globals.h"
#include "core/project.h"
#include "core/strips.h"
#include "core/threadcount.h"

#include <algorithm>
#include <cmath>

namespace {

// One line of the smoothing kernel. Positions outside mirror without
// repeating the edge sample.
inline int64_t mirror(int64_t k, int64_t n)
{
    if (n <= 1)
        return 0;
    // With n 5 the period is 8: −1 maps to 1, 5 to 3 and 9 to 1.
    const int64_t period = 2 * (n - 1);
    k %= period;
    if (k < 0)
        k += period;
    return k < n ? k : period - k;
}

// in[k * stride] for k = 0..n-1 smoothed into out[0..n-1].
inline void smoothLine(const float* in, int64_t stride, int64_t n, int64_t step, float* out)
{
    // Only x in [lo, hi) has both taps inside the line and indexes directly; a step of n or more
    // sends every sample through mirror.
    const int64_t lo = std::min(step, n);
    const int64_t hi = std::max(n - step, lo);
    auto tap = [&](int64_t k) { return in[mirror(k, n) * stride]; };
    for (int64_t x = 0; x < lo; ++x) {
        const float outer = tap(x - step) + tap(x + step);
        out[x] = float(0.5 * double(in[x * stride]) + 0.25 * double(outer));
    }
    for (int64_t x = lo; x < hi; ++x) {
        const float outer = in[(x - step) * stride] + in[(x + step) * stride];
        out[x] = float(0.5 * double(in[x * stride]) + 0.25 * double(outer));
    }
    for (int64_t x = hi; x < n; ++x) {
        const float outer = tap(x - step) + tap(x + step);
        out[x] = float(0.5 * double(in[x * stride]) + 0.25 * double(outer));
    }
}

template <void (*body)(float*, int64_t, int64_t, bool)>
void runColourPass(processingProject* project, bool sqrtDomain)
{
    if (project == nullptr || project->hdrImage.levelCnt <= 0 || project->hdrImage.levels[0].data == nullptr)
        return;
    float* image = static_cast<float*>(project->hdrImage.levels[0].data);
    const int64_t pixels = int64_t(project->hdrImage.levels[0].width) * project->hdrImage.levels[0].height;
    const int count = std::clamp(getThreadCount(project->batchActive ? 1 : 0), 1, maxStripCount);
    // The last range takes the remainder of the division.
    const int64_t step = pixels / count;
    runStrips(count, [&](int k) {
        const int64_t first = k * step;
        const int64_t end = k == count - 1 ? pixels : first + step;
        body(image, first, end, sqrtDomain);
    });
}

} // namespace

void _toYCbCr(float* image, int64_t first, int64_t end, bool sqrtDomain)
{
    for (int64_t i = first; i < end; ++i) {
        float* px = image + i * 3;
        double r = px[0], g = px[1], b = px[2];
        // Values at or below 0, and NaN, become 0 before the square root.
        if (sqrtDomain) {
            r = r > 0.0 ? std::sqrt(r) : 0.0;
            g = g > 0.0 ? std::sqrt(g) : 0.0;
            b = b > 0.0 ? std::sqrt(b) : 0.0;
        }
        px[0] = float(0.299 * r + 0.587 * g + 0.114 * b);
        // Chroma is offset by 0.5; _fromYCbCr subtracts it again.
        px[1] = float(-0.1687 * r - 0.3313 * g + 0.5 * b + 0.5);
        px[2] = float(0.5 * r - 0.4187 * g - 0.0813 * b + 0.5);
    }
}

void _fromYCbCr(float* image, int64_t first, int64_t end, bool sqrtDomain)
{
    for (int64_t i = first; i < end; ++i) {
        float* px = image + i * 3;
        const double y = px[0], cb = double(px[1]) - 0.5, cr = double(px[2]) - 0.5;
        double rgb[3] = { y + 1.402 * cr, y - 0.34414 * cb - 0.71414 * cr, y + 1.772 * cb };
        for (int c = 0; c < 3; ++c) {
            // NaN fails both comparisons of clamp; fmax/fmin take the number.
            double v = std::fmin(std::fmax(rgb[c], 0.0), 1.0);
            // Squaring after the clamp keeps the output within 0..1 in either domain.
            if (sqrtDomain)
                v *= v;
            px[c] = float(v);
        }
    }
}

void toYCbCr(processingProject* project, bool sqrtDomain)
{
    runColourPass<_toYCbCr>(project, sqrtDomain);
}

void fromYCbCr(processingProject* project, bool sqrtDomain)
{
    runColourPass<_fromYCbCr>(project, sqrtDomain);
}

void _waveletDenoiseRows(_waveletDenoise_threadParams_t* p)
{
    const int64_t w = p->width;
    float* line = p->planes[3];
    float* target = p->planes[p->target];
    for (int64_t y = p->first; y < p->end; ++y) {
        // At level 0 the channel is read from the interleaved image with stride 3.
        if (p->source == 0)
            smoothLine(p->planes[0] + y * w * 3 + p->channel, 3, w, p->step, line);
        else
            smoothLine(p->planes[p->source] + y * w, 1, w, p->step, line);
        std::copy(line, line + w, target + y * w);
        progressCurrent.fetch_add(1);
    }
}

void _waveletDenoiseColumns(_waveletDenoise_threadParams_t* p)
{
    const int64_t w = p->width;
    const int64_t h = p->height;
    float* line = p->planes[3];
    float* target = p->planes[p->target];
    for (int64_t x = p->first; x < p->end; ++x) {
        // Goes through the line buffer because writing in place would overwrite samples that later
        // taps of the same column still read.
        smoothLine(target + x, w, h, p->step, line);
        for (int64_t y = 0; y < h; ++y)
            target[y * w + x] = line[y];
        progressCurrent.fetch_add(1);
    }
}

void _waveletDenoiseDetail(_waveletDenoise_threadParams_t* p)
{
    float* image = p->planes[0] + p->channel;
    float* target = p->planes[p->target];
    const float t = p->threshold;
    if (p->source == 0) {
        for (int64_t i = p->first; i < p->end; ++i) {
            float d = image[i * 3] - target[i];
            // Soft threshold: with t 0.1, 0.25 becomes 0.15 and −0.05 becomes 0.
            d = d < -t ? d + t : (d > t ? d - t : 0.0f);
            // Level 0 replaces the channel with its shrunk detail; later levels add to it.
            image[i * 3] = d;
            if (p->width > 0 && i % p->width == 0)
                progressCurrent.fetch_add(1);
        }
        return;
    }
    float* source = p->planes[p->source];
    for (int64_t i = p->first; i < p->end; ++i) {
        float d = source[i] - target[i];
        d = d < -t ? d + t : (d > t ? d - t : 0.0f);
        image[i * 3] += d;
        // Safe to overwrite: this plane is the next level's target and its row pass rewrites it
        // before any read.
        source[i] = d;
        if (p->width > 0 && i % p->width == 0)
            progressCurrent.fetch_add(1);
    }
}

void _waveletDenoiseResidual(_waveletDenoise_threadParams_t* p)
{
    float* image = p->planes[0] + p->channel;
    const float* target = p->planes[p->target];
    for (int64_t i = p->first; i < p->end; ++i)
        image[i * 3] += target[i];
}
