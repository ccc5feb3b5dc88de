// Sobel gradient magnitude maps into a one-channel 16-bit plane.
#pragma once

#include <cstdint>

// src: interleaved 16-bit RGB. radialWeight (the "stronger towards edges"
// flag): magnitudes scaled by the cubed distance from the centre.
void sobelEdgeMap(const uint16_t* src, uint16_t* dst, int width, int height, bool radialWeight);
// src: one channel read at 32 times its scale (2048 counts as 1.0).
void sobelEdgeMapLC(const uint16_t* src, uint16_t* dst, int width, int height);
