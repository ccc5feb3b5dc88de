/*
 * Hosts the canvas (a mainImageArea) inside the zoomable frame, relays the canvas's signals
 * outward and decides when it renders quickly and when at full quality. Quick renders call render
 * with its first argument true under a viewLock scope and repaint at once. The full pass runs in
 * redrawOnTimer, reached through the redraw timer or directly. When the tone-mapping view is on,
 * that pass first tone-maps each layer in use and then renders. The base class drives the
 * overridden hooks (canvasState, setCanvasView, renderCanvas, scheduleRedraw, scaleApplied), and
 * every method reads and writes the canvas fields and the shared processingProject directly.
 */
#include "view/mainworkspace.h"

#include <QApplication>
#include <QScrollBar>
#include <QTimer>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "app/globals.h"
#include "app/log.h"
#include "app/settings.h"
#include "core/project.h"
#include "core/pyramid.h"
#include "core/tonemap/tmkernel.h"
#include "view/brushes.h"
#include "view/viewmutex.h"
#include "view/viewrender.h"
#include "widgets/slider.h"
#include "widgets/uimetrics.h"
#include "widgets/zoomwidget.h"

using namespace mainView;

namespace {

// True only when global options exist and live tone mapping while zooming and panning is enabled;
// with no options loaded the workspace always takes the quick-render-then-timer path.
bool liveWhileZooming()
{
    return globalOptions && globalOptions->performanceLiveToneMappingWhileZoomingAndPanning;
}

} // namespace

mainWorkspace::mainWorkspace(QWidget* parent, processingProject* p)
    : zoomableWorkspace(parent, 450), parentWidget(parent), project(p)
{
    // Registration lets these value types travel through queued signal connections.
    qRegisterMetaType<cropRect>("cropRect");
    qRegisterMetaType<transformParams_t>("transformParams_t");
    canvas = new mainImageArea(p, this);
    canvas->setObjectName(QStringLiteral("canvas"));
    // Double-click zoom holds off only the canvas's updates.
    zoomFreeze = canvas;

    // Signal-to-signal connections: each canvas signal is re-emitted unchanged as the workspace's
    // own signal.
    connect(canvas, &mainImageArea::clickedEmpty, this, &mainWorkspace::clickedEmpty);
    connect(canvas, &mainImageArea::imagesDropped, this, &mainWorkspace::imagesDropped);
    connect(canvas, &mainImageArea::cropApplied, this, &mainWorkspace::cropApplied);
    connect(canvas, &mainImageArea::cropAbandoned, this, &mainWorkspace::cropAbandoned);
    connect(canvas, &mainImageArea::cropAreaChanged, this, &mainWorkspace::cropAreaChanged);
    connect(canvas, &mainImageArea::sampleAbandoned, this, &mainWorkspace::sampleAbandoned);
    connect(canvas, &mainImageArea::mouseMoved, this, &mainWorkspace::mouseMoved);
    connect(canvas, &mainImageArea::sampleTaken, this, &mainWorkspace::sampleTaken);
    connect(canvas, &mainImageArea::centerMoved, this, &mainWorkspace::centerMoved);
    connect(canvas, &mainImageArea::maskPaintingFinished, this, &mainWorkspace::maskPaintingFinished);
    connect(canvas, &mainImageArea::healPaintingFinished, this, &mainWorkspace::healPaintingFinished);
    // These four go to slots that first schedule a redraw and then decide whether to re-emit.
    connect(canvas, &mainImageArea::cropAngleChanged, this, &mainWorkspace::cropAngleChangedSlot);
    connect(canvas, &mainImageArea::distortionValueChanged, this, &mainWorkspace::distortionValueChangedSlot);
    connect(canvas, &mainImageArea::centerMovedApply, this, &mainWorkspace::centerMovedSlot);
    connect(canvas, &mainImageArea::perspectiveValueChanged, this, &mainWorkspace::perspectiveValueChangedSlot);
    connectCanvas(this, canvas);
    // The canvas asks for the delayed full-quality pass by restarting the redraw timer.
    connect(canvas, &mainImageArea::requestTimerStart, this, [this]() { redrawTimer->start(); });
    connect(this, &mainWorkspace::wheelMoved, this, &mainWorkspace::moveWheel);

    placeCanvas(canvas);
    canvasUnscrolledOnResize = false;
    canvas->liveAntiAliasing = globalOptions && globalOptions->performanceLiveAntiAliasing;

    clearImage();
    createSpinner();
}

mainWorkspace::~mainWorkspace()
{
    // Stopping the timer keeps a pending full-quality pass from firing while the canvas is torn
    // down.
    redrawTimer->stop();
}

void mainWorkspace::clearViewFlags()
{
    // A null project (after detachProject) is ignored; otherwise both flags are cleared so the
    // next render recomputes preview and viewport.
    if (project) {
        project->previewValid = false;
        project->viewportFilled = false;
    }
}

// Centres the view on level 0, so a 4000x3000 image starts with its centre at (2000,1500). An
// image without data goes through the same quick-render reset as clearImage. Scroll ranges are
// updated in both cases.
void mainWorkspace::setImage(const pyramid_t& image, const QString& name)
{
    imageName = name;
    copyPyramid(&canvas->shownImage, &image);
    canvas->viewCentreX = image.levels[0].width / 2;
    canvas->viewCentreY = image.levels[0].height / 2;
    canvas->imageShown = image.levels[0].data != nullptr;
    if (!image.levels[0].data) {
        canvas->pointerInImage = false;
        {
            viewLock lock;
            canvas->render(true, false, 0);
        }
        canvas->imageShown = false;
        canvas->repaint();
        storeScrollPosition();
    }
    updateScrollRanges();
}

void mainWorkspace::clearImage()
{
    // Showing an empty pyramid (rather than leaving the old descriptor) is what makes the canvas
    // stop referencing the previous image's data.
    pyramid_t empty;
    initPyramid(&empty, false);
    copyPyramid(&canvas->shownImage, &empty);
    canvas->viewCentreX = 0;
    canvas->viewCentreY = 0;
    updateScrollRanges();
    canvas->pointerInImage = false;
    {
        // The render runs with imageShown still at its old value and pointerInImage already false;
        // imageShown is cleared only afterwards.
        viewLock lock;
        canvas->render(true, false, 0);
    }
    canvas->imageShown = false;
    canvas->repaint();
    storeScrollPosition();
}

// Unlike clearImage, imageShown ends as the caller's flag, so pointer interaction can stay enabled
// after the quick render.
void mainWorkspace::quickRepaint(bool pointerInteraction)
{
    canvas->pointerInImage = false;
    {
        viewLock lock;
        canvas->render(true, false, 0);
    }
    canvas->imageShown = pointerInteraction;
    canvas->repaint();
    storeScrollPosition();
}

double mainWorkspace::fitZoomFor(const pyramid_t& image)
{
    return fitPercentFor(image.levels[0].width, image.levels[0].height);
}

void mainWorkspace::zoomToFit()
{
    // Without a zoom control there is nothing to update.
    if (!zoom)
        return;
    const double fit = fitZoom();
    zoom->setFitScale(fit);
    // A fit of 62.5 % selects the fit step. A fit of 250 % (image smaller than the view) is held
    // at 100 % with scale 1.0, so small images are never enlarged.
    if (fit <= 100.0) {
        zoom->setFit();
    } else {
        // The step may stand at 100 % already: the scale is set either way.
        zoom->set100();
        setScale(1.0);
    }
}

void mainWorkspace::setCanvasView(double scale, int scrollX, int scrollY)
{
    // Scale and scroll are written under the view mutex so a concurrent render never sees a mix of
    // old and new values; the project's view flags are then invalidated.
    viewLock lock;
    canvas->scrollX = scrollX;
    canvas->scrollY = scrollY;
    canvas->scale = scale;
    clearViewFlags();
}

zoomableWorkspace::canvasState_t mainWorkspace::canvasState() const
{
    // Quick renders wait for the delayed pass (scheduleRedraw decides).
    return { canvas->scale,
             canvas->pixelRatio(),
             QSize(canvas->shownWidth(), canvas->shownHeight()),
             QPointF(canvas->viewCentreX, canvas->viewCentreY),
             QPointF(canvas->pointerPos),
             true,
             canvas->resized,
             false };
}

void mainWorkspace::scrollBoundsSet(int left, int right, int top, int bottom)
{
    // Bounds are stored in the order left, right, top, bottom.
    canvas->scrollBounds[0] = left;
    canvas->scrollBounds[1] = right;
    canvas->scrollBounds[2] = top;
    canvas->scrollBounds[3] = bottom;
}

void mainWorkspace::scaleApplied()
{
    // Brush footprints depend on scale, so they are flagged for rebuilding only in the two modes
    // that draw them; both variants of the sampling kernel are rebuilt on every scale change.
    if (canvas->layersMode || canvas->healingMode)
        canvas->footprintsStale = true;
    canvas->buildSamplingKernel(false);
    canvas->buildSamplingKernel(true);
}

void mainWorkspace::renderCanvas(bool quick)
{
    // A full-quality request skips the timer and runs the delayed pass now, with resampling forced
    // off.
    if (!quick) {
        redrawOnTimer(true);
        return;
    }
    {
        viewLock lock;
        canvas->render(true, false, 0);
    }
    canvas->repaint();
}

void mainWorkspace::redraw(bool getViewPort)
{
    {
        viewLock lock;
        // The viewport pass is requested only when the tone-mapping view is on, whatever the
        // caller asks.
        canvas->render(false, getViewPort && toneMappingView, 0);
    }
    canvas->repaint();
}

void mainWorkspace::redraw()
{
    redraw(false);
}

// viewExtraBuffers[0] serves as a backup of the current layer's view mask, viewWidth*viewHeight
// bytes (negative sizes count as 0). Layer 0 and out-of-range indices have no mask. With backup
// the mask is saved first. A negative gradientMidPos means no gradient is being dragged, so the
// saved mask is copied back; otherwise the gradient is drawn over the mask.
void mainWorkspace::refreshGradientPreview(bool backup)
{
    if (!project)
        return;
    const int cur = project->currentLayer;
    uint8_t* viewMask = cur > 0 && cur < projectLayerCount ? project->layerViewMask[cur] : nullptr;
    auto* saved = static_cast<uint8_t*>(project->viewExtraBuffers[0]);
    const size_t bytes = size_t(std::max(canvas->viewWidth, 0)) * std::max(canvas->viewHeight, 0);
    if (backup && viewMask && saved)
        std::memcpy(saved, viewMask, bytes);
    if (canvas->gradientMidPos < 0.0) {
        if (viewMask && saved)
            std::memcpy(viewMask, saved, bytes);
    } else {
        canvas->layerBrush->drawGradient(true, canvas->gradientEnd, canvas->gradientStart, false,
                                         canvas->gradientMidPos, canvas->referenceSample);
    }
}

void mainWorkspace::redrawOnTimer(bool forceDisableResample)
{
    // Stopping first collapses repeated requests into one pass, and geometryChanging (set by
    // setParams) ends here.
    redrawTimer->stop();
    canvas->geometryChanging = false;
    // If the preview worker is still busy the pass is retried on the next timer tick instead of
    // blocking.
    if (previewRenderBusy.load()) {
        // The preview worker owns the view buffers now; come back later.
        redrawTimer->start();
        return;
    }
    {
        viewLock lock;
        if (toneMappingView && project && project->tmBuffersReady) {
            // Layers are tone-mapped only when the viewport render succeeds, the tone-mapping view
            // is on and the project's buffers are ready.
            if (canvas->render(false, true, 0)) {
                for (int l = 0; l < projectLayerCount; ++l) {
                    if (project->layerInUse[l])
                        doPreviewToneMapping(project, &project->layerSettings[l], nullptr, true, true,
                                             forceDisableResample);
                }
            }
        }
        // Paint kind 3 is the gradient brush: its preview is refreshed, with a backup of the mask,
        // before the final render.
        if (canvas->layerBrush && canvas->layerBrush->paintKind == 3)
            refreshGradientPreview(true);
        canvas->render(false, false, 0);
    }
    canvas->repaint();
}

void mainWorkspace::redrawOnTimer()
{
    redrawOnTimer(true);
}

void mainWorkspace::setViewport(QRect r)
{
    // Turns the rectangle's centre into a screen-pixel offset from the view centre. Example: rect
    // 0..999 x 0..499 gives centre (499,249) by integer division; with view centre (500,250) and
    // scale 2 the scroll bars get (-2,-2).
    const double s = canvas->scale;
    const int ox = int(((r.left() + r.right()) / 2 - canvas->viewCentreX) * s);
    const int oy = int(((r.top() + r.bottom()) / 2 - canvas->viewCentreY) * s);
    setScrollBars(ox, oy);
}

void mainWorkspace::scheduleRedraw(bool viewportPass)
{
    // In live mode the full pass runs at once with resampling allowed. A second delayed pass is
    // queued only when the resampling level is at least 2 and live tone mapping is on. Otherwise a
    // quick render is shown now and the full pass waits for the timer.
    if (liveWhileZooming()) {
        redrawOnTimer(false);
        if (globalOptions->performanceResample >= 2 && globalOptions->performanceLiveToneMapping)
            redrawTimer->start();
        return;
    }
    {
        viewLock lock;
        canvas->render(true, viewportPass, 0);
    }
    canvas->repaint();
    redrawTimer->start();
}

void mainWorkspace::moveWheel(QRect viewRect, QWheelEvent e)
{
    // With updates off, the scroll change and the canvas's own wheel handling appear as a single
    // repaint.
    setUpdatesEnabled(false);
    setViewport(viewRect);
    canvas->moveWheel(viewRect, e);
    setUpdatesEnabled(true);
    repaint();
}

QRect mainWorkspace::visibleImageRect()
{
    const double s = canvas->scale;
    // A zero, negative or NaN scale yields an empty QRect.
    if (!(s > 0.0))
        return QRect();
    const double dpr = canvas->pixelRatio();
    // The origin at the canvas's present size (the view image follows at the
    // next paint after a resize).
    const QPoint o(viewOriginX(int(canvas->width() * dpr), canvas->viewCentreX, s, canvas->scrollX),
                   viewOriginY(int(canvas->height() * dpr), canvas->viewCentreY, s, canvas->scrollY));
    const int Wl = canvas->width() - 1, Hl = canvas->height() - 1;
    // With no project F and G are 0, so right and bottom come out as -2 and the rectangle has no
    // area.
    const int F = project ? project->width : 0, G = project ? project->height : 0;
    // Canvas edges in device pixels are mapped back to image pixels and clamped to the image.
    // Example: origin x -200, scale 0.5, canvas 800 wide at ratio 1: left = int(0.5+400) = 400;
    // right = min(int(999/0.5+0.5), 3999) - 1 = 1997 for a 4000-wide image.
    const int left = std::max(int(0.5 - o.x() / s), 0);
    const int top = std::max(int(0.5 - o.y() / s), 0);
    const int right = std::min(int((Wl * dpr - o.x()) / s + 0.5), F - 1) - 1;
    const int bottom = std::min(int((Hl * dpr - o.y()) / s + 0.5), G - 1) - 1;
    return QRect(QPoint(left, top), QPoint(right, bottom));
}

void mainWorkspace::publishViewport()
{
    // Any view move ends healing first, which rebuilds the pyramids if pixels were healed.
    if (canvas->healingMode)
        endHealing();
    if (!viewportSignalSuppressed)
        emit viewportChanged(visibleImageRect());
}

void mainWorkspace::setSplitViewMode(int mode)
{
    canvas->splitViewMode = mode;
    // Only a nonzero mode is saved to the options, so switching split view off keeps the last
    // split layout there.
    if (mode > 0 && globalOptions)
        globalOptions->misc.splitViewMode = mode;
    {
        viewLock lock;
        canvas->render(false, false, 0);
    }
    canvas->repaint();
}

int mainWorkspace::splitViewMode() const
{
    return canvas->splitViewMode;
}

void mainWorkspace::setCropSize(int width, int height, bool redraw)
{
    // Centres the crop on the project. Example: width 1000 on a 4000-wide image gives left 1500,
    // right 2500. A negative width leaves right left of left while the stored width is positive.
    // Without a project the crop is centred on the origin.
    const int F = project ? project->width : 0, G = project ? project->height : 0;
    cropRect& r = canvas->cropRectangle;
    r.left = F / 2 - width / 2;
    r.right = r.left + width;
    r.top = G / 2 - height / 2;
    r.bottom = r.top + height;
    r.width = std::abs(width);
    r.height = std::abs(height);
    if (redraw) {
        {
            viewLock lock;
            canvas->render(false, false, 0);
        }
        canvas->repaint();
    }
}

void mainWorkspace::setCropSize(int width, int height)
{
    setCropSize(width, height, true);
}

void mainWorkspace::setGuidelines(bool checked, bool redraw)
{
    canvas->guidelinesShown = checked;
    // Toggling guidelines always resets every guide to the thirds.
    canvas->guide0X = canvas->guide0Y = canvas->guideX = canvas->guideY = 1.0 / 3.0;
    if (redraw) {
        {
            viewLock lock;
            canvas->render(true, false, 0);
        }
        canvas->repaint();
    }
}

void mainWorkspace::setGuidelines(bool checked)
{
    setGuidelines(checked, true);
}

// Resets guides to thirds and centres to the middle without rendering; callers redraw when needed.
void mainWorkspace::resetCropSettings()
{
    canvas->guide0X = canvas->guide0Y = canvas->guideX = canvas->guideY = 1.0 / 3.0;
    canvas->centre0X = canvas->centre0Y = canvas->centreX = canvas->centreY = 0.5;
}

void mainWorkspace::setParams(transformParams_t tp, bool redraw)
{
    canvas->angle = tp.angle;
    canvas->distortionX = tp.distortionX;
    canvas->distortionY = tp.distortionY;
    canvas->distortionFactorX = tp.distortionFactorX;
    canvas->distortionFactorY = tp.distortionFactorY;
    canvas->transformScale = tp.scale;
    canvas->perspectiveX = tp.perspectiveX;
    canvas->perspectiveY = tp.perspectiveY;
    // Both the current and the initial centre take the new value.
    canvas->centre0X = canvas->centreX = tp.centerX;
    canvas->centre0Y = canvas->centreY = tp.centerY;
    if (redraw) {
        // The flag stays set until redrawOnTimer runs the full pass.
        canvas->geometryChanging = true;
        scheduleRedraw(true);
    }
}

void mainWorkspace::setParams(transformParams_t tp)
{
    setParams(tp, true);
}

void mainWorkspace::applyCropping()
{
    emit cropApplied(canvas->cropRectangle);
}

void mainWorkspace::cropAngleChangedSlot(double angle)
{
    scheduleRedraw(true);
    // The view is redrawn in every case, but a negative angle is not forwarded.
    if (angle >= 0.0)
        emit cropAngleChanged(angle);
}

void mainWorkspace::distortionValueChangedSlot(double valueX, double valueY)
{
    scheduleRedraw(true);
    // Values outside [-1, 1] redraw the view but are not forwarded.
    if (std::fabs(valueX) <= 1.0 && std::fabs(valueY) <= 1.0)
        emit distortionValueChanged(valueX, valueY);
}

void mainWorkspace::perspectiveValueChangedSlot(double valueX, double valueY)
{
    scheduleRedraw(true);
    if (std::fabs(valueX) <= 1.0 && std::fabs(valueY) <= 1.0)
        emit perspectiveValueChanged(valueX, valueY);
}

void mainWorkspace::centerMovedSlot()
{
    scheduleRedraw(true);
}

void mainWorkspace::showLayerMasks(bool disable)
{
    // The flag is always stored, but a render happens only in layers mode with a brush whose mask
    // colour is positive.
    canvas->layerMasksHidden = disable;
    if (!canvas->layersMode || !canvas->layerBrush || canvas->layerBrush->maskColor <= 0)
        return;
    {
        viewLock lock;
        canvas->render(false, false, 0);
    }
    repaint();
    // The gradient preview is refreshed without a backup, so the mask saved earlier is the one
    // restored.
    if (canvas->layerBrush->paintKind == 3)
        refreshGradientPreview(false);
}

void mainWorkspace::currentLayerChangedSlot(int previous)
{
    (void)previous;
    if (!project)
        return;
    // On a layer change the new layer's view mask is copied into the backup buffer, so a later
    // gradient preview restores that layer's mask and not the previous one's.
    const int cur = project->currentLayer;
    if (cur <= 0 || cur >= projectLayerCount)
        return;
    uint8_t* viewMask = project->layerViewMask[cur];
    auto* saved = static_cast<uint8_t*>(project->viewExtraBuffers[0]);
    if (viewMask && saved)
        std::memcpy(saved, viewMask, size_t(std::max(canvas->viewWidth, 0)) * std::max(canvas->viewHeight, 0));
}

healingBrush* mainWorkspace::endHealing()
{
    // After healing changed pixels, the image, masks and contrast pyramids are rebuilt from level
    // 0 and the flag is cleared so the rebuild runs only once per healing session.
    if (canvas->healingChanged && project) {
        buildPyramid(&project->hdrImage, 0);
        buildPyramid(&project->lumMask, 0);
        for (pyramid_t& p : project->contrastWork)
            buildPyramid(&p, 0);
        buildPyramid(&project->luminance16, 0);
        buildPyramid(&project->contrastDetail, 0);
        canvas->healingChanged = false;
    }
    healingBrush* brush = canvas->cloneBrush;
    // The painted mask is width*height bytes of the project; the returned brush may be null.
    if (brush && brush->paintedMask && project)
        std::memset(brush->paintedMask, 0, size_t(project->width) * project->height);
    return brush;
}

void mainWorkspace::detachProject()
{
    // Every holder of the project pointer is cleared, so later calls find null and skip project
    // work.
    project = nullptr;
    canvas->project = nullptr;
    if (canvas->cloneBrush)
        canvas->cloneBrush->project = nullptr;
    if (canvas->layerBrush)
        canvas->layerBrush->project = nullptr;
}

void mainWorkspace::setBrush(int brushType, int sourceMode, int size, double smoothness, double opacity)
{
    // Expects the canvas to have a clone brush. Changing the source mode discards the old source
    // point and offset.
    healingBrush* b = canvas->cloneBrush;
    if (sourceMode != b->sourceMode) {
        b->offset = QPoint(0, 0);
        b->source = QPoint(-1, -1);
        b->offsetValid = false;
        b->sourceDefined = false;
    }
    logMessage("%s\n", "setBrush");
    b->brushType = brushType;
    b->sourceMode = sourceMode;
    b->size = size;
    b->smoothness = smoothness;
    b->opacity = opacity;
    b->makeCursors();
    // Cursors and footprints are rebuilt for the current scale before the full render.
    b->makeFootprints(canvas->scale);
    {
        viewLock lock;
        canvas->render(false, false, 0);
    }
    canvas->repaint();
}

void mainWorkspace::enterEvent(QEvent* event)
{
    (void)event;
    // Entering the workspace always shows the layer masks again.
    showLayerMasks(false);
}

void mainWorkspace::leaveEvent(QEvent* event)
{
    (void)event;
}
