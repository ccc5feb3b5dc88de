// The canvas's render: the pixel passes into the view image and the view
// buffers, the view rebuild after a size change, the vector overlays and the
// hit tests that find the same handles.
#include "view/mainimagearea.h"

#include <QFont>
#include <QFontMetrics>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "app/globals.h"
#include "app/log.h"
#include "app/settings.h"
#include "core/project.h"
#include "core/strips.h"
#include "core/threadcount.h"
#include "core/tonemap/tmkernel.h"
#include "view/brushes.h"
#include "view/viewmutex.h"
#include "widgets/uimetrics.h"

using namespace mainView;

namespace {

const char* overlayFontFamily = "DejaVu Sans";

// Builds a rectangle from inclusive corner coordinates, so the right and bottom edges belong to
// it: cornerRect(0, 0, 9, 9) is 10 by 10 pixels.
QRect cornerRect(int l, int t, int r, int b)
{
    return QRect(QPoint(l, t), QPoint(r, b));
}

// Square hit test with half-side t and inclusive bounds: a handle at (100, 50) with t = 6 accepts
// px 94..106 and py 44..56.
bool near(double hx, double hy, int px, int py, double t)
{
    return hx - t <= px && px <= hx + t && hy - t <= py && py <= hy + t;
}

// Releases every view buffer and layer view plane and nulls each pointer, so a later allocation or
// a second call never sees a stale pointer.
void freeViewBuffers(processingProject* p)
{
    for (void*& b : p->viewBuffers) {
        std::free(b);
        b = nullptr;
    }
    for (uint8_t*& b : p->layerViewImage) {
        std::free(b);
        b = nullptr;
    }
    for (uint8_t*& b : p->layerViewMask) {
        std::free(b);
        b = nullptr;
    }
    for (void*& b : p->viewExtraBuffers) {
        std::free(b);
        b = nullptr;
    }
}

// Allocates the view buffers for n pixels; false (everything freed) when an
// allocation fails.
bool allocViewBuffers(processingProject* p, size_t n)
{
    // The old buffers go first, so buffers of the previous view size are never kept. With n == 0
    // every slot stays null and the call still reports success.
    freeViewBuffers(p);
    if (n == 0)
        return true;
    bool ok = true;
    // Buffers are zero-filled. One failure clears ok for good, but the remaining slots are still
    // requested, and everything is then freed together at the end.
    auto take = [&ok](size_t bytes) -> void* {
        void* b = std::calloc(bytes, 1);
        ok = ok && b != nullptr;
        return b;
    };
    // Sizes are per view pixel: for a 1920 x 1080 view (2,073,600 pixels) the HDR buffer takes 12
    // bytes each, about 24.9 MB.
    p->viewBuffers[0] = take(n);     // healing mask
    p->viewBuffers[1] = take(6 * n); // 16-bit RGB
    p->viewBuffers[2] = take(12 * n); // HDR float RGB
    for (int i = 3; i < 8; ++i)
        p->viewBuffers[i] = take(2 * n); // mask, three local-contrast planes, edges
    p->viewExtraBuffers[1] = take(2 * n); // sharpening plane
    // Layer 0 gets only a view image; every other layer in use also gets a one-byte-per-pixel mask
    // plane.
    if (p->layerInUse[0])
        p->layerViewImage[0] = static_cast<uint8_t*>(take(3 * n));
    for (int l = 1; l < projectLayerCount; ++l) {
        if (!p->layerInUse[l])
            continue;
        p->layerViewImage[l] = static_cast<uint8_t*>(take(3 * n));
        p->layerViewMask[l] = static_cast<uint8_t*>(take(n));
    }
    p->viewExtraBuffers[0] = take(n); // mask backup of the gradient preview
    if (!ok)
        freeViewBuffers(p);
    return ok;
}

} // namespace

bool mainImageArea::render(bool quick, bool viewportPass, int layerId)
{
    // This overload passes rowTo = -1 and rowFrom = 0, the pair that asks for the whole view
    // rather than a band of rows.
    return render(quick, viewportPass, layerId, 0, -1);
}

bool mainImageArea::render(bool quick, bool viewportPass, int layerId, int rowFrom, int rowTo)
{
    // Precondition: the caller holds viewMutex, as for every render.
    Q_ASSERT(viewMutexHeld());
    // Draws nothing and returns false while the widget size differs from the one the view image
    // was built for (rebuildView has not yet run), while a preview render is busy, or when scale
    // is not positive; the negated test also rejects NaN.
    if (!project || !viewImage || viewImage->isNull() || width() != widgetWidth || height() != widgetHeight ||
        previewRenderBusy.load() || !(scale > 0.0))
        return false;

    // Pyramid level chosen for the zoom; levelStep is its pixel step in full-resolution pixels, so
    // level 2 gives a step of 4.
    const int k = viewLevelFor(&shownImage, scale);
    _drawThreadParams_t params[maxStripCount];
    _drawThreadParams_t& p = params[0];
    p.level = k;
    p.levelStep = 1 << k;
    p.toneMappingView = toneMappingView;
    p.viewportPass = viewportPass;
    p.sourcePhotoShown = sourcePhotoShown;
    p.splitViewMode = splitViewMode;
    // The split fractions become device-pixel positions: viewWidth 1600 with splitX 0.5 puts the
    // divider at column 800.
    p.splitX = int(viewWidth * splitX);
    p.splitY = int(viewHeight * splitY);
    // The healing brush's painted mask is passed only on a viewport pass in healing mode with a
    // brush present; otherwise the pass gets null.
    p.healingMask = viewportPass && healingMode && cloneBrush ? cloneBrush->paintedMask : nullptr;
    p.project = project;
    p.image = &shownImage;
    p.imageShown = imageShown;
    p.viewBits = viewImage->bits();
    p.cropMode = cropMode;
    p.layersMode = layersMode;
    // Degrees to radians (multiplied by pi / 180).
    const double radians = angle * 0.017453292519943295;
    p.cos = std::cos(radians);
    p.sin = std::sin(radians);
    p.distortionX = distortionX;
    p.distortionY = distortionY;
    p.distortionFactorX = distortionFactorX;
    p.distortionFactorY = distortionFactorY;
    p.transformScale = transformScale;
    p.perspectiveX = perspectiveX;
    p.perspectiveY = perspectiveY;
    p.centreX = centreX;
    p.centreY = centreY;
    p.viewWidth = viewWidth;
    p.viewHeight = viewHeight;
    p.viewCentreX = viewCentreX;
    p.viewCentreY = viewCentreY;
    p.scrollX = scrollX;
    p.scrollY = scrollY;
    p.scale = scale;
    std::copy(backgroundShades, backgroundShades + 3, p.backgroundShades);
    // A quick render is smooth only when live anti-aliasing is on; a full render is always smooth.
    p.smooth = !quick || liveAntiAliasing;
    p.markUnderexposed = markUnderexposed;
    p.markOverexposed = markOverexposed;
    p.layerId = layerId;
    // Mask overlay mode 0 is used when layer masks are hidden or there is no layer brush;
    // otherwise it is the brush's mask colour.
    p.maskOverlayMode = layerMasksHidden || !layerBrush ? 0 : layerBrush->maskColor;

    // The visible area is recorded in the project. viewX0 and viewY0 are the image pixels cut off
    // at the left and top: a.x0 = -300 at scale 2 gives viewX0 = 150, while a positive a.x0 gives
    // 0.
    const viewArea_t a = visibleViewArea(p);
    project->viewRowWidth = a.width;
    project->viewRows = a.height;
    project->viewX0 = int(-std::min(a.x0, 0) / scale);
    project->viewY0 = int(-std::min(a.y0, 0) / scale);
    project->viewScale = scale;

    const int strips = getThreadCount(project->batchActive ? 1 : 0);
    // The monitor transform is used only when colour management is active and the profiles differ;
    // otherwise the pass gets null.
    cmsHTRANSFORM monitor =
        project->colorManagementActive && !project->sameProfiles ? project->toMonitorBGRA8 : nullptr;
    runDrawPass(params, strips, monitor, pixelRatio(), rowFrom, rowTo);

    project->viewSharpenScale = double(1 << k);
    // Marks the view buffers as filled for the current geometry; renderHealedSegment requires this
    // before tone-mapping only the painted pixels.
    if (viewportPass)
        project->viewportFilled = true;

    // The crop pass always covers rows 0..viewHeight, even when the pixel pass covered only a
    // band. Crop edges go from image to device pixels through scale and the visible area's origin.
    // The fine grid is used while a geometry drag is in progress.
    if (cropMode) {
        const bool fineGrid = rotating || perspectiveDragging || distorting || geometryChanging;
        _modImageThreadParams_t mod[maxStripCount];
        mod[0].rowFrom = 0;
        mod[0].rowTo = viewHeight;
        mod[0].viewWidth = viewWidth;
        mod[0].viewBits = p.viewBits;
        mod[0].cropLeft = int(cropRectangle.left * scale + a.x0);
        mod[0].cropRight = int(cropRectangle.right * scale + a.x0);
        mod[0].cropTop = int(cropRectangle.top * scale + a.y0);
        mod[0].cropBottom = int(cropRectangle.bottom * scale + a.y0);
        mod[0].showGuides = guidelinesShown;
        mod[0].guideX = guideX;
        mod[0].guideY = guideY;
        mod[0].fineGrid = fineGrid;
        runModImagePass(mod, getThreadCount(0));
    }

    // Overlays are painted into the view image itself, so a render with this flag off leaves only
    // the pixel passes.
    if (paintOverlaysOnRender) {
        QPainter painter(viewImage);
        paintOverlays(painter);
    }
    return true;
}

void mainImageArea::renderLayer(int layerId)
{
    // Takes viewMutex itself, so callers must not already hold it.
    viewLock lock;
    render(false, true, layerId);
}

void mainImageArea::renderHealedSegment(QRect segment)
{
    bool toned = false;
    {
        viewLock lock;
        // Tone-mapping only the painted pixels is right only while the rest of
        // every layer's view image belongs to the current view geometry.
        const bool valid = project && toneMappingView && project->tmBuffersReady && project->previewValid &&
                           project->viewportFilled;
        // Only the segment's rows of the view buffers changed (the margin
        // covers the resampling's neighbours). They are sampled as the full
        // redraw samples them, so the healed area shows no seam now or later.
        const int oy = viewOrigin().y();
        // Band of view rows covering the segment plus a 3-row margin: top 100, bottom 149, scale
        // 0.5 and origin y 20 give rows 67..98.
        const int rowFrom = int(std::floor(segment.top() * scale)) + oy - 3;
        const int rowTo = int(std::ceil((segment.bottom() + 1) * scale)) + oy + 3;
        // The band render can still fail (for instance while a preview render is busy); then
        // nothing is tone-mapped and the delayed full redraw is requested below.
        if (valid && render(false, true, 0, rowFrom, rowTo)) {
            const auto* painted = static_cast<const uint8_t*>(project->viewBuffers[0]);
            // Full quality: the resampled pass copies pixels from neighbours
            // that may lie outside the painted area and still show the old image.
            for (int l = 0; l < projectLayerCount; ++l) {
                // Each layer in use is tone-mapped again with the painted mask from view buffer 0
                // passed in, so the layers' views update where the stroke painted.
                if (project->layerInUse[l])
                    doToneMapping(project, painted, &project->layerSettings[l], nullptr, true, true, true);
            }
            toned = true;
        }
        // The composite band grows by the source marker's vertical offset and by half the marker's
        // height plus 2 device rows. With offset.y 40 at scale 0.5 the shift is 20, so rows 67..98
        // widen to 47..98, plus the marker margin at both ends.
        if (toned && cloneBrush) {
            // The composite changed in the same rows; the source marker moved
            // with the stroke, so its rows (the segment's, shifted by the
            // offset) are drawn again too.
            const int shift = int(std::lround(cloneBrush->offset.y() * scale));
            const QPixmap& pm = cloneBrush->sourceMarker;
            const int marker = int(pm.height() / pm.devicePixelRatio() * pixelRatio() / 2) + 2;
            render(true, false, 0, std::min(rowFrom, rowFrom - shift) - marker,
                   std::max(rowTo, rowTo - shift) + marker);
        } else {
            // Without a toned segment, the whole composite is redrawn quickly.
            render(true, false, 0);
        }
    }
    // Emitted after the lock scope closes, so whatever reacts to the signal does not run under
    // viewMutex.
    if (!toned)
        emit requestTimerStart();
    repaint();
}

// Precondition: viewMutex held. The preview and viewport flags are cleared first, because the old
// buffers no longer match the new view size.
void mainImageArea::rebuildView()
{
    Q_ASSERT(viewMutexHeld());
    if (project) {
        project->previewValid = false;
        project->viewportFilled = false;
    }
    widgetWidth = width();
    widgetHeight = height();
    const double dpr = pixelRatio();
    // The view image has device size: an 800 x 600 widget at ratio 1.5 gives 1200 x 900.
    viewWidth = int(widgetWidth * dpr);
    viewHeight = int(widgetHeight * dpr);
    delete viewImage;
    viewImage = nullptr;
    // At zero size the view image stays null and the view buffers are freed, so any later render
    // returns false.
    if (viewWidth <= 0 || viewHeight <= 0) {
        if (project)
            freeViewBuffers(project);
        resized = false;
        return;
    }
    viewImage = new QImage(viewWidth, viewHeight, QImage::Format_RGB32);
    if (viewImage->isNull()) {
        logMessage("%s: failed to allocate memory\n", "rebuildView");
        delete viewImage;
        viewImage = nullptr;
        resized = false;
        return;
    }
    viewImage->setDevicePixelRatio(dpr);
    // A failed buffer allocation is only logged; rendering still goes on with the buffers null.
    if (project && !allocViewBuffers(project, size_t(viewWidth) * size_t(viewHeight)))
        logMessage("%s: failed to allocate memory\n", "rebuildView");

    // Without tone mapping or its buffers, one full composite render is enough.
    if (!toneMappingView || !project || !project->tmBuffersReady) {
        render(false, false, 0);
        resized = false;
        return;
    }
    // The viewport pass refills the view buffers. Then either every layer in use is tone-mapped at
    // once and the composite drawn again, or the preview is marked invalid and the delayed redraw
    // is requested. Every path clears resized.
    render(false, true, 0);
    if (globalOptions && globalOptions->performanceLiveToneMappingWhileZoomingAndPanning) {
        for (int l = 0; l < projectLayerCount; ++l) {
            if (project->layerInUse[l])
                doPreviewToneMapping(project, &project->layerSettings[l], nullptr, true, true, false);
        }
        render(false, false, 0);
        resized = false;
        if (globalOptions->performanceResample > 1)
            emit requestTimerStart();
    } else {
        project->previewValid = false;
        project->viewportFilled = false;
        resized = false;
        emit requestTimerStart();
    }
}

// --- overlays

void mainImageArea::paintOverlays(QPainter& painter)
{
    // W and H are logical sizes. The view image carries the device pixel ratio, so the painter
    // takes logical coordinates and device positions are divided by dpr.
    const double dpr = pixelRatio();
    const double u = uiScale();
    const int W = widgetWidth, H = widgetHeight;
    const QPoint o = viewOrigin();
    const double s = scale;

    // Split labels are drawn only in tone-mapping view.
    if (splitViewMode != 0 && toneMappingView) {
        painter.setRenderHint(QPainter::Antialiasing, true);
        painter.setRenderHint(QPainter::TextAntialiasing, true);
        QFont labelFont(QString::fromLatin1(overlayFontFamily));
        labelFont.setWeight(75);
        labelFont.setPixelSize(std::max(1, int(15 * u)));
        QFont nameFont(QString::fromLatin1(overlayFontFamily));
        nameFont.setPixelSize(std::max(1, int(11 * u)));
        const QFontMetrics fl(labelFont), fn(nameFont);
        const int bh = fl.height(), nh = fn.height();
        const QString before = tr("Before"), after = tr("After");
        // Modes 1 and 3 put Before on the left or top; modes 2 and 4 put it on the right or
        // bottom.
        const bool beforeFirst = splitViewMode == 1 || splitViewMode == 3;
        const QString first = beforeFirst ? before : after;
        const QString second = beforeFirst ? after : before;
        const int wa = fl.horizontalAdvance(first), wb = fl.horizontalAdvance(second);
        const int wn = fn.horizontalAdvance(workspaceImageName());
        const QColor boxFill(255, 255, 255, 90);
        QRect box1, box2, nameBox;
        // Vertical divider at W * splitX (W 1000 and splitX 0.4 give x 400). It is drawn white 5
        // wide, then black 3 wide, so a black line shows with white edges on any image. Label
        // boxes sit 17 pixels from the divider.
        if (splitViewMode == 1 || splitViewMode == 2) {
            const int c = int(W * splitX);
            painter.setPen(QPen(Qt::white, 5));
            painter.drawLine(c, 0, c, H);
            painter.setPen(QPen(Qt::black, 3));
            painter.drawLine(c, 0, c, H);
            box1 = cornerRect(c - 27 - wa, 17, c - 17, bh + 21);
            box2 = cornerRect(c + 17, 17, c + 27 + wb, bh + 21);
            // The image name box always sits under the Before label: left of the divider in mode
            // 1, right of it in mode 2.
            nameBox = splitViewMode == 1 ? cornerRect(c - 27 - wn, bh + 24, c - 17, bh + nh + 28)
                                         : cornerRect(c + 17, bh + 24, c + 27 + wn, bh + nh + 28);
        } else {
            const int r = int(H * splitY);
            painter.setPen(QPen(Qt::white, 5));
            painter.drawLine(0, r, W, r);
            painter.setPen(QPen(Qt::black, 3));
            painter.drawLine(0, r, W, r);
            box1 = cornerRect(17, r - bh - 27, wa + 27, r - 23);
            box2 = cornerRect(17, r + 17, wb + 27, r + bh + 21);
            // In mode 3 the name box sits above the Before label on top; in mode 4 it sits under
            // the Before label below the divider.
            nameBox = splitViewMode == 3 ? cornerRect(17, r - bh - nh - 34, wn + 27, r - bh - 30)
                                         : cornerRect(17, r + bh + 24, wn + 27, r + bh + nh + 28);
        }
        painter.fillRect(box1, boxFill);
        painter.fillRect(box2, boxFill);
        painter.fillRect(nameBox, boxFill);
        painter.setFont(labelFont);
        painter.drawText(box1, Qt::AlignCenter, first);
        painter.drawText(box2, Qt::AlignCenter, second);
        painter.setFont(nameFont);
        painter.drawText(nameBox, Qt::AlignCenter, workspaceImageName());
    }

    if (cropMode) {
        // Each crop edge goes from image pixels to truncated device pixels, then is divided by dpr
        // and truncated again into logical pixels.
        const int l = int(int(cropRectangle.left * s + o.x()) * (1.0 / dpr));
        const int r = int(int(cropRectangle.right * s + o.x()) * (1.0 / dpr));
        const int t = int(int(cropRectangle.top * s + o.y()) * (1.0 / dpr));
        const int b = int(int(cropRectangle.bottom * s + o.y()) * (1.0 / dpr));
        painter.setRenderHint(QPainter::Antialiasing, true);
        painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
        painter.setPen(QPen(Qt::white, 1));
        const QColor handleFill(255, 255, 255, 160);
        QList<QPoint> handles = {QPoint(l, t), QPoint(r, t), QPoint(l, b), QPoint(r, b)};
        // Edge-midpoint handles exist only with a free aspect ratio, the same rule cropHandleAt
        // uses for handles 2, 4, 5 and 7.
        if (aspectRatio == 0.0) {
            handles << QPoint(l, int((t + b) * 0.5)) << QPoint(int((l + r) * 0.5), t) << QPoint(r, int((t + b) * 0.5))
                    << QPoint(int((l + r) * 0.5), b);
        }
        for (const QPoint& h : handles)
            painter.fillRect(QRect(h.x() - 3, h.y() - 3, 7, 7), handleFill);
        painter.setBrush(Qt::NoBrush);
        // The outline ends at r - 1 and b - 1, so it lies inside the crop edges.
        painter.drawRect(cornerRect(l, t, r - 1, b - 1));
        const bool fineGrid = rotating || perspectiveDragging || distorting || geometryChanging;
        // The guide marker is left out while a geometry drag is in progress.
        if (guidelinesShown && !fineGrid) {
            const int gx = int(l + 0.5 + (r - l) * guideX);
            const int gy = int(t + 0.5 + (b - t) * guideY);
            painter.setRenderHint(QPainter::Antialiasing, false);
            // XOR drawing keeps the marker visible on both light and dark pixels.
            painter.setCompositionMode(QPainter::RasterOp_SourceXorDestination);
            painter.fillRect(QRect(gx - 3, gy - 3, 7, 7), Qt::white);
            painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
            painter.setRenderHint(QPainter::Antialiasing, true);
        }
        // The centre marker is placed at the image's logical origin plus its logical size times
        // the centre fractions; isOverCropCentre tests the same point in device pixels.
        const int X = int(int(o.x() / dpr) + 0.5 + int(shownWidth() * s / dpr) * centreX);
        const int Y = int(int(o.y() / dpr) + 0.5 + int(shownHeight() * s / dpr) * centreY);
        painter.setBrush(Qt::NoBrush);
        painter.setPen(QPen(Qt::black, 5));
        painter.drawEllipse(QRect(X - 15, Y - 15, 30, 30));
        painter.setPen(QPen(Qt::white, 3));
        painter.drawEllipse(QRect(X - 15, Y - 15, 30, 30));
        painter.setRenderHint(QPainter::Antialiasing, false);
        painter.setCompositionMode(QPainter::RasterOp_SourceXorDestination);
        painter.setPen(QPen(Qt::white, 1));
        // The four cross arms leave a 2-pixel gap around the marker's centre.
        painter.drawLine(X - 9, Y, X - 2, Y);
        painter.drawLine(X + 2, Y, X + 9, Y);
        painter.drawLine(X, Y - 9, X, Y - 2);
        painter.drawLine(X, Y + 2, X, Y + 9);
        painter.setRenderHint(QPainter::Antialiasing, true);
        painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
        painter.setBrush(Qt::NoBrush);
    }

    if (healingMode && cloneBrush && cloneBrush->sourceDefined && toneMappingView) {
        // The source point is the brush target minus its offset. Its view position uses the
        // view-centre and scroll formula, and the pixmap is centred by half its size divided by
        // the screen pixel ratio.
        const QPoint src = cloneBrush->target - cloneBrush->offset;
        const double vx = std::floor(viewWidth * 0.5 - viewCentreX * s - scrollX) + src.x() * s;
        const double vy = std::floor(viewHeight * 0.5 - viewCentreY * s - scrollY) + src.y() * s;
        const QPixmap& pm = cloneBrush->sourceMarker;
        const double pr = screenPixelRatio();
        const int x = int(int(int(vx) / dpr) - (pm.width() / 2) / pr);
        const int y = int(int(int(vy) / dpr) - (pm.height() / 2) / pr);
        painter.drawPixmap(x, y, pm);
    }

    if (layersMode && toneMappingView && layerBrush) {
        // Maps an image point through imageToViewBuffer into logical widget coordinates. The
        // origin is added only when it is positive, that is, when the image starts inside the
        // widget.
        auto logicalAt = [&](QPoint image) {
            int bx = 0, by = 0;
            imageToViewBuffer(image.x(), image.y(), &bx, &by);
            return QPointF(int((std::max(o.x(), 0) + bx) / dpr), int((std::max(o.y(), 0) + by) / dpr));
        };
        // While an intelligent mask stroke runs, a cross marks its last position.
        if (maskStrokeActive && layerBrush->intelligent) {
            painter.setRenderHint(QPainter::Antialiasing, true);
            const QPointF m = logicalAt(lastMaskPos);
            drawCrossMarker(painter, m.x(), m.y());
        }
        // A gradient exists while gradientMidPos is not negative. The line is drawn black, then
        // dotted white. Both ends get large circles, the midpoint a smaller one, and only the
        // start gets a black dot so it can be told from the end.
        if (layerBrush->paintKind == 3 && gradientMidPos >= 0.0) {
            painter.setRenderHint(QPainter::Antialiasing, true);
            const QPointF a = logicalAt(gradientStart), e = logicalAt(gradientEnd), m = logicalAt(gradientMid);
            painter.setPen(QPen(Qt::black, 2));
            painter.drawLine(a, e);
            painter.setPen(QPen(Qt::white, 2, Qt::DotLine));
            painter.drawLine(a, e);
            painter.setBrush(Qt::white);
            painter.setPen(QPen(Qt::black, 2));
            painter.drawEllipse(a, 7.0, 7.0);
            painter.drawEllipse(e, 7.0, 7.0);
            painter.drawEllipse(m, 5.0, 5.0);
            painter.setBrush(Qt::black);
            painter.setPen(Qt::NoPen);
            painter.drawEllipse(a, 2.0, 2.0);
            if (layerBrush->intelligent) {
                const QPointF rf = logicalAt(gradientReference);
                drawCrossMarker(painter, rf.x(), rf.y());
            }
            painter.setRenderHint(QPainter::Antialiasing, false);
        }
    }

    if (emptyHint) {
        painter.setRenderHint(QPainter::TextAntialiasing, true);
        // The hint's colours come from the middle background shade. The default 21 gives a box
        // tint of 234 and light text, because 21 is below 128.
        const int second = backgroundShades[1];
        const int g = 255 - second;
        const bool light = second >= 128;
        const QRect box = cornerRect(W / 2 - 170, H / 2 - 50, W / 2 + 169, H / 2 + 49);
        painter.fillRect(box, QColor(g, g, g, 12));
        QFont font(QString::fromLatin1(overlayFontFamily));
        font.setPixelSize(std::max(1, int(14 * u)));
        painter.setFont(font);
        painter.setPen(light ? QColor(0, 0, 0, 60) : QColor(255, 255, 255, 60));
        painter.drawText(QRect(W / 2 - 150, 0, 300, H), Qt::AlignCenter | Qt::TextWordWrap, startHintText());
        painter.setBrush(Qt::NoBrush);
        painter.setPen(QPen(light ? QColor(0, 0, 0, 30) : QColor(255, 255, 255, 30), 2));
        painter.drawRect(box);
    }
}

// Four thin triangles, each with its tip w from the centre, are rotated 90 degrees apart. The
// whole shape is turned 45 degrees into an X at (x, y), sized by the UI scale. The painter is
// saved and restored so its pen and brush are left unchanged.
void mainImageArea::drawCrossMarker(QPainter& painter, double x, double y)
{
    const double u0 = uiScale();
    const double L = 14 * u0, w = 3 * u0;
    QPainterPath shape;
    for (int k = 0; k < 4; ++k) {
        QTransform t;
        t.rotate(90 * k);
        shape.addPolygon(t.map(QPolygonF({QPointF(-w, -L), QPointF(0, -w), QPointF(w, -L), QPointF(-w, -L)})));
    }
    QTransform place;
    place.translate(x, y);
    place.rotate(45);
    painter.save();
    painter.setPen(QPen(Qt::black, 1.3));
    painter.setBrush(Qt::white);
    painter.drawPath(place.map(shape));
    painter.restore();
}

// --- hit tests

int mainImageArea::cropHandleAt(int px, int py) const
{
    const double dpr = pixelRatio();
    // The tolerance is 6 logical pixels expressed in device pixels.
    const double t = 6 * dpr;
    const QPoint o = viewOrigin();
    const cropRect& c = cropRectangle;
    const double L = o.x() + c.left * scale, R = o.x() + c.right * scale;
    const double T = o.y() + c.top * scale, B = o.y() + c.bottom * scale;
    const double mx = (L + R) / 2, my = (T + B) / 2;
    const bool edges = aspectRatio == 0.0;
    // Handle numbers: 1 top-left, 2 top middle, 3 top-right, 4 left middle, 5 right middle, 6
    // bottom-left, 7 bottom middle, 8 bottom-right; 0 means none.
    bool hit[9] = {};
    hit[1] = near(L, T, px, py, t);
    hit[2] = edges && near(mx, T, px, py, t);
    hit[3] = near(R, T, px, py, t);
    hit[4] = edges && near(L, my, px, py, t);
    hit[5] = edges && near(R, my, px, py, t);
    hit[6] = near(L, B, px, py, t);
    hit[7] = edges && near(mx, B, px, py, t);
    hit[8] = near(R, B, px, py, t);
    const int halfF = project ? project->width / 2 : 0;
    const int halfG = project ? project->height / 2 : 0;
    const bool leftHalf = pointerPos.x() < halfF;
    const bool topHalf = pointerPos.y() < halfG;
    // On a crop small enough that opposite handles both hit, the pointer's half of the image picks
    // one: with both side handles hit and the pointer in the left half, the right handle 5 is
    // returned.
    if (hit[4] && hit[5])
        return leftHalf ? 5 : 4;
    if (hit[6] && hit[8])
        return leftHalf ? 8 : 6;
    if (hit[1] && hit[3])
        return leftHalf ? 3 : 1;
    if (hit[2] && hit[7])
        return topHalf ? 7 : 2;
    if (hit[1] && hit[6])
        return topHalf ? 6 : 1;
    if (hit[3] && hit[8])
        return topHalf ? 8 : 3;
    // Otherwise the first hit in numbering order wins.
    for (int h = 1; h <= 8; ++h) {
        if (hit[h])
            return h;
    }
    return 0;
}

bool mainImageArea::guideAt(int px, int py) const
{
    const QPoint o = viewOrigin();
    const cropRect& c = cropRectangle;
    // Truncated device position of the guide point inside the crop rectangle, tested with a
    // 6-logical-pixel tolerance.
    const double gx = std::trunc(o.x() + c.left * scale + (c.right * scale - c.left * scale) * guideX);
    const double gy = std::trunc(o.y() + c.top * scale + (c.bottom * scale - c.top * scale) * guideY);
    return near(gx, gy, px, py, 6 * pixelRatio());
}

bool mainImageArea::isOverCropCentre(int px, int py) const
{
    const QPoint o = viewOrigin();
    // The crop centre accepts a wider tolerance of 10 logical pixels.
    const double cx = std::trunc(o.x() + centreX * scale * shownWidth());
    const double cy = std::trunc(o.y() + centreY * scale * shownHeight());
    return near(cx, cy, px, py, 10 * pixelRatio());
}

int mainImageArea::gradientHandleAt(int px, int py) const
{
    // Without a gradient there are no handles.
    if (gradientMidPos < 0.0)
        return 0;
    const QPoint o = viewOrigin();
    const double t = 8 * pixelRatio();
    auto hit = [&](QPoint p) { return near(o.x() + p.x() * scale, o.y() + p.y() * scale, px, py, t); };
    // Checked in reverse of paint order (reference cross, midpoint, end, start), so overlapping
    // handles resolve to the one drawn on top.
    if (layerBrush && layerBrush->intelligent && hit(gradientReference))
        return 4;
    if (hit(gradientMid))
        return 3;
    if (hit(gradientEnd))
        return 2;
    if (hit(gradientStart))
        return 1;
    return 0;
}

bool mainImageArea::imageToViewBuffer(int x, int y, int* bx, int* by) const
{
    const int visW = project ? project->viewRowWidth : 0;
    const int visH = project ? project->viewRows : 0;
    // Within a valid range, a scroll below its lower bound counts as the bound, and one above the
    // upper bound counts as only half of its excess. With bounds 0..100 and scroll 140, 120 is
    // used. Without a valid range the scroll is used as it is.
    auto scrollUsed = [](int scroll, int lo, int hi) {
        if (lo < hi) {
            if (scroll < lo)
                return lo;
            if (scroll > hi)
                return scroll - (scroll - hi) / 2;
        }
        return scroll;
    };
    // Buffer coordinates are written even when they fall outside the visible buffer; only the
    // return value says whether they lie inside it.
    const int sx = scrollUsed(scrollX, scrollBounds[0], scrollBounds[1]);
    const int sy = scrollUsed(scrollY, scrollBounds[2], scrollBounds[3]);
    *bx = int(x * scale + 0.5 + std::floor(visW * 0.5 - sx - viewCentreX * scale));
    *by = int(y * scale + 0.5 + std::floor(visH * 0.5 - sy - viewCentreY * scale));
    return *bx >= 0 && *by >= 0 && *bx < visW && *by < visH;
}
