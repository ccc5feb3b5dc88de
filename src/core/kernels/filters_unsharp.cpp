#include "core/kernels/blur.h"
#include "core/kernels/filters.h"
#include "core/kernels/filters_common.h"

#include "core/strips.h"
#include "core/threadcount.h"

#include <cmath>

using namespace filters_detail;

namespace {

// Gamma luminance of one HDR pixel; the channel mean is taken in single
// precision. A mean that is not positive (also NaN) has no real power: 0.
inline double gammaLuminance(const float* px)
{
    const float mean = (px[0] + px[1] + px[2]) * 0.33333334f;
    if (!(mean > 0.0f))
        return 0.0;
    return std::pow(double(mean), 0.45454545454545453);
}

} // namespace

void _unsharpMask(int phase, _unsharpMaskThreadParams_t* p)
{
    if (!p || !p->src || !p->plane)
        return;
    const float* src = p->src;
    int16_t* plane = p->plane;
    uint16_t* copy = p->copy;
    if (phase == 0) {
        for (int64_t i = p->first; i < p->last; ++i) {
            const int v = int(clampSafe(gammaLuminance(src + i * 3) * 32767.0, -32768.0, 32767.0));
            plane[i] = int16_t(v);
            if (copy)
                copy[i] = uint16_t(v);
        }
    } else {
        for (int64_t i = p->first; i < p->last; ++i) {
            double d;
            if (copy)
                d = (double(copy[i]) - plane[i]) * 2.5;
            else
                d = (gammaLuminance(src + i * 3) * 32767.0 - plane[i]) * 2.5;
            plane[i] = int16_t(int(clampSafe(d, -32768.0, 32767.0)));
        }
    }
}

void unsharpMask(int sizeWidth, int sizeHeight, const float* src, int16_t* plane, uint16_t* copy,
                 int width, double strength, int height, bool extend)
{
    if (!src || !plane || width <= 0 || height <= 0)
        return;
    const double sigma = std::sqrt(std::min(sizeWidth, sizeHeight) * strength * 0.0016666666666666668);
    const int n = std::clamp(getThreadCount(0), 1, maxStripCount);
    const int64_t pixels = int64_t(width) * height;
    _unsharpMaskThreadParams_t params[maxStripCount];
    for (int k = 0; k < n; ++k) {
        params[k].first = k * (pixels / n);
        params[k].last = (k == n - 1) ? pixels : (k + 1) * (pixels / n);
        params[k].src = src;
        params[k].plane = plane;
        params[k].copy = copy;
    }
    runStrips(n, [&params](int k) { _unsharpMask(0, &params[k]); });
    // Phase 0 leaves only 0..32767 in the plane, so it can be blurred as unsigned.
    recursiveBlur16(reinterpret_cast<uint16_t*>(plane), width, height, extend, sigma);
    runStrips(n, [&params](int k) { _unsharpMask(1, &params[k]); });
}
