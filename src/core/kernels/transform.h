// Rotations, mirrors, crops, shifts and the free transform of the crop tool.
// Every member writes its output into job.scratch and copies it back over
// job.image, which must be large enough for the result.
//
// Modes: 0 quarter turn counter-clockwise, 1 half turn, 2 quarter turn
// clockwise, 3 mirror left to right, 4 mirror top to bottom, 5 crop at
// (offsetX, offsetY), 6 free transform (params, sin/cos of the angle,
// bilinear), 7 shift by (offsetX, offsetY) inside an image of the output size
// (samples whose source lies outside are left as scratch held them).
// Source width and height are read by modes 5 and 6 only.
#pragma once

#include "core/kernels/transformparams.h"

#include <cstdint>

struct transformJob_t {
    int offsetY = 0;
    transformParams_t params;
    void* image = nullptr;    // uint16_t or uint8_t samples, by member
    void* scratch = nullptr;
};

struct transformJobFloat_t {
    int offsetX = 0;
    int offsetY = 0;
    transformParams_t params;
    float* image = nullptr;   // three interleaved channels
    float* scratch = nullptr; // one channel of width x height
};

void transformImage16Mono(int mode, int width, int height, int sourceWidth, int sourceHeight,
                          int offsetX, double sinTheta, double cosTheta, transformJob_t job);
void transformImage16(int mode, int width, int height, int sourceWidth, int sourceHeight,
                      int offsetX, double sinTheta, double cosTheta, transformJob_t job);
// Transforms one channel (0, 1 or 2) of a three-channel float image; the
// other two channels are left alone.
void transformImageFloat(int channel, int mode, int width, int height, int sourceWidth,
                         int sourceHeight, double sinTheta, double cosTheta, transformJobFloat_t job);
void transformImage8(int mode, int width, int height, int sourceWidth, int sourceHeight,
                     int offsetX, double sinTheta, double cosTheta, transformJob_t job);
