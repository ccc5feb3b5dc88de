// The lens correction engine: the band kernel and the worker that corrects
// every photo of a project (distortion, chromatic aberration, vignetting,
// defringe) and optionally crops them all to one rectangle.
#pragma once

#include <QObject>

#include <cstdint>

#include "lens/lenscalib.h"

class processingProject;

constexpr int lensCorrectionMaxPhotos = 200;

struct _lensCorrection_threadParams_t {
    int32_t width = 0, height = 0;
    int32_t yFrom = 0, yTo = 0;
    const uint16_t* src = nullptr;
    uint16_t* dst = nullptr;
    const uint16_t* edges = nullptr;
    const double* hueTable = nullptr;
    double defringeStrength = 2.0;
    int32_t hueTableStepsPerDegree = 100;
    int32_t centerX = 0, centerY = 0;
    const lensCalibData_t* calib = nullptr;
};

// Corrects rows yFrom..yTo-1 of dst from src; adds 1 to progressCurrent per row.
void _lensCorrection(_lensCorrection_threadParams_t* p);

// The radius normalisation shared by the engine, the automatic crop and the
// preview: r = distance * k, and e for the vignetting radius.
struct lensRadiusScale_t {
    double e = 2.0;
    double k = 0.0;
    double diagonal = 0.0;
};
lensRadiusScale_t lensRadiusScale(int width, int height, const lensCalibData_t* calib);

// Distortion factor A at normalised radius r (1 when off).
double lensDistortionFactor(const lensCalibData_t* calib, double r);

class lensCorrectionWorker : public QObject {
    Q_OBJECT
public:
    lensCorrectionWorker();
    ~lensCorrectionWorker() override;

    int32_t cropLeft = 0;
    int32_t cropRight = 0;
    int32_t cropTop = 0;
    int32_t cropBottom = 0;
    bool autoCrop = false;
    bool strongerTowardsEdges = false;
    processingProject* project = nullptr;
    double lcCenterX = 0.5;
    double lcCenterY = 0.5;
    lensCalibData_t* calibData[lensCorrectionMaxPhotos] = {};
    double* hueTable = nullptr;
    int32_t hueTableStepsPerDegree = 100;
    double defringeStrength = 2.0;

    // Set by doCorrection: true when every photo was corrected and written.
    // On failure every photo is back as it was before the run.
    bool success = false;

public slots:
    // Emits finished() exactly once, whatever the outcome.
    void doCorrection();

signals:
    void finished();

private:
    bool run();
};

// Test hook: the next destination allocations of doCorrection fail.
void setLensCorrectionAllocFailureForTests(bool fail);
