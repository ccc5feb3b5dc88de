// Box-average reduction of interleaved three-channel images into 16-bit RGB.
// The destination holds ceil(width / factor) x ceil(height / factor) pixels.
#pragma once

#include <cstdint>

void downsampleImage16(int factor, int width, int height, const uint16_t* src, uint16_t* dst);

// With xyY the source holds chromaticity x, y and luminance Y, converted to
// linear sRGB; every sample is multiplied by scale before averaging and the
// average by 65535.
void downsampleFloatImage(int factor, bool xyY, int width, int height, const float* src,
                          uint16_t* dst, double scale);
