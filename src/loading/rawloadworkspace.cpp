/*
 * Draws the RAW preview on a canvas image and handles the pointer over it. The workspace wraps the
 * area, copies the decoded preview pyramid into it and stores scale, scroll and background greys
 * in it. Each render picks a pyramid level for the scale and builds one column table for the whole
 * canvas. It then splits the rows into strips, draws them in parallel and adds the eyedropper's
 * sample rectangle. paintEvent builds the canvas (after a resize or when none exists) before
 * render can do anything, since render gives up when the widget's size differs from the canvas.
 */
#include "loading/rawloadworkspace.h"

#include "app/globals.h"
#include "app/settings.h"
#include "core/threadcount.h"
#include "widgets/uimetrics.h"

#include <QApplication>
#include <QMouseEvent>
#include <QPainter>
#include <QPixmap>
#include <QWheelEvent>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

namespace {

// Pixels are packed as 0xAARRGGBB, as QImage::Format_RGB32 stores them, with the alpha byte always
// full.
constexpr uint32_t opaque = 0xFF000000u;

inline uint32_t greyPixel(uint8_t g)
{
    return opaque | (uint32_t(g) << 16) | (uint32_t(g) << 8) | g;
}

// Each channel must be at most 255, or it spills into the next channel's bits.
inline uint32_t rgbPixel(uint32_t r, uint32_t g, uint32_t b)
{
    return opaque | (r << 16) | (g << 8) | b;
}

// Bilinear base index and weight of one coordinate on a level of size n.
inline void bilinearIndex(double v, int n, int* base, double* weight)
{
    // The base is clamped to [0, n-2] so base+1 is still inside; with v = 9.7 and n = 10 the base
    // becomes 8 and the weight min(1, 1.7) = 1, so the last column is taken whole.
    int b = int(std::floor(v));
    b = std::max(0, std::min(b, n - 2));
    *base = b;
    *weight = std::min(1.0, std::max(0.0, v - b));
}

inline int nearestIndex(double v, int n)
{
    // Rounds half up and clamps to the last index (9.6 with n = 10 gives 9); v is expected to be
    // non-negative, as the column tables and row checks only pass coordinates inside the image.
    return std::min(int(v + 0.5), n - 1);
}

// The four products summed in their order, truncated at every step.
inline int bilinearSum(double w00, double w10, double w01, double w11, int p00, int p10, int p01, int p11)
{
    // Because each step truncates, the result can fall below the exact weighted sum: four weights
    // of 0.25 on the value 1 give 0, not 1.
    int s = int(w00 * p00);
    s = int(s + w10 * p10);
    s = int(s + w01 * p01);
    return int(s + w11 * p11);
}

template <typename T>
void sampleTyped(const pyramidLevel_t& lv, bool bilinear, double xl, double yl, uint8_t rgb[3])
{
    const T* data = static_cast<const T*>(lv.data);
    // 16-bit samples keep only their high byte, so 51400 becomes 200.
    const int shift = sizeof(T) == 2 ? 8 : 0;
    if (!bilinear) {
        const int x = nearestIndex(xl, lv.width);
        const int y = nearestIndex(yl, lv.height);
        const T* p = data + (size_t(y) * lv.width + x) * 3;
        for (int k = 0; k < 3; ++k)
            rgb[k] = uint8_t(p[k] >> shift);
        return;
    }
    int x0, y0;
    double fx, fy;
    bilinearIndex(xl, lv.width, &x0, &fx);
    bilinearIndex(yl, lv.height, &y0, &fy);
    // With a level one pixel wide or high, x1 or y1 stays on the same pixel as x0 or y0.
    const int x1 = std::min(x0 + 1, lv.width - 1);
    const int y1 = std::min(y0 + 1, lv.height - 1);
    const T* r0 = data + size_t(y0) * lv.width * 3;
    const T* r1 = data + size_t(y1) * lv.width * 3;
    const double w00 = (1.0 - fx) * (1.0 - fy), w10 = fx * (1.0 - fy), w01 = (1.0 - fx) * fy, w11 = fx * fy;
    for (int k = 0; k < 3; ++k)
        rgb[k] = uint8_t(bilinearSum(w00, w10, w01, w11, r0[3 * x0 + k], r0[3 * x1 + k], r1[3 * x0 + k],
                                     r1[3 * x1 + k]) >>
                         shift);
}

// The pixels of one canvas row inside the image, from the column tables.
template <typename T>
void drawRowTyped(const _drawThreadParams_t* p, const pyramidLevel_t& lv, double yl, int c0, int c1, uint32_t* out)
{
    const T* data = static_cast<const T*>(lv.data);
    const int shift = sizeof(T) == 2 ? 8 : 0;
    if (!p->bilinear) {
        // In nearest mode one source row serves the whole canvas row, and the column table already
        // holds each column's source index.
        const T* row = data + size_t(nearestIndex(yl, lv.height)) * lv.width * 3;
        for (int c = c0; c < c1; ++c) {
            const T* q = row + 3 * p->columnIndex[c];
            out[c] = rgbPixel(uint32_t(q[0] >> shift), uint32_t(q[1] >> shift), uint32_t(q[2] >> shift));
        }
        return;
    }
    int y0;
    double fy;
    bilinearIndex(yl, lv.height, &y0, &fy);
    const int y1 = std::min(y0 + 1, lv.height - 1);
    const T* r0 = data + size_t(y0) * lv.width * 3;
    const T* r1 = data + size_t(y1) * lv.width * 3;
    const int last = lv.width - 1;
    for (int c = c0; c < c1; ++c) {
        const int x0 = p->columnIndex[c];
        const int x1 = std::min(x0 + 1, last);
        const double fx = p->columnWeight[c];
        const double w00 = (1.0 - fx) * (1.0 - fy), w10 = fx * (1.0 - fy), w01 = (1.0 - fx) * fy, w11 = fx * fy;
        const T* a = r0 + 3 * x0;
        const T* b = r0 + 3 * x1;
        const T* d = r1 + 3 * x0;
        const T* e = r1 + 3 * x1;
        const int r = bilinearSum(w00, w10, w01, w11, a[0], b[0], d[0], e[0]) >> shift;
        const int g = bilinearSum(w00, w10, w01, w11, a[1], b[1], d[1], e[1]) >> shift;
        const int bl = bilinearSum(w00, w10, w01, w11, a[2], b[2], d[2], e[2]) >> shift;
        out[c] = rgbPixel(uint32_t(r), uint32_t(g), uint32_t(bl));
    }
}

double effectivePixelRatio()
{
    const double r = renderPixelRatio();
    return r > 0.0 ? r : 1.0;
}

} // namespace

// ---------------------------------------------------------------- drawing

void rawLoadLevelChoice(const pyramid_t* image, double scale, int* level, int* step)
{
    // n is the whole number of source pixels per canvas pixel. The step doubles while at least two
    // of them fall on one pixel of the next level, and only onto levels that are up to date. At
    // scale 0.2, n = 5: 5/1 gives level 1 step 2, 5/2 gives level 2 step 4, and 5/4 stops. A scale
    // of 1 or more, or one not above zero, keeps level 0 with step 1.
    int n = scale > 0.0 ? int(1.0 / scale) : 1;
    n = std::max(n, 1);
    int l = 0, s = 1;
    while (n / s >= 2 && l + 1 < image->levelCnt && image->levels[l + 1].upToDate) {
        s *= 2;
        ++l;
    }
    *level = l;
    *step = s;
}

// x and y are full-size coordinates; dividing by the step gives the chosen level's coordinates.
void rawLoadSample(const pyramid_t* image, int level, int step, bool bilinear, double x, double y, uint8_t rgb[3])
{
    const pyramidLevel_t& lv = image->levels[level];
    if (image->sampleType == pyramidTypeU16)
        sampleTyped<uint16_t>(lv, bilinear, x / step, y / step, rgb);
    else
        sampleTyped<uint8_t>(lv, bilinear, x / step, y / step, rgb);
}

// Fills canvas rows [firstRow, endRow) only, so strips can run in parallel on one canvas.
void rawLoadDrawThread(const _drawThreadParams_t* p)
{
    const int W = p->canvasWidth;
    // Checker squares are 16 canvas pixels at a pixel ratio of 1 or less and 32 above, keeping
    // them the same size on screen.
    const int square = p->pixelRatio <= 1.0 ? 16 : 32;
    const pyramid_t* img = p->image;
    const int imageHeight = img ? img->levels[0].height : 0;
    // The canvas row where image row 0 lands, by the same formula render uses for the column
    // origin.
    const int originY = int(double(p->canvasHeight / 2) - p->scrollOffsetY - p->centreY * p->scale);
    const pyramidLevel_t* lv = img ? &img->levels[p->level] : nullptr;
    const bool drawable = p->imageShown && lv && lv->data && lv->width > 0 && lv->height > 0;

    // The columns inside the image form one span (the tables say which).
    int c0 = W, c1 = W;
    // render marks columns outside the image with -1. The span starts at the first marked-inside
    // column and ends before the next -1. With no table, c0 = c1 = W and the whole row is
    // background.
    if (p->columnIndex) {
        for (int c = 0; c < W; ++c)
            if (p->columnIndex[c] >= 0) {
                c0 = c;
                break;
            }
        c1 = c0;
        while (c1 < W && p->columnIndex[c1] >= 0)
            ++c1;
    }

    const uint32_t a = greyPixel(p->greyA), b = greyPixel(p->greyB);
    for (int r = p->firstRow; r < p->endRow; ++r) {
        uint32_t* out = reinterpret_cast<uint32_t*>(p->canvasBits + size_t(r) * p->canvasStride);
        const double y = double(r - originY) / p->scale;
        // Rows outside the image are all checkerboard, because start and end both become W.
        const bool rowInside = y >= 0.0 && y < imageHeight;
        const int start = rowInside ? c0 : W;
        const int end = rowInside ? c1 : W;
        // Checkerboard outside the image: equal parity of row and column squares is grey B.
        const int rowParity = (r / square) & 1;
        // Example with 16-pixel squares: row 20 has parity 1, and column 40 (square 2, parity 0)
        // differs, so it is grey A.
        for (int c = 0; c < start; ++c)
            out[c] = (((c / square) & 1) == rowParity) ? b : a;
        for (int c = end; c < W; ++c)
            out[c] = (((c / square) & 1) == rowParity) ? b : a;
        if (start >= end)
            continue;
        // Inside the image's bounds but with no pixels to show (hidden image or empty level), the
        // span is filled with the empty grey.
        if (!drawable) {
            std::fill(out + start, out + end, greyPixel(p->emptyGrey));
            continue;
        }
        const double yl = y / p->step;
        if (img->sampleType == pyramidTypeU16)
            drawRowTyped<uint16_t>(p, *lv, yl, start, end, out);
        else
            drawRowTyped<uint8_t>(p, *lv, yl, start, end, out);
    }
}

// ---------------------------------------------------------------- area

rawLoadArea::rawLoadArea(rawLoadWorkspace* owner) : QWidget(owner), workspace(owner)
{
    // Mouse tracking lets moves without a button update the pointer position. An opaque paint
    // suits a canvas that covers the whole widget. When the cursor image fails to load,
    // eyedropperCursor stays null, and its users check for that.
    setMouseTracking(true);
    setAttribute(Qt::WA_OpaquePaintEvent);
    setSizePolicy(QSizePolicy::MinimumExpanding, QSizePolicy::MinimumExpanding);
    antiAliasing = globalOptions && globalOptions->performanceLiveAntiAliasing;
    const bool plain = screenPixelRatio() == 1.0;
    QPixmap pm(plain ? QStringLiteral(":/resources/cursors-new/eyedropper.png")
                     : QStringLiteral(":/resources/cursors-new/eyedropper@2x.png"));
    if (!pm.isNull()) {
        if (!plain)
            pm.setDevicePixelRatio(2.0);
        eyedropperCursor = new QCursor(pm, 1, 19);
    }
}

// The area owns both the cursor and the canvas.
rawLoadArea::~rawLoadArea()
{
    delete eyedropperCursor;
    delete canvas;
}

double rawLoadArea::pixelRatio() const
{
    return effectivePixelRatio();
}

void rawLoadArea::setBackgroundPreset(int index)
{
    // The index wraps into 0..7 even when negative (-1 gives 7). Each entry packs grey A in its
    // low byte, grey B in the next and the empty grey in the third.
    const int v = zoomableWorkspace::backgroundEntries[((index % 8) + 8) % 8];
    greyA = uint8_t(v & 0xFF);
    greyB = uint8_t((v >> 8) & 0xFF);
    emptyGrey = uint8_t((v >> 16) & 0xFF);
}

double rawLoadArea::originX() const
{
    // The canvas column of image column 0, floored to a whole pixel.
    return std::floor(canvasWidth * 0.5 - centreX * scale - scrollOffsetX);
}

double rawLoadArea::originY() const
{
    return std::floor(canvasHeight * 0.5 - centreY * scale - scrollOffsetY);
}

QPoint rawLoadArea::mapToImage(QPoint position) const
{
    const double dpr = pixelRatio();
    // Widget coordinates are turned into canvas pixels by the pixel ratio and then into image
    // pixels, rounded. Example: ratio 2, x 100, origin 50, scale 0.5 gives (200 - 50) / 0.5 = 300.
    return QPoint(int((position.x() * dpr - originX()) / scale + 0.5),
                  int((position.y() * dpr - originY()) / scale + 0.5));
}

bool rawLoadArea::isInsideImage(QPoint p) const
{
    // Tested against level 0, the full preview size, whatever level is drawn.
    return imageShown && p.x() >= 0 && p.y() >= 0 && p.x() < image.levels[0].width && p.y() < image.levels[0].height;
}

// The widget size is remembered so render can tell when the canvas no longer matches. The canvas
// is in device pixels and at least 1 x 1.
void rawLoadArea::makeCanvas()
{
    const double dpr = pixelRatio();
    widgetWidth = width();
    widgetHeight = height();
    canvasWidth = std::max(1, int(widgetWidth * dpr));
    canvasHeight = std::max(1, int(widgetHeight * dpr));
    delete canvas;
    canvas = new QImage(canvasWidth, canvasHeight, QImage::Format_RGB32);
    canvas->setDevicePixelRatio(dpr);
}

void rawLoadArea::render(bool quick)
{
    // After a resize the canvas is stale; paintEvent rebuilds it and renders then.
    if (!canvas || width() != widgetWidth || height() != widgetHeight)
        return;
    const int W = canvasWidth, H = canvasHeight;
    const double dpr = pixelRatio();
    _drawThreadParams_t base;
    base.image = &image;
    base.imageShown = imageShown;
    base.canvasBits = canvas->bits();
    base.canvasStride = canvas->bytesPerLine();
    base.canvasWidth = W;
    base.canvasHeight = H;
    base.centreX = centreX;
    base.centreY = centreY;
    base.scrollOffsetX = scrollOffsetX;
    base.scrollOffsetY = scrollOffsetY;
    base.scale = scale;
    base.greyA = greyA;
    base.greyB = greyB;
    base.emptyGrey = emptyGrey;
    // Quick renders are smoothed only when live anti-aliasing is on.
    base.smooth = antiAliasing || !quick;
    base.pixelRatio = dpr;
    rawLoadLevelChoice(&image, scale, &base.level, &base.step);
    // Bilinear filtering is turned off when zooming out while level 1 is not yet up to date; the
    // level choice then stays on level 0.
    base.bilinear = base.smooth && !(image.levelCnt >= 2 && !image.levels[1].upToDate && scale < 1.0);

    // One table of source columns and weights for the whole render.
    const int imageWidth = image.levels[0].width;
    const pyramidLevel_t& lv = image.levels[base.level];
    // -1 marks a column outside the image; rawLoadDrawThread relies on it to find the inside span.
    std::vector<int32_t> columns(size_t(W), -1);
    std::vector<double> weights(size_t(W), 0.0);
    if (lv.width > 0) {
        const int ox = int(double(W / 2) - centreX * scale - scrollOffsetX);
        for (int c = 0; c < W; ++c) {
            const double x = double(c - ox) / scale;
            // The negated test also sends a NaN position to the outside case.
            if (!(x >= 0.0 && x < imageWidth))
                continue;
            const double xl = x / base.step;
            if (base.bilinear) {
                int b;
                bilinearIndex(xl, lv.width, &b, &weights[size_t(c)]);
                columns[size_t(c)] = b;
            } else {
                columns[size_t(c)] = nearestIndex(xl, lv.width);
            }
        }
    }
    base.columnIndex = columns.data();
    base.columnWeight = weights.data();

    // Strips of at least 16 rows on the global pool, waited for in order.
    const int strips = std::max(1, std::min(getThreadCount(0), H / 16));
    std::vector<_drawThreadParams_t> params(size_t(strips), base);
    const int rowsPerStrip = H / strips;
    for (int i = 0; i < strips; ++i) {
        params[size_t(i)].firstRow = i * rowsPerStrip;
        params[size_t(i)].endRow = i == strips - 1 ? H : (i + 1) * rowsPerStrip;
    }
    // A single strip is drawn on this thread without the pool.
    if (strips == 1) {
        rawLoadDrawThread(&params[0]);
    } else {
        std::vector<QFuture<void>> running;
        running.reserve(size_t(strips));
        for (int i = 0; i < strips; ++i)
            running.push_back(QtConcurrent::run(rawLoadDrawThread, &params[size_t(i)]));
        // Every strip is waited for before returning, because the workers point at params and the
        // column tables, which are locals here.
        for (QFuture<void>& f : running)
            f.waitForFinished();
    }

    // The canvas has the pixel ratio set, so the painter works in widget pixels, hence the
    // division by dpr. A black square is drawn with a white one a pixel larger around it.
    if (eyedropperOn && showSampleArea && samplePointX >= 0 && samplePointY >= 0) {
        const int ox = int(double(W / 2) - centreX * scale - scrollOffsetX);
        const int oy = int(double(H / 2) - scrollOffsetY - centreY * scale);
        const int half = int(sampleSize / 2.0 * scale + 0.5);
        const int px = int((samplePointX * scale + 0.5 + ox) / dpr);
        const int py = int((samplePointY * scale + 0.5 + oy) / dpr);
        QPainter painter(canvas);
        painter.setPen(Qt::black);
        painter.drawRect(QRect(QPoint(px - half, py - half), QPoint(px + half, py + half)));
        painter.setPen(Qt::white);
        painter.drawRect(QRect(QPoint(px - half - 1, py - half - 1), QPoint(px + half + 1, py + half + 1)));
    }
}

// Averages a 21 x 21 window of level 0 around (x, y), clipped to the image, with 16-bit samples
// reduced to their high byte. With no data or no pixel in the window the result is white (255
// each); l is always 0.
rgblDouble_t rawLoadArea::sampleColor(int x, int y) const
{
    rgblDouble_t out;
    out.r = out.g = out.b = 255.0;
    out.l = 0.0;
    const pyramidLevel_t& lv = image.levels[0];
    if (!lv.data)
        return out;
    const bool wide = image.sampleType == pyramidTypeU16;
    double sum[3] = { 0, 0, 0 };
    int count = 0;
    for (int v = y - 10; v <= y + 10; ++v) {
        if (v < 0 || v >= lv.height)
            continue;
        for (int u = x - 10; u <= x + 10; ++u) {
            if (u < 0 || u >= lv.width)
                continue;
            const size_t i = (size_t(v) * lv.width + u) * 3;
            for (int k = 0; k < 3; ++k)
                sum[k] += wide ? double(static_cast<const uint16_t*>(lv.data)[i + k] >> 8)
                               : double(static_cast<const uint8_t*>(lv.data)[i + k]);
            ++count;
        }
    }
    if (count == 0)
        return out;
    out.r = sum[0] / count;
    out.g = sum[1] / count;
    out.b = sum[2] / count;
    return out;
}

void rawLoadArea::paintEvent(QPaintEvent*)
{
    // The canvas is only rebuilt after a resize or when none exists, with a quick render;
    // otherwise the last render is shown.
    if (resized || !canvas) {
        makeCanvas();
        render(true);
        resized = false;
    }
    QPainter painter(this);
    painter.drawImage(0, 0, *canvas);
}

void rawLoadArea::resizeEvent(QResizeEvent*)
{
    // Only flags the resize; the work waits for the next paint.
    resized = true;
}

// With the eyedropper on, a left click inside the image records the sample point and asks for a
// sample, and never starts a drag. Otherwise the left, right or middle button starts a pan, saving
// the press position in canvas pixels and the scroll offsets. Events other than input are
// processed so the cursor change shows at once.
void rawLoadArea::mousePressEvent(QMouseEvent* event)
{
    if (!imageShown)
        return;
    const QPoint pos(int(std::lround(event->localPos().x())), int(std::lround(event->localPos().y())));
    if (eyedropperOn && event->button() == Qt::LeftButton) {
        const QPoint p = mapToImage(pos);
        if (isInsideImage(p)) {
            samplePointX = p.x();
            samplePointY = p.y();
            emit acquireSample();
        }
        return;
    }
    if (event->button() == Qt::LeftButton || event->button() == Qt::RightButton ||
        event->button() == Qt::MiddleButton) {
        const double dpr = pixelRatio();
        pressX = int(pos.x() * dpr);
        pressY = int(pos.y() * dpr);
        pressScrollX = scrollOffsetX;
        pressScrollY = scrollOffsetY;
        dragging = true;
        setCursor(Qt::ClosedHandCursor);
        QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
    }
}

void rawLoadArea::mouseMoveEvent(QMouseEvent* event)
{
    const QPoint pos(int(std::lround(event->localPos().x())), int(std::lround(event->localPos().y())));
    if (imageShown) {
        const QPoint p = mapToImage(pos);
        pointerImageX = p.x();
        pointerImageY = p.y();
        pointerInside = isInsideImage(p);
    } else {
        pointerInside = false;
    }
    if (pointerInside && eyedropperOn && eyedropperCursor)
        setCursor(*eyedropperCursor);
    else if (pointerInside && dragging)
        setCursor(Qt::ClosedHandCursor);
    else
        setCursor(Qt::ArrowCursor);
    if (dragging) {
        const double dpr = pixelRatio();
        // New scroll = scroll at press + press position - current position, in canvas pixels:
        // pressing at 100 with scroll 0 and moving to 60 at ratio 1 gives 40.
        emit offsetsChanged(int(pressX + pressScrollX - pos.x() * dpr), int(pressY + pressScrollY - pos.y() * dpr));
    }
}

// clicked is emitted on every release, with or without a drag.
void rawLoadArea::mouseReleaseEvent(QMouseEvent*)
{
    if (dragging) {
        dragging = false;
        setCursor(Qt::ArrowCursor);
    }
    emit clicked();
}

// Uses the position from the last mouse move rather than the event's own position.
void rawLoadArea::mouseDoubleClickEvent(QMouseEvent*)
{
    if (pointerInside)
        emit dblClick(pointerImageX, pointerImageY);
}

void rawLoadArea::wheelEvent(QWheelEvent* event)
{
    // Only the sign of the wheel counts, giving steps of ±4. The vertical angle wins when both are
    // set.
    workspace->zoomAtPointer = true;
    const QPoint pos(int(event->position().x()), int(event->position().y()));
    if (imageShown) {
        const QPoint p = mapToImage(pos);
        pointerImageX = p.x();
        pointerImageY = p.y();
    }
    const QPoint angle = event->angleDelta();
    const bool vertical = angle.y() != 0;
    const int delta = vertical ? angle.y() : angle.x();
    if (delta != 0)
        emit wheelChanged(delta > 0 ? 4 : -4, pos, vertical ? Qt::Vertical : Qt::Horizontal);
}

// ---------------------------------------------------------------- workspace

rawLoadWorkspace::rawLoadWorkspace(QWidget* parent) : zoomableWorkspace(parent, 200)
{
    // clearImage sets the empty starting state (no image, sample point unset) before the spinner
    // is created.
    area = new rawLoadArea(this);
    placeCanvas(area);
    setSizePolicy(QSizePolicy::MinimumExpanding, QSizePolicy::MinimumExpanding);

    connectCanvas(this, area);
    connect(area, &rawLoadArea::clicked, this, &rawLoadWorkspace::clicked);
    connect(area, &rawLoadArea::acquireSample, this, &rawLoadWorkspace::acquireSample);

    clearImage();
    createSpinner();
}

// Only stores the view; nothing is drawn until renderCanvas.
void rawLoadWorkspace::setCanvasView(double scale, int scrollX, int scrollY)
{
    area->scale = scale;
    area->scrollOffsetX = scrollX;
    area->scrollOffsetY = scrollY;
}

// The image size reported is that of level 0.
zoomableWorkspace::canvasState_t rawLoadWorkspace::canvasState() const
{
    const pyramidLevel_t& l = area->image.levels[0];
    return { area->scale, area->pixelRatio(), QSize(l.width, l.height), QPointF(area->centreX, area->centreY),
             QPointF(area->pointerImageX, area->pointerImageY), true, area->resized, area->antiAliasing };
}

void rawLoadWorkspace::setCanvasBackground(int entry)
{
    uint8_t greys[3];
    unpackBackground(entry, greys);
    area->greyA = greys[0];
    area->greyB = greys[1];
    area->emptyGrey = greys[2];
}

// Renders, then repaints at once rather than queuing a paint.
void rawLoadWorkspace::renderCanvas(bool quick)
{
    area->render(quick);
    area->repaint();
}

// The centre is set to the middle of level 0, halved as whole numbers. Only a copy without data
// hides the image and draws the empty canvas; otherwise imageShown is left as it was.
void rawLoadWorkspace::setImage(const pyramid_t* pyramid)
{
    copyPyramid(&area->image, pyramid);
    area->centreX = area->image.levels[0].width / 2;
    area->centreY = area->image.levels[0].height / 2;
    updateScrollRanges();
    if (!area->image.levels[0].data) {
        area->imageShown = false;
        renderCanvas(true);
        storeScrollPosition();
    }
}

// A sample point of -1 keeps render from drawing the sample rectangle; the sample size goes back
// to 40.
void rawLoadWorkspace::clearImage()
{
    initPyramid(&area->image, false);
    area->centreX = 0;
    area->centreY = 0;
    updateScrollRanges();
    area->samplePointX = -1;
    area->samplePointY = -1;
    area->sampleSize = 40;
    area->imageShown = false;
    renderCanvas(true);
    storeScrollPosition();
}

// The cursor only changes when the eyedropper image loaded.
void rawLoadWorkspace::enableEyedropper(bool en, bool showArea)
{
    area->eyedropperOn = en;
    area->showSampleArea = showArea;
    if (area->eyedropperCursor)
        area->setCursor(en ? *area->eyedropperCursor : QCursor(Qt::ArrowCursor));
}
