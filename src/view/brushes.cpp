#include "view/brushes.h"

#include <QPainter>
#include <QPen>

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "app/log.h"
#include "core/project.h"
#include "view/mainimagearea.h"
#include "widgets/uimetrics.h"

using namespace mainView;

namespace {

QPixmap resourcePixmap(const QString& name)
{
    return QPixmap(name);
}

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
    const QRectF outer(4, 4, d, d);
    const QRectF in(S / 2.0 - inner / 2.0, S / 2.0 - inner / 2.0, inner, inner);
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
    const int side = screenPixelRatio() != 1.0 ? 16 : 12;
    p.drawPixmap(QRect(S / 2 + 3, S / 2 + 3, side, side), badge);
    return pm;
}

// Radius of a footprint at a zoom scale: the brush keeps its size on screen.
int fullRadius(int size, double scale)
{
    if (!(scale > 0.0))
        return size;
    return std::max(0, int(size / scale + 0.5));
}

void setFootprint(brushFootprint_t* f, int radius)
{
    std::free(f->weights);
    f->weights = nullptr;
    f->radius = radius;
    f->diameter = 2 * radius + 1;
}

} // namespace

// --- healing brush

healingBrush::healingBrush(processingProject* p, mainImageArea* c) : project(p), canvas(c)
{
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
    setFootprint(&fullFootprint, fullRadius(size, scale));
    const int k = canvas ? viewLevelFor(&canvas->shownImage, scale) : 0;
    setFootprint(&levelFootprint, fullRadius(size, scale * double(1 << k)));
}

void healingBrush::makeCursors()
{
    const double dpr = renderPixelRatio();
    const int d = std::max(2, int(2 * size / dpr));
    const int S = d + 8;
    const QPixmap ring = ringPicture(d, (0.97 - 0.97 * smoothness) * d, false);
    brushCursor = QCursor(ring, S / 2, S / 2);
    setSourceCursor = QCursor(withBadge(ring, stampPixmap, S), S / 2, S / 2);
    noSourceCursor = QCursor(withBadge(ring, denyPixmap, S), S / 2, S / 2);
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
    setFootprint(&fullFootprint, fullRadius(style.size, brushScale));
    setFootprint(&viewFootprint, style.size);
}

void maskBrush::setStyle(int index, double op)
{
    if (index < 0 || index >= styles.size())
        return;
    style = styles.at(index);
    makeFootprints();
    opacity = op;
    brushCursor = makeCursor(false);
    eraserCursor = makeCursor(true);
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
    const int r = int((s / 2.0 - 1) * st.size / (dpr * 60));
    if (2 * r + 1 > s)
        return QIcon(QStringLiteral(":/resources/plus.png"));
    QIcon icon;
    const QColor colours[3] = {QColor(255, 255, 255), QColor(255, 255, 255, 76), QColor(30, 30, 30)};
    const QIcon::Mode modes[3] = {QIcon::Normal, QIcon::Disabled, QIcon::Active};
    for (int m = 0; m < 3; ++m) {
        QPixmap pm(s, s);
        pm.fill(Qt::transparent);
        QPainter p(&pm);
        p.setRenderHint(QPainter::Antialiasing);
        QColor c = colours[m];
        c.setAlphaF(c.alphaF() * std::sqrt(opacity));
        p.setPen(Qt::NoPen);
        p.setBrush(c);
        const QRectF box(s / 2.0 - r, s / 2.0 - r, 2.0 * r + 1, 2.0 * r + 1);
        if (st.square)
            p.drawRoundedRect(box, r / 5.0, r / 5.0);
        else
            p.drawEllipse(box);
        p.end();
        icon.addPixmap(pm, modes[m]);
        if (modes[m] == QIcon::Active)
            icon.addPixmap(pm, QIcon::Selected);
    }
    return icon;
}

void maskBrush::fillMask(bool erase, bool noIntelligent, rgblDouble_t reference)
{
    (void)erase;
    (void)noIntelligent;
    (void)reference;
}

void maskBrush::drawGradient(bool viewMode, QPoint end, QPoint start, bool noIntelligent, double t,
                             rgblDouble_t reference)
{
    (void)viewMode;
    (void)end;
    (void)start;
    (void)noIntelligent;
    (void)t;
    (void)reference;
}

void HEALING::paintStroke(healingBrush* brush, QPoint offset, QPoint from, QPoint to)
{
    (void)brush;
    (void)offset;
    (void)from;
    (void)to;
}

void LAYERS::paintStroke(double opacity, uint8_t* mask, const float* hdr, int width, int height, QPoint from,
                         QPoint to, const brushFootprint_t* footprint, rgblDouble_t reference, bool erase,
                         int exponent)
{
    (void)opacity;
    (void)mask;
    (void)hdr;
    (void)width;
    (void)height;
    (void)from;
    (void)to;
    (void)footprint;
    (void)reference;
    (void)erase;
    (void)exponent;
}
