// Rules of the lens-correction dialog that need no widgets: its sizes for a
// screen, the correction-kind code, selector texts, the lens search history,
// slider limits, neutral coefficients and the defringe hue table.
#pragma once

#include <QList>
#include <QSize>
#include <QString>
#include <QStringList>

#include "app/kneepoints.h"
#include "lens/lenscalib.h"

// Sizes for an available screen area of W x H pixels at interface scale s.
struct lensDialogSizes_t {
    bool tabs = false;             // the four correction groups go into tabs
    bool wideHeader = false;       // header widgets 360 s wide, else at most 300 s
    QSize minimum;                 // the dialog's minimum size on show
    QSize previewMinimum;          // the preview's minimum size on show
};
lensDialogSizes_t lensDialogSizes(int availableWidth, int availableHeight, double scale);

// The applied correction kind of the three groups (distortion, chromatic
// aberration, vignetting): 1 all, 5 D+T, 7 D+V, 6 T+V, 3 D, 2 T, 4 V, 0 none.
int lensCorrectionKindCode(bool distortion, bool tca, bool vignetting);

// True when a word of the maker longer than three characters occurs in the
// model (case-sensitive); the maker is split at single spaces.
bool modelContainsMaker(const QString& model, const QString& maker);
// The text of a camera or lens selector: the model alone when it names its
// maker, else "maker, model".
QString lensSelectorText(const QString& maker, const QString& model);

// Lens search history after a search for text: unchanged when text is its
// first item; otherwise text goes first, an item exactly equal to it leaves
// (only when a case-insensitive match exists), and the list keeps maxItems.
QStringList lensSearchHistory(const QStringList& items, const QString& text, int maxItems = 30);

// The PanoTools sliders' limit: 0.2, or ceil(10 x the largest magnitude) / 10
// when one of a, b, c exceeds 0.2.
double ptlensSliderLimit(double a, double b, double c);

// Neutral coefficients (TCA factors 1, every other term 0); enabled flags,
// models, crop ratio and aspect ratio stay.
void neutralLensCoefficients(lensCalibData_t* calib);

// The defringe hue curve of a reset: 160, 180, 300 and 330 degrees, value 0,
// width 1.
QList<selKneePoints_t> defaultDefringeKneePoints();
// Samples the hue curve over one turn: stepsPerDegree x 360 values.
void fillDefringeHueTable(double* table, int stepsPerDegree, const QList<selKneePoints_t>& points);

// The intersection of per-photo crop rectangles (inclusive), starting from
// the full frame of w x h.
void lensCommonCropRect(const int* left, const int* top, const int* right, const int* bottom, int count, int w,
                        int h, int* outLeft, int* outTop, int* outRight, int* outBottom);
