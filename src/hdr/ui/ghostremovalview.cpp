/*
 * Renders the ghost-removal view and turns mouse input into edits of the project's ghost mask.
 * ghostRemovalArea keeps the picture and overlay pyramids plus the view state (scale, scroll,
 * centre). render() builds a table that maps each buffer column to a source column, then splits
 * the buffer rows into strips that drawThread fills in parallel with checker, picture and overlay
 * pixels. The area allocates its RGB32 buffer lazily in paintEvent after a resize, and render()
 * does nothing until that buffer matches the widget size. ghostRemovalWorkspace sets scale and
 * scroll through setCanvasView, redraws through renderCanvas, loads or clears the pyramids and
 * forwards the area's signals.
 */
#include "hdr/ui/ghostremovalview.h"

#include <QApplication>
#include <QImage>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QTimer>
#include <QWheelEvent>

#include <lcms2.h>

#include <algorithm>
#include <cmath>

#include "app/globals.h"
#include "app/log.h"
#include "app/settings.h"
#include "core/kernels/floodfill.h"
#include "core/project.h"
#include "core/strips.h"
#include "core/threadcount.h"
#include "hdr/ghostmask.h"
#include "widgets/uimetrics.h"

namespace {

// One render strip; private to this view's renderer.
struct _drawThreadParams_t {
    processingProject* project = nullptr;
    const pyramid_t* image = nullptr;
    const pyramid_t* overlay = nullptr;
    bool imageShown = false;
    // Start of the shared output buffer; each strip writes only rows firstRow to endRow - 1, so
    // strips never touch the same row.
    uint8_t* pixels = nullptr;
    int bytesPerLine = 0;
    int bufferWidth = 0;
    int bufferHeight = 0;
    int centerX = 0, centerY = 0, scrollX = 0, scrollY = 0;
    double scale = 1.0;
    // Entries 0 and 1 are the two checker greys; entry 2 is the grey used over the picture area
    // while the picture is hidden.
    uint8_t background[3] = {};
    bool smooth = false;
    int firstRow = 0, endRow = 0;
    bool showOverlay = false;
    // Shared, read-only: the sampled level and the column table.
    int level = 0;
    // Equals 2 to the power of level, so dividing a level-0 coordinate by it gives a coordinate in
    // the sampled level.
    int divisor = 1;
    // Buffer position of image pixel (0, 0), taken from originX() and originY().
    int offX = 0, offY = 0;
    int checkerCell = 16;
    // Array of bufferWidth ghostViewColumn_t entries, one per buffer column, shared by all strips.
    const void* columns = nullptr;
    // Inclusive range of buffer columns whose source x lies on the picture; first > last means no
    // column does.
    int firstPictureColumn = 0, lastPictureColumn = -1;
};

// Packs an opaque 0xAARRGGBB word in the layout of a QImage::Format_RGB32 pixel; components are
// not clamped, so callers pass values from 0 to 255.
inline uint32_t bgra(int r, int g, int b)
{
    return 0xff000000u | (uint32_t(r) << 16) | (uint32_t(g) << 8) | uint32_t(b);
}

// The picture's mix with the overlay: overlay x a + picture x (1 - a) with
// a = alpha / 510; opaque and clear overlay pixels take integer shortcuts
// with the same results.
inline int mixed(int o, int p, int alpha)
{
    if (alpha == 0)
        return p;
    if (alpha == 255)
        return (o + p) >> 1;
    // For example alpha 102, overlay 200 and picture 100 give a = 0.2 and 120; because alpha peaks
    // at 255, the overlay never covers more than half.
    const double a = alpha / 510.0;
    return int(o * a + p * (1 - a));
}

// Fills one strip: maps each row to a source row, draws the checker outside the picture, samples
// the chosen pyramid level bilinearly or by nearest pixel, blends the overlay and, when enabled,
// converts the picture span to the monitor profile in place.
void drawThread(_drawThreadParams_t* prm)
{
    const pyramid_t& img = *prm->image;
    const pyramid_t& ovl = *prm->overlay;
    // Only 8-bit samples are handled; with any other type the strip returns before writing a row,
    // so it keeps its old contents.
    if (img.levelCnt > 0 && img.sampleType != pyramidTypeU8) {
        logMessage("%s_%d: Not supported image data type.\n", "drawThread", 1);
        return;
    }
    if (ovl.levelCnt > 0 && ovl.sampleType != pyramidTypeU8) {
        logMessage("%s_%d: Not supported image data type.\n", "drawThread", 2);
        return;
    }
    const auto* cols = static_cast<const ghostViewColumn_t*>(prm->columns);
    // The picture height is taken from level 0 because srcY is in level-0 pixels.
    const int ph = img.levels[0].height;
    const int L = prm->level;
    const int lw = img.levels[L].width;
    const int lh = img.levels[L].height;
    const uint8_t* pic = static_cast<const uint8_t*>(img.levels[L].data);
    const uint8_t* ov = static_cast<const uint8_t*>(ovl.levels[L].data);
    const bool overlayOn = prm->showOverlay && ov != nullptr;
    const double scale = prm->scale;
    const double d = prm->divisor;
    const int c = prm->checkerCell;
    const uint8_t ga = prm->background[0], gb = prm->background[1], fill = prm->background[2];
    const uint32_t checkerA = bgra(ga, ga, ga), checkerB = bgra(gb, gb, gb), fillGrey = bgra(fill, fill, fill);
    // The monitor transform runs only when colour management is on, the profiles differ and a
    // transform exists.
    const bool cms = prm->project != nullptr && prm->project->colorManagementActive && !prm->project->sameProfiles
                     && prm->project->toMonitorBGRA8 != nullptr;
    // Columns first to last on the picture; checker on either side.
    const int x0Picture = prm->firstPictureColumn;
    const int x1Picture = prm->lastPictureColumn;

    for (int y = prm->firstRow; y < prm->endRow; ++y) {
        uint32_t* out = reinterpret_cast<uint32_t*>(prm->pixels + size_t(y) * size_t(prm->bytesPerLine));
        // For example y = 300, offY = 100 and scale 0.5 give source row 400.
        const double srcY = (y - prm->offY) / scale;
        // The whole row is checker when it lies above or below the picture, when there is no
        // picture data or when no column lands on the picture.
        const bool rowOutside = srcY < 0 || srcY >= ph || pic == nullptr || x0Picture > x1Picture;
        // With c = 16, a pixel whose row and column cells have the same parity (both 0 for x and y
        // in 0 to 15) gets checkerB, and the other parity gets checkerA.
        const int yEven = (y / c) & 1;
        auto checker = [&](int from, int to) {
            for (int x = from; x < to; ++x)
                out[x] = ((x / c) & 1) == yEven ? checkerB : checkerA;
        };
        if (rowOutside) {
            checker(0, prm->bufferWidth);
            continue;
        }
        checker(0, x0Picture);
        checker(x1Picture + 1, prm->bufferWidth);
        if (!prm->imageShown) {
            for (int x = x0Picture; x <= x1Picture; ++x)
                out[x] = fillGrey;
            continue;
        }
        // ly is the row in the sampled level; for example srcY = 401 and d = 4 give ly = 100.25,
        // so y0 = 100, fy = 0.25 and yn = 100.
        const double ly = srcY / d;
        const double fly = std::floor(ly);
        // y0 is clamped to at most lh - 2 so that row y0 + 1 always exists; when the level is one
        // row high the clamp yields 0.
        const int y0 = std::max(std::min(int(fly), lh - 2), 0);
        const double fy = ly - fly;
        const int yn = std::min(int(ly + 0.5), lh - 1);
        // False only when the level has a single row, since y0 never exceeds lh - 2 otherwise.
        const bool rowPair = y0 < lh - 1;
        const int y1 = std::min(y0 + 1, lh - 1);
        // Picture rows hold 3 bytes per pixel; overlay rows hold 4, with alpha at byte 3.
        const uint8_t* p0 = pic + size_t(y0) * lw * 3;
        const uint8_t* p1 = pic + size_t(y1) * lw * 3;
        const uint8_t* pn = pic + size_t(yn) * lw * 3;
        const uint8_t* o0 = ov ? ov + size_t(y0) * lw * 4 : nullptr;
        const uint8_t* o1 = ov ? ov + size_t(y1) * lw * 4 : nullptr;
        const uint8_t* on = ov ? ov + size_t(yn) * lw * 4 : nullptr;
        for (int x = x0Picture; x <= x1Picture; ++x) {
            const ghostViewColumn_t& col = cols[x];
            int rgb[3];
            // Bilinear filtering needs a right-hand neighbour, which is missing only when the
            // level is one column wide (x0 is clamped to lw - 2), and it also needs a lower row.
            if (prm->smooth && col.x0 < lw - 1 && rowPair) {
                const double fx = col.fx;
                // The four weights sum to 1; for example fx = 0.25 and fy = 0.5 give 0.375, 0.125,
                // 0.375 and 0.125.
                const double w00 = (1 - fx) * (1 - fy), w10 = fx * (1 - fy), w01 = (1 - fx) * fy, w11 = fx * fy;
                const uint8_t* a0 = p0 + size_t(col.x0) * 3;
                const uint8_t* b0 = p1 + size_t(col.x0) * 3;
                const uint8_t* oa = overlayOn ? o0 + size_t(col.x0) * 4 : nullptr;
                const uint8_t* ob = overlayOn ? o1 + size_t(col.x0) * 4 : nullptr;
                // The per-corner blend runs only when at least one of the four overlay alphas is
                // non-zero; with all four at zero the plain branch gives the same result.
                if (oa != nullptr && (oa[3] | oa[7] | ob[3] | ob[7]) != 0) {
                    // Each corner is blended with its own overlay alpha before interpolation,
                    // using the same alpha / 510 rule as mixed().
                    const double a00 = oa[3] / 510.0, a10 = oa[7] / 510.0, a01 = ob[3] / 510.0, a11 = ob[7] / 510.0;
                    for (int k = 0; k < 3; ++k) {
                        const double m00 = oa[k] * a00 + a0[k] * (1 - a00);
                        const double m10 = oa[4 + k] * a10 + a0[3 + k] * (1 - a10);
                        const double m01 = ob[k] * a01 + b0[k] * (1 - a01);
                        const double m11 = ob[4 + k] * a11 + b0[3 + k] * (1 - a11);
                        // The sum is truncated to int after each term, and the plain branch
                        // truncates the same way, so both branches agree where the overlay is
                        // clear.
                        int v = int(m00 * w00);
                        v = int(v + m10 * w10);
                        v = int(v + m01 * w01);
                        rgb[k] = int(v + m11 * w11);
                    }
                } else {
                    for (int k = 0; k < 3; ++k) {
                        int v = int(a0[k] * w00);
                        v = int(v + a0[3 + k] * w10);
                        v = int(v + b0[k] * w01);
                        rgb[k] = int(v + b0[3 + k] * w11);
                    }
                }
            } else {
                // One sample: nearest, or the top-left of a missing 2 x 2 neighbourhood.
                const size_t at = prm->smooth ? size_t(col.x0) : size_t(col.nearest);
                const uint8_t* p = (prm->smooth ? p0 : pn) + at * 3;
                if (overlayOn) {
                    const uint8_t* o = (prm->smooth ? o0 : on) + at * 4;
                    rgb[0] = mixed(o[0], p[0], o[3]);
                    rgb[1] = mixed(o[1], p[1], o[3]);
                    rgb[2] = mixed(o[2], p[2], o[3]);
                } else {
                    rgb[0] = p[0];
                    rgb[1] = p[1];
                    rgb[2] = p[2];
                }
            }
            out[x] = bgra(rgb[0], rgb[1], rgb[2]);
        }
        // Only the picture span is converted, in place and counted in pixels; the checker margins
        // stay as drawn.
        if (cms)
            cmsDoTransform(prm->project->toMonitorBGRA8, out + x0Picture, out + x0Picture,
                           cmsUInt32Number(x1Picture - x0Picture + 1));
    }
}

// Returns -1, 0 or 1; for example -120 gives -1.
int signOf(int v)
{
    return (v > 0) - (v < 0);
}

} // namespace

// ---------------------------------------------------------------- canvas

ghostRemovalArea::ghostRemovalArea(ghostRemovalWorkspace* owner) : QWidget(nullptr), workspace(owner)
{
    // Both pyramids are initialised here, before render or any copy reads them.
    initPyramid(&image, false);
    initPyramid(&overlay, false);
    setAttribute(Qt::WA_MouseTracking);
    // paintEvent draws the whole buffer over the widget, so Qt need not clear the background
    // first.
    setAttribute(Qt::WA_OpaquePaintEvent);
    const bool hiDpi = screenPixelRatio() != 1.0;
    // On high-DPI screens the @2x image is tagged with ratio 2, so the hotspot (28, 28) stays in
    // logical pixels.
    QPixmap bucket(hiDpi ? ":/resources/cursors-new/bucket@2x.png" : ":/resources/cursors-new/bucket.png");
    if (hiDpi)
        bucket.setDevicePixelRatio(2.0);
    bucketCursor = QCursor(bucket, 28, 28);
    crossCursor = ::crossCursor();
    // Stays the cross until updateBrushCursor draws the circle for the current radius and scale.
    brushCursor = crossCursor;
}

ghostRemovalArea::~ghostRemovalArea()
{
    // The area owns the buffer; paintEvent replaces it after each resize.
    delete buffer;
}

// Picks the coarsest up-to-date level that is still no smaller than the display needs. k = int(1 /
// scale); each step halves the level while k / d stays at 2 or more, and the walk stops at a
// missing or stale level. Scale 0.3 gives k = 3, level 1 and d = 2; scale 0.1 gives level 3 and d
// = 8; any scale above 0.5 or at most 0 stays at level 0. A null divisor is allowed.
int ghostRemovalArea::sampleLevel(const pyramid_t& p, double scale, int* divisor)
{
    int k = scale > 0 ? int(1.0 / scale) : 1;
    k = std::max(k, 1);
    const int last = std::max(pyramidTotalLevels(&p), 1) - 1;
    int L = 0, d = 1;
    for (;;) {
        if (k / d < 2)
            break;
        if (L + 1 > last || !p.levels[L + 1].upToDate || p.levels[L + 1].data == nullptr)
            break;
        d *= 2;
        ++L;
        if (k / d <= 1 || L == last)
            break;
    }
    if (divisor)
        *divisor = d;
    return L;
}

int ghostRemovalArea::originX() const
{
    // Buffer x at which image x = 0 lands; for example width 800, centerX 1000, scale 0.5 and
    // scroll 0 give 400 - 500 = -100.
    return int(std::floor(bufferWidth * 0.5 - centerX * scale - scrollX));
}

int ghostRemovalArea::originY() const
{
    return int(std::floor(bufferHeight * 0.5 - scrollY - centerY * scale));
}

void ghostRemovalArea::render(bool quick)
{
    // Nothing is drawn until paintEvent has built a buffer for the current widget size; a stale
    // size would write past the buffer's rows or columns.
    if (buffer == nullptr || buffer->isNull() || width() != widgetWidth || height() != widgetHeight)
        return;
    const pyramidLevel_t& l0 = image.levels[0];
    const bool hasPicture = l0.width > 0 && l0.height > 0;
    // A loaded picture needs both level-0 picture data and overlay data, because drawThread reads
    // the overlay at the sampled level without a size check.
    if (hasPicture && (l0.data == nullptr || overlay.levels[0].data == nullptr))
        return;

    const double r = renderPixelRatio();
    _drawThreadParams_t base;
    base.project = project;
    base.image = &image;
    base.overlay = &overlay;
    base.imageShown = imageShown;
    base.pixels = buffer->bits();
    base.bytesPerLine = buffer->bytesPerLine();
    base.bufferWidth = bufferWidth;
    base.bufferHeight = bufferHeight;
    base.centerX = centerX;
    base.centerY = centerY;
    base.scrollX = scrollX;
    base.scrollY = scrollY;
    base.scale = scale;
    std::copy(background, background + 3, base.background);
    // A quick render uses nearest sampling unless live antialiasing is always on.
    base.smooth = alwaysAntialias || !quick;
    // The mask overlay is shown only while the pointer is over the canvas, unless alwaysShowMask
    // is set.
    base.showOverlay = alwaysShowMask || mouseInside;
    // Checker cells double on high-DPI buffers so that they keep the same logical size.
    base.checkerCell = r > 1 ? 32 : 16;
    base.offX = originX();
    base.offY = originY();
    int d = 1;
    base.level = hasPicture ? sampleLevel(image, scale, &d) : 0;
    base.divisor = d;
    // Until level 1 is built, a reduced view is not smoothed from level 0.
    if (pyramidTotalLevels(&image) >= 2 && !image.levels[1].upToDate && scale < 1)
        base.smooth = false;

    const int lw = std::max(image.levels[base.level].width, 1);
    // The column mapping does not depend on the row, so it is computed once here and shared by
    // every strip.
    columns.resize(size_t(std::max(bufferWidth, 0)));
    base.firstPictureColumn = bufferWidth;
    base.lastPictureColumn = -1;
    for (int x = 0; x < bufferWidth; ++x) {
        ghostViewColumn_t& c = columns[size_t(x)];
        const double srcX = (x - base.offX) / scale;
        // inside is tested in level-0 pixels, while nearest, x0 and fx are in sampled-level
        // pixels; for example x = 500, offX = -100, scale 0.5 and d = 2 give srcX = 1200, lx =
        // 600, x0 = 600 and fx = 0.
        c.inside = hasPicture && srcX >= 0 && srcX < l0.width;
        const double lx = srcX / d;
        c.nearest = std::min(int(lx + 0.5), lw - 1);
        const double f = std::floor(lx);
        c.x0 = std::max(std::min(int(f), lw - 2), 0);
        c.fx = float(lx - f);
        if (c.inside) {
            // x only grows and the mapping is monotonic, so the picture columns form one run from
            // the first to the last inside column.
            base.firstPictureColumn = std::min(base.firstPictureColumn, x);
            base.lastPictureColumn = x;
        }
    }
    base.columns = columns.data();

    // The thread count is clamped to the fixed size of the strips array and to at least one strip.
    const int n = std::clamp(getThreadCount(0), 1, maxStripCount);
    _drawThreadParams_t strips[maxStripCount];
    for (int i = 0; i < n; ++i) {
        // Each strip copies base and differs only in its row range.
        strips[i] = base;
        const stripRange_t rows = stripRange(bufferHeight, n, i);
        strips[i].firstRow = rows.start;
        strips[i].endRow = rows.end;
    }
    runStrips(strips, n, drawThread);
}

// Converts a widget point in logical pixels to level-0 image pixels: multiply by the pixel ratio,
// subtract the origin, divide by scale, add 0.5 and truncate. For example px = 100, r = 2, originX
// = -100 and scale 0.5 give 600.
void ghostRemovalArea::pointerToImage(int px, int py, int* ix, int* iy, bool* inside) const
{
    const double r = renderPixelRatio();
    *ix = int((px * r - originX()) * (1.0 / scale) + 0.5);
    *iy = int((py * r - originY()) * (1.0 / scale) + 0.5);
    *inside = *ix >= 0 && *iy >= 0 && *ix < image.levels[0].width && *iy < image.levels[0].height;
}

// Returns the level-0 mask only when it matches the picture size, one byte per pixel, and null
// otherwise, so callers skip painting.
uint8_t* ghostRemovalArea::maskData() const
{
    if (project == nullptr)
        return nullptr;
    const pyramidLevel_t& m = project->ghostMask.levels[0];
    if (m.data == nullptr || m.width != image.levels[0].width || m.height != image.levels[0].height)
        return nullptr;
    return static_cast<uint8_t*>(m.data);
}

// Draws from the last point to (x, y) and then moves the last point there, so successive moves
// join into one stroke.
void ghostRemovalArea::drawStroke(int x, int y, int radius, uint8_t* mask, uint8_t value)
{
    drawGhostSegment(mask, image.levels[0].width, image.levels[0].height, lastX, lastY, x, y, radius, value);
    lastX = x;
    lastY = y;
}

void ghostRemovalArea::setLastPoint(int x, int y)
{
    lastX = x;
    lastY = y;
}

// Uses the same mapping as pointerToImage. The outputs are written only when both pointers are
// non-null, and with the picture hidden the method returns false without writing them.
bool ghostRemovalArea::screenToImage(int x, int y, int* outX, int* outY)
{
    if (!imageShown)
        return false;
    const double r = renderPixelRatio();
    const int ix = int((x * r - originX()) * (1.0 / scale) + 0.5);
    const int iy = int((y * r - originY()) * (1.0 / scale) + 0.5);
    if (outX != nullptr && outY != nullptr) {
        *outX = ix;
        *outY = iy;
    }
    return ix >= 0 && iy >= 0 && ix < image.levels[0].width && iy < image.levels[0].height;
}

// Results are buffer pixels, which are not divided by the pixel ratio, and the method returns true
// when they fall inside the buffer.
bool ghostRemovalArea::imageToScreen(int x, int y, int* outX, int* outY)
{
    const int bx = int(x * scale + 0.5 + originX());
    const int by = int(y * scale + 0.5 + originY());
    if (outX != nullptr && outY != nullptr) {
        *outX = bx;
        *outY = by;
    }
    return bx >= 0 && by >= 0 && bx < bufferWidth && by < bufferHeight;
}

void ghostRemovalArea::updateBrushCursor()
{
    if (scale == 0)
        return;
    const double r = renderPixelRatio();
    // Brush diameter in logical pixels, at least 5, with an 8-pixel margin; for example scale 0.5,
    // radius 20 and r = 1 give D = 20, a 28-pixel image and a hotspot at 14.
    int D = int(scale * 2 * brushRadius / r);
    D = std::max(D, 5);
    const double s = screenPixelRatio();
    const int side = int((D + 8) * s);
    QImage img(side, side, QImage::Format_ARGB32);
    img.setDevicePixelRatio(s);
    img.fill(Qt::transparent);
    const int c = (D + 8) / 2;
    // The diameter is rounded down to even so that the circle stays centred on the hotspot.
    const int even = D & ~1;
    {
        QPainter p(&img);
        // HighQualityAntialiasing is a no-op in Qt 5.15.
        p.setRenderHints(QPainter::Antialiasing);
        const QRect circle(c - D / 2, c - D / 2, even, even);
        // A solid white ring with a dotted black ring over it stays visible on both light and dark
        // pixels.
        p.setPen(QPen(QColor(255, 255, 255, 225), 2, Qt::SolidLine));
        p.drawEllipse(circle);
        p.setPen(QPen(QColor(0, 0, 0, 225), 2, Qt::DotLine));
        p.drawEllipse(circle);
    }
    brushCursor = QCursor(QPixmap::fromImage(img), c, c);
    // The new cursor is installed at once only while the brush tool is active; otherwise
    // moveHandling installs it later.
    if (tool == 1)
        setCursor(brushCursor);
}

void ghostRemovalArea::mousePressEvent(QMouseEvent* event)
{
    if (!imageShown)
        return;
    const double r = renderPixelRatio();
    const Qt::KeyboardModifiers mods = event->modifiers();
    const int px = qRound(event->localPos().x());
    const int py = qRound(event->localPos().y());
    auto startPan = [&]() {
        panStartX = int(px * r);
        panStartY = int(py * r);
        panStartScrollX = scrollX;
        panStartScrollY = scrollY;
        panning = true;
        setCursor(Qt::OpenHandCursor);
        // Processes pending non-input events, such as the cursor change, before the drag goes on.
        QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
    };
    // Right and middle buttons always pan, whatever the tool.
    if (event->button() == Qt::RightButton || event->button() == Qt::MiddleButton) {
        startPan();
        return;
    }
    if (event->button() != Qt::LeftButton)
        return;
    // The modifiers must be exactly Shift (and below exactly Control), so Shift+Control falls
    // through to the tool with the paint value.
    if (mods == Qt::ShiftModifier) {
        pointerToImage(px, py, &imageX, &imageY, &inImage);
        emit maskChanged(imageX, imageY, inImage);
        return;
    }
    if (tool == 0) {
        startPan();
        return;
    }
    // A left press during a right or middle drag does not paint.
    if (panning)
        return;
    const uint8_t value = mods == Qt::ControlModifier ? 0 : paintValue;
    int x = 0, y = 0;
    bool inside = false;
    pointerToImage(px, py, &x, &y, &inside);
    uint8_t* mask = maskData();
    if (tool == 1) {
        // The first segment starts and ends at the press point.
        lastX = x;
        lastY = y;
        if (mask != nullptr)
            drawStroke(x, y, brushRadius, mask, value);
        painting = true;
        emit painted();
    } else if (tool == 2) {
        // The bucket acts only inside the picture, with a mask present and on a pixel whose mask
        // value is non-zero.
        if (!inside || mask == nullptr || mask[size_t(y) * image.levels[0].width + x] == 0)
            return;
        floodFill(mask, image.levels[0].width, image.levels[0].height, x, y, value);
        // A fill finishes in one step, so paintingFinished is emitted here rather than on release.
        emit paintingFinished();
        emit painted();
    }
}

void ghostRemovalArea::moveHandling(QMouseEvent* event)
{
    const double r = renderPixelRatio();
    const int px = qRound(event->localPos().x());
    const int py = qRound(event->localPos().y());
    if (!imageShown) {
        inImage = false;
        setCursor(Qt::ArrowCursor);
    } else {
        pointerToImage(px, py, &imageX, &imageY, &inImage);
        // Cursor order: outside the picture gives the arrow, then panning gives the open hand,
        // then the tool's cursor.
        if (!inImage)
            setCursor(Qt::ArrowCursor);
        else if (panning)
            setCursor(Qt::OpenHandCursor);
        else if (tool == 2)
            setCursor(bucketCursor);
        else if (tool == 1)
            setCursor(brushCursor);
        else
            setCursor(Qt::ArrowCursor);
        if (panning) {
            // New scroll = start scroll + press point - current point, in buffer pixels; a press
            // at 100 with scroll 0 moved to 60 gives 40.
            emit offsetsChanged(int(panStartX + panStartScrollX - px * r), int(panStartY + panStartScrollY - py * r));
        } else if (painting && tool == 1) {
            const uint8_t value = event->modifiers() == Qt::ControlModifier ? 0 : paintValue;
            // The mask is fetched again on each move, so a mask that no longer matches the picture
            // stops the stroke quietly.
            if (uint8_t* mask = maskData())
                drawStroke(imageX, imageY, brushRadius, mask, value);
            emit painted();
        }
    }
    // Sent on every move; with the picture hidden it carries the last coordinates and false.
    emit mouseMoved(imageX, imageY, inImage);
}

void ghostRemovalArea::mouseMoveEvent(QMouseEvent* event)
{
    moveHandling(event);
}

void ghostRemovalArea::mouseReleaseEvent(QMouseEvent* event)
{
    if (panning) {
        panning = false;
        // Ending a pan runs the move handling once more to send the final offset and reset the
        // cursor.
        moveHandling(event);
    } else if (painting) {
        painting = false;
        emit paintingFinished();
    }
    // Sent on every release, including releases that ended nothing.
    emit clicked();
}

void ghostRemovalArea::mouseDoubleClickEvent(QMouseEvent* event)
{
    if (event->button() == Qt::RightButton && inImage)
        emit dblClick(imageX, imageY);
}

void ghostRemovalArea::wheelEvent(QWheelEvent* event)
{
    // Set before wheelChanged is emitted so that the workspace zooms around the pointer.
    if (workspace != nullptr)
        workspace->zoomAtPointer = true;
    const QPointF pos = event->position();
    if (imageShown) {
        bool inside = false;
        pointerToImage(int(pos.x()), int(pos.y()), &imageX, &imageY, &inside);
    }
    // The larger component decides the orientation, as the old single delta did.
    const QPoint a = event->angleDelta();
    const bool vertical = std::abs(a.y()) >= std::abs(a.x());
    const int delta = vertical ? a.y() : a.x();
    // Each notch reports a fixed step of plus or minus 4, whatever its size; a zero delta sends
    // nothing but the event is still accepted.
    if (delta != 0)
        emit wheelChanged(4 * signOf(delta), QPoint(qRound(pos.x()), qRound(pos.y())),
                          vertical ? Qt::Vertical : Qt::Horizontal);
    event->accept();
}

void ghostRemovalArea::keyPressEvent(QKeyEvent* event) { (void)event; }
void ghostRemovalArea::keyReleaseEvent(QKeyEvent* event) { (void)event; }

void ghostRemovalArea::enterEvent(QEvent* event)
{
    (void)event;
    // The overlay depends on mouseInside, so entering or leaving redraws at full quality at once.
    mouseInside = true;
    render(false);
    repaint();
}

void ghostRemovalArea::leaveEvent(QEvent* event)
{
    (void)event;
    mouseInside = false;
    render(false);
    repaint();
}

void ghostRemovalArea::paintEvent(QPaintEvent* event)
{
    (void)event;
    // The buffer is rebuilt lazily after a resize; recording the widget size first lets render()
    // pass its size check.
    if (bufferStale) {
        const double r = renderPixelRatio();
        widgetWidth = width();
        widgetHeight = height();
        bufferWidth = int(widgetWidth * r);
        bufferHeight = int(widgetHeight * r);
        delete buffer;
        buffer = nullptr;
        // A zero-sized widget leaves the buffer null, so nothing is drawn and render() returns
        // early.
        if (bufferWidth > 0 && bufferHeight > 0) {
            buffer = new QImage(bufferWidth, bufferHeight, QImage::Format_RGB32);
            buffer->setDevicePixelRatio(r);
        }
        render(true);
        bufferStale = false;
    }
    if (buffer != nullptr) {
        QPainter p(this);
        p.drawImage(0, 0, *buffer);
    }
}

void ghostRemovalArea::resizeEvent(QResizeEvent* event)
{
    (void)event;
    // Only marks the buffer stale; paintEvent reallocates it on the next paint.
    bufferStale = true;
}

// ---------------------------------------------------------------- workspace

ghostRemovalWorkspace::ghostRemovalWorkspace() : zoomableWorkspace(nullptr, 200)
{
    backgroundButton->setStyleSheet("QPushButton { margin: 1px; border-radius: 0px; padding: 0px; }");
    area = new ghostRemovalArea(this);
    placeCanvas(area);
    setSizePolicy(QSizePolicy::MinimumExpanding, QSizePolicy::MinimumExpanding);
    wheelRangeOfVerticalBar = true;
    // Without global options, live antialiasing stays off.
    area->alwaysAntialias = globalOptions != nullptr && globalOptions->performanceLiveAntiAliasing;

    connectCanvas(this, area);
    connect(area, &ghostRemovalArea::mouseMoved, this, &ghostRemovalWorkspace::mouseMoved);
    connect(area, &ghostRemovalArea::maskChanged, this, &ghostRemovalWorkspace::maskChanged);
    connect(area, &ghostRemovalArea::clicked, this, &ghostRemovalWorkspace::clicked);
    connect(area, &ghostRemovalArea::painted, this, &ghostRemovalWorkspace::painted);
    connect(area, &ghostRemovalArea::paintingFinished, this, &ghostRemovalWorkspace::paintingFinished);
    // paintingFinished is both forwarded and handled here; Qt calls direct connections in the
    // order they were made.
    connect(area, &ghostRemovalArea::paintingFinished, this, &ghostRemovalWorkspace::paintingFinishedSlot);

    // The area starts with empty pyramids and the picture hidden.
    clearImage();
    createSpinner();
}

ghostRemovalWorkspace::~ghostRemovalWorkspace() = default;

zoomableWorkspace::canvasState_t ghostRemovalWorkspace::canvasState() const
{
    const pyramidLevel_t& l = area->image.levels[0];
    return { area->scale, renderPixelRatio(), QSize(l.width, l.height), QPointF(area->centerX, area->centerY),
             QPointF(area->imageX, area->imageY), true, area->bufferStale, area->alwaysAntialias };
}

void ghostRemovalWorkspace::setCanvasView(double scale, int scrollX, int scrollY)
{
    // Only stores the view; nothing is drawn until renderCanvas runs.
    area->scale = scale;
    area->scrollX = scrollX;
    area->scrollY = scrollY;
}

void ghostRemovalWorkspace::renderCanvas(bool quick)
{
    area->render(quick);
    // Renders into the buffer, then repaints at once rather than queueing an update.
    area->repaint();
}

void ghostRemovalWorkspace::paintingFinishedSlot()
{
    // Strokes are drawn with quick, nearest sampling, so the timer schedules a smooth redraw once
    // painting ends.
    if (!area->alwaysAntialias)
        redrawTimer->start();
}

void ghostRemovalWorkspace::clearImage()
{
    pyramid_t empty;
    initPyramid(&empty, false);
    copyPyramid(&area->image, &empty);
    // The overlay's memory goes with the picture's; never sample it after this.
    copyPyramid(&area->overlay, &empty);
    area->centerX = 0;
    area->centerY = 0;
    // The centre is reset to 0 before the scroll ranges are recomputed from the empty picture.
    updateScrollRanges();
    area->imageShown = false;
    renderCanvas(true);
    storeScrollPosition();
}

void ghostRemovalWorkspace::setImages(const pyramid_t& picture, const pyramid_t& maskOverlay)
{
    copyPyramid(&area->image, &picture);
    copyPyramid(&area->overlay, &maskOverlay);
    // Centres on the picture using integer halving; a width of 1001 gives 500.
    area->centerX = picture.levels[0].width / 2;
    area->centerY = picture.levels[0].height / 2;
    updateScrollRanges();
    // Renders only when the picture has no data; otherwise neither imageShown nor the buffer
    // changes here.
    if (picture.levels[0].data == nullptr) {
        area->imageShown = false;
        renderCanvas(true);
        storeScrollPosition();
    }
}
