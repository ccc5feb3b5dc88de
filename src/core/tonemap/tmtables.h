// Tables derived from the tone-mapping settings of one layer, so that the
// per-pixel kernel only looks values up: output LUTs, the mask tone table and
// its weights, the vignette gains, the white-balance multipliers and the
// colour matrix.
#pragma once

#include "core/tonemap/tmsettings.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

class processingProject;

// Bodies of the parallel builders, one record per range.
struct _generateTmLUTs_threadParams_t {
    int32_t mode = 0; // 0 red, 1 green, 2 blue
    double* lut = nullptr;
    double power = 1.0;
    int32_t size = 65536;
    int32_t first = 0;
    int32_t end = 0;
    const uint16_t* curveL = nullptr;
    const uint16_t* curveR = nullptr;
    const uint16_t* curveG = nullptr;
    const uint16_t* curveB = nullptr;
};

struct _generateTMtable_threadParams_t {
    float* table = nullptr;
    const double* logA = nullptr; // shared by every range
    const double* logB = nullptr;
    double strength = 0.0;
    int32_t first = 0;
    int32_t end = 0;
    int32_t n = 2048;
};

// The mask tone table by formula: row i of n (the mask level) raises
// v = (j + 1) / (n + 1) to the row's power in the upper half of the rows and
// gives 1 - (1 - v) to that power in the lower half. The builder and the
// view pass's check of a built table share these.
inline double toneTableStrength(const tmSettings_t* s)
{
    return 0.6 * std::max(s->maskHighlights, s->maskShadows);
}
inline bool toneTableUpperRow(int row, int n)
{
    return double(row) / double(n) >= 0.5;
}
inline double toneTableRowPower(int row, int n, double strength)
{
    const double x = double(row) / double(n);
    return std::pow(10.0, std::fabs(2.0 * x - 1.0) * strength);
}
// ln v for an upper row, ln(1 - v) for a lower one.
inline double toneTableLog(int col, int n, bool upper)
{
    const double v = double(col + 1) / double(n + 1);
    return upper ? std::log(v) : std::log(1.0 - v);
}
inline float toneTableEntry(double log, double power, bool upper)
{
    return upper ? float(std::exp(log * power)) : float(1.0 - std::exp(log * power));
}

void _generateTmLUTs(_generateTmLUTs_threadParams_t* p);
void _generateTMtable(_generateTMtable_threadParams_t* p);

// Builders; each fills one table of the record (see tmSettings_t).
void generateTmLUTs(processingProject* project, tmSettings_t* s, int mode);
void generateTMtable(processingProject* project, tmSettings_t* s);
void generateToneWeightTable(processingProject* project, tmSettings_t* s);
// Sized for the project's working size; the table is (re)allocated when the
// record holds fewer entries than that.
void generateVignetteTable(processingProject* project, tmSettings_t* s);
void updateWhiteBalance(processingProject* project, tmSettings_t* s);
void updateColorMatrix(processingProject* project, tmSettings_t* s);

void calcColorMatrix(tmSettings_t* s);
// c = b x a, row-major 4 x 4; c may be a or b.
void multiplyMatrix4(const double a[4][4], const double b[4][4], double c[4][4]);
// Temperature (0..2, 1 = 6500 K) and tint (0..2) sliders to red, green, blue
// multipliers (blue 1) and/or the temperature in kelvin; either output may
// be null.
void temperatureToMultipliers(double* multipliers, int* kelvin, double temperature, double tint);
// The temperature and tint sliders that make the sample (R, G, B) neutral.
void estimateTemperature(const double sample[3], double* temperature, double* tint);

// Makes a record renderable in one call: curves with fewer than two points
// become straight, every table is built from the parameters (the vignette
// table allocated when missing, the 3D LUT loaded when its path changed)
// and precalculated is set.
void precalculateTmSettings(processingProject* project, tmSettings_t* s);
