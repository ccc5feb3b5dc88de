// Full-size tone mapping of every shown layer into the project's 16-bit
// result buffer (level 0 of image16), the layer merge, and the user logo.
#pragma once

#include <cstdint>

class processingProject;

struct mergeLayers_threadParams_t {
    int64_t pixelCount = 0;
    int64_t first = 0;
    int64_t end = 0;
    int32_t layer = 0;                   // 0 in the final merge
    const uint16_t* source = nullptr;    // the render of `layer`
    const uint16_t* accumulated = nullptr; // final merge only
    uint16_t* destination = nullptr;
    const uint8_t* masks[10] = {};       // layers in use and shown; [0] unused
    double opacities[10] = {};
};

void mergeLayers(mergeLayers_threadParams_t* p);

// Renders layer 0 (and in layers mode every shown layer, merged through its
// mask). False, with nothing rendered, when the result buffer is missing or
// the accumulation buffer cannot be allocated.
bool toneMapFullImage(processingProject* project);

// Stamps the logo of the "UserLogo" settings onto a 16-bit RGB buffer at
// location 0..8; false (nothing drawn) when the logo cannot be read.
bool drawUserLogo(processingProject* project, uint16_t* buffer, int width, int height, int location);
