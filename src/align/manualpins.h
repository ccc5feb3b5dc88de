// The arithmetic of manual alignment with pins: default pin positions, how
// well four pins are spread (the score shown to the user), the display tables
// for gamma and automatic contrast, the transforms fitted to the pins for the
// preview and for the apply step, and the pins after an apply.
#pragma once

#include <QList>

#include "align/aligntransform.h"

class alignmentWorker;
class processingProject;

// Pins of the base photo and of one photo to align: four points each, x and y
// at even indexes and y at odd ones, in full-size pixels. Pin k of photoPins
// marks the scene point of pin k of basePins.
struct pinPair_t {
    double basePins[8] = {};
    double photoPins[8] = {};
    // False while the pair has its default pins.
    bool pinsSet = false;
};

constexpr int manualLevelCount = 16;
constexpr int manualGammaTableSize = 65536;
constexpr int manualGainTableSize = 4096;

// The transform type of a row of the method list: 0 shift, 1 shift and
// rotation, 2 perspective (type 3); the affine type is never offered.
int manualTransformType(int methodRow);
// The method row of a stored "Alignment/Method": 0 and 1 as they are, any
// other value perspective.
int manualMethodRow(int storedMethod);

// (W/8, H/8), (W/8, 7H/8), (7W/8, H/8), (7W/8, 7H/8) in both sets; pinsSet off.
void manualDefaultPins(pinPair_t* pair, int width, int height);

// The centre of four pins: the crossing of the first pairing of the pins into
// two lines around which the pins lie two and two in opposite quadrants, or
// one in each. False when no pairing qualifies.
bool manualPinsIntersection(const double pins[8], double point[2]);
// 0..100: the smallest distance of a pin from the centre against the
// diagonal of a width x height photo; 0 unless type is 3 and a centre exists.
int manualPinScore(int type, const double pins[8], int width, int height);
// The smaller score of the two pin sets of a pair.
int manualPairScore(int type, const pinPair_t& pair, int width, int height);

// One display table: entry i is (x^(1/gamma)) * 65535 with x = i / 65535,
// times gains[i / 16] when gains is given, truncated and limited to 65535.
// Fills in place; allocates nothing.
void manualGammaTable(int* table, double gamma, const double* gains);

// The transform of the pair at pyramid level `level` (pins scaled by 2^-level),
// mapping the base photo onto the photo to align.
void manualLevelTransform(int type, const pinPair_t& pair, int level, alignTransform_t* out);

// What the preview of the current pair needs: its transform at every level
// and the inclusive crop box of all pairs. rowPhotos holds the project photo
// index of each pair; with autoCrop off the box is the full frame.
struct manualTransforms_t {
    alignTransform_t levels[manualLevelCount];
    int cropBox[4] = {};
};
void manualComputeTransforms(processingProject* project, int baseIdx, int type, bool autoCrop,
                             const QList<pinPair_t*>& pairs, const QList<int>& rowPhotos, int currentRow,
                             manualTransforms_t* out);

// Writes the worker's transform of one photo from its pins (full size) and
// logs it; with either list null the identity (the base photo).
void setTransformFromPins(alignmentWorker* worker, int photoIdx, const float* basePins, const float* photoPins);

// After an apply every photo lies in the base frame cut at (x0, y0): the base
// pins move by the crop origin and the photo pins become equal to them.
void manualPinsAfterApply(const QList<pinPair_t*>& pairs, int x0, int y0);
