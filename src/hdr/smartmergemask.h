// Smart Merge masks: one smoothed 16-bit luminance map per input photo.
#pragma once

#include <cstdint>

class generateHDRworker;

// Fills mask (project width x height values, allocated by the caller) from
// the photo's merge input (temporary-file slot 0): (54 R + 183 G + 19 B) >> 8,
// then an edge-preserving smoothing along rows and columns. False when the
// input cannot be read; the mask is then left partly written.
bool makeSmartMergeMask(generateHDRworker* worker, uint16_t* mask, int photoIdx);
