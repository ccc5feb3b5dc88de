/*
 * Shows a thumbnail of the image with a white-and-black outline around the part visible in the
 * main view, and moves that part by dragging or the wheel. setImage turns packed RGB rows into the
 * thumbnail. setRect maps a full-image rectangle into widget pixels through mapFactor. viewRect is
 * kept in full-image pixels, while outerRect and innerRect are kept in widget pixels. A press,
 * then each move, recomputes viewRect and emits viewportSet; the wheel recentres it on the pointer
 * and emits wheelMoved with a copy of the event.
 */
#include "view/navigator.h"

#include <QMouseEvent>
#include <QPainter>

#include <algorithm>
#include <cmath>

#include "app/globals.h"
#include "app/settings.h"
#include "widgets/uimetrics.h"

namespace {

// Rounds halves upward per axis: (2.5, -2.5) becomes (3, -2).
QPoint roundedPos(const QPointF& p)
{
    return QPoint(int(std::floor(p.x() + 0.5)), int(std::floor(p.y() + 0.5)));
}

} // namespace

navigator::navigator() : QWidget(nullptr)
{
    setSizePolicy(QSizePolicy::MinimumExpanding, QSizePolicy::MinimumExpanding);
    setMouseTracking(true);
}

navigator::~navigator()
{
    delete thumbnail;
}

double navigator::displayWidth() const
{
    if (!thumbnail)
        return 0.0;
    // A thumbnail 400 device pixels wide at ratio 2 is 200 logical pixels, tripled to 600, then
    // capped by a 450-pixel widget to 450.
    return std::min(double(width()), 3.0 * thumbnail->width() / renderPixelRatio());
}

double navigator::mapFactor() const
{
    if (fullWidth <= 0)
        return 1.0;
    // Widget pixels per full-image pixel: 450 shown pixels over a 6000-pixel image give 0.075. A
    // non-positive full width gives 1.
    return std::trunc(displayWidth()) / fullWidth;
}

void navigator::setImage(const uchar* rgb, int w, int h, int full)
{
    // The thumbnail is reallocated only when the size changes. Null data drops it, after which
    // painting and mouse handling do nothing.
    if (thumbnail && (thumbnail->width() != w || thumbnail->height() != h)) {
        delete thumbnail;
        thumbnail = nullptr;
    }
    if (!thumbnail && rgb && w > 0 && h > 0) {
        thumbnail = new QImage(w, h, QImage::Format_RGB32);
        thumbnail->setDevicePixelRatio(renderPixelRatio());
    }
    fullWidth = full;
    if (!rgb) {
        delete thumbnail;
        thumbnail = nullptr;
    } else if (thumbnail) {
        for (int y = 0; y < h; ++y) {
            uchar* line = thumbnail->scanLine(y);
            // Rows are read as w*3 bytes with no padding. Bytes are written as blue, green, red,
            // 255, which is Format_RGB32's 0xffRRGGBB layout on little-endian machines.
            const uchar* src = rgb + size_t(y) * w * 3;
            for (int x = 0; x < w; ++x) {
                line[4 * x] = src[3 * x + 2];
                line[4 * x + 1] = src[3 * x + 1];
                line[4 * x + 2] = src[3 * x];
                line[4 * x + 3] = 255;
            }
        }
    }
    repaint();
}

void navigator::setRect(QRect r)
{
    if (!thumbnail)
        return;
    viewRect = r;
    const double k = mapFactor();
    // Example with k 0.075 and rect (1000,0)-(2999,1999): x 75, y clamped to 1, w 225-75 = 150, h
    // 150-1 = 149. The inner outline sits one pixel inside on each side.
    const int x = std::max(int(r.left() * k), 1);
    const int y = std::max(int(r.top() * k), 1);
    const int w = int((r.right() + 1) * k) - x;
    const int h = int((r.bottom() + 1) * k) - y;
    outerRect = QRectF(x, y, w, h);
    innerRect = QRectF(x + 1, y + 1, w - 2, h - 2);
    if (isVisible())
        repaint();
}

void navigator::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    // mapFactor depends on the widget width, so the stored rectangle is mapped again.
    if (thumbnail)
        setRect(viewRect);
}

void navigator::paintEvent(QPaintEvent* event)
{
    (void)event;
    if (!thumbnail || thumbnail->width() <= 0)
        return;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing, true);
    p.setRenderHint(QPainter::SmoothPixmapTransform, true);
    const int d = int(std::trunc(displayWidth()));
    // The height keeps the thumbnail's aspect ratio at the truncated display width.
    p.drawImage(QRect(0, 0, d, int(double(thumbnail->height()) * d / thumbnail->width())), *thumbnail);
    if (viewRect.width() > 0 && viewRect.height() > 0) {
        // Crisp one-pixel outlines on whole pixels.
        p.setRenderHint(QPainter::Antialiasing, false);
        p.setBrush(Qt::NoBrush);
        p.setPen(QPen(Qt::white, 1));
        p.drawRect(outerRect);
        p.setPen(QPen(Qt::black, 1));
        p.drawRect(innerRect);
    }
}

void navigator::mousePressEvent(QMouseEvent* event)
{
    if (!thumbnail)
        return;
    const QPoint pos = roundedPos(event->localPos());
    const double k = mapFactor();
    // A press inside the outline stores the offset from the pointer to the rect centre, so
    // dragging does not jump. Outside, the offset is zero and the rect centre jumps to the click.
    if (outerRect.contains(pos)) {
        const int cx = viewRect.left() + (viewRect.right() - viewRect.left() + 1) / 2;
        const int cy = viewRect.top() + (viewRect.bottom() - viewRect.top() + 1) / 2;
        grabX = int(cx - pos.x() / k);
        grabY = int(cy - pos.y() / k);
    } else {
        grabX = 0;
        grabY = 0;
    }
    dragging = true;
    mouseMoveEvent(event);
    emit viewportSet(viewRect);
}

void navigator::mouseMoveEvent(QMouseEvent* event)
{
    const QPoint pos = roundedPos(event->localPos());
    setCursor(outerRect.contains(pos) || dragging ? Qt::OpenHandCursor : Qt::ArrowCursor);
    if (!dragging || !thumbnail)
        return;
    const double k = mapFactor();
    // The new centre is the pointer in image pixels plus the grab offset. The rect keeps its
    // right-minus-left and bottom-minus-top span.
    const int cx = int(grabX + pos.x() / k);
    const int cy = int(grabY + pos.y() / k);
    const int w = viewRect.right() - viewRect.left();
    const int h = viewRect.bottom() - viewRect.top();
    const int left = cx - w / 2, top = cy - h / 2;
    viewRect = QRect(QPoint(left, top), QPoint(left + w, top + h));
    emit viewportSet(viewRect);
}

void navigator::mouseReleaseEvent(QMouseEvent* event)
{
    (void)event;
    dragging = false;
}

void navigator::wheelEvent(QWheelEvent* event)
{
    // The event is accepted even when ignored, so it never reaches the parent. With zoom-with-Ctrl
    // set, only Ctrl alone passes.
    event->accept();
    if (!thumbnail)
        return;
    if (globalOptions && globalOptions->misc.zoomWithCtrl && event->modifiers() != Qt::ControlModifier)
        return;
    const double k = mapFactor();
    // The rect is recentred on the pointer and forwarded with a copy of the event.
    const int cx = int(std::trunc(event->position().x()) * (1.0 / k));
    const int cy = int(std::trunc(event->position().y()) * (1.0 / k));
    const int w = viewRect.right() - viewRect.left();
    const int h = viewRect.bottom() - viewRect.top();
    const int left = cx - w / 2, top = cy - h / 2;
    viewRect = QRect(QPoint(left, top), QPoint(left + w, top + h));
    emit wheelMoved(viewRect, QWheelEvent(*event));
}
