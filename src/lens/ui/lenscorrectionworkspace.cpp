#include "lens/ui/lenscorrectionworkspace.h"

#include <QApplication>
#include <QGridLayout>
#include <QPushButton>
#include <QScrollBar>
#include <QTimer>

#include <climits>
#include <cmath>
#include <functional>

#include "app/globals.h"
#include "app/settings.h"
#include "lens/ui/lenscorrectionarea.h"
#include "widgets/slider.h"
#include "widgets/zoomwidget.h"

namespace {

bool liveAntiAliasing()
{
    return globalOptions && globalOptions->performanceLiveAntiAliasing;
}

std::function<Qt::KeyboardModifiers()>& modifiersSource()
{
    static std::function<Qt::KeyboardModifiers()> source;
    return source;
}

int backgroundOption()
{
    const int v = globalOptions ? globalOptions->misc.backgroundColor : 2;
    return ((v % 8) + 8) % 8;
}

} // namespace

lensCorrectionWorkspace::lensCorrectionWorkspace(processingProject* project, QWidget* parent)
    : QWidget(parent), project(project)
{
    setSizePolicy(QSizePolicy::MinimumExpanding, QSizePolicy::MinimumExpanding);
    redrawTimer = new QTimer(this);
    redrawTimer->setSingleShot(true);
    redrawTimer->setInterval(200);
    horizontalBar = new QScrollBar(Qt::Horizontal, this);
    horizontalBar->setObjectName("horizontalBar");
    horizontalBar->setTracking(true);
    verticalBar = new QScrollBar(Qt::Vertical, this);
    verticalBar->setObjectName("verticalBar");
    verticalBar->setTracking(true);
    area = new lensCorrectionArea(project, this);
    area->setParent(this);
    area->setObjectName("area");
    backgroundButton = new QPushButton(this);
    backgroundButton->setObjectName("backgroundButton");
    backgroundButton->setIcon(QIcon(QStringLiteral(":/resources/toggle_bg.png")));
    backgroundButton->setFocusPolicy(Qt::NoFocus);
    backgroundButton->setFlat(true);
    backgroundButton->setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Maximum);
    backgroundButton->setMaximumSize(14, 14);
    backgroundButton->setStyleSheet("QPushButton {\t\t\t\t\t\t\t\t\t\tmargin: 1px;\t\t\t\t\t\t\t\t\t\t"
                                    "border-radius: 0px;\t\t\t\t\t\t\t\t\t}");

    auto* grid = new QGridLayout(this);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setSpacing(0);
    grid->addWidget(area, 0, 0);
    grid->addWidget(verticalBar, 0, 1);
    grid->addWidget(horizontalBar, 1, 0);
    grid->addWidget(backgroundButton, 1, 1);

    connect(backgroundButton, &QPushButton::clicked, this, &lensCorrectionWorkspace::toggleBackgroundColor);
    connect(horizontalBar, &QScrollBar::valueChanged, this, &lensCorrectionWorkspace::scrollChanged);
    connect(verticalBar, &QScrollBar::valueChanged, this, &lensCorrectionWorkspace::scrollChanged);
    connect(area, &lensCorrectionArea::offsetsChanged, this, &lensCorrectionWorkspace::setScrollBars);
    connect(area, &lensCorrectionArea::wheelChanged, this, &lensCorrectionWorkspace::wheelChanged);
    connect(area, &lensCorrectionArea::wheelChanged, this, &lensCorrectionWorkspace::wheelScroll);
    connect(area, &lensCorrectionArea::dblClick, this, &lensCorrectionWorkspace::zoomInOut);
    connect(area, &lensCorrectionArea::clicked, this, &lensCorrectionWorkspace::clicked);
    connect(area, &lensCorrectionArea::LCcenterMoved, this, &lensCorrectionWorkspace::LCcenterMoved);
    connect(area, &lensCorrectionArea::mouseMoved, this, &lensCorrectionWorkspace::mouseMoved);
    connect(redrawTimer, &QTimer::timeout, this, &lensCorrectionWorkspace::redrawOnTimer);

    backgroundColors = {0x403028, 0x402828, 0x201510, 0x201010, 0xc0a0a8, 0xc0a8a8, 0xf0d0d8, 0xf0d8d8};
    applyBackgroundColor();
    area->smooth = liveAntiAliasing();
    clearImage();
}

void lensCorrectionWorkspace::setModifiersSourceForTests(std::function<Qt::KeyboardModifiers()> source)
{
    modifiersSource() = std::move(source);
}

void lensCorrectionWorkspace::applyBackgroundColor()
{
    const int32_t e = backgroundColors.value(backgroundOption(), 0x201510);
    area->background[0] = uint8_t(e & 0xff);
    area->background[1] = uint8_t((e >> 8) & 0xff);
    area->background[2] = uint8_t((e >> 16) & 0xff);
}

void lensCorrectionWorkspace::clearImage()
{
    pyramid_t empty;
    initPyramid(&empty, false);
    copyPyramid(&area->image, &empty);
    copyPyramid(&area->edges, &empty);
    area->halfWidth = 0;
    area->halfHeight = 0;
    updateScrollBars();
    area->ready = false;
    area->redraw(true);
    area->repaint();
    scrollPosX = horizontalBar->value();
    scrollPosY = verticalBar->value();
}

void lensCorrectionWorkspace::setImage(pyramid_t* image, pyramid_t* edges)
{
    copyPyramid(&area->image, image);
    copyPyramid(&area->edges, edges);
    area->halfWidth = area->image.levels[0].width / 2;
    area->halfHeight = area->image.levels[0].height / 2;
    updateScrollBars();
    if (area->image.levels[0].data == nullptr) {
        area->ready = false;
        area->redraw(true);
        area->repaint();
        scrollPosX = horizontalBar->value();
        scrollPosY = verticalBar->value();
    }
}

void lensCorrectionWorkspace::updateScrollBars()
{
    const double dpr = lensCorrectionArea::pixelRatio();
    const double s = area->scale;
    const int w = area->image.levels[0].width, h = area->image.levels[0].height;
    auto range = [s](double viewLogical, double dprValue, int half, int size, int* lo, int* hi) {
        const double c0 = viewLogical * dprValue / 2.0 + 0.5;
        const int L = int(c0 - half * s);
        const int R = int(c0 - (size - half) * s);
        if (L + R >= 0) {
            *lo = *hi = 0;
        } else {
            *lo = L - 20;
            *hi = 20 - R;
        }
    };
    int hMin, hMax, vMin, vMax;
    range(area->width(), dpr, area->halfWidth, w, &hMin, &hMax);
    range(area->height(), dpr, area->halfHeight, h, &vMin, &vMax);
    redrawTimer->stop();
    const bool hb = horizontalBar->blockSignals(true);
    const bool vb = verticalBar->blockSignals(true);
    horizontalBar->setRange(hMin, hMax);
    verticalBar->setRange(vMin, vMax);
    horizontalBar->setPageStep((hMax - hMin) / 10);
    verticalBar->setPageStep((vMax - vMin) / 10);
    horizontalBar->blockSignals(hb);
    verticalBar->blockSignals(vb);
    if (hMax == 0 && vMax == 0)
        scrollPosX = scrollPosY = 0.0;
    scrollChanged(INT_MAX);
}

void lensCorrectionWorkspace::quickRedrawAndSchedule()
{
    area->redraw(true);
    area->repaint();
    if (!liveAntiAliasing())
        redrawTimer->start();
}

void lensCorrectionWorkspace::scrollChanged(int value)
{
    if (area->resizePending)
        return;
    redrawTimer->stop();
    area->scrollX = horizontalBar->value();
    area->scrollY = verticalBar->value();
    if (value != INT_MAX) {
        scrollPosX = horizontalBar->value();
        scrollPosY = verticalBar->value();
    }
    quickRedrawAndSchedule();
}

void lensCorrectionWorkspace::setScrollBars(int ox, int oy)
{
    redrawTimer->stop();
    const bool hb = horizontalBar->blockSignals(true);
    const bool vb = verticalBar->blockSignals(true);
    horizontalBar->setValue(ox);
    verticalBar->setValue(oy);
    horizontalBar->blockSignals(hb);
    verticalBar->blockSignals(vb);
    area->scrollX = horizontalBar->value();
    area->scrollY = verticalBar->value();
    scrollPosX = horizontalBar->value();
    scrollPosY = verticalBar->value();
    quickRedrawAndSchedule();
    QCoreApplication::sendPostedEvents(this);
}

void lensCorrectionWorkspace::setScale(double s)
{
    const double s0 = area->scale;
    if (zoomAnchor) {
        // Keeps the image point under the mouse where it is on the screen.
        const double ix = area->imageX, iy = area->imageY;
        scrollPosX += area->halfWidth * (s0 - s) + ix * (s - s0);
        scrollPosY += area->halfHeight * (s0 - s) + iy * (s - s0);
        zoomAnchor = false;
    } else if (s0 != 0.0) {
        scrollPosX *= s / s0;
        scrollPosY *= s / s0;
    }
    const bool hb = horizontalBar->blockSignals(true);
    const bool vb = verticalBar->blockSignals(true);
    horizontalBar->setValue(int(scrollPosX));
    verticalBar->setValue(int(scrollPosY));
    horizontalBar->blockSignals(hb);
    verticalBar->blockSignals(vb);
    area->scrollX = horizontalBar->value();
    area->scrollY = verticalBar->value();
    area->scale = s;
    updateScrollBars();
}

void lensCorrectionWorkspace::zoomInOut(int x, int y)
{
    (void)x;
    (void)y;
    if (!zoom)
        return;
    if (zoom->slider->value() == zoom->fitIndexValue()) {
        setUpdatesEnabled(false);
        zoomAnchor = true;
        setScale(1.0);
        zoom->set100();
        setUpdatesEnabled(true);
    } else {
        zoom->setFit();
    }
}

void lensCorrectionWorkspace::wheelScroll(int dir, QPoint pos, int orientation)
{
    (void)pos;
    if (dir == 0 || !globalOptions || !globalOptions->misc.zoomWithCtrl)
        return;
    const Qt::KeyboardModifiers mods =
        modifiersSource() ? modifiersSource()() : QApplication::keyboardModifiers();
    if (mods == Qt::ControlModifier)
        return;
    const double s = area->scale;
    const double span = verticalBar->maximum() - verticalBar->minimum();
    const double sign = dir > 0 ? 1.0 : -1.0;
    if (orientation == Qt::Vertical) {
        const double step = sign * span * -5e-5 * area->height() / s;
        verticalBar->setValue(int(verticalBar->value() + step));
    } else {
        const double step = sign * span * -5e-5 * area->width() / s;
        horizontalBar->setValue(int(horizontalBar->value() + step));
    }
}

void lensCorrectionWorkspace::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    updateScrollBars();
    area->scrollX = 0;
    area->scrollY = 0;
    if (zoom) {
        // A view that fitted the photo keeps fitting it at its new size.
        const bool wasFit = zoom->isFit();
        zoom->setFitScale(fitScale());
        if (wasFit)
            zoom->setFit();
    }
}

double lensCorrectionWorkspace::fitScale()
{
    const int w = area->image.levels[0].width, h = area->image.levels[0].height;
    if (w == 0 || h == 0)
        return 100.0;
    const double dpr = lensCorrectionArea::pixelRatio();
    const double a = std::trunc(area->width() * dpr * 100.0 / (w + 10));
    const double b = std::trunc(area->height() * dpr * 100.0 / (h + 10));
    return std::min(a, b);
}

void lensCorrectionWorkspace::toggleBackgroundColor()
{
    if (globalOptions)
        globalOptions->misc.backgroundColor = (backgroundOption() + 1) % 8;
    applyBackgroundColor();
    area->redraw(true);
    area->repaint();
}

void lensCorrectionWorkspace::paintEvent(QPaintEvent* event)
{
    (void)event;
    applyBackgroundColor();
}

void lensCorrectionWorkspace::redrawOnTimer()
{
    area->redraw(false);
    area->repaint();
}
