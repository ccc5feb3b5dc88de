// The warp of one full-size u16 RGB image, for the apply step and benchmarks.
#pragma once

#include <cstdint>

#include "align/aligntransform.h"

// Inverse mapping with bilinear interpolation: output (x, y) of the base frame
// takes the source at the transformed position; rows cut into strips.
void warpImage16(const uint16_t* src, uint16_t* dst, int width, int height, int type,
                 const alignTransform_t* transform, int strips);
