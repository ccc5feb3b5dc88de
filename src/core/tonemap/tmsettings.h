// The tone-mapping settings of one layer: the parameters the panels edit and
// pointers to the tables derived from them.
#pragma once

#include "core/tonemap/selectivecurve.h"

#include <QList>
#include <QPointF>
#include <QString>

#include <cstdint>

struct lut3DData_t; // the loaded 3D LUT, owned with the other tables

constexpr int tmCurveTableSize = 65536;    // u16 per curve table
constexpr int tmHistogramBins = 4096;      // histograms and cumulative histograms
constexpr int tmLutSize = 65536;           // f64 per output LUT
constexpr int tmToneTableSide = 2048;      // tone table is side x side f32
constexpr int tmToneWeightSize = 2048;     // f64
constexpr int tmSatTableSize = 65536;      // f64 per selective-saturation table
constexpr int32_t tmPresetIdNone = -100;

// One tone curve. The list owns its points.
struct toneCurve_t {
    int32_t type = 0;
    QList<QPointF*> points;
    uint8_t isDefault = 0; // untouched straight line: exactly (0, 0) and (1, 1)

    toneCurve_t() = default;
    toneCurve_t(const toneCurve_t& other);
    toneCurve_t& operator=(const toneCurve_t& other);
    ~toneCurve_t();

    void clearPoints();
    // The straight line with isDefault set.
    void setStraight();
    // The points by value, for the curve-table function.
    QList<QPointF> pointValues() const;
};

// Saturation and colour adjustment. The lists own their knee points; copies
// are deep.
struct saturationSettings_t {
    double saturation = 1.0;
    double temperature = 1.0;
    double balance = 1.0;
    double tint = 1.0;
    double hue = 1.0;
    QList<selKneePoints_t*> brightnessSelectivePoints;
    QList<selKneePoints_t*> hueSelectivePoints;
    uint8_t brightnessTableSet = 0;
    uint8_t hueTableSet = 0;
    uint8_t saturationVisible = 0;
    uint8_t colorAdjustVisible = 0;

    saturationSettings_t() = default;
    saturationSettings_t(const saturationSettings_t& other);
    saturationSettings_t& operator=(const saturationSettings_t& other);
    ~saturationSettings_t();
};

// Derived part (precalculated .. lut3D): the tables belong to the project's
// record slot, which allocates and frees them; copies share the pointers and
// the destructor frees none of them. Parameter part: from layer on.
struct tmSettings_t {
    // --- derived part
    uint8_t precalculated = 0;
    uint16_t* curveTableL = nullptr;
    uint16_t* curveTableR = nullptr;
    uint16_t* curveTableG = nullptr;
    uint16_t* curveTableB = nullptr;
    uint32_t* histL = nullptr;
    uint32_t* histR = nullptr;
    uint32_t* histG = nullptr;
    uint32_t* histB = nullptr;
    double* cumHistMean = nullptr;
    double* cumHistR = nullptr;
    double* cumHistG = nullptr;
    double* cumHistB = nullptr;
    double* lutR = nullptr;
    double* lutG = nullptr;
    double* lutB = nullptr;
    double* vignetteTable = nullptr;
    int32_t vignetteTableSize = 0;
    float* toneTable = nullptr;
    double* toneWeightTable = nullptr;
    double wbMultipliers[3] = {0.0, 0.0, 0.0};
    double* hueSatTable = nullptr;
    double* brightnessSatTable = nullptr;
    double colorMatrix[4][4] = {};
    lut3DData_t* lut3D = nullptr;

    // --- parameter part
    int32_t layer = 0;
    int32_t presetId = tmPresetIdNone;
    double layerOpacity = 1.0;
    double sharpness = 0.0;
    toneCurve_t curveL;
    toneCurve_t curveR;
    toneCurve_t curveG;
    toneCurve_t curveB;
    double gamma = 1.0;
    double compression = 1.0;
    uint8_t lcEnabled = 0;
    double lcStrength = 0.0;
    double lcHighlights = 0.0;
    double lcShadows = 0.0;
    double lcBlackness = 0.0;
    double lcMicro = 0.0;
    double lcRange = 0.0;
    double lcDetails = 0.0;
    uint8_t maskEnabled = 0;
    double maskHighlights = 0.0;
    double maskShadows = 0.0;
    uint8_t autoClipping = 0;
    double blackPoint = 0.0;
    double whitePoint = 0.0;
    double blackClipped = 0.0;
    double whiteClipped = 0.0;
    double blackPointValue = 0.0;
    double whitePointValue = 1.0;
    saturationSettings_t color;
    double vigRoundness = 0.0;
    double vigAmount = 0.0;
    double vigSmoothness = 1.0;
    double vigSize = 1.0;
    uint8_t vignetteVisible = 0;
    double vigCenterX = 0.5;
    double vigCenterY = 0.5;
    uint8_t lutVisible = 0;
    QString lutFilePath;   // relative to the "3dLUT-imports" folder
    QString lutLoadedPath; // lutFilePath whose LUT is in lut3D; empty when none
    QString lutTitle;
    double lutOpacity = 1.0;

    tmSettings_t() = default;
    tmSettings_t(const tmSettings_t& other) = default;
    // The whole record: the target then shares the source's tables (it
    // neither allocates nor frees any) and takes its layer, preset id and
    // opacity. Point lists are copied deeply, so each record still owns its
    // points. copyTmSettings is the copy that keeps the target's slot.
    tmSettings_t& operator=(const tmSettings_t& source);
};

// The state of a project record slot before its tables exist: derived part
// zeroed (pointers forgotten, not freed), the given layer, no preset, empty
// curve and knee-point lists; the other parameters keep their values.
void initTmSettings(tmSettings_t* s, int layer);

// Allocates the record's fixed-size tables zero-filled (all but the vignette
// table, which waits for the working size), freeing any held before. On a
// failed allocation frees the partial set, logs and returns false.
bool allocTmSettingsTables(tmSettings_t* s);
// Replaces the vignette table by size zero-filled entries; false (table gone,
// size 0) when it cannot be allocated.
bool allocTmVignetteTable(tmSettings_t* s, int size);
// Frees every table the record holds (the vignette table included) and
// clears precalculated. Only the project's own record slots call this.
void freeTmSettingsTables(tmSettings_t* s);

// The engine's neutral parameters: compression and gamma 1, colour sliders 1,
// straight curves, no vignette, local contrast, mask and clipping off. The
// derived part, layer, presetId and layerOpacity stay.
void setNeutralTmSettings(tmSettings_t* s);

// Defaults applied before a settings file is parsed into the record; silent
// also zeroes the derived part (pointers forgotten) and sets layer and
// presetId -1 and layerOpacity 1.
void prepareTmSettingsForParse(tmSettings_t* s, bool silent);

// Copies the parameter part of source into target, keeping target's layer and
// derived part (table pointers), then empties target's lutLoadedPath and
// clears its precalculated. Point lists are copied deeply.
void copyTmSettings(tmSettings_t* target, const tmSettings_t* source);
