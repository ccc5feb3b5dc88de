// The canvas of the main view: its view state (zoom, centre, scroll offsets,
// split view, crop geometry, tool modes), the render into an 8-bit view image
// and the project's view buffers, the overlays and their hit tests, sampling,
// and everything the user does on it with mouse, keyboard, wheel and drops.
// The canvas never zooms or scrolls by itself: it reports wheel turns and pan
// offsets and the workspace applies them.
#pragma once

#include <QCursor>
#include <QImage>
#include <QPoint>
#include <QRect>
#include <QStringList>
#include <QWheelEvent>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <memory>

#include "core/kernels/transformparams.h"
#include "core/pyramid.h"
#include "view/viewrender.h"
#include "widgets/rgbldouble.h"

class QPainter;
class QPushButton;
class QTimer;
class processingProject;
class mainWorkspace;
class healingBrush;
class maskBrush;

class mainImageArea : public QWidget {
    Q_OBJECT
public:
    mainImageArea(processingProject* project, mainWorkspace* workspace);
    ~mainImageArea() override;

    static QString startHintText();

    processingProject* project = nullptr;
    mainWorkspace* workspace = nullptr;

    // --- view state
    double scale = 1.0; // device pixels per image pixel
    int viewCentreX = 0;
    int viewCentreY = 0;
    int scrollX = 0; // device pixels
    int scrollY = 0;
    int scrollBounds[4] = {0, 0, 0, 0}; // A, B, C, D of the workspace's scroll ranges
    pyramid_t shownImage;               // shallow copy; the owner keeps the data
    bool imageShown = false;
    QImage* viewImage = nullptr; // RGB32, viewWidth x viewHeight, device pixel ratio
    int viewWidth = 0;
    int viewHeight = 0;
    int widgetWidth = 0;
    int widgetHeight = 0;
    bool resized = true;
    uint8_t backgroundShades[3] = {16, 21, 32};
    bool liveAntiAliasing = false;
    bool toneMappingView = false;
    bool sourcePhotoShown = false;
    int splitViewMode = 0; // 0 off; 1..4 before/after left-right, right-left, top-bottom, bottom-top
    double splitX = 0.5;
    double splitY = 0.5;
    bool cropMode = false;
    bool healingMode = false;
    bool layersMode = false;
    bool maskPaintingEnabled = false;
    bool layerMasksHidden = false;
    cropRect cropRectangle;
    bool guidelinesShown = false;
    double guide0X = 1.0 / 3.0;
    double guide0Y = 1.0 / 3.0;
    double guideX = 1.0 / 3.0;
    double guideY = 1.0 / 3.0;
    double centre0X = 0.5;
    double centre0Y = 0.5;
    double centreX = 0.5;
    double centreY = 0.5;
    double angle = 0.0;
    double distortionX = 0.0;
    double distortionY = 0.0;
    double distortionFactorX = 0.0;
    double distortionFactorY = 0.0;
    double transformScale = 1.0;
    double perspectiveX = 0.0;
    double perspectiveY = 0.0;
    double aspectRatio = 0.0; // 0 free, else width / height
    bool geometryChanging = false;
    bool emptyHint = true;
    bool markUnderexposed = false;
    bool markOverexposed = false;
    // The render paints the overlays over the pixel passes (tests compare
    // the pixel passes alone).
    bool paintOverlaysOnRender = true;
    // Square Gaussian sampling tables of side 2r + 1 (null when absent).
    std::unique_ptr<double[]> samplingKernel;
    std::unique_ptr<double[]> samplingKernelSmall;
    int samplingRadius = 0;
    int samplingRadiusSmall = 0;

    // --- interaction state
    QPoint pointerPos; // image pixels
    bool pointerInImage = false;
    QPoint lastWidgetPos; // rounded logical position
    QTimer* moveTimer = nullptr;
    int sampleMode = 0; // 0 off, 1..6 an eyedropper is armed
    int splitDrag = 0;  // 1 vertical divider, 2 horizontal divider
    bool panKeyHeld = false;
    bool panning = false;
    QPoint pressDevicePos;
    QPoint pressOffsets;
    int cropHandle = 0;
    bool movingCrop = false;
    bool drawingCrop = false;
    bool guideDrag = false;
    bool centreDrag = false;
    bool rotating = false;
    bool distorting = false;
    bool perspectiveDragging = false;
    QPoint dragStart;
    double startAngle = 0.0;
    double startDistortionX = 0.0;
    double startDistortionY = 0.0;
    double startPerspectiveX = 0.0;
    double startPerspectiveY = 0.0;
    QPoint cropGrab;
    QCursor savedCursor{Qt::BlankCursor};
    bool cursorSaved = false;
    bool healingChanged = false;
    QPushButton* applyGradientButton = nullptr;
    healingBrush* cloneBrush = nullptr; // the healing tool's brush
    maskBrush* layerBrush = nullptr;    // the layers tool's mask brush
    bool footprintsStale = true;

    // --- gradient and stroke state
    int gradientState = 0;
    QPoint gradientStart;
    QPoint gradientEnd;
    QPoint gradientMid;
    QPoint gradientReference;
    double gradientMidPos = -1.0; // below 0: no gradient
    rgblDouble_t referenceSample;
    bool maskStrokeActive = false;
    bool maskStrokeFirst = false;
    bool fillPending = false;
    QPoint lastMaskPos;
    QPoint lastMaskViewPos;
    bool healStrokeActive = false;
    bool healStrokeFirst = false;
    QRect strokeRect;
    QPoint lastStampPos;
    QPoint lastStampViewPos;

    // --- cursors
    QCursor crossCursorShape;
    QCursor distortCursor;
    QCursor perspectiveCursor;
    QCursor eyedropperCursor;
    QCursor cropCursor;
    QCursor cropMoveCursor;
    QCursor centreMoveCursor;
    QCursor rotateCursor;

    // --- rendering (callers hold viewMutex)
    bool render(bool quick, bool viewportPass, int layerId);
    // The same over view rows rowFrom..rowTo (exclusive) only; the other rows
    // of the view image and the view buffers keep what they hold.
    bool render(bool quick, bool viewportPass, int layerId, int rowFrom, int rowTo);
    void rebuildView();
    // The layer pass of one layer, under viewMutex.
    void renderLayer(int layerId);
    // After a healing segment (its box in image pixels): the healed level into
    // the view buffers and every layer in use tone-mapped again where the
    // stroke painted, so the segment shows at once. Without valid view
    // buffers the delayed full redraw is started instead. Takes viewMutex.
    void renderHealedSegment(QRect segment);

    // --- overlays and hit tests (view device pixels)
    void paintOverlays(QPainter& painter);
    void drawCrossMarker(QPainter& painter, double x, double y);
    int cropHandleAt(int px, int py) const;
    bool guideAt(int px, int py) const;
    bool isOverCropCentre(int px, int py) const;
    int gradientHandleAt(int px, int py) const;
    bool imageToViewBuffer(int x, int y, int* bx, int* by) const;

    // --- sampling
    rgblDouble_t samplePixel(bool imageCoords, int x, int y, int source, bool smallKernel);
    void buildSamplingKernel(bool small);

    // The view origin (device position of the image's top-left corner).
    QPoint viewOrigin() const;
    // The image pixel under a rounded logical position.
    QPoint imagePosAt(QPoint logical) const;
    double pixelRatio() const;
    int shownWidth() const { return shownImage.levels[0].width; }
    int shownHeight() const { return shownImage.levels[0].height; }
    void refreshCursor(Qt::KeyboardModifiers modifiers);
    void refreshGradientMask(bool saveMask);

public slots:
    void moveWheel(QRect viewRect, QWheelEvent e);
    void finishGradient(bool apply = true, int layerId = -1);
    void moveOnTimer();

signals:
    void clickedEmpty();
    void offsetsChanged(int ox, int oy);
    void wheelChanged(int direction, QPoint pos, int orientation);
    void imagesDropped(QStringList list);
    void cropApplied(cropRect rect);
    void cropAreaChanged(cropRect rect);
    void cropAbandoned();
    void sampleAbandoned();
    void mouseMoved(bool inImg, rgblDouble_t v, rgblDouble_t vHdr);
    void sampleTaken(int mode, int src, rgblDouble_t sampleValue);
    void cropAngleChanged(double angle);
    void distortionValueChanged(double valueX, double valueY);
    void centerMoved(double x, double y);
    void centerMovedApply();
    void perspectiveValueChanged(double valueX, double valueY);
    void dblClick(int x, int y);
    void requestTimerStart();
    void maskPaintingFinished();
    void healPaintingFinished(QRect rect);
    // A healing stroke began (its first stamp follows).
    void healPaintingStarted();

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void keyReleaseEvent(QKeyEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dragLeaveEvent(QDragLeaveEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    QString workspaceImageName() const;
    // Rounded logical position of an event and its device position.
    QPoint roundedPos(const QPointF& p) const;
    QPoint devicePos(QPoint logical) const;
    void updatePointer(QPoint logical);
    bool anyDrag() const;
    bool cropDragging() const;
    void renderAndRepaint(bool quick);
    void cropPress(QPoint image, QPoint device);
    void cropMove(QPoint image, QPoint logical);
    void normaliseCrop(QPoint image);
    void geometryMove(QPoint image);
    void maskPress(QMouseEvent* event, QPoint image);
    void maskMove(QMouseEvent* event, QPoint image);
    void maskRelease(QMouseEvent* event);
    void gradientPress(QPoint image);
    void gradientMove(QPoint image);
    void gradientRelease();
    void updateGradientMid(bool midDragged);
    void updateGradientButton();
    void restoreOrDrawGradientPreview();
    void healPress(QMouseEvent* event, QPoint image);
    void healMove(QPoint image);
    void healRelease(QMouseEvent* event, QPoint image);
    bool isSourceClick(Qt::KeyboardModifiers modifiers) const;
    QPoint viewBufferPos(QPoint image) const;
    rgblDouble_t zeroSample() const;

    QPoint pointerLogical; // last rounded logical pointer position
};
