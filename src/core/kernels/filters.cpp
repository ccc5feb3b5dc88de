/*
 * Strip bodies for three filters on interleaved 16-bit RGB, plus an 8-bit levels table. Each body
 * clamps its range of lines or rows to the image, processes them, and adds one to progressCurrent
 * per line so callers can follow strips that run in parallel. _separableConvolution3 runs as two
 * passes: a row pass writes the kernel mean from src into dst, then a column pass takes means of
 * src and blends them into the image already in dst (mode 0) or sharpens that image (mode 1).
 * _median gives pixels that stand apart from their shaped neighbourhood the median luminance and
 * keeps their chroma. _sampleTargetBalance rescales channels in place by zone weights.
 */
#include "core/kernels/filters.h"
#include "core/kernels/filters_common.h"
#include "core/kernels/sort.h"

#include "app/globals.h"

#include <cmath>
#include <cstdlib>
#include <vector>

using namespace filters_detail;

void _separableConvolution3(_separableConvolution3_threadParams_t* p)
{
    if (!p || !p->src || !p->dst || !p->kernel || p->width <= 0 || p->height <= 0)
        return;
    const lineGeometry_t g = lineGeometry(p->direction == 0 ? 0 : 1, p->width, p->height);
    int64_t first = p->first;
    int64_t last = p->last;
    clampLines(first, last, g.lineCount);
    const int len = g.length;
    const int r = p->radius;
    const double* kernel = p->kernel;
    const double amount = p->amount;
    const double threshold = p->threshold;
    const bool columnPass = p->direction != 0;

    // Each line is copied into contiguous ints so the column pass reads each strided sample once;
    // every tap then reads neighbouring memory.
    std::vector<int> line(size_t(len) * 3);
    for (int64_t ln = first; ln < last; ++ln) {
        if (r > 0) {
            const uint16_t* s = p->src + ln * g.lineStep * 3;
            uint16_t* o = p->dst + ln * g.lineStep * 3;
            for (int i = 0; i < len; ++i) {
                const uint16_t* q = s + i * g.step * 3;
                line[i * 3] = q[0];
                line[i * 3 + 1] = q[1];
                line[i * 3 + 2] = q[2];
            }
            for (int c = 0; c < len; ++c) {
                // Taps -r .. r-1: one more on the negative side.
                const int lo = std::max(-r, -c);
                const int hi = std::min(r - 1, len - 1 - c);
                // Taps are clipped at the ends and the sums are divided by sw, which renormalises
                // them. For example, r 2 and c 0 give lo 0 and hi 1, so the first pixel averages
                // itself and one neighbour.
                double sR = 0.0, sG = 0.0, sB = 0.0, sw = 0.0;
                for (int k = lo; k <= hi; ++k) {
                    const double w = kernel[std::abs(k)];
                    const int* q = &line[(c + k) * 3];
                    sR += w * q[0];
                    sG += w * q[1];
                    sB += w * q[2];
                    sw += w;
                }
                const double mean[3] = {sR / sw, sG / sw, sB / sw};
                uint16_t* dp = o + c * g.step * 3;
                // The row pass stores the plain mean; only the column pass blends it with the
                // image or sharpens it.
                if (!columnPass) {
                    for (int ch = 0; ch < 3; ++ch)
                        dp[ch] = toU16(mean[ch]);
                } else if (p->mode == 0) {
                    for (int ch = 0; ch < 3; ++ch)
                        dp[ch] = toU16(dp[ch] * (1.0 - amount) + mean[ch] * amount);
                } else {
                    // Mode 1: delta is image minus blur for each channel, clamped and then
                    // truncated toward zero.
                    int delta[3];
                    for (int ch = 0; ch < 3; ++ch)
                        delta[ch] = int(clampSafe(dp[ch] - mean[ch], -65536.0, 65536.0));
                    // x is the sum of absolute deltas times a fixed factor. Only above threshold
                    // is the pixel pushed further from the blur, by f = (1 - (x - threshold)) *
                    // amount, which shrinks as x grows. For example, threshold 0.1, x 0.3 and
                    // amount 1 give f = 0.8.
                    const double x = (std::abs(delta[0]) + std::abs(delta[1]) + std::abs(delta[2])) * 5.08634063223214e-06;
                    if (x > threshold) {
                        const double f = (1.0 - std::fabs(x - threshold)) * amount;
                        for (int ch = 0; ch < 3; ++ch)
                            dp[ch] = toU16(delta[ch] * f + dp[ch]);
                    }
                }
            }
        }
        // Counted for every line, including lines left unwritten when radius is not positive.
        progressCurrent.fetch_add(1);
    }
}

void _median(_median_threadParams_t* p)
{
    if (!p || !p->src || !p->dst || !p->shape || p->width <= 0 || p->height <= 0)
        return;
    const int w = p->width;
    const int h = p->height;
    const int r = std::max(p->radius, 0); // 5 at most in practice (121 values)
    const int win = 2 * r + 1;
    const int y0 = std::clamp(p->firstRow, 0, h);
    const int y1 = std::clamp(p->lastRow, y0, h);
    if (y0 >= y1)
        return;
    const double opacity = p->opacity;
    const double threshold = p->threshold;

    // Truncated luminances of the rows the windows reach.
    const int ly0 = std::max(0, y0 - r);
    const int ly1 = std::min(h, y1 + r);
    // lum covers rows ly0..ly1-1: the strip widened by r on each side and clipped to the image.
    // Lookups subtract ly0.
    std::vector<int> lum(size_t(ly1 - ly0) * w);
    for (int y = ly0; y < ly1; ++y) {
        const uint16_t* s = p->src + int64_t(y) * w * 3;
        int* l = &lum[size_t(y - ly0) * w];
        for (int x = 0; x < w; ++x) {
            const double R = s[x * 3], G = s[x * 3 + 1], B = s[x * 3 + 2];
            l[x] = int(std::min(0.299 * R + 0.587 * G + 0.114 * B, 65535.0));
        }
    }

    std::vector<int> values(size_t(win) * win);
    for (int y = y0; y < y1; ++y) {
        for (int x = 0; x < w; ++x) {
            int count = 0;
            int64_t sum = 0;
            for (int u = -r; u <= r; ++u) {
                const int yy = y + u;
                if (yy < 0 || yy >= h)
                    continue;
                const int* l = &lum[size_t(yy - ly0) * w];
                // sh points at the centre of shape row u + r, so sh[m] for m in -r..r reads the
                // whole row.
                const uint8_t* sh = p->shape + (u + r) * win + r;
                for (int m = -r; m <= r; ++m) {
                    const int xx = x + m;
                    if (xx < 0 || xx >= w || !sh[m])
                        continue;
                    values[count++] = l[xx];
                    // The centre joins values but not sum, so sum / (count - 1) is the mean of the
                    // other taps. count includes only taps that are inside the image and marked 1
                    // in the shape.
                    if (u != 0 || m != 0)
                        sum += l[xx];
                }
            }
            // A window of the centre alone has no neighbours to compare with.
            if (count < 2)
                continue;
            const uint16_t* in = p->src + (int64_t(y) * w + x) * 3;
            const double R = in[0], G = in[1], B = in[2];
            // Unlike the entries of lum, the centre's luminance here is not truncated.
            const double yc = std::min(0.299 * R + 0.587 * G + 0.114 * B, 65535.0);
            const double cb = -0.1687 * R - 0.3313 * G + 0.5 * B;
            const double cr = 0.5 * R - 0.4187 * G - 0.0813 * B;
            const double mean = double(sum) / (count - 1);
            // Written negated so that a NaN also skips. A skipped pixel leaves dst as it was.
            if (!(std::fabs(mean - yc) / 65535.0 > threshold))
                continue;
            quickSort(values.data(), 0, count);
            // Takes entry count / 2 of the sorted values; for count 9 this is the fifth.
            const double med = values[count / 2];
            // The median luminance replaces the centre's Y while its Cb and Cr are kept, and the
            // result is converted back to RGB.
            const double out[3] = {med + 1.402 * cr, med - 0.34414 * cb - 0.71414 * cr, med + 1.772 * cb};
            uint16_t* dp = p->dst + (int64_t(y) * w + x) * 3;
            for (int ch = 0; ch < 3; ++ch) {
                const double v = clampSafe(out[ch], 0.0, 65535.0);
                dp[ch] = toU16((v - in[ch]) * opacity + in[ch]);
            }
        }
        progressCurrent.fetch_add(1);
    }
}

void _sampleTargetBalance(_sampleTargetBalance_threadParams_t* p)
{
    if (!p || !p->image || p->width <= 0 || p->height <= 0)
        return;
    const int w = p->width;
    const int y0 = std::clamp(p->firstRow, 0, p->height);
    const int y1 = std::clamp(p->lastRow, y0, p->height);
    const double opacity = p->opacity;
    for (int y = y0; y < y1; ++y) {
        uint16_t* px = p->image + int64_t(y) * w * 3;
        for (int x = 0; x < w; ++x, px += 3) {
            // ws, wm and wh weight shadows, midtones and highlights. v 0 gives 1, 0, 0; v 0.5
            // gives 0.25, 1, 0.25; v 1 gives 0, 0, 1.
            const double v = px[0] * 4.708934157320516e-06 + px[1] * 9.2988479438468e-06 + px[2] * 1.2512397955291066e-06;
            const double ws = (1.0 - v) * (1.0 - v);
            const double wm = 1.0 - 4.0 * ((v - 0.5) * (v - 0.5));
            const double wh = v * v;
            uint16_t out[3];
            for (int ch = 0; ch < 3; ++ch) {
                // Normalised by the reciprocal: the way back loses one unit on 88 values.
                const double a0 = px[ch] * (1.0 / 65535.0);
                double a = a0;
                double s = p->sample[ch][0], t = p->target[ch][0];
                if (s != 0.0 && t != 0.0)
                    a = (1.0 - ws) * a + ws * a * t / s;
                s = p->sample[ch][1];
                t = p->target[ch][1];
                if (s != 0.0 && t != 0.0)
                    a = a * (1.0 - wm) + a * wm * t / (s + 0.01);
                s = p->sample[ch][2];
                t = p->target[ch][2];
                if (s != 0.0 && t != 0.0)
                    a = (1.0 - wh) * a + a * wh * t / (s + 0.01);
                // Caps the corrected value at 1, then blends it with the original by opacity.
                out[ch] = toU16(((std::min(a, 1.0) - a0) * opacity + a0) * 65535.0);
            }
            // Written only after all three channels are done, because each channel's a0 reads px,
            // which must still hold the original values.
            px[0] = out[0];
            px[1] = out[1];
            px[2] = out[2];
        }
        progressCurrent.fetch_add(1);
    }
}

void applyLevels8(uint8_t* buffer, int count, double black, double white)
{
    if (!buffer || count <= 0)
        return;
    uint8_t table[256];
    for (int v = 0; v < 256; ++v)
        table[v] = uint8_t(int(clampSafe((v - 255.0 * black) / (white - black), 0.0, 255.0)));
    for (int i = 0; i < count; ++i)
        buffer[i] = table[buffer[i]];
}
