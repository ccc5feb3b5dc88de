// The preparation stage of HDR generation and the preprocessing of the float
// image: per-photo weight tables and ranges, the choice of the response
// curve, normalisation with the first tone curve, and the histogram figures
// the tone mapping reads (hdrMedian, lcCorrection).
#pragma once

#include <cstdint>

class generateHDRworker;

// The body of generateHDR_prepare without the signal: false when no photo is
// in use for True HDR or Smart Merge (nothing prepared).
bool prepareHdrGeneration(generateHDRworker* worker);

struct _applyResponseCurve_threadParams_t {
    int* histogram = nullptr; // bins counters owned by the strip
    int bins = 0;
    float* image = nullptr;
    float minimum = 0.0f;
    float maximum = 1.0f;
    int mode = 0;
    int selectivity = 0;
    int64_t first = 0;
    int64_t end = 0;
};

struct _LDRenhancementPreprocess_threadParams_t {
    const uint16_t* source = nullptr;
    float* destination = nullptr;
    int64_t first = 0;
    int64_t end = 0;
    int progressPeriod = 1;
    bool curve = false;
};

// Normalises the project's float image by minimum .. maximum, applies the
// tone curve of the merge method and adds the luminance histogram of the
// result into histogram (bins counters, may be null when bins < 1).
void applyResponseCurve(generateHDRworker* worker, int* histogram, int bins, int mode, float minimum,
                        float maximum);
void _applyResponseCurve(_applyResponseCurve_threadParams_t* p);
// hdrMedian and lcCorrection of the project from a luminance histogram of
// its full-size image.
void evaluateHistogram(generateHDRworker* worker, const int* histogram, int bins);
// The first photo in use, read from its slot 0, into the float image as
// value / 65535. False when nothing could be read.
bool LDRenhancementPreprocess(generateHDRworker* worker);
void _LDRenhancementPreprocess(_LDRenhancementPreprocess_threadParams_t* p);
