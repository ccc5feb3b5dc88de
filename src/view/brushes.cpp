/*
 * Builds the brushes' footprints (square byte tables of stamp weights), their ring cursors and
 * style icons, and the colour-similarity weight of the intelligent mode, then paints strokes with
 * them. forStamps cuts a stroke segment into stamp centres. The columns of each stamp's footprint
 * are split into strips that runStrips hands to the thread pool, and forRows splits whole-image
 * passes by rows. The healing stroke blends source pixels of the HDR image and its work planes, at
 * full resolution and at the view's pyramid level. The mask stroke and the fill and gradient
 * passes write byte masks of the current layer. makeFootprints rebuilds the footprints from size,
 * style and scale, and the strokes read them as they stand.
 */
#include "view/brushes.h"

#include <QPainter>
#include <QPen>

#include <algorithm>
#include <cmath>
#include <array>
#include <cstdlib>
#include <functional>
#include <cstring>
#include <vector>

#include "app/log.h"
#include "core/project.h"
#include "core/strips.h"
#include "core/threadcount.h"
#include "view/viewrender.h"
#include "view/mainimagearea.h"
#include "widgets/uimetrics.h"

using namespace mainView;

namespace {

QPixmap resourcePixmap(const QString& name)
{
    return QPixmap(name);
}

// With a screen ratio other than 1 the "@2x" picture is used, with device ratio 2 and hot spot
// hot2x; otherwise the ".png" one is used with hot. Each hot spot takes the same value on both
// axes.
QCursor resourceCursor(const QString& base, int hot, int hot2x)
{
    const bool hiDpi = screenPixelRatio() != 1.0;
    QPixmap pm(hiDpi ? base + QStringLiteral("@2x.png") : base + QStringLiteral(".png"));
    if (hiDpi) {
        pm.setDevicePixelRatio(2.0);
        return QCursor(pm, hot2x, hot2x);
    }
    return QCursor(pm, hot, hot);
}

// The transparent picture of a brush ring of diameter d (logical pixels),
// S = d + 8 on a side, drawn for the screen's ratio. shape 0 round, 1 square;
// inner is the inner ring's diameter (or side) when d > 20.
QPixmap ringPicture(int d, double inner, bool square)
{
    const double pr = screenPixelRatio();
    const int S = d + 8;
    QPixmap pm(int(S * pr), int(S * pr));
    pm.setDevicePixelRatio(pr);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    // The outer ring is inset by 4 pixels in the picture: for d = 30, S = 38 and the ring fills
    // (4, 4, 30, 30), with the inner one centred at (19, 19).
    const QRectF outer(4, 4, d, d);
    const QRectF in(S / 2.0 - inner / 2.0, S / 2.0 - inner / 2.0, inner, inner);
    // A solid white 2-pixel pass is drawn first and a dotted black 1-pixel pass on top of it, so
    // the ring shows on both light and dark image content.
    for (int pass = 0; pass < 2; ++pass) {
        QPen pen(pass == 0 ? QColor(255, 255, 255, 225) : QColor(0, 0, 0, 200), pass == 0 ? 2.0 : 1.0,
                 pass == 0 ? Qt::SolidLine : Qt::DotLine);
        p.setPen(pen);
        p.setBrush(Qt::NoBrush);
        if (square) {
            p.drawRoundedRect(outer, d / 10.0, d / 10.0);
            if (d > 20)
                p.drawRoundedRect(in, d / 10.0, d / 10.0);
        } else {
            p.drawEllipse(outer);
            if (d > 20)
                p.drawEllipse(in);
        }
    }
    // Above 20 pixels a 10-pixel cross marks the centre: a white line over a wider black one.
    if (d > 20) {
        const QPointF c(S / 2.0, S / 2.0);
        p.setPen(QPen(Qt::black, 3));
        p.drawLine(c - QPointF(5, 0), c + QPointF(5, 0));
        p.drawLine(c - QPointF(0, 5), c + QPointF(0, 5));
        p.setPen(QPen(Qt::white, 1));
        p.drawLine(c - QPointF(5, 0), c + QPointF(5, 0));
        p.drawLine(c - QPointF(0, 5), c + QPointF(0, 5));
    }
    return pm;
}

QPixmap withBadge(const QPixmap& ring, const QPixmap& badge, int S)
{
    QPixmap pm = ring;
    QPainter p(&pm);
    // The badge is 16 pixels on a side on a high-ratio screen and 12 otherwise. It sits just below
    // and right of the centre, in the ring picture's logical coordinates.
    const int side = screenPixelRatio() != 1.0 ? 16 : 12;
    p.drawPixmap(QRect(S / 2 + 3, S / 2 + 3, side, side), badge);
    return pm;
}

// Radius of a footprint at a zoom scale: the brush keeps its size on screen.
int fullRadius(int size, double scale)
{
    // A scale that is zero, negative or NaN leaves size unchanged. Otherwise size 20 at scale 0.5
    // gives radius 40; the result is rounded and never negative.
    if (!(scale > 0.0))
        return size;
    return std::max(0, int(size / scale + 0.5));
}

// Fills a footprint of radius R: a flat core of c/8 pixels, then a Gaussian
// of deviation sR, read from a table of 8R + 1 entries whose last is 0.
void buildFootprint(brushFootprint_t* f, int R, int c, double sigma, bool square)
{
    // The previous table is freed, so a footprint struct can be rebuilt in place. On allocation
    // failure it ends with null weights and zero radius and diameter, which the stroke painters
    // refuse.
    std::free(f->weights);
    R = std::max(R, 0);
    f->radius = R;
    f->diameter = 2 * R + 1;
    const int D = f->diameter;
    f->weights = static_cast<uint8_t*>(std::malloc(size_t(D) * D));
    if (!f->weights) {
        f->radius = 0;
        f->diameter = 0;
        return;
    }
    // Radius 0 is a single full-weight pixel.
    if (R == 0) {
        f->weights[0] = 255;
        return;
    }
    // Table index j is eight times the distance in pixels, so c and the Gaussian work in eighths
    // of a pixel. exp(-(j-c)²/(128 sR²)) equals exp(-((j-c)/8)²/(2 sR²)), a deviation of sR
    // pixels, and with sR = 0 everything outside the core is 0. Example: R = 10 and c = 40 give
    // full weight out to 5 pixels.
    const int n = 8 * R;
    std::vector<double> table(size_t(n) + 1);
    const double sR = sigma * R;
    for (int j = 0; j <= n; ++j) {
        if (j <= c)
            table[j] = 1.0;
        else
            table[j] = sR > 0.0 ? std::exp(-double(j - c) * (j - c) / 128.0 / (sR * sR)) : 0.0;
    }
    // Distances of R or more are clamped to index n and get 0, which blanks the grid's corners
    // outside the round shape.
    table[n] = 0.0;
    for (int dy = -R; dy <= R; ++dy) {
        for (int dx = -R; dx <= R; ++dx) {
            double d;
            if (square) {
                // The square shape measures distance as R·(a¹⁰ + b¹⁰)^0.15, with the offsets
                // scaled to the radius. An edge midpoint (a = 1, b = 0) lies at R and a corner (a
                // = b = 1) at about 1.11 R, so the corners fall outside and the square comes out
                // rounded.
                const double a = double(dx) / R, b = double(dy) / R;
                const double a2 = a * a, b2 = b * b;
                const double sum = a2 * a2 * a2 * a2 * a2 + b2 * b2 * b2 * b2 * b2;
                d = R * std::pow(std::sqrt(sum), 0.3);
            } else {
                d = std::sqrt(double(dx) * dx + double(dy) * dy);
            }
            const int idx = std::min(int(8.0 * d + 0.5), n);
            // Weights are truncated into 0 to 255.
            f->weights[size_t(dy + R) * D + (dx + R)] = uint8_t(std::min(255, int(table[idx] * 255.0)));
        }
    }
}

void maskFootprint(brushFootprint_t* f, int R, const maskBrushStyle_t& st)
{
    // The core is hardness·R pixels (hardness·8R eighths), and the falloff is the Gaussian's
    // deviation as a share of R.
    buildFootprint(f, R, int(st.hardness * 8 * R), st.falloff, st.square);
}

void healingFootprint(brushFootprint_t* f, int R, double smoothness)
{
    // The core is 0.95·R·(1 − smoothness) pixels and the deviation 0.25·smoothness·R; smoothness 0
    // gives a hard disk of 0.95 R.
    buildFootprint(f, R, int(R * 7.6 * (1.0 - smoothness)), 0.25 * smoothness, false);
}

} // namespace

// --- healing brush

healingBrush::healingBrush(processingProject* p, mainImageArea* c) : project(p), canvas(c)
{
    // The pictures are loaded before makeCursors, which draws them onto the ring as badges.
    denyPixmap = resourcePixmap(QStringLiteral(":/resources/deny.png"));
    stampPixmap = resourcePixmap(QStringLiteral(":/resources/stamp.png"));
    makeCursors();
}

healingBrush::~healingBrush()
{
    freeStrokeMask();
    std::free(fullFootprint.weights);
    std::free(levelFootprint.weights);
}

void healingBrush::makeFootprints(double scale)
{
    // The full footprint covers size screen pixels at the image's full resolution. The level one
    // is for pyramid level k, where each pixel spans 2^k full ones. Example: size 20 at scale 0.25
    // with k = 2 gives radii 80 and 20.
    healingFootprint(&fullFootprint, fullRadius(size, scale), smoothness);
    const int k = canvas ? viewLevelFor(&canvas->shownImage, scale) : 0;
    healingFootprint(&levelFootprint, fullRadius(size, scale * double(1 << k)), smoothness);
}

void healingBrush::makeCursors()
{
    const double dpr = renderPixelRatio();
    // size is in render pixels: the ring's diameter in logical pixels is 2·size/dpr, at least 2.
    // The inner ring shrinks as smoothness grows and vanishes at 1.
    const int d = std::max(2, int(2 * size / dpr));
    const int S = d + 8;
    const QPixmap ring = ringPicture(d, (0.97 - 0.97 * smoothness) * d, false);
    brushCursor = QCursor(ring, S / 2, S / 2);
    setSourceCursor = QCursor(withBadge(ring, stampPixmap, S), S / 2, S / 2);
    noSourceCursor = QCursor(withBadge(ring, denyPixmap, S), S / 2, S / 2);
    // The source marker is the ring with every pixel at half its alpha, keeping the ring's device
    // ratio.
    QImage half = ring.toImage().convertToFormat(QImage::Format_ARGB32);
    for (int y = 0; y < half.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(half.scanLine(y));
        for (int x = 0; x < half.width(); ++x)
            line[x] = qRgba(qRed(line[x]), qGreen(line[x]), qBlue(line[x]), qAlpha(line[x]) / 2);
    }
    sourceMarker = QPixmap::fromImage(half);
    sourceMarker.setDevicePixelRatio(ring.devicePixelRatio());
}

bool healingBrush::allocStrokeMask()
{
    freeStrokeMask();
    if (!project || project->width <= 0 || project->height <= 0)
        return false;
    // One zeroed byte per full-resolution pixel; the healing painter sets a byte to 255 where it
    // changed a pixel.
    paintedMask = static_cast<uint8_t*>(std::calloc(size_t(project->width) * project->height, 1));
    if (!paintedMask) {
        logMessage("%s: failed to allocate memory\n", "allocStrokeMask");
        return false;
    }
    return true;
}

void healingBrush::freeStrokeMask()
{
    std::free(paintedMask);
    paintedMask = nullptr;
}

// --- mask brush

maskBrush::maskBrush(processingProject* p, mainImageArea* c) : project(p), canvas(c)
{
    const double dpr = renderPixelRatio();
    const int sizes[4] = {56, 40, 22, 8};
    // There are 32 styles, and style index = 4·g + size slot. Groups 0–3 are round and 4–7 square;
    // within each set of four, hardness runs 0.8, 0.6, 0.4, 0.2 and falloff runs 0.06 to 0.24.
    // Sizes are scaled to render pixels, so index 2 below is round, size 22, hardness 0.8.
    for (int g = 0; g < 8; ++g) {
        for (int sz : sizes) {
            maskBrushStyle_t s;
            s.size = int(sz * dpr);
            s.hardness = 0.8 - 0.2 * (g % 4);
            s.falloff = 0.06 * ((g % 4) + 1);
            s.square = g >= 4;
            styles.append(s);
        }
    }
    bucketCursor = resourceCursor(QStringLiteral(":/resources/cursors-new/bucket"), 28, 28);
    bucketEraserCursor = resourceCursor(QStringLiteral(":/resources/cursors-new/bucket-eraser"), 28, 28);
    gradientCursor = resourceCursor(QStringLiteral(":/resources/cursors-new/gradient"), 9, 10);
    // The eraser badge is loaded before setStyle, whose eraser cursor draws it.
    eraserBadge = resourcePixmap(QStringLiteral(":/resources/eraserModifier.png"));
    setStyle(2, 1.0);
}

maskBrush::~maskBrush()
{
    std::free(fullFootprint.weights);
    std::free(viewFootprint.weights);
}

void maskBrush::makeFootprints()
{
    // The view footprint uses the style's size as it is, while the full one divides it by
    // brushScale; setScale changes that scale and rebuilds both.
    maskFootprint(&fullFootprint, fullRadius(style.size, brushScale), style);
    maskFootprint(&viewFootprint, style.size, style);
}

void maskBrush::setStyle(int index, double op)
{
    // An out-of-range index leaves style, footprints and cursors as they were.
    if (index < 0 || index >= styles.size())
        return;
    style = styles.at(index);
    makeFootprints();
    opacity = op;
    brushCursor = makeCursor(false);
    eraserCursor = makeCursor(true);
    // The canvas takes the new cursor only while it is in layers mode with mask painting on.
    if (canvas && canvas->layersMode && canvas->maskPaintingEnabled)
        canvas->setCursor(brushCursor);
}

void maskBrush::setScale(double scale)
{
    brushScale = scale;
    makeFootprints();
}

QCursor maskBrush::makeCursor(bool eraser)
{
    const double dpr = renderPixelRatio();
    const int d = std::max(2, int(2 * style.size / dpr));
    const int S = d + 8;
    // The inner ring marks the hardness. It is hardness·d for a round brush and (1 − (1 −
    // hardness)^1.3)·d for a square one, so hardness 0.8 gives about 0.88 d.
    const double inner = style.square ? (1.0 - std::pow(1.0 - style.hardness, 1.3)) * d : style.hardness * d;
    QPixmap ring = ringPicture(d, inner, style.square);
    if (eraser)
        ring = withBadge(ring, eraserBadge, S);
    return QCursor(ring, S / 2, S / 2);
}

QIcon maskBrush::styleIcon(int index)
{
    if (index < 0 || index >= styles.size())
        return QIcon();
    const double dpr = renderPixelRatio();
    const maskBrushStyle_t& st = styles.at(index);
    const int s = int(32 * dpr);
    // The icon radius scales the style's size so that 60 render pixels fill the 32-pixel icon.
    // Size 56 at ratio 1 gives r = 15·56/60 = 14, a 29-pixel footprint; a footprint wider than the
    // icon shows a plus instead.
    const int r = int((s / 2.0 - 1) * st.size / (dpr * 60));
    if (2 * r + 1 > s)
        return QIcon(QStringLiteral(":/resources/plus.png"));
    brushFootprint_t fp;
    maskFootprint(&fp, r, st);
    if (!fp.weights)
        return QIcon();
    // The square root of the brush opacity dims the normal and disabled pictures, so a low opacity
    // stays visible.
    const double a = std::sqrt(opacity);
    const int off = (s - fp.diameter) / 2;
    QIcon icon;
    // Normal white, disabled white at 0.3, active and selected dark at full alpha.
    const int rgb[3] = {255, 255, 30};
    const double alphaScale[3] = {a, 0.3 * a, 1.0};
    const QIcon::Mode modes[3] = {QIcon::Normal, QIcon::Disabled, QIcon::Active};
    for (int m = 0; m < 3; ++m) {
        QImage img(s, s, QImage::Format_ARGB32);
        img.fill(Qt::transparent);
        for (int y = 0; y < fp.diameter; ++y) {
            auto* line = reinterpret_cast<QRgb*>(img.scanLine(y + off));
            for (int x = 0; x < fp.diameter; ++x) {
                const int al = std::clamp(int(fp.weights[size_t(y) * fp.diameter + x] * alphaScale[m]), 0, 255);
                line[x + off] = qRgba(rgb[m], rgb[m], rgb[m], al);
            }
        }
        const QPixmap pm = QPixmap::fromImage(img);
        icon.addPixmap(pm, modes[m]);
        // The dark active picture also serves the Selected mode.
        if (modes[m] == QIcon::Active)
            icon.addPixmap(pm, QIcon::Selected);
    }
    std::free(fp.weights);
    return icon;
}

// --- intelligent weights

intelligentReference_t::intelligentReference_t(rgblDouble_t ref, int exp) : exponent(exp)
{
    // In single precision like the pixels', so equal colours weigh exactly 1.
    const float r = float(std::max(ref.r, 0.0)), g = float(std::max(ref.g, 0.0)), b = float(std::max(ref.b, 0.0));
    // sr, sg, sb and smean are the square roots of the reference's channels and of their mean,
    // which weight compares with the pixel's own.
    sr = std::sqrt(r);
    sg = std::sqrt(g);
    sb = std::sqrt(b);
    smean = std::sqrt((r + g + b) / 3.0f);
}

double intelligentReference_t::weight(const float* px) const
{
    // Negative channels (HDR noise) count as 0, so no root turns NaN.
    const float r = std::max(px[0], 0.0f), g = std::max(px[1], 0.0f), b = std::max(px[2], 0.0f);
    // The smallest similarity is 1 minus the largest root difference.
    double d = std::fabs(sr - double(std::sqrt(r)));
    d = std::max(d, std::fabs(sg - double(std::sqrt(g))));
    d = std::max(d, std::fabs(sb - double(std::sqrt(b))));
    d = std::max(d, std::fabs(smean - double(std::sqrt((r + g + b) / 3.0f))));
    const double m = std::clamp(1.0 - d, 0.0, 1.0);
    // base maps similarity 1 to 1 and 0.3 to 0, linearly. It is multiplied exponent times, so
    // exponent 0 weighs every pixel 1. Example: m = 0.86 gives base 0.8, and exponent 2 then gives
    // 0.64.
    const double base = m * (10.0 / 7.0) - 3.0 / 7.0;
    double w = 1.0;
    for (int i = 0; i < exponent; ++i)
        w *= base;
    return std::clamp(w, 0.0, 1.0);
}

double intelligentWeight(rgblDouble_t reference, const float* pixel, int exponent)
{
    // Builds the roots anew on each call; the passes below build one reference and reuse it for
    // every pixel.
    return intelligentReference_t(reference, exponent).weight(pixel);
}

namespace {

// Row strips of a whole-image pass on the pool.
struct rowPass_t {
    int y0 = 0;
    int y1 = 0;
    std::function<void(int, int)>* body = nullptr;
};

void runRowPass(rowPass_t* p)
{
    (*p->body)(p->y0, p->y1);
}

void forRows(int height, const std::function<void(int, int)>& fn)
{
    // One copy of the callable is shared by all strips through a pointer.
    std::function<void(int, int)> body = fn;
    // Rows are split by stripRange into one strip per thread, between 1 and maxStripCount strips.
    const int n = std::clamp(getThreadCount(0), 1, maxStripCount);
    rowPass_t params[maxStripCount];
    for (int k = 0; k < n; ++k) {
        const stripRange_t r = stripRange(height, n, k);
        params[k].y0 = r.start;
        params[k].y1 = r.end;
        params[k].body = &body;
    }
    runStrips(params, n, runRowPass);
}

// Stamp centres along a segment: along the longer axis from the smaller to the
// larger coordinate in steps, the other axis interpolated from that end.
template <typename F>
void forStamps(QPoint from, QPoint to, int step, F stamp)
{
    step = std::max(step, 1);
    // Example: (0, 0) to (10, 3) with step 4 stamps x = 0, 4, 8 at y = 0, 1, 2; the far end is
    // stamped only when the length is a multiple of the step. Equal end points take the first
    // branch and stamp once. The second branch runs only when dy is non-zero, so its slope never
    // divides by zero.
    const int dx = to.x() - from.x(), dy = to.y() - from.y();
    if (std::abs(dx) >= std::abs(dy)) {
        const QPoint a = from.x() <= to.x() ? from : to;
        const QPoint b = from.x() <= to.x() ? to : from;
        const double slope = b.x() == a.x() ? 1.0 : double(b.y() - a.y()) / (b.x() - a.x());
        for (int x = a.x(); x <= b.x(); x += step)
            stamp(QPoint(x, int(a.y() + (x - a.x()) * slope)));
    } else {
        const QPoint a = from.y() <= to.y() ? from : to;
        const QPoint b = from.y() <= to.y() ? to : from;
        const double slope = double(b.x() - a.x()) / (b.y() - a.y());
        for (int y = a.y(); y <= b.y(); y += step)
            stamp(QPoint(int(a.x() + (y - a.y()) * slope), y));
    }
}

// Footprints narrower than this are stamped inline; wider ones in column
// strips. Plain mask stamps are cheap per pixel: the pool's hand-off costs
// more than it saves below the larger width.
constexpr int inlineStampDiameter = 64;
constexpr int inlinePlainStampDiameter = 256;

int stampStrips(int diameter, bool cheap = false)
{
    // Example: a 128-pixel footprint is split into up to 8 strips (at most one per 16 columns),
    // while a 200-pixel plain footprint stays inline.
    if (diameter < (cheap ? inlinePlainStampDiameter : inlineStampDiameter))
        return 1;
    return std::clamp(std::min(getThreadCount(0), diameter / 16), 1, maxStripCount);
}

} // namespace

void maskBrush::fillMask(bool erase, bool noIntelligent, rgblDouble_t reference)
{
    if (!project)
        return;
    const int cur = project->currentLayer;
    // Layer index 0 and any index past the layers are refused.
    if (cur <= 0 || cur >= projectLayerCount)
        return;
    pyramidLevel_t& lv = project->layerMasks[cur].levels[0];
    auto* mask = static_cast<uint8_t*>(lv.data);
    if (!mask || lv.width <= 0 || lv.height <= 0)
        return;
    const int W = lv.width;
    const size_t n = size_t(W) * lv.height;
    const auto* hdr = static_cast<const float*>(project->hdrImage.levels[0].data);
    // Without the intelligent mode, an HDR image, or an HDR image of the mask's width, the whole
    // mask is set to 255 or cleared.
    if (!intelligent || noIntelligent || !hdr || project->hdrImage.levels[0].width != W) {
        std::memset(mask, erase ? 0 : 255, n);
        return;
    }
    const intelligentReference_t ref(reference, intelligentExponent);
    forRows(lv.height, [&](int y0, int y1) {
        for (int y = y0; y < y1; ++y) {
            uint8_t* m = mask + size_t(y) * W;
            const float* h = hdr + size_t(y) * W * 3;
            for (int x = 0; x < W; ++x) {
                const int w = int(ref.weight(h + 3 * x) * 255.0);
                // Filling raises each pixel to at least its weight; erasing lowers it by the
                // weight, never below 0.
                m[x] = erase ? uint8_t(std::max(0, m[x] - w)) : uint8_t(std::max(int(m[x]), w));
            }
        }
    });
}

namespace {

// The gradient's line, set up once per pass: the projection of a pixel on it
// is 0 at the end and 1 at the start.
struct gradientLine_t {
    // t is where along the line the value reaches 0.5. Below it the value rises as p·0.5/t, and
    // above it the value follows the line through (t, 0.5) and (1, 1). With t = 0.25, p = 0.125
    // gives 0.25 and p = 0.625 gives 0.75.
    gradientLine_t(double ex, double ey, double sx, double sy, double t)
        : ex(ex), ey(ey), t(t), slopeLow(0.5 / t), slopeHigh(0.5 / (1.0 - t)), offsetHigh(1.0 - 0.5 / (1.0 - t))
    {
        const double G2 = (sx - ex) * (sx - ex) + (sy - ey) * (sy - ey);
        valid = G2 > 0.0;
        // Dividing the direction by the squared length makes the dot product the projection as a
        // share of the line's length; a zero-length line gives 0 everywhere.
        kx = valid ? (sx - ex) / G2 : 0.0;
        ky = valid ? (sy - ey) / G2 : 0.0;
    }
    // Beyond the end (dS > G and dS > dE) is p < 0, beyond the start p > 1,
    // and between them u = dE / G = p.
    double value(double px, double py) const
    {
        if (!valid)
            return 0.0;
        const double p = (px - ex) * kx + (py - ey) * ky;
        if (p < 0.0)
            return 0.0;
        if (p > 1.0)
            return 1.0;
        return p < t ? p * slopeLow : p * slopeHigh + offsetHigh;
    }
    double ex, ey, t, slopeLow, slopeHigh, offsetHigh;
    double kx = 0.0, ky = 0.0;
    bool valid = false;
};

} // namespace

double gradientValue(double px, double py, double ex, double ey, double sx, double sy, double t)
{
    return gradientLine_t(ex, ey, sx, sy, t).value(px, py);
}

void maskBrush::drawGradient(bool viewMode, QPoint end, QPoint start, bool noIntelligent, double t,
                             rgblDouble_t reference)
{
    if (!project)
        return;
    const int cur = project->currentLayer;
    if (cur <= 0 || cur >= projectLayerCount || !project->layerViewMask[cur])
        return;
    // Keeping t strictly inside (0, 1) keeps both slopes finite.
    if (t <= 0.0)
        t = 0.01;
    if (t >= 1.0)
        t = 0.99;
    const bool smart = intelligent && !noIntelligent;
    const intelligentReference_t ref(reference, intelligentExponent);
    if (viewMode) {
        // In view mode the gradient is added to the saved backup buffer and written into the view
        // mask, so each new drag redraws from the same base instead of piling up. The
        // full-resolution pass below adds onto the mask itself.
        uint8_t* vm = project->layerViewMask[cur];
        const auto* backup = static_cast<const uint8_t*>(project->viewExtraBuffers[0]);
        const auto* hdr = static_cast<const float*>(project->viewBuffers[2]);
        const int W = project->viewRowWidth, H = project->viewRows;
        if (!backup || W <= 0 || H <= 0 || !canvas)
            return;
        // The end points in view-buffer pixels, as the strokes map them.
        int bex = 0, bey = 0, bsx = 0, bsy = 0;
        canvas->imageToViewBuffer(end.x(), end.y(), &bex, &bey);
        canvas->imageToViewBuffer(start.x(), start.y(), &bsx, &bsy);
        const gradientLine_t line(bex, bey, bsx, bsy, t);
        forRows(H, [&](int y0, int y1) {
            for (int y = y0; y < y1; ++y) {
                for (int x = 0; x < W; ++x) {
                    const size_t i = size_t(y) * W + x;
                    double J = line.value(x, y);
                    // In smart mode a missing HDR view buffer weighs every pixel 0, so nothing is
                    // added.
                    if (smart && J > 0.0)
                        J *= hdr ? ref.weight(hdr + 3 * i) : 0.0;
                    // J·255 is added to the base and capped at 255.
                    vm[i] = uint8_t(std::min(255, int(J * 255.0 + backup[i])));
                }
            }
        });
        return;
    }
    pyramidLevel_t& lv = project->layerMasks[cur].levels[0];
    auto* mask = static_cast<uint8_t*>(lv.data);
    if (!mask || lv.width <= 0 || lv.height <= 0)
        return;
    const int W = lv.width;
    const auto* hdr = static_cast<const float*>(project->hdrImage.levels[0].data);
    const gradientLine_t line(end.x(), end.y(), start.x(), start.y(), t);
    // Smart weights need the HDR image at the mask's width and at least its height; otherwise
    // smart mode adds nothing.
    const bool hdrFits = hdr && project->hdrImage.levels[0].width == W && project->hdrImage.levels[0].height >= lv.height;
    forRows(lv.height, [&](int y0, int y1) {
        for (int y = y0; y < y1; ++y) {
            uint8_t* m = mask + size_t(y) * W;
            for (int x = 0; x < W; ++x) {
                double J = line.value(x, y);
                if (smart && J > 0.0)
                    J *= hdrFits ? ref.weight(hdr + (size_t(y) * W + x) * 3) : 0.0;
                m[x] = uint8_t(std::min(255, int(J * 255.0 + m[x])));
            }
        }
    });
}

// --- healing stroke

namespace HEALING {

// One pyramid level: the HDR image with three floats per pixel and up to six work planes of the
// same size, null when missing or of another size. Plane 5 holds int16 values and the rest uint16.
struct healLevel_t {
    float* hdr = nullptr;
    void* planes[6] = {};
    bool signedPlane[6] = {};
    int width = 0;
    int height = 0;
};

struct _drawPattern_threadParams_t {
    const healLevel_t* level = nullptr;
    const brushFootprint_t* fp = nullptr;
    uint8_t* painted = nullptr;
    QPoint target;
    QPoint source;
    int col0 = 0;
    int col1 = 0;
    int mode = 0; // 0 clone, 1 measure, 2 apply
    double o = 1.0;
    double gain[3] = {1.0, 1.0, 1.0};
    double sumS[3] = {};
    double sumT[3] = {};
    double sumW = 0.0;
};

// One strip of a stamp: all rows of its columns.
void drawPattern(_drawPattern_threadParams_t* p)
{
    const healLevel_t& L = *p->level;
    const int R = p->fp->radius, D = p->fp->diameter;
    for (int row = 0; row < D; ++row) {
        const int ty = p->target.y() + row - R, sy = p->source.y() + row - R;
        if (ty < 0 || sy < 0 || ty >= L.height || sy >= L.height)
            continue;
        for (int i = p->col0; i < p->col1; ++i) {
            const int tx = p->target.x() + i - R, sx = p->source.x() + i - R;
            if (tx < 0 || sx < 0 || tx >= L.width || sx >= L.width)
                continue;
            // t is the footprint weight times the pass opacity o, from 0 to 1.
            const double t = p->fp->weights[size_t(row) * D + i] / 255.0 * p->o;
            const size_t ti = size_t(ty) * L.width + tx, si = size_t(sy) * L.width + sx;
            float* T = L.hdr + 3 * ti;
            const float* S = L.hdr + 3 * si;
            // Mode 1 only sums source and target colours weighted by t, leaving pixels, planes and
            // the painted mask untouched.
            if (p->mode == 1) {
                for (int c = 0; c < 3; ++c) {
                    p->sumS[c] += t * S[c];
                    p->sumT[c] += t * T[c];
                }
                p->sumW += t;
                continue;
            }
            // Mode 0 blends the source colour in by t; mode 2 first scales it by the measured gain
            // and caps the result at 1.
            for (int c = 0; c < 3; ++c) {
                if (p->mode == 0)
                    T[c] = float(S[c] * t + T[c] * (1.0 - t));
                else
                    T[c] = float(std::min(1.0, S[c] * t * p->gain[c] + T[c] * (1.0 - t)));
            }
            // The work planes are blended from the same source pixel, so they stay in step with
            // the HDR colours.
            for (int k = 0; k < 6; ++k) {
                if (!L.planes[k])
                    continue;
                if (L.signedPlane[k]) {
                    auto* q = static_cast<int16_t*>(L.planes[k]);
                    q[ti] = int16_t(int(t * q[si] + (1.0 - t) * q[ti]));
                } else {
                    auto* q = static_cast<uint16_t*>(L.planes[k]);
                    q[ti] = uint16_t(int(t * q[si] + (1.0 - t) * q[ti]));
                }
            }
            if (p->painted)
                p->painted[ti] = 255;
        }
    }
}

bool healLevelOf(processingProject* pr, int k, healLevel_t* out)
{
    pyramid_t* planes[6] = {&pr->lumMask, &pr->contrastWork[0], &pr->contrastWork[1], &pr->contrastWork[2],
                            &pr->luminance16, &pr->contrastDetail};
    if (k < 0 || k >= pyramidTotalLevels(&pr->hdrImage) || !pr->hdrImage.levels[k].data)
        return false;
    out->hdr = static_cast<float*>(pr->hdrImage.levels[k].data);
    out->width = pr->hdrImage.levels[k].width;
    out->height = pr->hdrImage.levels[k].height;
    for (int i = 0; i < 6; ++i) {
        const pyramidLevel_t& lv = planes[i]->levels[k];
        const bool fits = k < pyramidTotalLevels(planes[i]) && lv.data && lv.width == out->width &&
                          lv.height == out->height;
        // A plane is used only if it has a level k of the HDR level's size.
        out->planes[i] = fits ? lv.data : nullptr;
        out->signedPlane[i] = i == 5;
    }
    return out->width > 0 && out->height > 0;
}

void healPass(healingBrush* b, const healLevel_t& L, const brushFootprint_t* fp, uint8_t* painted, QPoint offset,
              QPoint from, QPoint to)
{
    if (!fp->weights || fp->diameter <= 0)
        return;
    // The opacity is lifted, then cubed: opacity 1 gives 1, 0.5 gives about 0.17 and 0 gives
    // 0.001.
    const double o = std::min(1.0, std::pow(0.9 * b->opacity + 0.1, 3.0));
    int step = std::max(1, fp->radius / 6);
    // Stamps are radius/6 apart, at least 1; in source mode 2 a step of 5 or more is cut to 4.
    if (b->sourceMode == 2 && step >= 5)
        step = 4;
    // In source mode 2 every stamp copies from one fixed point, the stroke's start minus offset;
    // otherwise the source follows the target at the offset.
    const QPoint fixedSource = from - offset;
    const int n = stampStrips(fp->diameter);
    forStamps(from, to, step, [&](QPoint target) {
        _drawPattern_threadParams_t strips[maxStripCount];
        for (int k = 0; k < n; ++k) {
            _drawPattern_threadParams_t& s = strips[k];
            s.level = &L;
            s.fp = fp;
            s.painted = painted;
            s.target = target;
            s.source = b->sourceMode == 2 ? fixedSource : target - offset;
            const stripRange_t r = stripRange(fp->diameter, n, k);
            s.col0 = r.start;
            s.col1 = r.end;
            s.o = o;
            s.mode = b->brushType == 1 ? 1 : 0;
        }
        runStrips(strips, n, drawPattern);
        if (b->brushType != 1)
            return;
        // Wt starts at 0.0001 so an empty stamp never divides by zero; each g is then about the
        // target's weighted mean over the source's.
        double S[3] = {}, T[3] = {}, Wt = 0.0001;
        for (int k = 0; k < n; ++k) {
            for (int c = 0; c < 3; ++c) {
                S[c] += strips[k].sumS[c];
                T[c] += strips[k].sumT[c];
            }
            Wt += strips[k].sumW;
        }
        double g[3];
        for (int c = 0; c < 3; ++c) {
            g[c] = T[c] / (S[c] / Wt + 0.0001) / Wt;
            // A negative or NaN gain drops this stamp's apply pass, and the stroke goes on with
            // the next stamp.
            if (!(g[c] >= 0.0))
                return;
        }
        for (int k = 0; k < n; ++k) {
            strips[k].mode = 2;
            std::copy(g, g + 3, strips[k].gain);
        }
        runStrips(strips, n, drawPattern);
    });
}

} // namespace HEALING

void HEALING::paintStroke(healingBrush* brush, QPoint offset, QPoint from, QPoint to)
{
    if (!brush || !brush->project)
        return;
    processingProject* pr = brush->project;
    // k is the view's pyramid level, or 0 when there is no canvas.
    const int k = brush->canvas ? viewLevelFor(&brush->canvas->shownImage, brush->canvas->scale) : 0;
    HEALING::healLevel_t full;
    if (!HEALING::healLevelOf(pr, 0, &full))
        return;
    // The full-resolution pass marks paintedMask only when the view shows level 0; otherwise the
    // level pass marks it, using the level's pixel indices.
    HEALING::healPass(brush, full, &brush->fullFootprint, k == 0 ? brush->paintedMask : nullptr, offset, from, to);
    if (k <= 0)
        return;
    HEALING::healLevel_t level;
    if (!HEALING::healLevelOf(pr, k, &level))
        return;
    const int f = 1 << k;
    // At level k every coordinate is divided by 2^k: with k = 2, offset (40, −12) becomes (10,
    // −3).
    HEALING::healPass(brush, level, &brush->levelFootprint, brush->paintedMask, QPoint(offset.x() / f, offset.y() / f),
             QPoint(from.x() / f, from.y() / f), QPoint(to.x() / f, to.y() / f));
}

// --- mask stroke

namespace LAYERS {

struct _drawPattern_threadParams_t {
    uint8_t* mask = nullptr;
    const float* hdr = nullptr;
    int width = 0;
    int height = 0;
    QPoint centre;
    const brushFootprint_t* fp = nullptr;
    const intelligentReference_t* ref = nullptr;
    const double* table = nullptr;
    double opacity = 1.0;
    bool erase = false;
    int col0 = 0;
    int col1 = 0;
};

// One strip of a stamp: all rows of its columns.
void drawPattern(_drawPattern_threadParams_t* p)
{
    const int R = p->fp->radius, D = p->fp->diameter;
    for (int row = 0; row < D; ++row) {
        const int y = p->centre.y() + row - R;
        if (y < 0 || y >= p->height)
            continue;
        uint8_t* line = p->mask + size_t(y) * p->width;
        const uint8_t* w = p->fp->weights + size_t(row) * D;
        for (int i = p->col0; i < p->col1; ++i) {
            const int x = p->centre.x() + i - R;
            if (x < 0 || x >= p->width)
                continue;
            const int v = line[x];
            // When painting, a pixel already at 255 is skipped before its HDR weight is computed.
            if (!p->erase && v == 255)
                continue;
            // Without an HDR buffer every pixel weighs 1.
            const double a = p->hdr ? p->ref->weight(p->hdr + (size_t(y) * p->width + x) * 3) : 1.0;
            const int t = int(w[i] * a * p->opacity);
            const double f = p->table[v];
            // Both cases scale t by the table's share. With v = 100 and t = 200, painting gives
            // 100 + 0.61·200 ≈ 221 and erasing gives 100 − 0.39·200 ≈ 21.
            if (p->erase)
                line[x] = uint8_t(std::max(0, int(v + (f - 1.0) * t)));
            else
                line[x] = uint8_t(std::min(255, int(v + f * t)));
        }
    }
}

// The linear response 1 - v/255: each stamp closes the same share of the gap.
const double* linearResponse()
{
    // Built once, on the first call.
    static const std::array<double, 256> table = [] {
        std::array<double, 256> t{};
        for (int v = 0; v < 256; ++v)
            t[v] = 1.0 - v / 255.0;
        return t;
    }();
    return table.data();
}

} // namespace LAYERS

void LAYERS::paintStroke(double opacity, uint8_t* mask, const float* hdr, int width, int height, QPoint from,
                         QPoint to, const brushFootprint_t* footprint, rgblDouble_t reference, bool erase,
                         int exponent)
{
    if (!mask || !footprint || !footprint->weights || footprint->diameter <= 0 || width <= 0 || height <= 0)
        return;
    const intelligentReference_t ref(reference, exponent);
    // Without HDR weights a stamp is cheap per pixel, so it stays inline up to 256 columns.
    const int n = stampStrips(footprint->diameter, hdr == nullptr);
    // Stamps are radius/6 apart, at least one pixel.
    forStamps(from, to, std::max(1, footprint->radius / 6), [&](QPoint c) {
        _drawPattern_threadParams_t strips[maxStripCount];
        for (int k = 0; k < n; ++k) {
            _drawPattern_threadParams_t& s = strips[k];
            s.mask = mask;
            s.hdr = hdr;
            s.width = width;
            s.height = height;
            s.centre = c;
            s.fp = footprint;
            s.ref = &ref;
            s.table = linearResponse();
            s.opacity = opacity;
            s.erase = erase;
            const stripRange_t r = stripRange(footprint->diameter, n, k);
            s.col0 = r.start;
            s.col1 = r.end;
        }
        runStrips(strips, n, drawPattern);
    });
}
