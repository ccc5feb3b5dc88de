/*
 * Holds the lifecycle helpers for a tone-mapping settings record. The record has user values
 * (curves, colour, vignette, LUT path) and a derived part (calloc'd tables, the precalculated
 * flag, multipliers, colour matrix, lut3D). toneCurve_t and saturationSettings_t own
 * heap-allocated point lists and deep-copy them on copy. initTmSettings forgets derived pointers
 * without freeing them, so it suits storage that has no tables yet. allocTmSettingsTables and
 * freeTmSettingsTables then manage those tables. copyTmSettings moves only user values and forces
 * recalculation. tmSettings_t::operator= also copies the derived pointers, so both records then
 * refer to the same tables.
 */
#include "core/tonemap/tmsettings.h"

#include "app/log.h"
#include "app/kneepoints.h"
#include "app/textutil.h"

#include <cstdlib>
#include <cstring>

namespace {

// Deletes every pointed-to point, then empties the list, so the list holds no dangling pointers
// afterwards.
void freePoints(QList<QPointF*>& list)
{
    qDeleteAll(list);
    list.clear();
}

// Allocates a fresh QPointF for each entry, in the same order. The caller owns the returned
// pointers and must release them, for example with freePoints.
QList<QPointF*> clonePoints(const QList<QPointF*>& list)
{
    QList<QPointF*> copy;
    copy.reserve(list.size());
    for (const QPointF* p : list)
        copy.append(new QPointF(*p));
    return copy;
}

// Same as clonePoints but copy-constructs each selKneePoints_t, so the copy shares no knee-point
// objects with the source.
QList<selKneePoints_t*> cloneKneePoints(const QList<selKneePoints_t*>& list)
{
    QList<selKneePoints_t*> copy;
    copy.reserve(list.size());
    for (const selKneePoints_t* p : list)
        copy.append(new selKneePoints_t(*p));
    return copy;
}

// Forgets the table pointers and zeroes the derived values; frees nothing.
void zeroDerivedPart(tmSettings_t* s)
{
    s->precalculated = 0;
    s->curveTableL = s->curveTableR = s->curveTableG = s->curveTableB = nullptr;
    s->histL = s->histR = s->histG = s->histB = nullptr;
    s->cumHistMean = s->cumHistR = s->cumHistG = s->cumHistB = nullptr;
    s->lutR = s->lutG = s->lutB = nullptr;
    s->vignetteTable = nullptr;
    s->vignetteTableSize = 0;
    s->toneTable = nullptr;
    s->toneWeightTable = nullptr;
    std::memset(s->wbMultipliers, 0, sizeof(s->wbMultipliers));
    s->hueSatTable = nullptr;
    s->brightnessSatTable = nullptr;
    std::memset(s->colorMatrix, 0, sizeof(s->colorMatrix));
    s->lut3D = nullptr;
}

template <typename T>
bool allocTable(T*& table, size_t count)
{
    // calloc zero-fills the table. On failure the field is left as nullptr, which the caller
    // checks through the return value.
    table = static_cast<T*>(std::calloc(count, sizeof(T)));
    return table != nullptr;
}

template <typename T>
void freeTable(T*& table)
{
    // std::free(nullptr) does nothing. Because the field is reset to nullptr here, freeing the
    // same field again later has no effect.
    std::free(table);
    table = nullptr;
}

} // namespace

// ---------------------------------------------------------------- toneCurve_t

toneCurve_t::toneCurve_t(const toneCurve_t& other)
    : type(other.type), points(clonePoints(other.points)), isDefault(other.isDefault)
{
}

toneCurve_t& toneCurve_t::operator=(const toneCurve_t& other)
{
    if (this == &other)
        return *this;
    type = other.type;
    // The new points are cloned before the old ones are freed, so the object keeps its old points
    // if an allocation throws.
    QList<QPointF*> copy = clonePoints(other.points);
    freePoints(points);
    points = copy;
    isDefault = other.isDefault;
    return *this;
}

toneCurve_t::~toneCurve_t()
{
    freePoints(points);
}

// Leaves isDefault unchanged and the list empty, not straight. setStraight is what produces a
// usable identity curve.
void toneCurve_t::clearPoints()
{
    freePoints(points);
}

// Replaces any points with the identity curve, two endpoints (0,0) and (1,1), and marks the curve
// as default.
void toneCurve_t::setStraight()
{
    freePoints(points);
    points.append(new QPointF(0.0, 0.0));
    points.append(new QPointF(1.0, 1.0));
    isDefault = 1;
}

// Returns value copies so callers never hold pointers owned by the curve.
QList<QPointF> toneCurve_t::pointValues() const
{
    QList<QPointF> values;
    values.reserve(points.size());
    for (const QPointF* p : points)
        values.append(*p);
    return values;
}

// ------------------------------------------------------- saturationSettings_t

saturationSettings_t::saturationSettings_t(const saturationSettings_t& other)
    : saturation(other.saturation), temperature(other.temperature), balance(other.balance), tint(other.tint),
      hue(other.hue), brightnessSelectivePoints(cloneKneePoints(other.brightnessSelectivePoints)),
      hueSelectivePoints(cloneKneePoints(other.hueSelectivePoints)), brightnessTableSet(other.brightnessTableSet),
      hueTableSet(other.hueTableSet), saturationVisible(other.saturationVisible),
      colorAdjustVisible(other.colorAdjustVisible)
{
}

saturationSettings_t& saturationSettings_t::operator=(const saturationSettings_t& other)
{
    if (this == &other)
        return *this;
    saturation = other.saturation;
    temperature = other.temperature;
    balance = other.balance;
    tint = other.tint;
    hue = other.hue;
    // Both lists are cloned before either old list is freed, following the same ordering as
    // toneCurve_t::operator=.
    QList<selKneePoints_t*> brightness = cloneKneePoints(other.brightnessSelectivePoints);
    QList<selKneePoints_t*> hues = cloneKneePoints(other.hueSelectivePoints);
    freeKneePoints(brightnessSelectivePoints);
    freeKneePoints(hueSelectivePoints);
    brightnessSelectivePoints = brightness;
    hueSelectivePoints = hues;
    brightnessTableSet = other.brightnessTableSet;
    hueTableSet = other.hueTableSet;
    saturationVisible = other.saturationVisible;
    colorAdjustVisible = other.colorAdjustVisible;
    return *this;
}

saturationSettings_t::~saturationSettings_t()
{
    freeKneePoints(brightnessSelectivePoints);
    freeKneePoints(hueSelectivePoints);
}

// --------------------------------------------------------------- tmSettings_t

void initTmSettings(tmSettings_t* s, int layer)
{
    // Derived pointers are forgotten, not freed, so any tables already allocated must be released
    // with freeTmSettingsTables before calling this. The curves and knee lists do get their points
    // freed.
    zeroDerivedPart(s);
    s->layer = layer;
    s->presetId = tmPresetIdNone;
    s->curveL.clearPoints();
    s->curveR.clearPoints();
    s->curveG.clearPoints();
    s->curveB.clearPoints();
    freeKneePoints(s->color.brightnessSelectivePoints);
    freeKneePoints(s->color.hueSelectivePoints);
}

bool allocTmSettingsTables(tmSettings_t* s)
{
    // Freeing first lets a repeated call replace the tables instead of stacking allocations.
    freeTmSettingsTables(s);
    // The && chain stops at the first failed allocation, leaving every later table null. The
    // cleanup at 186 then frees the ones that did succeed. The vignette table is not allocated
    // here; see allocTmVignetteTable.
    bool ok = allocTable(s->curveTableL, tmCurveTableSize) && allocTable(s->curveTableR, tmCurveTableSize)
              && allocTable(s->curveTableG, tmCurveTableSize) && allocTable(s->curveTableB, tmCurveTableSize)
              && allocTable(s->histL, tmHistogramBins) && allocTable(s->histR, tmHistogramBins)
              && allocTable(s->histG, tmHistogramBins) && allocTable(s->histB, tmHistogramBins)
              && allocTable(s->cumHistMean, tmHistogramBins) && allocTable(s->cumHistR, tmHistogramBins)
              && allocTable(s->cumHistG, tmHistogramBins) && allocTable(s->cumHistB, tmHistogramBins)
              && allocTable(s->lutR, tmLutSize) && allocTable(s->lutG, tmLutSize) && allocTable(s->lutB, tmLutSize)
              && allocTable(s->toneTable, size_t(tmToneTableSide) * tmToneTableSide)
              && allocTable(s->toneWeightTable, tmToneWeightSize) && allocTable(s->hueSatTable, tmSatTableSize)
              && allocTable(s->brightnessSatTable, tmSatTableSize);
    // On failure every table is freed, so the caller never sees a half-allocated set.
    if (!ok) {
        freeTmSettingsTables(s);
        logMessage("%s: failed to allocate memory\n", "allocTmSettingsTables");
    }
    return ok;
}

bool allocTmVignetteTable(tmSettings_t* s, int size)
{
    // The old table is always released first. For size 0 or negative, the result is false with a
    // null table and a size of 0.
    freeTable(s->vignetteTable);
    s->vignetteTableSize = 0;
    if (size <= 0)
        return false;
    if (!allocTable(s->vignetteTable, size_t(size))) {
        logMessage("%s: failed to allocate memory\n", "allocTmVignetteTable");
        return false;
    }
    // The size is recorded only after a successful allocation. For example, size 256 gives 256
    // zeroed entries and vignetteTableSize 256.
    s->vignetteTableSize = size;
    return true;
}

// Frees every calloc'd table, including the vignette table, and clears precalculated so derived
// values must be rebuilt. wbMultipliers, colorMatrix and lut3D are not touched here.
void freeTmSettingsTables(tmSettings_t* s)
{
    freeTable(s->curveTableL);
    freeTable(s->curveTableR);
    freeTable(s->curveTableG);
    freeTable(s->curveTableB);
    freeTable(s->histL);
    freeTable(s->histR);
    freeTable(s->histG);
    freeTable(s->histB);
    freeTable(s->cumHistMean);
    freeTable(s->cumHistR);
    freeTable(s->cumHistG);
    freeTable(s->cumHistB);
    freeTable(s->lutR);
    freeTable(s->lutG);
    freeTable(s->lutB);
    freeTable(s->vignetteTable);
    s->vignetteTableSize = 0;
    freeTable(s->toneTable);
    freeTable(s->toneWeightTable);
    freeTable(s->hueSatTable);
    freeTable(s->brightnessSatTable);
    s->precalculated = 0;
}

// Sets user values to a no-op state: straight curves, unit gamma, compression and colour factors,
// no clipping, and a vignette centred at (0.5, 0.5) with zero amount. The lc and mask strengths
// and the LUT fields keep their old values; only their enable flags are cleared.
void setNeutralTmSettings(tmSettings_t* s)
{
    s->sharpness = 0.0;
    s->curveL.setStraight();
    s->curveR.setStraight();
    s->curveG.setStraight();
    s->curveB.setStraight();
    s->gamma = 1.0;
    s->compression = 1.0;
    s->lcEnabled = 0;
    s->maskEnabled = 0;
    s->autoClipping = 0;
    s->blackPoint = 0.0;
    s->whitePoint = 0.0;
    s->blackClipped = 0.0;
    s->whiteClipped = 0.0;
    s->blackPointValue = 0.0;
    s->whitePointValue = 1.0;
    s->color.saturation = 1.0;
    s->color.temperature = 1.0;
    s->color.balance = 1.0;
    s->color.tint = 1.0;
    s->color.hue = 1.0;
    s->vigRoundness = 0.0;
    s->vigAmount = 0.0;
    s->vigSmoothness = 1.0;
    s->vigSize = 1.0;
    s->vigCenterX = 0.5;
    s->vigCenterY = 0.5;
}

// Resets the vignette and LUT defaults before parsing, so keys absent from the parsed input keep
// neutral values.
void prepareTmSettingsForParse(tmSettings_t* s, bool silent)
{
    s->vigSmoothness = 1.0;
    s->vigSize = 1.0;
    s->vigRoundness = 0.0;
    s->vigAmount = 0.0;
    s->vigCenterX = 0.5;
    s->vigCenterY = 0.5;
    s->lutOpacity = 1.0;
    s->lutFilePath.clear();
    // In silent mode the derived pointers are also forgotten without freeing, and layer and
    // presetId become -1.
    if (silent) {
        zeroDerivedPart(s);
        s->layer = -1;
        s->presetId = -1;
        s->layerOpacity = 1.0;
    }
}

void copyTmSettings(tmSettings_t* target, const tmSettings_t* source)
{
    // Field by field: the derived part and layer of target are never touched.
    if (target != source) {
        target->presetId = source->presetId;
        target->layerOpacity = source->layerOpacity;
        target->sharpness = source->sharpness;
        target->curveL = source->curveL;
        target->curveR = source->curveR;
        target->curveG = source->curveG;
        target->curveB = source->curveB;
        target->gamma = source->gamma;
        target->compression = source->compression;
        target->lcEnabled = source->lcEnabled;
        target->lcStrength = source->lcStrength;
        target->lcHighlights = source->lcHighlights;
        target->lcShadows = source->lcShadows;
        target->lcBlackness = source->lcBlackness;
        target->lcMicro = source->lcMicro;
        target->lcRange = source->lcRange;
        target->lcDetails = source->lcDetails;
        target->maskEnabled = source->maskEnabled;
        target->maskHighlights = source->maskHighlights;
        target->maskShadows = source->maskShadows;
        target->autoClipping = source->autoClipping;
        target->blackPoint = source->blackPoint;
        target->whitePoint = source->whitePoint;
        target->blackClipped = source->blackClipped;
        target->whiteClipped = source->whiteClipped;
        target->blackPointValue = source->blackPointValue;
        target->whitePointValue = source->whitePointValue;
        target->color = source->color;
        target->vigRoundness = source->vigRoundness;
        target->vigAmount = source->vigAmount;
        target->vigSmoothness = source->vigSmoothness;
        target->vigSize = source->vigSize;
        target->vignetteVisible = source->vignetteVisible;
        target->vigCenterX = source->vigCenterX;
        target->vigCenterY = source->vigCenterY;
        target->lutVisible = source->lutVisible;
        target->lutFilePath = source->lutFilePath;
        target->lutTitle = source->lutTitle;
        target->lutOpacity = source->lutOpacity;
    }
    // The target's LUT must be loaded again for the copied path.
    target->lutLoadedPath.clear();
    // Also runs when target == source, so calling with the same pointer only forces the LUT reload
    // and recalculation.
    target->precalculated = 0;
}

// Table fields are copied as pointers, not contents. Afterwards both records point at the same
// tables and the same lut3D.
tmSettings_t& tmSettings_t::operator=(const tmSettings_t& source)
{
    if (this == &source)
        return *this;

    // Derived part and layer values.
    precalculated = source.precalculated;
    curveTableL = source.curveTableL;
    curveTableR = source.curveTableR;
    curveTableG = source.curveTableG;
    curveTableB = source.curveTableB;
    histL = source.histL;
    histR = source.histR;
    histG = source.histG;
    histB = source.histB;
    cumHistMean = source.cumHistMean;
    cumHistR = source.cumHistR;
    cumHistG = source.cumHistG;
    cumHistB = source.cumHistB;
    lutR = source.lutR;
    lutG = source.lutG;
    lutB = source.lutB;
    vignetteTable = source.vignetteTable;
    vignetteTableSize = source.vignetteTableSize;
    toneTable = source.toneTable;
    toneWeightTable = source.toneWeightTable;
    // The fixed-size arrays are copied whole with memcpy.
    std::memcpy(wbMultipliers, source.wbMultipliers, sizeof(wbMultipliers));
    hueSatTable = source.hueSatTable;
    brightnessSatTable = source.brightnessSatTable;
    std::memcpy(colorMatrix, source.colorMatrix, sizeof(colorMatrix));
    lut3D = source.lut3D;
    layer = source.layer;
    presetId = source.presetId;
    layerOpacity = source.layerOpacity;
    sharpness = source.sharpness;

    // Curves: deep copies, never shared points (each list frees its own).
    curveL = source.curveL;
    curveR = source.curveR;
    curveG = source.curveG;
    curveB = source.curveB;

    gamma = source.gamma;
    compression = source.compression;
    lcEnabled = source.lcEnabled;
    lcStrength = source.lcStrength;
    lcHighlights = source.lcHighlights;
    lcShadows = source.lcShadows;
    lcBlackness = source.lcBlackness;
    lcMicro = source.lcMicro;
    lcRange = source.lcRange;
    lcDetails = source.lcDetails;
    maskEnabled = source.maskEnabled;
    maskHighlights = source.maskHighlights;
    maskShadows = source.maskShadows;
    autoClipping = source.autoClipping;
    blackPoint = source.blackPoint;
    whitePoint = source.whitePoint;
    blackClipped = source.blackClipped;
    whiteClipped = source.whiteClipped;
    blackPointValue = source.blackPointValue;
    whitePointValue = source.whitePointValue;

    // Goes through saturationSettings_t::operator=, so the knee-point lists are deep-copied rather
    // than shared.
    color = source.color;

    vigRoundness = source.vigRoundness;
    vigAmount = source.vigAmount;
    vigSmoothness = source.vigSmoothness;
    vigSize = source.vigSize;
    vignetteVisible = source.vignetteVisible;
    vigCenterX = source.vigCenterX;
    vigCenterY = source.vigCenterY;
    lutVisible = source.lutVisible;

    lutFilePath = source.lutFilePath;
    // Unlike copyTmSettings, the loaded-LUT path is kept, so the copy is treated as already having
    // its LUT loaded.
    lutLoadedPath = source.lutLoadedPath;
    lutTitle = source.lutTitle;
    lutOpacity = source.lutOpacity;
    return *this;
}
