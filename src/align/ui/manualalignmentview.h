// The three image views of the manual alignment dialog: the base photo and
// the photo to align, each with up to four pins the user drags or moves with
// the arrow keys, and the preview that lays the warped photo to align over
// the base photo. Each canvas sits in a zoomable workspace frame and renders
// from the dialog's pyramids in strips.
#pragma once

#include <QColor>
#include <QCursor>
#include <QImage>
#include <QPointF>
#include <QWidget>

#include <cstdint>
#include <vector>

#include "align/aligntransform.h"
#include "core/pyramid.h"
#include "widgets/zoomableworkspace.h"

class processingProject;
class manualAlignmentWorkspace;

constexpr int manualViewBase = 0;
constexpr int manualViewPhoto = 1;
constexpr int manualViewPreview = 2;

// The eight background entries: first checker grey in bits 0-7, second in
// bits 8-15, the fill grey of a photo not shown in bits 16-23.
inline const int (&manualBackgroundColors)[8] = zoomableWorkspace::backgroundEntries;

class manualAlignmentArea : public QWidget {
    Q_OBJECT
public:
    manualAlignmentArea(processingProject* project, manualAlignmentWorkspace* workspace, int viewKind,
                        QWidget* parent = nullptr);
    ~manualAlignmentArea() override;

    // full: render the photo into renderBuffer (else only the overlays are
    // composed again); quick: nearest-neighbour samples unless liveAntiAliasing.
    void render(bool quick, bool full);

    // Image point to logical canvas point; true when it lies in the canvas.
    bool imageToScreen(double x, double y, double* X, double* Y) const;
    bool imageToScreen(int x, int y, int* X, int* Y) const;
    // Logical canvas point to image point; true when it lies in image A.
    bool screenToImage(double X, double Y, double* x, double* y) const;
    bool screenToImage(int X, int Y, int* x, int* y) const;

    // The pin under a logical point (rounded), -1 for none.
    int pinAt(int mx, int my) const;
    // Leaves keyboard mode (releasing the keyboard and the mouse).
    void leaveKeyboardMode();
    // The photo origin in device pixels for the current state.
    void photoOrigin(double* offX, double* offY) const;
    double pixelRatio() const { return ratio; }

    double scale = 1.0;
    bool bufferStale = true;
    double centre[2] = { 0.0, 0.0 };
    pyramid_t imageA;
    pyramid_t imageB;
    uint8_t backgroundGreys[3] = { 40, 48, 64 };
    bool imageShown = false;
    int scroll[2] = { 0, 0 };
    int centrePin = -1;
    const int* baseTables[3] = {};
    const int* photoTables[3] = {};
    int transformType = 3;
    alignTransform_t levelTransforms[16];
    int cropBox[4] = { 0, 0, 0, 0 };
    bool histogramMatched = false;
    bool liveAntiAliasing = false;
    double interfaceScale = 1.0;
    manualAlignmentWorkspace* workspace = nullptr;
    processingProject* project = nullptr;
    int viewKind = 0;
    int previewMode = 1;
    QImage* renderBuffer = nullptr;
    QImage* displayBuffer = nullptr;
    int pinCount = 4;
    bool panning = false;
    int panStartPos[2] = { 0, 0 };
    int panStartScroll[2] = { 0, 0 };
    bool mouseInImage = false;
    int mouseImagePos[2] = { 0, 0 };
    QPointF pins[4];
    QCursor emptyCursor;
    QCursor crossCursor;
    QColor pinColors[4];
    int hoverPin = -1;
    int keyboardPin = -1;
    int dragPin = -1;
    QImage keyboardIcon;
    int bufferSize[2] = { 0, 0 };
    int widgetSize[2] = { 0, 0 };

    // Per render: the column maps the strips share, sized with the buffers.
    struct columnMap_t {
        std::vector<double> xs;   // level-0 image x of each column
        std::vector<int> ix;      // sample column at the chosen level
        std::vector<double> fx;   // weight of the next column (smooth sampling)
        std::vector<uint8_t> flags;
    };

signals:
    void offsetsChanged(int ox, int oy);
    void wheelChanged(int direction, QPoint pos, int orientation);
    void clicked();
    void pinMoved(int n, QPointF pos);
    void dblClick(int x, int y);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void reallocateBuffers();
    void composeOverlays();
    QPoint roundedPos(const QPointF& p) const;
    void clampToImage(double* x, double* y) const;
    void updateCursor();

    double ratio = 1.0;
    columnMap_t columns;
};

class manualAlignmentWorkspace : public zoomableWorkspace {
    Q_OBJECT
public:
    manualAlignmentWorkspace(processingProject* project, int viewKind, QWidget* parent = nullptr);

    void clearImages();
    void setImage(const pyramid_t& image);
    void setImages(const pyramid_t& base, const pyramid_t& photo);
    void setCenterPin(int n);
    double fitScale() { return fitPercent(); }
    void redraw(bool shown);
    void refresh();
    void updateScrollBars() { updateScrollRanges(); }

    processingProject* project = nullptr;
    int viewKind = 0;
    // The bars under the names the dialog and the tests use.
    QScrollBar*& hScrollBar = horizontalBar;
    QScrollBar*& vScrollBar = verticalBar;
    bool zooming = false;
    manualAlignmentArea* area = nullptr;

signals:
    void wheelChanged(int direction, QPoint pos, int orientation);
    void clicked();
    void scrollBarsSet(int ox, int oy);
    void pinMoved(int n, QPointF pos);

public slots:
    void setScrollBarsNoEmit(int ox, int oy);
    void setScrollBars(int ox, int oy, bool emitSignal);
    void setScrollBars(int ox, int oy);

protected:
    canvasState_t canvasState() const override;
    void setCanvasView(double scale, int scrollX, int scrollY) override;
    void setCanvasBackground(int entry) override { unpackBackground(entry, area->backgroundGreys); }
    void renderCanvas(bool quick) override;
    void refitAfterResize() override;
    void zoomingToHundred(bool active) override;
};
