// Tables of the HDR merge: response polynomial, True HDR selectivity weights,
// exposure edge tables, output colour-space primaries, the Smart Merge window
// and the per-pixel inconsistency of a bracket. Tables hold 65536 doubles,
// one per 16-bit code; x means code / 65535.
#pragma once

#include <cstdint>

class processingProject;

// Polynomial c0 + c1 x + ... over x = code / 65535; the first `count`
// coefficients are defined.
struct responseCurve_t {
    double coefficients[20] = {};
    int32_t count = 0;
};

// With a record: writes the default polynomial into it. Without one: fills
// project->defaultResponse with it.
void standardResponseCurve(processingProject* project, responseCurve_t* record);
// True HDR weight table of one photo; selectivity 0..3, other values leave
// the table unchanged. minw / maxw cut the dark / bright end.
void makeSelectivityWeights(processingProject* project, double* table, int selectivity, double minw, double maxw);
// Under-exposure (underSide) or over-exposure edge table.
void makeEdgeTable(double* table, bool underSide);
// Primaries (red x, y, green x, y, blue x, y, white x, y) and gamma of an HDR
// output colour space; sRGB for unknown indexes. Nothing when primaries is null.
void getColorSpacePrimaries(processingProject* project, int index, double* primaries, double* gamma);
// Smart Merge weight table of one photo; centre 0..65535.
void makeTriangleWindow(processingProject* project, double* table, int centre, double gain, double lowCut,
                        double highCut);
// How much the used photos disagree at one pixel, 0..1. R, G, B and exposure
// hold one entry per photo of the project's list.
double pixelInconsistency(processingProject* project, const uint16_t* R, const uint16_t* G, const uint16_t* B,
                          const double* exposure, const double* Rt, const double* Gt, const double* Bt);
