/*
 * Wraps a lensCorrectionArea canvas in the zoomable frame. The constructor places and connects the
 * canvas. The overrides give the frame the canvas's image size, centre and offsets, and write back
 * the scale and scroll the frame computes. clearImage and setImage swap the shown pyramids,
 * recompute the centre and scroll ranges, and only when no pixel data is present do they redraw at
 * once and store the scroll position.
 */
#include "lens/ui/lenscorrectionworkspace.h"

#include <QApplication>
#include <QScrollBar>

#include "app/globals.h"
#include "app/settings.h"
#include "lens/ui/lenscorrectionarea.h"

namespace {

bool liveAntiAliasing()
{
    // False while no options object exists, so neither the constructor nor canvasState reads
    // through a null pointer.
    return globalOptions && globalOptions->performanceLiveAntiAliasing;
}

} // namespace

lensCorrectionWorkspace::lensCorrectionWorkspace(processingProject* project, QWidget* parent)
    : zoomableWorkspace(parent, 200), project(project)
{
    setSizePolicy(QSizePolicy::MinimumExpanding, QSizePolicy::MinimumExpanding);
    area = new lensCorrectionArea(project, this);
    area->setParent(this);
    area->setObjectName("area");
    placeCanvas(area);
    wheelRangeOfVerticalBar = true;
    wheelExtentOfCanvas = true;

    connectCanvas(this, area);
    connect(area, &lensCorrectionArea::clicked, this, &lensCorrectionWorkspace::clicked);
    connect(area, &lensCorrectionArea::LCcenterMoved, this, &lensCorrectionWorkspace::LCcenterMoved);
    connect(area, &lensCorrectionArea::mouseMoved, this, &lensCorrectionWorkspace::mouseMoved);

    // canvasState reads the option again, so the state it reports follows the setting current at
    // each call rather than this copy.
    area->smooth = liveAntiAliasing();
    clearImage();
}

zoomableWorkspace::canvasState_t lensCorrectionWorkspace::canvasState() const
{
    // Level 0 alone gives the size reported to the frame; the other pyramid levels are not
    // consulted here.
    const pyramidLevel_t& l = area->image.levels[0];
    // A zoom keeps the image point under the mouse where it is on the screen.
    return { area->scale,
             lensCorrectionArea::pixelRatio(),
             QSize(l.width, l.height),
             QPointF(area->halfWidth, area->halfHeight),
             QPointF(area->imageX, area->imageY),
             true,
             area->resizePending,
             liveAntiAliasing() };
}

void lensCorrectionWorkspace::setCanvasView(double scale, int scrollX, int scrollY)
{
    area->scale = scale;
    area->scrollX = scrollX;
    area->scrollY = scrollY;
}

void lensCorrectionWorkspace::setCanvasBackground(int entry)
{
    unpackBackground(entry, area->background);
}

void lensCorrectionWorkspace::renderCanvas(bool quick)
{
    area->redraw(quick);
    area->repaint();
}

void lensCorrectionWorkspace::clearImage()
{
    pyramid_t empty;
    initPyramid(&empty, false);
    copyPyramid(&area->image, &empty);
    copyPyramid(&area->edges, &empty);
    area->halfWidth = 0;
    area->halfHeight = 0;
    updateScrollRanges();
    // Cleared before the quick render, so the canvas draws in its not-ready state.
    area->ready = false;
    renderCanvas(true);
    storeScrollPosition();
}

void lensCorrectionWorkspace::setImage(pyramid_t* image, pyramid_t* edges)
{
    copyPyramid(&area->image, image);
    copyPyramid(&area->edges, edges);
    // Integer halves: a 4001 x 2667 image gives halfWidth 2000 and halfHeight 1333.
    area->halfWidth = area->image.levels[0].width / 2;
    area->halfHeight = area->image.levels[0].height / 2;
    updateScrollRanges();
    // With pixel data present, this method leaves ready and the drawing alone.
    if (area->image.levels[0].data == nullptr) {
        area->ready = false;
        renderCanvas(true);
        storeScrollPosition();
    }
}

void lensCorrectionWorkspace::setScrollBars(int ox, int oy)
{
    zoomableWorkspace::setScrollBars(ox, oy);
    // Delivers the events already posted to this workspace before returning, so whatever the base
    // call queued is handled before the caller goes on.
    QCoreApplication::sendPostedEvents(this);
}
