/*
 * Turns the canvas's mouse, wheel, key and drop events into view and tool actions: crop-rectangle
 * edits, rotation, distortion and perspective drags, mask brush strokes, fills and gradients,
 * healing and clone strokes, colour sampling, panning and split-view divider drags. Every event
 * position is rounded to a logical widget point, and updatePointer maps it through the device
 * pixel ratio, view origin and scale to an image pixel. The press, move and release handlers then
 * dispatch by mode to the crop, mask, gradient and healing helpers. Flags such as panning,
 * drawingCrop, maskStrokeActive, gradientState and healStrokeActive are set on press, read on move
 * and cleared on release, and refreshCursor reads the same flags to pick a cursor. Rendering runs
 * under viewLock; paintEvent draws the resulting viewImage, and the brush objects do the pixel
 * work.
 */
#include "view/mainimagearea.h"

#include <QApplication>
#include <QDragEnterEvent>
#include <QFileInfo>
#include <QMimeData>
#include <QPainter>
#include <QPushButton>
#include <QTimer>
#include <QUrl>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "app/globals.h"
#include "app/log.h"
#include "app/paths.h"
#include "core/project.h"
#include "view/brushes.h"
#include "view/mainworkspace.h"
#include "view/viewmutex.h"
#include "widgets/uimetrics.h"

using namespace mainView;

namespace {

// A cursor of the canvas; the @2x artwork on screens whose ratio is not 1.
// Hot spots are in logical pixels.
QCursor loadCursor(const QString& name, QPoint hot, QPoint hot2x)
{
    // Any ratio other than exactly 1, for example 1.5 or 2, selects the @2x artwork.
    const bool hiDpi = screenPixelRatio() != 1.0;
    QPixmap pm(QStringLiteral(":/resources/cursors-new/") + name +
               (hiDpi ? QStringLiteral("@2x.png") : QStringLiteral(".png")));
    if (hiDpi) {
        // With the pixmap's ratio set to 2, the double-size artwork is shown at its logical size,
        // which is why both hot-spot sets are given in logical pixels.
        pm.setDevicePixelRatio(2.0);
        return QCursor(pm, hot2x.x(), hot2x.y());
    }
    return QCursor(pm, hot.x(), hot.y());
}

// Builds a move event with the same positions, the buttons still held and the same modifiers, but
// no triggering button. Press handlers pass it straight to mouseMoveEvent so that the first stroke
// segment and the hover state are handled without waiting for real motion.
QMouseEvent moveEventFrom(const QMouseEvent* e)
{
    return QMouseEvent(QEvent::MouseMove, e->localPos(), e->windowPos(), e->screenPos(), Qt::NoButton, e->buttons(),
                       e->modifiers());
}

// The mask keeps only Shift, Control, Alt and Meta, so other flags such as the keypad bit are
// ignored. The result is true only when m is the single one of these four held: with Ctrl+Alt held
// it is false for both Alt and Ctrl.
bool exactly(Qt::KeyboardModifiers mods, Qt::KeyboardModifier m)
{
    return (mods & (Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier)) == m;
}

// Euclidean distance in whatever units the two points share; for example (0,0) and (3,4) give 5.
double distance(QPoint a, QPoint b)
{
    const double dx = a.x() - b.x(), dy = a.y() - b.y();
    return std::sqrt(dx * dx + dy * dy);
}

} // namespace

mainImageArea::mainImageArea(processingProject* p, mainWorkspace* w) : QWidget(w), project(p), workspace(w)
{
    // Tracking delivers moves without a button held, which hover sampling, the healing source
    // marker in aligned mode and the cursor changes all rely on.
    setMouseTracking(true);
    setAcceptDrops(true);
    setFocusPolicy(Qt::StrongFocus);
    // paintEvent always covers the whole widget, either with the view image or with a background
    // fill, so Qt does not need to erase first.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    initPyramid(&shownImage, false);

    // The widget owns both brushes and deletes them in its destructor; each brush receives the
    // project and this canvas.
    cloneBrush = new healingBrush(p, this);
    layerBrush = new maskBrush(p, this);

    const double u = uiScale();
    applyGradientButton = new QPushButton(tr("Apply gradient"), this);
    applyGradientButton->setObjectName(QStringLiteral("applyGradientButton"));
    applyGradientButton->setStyleSheet(QStringLiteral("QWidget { font: bold; }"));
    applyGradientButton->setCursor(Qt::ArrowCursor);
    // Placed 10 logical pixels from the top-left corner, scaled by the UI factor. It stays hidden
    // until updateGradientButton finds a gradient that can be applied.
    applyGradientButton->move(int(10 * u), int(10 * u));
    applyGradientButton->hide();
    // A click calls finishGradient with its default arguments.
    connect(applyGradientButton, &QPushButton::clicked, this, [this]() { finishGradient(); });

    // A single-shot 100 ms timer. mouseMoveEvent starts it only when it is not already running, so
    // during hover the pointer's colour is sampled at most once per 100 ms, always at the latest
    // lastWidgetPos.
    moveTimer = new QTimer(this);
    moveTimer->setSingleShot(true);
    moveTimer->setInterval(100);
    connect(moveTimer, &QTimer::timeout, this, &mainImageArea::moveOnTimer);

    crossCursorShape = loadCursor(QStringLiteral("cross"), QPoint(15, 15), QPoint(15, 15));
    distortCursor = loadCursor(QStringLiteral("distort"), QPoint(15, 15), QPoint(15, 15));
    perspectiveCursor = loadCursor(QStringLiteral("perspective"), QPoint(15, 15), QPoint(15, 15));
    eyedropperCursor = loadCursor(QStringLiteral("eyedropper"), QPoint(1, 19), QPoint(1, 19));
    // The crop cursors have one-pixel-different hot spots for the @2x artwork; the other cursors
    // share theirs.
    cropCursor = loadCursor(QStringLiteral("crop"), QPoint(9, 9), QPoint(10, 10));
    cropMoveCursor = loadCursor(QStringLiteral("crop-move"), QPoint(9, 9), QPoint(10, 10));
    centreMoveCursor = loadCursor(QStringLiteral("center-move"), QPoint(9, 9), QPoint(10, 10));
    rotateCursor = loadCursor(QStringLiteral("rotate"), QPoint(14, 14), QPoint(14, 14));

    // The resized flag makes the first paintEvent rebuild the view. Both kernels are built before
    // the first sample is taken; samplePixel returns a zero sample while a kernel is missing.
    resized = true;
    buildSamplingKernel(false);
    buildSamplingKernel(true);
}

mainImageArea::~mainImageArea()
{
    delete cloneBrush;
    delete layerBrush;
    delete viewImage;
}

QString mainImageArea::startHintText()
{
    return tr("To begin, drag and drop image files here, or click to open photo load dialog");
}

QString mainImageArea::workspaceImageName() const
{
    // Returns an empty name when the canvas has no workspace.
    return workspace ? workspace->imageName : QString();
}

double mainImageArea::pixelRatio() const
{
    return renderPixelRatio();
}

QPoint mainImageArea::viewOrigin() const
{
    // The device-pixel position of the image's top-left corner within the view, derived from the
    // view size, view centre, scale and scroll offsets.
    return QPoint(viewOriginX(viewWidth, viewCentreX, scale, scrollX), viewOriginY(viewHeight, viewCentreY, scale, scrollY));
}

QPoint mainImageArea::roundedPos(const QPointF& p) const
{
    // Rounds half up for negative values too: -0.5 gives 0 and -0.6 gives -1, whereas int() alone
    // would truncate both to 0.
    return QPoint(int(std::floor(p.x() + 0.5)), int(std::floor(p.y() + 0.5)));
}

QPoint mainImageArea::devicePos(QPoint logical) const
{
    const double dpr = pixelRatio();
    // Scales by the device ratio and truncates; at ratio 1.5, logical (3,5) becomes device (4,7).
    return QPoint(int(logical.x() * dpr), int(logical.y() * dpr));
}

QPoint mainImageArea::imagePosAt(QPoint logical) const
{
    // A scale that is zero, negative or NaN gives (0,0), which avoids a division by zero below.
    if (!(scale > 0.0))
        return QPoint();
    const QPoint d = devicePos(logical);
    const QPoint o = viewOrigin();
    // Device offset from the origin, divided by scale, plus 0.5, then truncated toward zero. For
    // example origin (100,50), scale 0.5 and device (201,50) give (202.5 → 202, 0). Because of the
    // truncation, any offset between -1.5 and 0.5 image pixels maps to 0.
    return QPoint(int((d.x() - o.x()) / scale + 0.5), int((d.y() - o.y()) / scale + 0.5));
}

void mainImageArea::updatePointer(QPoint logical)
{
    pointerLogical = logical;
    pointerPos = imagePosAt(logical);
    // Inside means the half-open range [0,width) by [0,height) of the shown image; the flag is
    // always false while no image is shown.
    pointerInImage = imageShown && pointerPos.x() >= 0 && pointerPos.y() >= 0 && pointerPos.x() < shownWidth() &&
                     pointerPos.y() < shownHeight();
}

QPoint mainImageArea::viewBufferPos(QPoint image) const
{
    int bx = 0, by = 0;
    imageToViewBuffer(image.x(), image.y(), &bx, &by);
    return QPoint(bx, by);
}

rgblDouble_t mainImageArea::zeroSample() const
{
    rgblDouble_t z;
    z.r = z.g = z.b = z.l = 0.0;
    return z;
}

bool mainImageArea::cropDragging() const
{
    // True while any crop-tool drag is running: a handle, the whole rectangle, a new rectangle,
    // the guides or the centre marker.
    return cropHandle != 0 || movingCrop || drawingCrop || guideDrag || centreDrag;
}

bool mainImageArea::anyDrag() const
{
    // Adds the modifier drags, panning and the split divider. The cursor code and the key handler
    // check this so that modifier-key cursors only appear when no drag is running.
    return cropDragging() || rotating || distorting || perspectiveDragging || panning || splitDrag != 0;
}

void mainImageArea::renderAndRepaint(bool quick)
{
    {
        viewLock lock;
        // The lock's scope ends before repaint. paintEvent only tries the lock and skips its
        // rebuild when the lock is held, so holding it here would stop a pending resize from being
        // handled.
        render(quick, false, 0);
    }
    repaint();
}

// --- sampling

void mainImageArea::buildSamplingKernel(bool small)
{
    // The small kernel is always 5x5. The large kernel's radius follows the zoom: 7·scale clamped
    // to 2..25, so scale 1 gives r = 7 (15x15), scale 0.2 gives 1.4, raised to 2, and scale 5
    // gives 35, capped at 25.
    const int r = small ? 2 : std::clamp(int(7 * scale), 2, 25);
    const int side = 2 * r + 1;
    std::unique_ptr<double[]>& table = small ? samplingKernelSmall : samplingKernel;
    // The nothrow allocation leaves the table null when memory runs out; the radius is still
    // stored, and samplePixel checks for a null kernel before using it.
    table.reset(new (std::nothrow) double[size_t(side) * side]);
    (small ? samplingRadiusSmall : samplingRadius) = r;
    if (!table)
        return;
    // The Gaussian's divisor is twice the truncated square of 0.6·r. For r = 7: 4.2² = 17.64 → 17,
    // so d = 34 and the corner weight is exp(-98/34) ≈ 0.056. For r = 2: d = 2, the centre weight
    // is 1 and (1,0) gets 0.61. The weights are not normalised, because samplePixel divides by
    // their sum.
    const double d = 2.0 * int((0.6 * r) * (0.6 * r));
    for (int j = -r; j <= r; ++j)
        for (int i = -r; i <= r; ++i)
            table[size_t(j + r) * side + (i + r)] = std::exp(-(i * i + j * j) / d);
}

// Returns the kernel-weighted mean colour around a point, plus its luminance. Sources: 0 is the
// float view buffer, 1 the 8-bit layer view image, 2 the 16-bit full image, 3 the float full
// image. For sources 0 and 1, imageCoords selects view-buffer coordinates instead of logical
// widget coordinates; sources 2 and 3 always take logical coordinates. Every failure returns an
// all-zero sample.
rgblDouble_t mainImageArea::samplePixel(bool imageCoords, int x, int y, int source, bool smallKernel)
{
    const rgblDouble_t zero = zeroSample();
    const double* kernel = smallKernel ? samplingKernelSmall.get() : samplingKernel.get();
    const int r = smallKernel ? samplingRadiusSmall : samplingRadius;
    if (!kernel || !project)
        return zero;
    const double dpr = pixelRatio();
    // For logical input, the point is rejected early when its device-scaled position lies outside
    // the view.
    const bool logical = !imageCoords || source >= 2;
    if (logical && (x < 0 || y < 0 || x * dpr >= viewWidth || y * dpr >= viewHeight))
        return zero;
    const int side = 2 * r + 1;
    double sr = 0.0, sg = 0.0, sb = 0.0, sw = 0.0;
    if (source == 0 || source == 1) {
        // The view buffers are only read when the preview is complete and no preview render is
        // running, so a half-written buffer is never sampled.
        if (!project->previewValid || !project->viewportFilled || previewRenderBusy.load())
            return zero;
        const float* hdr = static_cast<const float*>(project->viewBuffers[2]);
        const uint8_t* rgb = project->layerViewImage[0];
        if ((source == 0 && !hdr) || (source == 1 && !rgb))
            return zero;
        const int W = project->viewRowWidth, H = project->viewRows;
        const QPoint o = viewOrigin();
        // A logical point becomes a buffer position as its device position minus the view origin,
        // with the origin clamped at 0. At ratio 2 with origin (-300,40), logical (10,30) gives
        // buffer (20,20).
        const int left = std::max(o.x(), 0), top = std::max(o.y(), 0);
        for (int j = -r; j <= r; ++j) {
            for (int i = -r; i <= r; ++i) {
                const int bx = imageCoords ? x + i : int(x * dpr + i - left);
                const int by = imageCoords ? y + j : int(y * dpr + j - top);
                // Samples outside the buffer are skipped together with their weights, so the mean
                // is taken over the part of the kernel that fits; at a buffer corner about a
                // quarter of it.
                if (bx < 0 || by < 0 || bx >= W || by >= H)
                    continue;
                const double w = kernel[size_t(j + r) * side + (i + r)];
                // Three interleaved channels per pixel, with a row stride of W pixels.
                const size_t k = (size_t(by) * W + bx) * 3;
                if (source == 0) {
                    sr += w * hdr[k];
                    sg += w * hdr[k + 1];
                    sb += w * hdr[k + 2];
                } else {
                    sr += w * (rgb[k] / 255.0);
                    sg += w * (rgb[k + 1] / 255.0);
                    sb += w * (rgb[k + 2] / 255.0);
                }
                sw += w;
            }
        }
    } else if (source == 2 || source == 3) {
        if (!imageShown || !(scale > 0.0))
            return zero;
        const QPoint o = viewOrigin();
        // Maps the logical point to an image pixel the same way imagePosAt does, then reads level
        // 0 of the full-size pyramid.
        const int ix = int((x * dpr - o.x()) / scale + 0.5);
        const int iy = int((y * dpr - o.y()) / scale + 0.5);
        if (ix < 0 || iy < 0 || ix >= shownWidth() || iy >= shownHeight())
            return zero;
        const pyramid_t& img = source == 2 ? project->image16 : project->hdrImage;
        const pyramidLevel_t& l0 = img.levels[0];
        if (!l0.data)
            return zero;
        // The bounds use the smaller of the project size and the level size, while the row stride
        // at the index below is the level width.
        const int W = std::min(project->width, l0.width), H = std::min(project->height, l0.height);
        for (int j = -r; j <= r; ++j) {
            for (int i = -r; i <= r; ++i) {
                const int px = ix + i, py = iy + j;
                if (px < 0 || py < 0 || px >= W || py >= H)
                    continue;
                const double w = kernel[size_t(j + r) * side + (i + r)];
                const size_t k = (size_t(py) * l0.width + px) * 3;
                if (source == 2) {
                    const uint16_t* d = static_cast<const uint16_t*>(l0.data);
                    sr += w * (d[k] / 65535.0);
                    sg += w * (d[k + 1] / 65535.0);
                    sb += w * (d[k + 2] / 65535.0);
                } else {
                    const float* d = static_cast<const float*>(l0.data);
                    sr += w * d[k];
                    sg += w * d[k + 1];
                    sb += w * d[k + 2];
                }
                sw += w;
            }
        }
    }
    // The total weight is zero when every sample fell outside; returning zero then also avoids
    // dividing by zero.
    if (!(sw > 0.0))
        return zero;
    rgblDouble_t v;
    v.r = sr / sw;
    v.g = sg / sw;
    v.b = sb / sw;
    // The luminance weights add up to exactly 1.0, so equal channels give a luminance equal to
    // them.
    v.l = 0.3086 * v.r + 0.6094 * v.g + 0.082 * v.b;
    return v;
}

void mainImageArea::moveOnTimer()
{
    const rgblDouble_t zero = zeroSample();
    if (pointerInImage && isEnabled()) {
        // Reads the 8-bit tone-mapped view when the tone-mapping view is on; otherwise reads the
        // float or 16-bit full image, matching the shown image's sample type. The second sample
        // sent is always zero.
        const int source = toneMappingView ? 1 : (shownImage.sampleType == pyramidTypeF32 ? 3 : 2);
        const rgblDouble_t v = samplePixel(false, lastWidgetPos.x(), lastWidgetPos.y(), source, false);
        emit mouseMoved(pointerInImage, v, zero);
    } else {
        emit mouseMoved(pointerInImage, zero, zero);
    }
}

// --- cursor

void mainImageArea::refreshCursor(Qt::KeyboardModifiers mods)
{
    // The branches form a priority order: panning, split dividers, eyedropper, healing, crop, mask
    // painting, then the arrow.
    const QPoint dev = devicePos(pointerLogical);
    const bool idle = !anyDrag();
    const bool ctrl = mods & Qt::ControlModifier;
    const bool alt = mods & Qt::AltModifier;
    const bool shift = mods & Qt::ShiftModifier;
    // Modes 1 and 2 have a vertical divider at splitX of the width, and modes 3 and 4 a horizontal
    // one at splitY of the height. Each catches the pointer within 7 logical pixels: width 800 and
    // splitX 0.5 give x 393..407.
    const bool nearVertical = (splitViewMode == 1 || splitViewMode == 2) &&
                              std::fabs(pointerLogical.x() - width() * splitX) <= 7.0;
    const bool nearHorizontal = (splitViewMode == 3 || splitViewMode == 4) &&
                                std::fabs(pointerLogical.y() - height() * splitY) <= 7.0;
    if (panning || panKeyHeld) {
        setCursor(Qt::OpenHandCursor);
    } else if (splitDrag == 1 || (splitDrag == 0 && nearVertical)) {
        setCursor(Qt::SplitHCursor);
    } else if (splitDrag == 2 || (splitDrag == 0 && nearHorizontal)) {
        setCursor(Qt::SplitVCursor);
    } else if (sampleMode != 0 && pointerInImage) {
        setCursor(eyedropperCursor);
    } else if (healingMode) {
        // With neither Ctrl nor Alt held, the brush cursor or the no-source cursor is shown; Ctrl
        // or Alt over the image shows the source-setting cursor used for the click that sets the
        // source.
        if (!ctrl && !alt)
            setCursor(cloneBrush->sourceDefined ? cloneBrush->brushCursor : cloneBrush->noSourceCursor);
        else if (pointerInImage)
            setCursor(cloneBrush->setSourceCursor);
        else
            setCursor(Qt::ArrowCursor);
    } else if (cropMode) {
        // During a handle drag the grabbed handle keeps its cursor. While a new rectangle is being
        // drawn the handle is 0, so resize cursors do not flicker in. Otherwise the pointer is
        // hit-tested. Handles run 1..8 row by row: 1 top-left, 2 top, 3 top-right, 4 left, 5
        // right, 6 bottom-left, 7 bottom, 8 bottom-right.
        const int handle = cropHandle != 0 ? cropHandle : (drawingCrop ? 0 : cropHandleAt(dev.x(), dev.y()));
        const cropRect& c = cropRectangle;
        const bool inside = pointerPos.x() >= c.left && pointerPos.x() <= c.right && pointerPos.y() >= c.top &&
                            pointerPos.y() <= c.bottom;
        // The rotate, distort and perspective cursors come from modifiers only when no drag is
        // running, so holding a modifier during a handle drag does not change the cursor.
        if (rotating || (shift && idle))
            setCursor(rotateCursor);
        else if (distorting || (ctrl && idle))
            setCursor(distortCursor);
        else if (perspectiveDragging || (alt && idle))
            setCursor(perspectiveCursor);
        else if (guideDrag)
            setCursor(Qt::SizeAllCursor);
        else if (centreDrag)
            setCursor(Qt::BlankCursor);
        else if (handle == 1 || handle == 8)
            setCursor(Qt::SizeFDiagCursor);
        else if (handle == 3 || handle == 6)
            setCursor(Qt::SizeBDiagCursor);
        else if (handle == 2 || handle == 7)
            setCursor(Qt::SizeVerCursor);
        else if (handle == 4 || handle == 5)
            setCursor(Qt::SizeHorCursor);
        else if (guidelinesShown && guideAt(dev.x(), dev.y()))
            setCursor(Qt::SizeAllCursor);
        else if (isOverCropCentre(dev.x(), dev.y()))
            setCursor(centreMoveCursor);
        else if (inside && !drawingCrop)
            setCursor(cropMoveCursor);
        else
            setCursor(cropCursor);
    } else if (layersMode && maskPaintingEnabled) {
        // Paint kind 0 fills (Ctrl gives the eraser bucket) and only shows over the image. Kind 1
        // brushes (Ctrl erases), kind 2 erases, and the gradient kind shows a hand while a
        // gradient point is dragged or hovered.
        switch (layerBrush->paintKind) {
        case 0:
            if (!pointerInImage)
                setCursor(Qt::ArrowCursor);
            else
                setCursor(ctrl ? layerBrush->bucketEraserCursor : layerBrush->bucketCursor);
            break;
        case 1:
            setCursor(ctrl ? layerBrush->eraserCursor : layerBrush->brushCursor);
            break;
        case 2:
            setCursor(layerBrush->eraserCursor);
            break;
        default:
            if (gradientState != 0 || gradientHandleAt(dev.x(), dev.y()) != 0)
                setCursor(Qt::OpenHandCursor);
            else
                setCursor(layerBrush->gradientCursor);
            break;
        }
    } else {
        setCursor(Qt::ArrowCursor);
    }
}

// --- mouse

void mainImageArea::mousePressEvent(QMouseEvent* e)
{
    const Qt::MouseButton button = e->button();
    // Other buttons, such as the extra side buttons, are ignored, as is every press while no image
    // is shown.
    if (button != Qt::LeftButton && button != Qt::RightButton && button != Qt::MiddleButton)
        return;
    if (!imageShown)
        return;
    const QPoint logical = roundedPos(e->localPos());
    updatePointer(logical);
    const QPoint dev = devicePos(logical);

    // Grabbing a split divider takes priority over every tool unless Space is held for panning.
    if (!panKeyHeld) {
        if ((splitViewMode == 1 || splitViewMode == 2) && std::fabs(logical.x() - width() * splitX) <= 7.0) {
            splitDrag = 1;
            return;
        }
        if ((splitViewMode == 3 || splitViewMode == 4) && std::fabs(logical.y() - height() * splitY) <= 7.0) {
            splitDrag = 2;
            return;
        }
    }

    // Sampling is one-shot. In modes 1 and 2 the left button reads the 8-bit view and the other
    // buttons read the float view; mode 3 reads the float view, and any other mode reads the
    // 16-bit full image. The mode is then reset and a synthetic move refreshes the hover state.
    if (sampleMode != 0 && !panKeyHeld) {
        if (!pointerInImage)
            return;
        int source = 0;
        if (sampleMode == 1 || sampleMode == 2)
            source = button == Qt::LeftButton ? 1 : 0;
        else if (sampleMode == 3)
            source = 0;
        else
            source = 2;
        const rgblDouble_t v = samplePixel(false, logical.x(), logical.y(), source, false);
        emit sampleTaken(sampleMode, source, v);
        sampleMode = 0;
        refreshCursor(e->modifiers());
        QMouseEvent move = moveEventFrom(e);
        mouseMoveEvent(&move);
        return;
    }

    // The modifiers are tested in the order Shift, Ctrl, Alt, so Shift wins when several are held.
    // The start values let geometryMove apply drag deltas relative to the press.
    if (cropMode && pointerInImage && !panning && !panKeyHeld) {
        const Qt::KeyboardModifiers mods = e->modifiers();
        if (mods & Qt::ShiftModifier) {
            rotating = true;
            dragStart = pointerPos;
            startAngle = angle;
            return;
        }
        if (mods & Qt::ControlModifier) {
            distorting = true;
            dragStart = pointerPos;
            startDistortionX = distortionX;
            startDistortionY = distortionY;
            return;
        }
        if (mods & Qt::AltModifier) {
            perspectiveDragging = true;
            dragStart = pointerPos;
            startPerspectiveX = perspectiveX;
            startPerspectiveY = perspectiveY;
            return;
        }
    }

    // Panning emits the press position plus the scroll at press, minus the current device
    // position: dragging 50 device pixels right from scroll 200 asks for 150.
    pressDevicePos = dev;
    pressOffsets = QPoint(scrollX, scrollY);
    // Any press that is not a left click with a tool active pans, as does any press while Space is
    // held. Pending non-input events, such as the cursor change, are processed before returning.
    const bool toolPress = button == Qt::LeftButton && (cropMode || maskPaintingEnabled || healingMode);
    if (!toolPress || panKeyHeld) {
        panning = true;
        setCursor(Qt::OpenHandCursor);
        QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
        return;
    }

    if (cropMode) {
        cropPress(pointerPos, dev);
        return;
    }
    // The fill kind needs the pointer over the image; brush, eraser and gradient presses may start
    // outside it. The synthetic move paints the first dab at once, because the first segment
    // bypasses the spacing check.
    if (layersMode && maskPaintingEnabled && (pointerInImage || layerBrush->paintKind != 0)) {
        maskPress(e, pointerPos);
        QMouseEvent move = moveEventFrom(e);
        mouseMoveEvent(&move);
        return;
    }
    if (healingMode) {
        // The synthetic move lets healMove paint the first stamp at the press point.
        healPress(e, pointerPos);
        QMouseEvent move = moveEventFrom(e);
        mouseMoveEvent(&move);
    }
}

void mainImageArea::mouseMoveEvent(QMouseEvent* e)
{
    const QPoint logical = roundedPos(e->localPos());
    updatePointer(logical);
    const QPoint dev = devicePos(logical);
    refreshCursor(e->modifiers());
    // The hover timer only runs when nothing is being dragged or painted and the crop and healing
    // tools are off.
    if (!anyDrag() && !maskStrokeActive && !fillPending && gradientState == 0 && !healStrokeActive && !cropMode &&
        !healingMode) {
        lastWidgetPos = logical;
        if (!moveTimer->isActive())
            moveTimer->start();
    }

    if (splitDrag != 0) {
        if (splitDrag == 1)
            splitX = std::clamp(width() > 0 ? double(logical.x()) / width() : 0.5, 0.02, 0.98);
        else
            splitY = std::clamp(height() > 0 ? double(logical.y()) / height() : 0.5, 0.02, 0.98);
        renderAndRepaint(true);
        return;
    }
    if (panning) {
        emit offsetsChanged(pressDevicePos.x() + pressOffsets.x() - dev.x(),
                            pressDevicePos.y() + pressOffsets.y() - dev.y());
        return;
    }
    // Once a source exists, healMove gets every move, buttons or not, so in aligned mode the
    // source follows the pointer. The crop and mask handlers then never see these moves.
    if (healingMode && cloneBrush->sourceDefined) {
        healMove(pointerPos);
        return;
    }
    // Outside crop mode only mask painting handles moves.
    if (!cropMode) {
        if (layersMode && maskPaintingEnabled)
            maskMove(e, pointerPos);
        return;
    }
    cropMove(pointerPos, logical);
}

void mainImageArea::mouseReleaseEvent(QMouseEvent* e)
{
    const QPoint logical = roundedPos(e->localPos());
    updatePointer(logical);
    // A release ends every kind of drag, whichever button was released.
    splitDrag = 0;
    if (panning) {
        panning = false;
        setCursor(Qt::ArrowCursor);
    }
    if (drawingCrop || movingCrop || cropHandle != 0) {
        drawingCrop = false;
        movingCrop = false;
        cropHandle = 0;
        renderAndRepaint(false);
    }
    if (guideDrag) {
        guideDrag = false;
        // The _0 fields are the base values for the next drag's relative movement, so they take
        // the values just reached.
        guide0X = guideX;
        guide0Y = guideY;
        renderAndRepaint(false);
    }
    if (centreDrag) {
        centreDrag = false;
        centre0X = centreX;
        centre0Y = centreY;
        emit centerMovedApply();
    }
    if (rotating) {
        rotating = false;
        // The end of each modifier drag is signalled with values geometryMove never emits: angles
        // stay in [0,360) and the distortion and perspective values stay in [-0.25,0.25].
        emit cropAngleChanged(-1.0);
    }
    if (distorting) {
        distorting = false;
        emit distortionValueChanged(-10.0, -10.0);
    }
    if (perspectiveDragging) {
        perspectiveDragging = false;
        emit perspectiveValueChanged(-10.0, -10.0);
    }
    // maskRelease also ends gradient drags and pending fills.
    if (maskStrokeActive || fillPending || gradientState != 0)
        maskRelease(e);
    // Called on every left release in healing mode, not only after a stroke, because
    // source-setting clicks take effect on release.
    if (healingMode && e->button() == Qt::LeftButton)
        healRelease(e, pointerPos);
    // Signals a click on an empty canvas while there is no project or its view buffer has no
    // width.
    if (!project || project->viewRowWidth == 0)
        emit clickedEmpty();
}

void mainImageArea::mouseDoubleClickEvent(QMouseEvent* e)
{
    const QPoint logical = roundedPos(e->localPos());
    updatePointer(logical);
    if (cropMode) {
        const cropRect& c = cropRectangle;
        const bool inside = pointerPos.x() >= c.left && pointerPos.x() <= c.right && pointerPos.y() >= c.top &&
                            pointerPos.y() <= c.bottom;
        // Double-clicking inside a rectangle of at least 32x32 image pixels applies the crop; any
        // other double-click abandons it.
        if (inside && c.width >= 32 && c.height >= 32)
            emit cropApplied(c);
        else
            emit cropAbandoned();
        return;
    }
    if (!pointerInImage)
        return;
    // Left double-clicks in the layers and healing tools are used by painting and do not send
    // dblClick; right or middle double-clicks still do.
    if (e->button() == Qt::LeftButton && (layersMode || healingMode))
        return;
    emit dblClick(pointerPos.x(), pointerPos.y());
}

void mainImageArea::wheelEvent(QWheelEvent* e)
{
    // The wheel stops a pending hover sample, and the pointer's image position is refreshed from
    // the wheel position before the zoom request goes out.
    moveTimer->stop();
    if (workspace)
        workspace->zoomAtPointer = true;
    const QPointF pos = e->position();
    if (imageShown && scale > 0.0) {
        const double dpr = pixelRatio();
        const QPoint o = viewOrigin();
        const double dx = int(pos.x()) * dpr, dy = int(pos.y()) * dpr;
        pointerPos = QPoint(int((dx - o.x()) / scale + 0.5), int((dy - o.y()) / scale + 0.5));
    }
    const QPoint delta = e->angleDelta();
    // The horizontal delta is used only when the vertical one is zero and the horizontal one is
    // not. The step is ±4 whatever the magnitude: (0,120) gives +4 vertical, (-120,0) gives -4
    // horizontal, and (0,0) emits nothing.
    const bool vertical = delta.y() != 0 || delta.x() == 0;
    const int d = vertical ? delta.y() : delta.x();
    if (d != 0)
        emit wheelChanged(d > 0 ? 4 : -4, roundedPos(pos), vertical ? Qt::Vertical : Qt::Horizontal);
    e->accept();
}

void mainImageArea::moveWheel(QRect viewRect, QWheelEvent e)
{
    (void)viewRect;
    // The navigator's event carries its own position: zoom about the view
    // centre, where the workspace has just put the navigator's point.
    const QPointF centre(width() / 2.0, height() / 2.0);
    // Keeps the navigator event's deltas, buttons, modifiers, phase and inversion, but moves the
    // position to the widget centre and its matching global point.
    QWheelEvent here(centre, mapToGlobal(centre.toPoint()), e.pixelDelta(), e.angleDelta(), e.buttons(), e.modifiers(),
                     e.phase(), e.inverted());
    wheelEvent(&here);
}

// --- crop interaction

void mainImageArea::cropPress(QPoint image, QPoint dev)
{
    // Priority order: guide lines, handles, the centre marker, the inside of the rectangle (moves
    // it), then anywhere else (starts a new rectangle).
    const bool guide = guidelinesShown && guideAt(dev.x(), dev.y());
    const int handle = cropHandleAt(dev.x(), dev.y());
    if (guide) {
        guideDrag = true;
        dragStart = image;
        return;
    }
    if (handle != 0) {
        cropHandle = handle;
        return;
    }
    if (isOverCropCentre(dev.x(), dev.y())) {
        centreDrag = true;
        dragStart = image;
        return;
    }
    cropRect& c = cropRectangle;
    if (image.x() >= c.left && image.x() <= c.right && image.y() >= c.top && image.y() <= c.bottom) {
        movingCrop = true;
        // When moving, cropGrab is the pointer's offset from the top-left corner; when drawing, it
        // is the fixed anchor corner.
        cropGrab = image - QPoint(c.left, c.top);
        return;
    }
    // The anchor is clamped to 0..width and 0..height inclusive, because right and bottom are edge
    // positions, not pixel indices.
    const QPoint p(std::clamp(image.x(), 0, shownWidth()), std::clamp(image.y(), 0, shownHeight()));
    drawingCrop = true;
    c.left = c.right = p.x();
    c.top = c.bottom = p.y();
    c.width = c.height = 0;
    cropGrab = p;
}

// Orders and clamps the edges, then, under a fixed aspect ratio, derives the height from the width
// (a moving rectangle keeps its size). The height is laid off from the edge opposite the dragged
// side, and the rectangle is refitted when it crosses the top or the bottom.
void mainImageArea::normaliseCrop(QPoint image)
{
    cropRect& c = cropRectangle;
    const int W = shownWidth(), H = shownHeight();
    auto order = [&c]() {
        if (c.left > c.right)
            std::swap(c.left, c.right);
        if (c.top > c.bottom)
            std::swap(c.top, c.bottom);
    };
    order();
    c.left = std::clamp(c.left, 0, W);
    c.right = std::clamp(c.right, 0, W);
    c.top = std::clamp(c.top, 0, H);
    c.bottom = std::clamp(c.bottom, 0, H);
    c.width = c.right - c.left;
    c.height = c.bottom - c.top;
    const double r = aspectRatio;
    if (r > 0.0) {
        // Example: ratio 1.5 and width 300 give height 200; with a top handle dragged, top becomes
        // bottom - 200.
        if (!movingCrop)
            c.height = int(c.width / r + 0.5);
        const bool topRow = cropHandle >= 1 && cropHandle <= 3;
        const bool bottomRow = cropHandle >= 6 && cropHandle <= 8;
        // The pointer's side of the fixed edge decides where the height goes, so dragging past the
        // opposite edge flips the rectangle instead of inverting it.
        if (topRow)
            c.top = image.y() < c.bottom ? c.bottom - c.height : c.bottom;
        else if (bottomRow)
            c.bottom = image.y() <= c.top ? c.top : c.top + c.height;
        else if (image.y() <= c.top)
            c.top = c.bottom - c.height;
        else
            c.bottom = c.top + c.height;
        order();
        auto applyWidth = [&]() {
            if (image.x() > c.left)
                c.right = c.left + c.width;
            else
                c.left = c.right - c.width;
        };
        // Crossing the top gives the height back from the bottom edge and recomputes the width to
        // match the ratio, keeping the pointer's horizontal side.
        if (c.top < 0) {
            c.top = 0;
            c.height = c.bottom;
            c.width = int(c.height * r + 0.5);
            applyWidth();
        }
        if (c.right > W)
            c.right = W;
        // Example: image height 1000, top 900 and ratio 1.5 give height 100 and width 150.
        if (c.bottom >= H) {
            c.bottom = H;
            c.height = c.bottom - c.top;
            c.width = int(r * c.height + 0.5);
            applyWidth();
        }
        if (c.left < 0)
            c.left = 0;
    }
    // Width and height are finally recomputed from the edges, so they always agree with them.
    c.width = c.right - c.left;
    c.height = c.bottom - c.top;
}

void mainImageArea::geometryMove(QPoint image)
{
    const int w = shownWidth(), h = shownHeight();
    if (w <= 0 || h <= 0)
        return;
    if (rotating) {
        // The angle is measured around the crop centre (fractions of the image) using atan2(dx,
        // dy). Example: centre (500,500), start (600,500) is 90°, pointer (500,600) is 0°; with
        // startAngle 10 the result is -80, wrapped to 280.
        const int cx = int(w * centreX), cy = int(h * centreY);
        double a = startAngle + (std::atan2(double(image.x() - cx), double(image.y() - cy)) -
                                 std::atan2(double(dragStart.x() - cx), double(dragStart.y() - cy))) *
                                    180.0 / M_PI;
        while (a < 0.0)
            a += 360.0;
        while (a >= 360.0)
            a -= 360.0;
        emit cropAngleChanged(a);
    } else if (distorting) {
        // Half the drag as a fraction of the image size, clamped to ±0.25: a 200-pixel drag across
        // a 1000-pixel width adds 0.1.
        const double x = std::clamp(startDistortionX + 0.5 * (image.x() - dragStart.x()) / w, -0.25, 0.25);
        const double y = std::clamp(startDistortionY + 0.5 * (image.y() - dragStart.y()) / h, -0.25, 0.25);
        emit distortionValueChanged(x, y);
    } else if (perspectiveDragging) {
        // Perspective swaps the axes: vertical movement changes the x value and horizontal
        // movement the y value.
        const double x = std::clamp(startPerspectiveX + 0.5 * (image.y() - dragStart.y()) / h, -0.25, 0.25);
        const double y = std::clamp(startPerspectiveY + 0.5 * (image.x() - dragStart.x()) / w, -0.25, 0.25);
        emit perspectiveValueChanged(x, y);
    }
}

void mainImageArea::cropMove(QPoint image, QPoint logical)
{
    (void)logical;
    cropRect& c = cropRectangle;
    const int W = shownWidth(), H = shownHeight();
    if (drawingCrop || movingCrop || cropHandle != 0) {
        if (drawingCrop) {
            // A new rectangle spans from the anchor to the pointer in whichever direction the
            // pointer lies.
            c.left = std::min(cropGrab.x(), image.x());
            c.right = std::max(cropGrab.x(), image.x());
            c.top = std::min(cropGrab.y(), image.y());
            c.bottom = std::max(cropGrab.y(), image.y());
        } else if (movingCrop) {
            // Moving keeps the size and pushes the rectangle back inside whichever image edge it
            // crossed.
            const int w = c.width, h = c.height;
            c.left = image.x() - cropGrab.x();
            c.top = image.y() - cropGrab.y();
            c.right = c.left + w;
            c.bottom = c.top + h;
            if (c.left < 0) {
                c.left = 0;
                c.right = w;
            }
            if (c.top < 0) {
                c.top = 0;
                c.bottom = h;
            }
            if (c.right >= W) {
                c.right = W;
                c.left = W - w;
            }
            if (c.bottom >= H) {
                c.bottom = H;
                c.top = H - h;
            }
        } else {
            // Each handle moves only the edges its position names, and an edge never crosses its
            // opposite edge.
            const int hd = cropHandle;
            if (hd == 1 || hd == 4 || hd == 6)
                c.left = std::min(image.x(), c.right);
            if (hd == 3 || hd == 5 || hd == 8)
                c.right = std::max(image.x(), c.left);
            if (hd == 1 || hd == 2 || hd == 3)
                c.top = std::min(image.y(), c.bottom);
            if (hd == 6 || hd == 7 || hd == 8)
                c.bottom = std::max(image.y(), c.top);
        }
        normaliseCrop(image);
        emit cropAreaChanged(c);
        renderAndRepaint(false);
        return;
    }
    if (rotating || distorting || perspectiveDragging) {
        geometryMove(image);
        return;
    }
    if (guideDrag) {
        const int cw = c.right - c.left, ch = c.bottom - c.top;
        // A collapsed rectangle has no fractions to move the guides by.
        if (cw != 0 && ch != 0) {
            // Guides are fractions of the rectangle: with a 400-pixel width, guide0X 0.5 and a
            // 100-pixel drag, the guide moves to 0.75.
            guideX = std::clamp(guide0X + double(image.x() - dragStart.x()) / cw, 0.0, 1.0);
            guideY = std::clamp(guide0Y + double(image.y() - dragStart.y()) / ch, 0.0, 1.0);
        }
        renderAndRepaint(false);
        return;
    }
    if (centreDrag && W > 0 && H > 0) {
        // The centre fractions are not clamped, and both signals are emitted on every move.
        centreX = centre0X + double(image.x() - dragStart.x()) / W;
        centreY = centre0Y + double(image.y() - dragStart.y()) / H;
        emit centerMoved(centreX, centreY);
        emit centerMovedApply();
    }
}

// --- mask painting, gradients and healing (the brushes do the pixel work)

void mainImageArea::maskPress(QMouseEvent* e, QPoint image)
{
    (void)e;
    // Footprints are rebuilt at the start of a stroke only when they have been marked stale, not
    // on every zoom step.
    if (footprintsStale) {
        layerBrush->setScale(scale);
        footprintsStale = false;
    }
    if (layerBrush->paintKind == 3) {
        gradientPress(image);
        return;
    }
    // The reference colour is sampled from the float view buffer at the pressed pixel, clamped
    // into the image. It then weights the whole stroke or fill in intelligent mode.
    const QPoint clamped(std::clamp(image.x(), 0, std::max(shownWidth() - 1, 0)),
                         std::clamp(image.y(), 0, std::max(shownHeight() - 1, 0)));
    const QPoint vp = viewBufferPos(clamped);
    referenceSample = samplePixel(true, vp.x(), vp.y(), 0, false);
    lastMaskPos = image;
    lastMaskViewPos = viewBufferPos(image);
    // A fill waits for the release, whose modifiers choose erase and intelligence; the brush kinds
    // start a stroke here.
    if (layerBrush->paintKind == 0) {
        fillPending = true;
    } else {
        maskStrokeActive = true;
        maskStrokeFirst = true;
    }
}

void mainImageArea::maskMove(QMouseEvent* e, QPoint image)
{
    if (gradientState != 0) {
        gradientMove(image);
        return;
    }
    if (!maskStrokeActive || !project)
        return;
    const QPoint vp = viewBufferPos(image);
    // Moves shorter than a sixth of the view footprint's diameter (integer division: diameter 30
    // gives 5 view pixels) are skipped, except the first one.
    if (!maskStrokeFirst && distance(vp, lastMaskViewPos) <= layerBrush->viewFootprint.diameter / 6)
        return;
    // Ctrl turns the brush into an eraser; Alt turns off intelligent weighting for this segment,
    // and a null image is then passed.
    const bool erase = layerBrush->paintKind == 2 || (e->modifiers() & Qt::ControlModifier);
    const bool smart = layerBrush->intelligent && !(e->modifiers() & Qt::AltModifier);
    const int cur = project->currentLayer;
    // Layer 0 has no mask. Each segment is painted twice: into the full-size mask in image pixels
    // with the full footprint, and into the view mask in view-buffer pixels with the view
    // footprint, so the view shows it immediately. The full mask's pyramid is rebuilt on release.
    if (cur > 0 && cur < projectLayerCount) {
        pyramidLevel_t& full = project->layerMasks[cur].levels[0];
        LAYERS::paintStroke(layerBrush->opacity, static_cast<uint8_t*>(full.data),
                            smart ? static_cast<const float*>(project->hdrImage.levels[0].data) : nullptr,
                            full.width, full.height, lastMaskPos, image, &layerBrush->fullFootprint, referenceSample,
                            erase, layerBrush->intelligentExponent);
        LAYERS::paintStroke(layerBrush->opacity, project->layerViewMask[cur],
                            smart ? static_cast<const float*>(project->viewBuffers[2]) : nullptr,
                            project->viewRowWidth, project->viewRows, lastMaskViewPos, vp, &layerBrush->viewFootprint,
                            referenceSample, erase, layerBrush->intelligentExponent);
    }
    // The last positions change only when a segment was painted, so skipped moves add up until the
    // spacing is reached.
    lastMaskPos = image;
    lastMaskViewPos = vp;
    renderAndRepaint(true);
    maskStrokeFirst = false;
}

void mainImageArea::maskRelease(QMouseEvent* e)
{
    if (gradientState != 0) {
        gradientRelease();
        return;
    }
    if (fillPending)
        layerBrush->fillMask(e->modifiers() & Qt::ControlModifier, e->modifiers() & Qt::AltModifier, referenceSample);
    if (!fillPending && !maskStrokeActive)
        return;
    fillPending = false;
    maskStrokeActive = false;
    maskStrokeFirst = false;
    const int cur = project ? project->currentLayer : 0;
    // Level 0 was painted directly, so the mask's pyramid is rebuilt from it before the layer and
    // the view are rendered.
    if (project && cur > 0 && cur < projectLayerCount)
        buildPyramid(&project->layerMasks[cur], 0);
    {
        viewLock lock;
        render(false, true, cur);
        render(true, false, 0);
    }
    repaint();
    emit maskPaintingFinished();
}

void mainImageArea::updateGradientButton()
{
    // A gradient midpoint of -1 means no gradient exists, so the button appears only for a pending
    // gradient on a non-base layer in the layers tool.
    const bool visible = layerBrush->paintKind == 3 && project && project->layersMode && project->currentLayer > 0 &&
                         gradientMidPos >= 0.0;
    applyGradientButton->setVisible(visible);
}

void mainImageArea::updateGradientMid(bool midDragged)
{
    // The mid fraction t runs from 0 at the end point to 1 at the start point.
    const double L = distance(gradientEnd, gradientStart);
    if (midDragged && L > 0.0) {
        const double a = distance(gradientStart, gradientMid);
        const double b = distance(gradientEnd, gradientMid);
        // Beyond the start the fraction is 1, beyond the end it is 0. Otherwise it comes from the
        // distance to the nearer point: L = 100, b = 30 from the end and a = 70 from the start
        // give 1 - 0.7 = 0.3.
        if (b > L && b > a)
            gradientMidPos = 1.0;
        else if (a > L && a > b)
            gradientMidPos = 0.0;
        else
            gradientMidPos = b <= a ? 1.0 - a / L : b / L;
    }
    const double t = gradientMidPos;
    // The midpoint is placed back on the start-end line at its fraction, so an off-line drag snaps
    // onto it; a zero-length line keeps the old fraction.
    gradientMid = QPoint(int(gradientEnd.x() - (gradientEnd.x() - gradientStart.x()) * t),
                         int(gradientEnd.y() - (gradientEnd.y() - gradientStart.y()) * t));
}

void mainImageArea::restoreOrDrawGradientPreview()
{
    if (!project)
        return;
    const int cur = project->currentLayer;
    uint8_t* viewMask = cur > 0 && cur < projectLayerCount ? project->layerViewMask[cur] : nullptr;
    auto* saved = static_cast<uint8_t*>(project->viewExtraBuffers[0]);
    // Without a gradient, the saved copy of the view mask (one byte per view pixel) is restored,
    // which removes any earlier preview; otherwise the gradient is drawn into the view.
    if (gradientMidPos < 0.0) {
        if (viewMask && saved)
            std::memcpy(viewMask, saved, size_t(std::max(viewWidth, 0)) * std::max(viewHeight, 0));
    } else {
        layerBrush->drawGradient(true, gradientEnd, gradientStart, false, gradientMidPos, referenceSample);
    }
}

void mainImageArea::gradientPress(QPoint image)
{
    const QPoint dev = devicePos(pointerLogical);
    const int handle = gradientHandleAt(dev.x(), dev.y());
    const QPoint clamped(std::clamp(image.x(), 0, std::max(shownWidth() - 1, 0)),
                         std::clamp(image.y(), 0, std::max(shownHeight() - 1, 0)));
    bool resample = false;
    // A press away from any handle while no gradient point is being dragged starts a new gradient:
    // start, end and mid at the pressed point, mid fraction 0.5, dragging the end (state 2). The
    // layer's view mask is rendered and saved so that previews can be undone.
    if (gradientState == 0 && handle == 0) {
        gradientStart = gradientEnd = gradientMid = image;
        gradientReference = clamped;
        gradientMidPos = 0.5;
        gradientState = 2;
        const int cur = project ? project->currentLayer : 0;
        {
            viewLock lock;
            render(false, true, cur);
        }
        if (project && cur > 0 && cur < projectLayerCount && project->layerViewMask[cur] && project->viewExtraBuffers[0])
            std::memcpy(project->viewExtraBuffers[0], project->layerViewMask[cur],
                        size_t(std::max(viewWidth, 0)) * std::max(viewHeight, 0));
        resample = true;
    } else if (handle != 0) {
        gradientState = handle;
        // Handles are 1 start, 2 end, 3 mid and 4 the colour reference point. Only the reference
        // point is clamped into the image and resampled.
        QPoint* points[5] = {nullptr, &gradientStart, &gradientEnd, &gradientMid, &gradientReference};
        *points[handle] = handle == 4 ? clamped : image;
        resample = handle == 4;
    }
    if (resample) {
        const QPoint vp = viewBufferPos(gradientReference);
        referenceSample = samplePixel(true, vp.x(), vp.y(), 0, false);
    }
    updateGradientButton();
}

void mainImageArea::gradientMove(QPoint image)
{
    // The gradient state names the point being dragged.
    switch (gradientState) {
    case 1:
        gradientStart = image;
        break;
    case 2:
        gradientEnd = image;
        break;
    case 3:
        gradientMid = image;
        break;
    case 4: {
        gradientReference = QPoint(std::clamp(image.x(), 0, std::max(shownWidth() - 1, 0)),
                                   std::clamp(image.y(), 0, std::max(shownHeight() - 1, 0)));
        const QPoint vp = viewBufferPos(gradientReference);
        referenceSample = samplePixel(true, vp.x(), vp.y(), 0, false);
        break;
    }
    default:
        return;
    }
    // Dragging the mid recomputes its fraction; dragging any other point keeps the fraction and
    // slides the mid along with the ends.
    updateGradientMid(gradientState == 3);
    restoreOrDrawGradientPreview();
    renderAndRepaint(true);
}

void mainImageArea::gradientRelease()
{
    gradientState = 0;
    // A gradient shorter than one image pixel is dropped, which restores the saved mask.
    if (distance(gradientStart, gradientEnd) < 1.0)
        gradientMidPos = -1.0;
    restoreOrDrawGradientPreview();
    updateGradientButton();
    renderAndRepaint(true);
}

void mainImageArea::finishGradient(bool apply, int layerId)
{
    if (!project) {
        updateGradientButton();
        return;
    }
    // A layer id of -1 means the current layer.
    if (layerId == -1)
        layerId = project->currentLayer;
    if (!project->layersMode || gradientMidPos < 0.0) {
        updateGradientButton();
        return;
    }
    logMessage("Finish mask gradient, layerId = %d (apply=%d)\n", layerId, apply ? 1 : 0);
    if (apply) {
        QApplication::setOverrideCursor(Qt::WaitCursor);
        // Applying draws the gradient into the full-size mask and rebuilds that mask's pyramid,
        // with a wait cursor shown meanwhile.
        layerBrush->drawGradient(false, gradientEnd, gradientStart, false, gradientMidPos, referenceSample);
        if (layerId > 0 && layerId < projectLayerCount)
            buildPyramid(&project->layerMasks[layerId], 0);
        QApplication::restoreOverrideCursor();
    }
    // Applied or not, the pending gradient is cleared and the layer re-rendered. The view mask is
    // saved again so that the next gradient preview restores to the new state.
    gradientState = 0;
    gradientMidPos = -1.0;
    {
        viewLock lock;
        render(false, true, layerId);
        render(true, false, 0);
    }
    repaint();
    const int cur = project->currentLayer;
    if (cur > 0 && cur < projectLayerCount && project->layerViewMask[cur] && project->viewExtraBuffers[0])
        std::memcpy(project->viewExtraBuffers[0], project->layerViewMask[cur],
                    size_t(std::max(viewWidth, 0)) * std::max(viewHeight, 0));
    updateGradientButton();
    if (apply)
        emit maskPaintingFinished();
}

void mainImageArea::refreshGradientMask(bool saveMask)
{
    // While the gradient kind stays selected, the preview is redrawn, after re-saving the view
    // mask if asked; any other kind discards the pending gradient without applying it.
    if (layerBrush->paintKind == 3) {
        const int cur = project ? project->currentLayer : 0;
        if (saveMask && project && cur > 0 && cur < projectLayerCount && project->layerViewMask[cur] &&
            project->viewExtraBuffers[0])
            std::memcpy(project->viewExtraBuffers[0], project->layerViewMask[cur],
                        size_t(std::max(viewWidth, 0)) * std::max(viewHeight, 0));
        restoreOrDrawGradientPreview();
    } else {
        finishGradient(false, -1);
    }
    renderAndRepaint(true);
}

bool mainImageArea::isSourceClick(Qt::KeyboardModifiers mods) const
{
    // Exactly one of Alt or Ctrl: Ctrl+Alt or Shift+Alt counts as a painting click.
    return exactly(mods, Qt::AltModifier) || exactly(mods, Qt::ControlModifier);
}

void mainImageArea::healPress(QMouseEvent* e, QPoint image)
{
    healingBrush* b = cloneBrush;
    // A source-setting click starts no stroke; healRelease handles it. A plain click with a source
    // starts one.
    if (!isSourceClick(e->modifiers()) && b->sourceDefined) {
        if (footprintsStale) {
            b->makeFootprints(scale);
            footprintsStale = false;
        }
        // Example: source (100,100) and a press at (300,150) give offset (200,50), the
        // displacement from source to target that the stroke keeps.
        b->offset = image - b->source;
        b->offsetValid = true;
        healStrokeActive = true;
        healStrokeFirst = true;
        healingChanged = true;
        // strokeRect accumulates every segment's box and is reported when the stroke ends.
        strokeRect = QRect(); // null: the first segment is taken alone
        if (project && project->viewBuffers[0]) {
            // The view's copy of the painted area is refreshed row by row
            // while painting: the last stroke's marks must not be tone-mapped again.
            viewLock lock;
            std::memset(project->viewBuffers[0], 0, size_t(std::max(viewWidth, 0)) * std::max(viewHeight, 0));
        }
        lastStampPos = image;
        lastStampViewPos = viewBufferPos(image);
        emit healPaintingStarted();
    }
    // The target follows every press, stroke or not.
    b->target = image;
}

void mainImageArea::healMove(QPoint image)
{
    healingBrush* b = cloneBrush;
    if (!b->offsetValid)
        return;
    // In aligned mode (1) the source trails the pointer by the offset even between strokes, and a
    // render shows the moved source.
    if (b->sourceMode == 1) {
        b->source = image - b->offset;
        if (!healStrokeActive) {
            renderAndRepaint(true);
            return;
        }
    }
    if (!healStrokeActive)
        return;
    // In fixed mode (2) the offset is recomputed on every move, so all segments take their pixels
    // around the same source point; this mode also skips the spacing check below.
    if (b->sourceMode == 2)
        b->offset = image - b->source;
    b->target = image;
    const QPoint vp = viewBufferPos(image);
    // Moves of up to a sixth of the level footprint's diameter in view pixels are skipped, except
    // the first.
    if (distance(vp, lastStampViewPos) <= b->levelFootprint.diameter / 6 && !healStrokeFirst && b->sourceMode != 2)
        return;
    // The segment's box is padded by the radius plus one. From (10,10) to (40,20) with radius 15
    // it is (-6,-6)..(56,36), and the union is then clipped to the image.
    const int R = b->fullFootprint.radius + 1;
    QRect seg(QPoint(std::min(lastStampPos.x(), image.x()) - R, std::min(lastStampPos.y(), image.y()) - R),
              QPoint(std::max(lastStampPos.x(), image.x()) + R, std::max(lastStampPos.y(), image.y()) + R));
    strokeRect = strokeRect.isNull() ? seg : strokeRect.united(seg);
    strokeRect = strokeRect.intersected(QRect(0, 0, std::max(shownWidth(), 0), std::max(shownHeight(), 0)));
    HEALING::paintStroke(b, b->offset, lastStampPos, image);
    lastStampPos = image;
    lastStampViewPos = vp;
    healStrokeFirst = false;
    // Only the segment's box is re-rendered, not the whole stroke.
    renderHealedSegment(seg);
}

void mainImageArea::healRelease(QMouseEvent* e, QPoint image)
{
    healingBrush* b = cloneBrush;
    // A source click over the image sets the source. In aligned mode the offset stays invalid
    // until the next stroke's press sets it; in the other modes the offset is zeroed and the
    // target placed on the source.
    if (isSourceClick(e->modifiers()) && pointerInImage && !panning) {
        b->source = image;
        b->offset = QPoint(0, 0);
        b->offsetValid = false;
        b->sourceDefined = true;
        if (b->sourceMode != 1) {
            b->offset = QPoint(0, 0);
            b->offsetValid = true;
            b->target = image;
        }
        renderAndRepaint(true);
        return;
    }
    if (b->sourceDefined) {
        // In aligned mode with a valid offset, the source moves with the release point; otherwise
        // the offset is re-derived from the release point.
        if (b->sourceMode == 1 && b->offsetValid) {
            b->source = image - b->offset;
        } else {
            b->offset = image - b->source;
            b->offsetValid = true;
            b->target = image;
        }
    }
    renderAndRepaint(true);
    if (b->paintedMask && project)
        std::memset(b->paintedMask, 0, size_t(project->width) * project->height);
    // The finished signal goes out only for a real stroke, carrying the accumulated box.
    if (healStrokeActive)
        emit healPaintingFinished(strokeRect);
    healStrokeActive = false;
    healStrokeFirst = false;
}

// --- keys

void mainImageArea::keyPressEvent(QKeyEvent* e)
{
    // Cleared on every key press, so only a cursor swapped by the latest press is restored when
    // the modifier is released.
    cursorSaved = false;
    const int key = e->key();
    const bool painting = layersMode && maskPaintingEnabled;
    // When idle, a modifier key previews its action's cursor and saves the current one.
    if (!anyDrag() && !maskStrokeActive && gradientState == 0) {
        auto show = [this](const QCursor& c) {
            savedCursor = cursor();
            cursorSaved = true;
            setCursor(c);
        };
        if (key == Qt::Key_Alt) {
            if (cropMode)
                show(perspectiveCursor);
            else if (healingMode && pointerInImage)
                show(cloneBrush->setSourceCursor);
        } else if (key == Qt::Key_Control) {
            if (cropMode)
                show(distortCursor);
            else if (healingMode && pointerInImage)
                show(cloneBrush->setSourceCursor);
            else if (painting && pointerInImage && layerBrush->paintKind == 1)
                show(layerBrush->eraserCursor);
            else if (painting && pointerInImage && layerBrush->paintKind == 0)
                show(layerBrush->bucketEraserCursor);
        } else if (key == Qt::Key_Shift) {
            if (cropMode)
                show(rotateCursor);
        }
    }
    const bool enter = key == Qt::Key_Return || key == Qt::Key_Enter;
    // Space holds the pan mode, Escape and Enter abandon or apply the crop, and Escape abandons
    // sampling. With the gradient kind, Enter applies, Escape discards and Backspace swaps the
    // ends; keeping the mid fraction mirrors the midpoint. Every other key in gradient mode is
    // accepted with no action.
    if (key == Qt::Key_Space) {
        panKeyHeld = true;
        setCursor(Qt::OpenHandCursor);
    } else if (cropMode && key == Qt::Key_Escape) {
        emit cropAbandoned();
    } else if (cropMode && enter) {
        emit cropApplied(cropRectangle);
    } else if (sampleMode != 0 && key == Qt::Key_Escape) {
        emit sampleAbandoned();
    } else if (painting && layerBrush->paintKind == 3) {
        if (enter) {
            finishGradient(true, -1);
        } else if (key == Qt::Key_Escape) {
            finishGradient(false, -1);
        } else if (key == Qt::Key_Backspace) {
            std::swap(gradientStart, gradientEnd);
            updateGradientMid(false);
            restoreOrDrawGradientPreview();
            renderAndRepaint(true);
        }
    } else {
        // Keys not handled here go to the base class without being accepted.
        QWidget::keyPressEvent(e);
        return;
    }
    e->accept();
}

void mainImageArea::keyReleaseEvent(QKeyEvent* e)
{
    const int key = e->key();
    if (key == Qt::Key_Space) {
        // Holding Space produces auto-repeated releases; ignoring them keeps panning until the key
        // really comes up.
        if (!e->isAutoRepeat()) {
            panKeyHeld = false;
            refreshCursor(e->modifiers());
        }
        return;
    }
    // Releasing a modifier puts back the cursor saved by its press.
    if ((key == Qt::Key_Shift || key == Qt::Key_Control || key == Qt::Key_Alt) && cursorSaved) {
        setCursor(savedCursor);
        cursorSaved = false;
        return;
    }
    QWidget::keyReleaseEvent(e);
}

// --- drops

namespace {

QString droppedPath(const QUrl& url)
{
    // The URL passes through fileUrlToPathUrl before being turned into a local path.
    return fileUrlToPathUrl(url).toLocalFile();
}

} // namespace

void mainImageArea::dragEnterEvent(QDragEnterEvent* e)
{
    const QMimeData* data = e->mimeData();
    if (!data || !data->hasUrls())
        return;
    const QList<QUrl> urls = data->urls();
    if (urls.isEmpty())
        return;
    // A drag is accepted only when every URL names an existing regular file; a folder or a
    // non-local URL anywhere in the list rejects the whole drag.
    for (const QUrl& url : urls) {
        const QString path = droppedPath(url);
        if (path.isEmpty() || !QFileInfo(path).isFile())
            return;
    }
    e->acceptProposedAction();
}

void mainImageArea::dragMoveEvent(QDragMoveEvent* e)
{
    e->acceptProposedAction();
}

void mainImageArea::dragLeaveEvent(QDragLeaveEvent* e)
{
    e->accept();
}

void mainImageArea::dropEvent(QDropEvent* e)
{
    const QMimeData* data = e->mimeData();
    if (data && data->hasUrls()) {
        QStringList list;
        int n = 0;
        for (const QUrl& url : data->urls()) {
            const QString path = droppedPath(url);
            list.append(path);
            // Each path is logged with its 1-based position in the drop.
            logMessage("Drag&drop: path_%d=%s\n", ++n, path.toUtf8().constData());
        }
        emit imagesDropped(list);
    }
    e->acceptProposedAction();
}

// --- other events

void mainImageArea::resizeEvent(QResizeEvent* e)
{
    QWidget::resizeEvent(e);
    // The view is rebuilt at the next paint, not here.
    resized = true;
}

void mainImageArea::paintEvent(QPaintEvent* e)
{
    (void)e;
    // Only tries the lock, so painting never waits for a render. The rebuild happens when the lock
    // was taken, a resize is pending and no preview render is running; otherwise the previous
    // image is drawn.
    viewLock lock(std::try_to_lock);
    if (lock.ownsLock() && resized && !previewRenderBusy.load())
        rebuildView();
    QPainter painter(this);
    // When the image no longer matches the widget size, the background shade is filled first so
    // that the uncovered area is painted, as the opaque-paint attribute requires.
    if (viewImage && !viewImage->isNull() && widgetWidth == width() && widgetHeight == height()) {
        painter.drawImage(0, 0, *viewImage);
    } else {
        const uint8_t g = backgroundShades[0];
        painter.fillRect(rect(), QColor(g, g, g));
        if (viewImage && !viewImage->isNull())
            painter.drawImage(0, 0, *viewImage);
    }
}

void mainImageArea::enterEvent(QEvent* e)
{
    (void)e;
}

void mainImageArea::leaveEvent(QEvent* e)
{
    (void)e;
    // Leaving the widget clears the in-image flag and sends zero samples, so the colour readouts
    // go blank.
    pointerInImage = false;
    const rgblDouble_t zero = zeroSample();
    emit mouseMoved(false, zero, zero);
}
