// The canvas's two brushes: the clone/healing brush of the healing tool and
// the mask brush of the layers tool, with their parameters, style list,
// footprints and cursors, and the strokes, fills and gradients they paint.
#pragma once

#include <QCursor>
#include <QIcon>
#include <QList>
#include <QPixmap>
#include <QPoint>

#include <cstdint>

#include "widgets/rgbldouble.h"

class processingProject;
class mainImageArea;

struct brushFootprint_t {
    uint8_t* weights = nullptr; // diameter x diameter, row-major
    int32_t radius = 0;
    int32_t diameter = 0;
    double response = 0.0; // choice of the mask strokes' response table
    double spare = 0.0;
};

class healingBrush {
public:
    healingBrush(processingProject* project, mainImageArea* canvas);
    ~healingBrush();
    healingBrush(const healingBrush&) = delete;
    healingBrush& operator=(const healingBrush&) = delete;

    QPoint target;
    QPoint offset;
    QPoint source{-1, -1};
    bool offsetValid = false;
    bool sourceDefined = false;
    QCursor brushCursor;
    QCursor setSourceCursor;
    QCursor noSourceCursor;
    QPixmap sourceMarker;
    brushFootprint_t fullFootprint;
    brushFootprint_t levelFootprint;
    // Pixels touched by the current stroke (image size), while healing mode is on.
    uint8_t* paintedMask = nullptr;
    processingProject* project = nullptr;
    mainImageArea* canvas = nullptr;
    int brushType = 0;  // 0 clone, 1 healing
    int sourceMode = 0; // 0 not aligned, 1 aligned, 2 fixed
    int size = 50;      // radius in device pixels
    double smoothness = 0.5;
    double opacity = 1.0;
    QPixmap denyPixmap;
    QPixmap stampPixmap;

    void makeFootprints(double scale);
    void makeCursors();
    bool allocStrokeMask();
    void freeStrokeMask();
};

struct maskBrushStyle_t {
    int size = 22; // radius in device pixels
    double hardness = 0.8;
    double falloff = 0.06;
    bool square = false;
};

class maskBrush {
public:
    maskBrush(processingProject* project, mainImageArea* canvas);
    ~maskBrush();
    maskBrush(const maskBrush&) = delete;
    maskBrush& operator=(const maskBrush&) = delete;

    QCursor brushCursor;
    QCursor eraserCursor;
    QCursor gradientCursor;
    QCursor bucketCursor;
    QCursor bucketEraserCursor;
    QList<maskBrushStyle_t> styles; // 32: eight groups of four sizes
    maskBrushStyle_t style;
    brushFootprint_t fullFootprint;
    brushFootprint_t viewFootprint;
    processingProject* project = nullptr;
    mainImageArea* canvas = nullptr;
    bool intelligent = false;
    int maskColor = 0; // 0 none, 1 red, 2 green, 3 blue, 4 mask only
    int paintKind = 1; // 0 fill, 1 brush, 2 eraser, 3 gradient
    double brushScale = 1.0;
    double opacity = 1.0;
    int intelligentExponent = 6;
    QPixmap eraserBadge;

    void setStyle(int index, double opacity);
    void setScale(double scale);
    QIcon styleIcon(int index);
    QCursor makeCursor(bool eraser);
    void fillMask(bool erase, bool noIntelligent, rgblDouble_t reference);
    void drawGradient(bool viewMode, QPoint end, QPoint start, bool noIntelligent, double t, rgblDouble_t reference);

private:
    void makeFootprints();
};

// The similarity of pixels to a reference colour, with the reference's roots
// taken once per stroke.
struct intelligentReference_t {
    intelligentReference_t(rgblDouble_t reference, int exponent);
    // 0..1; 1 for the reference colour itself.
    double weight(const float* pixel) const;
    double sr = 0.0, sg = 0.0, sb = 0.0, smean = 0.0;
    int exponent = 6;
};
double intelligentWeight(rgblDouble_t reference, const float* pixel, int exponent);
// The gradient's value 0..1 at (px, py) for end e, start s and midpoint t.
double gradientValue(double px, double py, double ex, double ey, double sx, double sy, double t);

namespace HEALING {
// One stroke segment of the healing brush from `from` to `to` (image pixels).
void paintStroke(healingBrush* brush, QPoint offset, QPoint from, QPoint to);
} // namespace HEALING

namespace LAYERS {
// One stroke segment of the mask brush over an 8-bit mask of width x height.
void paintStroke(double opacity, uint8_t* mask, const float* hdr, int width, int height, QPoint from, QPoint to,
                 const brushFootprint_t* footprint, rgblDouble_t reference, bool erase, int exponent);
} // namespace LAYERS
