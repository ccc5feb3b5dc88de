#include "view/mainworkspace.h"

#include <QApplication>
#include <QGridLayout>
#include <QPushButton>
#include <QScrollBar>
#include <QTimer>

#include <algorithm>
#include <climits>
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
#include "widgets/smallwidgets.h"
#include "widgets/uimetrics.h"
#include "widgets/zoomwidget.h"

using namespace mainView;

namespace {

std::function<Qt::KeyboardModifiers()>& modifiersSource()
{
    static std::function<Qt::KeyboardModifiers()> source;
    return source;
}

Qt::KeyboardModifiers currentModifiers()
{
    return modifiersSource() ? modifiersSource()() : QApplication::keyboardModifiers();
}

// "Misc/BackgroundColor" wrapped into 0..7 and written back.
int backgroundIndex()
{
    if (!globalOptions)
        return 2;
    const int index = ((globalOptions->misc.backgroundColor % 8) + 8) % 8;
    globalOptions->misc.backgroundColor = index;
    return index;
}

bool liveWhileZooming()
{
    return globalOptions && globalOptions->performanceLiveToneMappingWhileZoomingAndPanning;
}

} // namespace

void mainWorkspace::setModifiersSourceForTests(std::function<Qt::KeyboardModifiers()> source)
{
    modifiersSource() = std::move(source);
}

mainWorkspace::mainWorkspace(QWidget* parent, processingProject* p) : QWidget(parent), parentWidget(parent), project(p)
{
    qRegisterMetaType<cropRect>("cropRect");
    qRegisterMetaType<transformParams_t>("transformParams_t");
    auto* grid = new QGridLayout(this);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setSpacing(0);
    canvas = new mainImageArea(p, this);
    canvas->setObjectName(QStringLiteral("canvas"));
    verticalBar = new QScrollBar(Qt::Vertical, this);
    verticalBar->setObjectName(QStringLiteral("verticalBar"));
    verticalBar->setTracking(true);
    horizontalBar = new QScrollBar(Qt::Horizontal, this);
    horizontalBar->setObjectName(QStringLiteral("horizontalBar"));
    horizontalBar->setTracking(true);

    backgroundButton = new QPushButton(this);
    backgroundButton->setObjectName(QStringLiteral("backgroundButton"));
    backgroundButton->setIcon(QIcon(QStringLiteral(":/resources/toggle_bg.png")));
    backgroundButton->setText(QString());
    backgroundButton->setStyleSheet(QStringLiteral("QPushButton {\t\t\t\t\t\t\t\t\t\tmargin: 1px;\t\t\t\t\t\t\t\t\t\t"
                                                   "border-radius: 0px;\t\t\t\t\t\t\t\t\t}"));
    backgroundButton->setFocusPolicy(Qt::NoFocus);
    backgroundButton->setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Maximum);
    backgroundButton->setMaximumSize(14, 14);
    backgroundButton->setFlat(true);

    redrawTimer = new QTimer(this);
    redrawTimer->setSingleShot(true);
    redrawTimer->setInterval(450);
    connect(redrawTimer, &QTimer::timeout, this, qOverload<>(&mainWorkspace::redrawOnTimer), Qt::DirectConnection);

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
    connect(canvas, &mainImageArea::cropAngleChanged, this, &mainWorkspace::cropAngleChangedSlot);
    connect(canvas, &mainImageArea::distortionValueChanged, this, &mainWorkspace::distortionValueChangedSlot);
    connect(canvas, &mainImageArea::centerMovedApply, this, &mainWorkspace::centerMovedSlot);
    connect(canvas, &mainImageArea::perspectiveValueChanged, this, &mainWorkspace::perspectiveValueChangedSlot);
    connect(canvas, &mainImageArea::dblClick, this, &mainWorkspace::zoomInOut);
    connect(canvas, &mainImageArea::offsetsChanged, this, &mainWorkspace::setScrollBars);
    connect(canvas, &mainImageArea::wheelChanged, this, &mainWorkspace::wheelChanged);
    connect(canvas, &mainImageArea::wheelChanged, this, &mainWorkspace::wheelScroll);
    connect(canvas, &mainImageArea::requestTimerStart, this, [this]() { redrawTimer->start(); });
    connect(this, &mainWorkspace::wheelMoved, this, &mainWorkspace::moveWheel);
    connect(backgroundButton, &QPushButton::clicked, this, &mainWorkspace::toggleBackgroundColor);
    connect(horizontalBar, &QScrollBar::valueChanged, this, &mainWorkspace::scrollChanged);
    connect(verticalBar, &QScrollBar::valueChanged, this, &mainWorkspace::scrollChanged);

    grid->addWidget(canvas, 0, 0);
    grid->addWidget(verticalBar, 0, 1);
    grid->addWidget(horizontalBar, 1, 0);
    grid->addWidget(backgroundButton, 1, 1);

    backgroundColors = {0x403028, 0x402828, 0x201510, 0x201010, 0xC0A0A8, 0xC0A8A8, 0xF0D0D8, 0xF0D8D8};
    applyBackgroundColor();
    canvas->liveAntiAliasing = globalOptions && globalOptions->performanceLiveAntiAliasing;

    clearImage();

    busySpinner = new spinner(80, 80, 12, 6, this);
    busySpinner->hide();
}

mainWorkspace::~mainWorkspace()
{
    redrawTimer->stop();
}

void mainWorkspace::clearViewFlags()
{
    if (project) {
        project->previewValid = false;
        project->viewportFilled = false;
    }
}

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
        scrollPosX = horizontalBar->value();
        scrollPosY = verticalBar->value();
    }
    updateScrollRanges();
}

void mainWorkspace::clearImage()
{
    pyramid_t empty;
    initPyramid(&empty, false);
    copyPyramid(&canvas->shownImage, &empty);
    canvas->viewCentreX = 0;
    canvas->viewCentreY = 0;
    updateScrollRanges();
    canvas->pointerInImage = false;
    {
        viewLock lock;
        canvas->render(true, false, 0);
    }
    canvas->imageShown = false;
    canvas->repaint();
    scrollPosX = horizontalBar->value();
    scrollPosY = verticalBar->value();
}

void mainWorkspace::quickRepaint(bool pointerInteraction)
{
    canvas->pointerInImage = false;
    {
        viewLock lock;
        canvas->render(true, false, 0);
    }
    canvas->imageShown = pointerInteraction;
    canvas->repaint();
    scrollPosX = horizontalBar->value();
    scrollPosY = verticalBar->value();
}

double mainWorkspace::fitZoomFor(const pyramid_t& image)
{
    const int w = image.levels[0].width, h = image.levels[0].height;
    if (w <= 0 || h <= 0)
        return 100.0;
    const double dpr = canvas->pixelRatio();
    const int a = int(canvas->width() * dpr * 100.0 / (w + 10));
    const int b = int(canvas->height() * dpr * 100.0 / (h + 10));
    return double(std::min(a, b));
}

double mainWorkspace::fitZoom()
{
    return fitZoomFor(canvas->shownImage);
}

void mainWorkspace::setScale(double s)
{
    redrawTimer->stop();
    {
        viewLock lock;
        const double s0 = canvas->scale;
        if (zoomAtPointer) {
            scrollPosX += (canvas->pointerPos.x() - canvas->viewCentreX) * (s - s0);
            scrollPosY += (canvas->pointerPos.y() - canvas->viewCentreY) * (s - s0);
            zoomAtPointer = false;
        } else if (s0 > 0.0) {
            scrollPosX *= s / s0;
            scrollPosY *= s / s0;
        }
        const bool hb = horizontalBar->blockSignals(true);
        const bool vb = verticalBar->blockSignals(true);
        horizontalBar->setValue(int(scrollPosX));
        verticalBar->setValue(int(scrollPosY));
        horizontalBar->blockSignals(hb);
        verticalBar->blockSignals(vb);
        canvas->scrollX = horizontalBar->value();
        canvas->scrollY = verticalBar->value();
        canvas->scale = s;
        clearViewFlags();
    }
    updateScrollRanges();
    if (canvas->layersMode || canvas->healingMode)
        canvas->footprintsStale = true;
    canvas->buildSamplingKernel(false);
    canvas->buildSamplingKernel(true);
}

void mainWorkspace::zoomInOut(int x, int y)
{
    (void)x;
    (void)y;
    if (!zoom)
        return;
    if (zoom->slider->value() != zoom->fitIndexValue()) {
        zoom->setFit();
        return;
    }
    canvas->setUpdatesEnabled(false);
    zoomAtPointer = true;
    setScale(1.0);
    zoom->set100();
    canvas->setUpdatesEnabled(true);
}

void mainWorkspace::redraw(bool getViewPort)
{
    {
        viewLock lock;
        canvas->render(false, getViewPort && toneMappingView, 0);
    }
    canvas->repaint();
}

void mainWorkspace::redraw()
{
    redraw(false);
}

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
    redrawTimer->stop();
    canvas->geometryChanging = false;
    if (previewRenderBusy.load()) {
        // The preview worker owns the view buffers now; come back later.
        redrawTimer->start();
        return;
    }
    {
        viewLock lock;
        if (toneMappingView && project && project->tmBuffersReady) {
            if (canvas->render(false, true, 0)) {
                for (int l = 0; l < projectLayerCount; ++l) {
                    if (project->layerInUse[l])
                        doPreviewToneMapping(project, &project->layerSettings[l], nullptr, true, true,
                                             forceDisableResample);
                }
            }
        }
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

void mainWorkspace::scrollChanged(int value)
{
    if (canvas->resized)
        return;
    {
        viewLock lock;
        clearViewFlags();
    }
    redrawTimer->stop();
    canvas->scrollX = horizontalBar->value();
    canvas->scrollY = verticalBar->value();
    if (value != INT_MAX) {
        scrollPosX = horizontalBar->value();
        scrollPosY = verticalBar->value();
    }
    scheduleRedraw(false);
    publishViewport();
}

void mainWorkspace::setScrollBars(int ox, int oy)
{
    {
        viewLock lock;
        clearViewFlags();
    }
    redrawTimer->stop();
    const bool hb = horizontalBar->blockSignals(true);
    const bool vb = verticalBar->blockSignals(true);
    horizontalBar->setValue(ox);
    verticalBar->setValue(oy);
    horizontalBar->blockSignals(hb);
    verticalBar->blockSignals(vb);
    canvas->scrollX = horizontalBar->value();
    canvas->scrollY = verticalBar->value();
    scrollPosX = horizontalBar->value();
    scrollPosY = verticalBar->value();
    scheduleRedraw(false);
    publishViewport();
}

void mainWorkspace::setViewport(QRect r)
{
    const double s = canvas->scale;
    const int ox = int(((r.left() + r.right()) / 2 - canvas->viewCentreX) * s);
    const int oy = int(((r.top() + r.bottom()) / 2 - canvas->viewCentreY) * s);
    setScrollBars(ox, oy);
}

void mainWorkspace::updateScrollRanges()
{
    const double dpr = canvas->pixelRatio();
    const double hw = canvas->width() * dpr * 0.5 + 0.5;
    const double hh = canvas->height() * dpr * 0.5 + 0.5;
    const double s = canvas->scale;
    const int w = canvas->shownWidth(), h = canvas->shownHeight();
    const int cx = canvas->viewCentreX, cy = canvas->viewCentreY;
    const int A = int(hw - cx * s);
    const int B = -int(hw - (w - cx) * s);
    const int C = int(hh - cy * s);
    const int D = -int(hh - (h - cy) * s);
    canvas->scrollBounds[0] = A;
    canvas->scrollBounds[1] = B;
    canvas->scrollBounds[2] = C;
    canvas->scrollBounds[3] = D;
    redrawTimer->stop();
    const bool hb = horizontalBar->blockSignals(true);
    const bool vb = verticalBar->blockSignals(true);
    if (A < B)
        horizontalBar->setRange(A - 20, B + 20);
    else
        horizontalBar->setRange(0, 0);
    if (C < D)
        verticalBar->setRange(C - 20, D + 20);
    else
        verticalBar->setRange(0, 0);
    horizontalBar->setPageStep((horizontalBar->maximum() - horizontalBar->minimum()) / 10);
    verticalBar->setPageStep((verticalBar->maximum() - verticalBar->minimum()) / 10);
    if (horizontalBar->maximum() == 0 && verticalBar->maximum() == 0) {
        scrollPosX = 0.0;
        scrollPosY = 0.0;
    }
    // The bars take the precise positions again within their new ranges: a
    // zoom sets them before the ranges grow, which would have cut them off.
    horizontalBar->setValue(int(scrollPosX));
    verticalBar->setValue(int(scrollPosY));
    if (horizontalBar->value() != int(scrollPosX))
        scrollPosX = horizontalBar->value();
    if (verticalBar->value() != int(scrollPosY))
        scrollPosY = verticalBar->value();
    horizontalBar->blockSignals(hb);
    verticalBar->blockSignals(vb);
    scrollChanged(INT_MAX);
}

void mainWorkspace::scheduleRedraw(bool viewportPass)
{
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

void mainWorkspace::wheelScroll(int dir, QPoint pos, int orientation)
{
    (void)pos;
    if (dir == 0 || !globalOptions || !globalOptions->misc.zoomWithCtrl)
        return;
    if (currentModifiers() == Qt::ControlModifier)
        return;
    const bool vertical = orientation == Qt::Vertical;
    QScrollBar* bar = vertical ? verticalBar : horizontalBar;
    const double E = vertical ? height() : width();
    const double sign = dir > 0 ? 1.0 : -1.0;
    const double s = canvas->scale > 0.0 ? canvas->scale : 1.0;
    bar->setValue(int(bar->value() - sign * (bar->maximum() - bar->minimum()) * 0.00005 * E / s));
}

void mainWorkspace::moveWheel(QRect viewRect, QWheelEvent e)
{
    setUpdatesEnabled(false);
    setViewport(viewRect);
    canvas->moveWheel(viewRect, e);
    setUpdatesEnabled(true);
    repaint();
}

QRect mainWorkspace::visibleImageRect()
{
    const double s = canvas->scale;
    if (!(s > 0.0))
        return QRect();
    const double dpr = canvas->pixelRatio();
    // The origin at the canvas's present size (the view image follows at the
    // next paint after a resize).
    const QPoint o(viewOriginX(int(canvas->width() * dpr), canvas->viewCentreX, s, canvas->scrollX),
                   viewOriginY(int(canvas->height() * dpr), canvas->viewCentreY, s, canvas->scrollY));
    const int Wl = canvas->width() - 1, Hl = canvas->height() - 1;
    const int F = project ? project->width : 0, G = project ? project->height : 0;
    const int left = std::max(int(0.5 - o.x() / s), 0);
    const int top = std::max(int(0.5 - o.y() / s), 0);
    const int right = std::min(int((Wl * dpr - o.x()) / s + 0.5), F - 1) - 1;
    const int bottom = std::min(int((Hl * dpr - o.y()) / s + 0.5), G - 1) - 1;
    return QRect(QPoint(left, top), QPoint(right, bottom));
}

void mainWorkspace::publishViewport()
{
    if (canvas->healingMode)
        endHealing();
    if (!viewportSignalSuppressed)
        emit viewportChanged(visibleImageRect());
}

void mainWorkspace::applyBackgroundColor()
{
    const int e = backgroundColors.value(backgroundIndex(), 0x201510);
    canvas->backgroundShades[0] = uint8_t(e & 0xff);
    canvas->backgroundShades[1] = uint8_t((e >> 8) & 0xff);
    canvas->backgroundShades[2] = uint8_t((e >> 16) & 0xff);
}

void mainWorkspace::toggleBackgroundColor()
{
    if (globalOptions)
        globalOptions->misc.backgroundColor = (((globalOptions->misc.backgroundColor + 1) % 8) + 8) % 8;
    applyBackgroundColor();
    {
        viewLock lock;
        canvas->render(true, false, 0);
    }
    canvas->repaint();
}

void mainWorkspace::setSplitViewMode(int mode)
{
    canvas->splitViewMode = mode;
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
    canvas->centre0X = canvas->centreX = tp.centerX;
    canvas->centre0Y = canvas->centreY = tp.centerY;
    if (redraw) {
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
    if (angle >= 0.0)
        emit cropAngleChanged(angle);
}

void mainWorkspace::distortionValueChangedSlot(double valueX, double valueY)
{
    scheduleRedraw(true);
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
    canvas->layerMasksHidden = disable;
    if (!canvas->layersMode || !canvas->layerBrush || canvas->layerBrush->maskColor <= 0)
        return;
    {
        viewLock lock;
        canvas->render(false, false, 0);
    }
    repaint();
    if (canvas->layerBrush->paintKind == 3)
        refreshGradientPreview(false);
}

void mainWorkspace::currentLayerChangedSlot(int previous)
{
    (void)previous;
    if (!project)
        return;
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
    if (brush && brush->paintedMask && project)
        std::memset(brush->paintedMask, 0, size_t(project->width) * project->height);
    return brush;
}

void mainWorkspace::detachProject()
{
    project = nullptr;
    canvas->project = nullptr;
    if (canvas->cloneBrush)
        canvas->cloneBrush->project = nullptr;
    if (canvas->layerBrush)
        canvas->layerBrush->project = nullptr;
}

void mainWorkspace::setBrush(int brushType, int sourceMode, int size, double smoothness, double opacity)
{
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
    showLayerMasks(false);
}

void mainWorkspace::leaveEvent(QEvent* event)
{
    (void)event;
}

void mainWorkspace::paintEvent(QPaintEvent* event)
{
    (void)event;
    applyBackgroundColor();
}

void mainWorkspace::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    // A view that fitted the image keeps fitting it at its new size.
    if (zoom) {
        const bool wasFit = zoom->isFit();
        zoom->setFitScale(fitZoom());
        if (wasFit)
            zoom->setFit();
    }
    updateScrollRanges();
    // The canvas is rebuilt by its next paint; it takes the bars' values now.
    canvas->scrollX = horizontalBar->value();
    canvas->scrollY = verticalBar->value();
    publishViewport();
    if (busySpinner && busySpinner->isVisible())
        busySpinner->move((canvas->width() - busySpinner->width()) / 2, (canvas->height() - busySpinner->height()) / 2);
}
