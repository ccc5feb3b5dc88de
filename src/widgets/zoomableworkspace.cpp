/*
 * Implements the frame shared by the zoomable views. The derived view reports its canvas through
 * canvasState and receives scale, scroll offsets, background and render requests through the pure
 * virtuals. A scale change or a resize recomputes the bar ranges from the image centre and the
 * scale, puts the precise positions scrollPosX/Y back into the bars, passes the bars' values to
 * the canvas and schedules a redraw. Bar moves, canvas panning and wheel steps all end in
 * setCanvasView followed by a quick render, and the single-shot timer adds the full-quality
 * render. placeCanvas must run before scrolling or resizing, because canvasWidget and all the
 * connections come from it.
 */
#include "widgets/zoomableworkspace.h"

#include <QApplication>
#include <QGridLayout>
#include <QPushButton>
#include <QScrollBar>
#include <QTimer>

#include <algorithm>
#include <climits>

#include "app/globals.h"
#include "app/settings.h"
#include "widgets/smallwidgets.h"
#include "widgets/zoomwidget.h"

namespace {

// scrollChanged's argument for a call that is not a move of a scroll bar.
constexpr int internalScroll = INT_MAX;

// A function-local static, so the source that tests install is shared by every workspace; while it
// is empty the application's modifiers are read.
std::function<Qt::KeyboardModifiers()>& modifiersSource()
{
    static std::function<Qt::KeyboardModifiers()> source;
    return source;
}

Qt::KeyboardModifiers currentModifiers()
{
    return modifiersSource() ? modifiersSource()() : QApplication::keyboardModifiers();
}

} // namespace

const int zoomableWorkspace::backgroundEntries[8] = { 0x403028, 0x402828, 0x201510, 0x201010,
                                                      0xC0A0A8, 0xC0A8A8, 0xF0D0D8, 0xF0D8D8 };

void zoomableWorkspace::setModifiersSourceForTests(std::function<Qt::KeyboardModifiers()> source)
{
    modifiersSource() = std::move(source);
}

// The timer is single-shot, so each restart pushes the full-quality render back by redrawDelay
// milliseconds after the last change.
zoomableWorkspace::zoomableWorkspace(QWidget* parent, int redrawDelay) : QWidget(parent)
{
    redrawTimer = new QTimer(this);
    redrawTimer->setSingleShot(true);
    redrawTimer->setInterval(redrawDelay);
    horizontalBar = new QScrollBar(Qt::Horizontal, this);
    horizontalBar->setObjectName(QStringLiteral("horizontalBar"));
    // Tracking makes valueChanged fire during a drag, so the canvas follows the thumb instead of
    // waiting for its release.
    horizontalBar->setTracking(true);
    verticalBar = new QScrollBar(Qt::Vertical, this);
    verticalBar->setObjectName(QStringLiteral("verticalBar"));
    verticalBar->setTracking(true);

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

    // The list starts as a copy of the table; applyBackgroundColor falls back to entry 2 if an
    // index is missing from it.
    for (int entry : backgroundEntries)
        backgroundColors.append(entry);
}

// Meant to be called once: a second call would connect every signal again, so each event would be
// handled twice.
void zoomableWorkspace::placeCanvas(QWidget* canvas)
{
    canvasWidget = canvas;
    auto* grid = new QGridLayout(this);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setSpacing(0);
    grid->addWidget(canvas, 0, 0);
    grid->addWidget(verticalBar, 0, 1);
    grid->addWidget(horizontalBar, 1, 0);
    grid->addWidget(backgroundButton, 1, 1);

    connect(redrawTimer, &QTimer::timeout, this, &zoomableWorkspace::redrawOnTimer);
    connect(backgroundButton, &QPushButton::clicked, this, &zoomableWorkspace::toggleBackgroundColor);
    connect(horizontalBar, &QScrollBar::valueChanged, this, &zoomableWorkspace::scrollChanged);
    connect(verticalBar, &QScrollBar::valueChanged, this, &zoomableWorkspace::scrollChanged);
    // This reaches the derived view's setCanvasBackground, which is why it happens here and not in
    // the constructor.
    applyBackgroundColor();
}

void zoomableWorkspace::createSpinner()
{
    busySpinner = new spinner(80, 80, 12, 6, this);
    // Stays hidden until a view shows it; resizeEvent re-centres it only while it is visible.
    busySpinner->hide();
}

void zoomableWorkspace::storeScrollPosition()
{
    scrollPosX = horizontalBar->value();
    scrollPosY = verticalBar->value();
}

// Truncated percent of the canvas in device pixels over the image plus 10 pixels; e.g. an 800x600
// canvas at ratio 1 and a 1590x1190 image give int(80000/1600)=50 and int(60000/1200)=50, so 50.
double zoomableWorkspace::fitPercentFor(int w, int h) const
{
    if (w <= 0 || h <= 0)
        return 100.0;
    const double dpr = canvasState().pixelRatio;
    const int a = int(canvasWidget->width() * dpr * 100.0 / (w + 10));
    const int b = int(canvasWidget->height() * dpr * 100.0 / (h + 10));
    return double(std::min(a, b));
}

double zoomableWorkspace::fitPercent() const
{
    const QSize size = canvasState().imageSize;
    return fitPercentFor(size.width(), size.height());
}

// Example: canvas width 800 at ratio 1 gives hw 400.5; an image 2000 wide with centre x 1000 at
// scale 0.5 gives left int(-99.5)=-99 and right 99, so the range is -119..119 and the page step
// 23.
void zoomableWorkspace::setRangesAndPositions(double s)
{
    const canvasState_t state = canvasState();
    const double dpr = state.pixelRatio;
    const double hw = canvasWidget->width() * dpr * 0.5 + 0.5;
    const double hh = canvasWidget->height() * dpr * 0.5 + 0.5;
    const QSize size = state.imageSize;
    const QPointF c = state.centre;
    // Left is the offset at which the image's left edge meets the view's,
    // right the one at which the right edges meet; top and bottom likewise.
    const int left = int(hw - c.x() * s);
    const int right = -int(hw - (size.width() - c.x()) * s);
    const int top = int(hh - c.y() * s);
    const int bottom = -int(hh - (size.height() - c.y()) * s);
    scrollBoundsSet(left, right, top, bottom);
    // Signals are blocked so that the clamping done by setRange and setValue does not call
    // scrollChanged halfway through and store cut-off positions.
    redrawTimer->stop();
    const bool hb = horizontalBar->blockSignals(true);
    const bool vb = verticalBar->blockSignals(true);
    if (left < right)
        horizontalBar->setRange(left - 20, right + 20);
    else
        horizontalBar->setRange(0, 0);
    if (top < bottom)
        verticalBar->setRange(top - 20, bottom + 20);
    else
        verticalBar->setRange(0, 0);
    horizontalBar->setPageStep((horizontalBar->maximum() - horizontalBar->minimum()) / 10);
    verticalBar->setPageStep((verticalBar->maximum() - verticalBar->minimum()) / 10);
    // Both maxima are 0 whenever the image fits in both directions, so the stored positions start
    // over from the centre.
    if (horizontalBar->maximum() == 0 && verticalBar->maximum() == 0) {
        scrollPosX = 0.0;
        scrollPosY = 0.0;
    }
    // The bars take the precise positions again within their new ranges: set
    // before the ranges grow, a zoom's positions would have been cut off.
    horizontalBar->setValue(int(scrollPosX));
    verticalBar->setValue(int(scrollPosY));
    // A clamped bar becomes the new stored position, so the next zoom starts from the offset
    // actually shown.
    if (horizontalBar->value() != int(scrollPosX))
        scrollPosX = horizontalBar->value();
    if (verticalBar->value() != int(scrollPosY))
        scrollPosY = verticalBar->value();
    // The previous blocking state is restored, not simply cleared, so a caller's own block stays
    // in force.
    horizontalBar->blockSignals(hb);
    verticalBar->blockSignals(vb);
}

void zoomableWorkspace::updateScrollRanges()
{
    setRangesAndPositions(canvasState().scale);
    // internalScroll keeps scrollChanged from overwriting the precise positions with the bars'
    // rounded values.
    scrollChanged(internalScroll);
}

void zoomableWorkspace::setScale(double s)
{
    // Also rejects NaN, because every comparison with NaN is false.
    if (!(s > 0.0))
        return;
    redrawTimer->stop();
    const canvasState_t state = canvasState();
    const double s0 = state.scale;
    // The offset shifts by the pointer's distance from the centre times the scale change; e.g. a
    // pointer 100 image pixels right of centre going from scale 1 to 2 adds 100. Without an
    // anchor, 50 at 0.5 becomes 100 at 1.0.
    if (zoomAtPointer && state.anchored) {
        const QPointF p = state.pointer, c = state.centre;
        scrollPosX += (p.x() - c.x()) * (s - s0);
        scrollPosY += (p.y() - c.y()) * (s - s0);
    } else if (s0 > 0.0) {
        scrollPosX *= s / s0;
        scrollPosY *= s / s0;
    }
    // The pointer anchor applies to one zoom only.
    zoomAtPointer = false;
    setRangesAndPositions(s);
    // The bars' values, already clamped to the new ranges, go to the canvas rather than the
    // unclamped stored positions.
    setCanvasView(s, horizontalBar->value(), verticalBar->value());
    scrollChanged(internalScroll);
    scaleApplied();
}

// A double click goes to fit when the view is not at fit; otherwise it goes to 100 % about the
// pointer.
void zoomableWorkspace::zoomInOut(int x, int y)
{
    (void)x;
    (void)y;
    if (!zoom)
        return;
    if (!zoom->isFit()) {
        zoom->setFit();
        return;
    }
    // Updates stay off on zoomFreeze (the workspace by default) while both the scale and the
    // control change, so no half-finished state is drawn.
    zoomFreeze->setUpdatesEnabled(false);
    zoomAtPointer = true;
    zoomingToHundred(true);
    // The workspace's own scale is set first, with the pointer anchor, before the control is moved
    // to 100 %.
    setScale(1.0);
    zoom->set100();
    zoomingToHundred(false);
    zoomFreeze->setUpdatesEnabled(true);
}

void zoomableWorkspace::redrawOnTimer()
{
    renderCanvas(false);
}

void zoomableWorkspace::scheduleRedraw()
{
    renderCanvas(true);
    // With liveQuality the quick render is final, and no delayed pass is started.
    if (!canvasState().liveQuality)
        redrawTimer->start();
}

void zoomableWorkspace::scrollChanged(int value)
{
    const canvasState_t state = canvasState();
    // A stale canvas rebuilds at its next paint anyway, so nothing is drawn and the position is
    // not stored.
    if (state.stale)
        return;
    // Any full-quality render still pending belongs to the old offsets.
    redrawTimer->stop();
    setCanvasView(state.scale, horizontalBar->value(), verticalBar->value());
    // Only a real bar move replaces the precise positions; internal calls keep them.
    if (value != internalScroll)
        storeScrollPosition();
    scheduleRedraw();
    viewMoved();
}

// Comes from panning on the canvas. Both bars are set with signals blocked so the canvas is
// updated and rendered once, not once for each bar.
void zoomableWorkspace::setScrollBars(int ox, int oy)
{
    redrawTimer->stop();
    const bool hb = horizontalBar->blockSignals(true);
    const bool vb = verticalBar->blockSignals(true);
    horizontalBar->setValue(ox);
    verticalBar->setValue(oy);
    horizontalBar->blockSignals(hb);
    verticalBar->blockSignals(vb);
    // The bars clamp the requested offsets to their ranges, and the canvas gets those clamped
    // values.
    setCanvasView(canvasState().scale, horizontalBar->value(), verticalBar->value());
    storeScrollPosition();
    scheduleRedraw();
    viewMoved();
}

void zoomableWorkspace::wheelScroll(int dir, QPoint pos, int orientation)
{
    (void)pos;
    // Wheel scrolling happens only when zooming needs Ctrl and Ctrl alone is not held; exact
    // equality means that Ctrl+Shift still scrolls.
    if (dir == 0 || !globalOptions || !globalOptions->misc.zoomWithCtrl)
        return;
    if (currentModifiers() == Qt::ControlModifier)
        return;
    const bool vertical = orientation == Qt::Vertical;
    QScrollBar* bar = vertical ? verticalBar : horizontalBar;
    const QScrollBar* ranged = wheelRangeOfVerticalBar ? verticalBar : bar;
    const QWidget* sized = wheelExtentOfCanvas ? canvasWidget : this;
    const double extent = vertical ? sized->height() : sized->width();
    const double sign = dir > 0 ? 1.0 : -1.0;
    const double scale = canvasState().scale;
    const double s = scale > 0.0 ? scale : 1.0;
    // Step = range × 0.00005 × extent ÷ scale; e.g. range 238, extent 800, scale 0.5 gives 19.04,
    // so from 0 a positive dir moves to int(-19.04) = -19. Setting the value fires scrollChanged,
    // which stores the position.
    bar->setValue(int(bar->value() - sign * (ranged->maximum() - ranged->minimum()) * 0.00005 * extent / s));
}

void zoomableWorkspace::applyBackgroundColor()
{
    int index = 2;
    if (globalOptions) {
        // The double modulo wraps negative values too: -1 becomes 7. The wrapped index is written
        // back to the settings.
        index = ((globalOptions->misc.backgroundColor % 8) + 8) % 8;
        globalOptions->misc.backgroundColor = index;
    }
    setCanvasBackground(backgroundColors.value(index, backgroundEntries[2]));
}

void zoomableWorkspace::toggleBackgroundColor()
{
    if (globalOptions)
        globalOptions->misc.backgroundColor = (((globalOptions->misc.backgroundColor + 1) % 8) + 8) % 8;
    applyBackgroundColor();
    renderCanvas(true);
}

void zoomableWorkspace::unpackBackground(int entry, uint8_t greys[3])
{
    // Byte 0 is the first checker grey, byte 1 the second, and byte 2 the grey of an image not
    // shown yet.
    greys[0] = uint8_t(entry & 0xff);
    greys[1] = uint8_t((entry >> 8) & 0xff);
    greys[2] = uint8_t((entry >> 16) & 0xff);
}

void zoomableWorkspace::centreSpinner()
{
    // Integer halving, so an odd difference in size leaves the spinner one pixel up and to the
    // left.
    busySpinner->move(canvasWidget->x() + (canvasWidget->width() - busySpinner->width()) / 2,
                      canvasWidget->y() + (canvasWidget->height() - busySpinner->height()) / 2);
    busySpinner->raise();
}

// The default ignores the bounds; a view overrides this to use them.
void zoomableWorkspace::scrollBoundsSet(int left, int right, int top, int bottom)
{
    (void)left;
    (void)right;
    (void)top;
    (void)bottom;
}

void zoomableWorkspace::refitAfterResize()
{
    zoom->setFit();
}

// Nothing is drawn here; each paint only re-applies the background, so a changed setting takes
// effect.
void zoomableWorkspace::paintEvent(QPaintEvent* event)
{
    (void)event;
    applyBackgroundColor();
}

void zoomableWorkspace::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    // This already sets the canvas view through scrollChanged; the lines below may replace that
    // with unscrolled offsets.
    updateScrollRanges();
    // The canvas is rebuilt by its next paint.
    const double scale = canvasState().scale;
    if (canvasUnscrolledOnResize)
        setCanvasView(scale, 0, 0);
    else
        setCanvasView(scale, horizontalBar->value(), verticalBar->value());
    if (zoom) {
        // A view shown whole stays whole when the window changes size.
        const bool wasFit = zoom->isFit();
        zoom->setFitScale(fitPercent());
        if (wasFit)
            refitAfterResize();
    }
    viewMoved();
    if (busySpinner && busySpinner->isVisible())
        centreSpinner();
}
