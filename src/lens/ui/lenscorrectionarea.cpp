/*
 * Renders the lens-correction preview into a device-pixel canvas that is rebuilt on the paint
 * after a resize. redraw splits the canvas rows into bands for threads. Each band's drawThread
 * picks a pyramid level and runs drawBand specialised on distortion model, TCA model and
 * defringing, mapping every canvas pixel back through the correction to source positions in the
 * photo. Scale, scroll and the centre fractions lcCenterX and lcCenterY are shared, and originX
 * and originY use the same formulas as drawBand. While panning the correction is skipped and the
 * photo is drawn uncorrected.
 */
#include "lens/ui/lenscorrectionarea.h"

#include <QApplication>
#include <QImage>
#include <QMouseEvent>
#include <QPainter>
#include <QPixmap>
#include <QTimer>
#include <QWheelEvent>

#include <lcms2.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "app/globals.h"
#include "app/log.h"
#include "app/settings.h"
#include "core/project.h"
#include "core/strips.h"
#include "core/threadcount.h"
#include "lens/lenscalib.h"
#include "lens/lenscorrectionworker.h"
#include "lens/ui/lenscorrectionworkspace.h"

namespace {

// One band of canvas rows; the lens preview's own layout of this record.
struct _drawThreadParams_t {
    pyramid_t* image = nullptr;
    pyramid_t* edges = nullptr;
    processingProject* project = nullptr;
    // When false, the image area is filled with background[2] instead of photo pixels.
    bool ready = false;
    uint32_t* canvas = nullptr;
    int32_t halfWidth = 0, halfHeight = 0;
    int32_t scrollX = 0, scrollY = 0;
    double scale = 1.0;
    // Grey levels: [0] and [1] alternate in the chequer, and [2] fills the image area while not
    // ready.
    uint8_t background[3] = {};
    bool smooth = false;
    int32_t canvasWidth = 0, canvasHeight = 0;
    // A half-open range of canvas rows, yTo excluded.
    int32_t yFrom = 0, yTo = 0;
    // Null means the neutral record substituted in drawThread.
    const lensCalibData_t* calib = nullptr;
    // 256 entries, indexed by the high byte of a 16-bit sample.
    const int32_t* gammaTable = nullptr;
    int32_t centerX = 0, centerY = 0;
    bool panning = false;
    // In image pixels; pixels outside these bounds are tinted.
    int32_t cropLeft = 0, cropTop = 0, cropRight = 0, cropBottom = 0;
    bool autoCrop = false;
    // Defringing is used only when this is set.
    const double* hueTable = nullptr;
    int32_t hueTableStepsPerDegree = 100;
    double defringeStrength = 2.0;
    // 4: squares of 16 device pixels, 5: of 32 on high-density screens.
    int32_t chequerShift = 4;
};

// Nearest rounds to the closest sample, blend interpolates bilinearly, and corner takes the
// top-left sample of the 2x2 cell without blending.
enum { sampleNearest = 0, sampleBlend = 1, sampleCorner = 2 };

// Interleaved 16-bit samples stored row by row, channels values per pixel.
struct levelView_t {
    const uint16_t* data = nullptr;
    int w = 0, h = 0, channels = 3;
};

// Opaque grey in ARGB32, with the same byte in all three colour channels.
inline uint32_t greyPixel(uint8_t v)
{
    return 0xff000000u | (uint32_t(v) << 16) | (uint32_t(v) << 8) | uint32_t(v);
}

// One channel of a level at level position (x, y), both >= 0.
inline int sampleLevel(const levelView_t& lv, double x, double y, int ch, int mode)
{
    // Only the upper end needs clamping, since callers pass x and y of at least 0.
    if (mode == sampleNearest) {
        int ix = int(x + 0.5), iy = int(y + 0.5);
        ix = std::min(ix, lv.w - 1);
        iy = std::min(iy, lv.h - 1);
        return lv.data[(size_t(iy) * size_t(lv.w) + size_t(ix)) * size_t(lv.channels) + size_t(ch)];
    }
    int ix = int(x), iy = int(y);
    const double fx = x - std::floor(x), fy = y - std::floor(y);
    // Clamped to w-2 so a right and lower neighbour normally exist. For a one-pixel level w-2 is
    // -1, and max brings it back to 0.
    ix = std::max(std::min(ix, lv.w - 2), 0);
    iy = std::max(std::min(iy, lv.h - 2), 0);
    const size_t stride = size_t(lv.w) * size_t(lv.channels);
    const uint16_t* p = lv.data + size_t(iy) * stride + size_t(ix) * size_t(lv.channels) + size_t(ch);
    const int a = p[0];
    if (mode != sampleBlend)
        return a;
    // A level one pixel wide or high has no right or lower neighbour.
    const size_t dx = ix + 1 < lv.w ? size_t(lv.channels) : 0;
    const size_t dy = iy + 1 < lv.h ? stride : 0;
    const int b = p[dx], c = p[dy], d = p[dx + dy];
    // Each weighted term is added in turn with truncation to int. Example: a=b=c=d=1000 with
    // fx=fy=0.5 gives four terms of 250, total 1000.
    const int t1 = int(double(int(a * (1.0 - fx) * (1.0 - fy))) + b * fx * (1.0 - fy));
    const int t2 = int(t1 + c * (1.0 - fx) * fy);
    const int t3 = int(t2 + d * fx * fy);
    return std::max(t3, 0);
}

// The product is capped at 65535 and its high byte indexes the table. Example: value 32768 with
// gain 1 gives index 128. A negative product clamps to index 0.
inline int gammaByte(const int32_t* table, double value, double gain)
{
    const int v = int(std::min(value * gain, 65535.0));
    return table[std::clamp(v >> 8, 0, 255)];
}

// The template parameters fix the distortion model, TCA model and defringing for a whole band, so
// that choice is made once per band rather than per pixel.
template <int DIST, int TCA, bool FRINGE>
void drawBand(const _drawThreadParams_t* p, const levelView_t& lv, const levelView_t& ev, int level, int mode)
{
    const int W = p->canvasWidth;
    const pyramid_t* img = p->image;
    const int w = img->levels[0].width, h = img->levels[0].height;
    const double s = p->scale;
    const double invS = 1.0 / s;
    // The same origin as originX and originY: the canvas position of image pixel (0, 0).
    const double ox = std::floor(W / 2.0 - p->halfWidth * s - p->scrollX);
    const double oy = std::floor(p->canvasHeight / 2.0 - p->scrollY - p->halfHeight * s);
    const lensCalibData_t* c = p->calib;
    const lensRadiusScale_t rs = lensRadiusScale(w, h, c);
    const double k = rs.k;
    const double vigScale = rs.e / rs.diagonal;
    const lensRadialModel_t model(c);
    // Vignetting is applied only for model 0.
    const bool vig = c->vignetting.enabled && c->vignetting.model == 0;
    const double strengthTerm = p->defringeStrength * p->defringeStrength - 0.5;
    const double cX = p->centerX, cY = p->centerY;
    const double levelScale = 1.0 / double(1 << level);
    const int sh = p->chequerShift;
    const int32_t* gt = p->gammaTable;
    const uint8_t markRed = p->autoCrop ? 255 : 0;

    for (int y = p->yFrom; y < p->yTo; ++y) {
        uint32_t* row = p->canvas + size_t(y) * size_t(W);
        const double sy = (y - oy) * invS;
        // Chequer parity is (x>>sh)+(y>>sh)+1. Example with sh=4: pixel (20,5) gives 1+0+1=2,
        // which is even, so background[0].
        const int qy = (y >> sh) + 1;
        if (sy < 0.0 || sy >= h) {
            for (int x = 0; x < W; ++x)
                row[x] = greyPixel(p->background[((x >> sh) + qy) & 1]);
            continue;
        }
        const double dy = sy - cY;
        const double dy2 = dy * dy;
        // The row is tinted when it lies above cropTop or more than one pixel below cropBottom.
        const bool rowCropped = sy < p->cropTop || sy - 1.0 > p->cropBottom;
        for (int x = 0; x < W; ++x) {
            const double sx = (x - ox) * invS;
            if (sx < 0.0 || sx >= w) {
                row[x] = greyPixel(p->background[((x >> sh) + qy) & 1]);
                continue;
            }
            if (!p->ready) {
                row[x] = greyPixel(p->background[2]);
                continue;
            }
            double v[3] = {0.0, 0.0, 0.0};
            // Channels that are never sampled keep these values. A pixel whose three sources all
            // fall outside the photo stays black, or pure red with autoCrop.
            int out[3] = {markRed, 0, 0};
            bool sampled[3] = {false, false, false};
            bool any = false;
            double gain = 1.0;
            double edge = 0.0;
            bool edgeSampled = false;
            // Panning draws the source level directly, without distortion, TCA, vignetting or
            // defringing.
            if (p->panning) {
                const double lx = sx * levelScale, ly = sy * levelScale;
                for (int ch = 0; ch < 3; ++ch) {
                    v[ch] = sampleLevel(lv, lx, ly, ch, mode);
                    sampled[ch] = true;
                }
                any = true;
            } else {
                const double dx = sx - cX;
                const double d = std::sqrt(dx * dx + dy2);
                const double r = d * k;
                const double r2 = r * r;
                const double A = model.distortion<DIST>(r, r2);
                double red, blue;
                model.chromatic<TCA>(r, r2, red, blue);
                if (vig) {
                    const double rv = d * A * vigScale;
                    const double rv2 = rv * rv;
                    gain = model.vignettingGain(rv2);
                }
                // Red and blue are scaled by their own TCA factor on top of the distortion factor
                // A. Green uses A alone.
                const double f[3] = {red * A, A, blue * A};
                for (int ch = 0; ch < 3; ++ch) {
                    const double xs = cX + dx * f[ch];
                    const double ys = cY + dy * f[ch];
                    // The comparisons are negated so that a NaN position is skipped too.
                    if (!(xs >= 0.0) || xs >= w || !(ys >= 0.0) || ys >= h)
                        continue;
                    const double lx = xs * levelScale, ly = ys * levelScale;
                    v[ch] = sampleLevel(lv, lx, ly, ch, mode);
                    sampled[ch] = true;
                    any = true;
                    if (FRINGE) {
                        // The edge strength is the largest edge sample over the positions the
                        // channels were taken from.
                        edge = std::max(edge, double(sampleLevel(ev, lx, ly, 0, mode)));
                        edgeSampled = true;
                    }
                }
            }
            if (any) {
                if (FRINGE && edgeSampled)
                    lensDefringePixel(v[0], v[1], v[2], edge, p->hueTable, p->hueTableStepsPerDegree, strengthTerm);
                // A negative or NaN gain turns the pixel into the table's top value in all
                // channels.
                if (!(gain >= 0.0)) {
                    out[0] = out[1] = out[2] = gt[255];
                } else {
                    for (int ch = 0; ch < 3; ++ch)
                        if (sampled[ch])
                            out[ch] = gammaByte(gt, v[ch], gain);
                }
                // Outside the crop, red is raised by 90 up to 255 and green and blue are halved.
                // Example: (100,100,100) becomes (190,50,50).
                if (rowCropped || sx < p->cropLeft || sx - 1.0 > p->cropRight) {
                    out[0] = std::min(out[0] + 90, 255);
                    out[1] >>= 1;
                    out[2] >>= 1;
                }
            }
            row[x] = 0xff000000u | (uint32_t(out[0]) << 16) | (uint32_t(out[1]) << 8) | uint32_t(out[2]);
        }
    }
}

template <int DIST, int TCA>
void drawFringe(const _drawThreadParams_t* p, const levelView_t& lv, const levelView_t& ev, int level, int mode)
{
    // Defringing follows from whether drawThread set up an edge view.
    if (ev.data)
        drawBand<DIST, TCA, true>(p, lv, ev, level, mode);
    else
        drawBand<DIST, TCA, false>(p, lv, ev, level, mode);
}

template <int DIST>
void drawTca(const _drawThreadParams_t* p, const levelView_t& lv, const levelView_t& ev, int level, int mode)
{
    const lensCalibData_t* c = p->calib;
    // When TCA is enabled, model 1 selects poly3 and every other model selects linear.
    if (!c->tca.enabled)
        drawFringe<DIST, tcaNone>(p, lv, ev, level, mode);
    else if (c->tca.model == 1)
        drawFringe<DIST, tcaPoly3>(p, lv, ev, level, mode);
    else
        drawFringe<DIST, tcaLinear>(p, lv, ev, level, mode);
}

// Fills one band: only the chequer when there is no image, otherwise the corrected photo from a
// chosen pyramid level. It then converts the band in place to the monitor profile when colour
// management applies. Only 16-bit pyramids are drawn; any other type is logged and the band is
// left untouched.
void drawThread(_drawThreadParams_t* p)
{
    if (!p || p->yFrom >= p->yTo || !p->canvas)
        return;
    const pyramid_t* img = p->image;
    const bool hasImage = img && img->levelCnt > 0 && img->levels[0].data && img->levels[0].width > 0 &&
                          img->levels[0].height > 0;
    if (hasImage && img->sampleType != pyramidTypeU16) {
        logMessage("%s_%d: Not supported image data type.\n", "drawThread", 1);
        return;
    }
    if (hasImage && p->edges && p->edges->levels[0].data && p->edges->sampleType != pyramidTypeU16) {
        logMessage("%s_%d: Not supported image data type.\n", "drawThread", 2);
        return;
    }
    const int W = p->canvasWidth;
    if (!hasImage) {
        // Only the background: the image has no size to draw.
        for (int y = p->yFrom; y < p->yTo; ++y) {
            uint32_t* row = p->canvas + size_t(y) * size_t(W);
            for (int x = 0; x < W; ++x)
                row[x] = greyPixel(p->background[((x >> p->chequerShift) + (y >> p->chequerShift) + 1) & 1]);
        }
    } else {
        // The coarsest level the zoom allows, as long as it is up to date.
        const double s = p->scale;
        // k0 is the reciprocal of the scale rounded down, at least 1. The level climbs while
        // 2^(level+1) stays at most k0 and that level is up to date. Example: scale 0.3 gives k0 3
        // and level 1.
        const int k0 = std::max(1, int(1.0 / s));
        int level = 0;
        while (level + 1 < img->levelCnt && (1 << (level + 1)) <= k0 && img->levels[level + 1].upToDate &&
               img->levels[level + 1].data)
            ++level;
        bool blend = p->smooth;
        // With level 1 stale while zoomed out, smoothing falls back to corner mode. Without
        // smoothing, nearest is used.
        if (img->levelCnt > 1 && !img->levels[1].upToDate && s < 1.0)
            blend = false;
        const int mode = !p->smooth ? sampleNearest : (blend ? sampleBlend : sampleCorner);
        levelView_t lv;
        lv.data = static_cast<const uint16_t*>(img->levels[level].data);
        lv.w = img->levels[level].width;
        lv.h = img->levels[level].height;
        lv.channels = img->channels > 0 ? img->channels : 3;
        levelView_t ev;
        const pyramid_t* e = p->edges;
        // Edges are used only with a hue table, outside panning, and when their level has the same
        // size as the image level.
        if (p->hueTable && !p->panning && e && level < pyramidTotalLevels(e) && e->levels[level].data &&
            e->levels[level].width == lv.w && e->levels[level].height == lv.h) {
            ev.data = static_cast<const uint16_t*>(e->levels[level].data);
            ev.w = lv.w;
            ev.h = lv.h;
            ev.channels = e->channels > 0 ? e->channels : 1;
        }
        // Without parameters the photo is drawn as it is.
        static const lensCalibData_t neutral;
        // Working on a copy keeps the neutral substitute out of the caller's band record.
        _drawThreadParams_t q = *p;
        if (!q.calib)
            q.calib = &neutral;
        const lensCalibData_t* c = q.calib;
        // With distortion enabled, model 0 selects ptlens, 2 selects poly5, and any other model
        // selects poly3.
        const int model = c->lens.model;
        if (!c->lens.enabled)
            drawTca<distNone>(&q, lv, ev, level, mode);
        else if (model == 0)
            drawTca<distPtlens>(&q, lv, ev, level, mode);
        else if (model == 2)
            drawTca<distPoly5>(&q, lv, ev, level, mode);
        else
            drawTca<distPoly3>(&q, lv, ev, level, mode);
    }
    processingProject* pr = p->project;
    if (pr && pr->colorManagementActive && !pr->sameProfiles && pr->toMonitorBGRA8) {
        uint32_t* first = p->canvas + size_t(p->yFrom) * size_t(W);
        // The band's rows are contiguous, because an RGB32 row of W pixels is exactly W words. One
        // call therefore converts the whole band.
        cmsDoTransform(pr->toMonitorBGRA8, first, first, cmsUInt32Number(W) * cmsUInt32Number(p->yTo - p->yFrom));
    }
}

} // namespace

double lensCorrectionArea::pixelRatio()
{
    // Falls back to 1.0 when no global options exist.
    return globalOptions ? globalOptions->pixelRatio : 1.0;
}

// Both pyramids start empty. The centre cursor is chosen by pixel ratio, each variant with its own
// hotspot. The single-shot timer is started only when idle, so the colour report fires 60 ms after
// a burst of moves begins. resizePending makes the first paint build the canvas.
lensCorrectionArea::lensCorrectionArea(processingProject* project, lensCorrectionWorkspace* workspace)
    : QWidget(nullptr), workspace(workspace), project(project)
{
    initPyramid(&image, false);
    initPyramid(&edges, false);
    const double dpr = pixelRatio();
    if (dpr == 1.0) {
        centerCursor = QCursor(QPixmap(QStringLiteral(":/resources/cursors-new/center-move.png")), 9, 9);
    } else {
        QPixmap pm(QStringLiteral(":/resources/cursors-new/center-move@2x.png"));
        pm.setDevicePixelRatio(2.0);
        centerCursor = QCursor(pm, 10, 10);
    }
    setMouseTracking(true);
    moveTimer = new QTimer(this);
    moveTimer->setSingleShot(true);
    moveTimer->setInterval(60);
    connect(moveTimer, &QTimer::timeout, this, &lensCorrectionArea::moveOnTimer, Qt::DirectConnection);
    resizePending = true;
}

lensCorrectionArea::~lensCorrectionArea()
{
    delete canvas;
}

double lensCorrectionArea::originX() const
{
    // Example: canvas 800, halfWidth 500, scale 0.5, scroll 0 gives 400-250 = 150.
    return std::floor(canvasWidth / 2.0 - halfWidth * scale - scrollX);
}

double lensCorrectionArea::originY() const
{
    return std::floor(canvasHeight / 2.0 - scrollY - halfHeight * scale);
}

// Takes logical widget coordinates, converts them to device pixels, then to image pixels with
// rounding. The outputs are written even when the point lies outside the image. Returns false
// while not ready.
bool lensCorrectionArea::mapToImage(int x, int y, int* ix, int* iy) const
{
    const double dpr = pixelRatio();
    const int px = int((x * dpr - originX()) / scale + 0.5);
    const int py = int((y * dpr - originY()) / scale + 0.5);
    if (ix && iy) {
        *ix = px;
        *iy = py;
    }
    return ready && px >= 0 && py >= 0 && px < image.levels[0].width && py < image.levels[0].height;
}

bool lensCorrectionArea::mapToCanvas(int ix, int iy, int* cx, int* cy) const
{
    // Produces device canvas coordinates, checked against the canvas size.
    const int x = int(ix * scale + 0.5 + originX());
    const int y = int(iy * scale + 0.5 + originY());
    if (cx && cy) {
        *cx = x;
        *cy = y;
    }
    return x >= 0 && y >= 0 && x < canvasWidth && y < canvasHeight;
}

// x and y are device pixels. The hit box extends 10 logical pixels each way from the marker.
bool lensCorrectionArea::isOverCenter(int x, int y) const
{
    const double dpr = pixelRatio();
    const int mx = int(originX() + lcCenterX * scale * image.levels[0].width);
    const int my = int(originY() + lcCenterY * scale * image.levels[0].height);
    return std::abs(x - mx) <= 10 * dpr && std::abs(y - my) <= 10 * dpr;
}

// Runs only after a resize. The canvas is at least 1x1 and carries the pixel ratio, and a quick
// redraw fills it at once.
void lensCorrectionArea::rebuildCanvasIfNeeded()
{
    if (!resizePending)
        return;
    const double dpr = pixelRatio();
    widgetWidth = width();
    widgetHeight = height();
    canvasWidth = int(widgetWidth * dpr);
    canvasHeight = int(widgetHeight * dpr);
    delete canvas;
    canvas = new QImage(std::max(canvasWidth, 1), std::max(canvasHeight, 1), QImage::Format_RGB32);
    canvas->setDevicePixelRatio(dpr);
    resizePending = false;
    redraw(true);
}

void lensCorrectionArea::redraw(bool quick)
{
    // Nothing is drawn until the canvas matches the widget's current size.
    if (!canvas || size() != QSize(widgetWidth, widgetHeight) || canvasWidth <= 0 || canvasHeight <= 0)
        return;
    int32_t gammaTable[256];
    const double g = gamma > 0.0 ? gamma : 1.0;
    // Example: gamma 2.2 and i=128 give 255*0.502^(1/2.2), about 186.
    for (int i = 0; i < 256; ++i)
        gammaTable[i] = int(255.0 * std::pow(i / 255.0, 1.0 / g));

    // The band count is clamped to between 1 and maxStripCount, and stripRange gives each band its
    // rows.
    const int n = std::clamp(getThreadCount(0), 1, maxStripCount);
    std::vector<_drawThreadParams_t> params(static_cast<size_t>(n));
    const int w = image.levels[0].width, h = image.levels[0].height;
    uint32_t* pixels = reinterpret_cast<uint32_t*>(canvas->bits());
    for (int b = 0; b < n; ++b) {
        _drawThreadParams_t& t = params[size_t(b)];
        const stripRange_t range = stripRange(canvasHeight, n, b);
        t.image = &image;
        t.edges = &edges;
        t.project = project;
        t.ready = ready;
        t.canvas = pixels;
        t.halfWidth = halfWidth;
        t.halfHeight = halfHeight;
        t.scrollX = scrollX;
        t.scrollY = scrollY;
        t.scale = scale;
        std::copy(background, background + 3, t.background);
        // A full (not quick) redraw always smooths.
        t.smooth = smooth || !quick;
        t.canvasWidth = canvasWidth;
        t.canvasHeight = canvasHeight;
        t.yFrom = range.start;
        t.yTo = range.end;
        t.calib = calib;
        t.gammaTable = gammaTable;
        t.centerX = int(w * lcCenterX);
        t.centerY = int(h * lcCenterY);
        t.panning = panning;
        t.cropLeft = cropLeft;
        t.cropTop = cropTop;
        t.cropRight = cropRight;
        t.cropBottom = cropBottom;
        t.autoCrop = autoCrop;
        t.hueTable = hueTable;
        t.hueTableStepsPerDegree = hueTableStepsPerDegree;
        t.defringeStrength = defringeStrength;
        // The chequer squares stay the same logical size: 16 device pixels normally, 32 on
        // high-density screens.
        t.chequerShift = pixelRatio() > 1.0 ? 5 : 4;
    }
    runStrips(params.data(), n, &drawThread);

    // The centre marker, in logical coordinates.
    const double dpr = pixelRatio();
    const double s = scale;
    const int cx = int(w * lcCenterX), cy = int(h * lcCenterY);
    const int X = int((int(canvasWidth / 2.0 - halfWidth * s - scrollX) + cx * s) / dpr);
    const int Y = int((int(canvasHeight / 2.0 - scrollY - halfHeight * s) + cy * s) / dpr);
    // The painter works in logical coordinates because the canvas carries the pixel ratio. A white
    // 3-pixel ring over a black 5-pixel ring stays visible on any colour. The cross arms are XORed
    // and leave a 2-pixel gap at the centre.
    QPainter painter(canvas);
    painter.setBrush(Qt::NoBrush);
    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
    painter.setPen(QPen(Qt::black, 5));
    painter.drawEllipse(QRect(X - 15, Y - 15, 30, 30));
    painter.setPen(QPen(Qt::white, 3));
    painter.drawEllipse(QRect(X - 15, Y - 15, 30, 30));
    painter.setRenderHint(QPainter::Antialiasing, false);
    painter.setCompositionMode(QPainter::RasterOp_SourceXorDestination);
    painter.setPen(QPen(Qt::white, 1));
    painter.drawLine(X - 9, Y, X - 2, Y);
    painter.drawLine(X + 2, Y, X + 9, Y);
    painter.drawLine(X, Y - 9, X, Y - 2);
    painter.drawLine(X, Y + 2, X, Y + 9);
}

void lensCorrectionArea::paintEvent(QPaintEvent* event)
{
    (void)event;
    // The canvas is built lazily here, so a resize costs nothing until the next paint.
    rebuildCanvasIfNeeded();
    if (!canvas)
        return;
    QPainter painter(this);
    painter.drawImage(0, 0, *canvas);
}

void lensCorrectionArea::resizeEvent(QResizeEvent* event)
{
    (void)event;
    resizePending = true;
}

// px and py are device pixels. imageX and imageY are rounded to the nearest image pixel, and
// inImage is false while not ready.
void lensCorrectionArea::updateImagePosition(double px, double py)
{
    if (ready) {
        const double s = scale;
        imageX = int((px - originX()) / s + 0.5);
        imageY = int((py - originY()) / s + 0.5);
        inImage = imageX >= 0 && imageY >= 0 && imageX < image.levels[0].width && imageY < image.levels[0].height;
    } else {
        inImage = false;
    }
}

namespace {

// A mouse position to the nearest whole logical pixel, halves upward.
QPoint roundedPosition(const QPointF& p)
{
    return QPoint(int(std::floor(p.x() + 0.5)), int(std::floor(p.y() + 0.5)));
}

} // namespace

// A left press on the centre marker starts a centre drag. Otherwise a left, right or middle press
// starts panning from the recorded position and scroll. Only the right button redraws at once,
// showing the uncorrected photo.
void lensCorrectionArea::mousePressEvent(QMouseEvent* event)
{
    if (!ready)
        return;
    const double dpr = pixelRatio();
    const QPoint pos = roundedPosition(event->localPos());
    const double px = pos.x() * dpr, py = pos.y() * dpr;
    if (event->button() == Qt::LeftButton && isOverCenter(int(px), int(py))) {
        centerDrag = true;
    } else if (event->button() == Qt::LeftButton || event->button() == Qt::RightButton ||
               event->button() == Qt::MiddleButton) {
        pressX = int(px);
        pressY = int(py);
        pressScrollX = scrollX;
        pressScrollY = scrollY;
        panning = true;
        if (event->button() == Qt::RightButton) {
            // The uncorrected photo for comparison, as long as the button is held.
            redraw(false);
            repaint();
            setCursor(Qt::OpenHandCursor);
        }
    } else {
        return;
    }
    // Pending repaints are flushed without taking in further user input.
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
}

void lensCorrectionArea::mouseMoveEvent(QMouseEvent* event)
{
    const double dpr = pixelRatio();
    const QPoint pos = roundedPosition(event->localPos());
    const double px = pos.x() * dpr, py = pos.y() * dpr;
    updateImagePosition(px, py);
    if (inImage && panning)
        setCursor(Qt::OpenHandCursor);
    else if (centerDrag)
        setCursor(Qt::BlankCursor);
    else if (ready && isOverCenter(int(px), int(py)))
        setCursor(centerCursor);
    else
        setCursor(Qt::ArrowCursor);
    if (panning) {
        // The new scroll is the press scroll plus how far the pointer moved from the press point.
        // Example: dragging 10 device pixels right lowers scrollX by 10, which moves the image
        // right.
        emit offsetsChanged(int(pressX + pressScrollX - px), int(pressY + pressScrollY - py));
    } else if (centerDrag) {
        const int w = image.levels[0].width, h = image.levels[0].height;
        if (w > 0 && h > 0)
            emit LCcenterMoved(double(imageX) / w, double(imageY) / h);
    } else {
        // Logical positions are kept for moveOnTimer, which scales them by the pixel ratio itself.
        lastMouseX = pos.x();
        lastMouseY = pos.y();
        if (!moveTimer->isActive())
            moveTimer->start();
    }
}

// Reads the canvas pixel as displayed, after gamma and any monitor transform. The luminance
// weights sum to 1, so white gives l = 1.0.
void lensCorrectionArea::moveOnTimer()
{
    if (inImage && canvas) {
        const double dpr = pixelRatio();
        const int x = std::clamp(int(lastMouseX * dpr), 0, canvas->width() - 1);
        const int y = std::clamp(int(lastMouseY * dpr), 0, canvas->height() - 1);
        const QRgb c = canvas->pixel(x, y);
        const double r = qRed(c), g = qGreen(c), b = qBlue(c);
        rgblDouble_t v;
        v.r = r / 255.0;
        v.g = g / 255.0;
        v.b = b / 255.0;
        v.l = (0.3086 * r + 0.6094 * g + 0.0820 * b) / 255.0;
        emit mouseMoved(true, v);
    } else {
        emit mouseMoved(false, rgblDouble_t{0.0, 0.0, 0.0, 0.0});
    }
}

void lensCorrectionArea::mouseReleaseEvent(QMouseEvent* event)
{
    (void)event;
    // Ending a pan triggers a full smooth redraw with correction. clicked is emitted for every
    // release.
    if (centerDrag) {
        centerDrag = false;
        setCursor(Qt::ArrowCursor);
    }
    if (panning) {
        panning = false;
        redraw(false);
        repaint();
        setCursor(Qt::ArrowCursor);
    }
    emit clicked();
}

void lensCorrectionArea::mouseDoubleClickEvent(QMouseEvent* event)
{
    (void)event;
    // Uses the image position from the last move.
    if (inImage)
        emit dblClick(imageX, imageY);
}

void lensCorrectionArea::wheelEvent(QWheelEvent* event)
{
    if (workspace)
        workspace->zoomAnchor = true;
    const double dpr = pixelRatio();
    const QPointF pf = event->position();
    if (ready) {
        // Truncated toward zero here, unlike a move.
        updateImagePosition(int(pf.x()) * dpr, int(pf.y()) * dpr);
    }
    const QPoint angle = event->angleDelta();
    const bool vertical = angle.y() != 0;
    const int d = vertical ? angle.y() : angle.x();
    // Every event counts as plus or minus 4, whatever its size. The horizontal delta is used only
    // when there is no vertical one.
    if (d != 0)
        emit wheelChanged(4 * d / std::abs(d), roundedPosition(pf), vertical ? Qt::Vertical : Qt::Horizontal);
}

void lensCorrectionArea::leaveEvent(QEvent* event)
{
    (void)event;
    // Leaving clears the position, so a later double click reports nothing.
    inImage = false;
    emit mouseMoved(false, rgblDouble_t{0.0, 0.0, 0.0, 0.0});
}
