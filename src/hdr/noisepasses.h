// Parallel pixel passes of the noise filter: the luma-chroma conversion of
// the project's float image and the four per-thread passes of one level of
// the a-trous wavelet shrinkage.
#pragma once

#include <cstdint>

class processingProject;

struct _waveletDenoise_threadParams_t {
    int64_t first = 0; // first row, column or pixel of the range
    int64_t end = 0;   // exclusive
    int64_t width = 0;
    int64_t height = 0;
    // [0] the interleaved RGB image, [1] and [2] work planes of width x height,
    // [3] this thread's line buffer of max(width, height) floats.
    float* planes[4] = {};
    int32_t channel = 0;
    int32_t source = 0; // 0 the image's channel, else plane 1 or 2
    int32_t target = 1; // plane 1 or 2
    int64_t step = 1;   // 2^level
    float threshold = 0.0f;
};

// In place over level 0 of project->hdrImage, on getThreadCount(batchActive)
// ranges. sqrtDomain filters the square roots of the channels.
void toYCbCr(processingProject* project, bool sqrtDomain);
void fromYCbCr(processingProject* project, bool sqrtDomain);
// Range bodies of the two colour passes (pixels first..end-1).
void _toYCbCr(float* image, int64_t first, int64_t end, bool sqrtDomain);
void _fromYCbCr(float* image, int64_t first, int64_t end, bool sqrtDomain);

// Smooths rows first..end-1 of the source into the target plane.
void _waveletDenoiseRows(_waveletDenoise_threadParams_t* p);
// Smooths columns first..end-1 of the target plane vertically, in place.
void _waveletDenoiseColumns(_waveletDenoise_threadParams_t* p);
// Soft-shrinks the level's detail (source - target) of pixels first..end-1
// into the image's channel.
void _waveletDenoiseDetail(_waveletDenoise_threadParams_t* p);
// Adds the coarsest smoothed plane to the image's channel.
void _waveletDenoiseResidual(_waveletDenoise_threadParams_t* p);
