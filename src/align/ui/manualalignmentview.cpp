// The manual alignment views: the workspace (the zoomable frame around the
// canvas) and the canvas's mouse and keyboard handling. Rendering is in
// manualalignmentview_render.cpp.
#include "align/ui/manualalignmentview.h"

#include <QApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPixmap>
#include <QScrollBar>
#include <QTimer>
#include <QWheelEvent>

#include <cmath>

#include "app/globals.h"
#include "app/icons.h"
#include "app/settings.h"
#include "widgets/uimetrics.h"
#include "widgets/zoomwidget.h"

// ------------------------------------------------------------------ canvas

manualAlignmentArea::manualAlignmentArea(processingProject* project, manualAlignmentWorkspace* workspace, int viewKind,
                                         QWidget* parent)
    : QWidget(parent), workspace(workspace), project(project), viewKind(viewKind)
{
    // Both pyramids start empty so the coordinate helpers and the first render can read levels[0]
    // width and height before the dialog supplies any photo.
    initPyramid(&imageA, false);
    initPyramid(&imageB, false);
    // ratio turns logical widget coordinates into the device pixels of the buffers. Every mapping
    // in this class multiplies or divides by it.
    ratio = renderPixelRatio();
    interfaceScale = uiScale();
    const QPixmap empty(QStringLiteral(":/resources/cursors-new/empty.png"));
    // If the resource image fails to load, the platform's blank cursor is used instead.
    // updateCursor shows this cursor while a pin is dragged inside the image, so only the drawn
    // crosshair marks the position.
    emptyCursor = empty.isNull() ? QCursor(Qt::BlankCursor) : QCursor(empty, 0, 0);
    crossCursor = ::crossCursor();
    // Only the base and photo views have pins and keyboard mode, so the preview never loads the
    // icon.
    if (viewKind != manualViewPreview) {
        keyboardIcon = makeIcon(QStringLiteral(":/resources/keyboard.png"))
                           .pixmap(64, 41, QIcon::Normal, QIcon::Off)
                           .toImage();
        keyboardIcon.setDevicePixelRatio(ratio);
    }
    setMouseTracking(true);
    // Called without an event only to mark the buffers stale. The first paintEvent then allocates
    // them at the widget's real size.
    resizeEvent(nullptr);
}

manualAlignmentArea::~manualAlignmentArea()
{
    delete renderBuffer;
    delete displayBuffer;
}

// The strips, the overlays and the mouse all use this origin with the exact
// centre, so a pin is drawn on the very pixel it names at every zoom.
void manualAlignmentArea::photoOrigin(double* offX, double* offY) const
{
    // While a pin is the centre, the scroll offsets are ignored and the view is locked on centre.
    // Example: buffer width 800, centre x 100, scale 2 and no scroll give floor(400 - 0 - 200) =
    // 200, so image x 100 lands on device column 400, the middle of the buffer.
    const double sx = centrePin == -1 ? scroll[0] : 0.0;
    const double sy = centrePin == -1 ? scroll[1] : 0.0;
    *offX = std::floor(bufferSize[0] / 2.0 - sx - centre[0] * scale);
    *offY = std::floor(bufferSize[1] / 2.0 - sy - centre[1] * scale);
}

bool manualAlignmentArea::imageToScreen(double x, double y, double* X, double* Y) const
{
    double ox, oy;
    photoOrigin(&ox, &oy);
    *X = (x * scale + ox) / ratio;
    *Y = (y * scale + oy) / ratio;
    // The result tests the widget's bounds, not the image's.
    return *X >= 0 && *Y >= 0 && *X < width() && *Y < height();
}

bool manualAlignmentArea::imageToScreen(int x, int y, int* X, int* Y) const
{
    double dx, dy;
    const bool in = imageToScreen(double(x), double(y), &dx, &dy);
    *X = int(dx + 0.5);
    *Y = int(dy + 0.5);
    return in;
}

bool manualAlignmentArea::screenToImage(double X, double Y, double* x, double* y) const
{
    double ox, oy;
    photoOrigin(&ox, &oy);
    *x = (X * ratio - ox) / scale;
    *y = (Y * ratio - oy) / scale;
    // The bounds are those of image A in every view kind.
    return *x >= 0 && *y >= 0 && *x < imageA.levels[0].width && *y < imageA.levels[0].height;
}

bool manualAlignmentArea::screenToImage(int X, int Y, int* x, int* y) const
{
    double dx, dy;
    // The double result is not used. The bounds are tested after rounding, so a point at width -
    // 0.4 rounds up to width and counts as outside.
    screenToImage(double(X), double(Y), &dx, &dy);
    *x = int(dx + 0.5);
    *y = int(dy + 0.5);
    return *x >= 0 && *y >= 0 && *x < imageA.levels[0].width && *y < imageA.levels[0].height;
}

QPoint manualAlignmentArea::roundedPos(const QPointF& p) const
{
    // floor(p + 0.5) rounds halves upward for negative coordinates too, where int(p + 0.5) would
    // truncate toward zero.
    return QPoint(int(std::floor(p.x() + 0.5)), int(std::floor(p.y() + 0.5)));
}

int manualAlignmentArea::pinAt(int mx, int my) const
{
    if (viewKind == manualViewPreview)
        return -1;
    double ox, oy;
    photoOrigin(&ox, &oy);
    for (int j = 0; j < pinCount && j < 4; ++j) {
        // The pin's truncated pixel, plus half a device pixel, converted to logical coordinates.
        const int px = int((std::trunc(pins[j].x()) * scale + 0.5 + ox) / ratio);
        const int py = int((std::trunc(pins[j].y()) * scale + 0.5 + oy) / ratio);
        // The hit box is a 29 x 29 logical square around the pin. Where boxes overlap, the lower
        // index wins because the first match returns.
        if (px - 14 <= mx && mx <= px + 14 && py - 14 <= my && my <= py + 14)
            return j;
    }
    return -1;
}

void manualAlignmentArea::clampToImage(double* x, double* y) const
{
    const int w = imageA.levels[0].width;
    const int h = imageA.levels[0].height;
    // With no image shown, every point collapses to the origin.
    if (!imageShown) {
        *x = 0.0;
        *y = 0.0;
    }
    // NaN and anything below 0 become 0; then the last column and row.
    *x = *x > 0.0 ? *x : 0.0;
    *y = *y > 0.0 ? *y : 0.0;
    *x = std::min(*x, double(std::max(w - 1, 0)));
    *y = std::min(*y, double(std::max(h - 1, 0)));
}

void manualAlignmentArea::updateCursor()
{
    // Priority runs from dragging, to hovering a pin, to panning, to the arrow. During a drag the
    // pointer is hidden inside the image and shown as a cross outside it.
    if (dragPin != -1)
        setCursor(mouseInImage ? emptyCursor : crossCursor);
    else if (hoverPin != -1)
        setCursor(crossCursor);
    else if (mouseInImage && panning && centrePin == -1)
        setCursor(Qt::ClosedHandCursor);
    else
        setCursor(Qt::ArrowCursor);
}

void manualAlignmentArea::mouseMoveEvent(QMouseEvent* event)
{
    const QPoint m = roundedPos(event->localPos());
    double ox, oy;
    photoOrigin(&ox, &oy);
    if (imageShown) {
        // This is the image pixel under the rounded pointer. wheelEvent refreshes the same value,
        // and canvasState passes it on as the zoom anchor.
        mouseImagePos[0] = int((m.x() * ratio - ox) / scale + 0.5);
        mouseImagePos[1] = int((m.y() * ratio - oy) / scale + 0.5);
        mouseInImage = mouseImagePos[0] >= 0 && mouseImagePos[1] >= 0 && mouseImagePos[0] < imageA.levels[0].width
                       && mouseImagePos[1] < imageA.levels[0].height;
    } else {
        mouseInImage = false;
    }
    // Without an image there is nothing to hit, so hover is cleared.
    const int hit = imageShown ? pinAt(m.x(), m.y()) : -1;
    // A drag follows the pointer at sub-pixel precision, clamped into the image. Only the overlays
    // are composed again (full = false); the photo is not resampled.
    if (dragPin != -1) {
        double x = (m.x() * ratio - ox) / scale;
        double y = (m.y() * ratio - oy) / scale;
        clampToImage(&x, &y);
        pins[dragPin] = QPointF(x, y);
        emit pinMoved(dragPin, pins[dragPin]);
        render(false, false);
        update();
    } else if (hit != hoverPin) {
        hoverPin = hit;
        render(false, false);
        update();
    } else if (panning && centrePin == -1) {
        emit offsetsChanged(int(panStartPos[0] + panStartScroll[0] - m.x() * ratio),
                            int(panStartPos[1] + panStartScroll[1] - m.y() * ratio));
    }
    updateCursor();
}

void manualAlignmentArea::mousePressEvent(QMouseEvent* event)
{
    if (!imageShown)
        return;
    const QPoint m = roundedPos(event->localPos());
    const int hit = pinAt(m.x(), m.y());
    // A left press on a pin starts a drag. Any other button falls through to panning, even when it
    // is over a pin.
    if (event->button() == Qt::LeftButton && hit != -1) {
        dragPin = hit;
        render(false, false);
        update();
        return;
    }
    if (event->button() == Qt::LeftButton || event->button() == Qt::RightButton
        || event->button() == Qt::MiddleButton) {
        // The anchors are kept in device pixels to match the offsets emitted while moving.
        panStartPos[0] = int(m.x() * ratio);
        panStartPos[1] = int(m.y() * ratio);
        panStartScroll[0] = centrePin == -1 ? scroll[0] : 0;
        panStartScroll[1] = centrePin == -1 ? scroll[1] : 0;
        panning = true;
        setCursor(Qt::ClosedHandCursor);
        // Pending non-input events are processed here, without handling user input, so the cursor
        // change can take effect before the next input event.
        QApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
    }
}

void manualAlignmentArea::mouseReleaseEvent(QMouseEvent* event)
{
    Q_UNUSED(event);
    if (panning) {
        panning = false;
        setCursor(Qt::ArrowCursor);
    }
    if (dragPin != -1) {
        // When the dragged pin is the centre pin, the view centres on its new place. The pointer
        // is moved to the widget centre, where the pin is now drawn.
        if (dragPin == centrePin) {
            // The view follows the pin; the pointer goes back onto it. Some
            // platforms refuse to move the pointer, which changes nothing else.
            centre[0] = pins[dragPin].x();
            centre[1] = pins[dragPin].y();
            QCursor::setPos(mapToGlobal(QPoint(widgetSize[0] / 2, widgetSize[1] / 2)));
            QApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
        }
        dragPin = -1;
        // A full render is needed only when centred on a pin, since only then has the photo moved
        // under the overlays.
        render(false, centrePin != -1);
        update();
    }
    // clicked is emitted on every release, also after a pan or a drag.
    emit clicked();
}

void manualAlignmentArea::mouseDoubleClickEvent(QMouseEvent* event)
{
    const QPoint m = roundedPos(event->localPos());
    // A right double-click on a pin enters keyboard mode, and one anywhere else leaves it.
    // Grabbing keyboard and mouse sends all input to this canvas until leaveKeyboardMode releases
    // them.
    if (event->button() == Qt::RightButton) {
        const int hit = imageShown ? pinAt(m.x(), m.y()) : -1;
        if (hit != -1) {
            grabKeyboard();
            grabMouse();
            keyboardPin = hit;
            render(false, false);
            update();
        } else if (keyboardPin != -1) {
            leaveKeyboardMode();
        }
        return;
    }
    if (!imageShown)
        return;
    int x, y;
    // Only a point whose rounded position lies inside image A is reported.
    if (screenToImage(m.x(), m.y(), &x, &y))
        emit dblClick(x, y);
}

void manualAlignmentArea::leaveKeyboardMode()
{
    if (keyboardPin == -1)
        return;
    // Keyboard moves of the centre pin do not re-centre as they happen; the view catches up here
    // when the mode ends.
    if (keyboardPin == centrePin) {
        centre[0] = pins[keyboardPin].x();
        centre[1] = pins[keyboardPin].y();
    }
    releaseKeyboard();
    releaseMouse();
    // Hover is cleared because the pointer may no longer be over the pin.
    hoverPin = -1;
    keyboardPin = -1;
    // A full render follows because the centre may have moved.
    render(false, true);
    update();
}

void manualAlignmentArea::keyPressEvent(QKeyEvent* event)
{
    // Keys belong to the pin in keyboard mode; no key goes further.
    event->accept();
    if (keyboardPin == -1)
        return;
    const int key = event->key();
    if (key == Qt::Key_Escape || key == Qt::Key_Return || key == Qt::Key_Enter || key == Qt::Key_Space) {
        leaveKeyboardMode();
        return;
    }
    double dx = 0.0, dy = 0.0;
    // Steps are logical screen pixels divided by scale to give image units. Example: at scale 0.5
    // with Shift held, one press moves 10 / 0.5 = 20 image pixels.
    const double step = (event->modifiers() & Qt::ShiftModifier) ? 10.0 : 1.0;
    switch (key) {
    case Qt::Key_Left: dx = -step; break;
    case Qt::Key_Right: dx = step; break;
    case Qt::Key_Up: dy = -step; break;
    case Qt::Key_Down: dy = step; break;
    // Keys other than the arrows are already accepted and are otherwise ignored.
    default: return;
    }
    double x = pins[keyboardPin].x() + dx / scale;
    double y = pins[keyboardPin].y() + dy / scale;
    clampToImage(&x, &y);
    pins[keyboardPin] = QPointF(x, y);
    emit pinMoved(keyboardPin, pins[keyboardPin]);
    render(false, false);
    update();
}

void manualAlignmentArea::wheelEvent(QWheelEvent* event)
{
    workspace->zoomAtPointer = true;
    const QPointF pos = event->position();
    if (imageShown) {
        double ox, oy;
        photoOrigin(&ox, &oy);
        // The image point under the pointer is refreshed before wheelChanged, so canvasState
        // reports the current anchor.
        mouseImagePos[0] = int((int(pos.x()) * ratio - ox) / scale + 0.5);
        mouseImagePos[1] = int((int(pos.y()) * ratio - oy) / scale + 0.5);
    }
    const QPoint delta = event->angleDelta();
    // The larger axis of the angle delta wins, and a tie counts as vertical. Only the sign is
    // passed on, as +4 or -4.
    const bool vertical = std::abs(delta.y()) >= std::abs(delta.x());
    const int d = vertical ? delta.y() : delta.x();
    if (d != 0)
        emit wheelChanged(d > 0 ? 4 : -4, roundedPos(pos), vertical ? Qt::Vertical : Qt::Horizontal);
    event->accept();
}

void manualAlignmentArea::leaveEvent(QEvent* event)
{
    Q_UNUSED(event);
    // While a pin is dragged, leaving the widget keeps its hover and drag state.
    if (dragPin != -1)
        return;
    hoverPin = -1;
    render(false, false);
    update();
}

void manualAlignmentArea::resizeEvent(QResizeEvent* event)
{
    Q_UNUSED(event);
    // This only flags the buffers. Reallocation waits for the next paintEvent, so a run of resizes
    // costs one allocation.
    bufferStale = true;
}

// --------------------------------------------------------------- workspace

manualAlignmentWorkspace::manualAlignmentWorkspace(processingProject* project, int viewKind, QWidget* parent)
    : zoomableWorkspace(parent, 200), project(project), viewKind(viewKind)
{
    area = new manualAlignmentArea(project, this, viewKind, this);
    placeCanvas(area);
    setSizePolicy(QSizePolicy::MinimumExpanding, QSizePolicy::MinimumExpanding);
    wheelRangeOfVerticalBar = true;

    connectCanvas(this, area);
    connect(area, &manualAlignmentArea::clicked, this, &manualAlignmentWorkspace::clicked);
    // The preview has no pins, so pinMoved is not forwarded from it.
    if (viewKind != manualViewPreview)
        connect(area, &manualAlignmentArea::pinMoved, this, &manualAlignmentWorkspace::pinMoved);

    // A null globalOptions leaves live anti-aliasing off.
    area->liveAntiAliasing = globalOptions && globalOptions->performanceLiveAntiAliasing;
    // The canvas starts with empty pyramids, the centre at the origin and no photo shown.
    clearImages();
}

void manualAlignmentWorkspace::setCanvasView(double scale, int scrollX, int scrollY)
{
    // These values are only stored here; renderCanvas draws them.
    area->scale = scale;
    area->scroll[0] = scrollX;
    area->scroll[1] = scrollY;
}

zoomableWorkspace::canvasState_t manualAlignmentWorkspace::canvasState() const
{
    // The zoom anchor and the centre come from the canvas. The flag centrePin == -1 tells the base
    // class whether the view is free or locked on a pin.
    const pyramidLevel_t& a = area->imageA.levels[0];
    // A view centred on a pin zooms about the pin.
    return { area->scale,
             area->pixelRatio(),
             QSize(a.width, a.height),
             QPointF(area->centre[0], area->centre[1]),
             QPointF(area->mouseImagePos[0], area->mouseImagePos[1]),
             area->centrePin == -1,
             area->bufferStale,
             area->liveAntiAliasing };
}

void manualAlignmentWorkspace::renderCanvas(bool quick)
{
    area->render(quick, true);
    area->update();
}

void manualAlignmentWorkspace::clearImages()
{
    initPyramid(&area->imageA, false);
    initPyramid(&area->imageB, false);
    area->centre[0] = 0.0;
    area->centre[1] = 0.0;
    updateScrollRanges();
    area->imageShown = false;
    // A quick render paints the background for the empty state.
    renderCanvas(true);
    storeScrollPosition();
}

void manualAlignmentWorkspace::setImage(const pyramid_t& image)
{
    copyPyramid(&area->imageA, &image);
    // A new photo starts centred on its middle.
    area->centre[0] = image.levels[0].width / 2.0;
    area->centre[1] = image.levels[0].height / 2.0;
    updateScrollRanges();
    // Only a pyramid without data renders and stores the scroll position here; with data, the
    // caller is left to draw, for example through redraw.
    if (image.levels[0].data == nullptr) {
        area->imageShown = false;
        renderCanvas(true);
        storeScrollPosition();
    }
}

void manualAlignmentWorkspace::setImages(const pyramid_t& base, const pyramid_t& photo)
{
    setImage(base);
    // Image B is copied after setImage, which does not render when image A has data, so no render
    // here uses the old B with the new A.
    copyPyramid(&area->imageB, &photo);
}

void manualAlignmentWorkspace::setCenterPin(int n)
{
    area->centrePin = n;
    // Any index outside 0..3, -1 included, unlocks the view and centres on image A. The scroll
    // bars are disabled while locked because photoOrigin ignores scroll then.
    if (n < 0 || n > 3) {
        area->centrePin = -1;
        area->centre[0] = area->imageA.levels[0].width / 2.0;
        area->centre[1] = area->imageA.levels[0].height / 2.0;
        hScrollBar->setEnabled(true);
        vScrollBar->setEnabled(true);
    } else {
        // The lock starts at the pin's current position. Later drags and key moves update centre
        // when they end.
        area->centre[0] = area->pins[n].x();
        area->centre[1] = area->pins[n].y();
        hScrollBar->setEnabled(false);
        vScrollBar->setEnabled(false);
    }
    renderCanvas(true);
}

void manualAlignmentWorkspace::redraw(bool shown)
{
    area->imageShown = shown;
    renderCanvas(true);
    storeScrollPosition();
}

void manualAlignmentWorkspace::refresh()
{
    if (!area->imageShown)
        return;
    redrawTimer->stop();
    scheduleRedraw();
}

void manualAlignmentWorkspace::setScrollBars(int ox, int oy, bool emitSignal)
{
    zoomableWorkspace::setScrollBars(ox, oy);
    // Emission is held back while zooming to 100%; zoomingToHundred emits once with the final
    // position when it ends.
    if (emitSignal && !zooming)
        emit scrollBarsSet(ox, oy);
}

void manualAlignmentWorkspace::setScrollBars(int ox, int oy)
{
    setScrollBars(ox, oy, true);
}

void manualAlignmentWorkspace::setScrollBarsNoEmit(int ox, int oy)
{
    setScrollBars(ox, oy, false);
}

void manualAlignmentWorkspace::zoomingToHundred(bool active)
{
    zooming = active;
    if (!active)
        emit scrollBarsSet(int(scrollPosX), int(scrollPosY));
}

void manualAlignmentWorkspace::refitAfterResize()
{
    // Fitting waits until image A has a width.
    if (area->imageA.levels[0].width > 0)
        zoom->setFit();
}
