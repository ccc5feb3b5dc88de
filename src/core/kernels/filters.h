// Filter kernels: strip bodies of the post-processing filters, the bilateral
// smoothing of masks and chroma, the local-contrast detail plane and the
// output levels. Each body works on one strip record; callers run one record
// per strip through runStrips() and wait for all of them.
#pragma once

#include <cstdint>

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

struct _unsharpMaskThreadParams_t {
    int64_t first = 0;               // pixel indices
    int64_t last = 0;
    const float* src = nullptr;      // interleaved RGB HDR image
    int16_t* plane = nullptr;        // detail plane
    uint16_t* copy = nullptr;        // optional unblurred luminance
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
