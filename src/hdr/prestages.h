// Pieces of the lens and alignment pre-stages of HDR generation.
#pragma once

#include <QRect>

#include <functional>
#include <vector>

class lensCorrectionWorker;
class alignmentWorker;

// Which corrections a lens-correction kind (1..7) keeps.
struct lensKindParts_t {
    bool tca = false;
    bool distortion = false;
    bool vignetting = false;
};
lensKindParts_t lensKindParts(int kind);
bool lensKindHasVignetting(int kind);

// The intersection of per-photo crop rectangles given as left, top, right,
// bottom (QRect's x1, y1, x2, y2): the largest left and top, the smallest
// right and bottom.
QRect intersectCropRects(const std::vector<QRect>& rects);

// The defringe hue curve: 36000 samples of the hue-mode selective curve over
// the default defringe knee points.
std::vector<double> defringeHueCurve();

// Tests: called with the engine's worker right before it runs.
void setLensStageHookForTests(std::function<void(lensCorrectionWorker&)> hook);
void setAlignStageHookForTests(std::function<void(alignmentWorker&)> hook);
