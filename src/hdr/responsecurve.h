// Response-curve estimation of True HDR: pixel sampling on the previews, the
// grid search of the curve polynomial and the per-photo exposure correction.
#pragma once

#include <cstdint>

#include "hdr/mergetables.h"

class generateHDRworker;
class processingProject;

// Which step settled the project's curves the last time.
enum curveSettlePath_t : int {
    curveSettledUnknown = 0,
    curveSettledIdentity = 1,
    curveSettledStandard = 2,
    curveSettledEstimation = 3,
};

// Marks the project's curves as settled by path; remembers the curves and
// exposure corrections so that a later run can tell they are still its own.
void markCurvesSettled(processingProject* project, curveSettlePath_t path);
// True when curvesSettled is set, the estimation set it, and the curves and
// corrections are still the ones it left.
bool curvesSettledByEstimation(processingProject* project);

// The True HDR estimation: leaves the three curve tables, every photo's
// mergeOffset and the settled flag set. Returns at once when an estimation
// already settled the curves.
void recoverResponseCurve(generateHDRworker* worker);

// Up to `wanted` sample rows of photoCount bytes (8-bit luminance per photo)
// from well spread, consistent preview pixels; the row count, or 0.
int selectPixels(generateHDRworker* worker, int photoCount, int wanted, uint8_t* samples);

// Grid search around the starting polynomial in curve; overwrites it with the
// best trial. threads 0 takes getThreadCount(0); the result does not depend
// on the thread count.
void fitResponseCurve(const double* exposures, int levels, const uint8_t* samples, int sampleCount, int photoCount,
                      const uint8_t* useFlags, double scale, responseCurve_t* curve, int coefficientCount,
                      int threads = 0);

// Every photo's mergeOffset from the fitted curve, relative to photo ref.
void evlFix(generateHDRworker* worker, const uint8_t* useFlags, const responseCurve_t* curve, int coefficientCount,
            int ref);
