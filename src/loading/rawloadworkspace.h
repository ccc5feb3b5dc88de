// The scrollable, zoomable preview of the RAW and FITS load options: the
// canvas rawLoadArea in the zoomable frame (two scroll bars, a background
// button and a busy spinner). It shows an 8-bit (RAW) or 16-bit (FITS) RGB
// pyramid owned by the dialog.
#pragma once

#include <QCursor>
#include <QImage>
#include <QList>
#include <QPoint>
#include <QWidget>

#include <cstdint>

#include "core/pyramid.h"
#include "widgets/rgbldouble.h"
#include "widgets/zoomableworkspace.h"

class rawLoadWorkspace;

// One strip of rows of a render.
struct _drawThreadParams_t {
    const pyramid_t* image = nullptr;
    bool imageShown = false;
    int firstRow = 0;
    int endRow = 0;
    uchar* canvasBits = nullptr;
    int canvasStride = 0; // bytes per canvas row
    int canvasWidth = 0;
    int canvasHeight = 0;
    int centreX = 0;
    int centreY = 0;
    int scrollOffsetX = 0;
    int scrollOffsetY = 0;
    double scale = 1.0;
    uint8_t greyA = 0;
    uint8_t greyB = 0;
    uint8_t emptyGrey = 0;
    bool smooth = false;
    double pixelRatio = 1.0;
    // Shared by the strips of one render (see rawLoadArea::render).
    int level = 0;
    int step = 1;
    bool bilinear = false;
    const int32_t* columnIndex = nullptr; // per canvas column: -1 outside
    const double* columnWeight = nullptr;
};

// Draws rows firstRow .. endRow - 1 of the canvas.
void rawLoadDrawThread(const _drawThreadParams_t* p);

// The level a render reads at scale, and its step (2^level): the coarsest
// built level whose step is at most 1 / scale.
void rawLoadLevelChoice(const pyramid_t* image, double scale, int* level, int* step);

// One canvas pixel of image point (x, y) (level-0 coordinates) read from
// the level: nearest or bilinear, 8-bit result (16-bit data by its high
// byte). The plain per-pixel form; the render computes the same values
// from tables.
void rawLoadSample(const pyramid_t* image, int level, int step, bool bilinear, double x, double y, uint8_t rgb[3]);

class rawLoadArea : public QWidget {
    Q_OBJECT
public:
    explicit rawLoadArea(rawLoadWorkspace* workspace);
    ~rawLoadArea() override;

    // Renders the visible part of the image into the canvas; quick renders
    // take the nearest pixel unless live anti-aliasing is on.
    void render(bool quick);
    // Mean red, green, blue (0..255) of the 21 x 21 square around the image
    // point, clipped at the image border; 255s when nothing is inside.
    rgblDouble_t sampleColor(int x, int y) const;
    // The image point under a logical widget position.
    QPoint mapToImage(QPoint position) const;
    bool isInsideImage(QPoint imagePoint) const;
    // Canvas origin of the image (device pixels), as the mouse handlers use it.
    double originX() const;
    double originY() const;
    double pixelRatio() const;
    void setBackgroundPreset(int index);

    double scale = 1.0;
    bool resized = true;
    int centreX = 0;
    int centreY = 0;
    pyramid_t image;
    uint8_t greyA = 16;
    uint8_t greyB = 21;
    uint8_t emptyGrey = 32;
    bool imageShown = false;
    int scrollOffsetX = 0;
    int scrollOffsetY = 0;
    bool antiAliasing = false;
    int samplePointX = -1;
    int samplePointY = -1;
    int sampleSize = 40;
    rawLoadWorkspace* workspace = nullptr;
    QImage* canvas = nullptr;
    QCursor* eyedropperCursor = nullptr;
    bool dragging = false;
    bool eyedropperOn = false;
    bool showSampleArea = false;
    int pressX = 0;
    int pressY = 0;
    int pressScrollX = 0;
    int pressScrollY = 0;
    bool pointerInside = false;
    int pointerImageX = 0;
    int pointerImageY = 0;
    int canvasWidth = 0;
    int canvasHeight = 0;
    int widgetWidth = 0;
    int widgetHeight = 0;

signals:
    void offsetsChanged(int ox, int oy);
    void wheelChanged(int direction, QPoint pos, int orientation);
    void clicked();
    void acquireSample();
    void dblClick(int x, int y);

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;

private:
    void makeCanvas();
};

class rawLoadWorkspace : public zoomableWorkspace {
    Q_OBJECT
public:
    explicit rawLoadWorkspace(QWidget* parent = nullptr);

    // Shows the pyramid (a shallow copy; the caller keeps the pixels).
    void setImage(const pyramid_t* pyramid);
    // Empties the view for a new photo: no image, sample point (-1, -1).
    void clearImage();
    // Percent at which the image fits the area; 100 without an image.
    double fitScale() const { return fitPercent(); }

    // The zoom control and the scroll position under the names the dialogs
    // and the tests use.
    zoomWidget*& zoomControl = zoom;
    double& scrollX = scrollPosX;
    double& scrollY = scrollPosY;
    rawLoadArea* area = nullptr;

signals:
    void wheelChanged(int direction, QPoint pos, int orientation);
    void clicked();
    void acquireSample();

public slots:
    void enableEyedropper(bool en, bool showArea);

protected:
    canvasState_t canvasState() const override;
    void setCanvasView(double scale, int scrollX, int scrollY) override;
    void setCanvasBackground(int entry) override;
    void renderCanvas(bool quick) override;
    // The preview keeps its zoom step when the dialog changes size.
    void refitAfterResize() override {}
};
