// The canvas of the lens-correction preview: the shown photo rendered live
// with the current correction into an off-screen image of the widget's size,
// the correction-centre marker, and mouse input turned into panning, centre
// dragging, zoom requests and colour samples.
#pragma once

#include <QCursor>
#include <QPoint>
#include <QWidget>

#include <cstdint>

#include "core/pyramid.h"
#include "widgets/rgbldouble.h"

class QImage;
class QTimer;
class lensCorrectionWorkspace;
class processingProject;
struct lensCalibData_t;

class lensCorrectionArea : public QWidget {
    Q_OBJECT
public:
    lensCorrectionArea(processingProject* project, lensCorrectionWorkspace* workspace);
    ~lensCorrectionArea() override;

    // Renders the canvas; quick draws the nearest pixel unless smooth is set.
    void redraw(bool quick);
    // Builds the canvas for the widget's size when a resize is pending (the
    // first step of a paint).
    void rebuildCanvasIfNeeded();
    // Logical position to full-size image pixel; true when ready and inside.
    bool mapToImage(int x, int y, int* ix, int* iy) const;
    // Full-size image pixel to device position on the canvas; true when inside.
    bool mapToCanvas(int ix, int iy, int* cx, int* cy) const;
    // The device position lies on the centre marker.
    bool isOverCenter(int x, int y) const;
    // The top-left corner of the image in device pixels.
    double originX() const;
    double originY() const;
    // The device pixel ratio the canvas works with.
    static double pixelRatio();

    lensCorrectionWorkspace* workspace = nullptr;
    processingProject* project = nullptr;
    QImage* canvas = nullptr;
    bool panning = false;
    bool centerDrag = false;
    int32_t pressX = 0, pressY = 0;
    int32_t pressScrollX = 0, pressScrollY = 0;
    bool inImage = false;
    int32_t imageX = 0, imageY = 0;
    QCursor centerCursor;
    const lensCalibData_t* calib = nullptr;
    double gamma = 1.0;
    bool smooth = false;
    double scale = 1.0;
    bool resizePending = false;
    int32_t halfWidth = 0, halfHeight = 0;
    pyramid_t image;
    pyramid_t edges;
    uint8_t background[3] = {16, 21, 32};
    bool ready = false;
    int32_t scrollX = 0, scrollY = 0;
    double lcCenterX = 0.5, lcCenterY = 0.5;
    int32_t canvasWidth = 0, canvasHeight = 0;
    int32_t widgetWidth = 0, widgetHeight = 0;
    int32_t cropLeft = 0, cropTop = 0, cropRight = 0, cropBottom = 0;
    bool autoCrop = false;
    const double* hueTable = nullptr;
    int32_t hueTableStepsPerDegree = 100;
    double defringeStrength = 2.0;
    bool strongerTowardsEdges = false;
    QTimer* moveTimer = nullptr;
    int32_t lastMouseX = 0, lastMouseY = 0;

signals:
    void offsetsChanged(int ox, int oy);
    void wheelChanged(int direction, QPoint pos, int orientation);
    void clicked();
    void LCcenterMoved(double x, double y);
    void dblClick(int x, int y);
    void mouseMoved(bool inImg, rgblDouble_t rgb);

public slots:
    void moveOnTimer();

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    // The image pixel under a device position (rounded as the mouse is).
    void updateImagePosition(double px, double py);
};
