// The automatic alignment engine: one alignmentWorker carries one alignment
// (parameters, a transform per photo, the best point sets and the crop
// rectangle). autoAlign finds the transforms from FAST corners, tile matching
// and a randomised perspective search; applyAlignment warps every photo into
// the base photo's geometry, crops to the common area and keeps the old
// pixels in slot 2.
#pragma once

#include <QList>
#include <QObject>

#include <cstdint>

#include "align/aligntransform.h"
#include "core/pyramid.h"

class processingProject;

constexpr int alignMaxPhotos = 200;
constexpr int alignTileSide0 = 97;
constexpr int alignTileSide1 = 49;
constexpr int alignTileSide2 = 25;

struct alignPoint_t {
    float x = 0.0f;
    float y = 0.0f;
};

// A base-photo corner: full-size position and the FAST threshold its chunk
// needed (15..135), its weight in the transform search.
struct alignCorner_t {
    int x;
    int y;
    int weight;
};

// The photo's tile pyramid around one predicted corner; sample (u, v) of a
// level of radius r sits at (u + r) * side + (v + r).
struct alignTile_t {
    uint8_t level0[alignTileSide0 * alignTileSide0];
    uint8_t level1[alignTileSide1 * alignTileSide1];
    uint8_t level2[alignTileSide2 * alignTileSide2];
    // The corner at (x, y) of the base lies at (x - matchX, y - matchY).
    int matchX;
    int matchY;
    uint8_t valid;
};

class alignmentWorker : public QObject {
    Q_OBJECT
public:
    explicit alignmentWorker(processingProject* project);
    ~alignmentWorker() override;
    alignmentWorker(const alignmentWorker&) = delete;
    alignmentWorker& operator=(const alignmentWorker&) = delete;

    struct cropRect_t {
        int x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    };

    cropRect_t cropRect;
    alignTransform_t transforms[alignMaxPhotos];
    processingProject* project = nullptr;
    int baseIdx = 0;
    int toAlignIdx = -1;
    QList<int> photos;
    int transformType = -1;
    alignPoint_t basePins[alignMaxPhotos][4];
    alignPoint_t photoPins[alignMaxPhotos][4];
    bool autoCrop = true;
    bool alignResult = false;
    // Set by autoAlign for a photo left at the identity because no fit had
    // enough support; such a photo is not aligned to the base.
    bool alignFailed[alignMaxPhotos] = {};
    // The result of the last doApplyAlignment.
    bool applyResult = false;
    double* histMatchNum[4] = {};
    double* histMatchDen[4] = {};

    void setParams(int baseIdx, int toAlignIdx, QList<int> photos, int transformType, bool autoCrop);
    // Runs on the calling thread. False when the photos cannot be aligned at
    // all (too small, no texture, unreadable slot); photos without a
    // supported fit keep the identity, are marked in alignFailed and do not
    // make it false. Callers test hdrGenerationAbort themselves before
    // applying.
    bool autoAlign();
    // Warps, crops and rewrites every photo. False after a failed slot read
    // or write; the project is then as it was before the call.
    bool applyAlignment();

public slots:
    void doAutoAlign();
    void doApplyAlignment();

signals:
    void finished();
    void incProgress(int inc);
};

// The steps of the automatic alignment, for the worker and its tests.
bool autoAlignEx(alignmentWorker* worker);
// False when a working table cannot be allocated.
bool normalizeLuminance(alignmentWorker* worker, int photoIdx, int baseIdx, double* ratioOut, uint16_t* buffer,
                        pyramid_t* out, double maxEvDiff, double ratioIn, double* baseMedian);
void getCorners(pyramid_t* pyramid, int level, alignCorner_t** corners, int* count);
void findGlobalOffset(pyramid_t* photo, pyramid_t* base, int levels, int* ox, int* oy);

// Tile radius R for a full size: 12 + 4 * min(9, max(w, h) / 240).
int alignTileRadius(int w, int h);
// Luminance pyramid levels for a full size; 0 when the shorter side is below 65.
int alignPyramidLevels(int w, int h);

void extractTiles(alignmentWorker* worker, pyramid_t* photo, alignTile_t* tiles, int radius, alignCorner_t* corners,
                  int cornerCount, int ox, int oy);
void matchTiles(alignmentWorker* worker, pyramid_t* base, int tileLevels, alignTile_t* tiles, int radius,
                alignCorner_t* corners, int cornerCount, int ox, int oy);
// Start level and search radius the launcher passes for a base pyramid.
int alignMatchStartLevel(const pyramid_t* base, int tileLevels);
int alignMatchSearchRadius(const pyramid_t* base);

struct _findTransform_threadParams_t {
    int minSide;
    int photoIdx;
    int baseIdx;
    int toAlignIdx;
    alignTile_t* tiles;
    alignCorner_t* corners;
    int cornerCount;
    alignPoint_t* pinsBase;
    alignPoint_t* pinsPhoto;
    alignTransform_t* transform;
};

void findTransforms(alignmentWorker* worker, int baseIdx, int toAlignIdx, alignTile_t** tiles, alignCorner_t* corners,
                    int cornerCount, uint8_t* status);
bool findTransform(_findTransform_threadParams_t params);

// The least inlier weight the search asks of a result: 10 % of all corner
// weight, or 20 % of the weight of the valid tiles when that is more.
int alignMinSuccess(const alignCorner_t* corners, const alignTile_t* tiles, int cornerCount);
// The inlier box of the search for a shorter image side: minSide / 1500 in
// 0.4 .. 1.2 pixels.
double alignInlierTolerance(int minSide);

// The transform models the acceptance judges, by their number of
// parameters: shift; scale, rotation and shift; affine; perspective.
enum alignModel_t { alignModelShift = 2, alignModelSimilarity = 4, alignModelAffine = 6, alignModelPerspective = 8 };

// How well the valid tile matches support a transform of a w x h frame: the
// inliers (both coordinates within tol of their match), their weight and RMS
// distance to the match, and how well they pin a fit of the model down over
// the frame.
struct alignSupport_t {
    int inliers = 0;
    int64_t weight = 0;
    double residual = 0.0;
    // How far a least-squares fit of the model to the inliers could place
    // the frame's corners off, in pixels, when each match is off by the
    // rounding of a whole pixel: small only for enough inliers spread over
    // the frame, the more of them the more parameters the model has.
    double cornerUncertainty = 0.0;
    // The largest move of a frame corner, in either coordinate, from the
    // transform to a least-squares fit of the model to one half of the
    // inliers (split at their middle across the frame, and down it);
    // infinite when a half cannot fix the model.
    double halfDeviation = 0.0;
    // The largest uncertainty of a frame corner, as cornerUncertainty, of
    // such a fit to one half.
    double halfUncertainty = INFINITY;
};
// refined, when given, receives t moved to the least-squares fit of the
// model to its inliers (to first order), which the halves are compared with.
alignSupport_t alignFitSupport(const alignTransform_t& t, const alignCorner_t* corners, const alignTile_t* tiles,
                               int cornerCount, int w, int h, double tol, int model = alignModelPerspective,
                               alignTransform_t* refined = nullptr);
// Enough inliers, spread over the frame so that they fix its corners to
// within a pixel, each half of them fixing the corners too and agreeing with
// the fit there (to within a pixel, or four times the half's own scatter
// where it extrapolates far), and explained to within the rounding of
// whole-pixel matches.
bool alignFitSupported(const alignSupport_t& s, int64_t minSuccess);
// A least-squares fit of the model (affine or similarity) to the inliers of
// start, refitted to its own inliers; false when too few inliers fix it.
// support receives the fit's support as a fit of that model.
bool alignModelFit(const alignTransform_t& start, int model, const alignCorner_t* corners, const alignTile_t* tiles,
                   int cornerCount, int w, int h, double tol, alignTransform_t* out, alignSupport_t* support);
// The shift that the most tile weight agrees with (matches within one pixel
// of it), refined to their weighted mean; false without valid tiles.
bool alignShiftFit(const alignCorner_t* corners, const alignTile_t* tiles, int cornerCount, alignTransform_t* out);

// Accepts the search's result for one photo only when it is supported (kept
// as the least-squares fit to its inliers when that fit, measured on its own
// inliers, is supported and no less than the search's), else a supported
// affine or similarity fit to its inliers, else a supported shift (or the
// identity), else writes the identity; each model is judged as a fit of its
// own number of parameters, and every fit kept is one whose support was
// measured. found: the search's own result. Returns the kind of fit kept.
enum alignFitKind_t {
    alignFitNone = 0,
    alignFitSearched = 1,
    alignFitShift = 2,
    alignFitAffine = 3,
    alignFitSimilarity = 4
};
int acceptTransform(const _findTransform_threadParams_t& params, int w, int h, bool found);
// The seed of the search: a constant, never the clock, so the same photos
// give the same transforms on every run.
constexpr uint32_t alignSearchSeed = 0x2545F491u;
// Tests: another seed for the search; alignClearSeedForTests restores it.
void alignSetSeedForTests(uint32_t seed);
void alignClearSeedForTests();

void applyTransform(alignmentWorker* worker, const uint16_t* src, uint16_t* dst, const alignTransform_t* transform);
