// Automatic crop after lens correction: the rectangle of the corrected image
// whose pixels come from inside the source photo.
#pragma once

#include <cstdint>

#include "lens/lenscalib.h"

class processingProject;

struct _getCropRectParams_t {
    processingProject* project = nullptr;
    const lensCalibData_t* calib = nullptr;
    double radiusScale = 0.0;
    double centerX = 0.5, centerY = 0.5;
    int32_t left = 0, top = 0, right = 0, bottom = 0;
    int32_t xFrom = 0, xTo = 0;
    int32_t yFrom = 0, yTo = 0;
    bool nearSide = true;
    int32_t step = -1;
};

void scanCropColumns(_getCropRectParams_t* p);
void scanCropRows(_getCropRectParams_t* p);

// Always writes all four results: an inclusive rectangle in full-size pixels,
// the full frame when the correction needs none or would leave less than
// half the width or height.
void getCropRect(processingProject*& project, const lensCalibData_t* calib, int* left, int* top, int* right,
                 int* bottom, double centerX, double centerY);
