/*
 * Bilateral smoothing along one direction for three kinds of image: one-channel 16-bit,
 * interleaved 16-bit RGB, and float RGB where channel 0 guides channels 1 and 2. Each body copies
 * a row or column into contiguous buffers. Every tap is weighted by a spatial table indexed by
 * distance and a range table indexed by the scaled squared difference. The weighted sum is divided
 * by the total weight, which renormalises at the borders, and the result is blended with the input
 * by opacity. The 16-bit bodies take interior positions several at a time with separate
 * accumulators; border positions go one at a time with clipped taps.
 */
#include "core/kernels/filters.h"
#include "core/kernels/filters_common.h"

#include "app/globals.h"

#include <cmath>
#include <cstdlib>
#include <vector>

using namespace filters_detail;

namespace {

// trunc(d * d / 65535) for 0 <= d <= 65535 without a division per tap: the
// product with the reciprocal is within 3e-11 of the quotient, so only a
// result that close to an integer needs the division to decide.
inline int squaredDiffIndex(double d)
{
    // For example, d 65535 gives exactly 65535, and d 256 gives 65536 / 65535, about 1.0000153,
    // which truncates to 1.
    const double a = d * d;
    const double q = a * (1.0 / 65535.0);
    const int k = int(q);
    const double f = q - k;
    // A zero product is exactly 0 and needs no check. Any other result whose fractional part lies
    // within 1e-9 of 0 or 1 is decided by the true division.
    if (!(f > 1e-9 && f < 1.0 - 1e-9) && a != 0.0)
        return int(a / 65535.0);
    return k;
}

} // namespace

// Lines are gathered into contiguous buffers first, so the column pass reads
// the image once per column instead of once per tap.

void _bilateral(_bilateral_threadParams_t* p)
{
    if (!p || !p->src || !p->dst || p->width <= 0 || p->height <= 0 || !p->spatial || !p->range)
        return;
    const lineGeometry_t g = lineGeometry(p->direction, p->width, p->height);
    int64_t first = p->first;
    int64_t last = p->last;
    clampLines(first, last, g.lineCount);
    const int len = g.length;
    const int r = std::max(p->radius, 0);
    const double opacity = p->opacity;
    const double* spatial = p->spatial;

    // Range weight by absolute difference d: range[trunc(d^2 * (1/65535))].
    std::vector<double> rangeByDiff(65536);
    // Built once per call, so each tap costs one lookup by absolute difference. d 65535 reaches
    // index 65535, so range needs 65536 entries.
    for (int d = 0; d < 65536; ++d)
        rangeByDiff[d] = p->range[int(double(d) * double(d) * (1.0 / 65535.0))];

    // val keeps the integer samples for differences; norm holds the same samples scaled to 0..1
    // for the weighted sum.
    std::vector<int> val(len);
    std::vector<double> norm(len);
    for (int64_t line = first; line < last; ++line) {
        const uint16_t* s = p->src + line * g.lineStep;
        uint16_t* o = p->dst + line * g.lineStep;
        for (int i = 0; i < len; ++i) {
            val[i] = s[i * g.step];
            norm[i] = val[i] / 65535.0;
        }
        int c = 0;
        while (c < len) {
            // Taken when positions c..c+3 all have r taps on both sides. For example, r 2 and len
            // 10: c 2 covers 2..5, then 6 + 3 + 2 is not below 10, so positions 0, 1 and 6..9 go
            // one at a time.
            if (c >= r && c + 3 + r < len) {
                // Four positions at once, each summed in its own tap order:
                // independent chains, the same result as one at a time.
                const int* vc = &val[c];
                const int x0 = vc[0], x1 = vc[1], x2 = vc[2], x3 = vc[3];
                double s0 = 0.0, s1 = 0.0, s2 = 0.0, s3 = 0.0;
                double t0 = 0.0, t1 = 0.0, t2 = 0.0, t3 = 0.0;
                for (int l = -r; l <= r; ++l) {
                    const double sp = spatial[std::abs(l)];
                    const int* n = vc + l;
                    const double* nn = &norm[c + l];
                    const double w0 = sp * rangeByDiff[std::abs(n[0] - x0)];
                    const double w1 = sp * rangeByDiff[std::abs(n[1] - x1)];
                    const double w2 = sp * rangeByDiff[std::abs(n[2] - x2)];
                    const double w3 = sp * rangeByDiff[std::abs(n[3] - x3)];
                    s0 += nn[0] * w0;
                    t0 += w0;
                    s1 += nn[1] * w1;
                    t1 += w1;
                    s2 += nn[2] * w2;
                    t2 += w2;
                    s3 += nn[3] * w3;
                    t3 += w3;
                }
                const double sums[4] = {s0, s1, s2, s3};
                const double totals[4] = {t0, t1, t2, t3};
                for (int i = 0; i < 4; ++i) {
                    // Multiplying the sum of 0..1 values by 65535 and dividing by the total weight
                    // gives a result on the sample scale, which is clamped and then blended toward
                    // the original.
                    const double v = clampSafe(sums[i] * 65535.0 / totals[i], 0.0, 65535.0);
                    o[(c + i) * g.step] = toU16((v - vc[i]) * opacity + vc[i]);
                }
                c += 4;
                continue;
            }
            const int x = val[c];
            // At the ends the taps are clipped to the line, and total holds only the weights of
            // the taps that exist.
            const int lo = std::max(-r, -c);
            const int hi = std::min(r, len - 1 - c);
            double sum = 0.0;
            double total = 0.0;
            for (int l = lo; l <= hi; ++l) {
                const int d = std::abs(val[c + l] - x);
                const double w = spatial[std::abs(l)] * rangeByDiff[d];
                sum += norm[c + l] * w;
                total += w;
            }
            const double v = clampSafe(sum * 65535.0 / total, 0.0, 65535.0);
            o[c * g.step] = toU16((v - x) * opacity + x);
            ++c;
        }
        progressCurrent.fetch_add(1);
        // Among the bodies shown, only this one checks the stop and break requests. It checks
        // after finishing a line, so a line is never left half written.
        if (stopWorkersRequested.load() || breakRequested.load())
            return;
    }
}

void _bilateralRGB(_bilateral_threadParams_t* p)
{
    if (!p || !p->src || !p->dst || p->width <= 0 || p->height <= 0 || !p->lumSpatial || !p->lumRange
        || !p->colSpatial || !p->colRange)
        return;
    const lineGeometry_t g = lineGeometry(p->direction, p->width, p->height);
    int64_t first = p->first;
    int64_t last = p->last;
    clampLines(first, last, g.lineCount);
    const int len = g.length;
    const int r = std::max(p->radius, 0);
    const double opacity = p->opacity;

    // Y, Cb and Cr are held per position in doubles; rgb keeps the input samples for the opacity
    // blend.
    std::vector<double> Y(len), Cb(len), Cr(len);
    std::vector<int> rgb(size_t(len) * 3);
    for (int64_t line = first; line < last; ++line) {
        const uint16_t* s = p->src + line * g.lineStep * 3;
        uint16_t* o = p->dst + line * g.lineStep * 3;
        for (int i = 0; i < len; ++i) {
            const uint16_t* q = s + i * g.step * 3;
            const double R = q[0], G = q[1], B = q[2];
            rgb[i * 3] = q[0];
            rgb[i * 3 + 1] = q[1];
            rgb[i * 3 + 2] = q[2];
            // Y is capped at 65535, so differences of Y stay within squaredDiffIndex's range of
            // 0..65535.
            Y[i] = std::min(0.299 * R + 0.587 * G + 0.114 * B, 65535.0);
            Cb[i] = -0.1687 * R - 0.3313 * G + 0.5 * B;
            Cr[i] = 0.5 * R - 0.4187 * G - 0.0813 * B;
        }
        const double* lumSpatial = p->lumSpatial;
        const double* lumRange = p->lumRange;
        const double* colSpatial = p->colSpatial;
        const double* colRange = p->colRange;
        // Divides the luminance sum by the luminance weights and the chroma sums by the chroma
        // weights separately, converts back to RGB, clamps each channel, and blends it with the
        // input by opacity.
        auto storePixel = [&](int c, double sy, double tl, double scb, double scr, double tc) {
            const double y = sy / tl;
            const double cb = scb / tc;
            const double cr = scr / tc;
            const double out[3] = {y + 1.402 * cr, y - 0.34414 * cb - 0.71414 * cr, y + 1.772 * cb};
            uint16_t* dp = o + c * g.step * 3;
            for (int ch = 0; ch < 3; ++ch) {
                const double v = clampSafe(out[ch], 0.0, 65535.0);
                const int in = rgb[c * 3 + ch];
                dp[ch] = toU16((v - in) * opacity + in);
            }
        };
        int c = 0;
        while (c < len) {
            // Two positions go together when both have r taps on each side: c >= r and c + 1 + r <
            // len.
            if (c >= r && c + 1 + r < len) {
                // Two positions at once, each in its own tap order.
                const double yc0 = Y[c], yc1 = Y[c + 1];
                double sy0 = 0.0, tl0 = 0.0, scb0 = 0.0, scr0 = 0.0, tc0 = 0.0;
                double sy1 = 0.0, tl1 = 0.0, scb1 = 0.0, scr1 = 0.0, tc1 = 0.0;
                for (int l = -r; l <= r; ++l) {
                    const int al = std::abs(l);
                    const double ls = lumSpatial[al];
                    const double cs = colSpatial[al];
                    const int n = c + l;
                    // Both the luminance and the chroma weights use the index from the luminance
                    // difference; chroma differences never affect the weights.
                    const int k0 = squaredDiffIndex(std::min(std::fabs(Y[n] - yc0), 65535.0));
                    const int k1 = squaredDiffIndex(std::min(std::fabs(Y[n + 1] - yc1), 65535.0));
                    const double wL0 = ls * lumRange[k0];
                    const double wC0 = cs * colRange[k0];
                    const double wL1 = ls * lumRange[k1];
                    const double wC1 = cs * colRange[k1];
                    sy0 += Y[n] * wL0;
                    tl0 += wL0;
                    scb0 += Cb[n] * wC0;
                    scr0 += Cr[n] * wC0;
                    tc0 += wC0;
                    sy1 += Y[n + 1] * wL1;
                    tl1 += wL1;
                    scb1 += Cb[n + 1] * wC1;
                    scr1 += Cr[n + 1] * wC1;
                    tc1 += wC1;
                }
                storePixel(c, sy0, tl0, scb0, scr0, tc0);
                storePixel(c + 1, sy1, tl1, scb1, scr1, tc1);
                c += 2;
                continue;
            }
            const double yc = Y[c];
            const int lo = std::max(-r, -c);
            const int hi = std::min(r, len - 1 - c);
            double sy = 0.0, tl = 0.0, scb = 0.0, scr = 0.0, tc = 0.0;
            for (int l = lo; l <= hi; ++l) {
                const int k = squaredDiffIndex(std::min(std::fabs(Y[c + l] - yc), 65535.0));
                const int al = std::abs(l);
                const double wL = lumSpatial[al] * lumRange[k];
                const double wC = colSpatial[al] * colRange[k];
                sy += Y[c + l] * wL;
                tl += wL;
                scb += Cb[c + l] * wC;
                scr += Cr[c + l] * wC;
                tc += wC;
            }
            storePixel(c, sy, tl, scb, scr, tc);
            ++c;
        }
        progressCurrent.fetch_add(1);
    }
}

void _bilateral_f(_bilateral_f_threadParams_t* p)
{
    if (!p || !p->src || !p->dst || p->width <= 0 || p->height <= 0 || !p->colSpatial || !p->colRange)
        return;
    const lineGeometry_t g = lineGeometry(p->direction, p->width, p->height);
    int64_t first = p->first;
    int64_t last = p->last;
    clampLines(first, last, g.lineCount);
    const int len = g.length;
    const int r = std::max(p->radius, 0);
    const double opacity = p->opacity;
    const double rangeScale = p->rangeScale;

    // c0 only guides the weights; only c1 and c2 are averaged.
    std::vector<double> c0(len), c1(len), c2(len);
    for (int64_t line = first; line < last; ++line) {
        const float* s = p->src + line * g.lineStep * 3;
        float* o = p->dst + line * g.lineStep * 3;
        for (int i = 0; i < len; ++i) {
            const float* q = s + i * g.step * 3;
            c0[i] = q[0];
            c1[i] = q[1];
            c2[i] = q[2];
        }
        for (int c = 0; c < len; ++c) {
            // Only the centre is clamped to 0..65535; neighbours enter the difference as they are.
            const double x = clampSafe(c0[c], 0.0, 65535.0);
            const int lo = std::max(-r, -c);
            const int hi = std::min(r, len - 1 - c);
            double s1 = 0.0, s2 = 0.0, t = 0.0;
            for (int l = lo; l <= hi; ++l) {
                // The difference is divided by rangeScale and capped at 1, so the index d * d *
                // 65535 spans the whole table. For example, rangeScale 0.1 and a difference of
                // 0.05 give d 0.5 and k = 16383.
                double d = std::fabs(c0[c + l] - x) / rangeScale;
                if (d > 1.0)
                    d = 1.0;
                const int k = int(clampSafe(d * d * 65535.0, 0.0, 65535.0));
                const double w = p->colSpatial[std::abs(l)] * p->colRange[k];
                s1 += c1[c + l] * w;
                s2 += c2[c + l] * w;
                t += w;
            }
            // Float samples stay fractional (the noise filter works on 0..1); a
            // line without weight keeps its colours.
            const double v1 = t > 0.0 ? clampSafe(s1 / t, 0.0, 65535.0) : c1[c];
            const double v2 = t > 0.0 ? clampSafe(s2 / t, 0.0, 65535.0) : c2[c];
            float* dp = o + c * g.step * 3;
            // dp[0] is never written, so channel 0 of dst keeps whatever it held.
            dp[1] = float((v1 - c1[c]) * opacity + c1[c]);
            dp[2] = float((v2 - c2[c]) * opacity + c2[c]);
        }
        progressCurrent.fetch_add(1);
    }
}
