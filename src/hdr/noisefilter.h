// The noise filter of the float image: five-level wavelet shrinkage of the
// square-root luma-chroma channels plus an edge-preserving chroma smoothing.
#pragma once

#include <cstdint>

class generateHDRworker;

// The body of generateHDRworker::noiseFiltering.
void noiseFilterImage(generateHDRworker* worker);

// One channel's shrinkage. workspace: the interleaved image and two planes of
// width x height floats. softness is the factor of the softness table.
// False when the line buffers cannot be allocated (channel untouched).
bool waveletDenoise(float* workspace[3], int channel, int64_t width, int64_t height, double sigma,
                    double softness);

// Threshold of a level relative to sigma: 0.8 x exp(-2.6 s^2 (sqrt(L + 1) - 1)).
float waveletLevelThreshold(double sigma, double softness, int level);
// Softness 1..10 to its factor (clamped).
double noiseSoftnessFactor(int softness);
// Sigma of the shrinkage for the worker's settings, photos and image.
double noiseSigma(generateHDRworker* worker);
