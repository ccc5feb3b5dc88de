// The painting view of the ghost-removal dialog: a zoomable, scrollable canvas
// showing the dialog's preview picture with the mask overlay, turning mouse
// input into brush strokes, bucket fills, picks and pans on the project's
// ghost mask. The workspace is the zoomable frame (scroll bars, background
// button, redraw timer, zoom bookkeeping); the area is the canvas inside it.
#pragma once

#include <QCursor>
#include <QList>
#include <QPoint>
#include <QWidget>

#include <cstdint>
#include <vector>

#include "core/pyramid.h"
#include "widgets/zoomableworkspace.h"

class QImage;
class processingProject;
class ghostRemovalWorkspace;

// How one buffer column samples the picture; the same for every row.
struct ghostViewColumn_t {
    int32_t nearest = 0; // nearest-neighbour column of the sampled level
    int32_t x0 = 0;      // left column of the bilinear pair
    float fx = 0;        // weight of the right column
    uint8_t inside = 0;  // the column shows the picture
};

class ghostRemovalArea : public QWidget {
    Q_OBJECT
public:
    explicit ghostRemovalArea(ghostRemovalWorkspace* workspace);
    ~ghostRemovalArea() override;

    // Redraws the buffer (no repaint); quick renders sample by nearest
    // neighbour unless live anti-aliasing is on.
    void render(bool quick);
    void updateBrushCursor();
    // Paints the segment from the last point to (x, y); (x, y) becomes the last point.
    void drawStroke(int x, int y, int radius, uint8_t* mask, uint8_t value);
    void setLastPoint(int x, int y);
    bool screenToImage(int x, int y, int* outX, int* outY);
    bool imageToScreen(int x, int y, int* outX, int* outY);

    // The level a render samples for the scale (its reduction in *divisor).
    static int sampleLevel(const pyramid_t& picture, double scale, int* divisor);
    // Picture origin in the buffer, device pixels.
    int originX() const;
    int originY() const;

    double scale = 1.0;
    bool bufferStale = true;
    int centerX = 0;
    int centerY = 0;
    pyramid_t image;
    pyramid_t overlay;
    uint8_t background[3] = { 16, 21, 32 };
    bool imageShown = false;
    int scrollX = 0;
    int scrollY = 0;
    bool alwaysAntialias = false;
    ghostRemovalWorkspace* workspace = nullptr;
    int lastX = -1;
    int lastY = -1;
    processingProject* project = nullptr;
    QImage* buffer = nullptr;
    bool panning = false;
    bool painting = false;
    int panStartX = 0;
    int panStartY = 0;
    int panStartScrollX = 0;
    int panStartScrollY = 0;
    bool inImage = false;
    int imageX = 0;
    int imageY = 0;
    int tool = 0; // 0 pan, 1 brush, 2 bucket
    uint8_t paintValue = 0;
    int brushRadius = 10;
    QCursor bucketCursor;
    QCursor brushCursor;
    QCursor crossCursor;
    bool alwaysShowMask = true;
    bool mouseInside = false;
    int bufferWidth = 0;
    int bufferHeight = 0;
    int widgetWidth = 0;
    int widgetHeight = 0;

signals:
    void offsetsChanged(int ox, int oy);
    void wheelChanged(int direction, QPoint pos, int orientation);
    void clicked();
    void painted();
    void paintingFinished();
    void mouseMoved(int imgX, int imgY, bool inImg);
    void dblClick(int x, int y);
    void maskChanged(int x, int y, bool inImg);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void keyReleaseEvent(QKeyEvent* event) override;
    void enterEvent(QEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    // Image position of a pointer position in logical pixels.
    void pointerToImage(int px, int py, int* ix, int* iy, bool* inside) const;
    void moveHandling(QMouseEvent* event);
    uint8_t* maskData() const;

    // Kept between renders: no allocation while the buffer keeps its size.
    std::vector<ghostViewColumn_t> columns;
};

class ghostRemovalWorkspace : public zoomableWorkspace {
    Q_OBJECT
public:
    ghostRemovalWorkspace();
    ~ghostRemovalWorkspace() override;

    void clearImage();
    void setImages(const pyramid_t& image, const pyramid_t& overlay);
    double fitZoom() { return fitPercent(); }
    void updateScrollBars() { updateScrollRanges(); }

    processingProject* project = nullptr;
    // The bars and the scroll position under the names the dialog and the
    // tests use.
    QScrollBar*& hScrollBar = horizontalBar;
    QScrollBar*& vScrollBar = verticalBar;
    double& targetScrollX = scrollPosX;
    double& targetScrollY = scrollPosY;
    ghostRemovalArea* area = nullptr;

signals:
    void wheelChanged(int direction, QPoint pos, int orientation);
    void clicked();
    void painted();
    void paintingFinished();
    void mouseMoved(int imgX, int imgY, bool inImg);
    void maskChanged(int x, int y, bool inImg);

public slots:
    void paintingFinishedSlot();

protected:
    canvasState_t canvasState() const override;
    void setCanvasView(double scale, int scrollX, int scrollY) override;
    void setCanvasBackground(int entry) override { unpackBackground(entry, area->background); }
    void renderCanvas(bool quick) override;
    void scaleApplied() override { area->updateBrushCursor(); }
    // The view keeps its zoom step when the dialog changes size.
    void refitAfterResize() override {}
};
