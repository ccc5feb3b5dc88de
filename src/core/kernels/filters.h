// Filter kernels: strip bodies of the post-processing filters, the bilateral
// smoothing of masks and chroma, the local-contrast detail plane and the
// output levels. Each body works on one strip record; callers run one record
// per strip through runStrips() and wait for all of them.
#pragma once

#include "core/bitcast.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

// Bodies _bilateral (one channel) and _bilateralRGB (interleaved RGB).
struct _bilateral_threadParams_t {
    int32_t direction = 0;           // 0: along rows (strip = rows), 1: along columns
    const uint16_t* src = nullptr;
    uint16_t* dst = nullptr;         // same size, not the input
    int32_t width = 0;
    int32_t height = 0;
    int64_t first = 0;               // lines first <= line < last
    int64_t last = 0;
    double opacity = 1.0;
    int32_t radius = 0;              // taps -radius..radius
    const double* spatial = nullptr; // radius + 1 weights by distance
    const double* range = nullptr;   // 65536 weights
    const double* lumSpatial = nullptr;
    const double* lumRange = nullptr;
    const double* colSpatial = nullptr;
    const double* colRange = nullptr;
};

// Body _bilateral_f: float RGB, channels 1 and 2 smoothed, guided by channel 0.
struct _bilateral_f_threadParams_t {
    int32_t direction = 0;
    const float* src = nullptr;
    float* dst = nullptr;
    float rangeScale = 1.0f;
    int32_t width = 0;
    int32_t height = 0;
    int64_t first = 0;
    int64_t last = 0;
    double opacity = 1.0;
    int32_t radius = 0;
    const double* spatial = nullptr;
    const double* range = nullptr;
    const double* lumSpatial = nullptr;
    const double* lumRange = nullptr;
    const double* colSpatial = nullptr;
    const double* colRange = nullptr;
};

struct _separableConvolution3_threadParams_t {
    int32_t mode = 0;                // 0 blur blended by amount, 1 sharpen (column pass only)
    int32_t direction = 0;           // 0 rows src -> dst, 1 columns (dst holds the image)
    const uint16_t* src = nullptr;
    uint16_t* dst = nullptr;
    int32_t width = 0;
    int32_t height = 0;
    int32_t first = 0;
    int32_t last = 0;
    double amount = 1.0;
    double threshold = 0.0;
    const double* kernel = nullptr;  // weights by distance, entry 0 at the centre
    int32_t radius = 0;              // taps -radius..radius-1
};

struct _median_threadParams_t {
    const uint16_t* src = nullptr;
    uint16_t* dst = nullptr;
    int32_t width = 0;
    int32_t height = 0;
    int32_t firstRow = 0;
    int32_t lastRow = 0;
    double opacity = 1.0;
    double threshold = 0.0;
    const uint8_t* shape = nullptr;  // (2r+1) x (2r+1), 1 where the window takes part
    int32_t radius = 0;              // at most 5
};

// Values are fractions of full scale; 0 switches a correction off.
// Index [channel][zone]: channel red, green, blue; zone shadow, midtone, highlight.
struct _sampleTargetBalance_threadParams_t {
    uint16_t* image = nullptr;       // changed in place
    int32_t width = 0;
    int32_t height = 0;
    int32_t firstRow = 0;
    int32_t lastRow = 0;
    double opacity = 1.0;
    double sample[3][3] = {};
    double target[3][3] = {};
};

// A guess of f(x) = scale * x^power for the exact level tables: on each key
// (the top bits of the double x: exponent and seven mantissa bits) the
// quadratic through the formula's values at both ends and the middle.
// `error` bounds its distance from the formula over every key (the
// interpolation's remainder term, doubled, plus a relative 1e-9 for the
// rounding of pow and of the quadratic), so a guess farther than `error`
// from the next integer names the integer part of the formula's value.
struct powerGuess_t {
    static constexpr int keyShift = 45;
    uint64_t keyLo = 1, keyHi = 0; // empty until made
    double error = 0.0;
    std::vector<double> coef; // per key: value at the start, slope, curvature, half width
    // Keys from the one of xLo to the one of xHi (0 < xLo <= xHi, finite);
    // value(x) is the formula, which must be close to scale * x^power.
    template <typename F>
    void make(double scale, double power, double xLo, double xHi, F value);
    // False when x lies outside the keys.
    bool at(double x, double* g) const
    {
        const uint64_t key = doubleBits(x) >> keyShift;
        if (key < keyLo || key > keyHi)
            return false;
        const double x0 = bitsDouble(key << keyShift);
        const double* c = coef.data() + 4 * (key - keyLo);
        const double u = x - x0;
        *g = c[0] + u * (c[1] + (u - c[3]) * c[2]);
        return true;
    }
};

template <typename F>
void powerGuess_t::make(double scale, double power, double xLo, double xHi, F value)
{
    keyLo = doubleBits(xLo) >> keyShift;
    keyHi = doubleBits(xHi) >> keyShift;
    error = 0.0;
    if (!(xLo > 0.0) || !(xLo <= xHi) || !std::isfinite(xHi)) {
        *this = powerGuess_t();
        return;
    }
    coef.assign(size_t(keyHi - keyLo + 1) * 4, 0.0);
    const double third = std::fabs(power * (power - 1.0) * (power - 2.0));
    for (uint64_t key = keyLo; key <= keyHi; ++key) {
        const double x0 = bitsDouble(key << keyShift);
        int e;
        std::frexp(x0, &e);
        const double s = std::ldexp(1.0, e - 9); // half the key's width 2^(e - 8)
        const double f0 = value(x0), fm = value(x0 + s), f1 = value(x0 + 2.0 * s);
        double* c = coef.data() + 4 * (key - keyLo);
        c[0] = f0;
        c[1] = (fm - f0) / s;
        c[2] = (f1 - 2.0 * fm + f0) / (2.0 * s * s);
        c[3] = s;
        // |f'''| / 6 * max |(x - x0)(x - x0 - s)(x - x0 - 2s)|; f''' is largest at x0.
        const double r = s / x0;
        const double remainder = scale * std::pow(x0, power) * third * r * r * r * 0.3849 / 6.0;
        error = std::max(error, 2.0 * remainder + 1e-9 * std::fabs(f1));
    }
}

// The guesses of x[0..n) that decide: out[j] = int(guess) where x[j] lies
// on q's keys and its guess lies farther than `margin` from both integers
// (then out[j] >= 0), else -1. Eight at a time where the processor allows,
// with the same operations as q.at().
void powerGuessIntegers(const powerGuess_t& q, double margin, const double* x, int n, int32_t* out);

// The unsharp mask's gamma luminance y = 32767 * mean^(1/2.2) in fifths:
// level k when 0.2k + 1e-9 <= y <= 0.2k + 0.2 - 1e-9, that is when the float
// bits of the channel mean lie in span[k] (found with the formula itself).
// Both phases depend on y only through that level: their truncations fall
// on multiples of 0.2, and the margin is far above the rounding of
// (y - blur) * 2.5. The top level holds every y that saturates both phases.
// A guess of the level comes from values at key points (the top bits of the
// mean) interpolated linearly; the spans decide, and means outside every
// span go through the formula.
struct unsharpLevels_t {
    static constexpr int top = 229369; // 0.2 * top - 32767 >= 13106.8: saturated
    static constexpr int keyShift = 16; // seven mantissa bits
    struct span_t {
        uint32_t lo = 0, hi = 0; // lo <= bits < hi
    };
    std::vector<span_t> span; // top + 1 entries
    uint32_t keyLo = 0, keyHi = 0;
    std::vector<float> guess; // 5 * y at the start of keys keyLo .. keyHi + 1
    // Most means need no span: the level is the integer part of a close
    // guess of 5 * y that lies farther than `margin` from both integers.
    powerGuess_t quick;
    double margin = 1.0;
};
bool makeUnsharpLevels(unsharpLevels_t* t, int threads);
// Made once on first use; null when the formula does not allow the levels.
const unsharpLevels_t* sharedUnsharpLevels(int threads);

struct _unsharpMaskThreadParams_t {
    int64_t first = 0;               // pixel indices
    int64_t last = 0;
    const float* src = nullptr;      // interleaved RGB HDR image
    int16_t* plane = nullptr;        // detail plane
    uint16_t* copy = nullptr;        // optional unblurred luminance
    const unsharpLevels_t* levels = nullptr; // optional: lookup instead of pow, same result
};

void _bilateral(_bilateral_threadParams_t* p);
void _bilateralRGB(_bilateral_threadParams_t* p);
void _bilateral_f(_bilateral_f_threadParams_t* p);
void _separableConvolution3(_separableConvolution3_threadParams_t* p);
void _median(_median_threadParams_t* p);
void _sampleTargetBalance(_sampleTargetBalance_threadParams_t* p);

// Detail plane: 2.5 x (gamma luminance - its recursive blur), signed 16-bit.
// sizeWidth/sizeHeight only set the blur radius.
void unsharpMask(int sizeWidth, int sizeHeight, const float* src, int16_t* plane, uint16_t* copy,
                 int width, double strength, int height, bool extend);
// phase 0: luminance into plane (and copy); phase 1: difference to the blur.
void _unsharpMask(int phase, _unsharpMaskThreadParams_t* p);

// Stretches 255*black .. 255*white to 0..255 in place.
void applyLevels8(uint8_t* buffer, int count, double black, double white);
