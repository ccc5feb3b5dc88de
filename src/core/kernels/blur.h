// Blurs of one-channel buffers: the 16.16 fixed-point recursive blur and the
// integer Gaussian of 8-bit masks, with mask growth built on it.
#pragma once

#include <cstdint>

// In place. Needs width >= 2 (narrower rows are left alone). With extend the
// rows are walked 2.5 sigma past each end, wrapping to the other end.
void recursiveBlur16(uint16_t* buf, int width, int height, bool extend, double sigma);

// Separable Gaussian (sd 0.35 * radius, centre weight 256), renormalised at the
// borders. The horizontal pass goes to scratch (same size), the vertical pass
// back into mask. Radius below 1 leaves the mask unchanged.
void gaussianBlurMask(uint8_t* mask, uint8_t* scratch, int width, int height, int radius);

// Blurs with radius trunc(1.3 * radius) and sets every non-zero byte to value.
void expandMask(uint8_t* mask, uint8_t value, uint8_t* scratch, int width, int height, int radius);
