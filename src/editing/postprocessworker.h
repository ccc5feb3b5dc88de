// The post-processing step: the preparation (the result tone-mapped at full
// resolution into the project's 16-bit result buffer) and the five filters
// that change that buffer's level 0 in place. Each slot runs on a thread of
// its own, sets `done` only when its work completed and always emits
// `finished`.
#pragma once

#include <QObject>

class processingProject;
class mainWindow;

// Filter parameters, copied from the panels on the GUI thread at Apply.
struct postProcessParams_t {
    double opacity = 1.0;
    double sigma = 1.0;
    double amount = 1.0;
    double threshold = 0.0;
    int shape = 0;           // median footprint index 0..11
    double lumSigma = 1.0;
    double lumThreshold = 0.5;
    double colSigma = 3.0;
    // Stored swatch colours, [channel][shadows, midtones, highlights], 0..1.
    double sample[3][3] = {};
    double target[3][3] = {};
};

// The normalised Gaussian table of 64 entries for sigma; returns the radius R
// (the first index whose scaled weight falls below 0.001, else 64).
int gaussianWeights(double sigma, double table[64]);
// The median footprint of a shape index: (2r+1)^2 cells row by row; returns r.
int medianFootprint(int shapeIndex, unsigned char mask[49]);

class postProcessWorker : public QObject {
    Q_OBJECT
public:
    postProcessWorker(processingProject* project, mainWindow* window);

    processingProject* project = nullptr;
    mainWindow* window = nullptr;
    bool done = false;
    postProcessParams_t params;

    // Tests: the next n scratch allocations of the filters fail.
    static void setScratchFaultForTests(int n);

signals:
    void finished();

public slots:
    void prepareForPostProcessing();
    void gaussianBlur();
    void sharpen();
    void medianFilter();
    void bilateralFilter();
    void sampleTargetBalance();

private:
    void convolve(int mode);
};
