/*
 * Implements an interactive tone-curve editor. Each toneCurveToolArea holds a list of control
 * points for one channel and samples them into curve through calcToneCurve. It also keeps a cached
 * backdrop image (histogram, levels dimming, grid, points and curves, level ramps) that paintEvent
 * draws. Mouse and key handlers edit the points and call redraw(true) to re-sort and resample;
 * they emit live signals while editing and committed ones on release. toneCurveTool stacks four
 * areas (L, R, G, B) as tabs and links them as siblings so the L tab can overlay the colour
 * curves. It re-emits their signals tagged with the current tab index, and buffers are rebuilt
 * lazily on the first paint after a resize.
 */
#include "widgets/tonecurvetool.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QTabWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

#include "app/icons.h"
#include "core/tonemap/tonecurve.h"
#include "widgets/uimetrics.h"

namespace {

// Curve pen colours indexed by channel (0 L, 1 R, 2 G, 3 B); the alpha is set at each use.
const QColor curveColors[4] = {QColor(0, 0, 0), QColor(80, 0, 0), QColor(0, 40, 0), QColor(0, 0, 100)};

// A strip pixel of ramp value v in the canvas's channel colour.
QRgb channelRgb(int channel, int v, int alpha)
{
    // Channel 0 and any other value give a grey pixel.
    switch (channel) {
    case 1:
        return qRgba(v, 0, 0, alpha);
    case 2:
        return qRgba(0, v, 0, alpha);
    case 3:
        return qRgba(0, 0, v, alpha);
    default:
        return qRgba(v, v, v, alpha);
    }
}

// Keys that nudge the current point; each press commits, and the release reports changed(2).
bool isArrow(int key)
{
    return key == Qt::Key_Left || key == Qt::Key_Right || key == Qt::Key_Up || key == Qt::Key_Down;
}

} // namespace

// ------------------------------------------------------------ toneCurveToolArea

int toneCurveToolArea::marginFor(int s)
{
    // Example: s = 200 gives 2*5 + 1 = 11 and an inner size of 189; s = 201 gives 10 and an inner
    // size of 191. The inner size stays odd, and the margin grows by 2 every 40 pixels.
    return 2 * (s / 40) + (s % 2 == 0 ? 1 : 0);
}

// Starts as the identity line (0,0)-(1,1) in spline mode. Mouse tracking lets hover highlighting
// work without a pressed button, and heightForWidth together with resizeEvent keeps the canvas
// square.
toneCurveToolArea::toneCurveToolArea(int channel) : QWidget(nullptr), channel(channel)
{
    setMouseTracking(true);
    cursor = crossCursor();
    setCursor(cursor);
    setMinimumSize(100, 100);
    QSizePolicy sp = sizePolicy();
    sp.setHeightForWidth(true);
    setSizePolicy(sp);
    gridPen = QPen(QColor(255, 255, 255, 70), 0.6);
    gridPen.setDashPattern({4, 4});
    points = {QPointF(0, 0), QPointF(1, 1)};
    resize(100, 100);
    // Builds the buffers and curve for the initial 100x100 size, so painting has valid data before
    // the first layout resize.
    rebuildBuffers();
    setFocusPolicy(Qt::StrongFocus);
}

// Accepts 2..32 points with both coordinates in 0..1; on rejection the current points stay
// unchanged. The points need not be sorted, because updateCurve sorts them, and setCurvePoints
// calls it next.
bool toneCurveToolArea::setPoints(const QList<QPointF>& list)
{
    // Fewer than two points make no curve.
    if (list.size() > 32 || list.size() < 2)
        return false;
    for (const QPointF& p : list)
        if (p.x() < 0.0 || p.x() > 1.0 || p.y() < 0.0 || p.y() > 1.0)
            return false;
    if (&list != &points)
        points = list;
    // Marks the curve as edited, which also lets the L tab overlay it.
    modified = true;
    return true;
}

void toneCurveToolArea::getPoints(QList<QPointF>& out) const
{
    out = points;
}

void toneCurveToolArea::setMode(int m)
{
    // Changing the mode counts as an edit; setting the same mode leaves modified as it is.
    if (m != mode)
        modified = true;
    mode = m;
}

// Back to the identity line in spline mode, and modified false removes it from the L overlay.
// curve still holds the old samples until the caller runs updateCurve or redraw(true).
void toneCurveToolArea::resetCurve()
{
    points = {QPointF(0, 0), QPointF(1, 1)};
    mode = 0;
    modified = false;
    hovered = dragged = -1;
    current = 0;
}

void toneCurveToolArea::setHistogram(const uint32_t* counts, int bins, bool repaintNow)
{
    // Only the pointer is kept, so counts must stay valid while the area may rebuild its buffers,
    // since the columns are recomputed from it each time.
    histogram = counts;
    binCount = bins;
    // While image is null only the pointer is stored; rebuildBuffers computes the columns later.
    if (image.isNull())
        return;
    updateHistogramColumns();
    if (repaintNow) {
        drawBackdrop();
        repaint();
    }
}

void toneCurveToolArea::updateCurve(bool resize)
{
    // Re-sorts points by x with pairwise swaps. hovered, dragged and current move along with the
    // point they index, so a drag keeps following the same point. The curve is then sampled at
    // innerWidthLogical + 1 evenly spaced inputs, using at most the first 32 points.
    const int k = int(points.size());
    for (int i = 0; i < k - 1; ++i)
        for (int j = i + 1; j < k; ++j)
            if (points[i].x() > points[j].x()) {
                points.swapItemsAt(i, j);
                for (int* idx : {&hovered, &dragged, &current}) {
                    if (*idx == i)
                        *idx = j;
                    else if (*idx == j)
                        *idx = i;
                }
            }
    const size_t n = size_t(std::max(innerWidthLogical, 1)) + 1;
    // resize forces a fresh zero-filled vector even when the size is unchanged.
    if (resize || curve.size() != n)
        curve.assign(n, 0.0);
    calcToneCurve(curve.data(), int(n), points.mid(0, 32), mode);
}

void toneCurveToolArea::redraw(bool recompute)
{
    // A recompute is needed after any point or mode change; hover and focus changes only repaint
    // the backdrop.
    if (recompute)
        updateCurve(false);
    drawBackdrop();
    repaint();
}

void toneCurveToolArea::getCurveTable(uint16_t* table, int count, int maxValue) const
{
    toneCurveToTable(table, count, maxValue, points, mode);
}

// Derives logical and device geometry from the widget size and render pixel ratio. The margin is
// computed separately for each, so device values are not simply scaled logical ones. It then
// refills the histogram columns and the curve at the new width.
void toneCurveToolArea::rebuildBuffers()
{
    const double ratio = renderPixelRatio();
    widthLogical = width();
    heightLogical = height();
    marginLogical = marginFor(widthLogical);
    innerWidthLogical = widthLogical - marginLogical;
    innerHeightLogical = heightLogical - marginLogical;
    widthDevice = int(widthLogical * ratio);
    heightDevice = int(heightLogical * ratio);
    marginDevice = marginFor(widthDevice);
    innerWidthDevice = widthDevice - marginDevice;
    innerHeightDevice = heightDevice - marginDevice;
    // At least 1x1, so a zero-size widget still has an image.
    image = QImage(std::max(widthDevice, 1), std::max(heightDevice, 1), QImage::Format_ARGB32);
    image.setDevicePixelRatio(ratio);
    updateHistogramColumns();
    updateCurve(true);
    resized = false;
}

// Resamples the histogram bins onto innerWidthDevice columns, splitting each bin linearly between
// its two nearest columns. It then smooths them and scales the tallest column to
// innerHeightDevice. Example: 256 bins over 189 columns gives a step of 0.738; bin 10 lands at
// 7.38, so 62% of its count goes to column 7 and 38% to column 8. Columns stay 0 without a
// histogram or when every smoothed value is 0.
void toneCurveToolArea::updateHistogramColumns()
{
    const int c = std::max(innerWidthDevice, 0);
    histColumns.assign(size_t(c) + 1, 0);
    if (histogram == nullptr || binCount <= 0 || c <= 0)
        return;
    std::vector<double> acc(c, 0.0);
    const double step = double(c) * (1.0 / binCount);
    for (int i = 0; i < binCount; ++i) {
        const double a = i * step;
        const int k = int(std::floor(a));
        const double f = a - k;
        acc[std::min(k, c - 1)] += (1.0 - f) * histogram[i];
        acc[std::min(k + 1, c - 1)] += f * histogram[i];
    }
    // 1-3-1 smoothing, truncating after every addition.
    std::vector<int64_t> smooth(c, 0);
    int64_t largest = 0;
    for (int j = 0; j < c; ++j) {
        int64_t sum = 0;
        // Edge columns lack a neighbour, so their divisor is 4 instead of 5.
        int weight = 3;
        if (j > 0) {
            sum = int64_t(acc[j - 1]);
            ++weight;
        }
        sum = int64_t(sum + 3 * acc[j]);
        if (j + 1 < c) {
            sum = int64_t(sum + acc[j + 1]);
            ++weight;
        }
        smooth[j] = sum / weight;
        largest = std::max(largest, smooth[j]);
    }
    if (largest <= 0)
        return;
    for (int j = 0; j < c; ++j)
        histColumns[j] = int(double(innerHeightDevice) * double(smooth[j]) / double(largest));
}

// Maps a curve point to a logical widget pixel. x is offset by the left margin, and y is flipped
// so that 1.0 is the top row and 0.0 is the row just above the bottom strip. Example: inner
// 189x189 with margin 11 maps (0.5, 0.5) to (11 + 94, 188 - 94) = (105, 94).
QPoint toneCurveToolArea::pointPosition(const QPointF& p) const
{
    return QPoint(marginLogical + roundHalfUp((innerWidthLogical - 1) * p.x()),
                  (innerHeightLogical - 1) - roundHalfUp((innerHeightLogical - 1) * p.y()));
}

QPointF toneCurveToolArea::mapPosition(const QPoint& pos) const
{
    // Inverse of pointPosition, clamped to 0..1, so clicks in the margins map to the curve edges.
    return QPointF(clamp01(double(pos.x() - marginLogical) / std::max(innerWidthLogical - 1, 1)),
                   clamp01(1.0 - double(pos.y()) / std::max(innerHeightLogical - 1, 1)));
}

int toneCurveToolArea::hitTest(const QPoint& pos) const
{
    // Returns the first point within reach, so overlapping points resolve to the lowest index;
    // returns -1 when none is in reach.
    for (int i = 0; i < points.size(); ++i) {
        if (withinPointReach(pos, pointPosition(points[i])))
            return i;
    }
    return -1;
}

// Repaints the cached image in layers: the histogram-shaded inner area, the grid and identity
// diagonal, the control points, the overlay curves (L tab only) and this curve, and finally the
// margin ramps.
void toneCurveToolArea::drawBackdrop()
{
    const int wd = widthDevice, hd = heightDevice, md = marginDevice, iw = innerWidthDevice, ih = innerHeightDevice;
    if (image.isNull() || wd <= 0 || hd <= 0)
        return;
    image.fill(Qt::transparent);

    // Tints the backdrop toward the area's channel; L gets no tint.
    const int addR = channel == 1 ? 16 : 0, addG = channel == 2 ? 10 : 0, addB = channel == 3 ? 18 : 0;
    std::vector<char>& outside = outsideColumns;
    outside.assign(size_t(std::max(iw, 0)), 0);
    for (int j = 0; j < iw; ++j) {
        // Columns whose fraction of the inner width lies outside blackPoint..whitePoint are dimmed
        // to 70%.
        const double pos = double(j) / iw;
        outside[j] = pos < blackPoint || pos > whitePoint;
    }
    for (int i = 0; i < ih; ++i) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(i)) + md;
        // level counts rows from the bottom; rows above the histogram column get grey 128, rows
        // inside it get 93.
        const int level = ih - 1 - i;
        for (int j = 0; j < iw; ++j) {
            int g = histColumns[j] < level ? 128 : 93;
            if (outside[j])
                g = int(g * 0.7);
            line[j] = qRgba(g + addR, g + addG, g + addB, 80);
        }
    }

    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    const int W = widthLogical, H = heightLogical, m = marginLogical, iwl = innerWidthLogical,
              ihl = innerHeightLogical;
    p.setPen(gridPen);
    // Four dashed lines each way at 20% steps, then the bottom-left to top-right diagonal as the
    // identity reference.
    for (int k = 1; k <= 4; ++k) {
        const double y = ihl * 0.2 * k, x = m + iwl * 0.2 * k;
        p.drawLine(QPointF(m, y), QPointF(W, y));
        p.drawLine(QPointF(x, 0), QPointF(x, H));
    }
    p.drawLine(QPointF(m, ihl - 1), QPointF(W - 1, 0));

    for (int i = 0; i < points.size(); ++i) {
        const bool hot = i == hovered;
        // The hovered point is opaque and larger. The current point gets a ring only while the
        // widget has focus, which is why focus changes trigger a redraw.
        const QColor c(0, 0, 0, hot ? 255 : 100);
        p.setPen(c);
        p.setBrush(c);
        const QPointF centre = pointPosition(points[i]);
        const double r = hot ? 4 : 3;
        p.drawEllipse(centre, r, r);
        if (i == current && hasFocus()) {
            p.setBrush(Qt::NoBrush);
            p.setPen(QColor(0, 0, 0, 100));
            const double ring = hot ? 8 : 6;
            p.drawEllipse(centre, ring, ring);
        }
    }

    // Draws one vertex per logical column starting at the left margin; v holds samples in 0..1.
    auto drawCurve = [&](const std::vector<double>& v, int ch, int alpha) {
        QPainterPath path;
        for (int k = 0; k <= iwl && k < int(v.size()); ++k) {
            const QPointF pt(m + k, (ihl - 1) - v[k] * (ihl - 1));
            k == 0 ? path.moveTo(pt) : path.lineTo(pt);
        }
        QColor c = curveColors[ch];
        c.setAlpha(alpha);
        p.setPen(QPen(c, 1.3));
        p.setBrush(Qt::NoBrush);
        p.drawPath(path);
    };
    // Only the L area overlays the R, G and B curves, only those marked modified, and faintly at
    // alpha 60.
    if (channel == 0) {
        for (int ch = 3; ch >= 1; --ch) {
            const toneCurveToolArea* s = siblings[ch];
            if (s == nullptr || s == this || !s->modified || s->curve.empty())
                continue;
            // A hidden sibling may not match this size yet.
            if (int(s->curve.size()) == iwl + 1) {
                drawCurve(s->curve, ch, 60);
            } else {
                // Samples the sibling's points at this area's width instead of using its buffer of
                // another length.
                std::vector<double> v(size_t(std::max(iwl, 1)) + 1, 0.0);
                calcToneCurve(v.data(), int(v.size()), s->points.mid(0, 32), s->mode);
                drawCurve(v, ch, 60);
            }
        }
    }
    drawCurve(curve, channel, 190);
    p.end();

    // Level ramps in the margins, drawn last.
    for (int i = 0; i < ih; ++i) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(i));
        // The left ramp runs from 255 at the top toward 0 at the inner bottom; its rightmost
        // column is transparent as a gap to the inner area.
        const int v = std::min(255, std::max(0, 255 - i * 255 / std::max(ih, 1)));
        for (int x = 0; x < md; ++x)
            line[x] = channelRgb(channel, v, x == md - 1 ? 0 : 255);
    }
    // span is floored at 1e-5 so that equal black and white points cannot divide by zero.
    const double span = std::max(whitePoint - blackPoint, 1e-5);
    for (int y = std::max(ih, 0); y < hd; ++y) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < md; ++x)
            line[x] = 0u;
        for (int x = md; x < wd; ++x) {
            // The bottom ramp maps column position through the levels range, and its top row is
            // transparent. Example: black 0.1, white 0.9 and position 0.5 give int(0.4 * 255 /
            // 0.8) = 127; positions below 0.1 clamp to 0.
            int v = int((double(x - md) / std::max(iw, 1) - blackPoint) * 255.0 / span);
            v = std::min(255, std::max(0, v));
            line[x] = channelRgb(channel, v, y == ih ? 0 : 255);
        }
    }
}

void toneCurveToolArea::paintEvent(QPaintEvent*)
{
    // Rebuilding happens here rather than in resizeEvent. The L area also brings any sibling of a
    // different size to its own size and rebuilds it, so overlays and later tab switches see
    // matching geometry.
    if (resized) {
        rebuildBuffers();
        if (channel == 0)
            for (toneCurveToolArea* s : siblings)
                if (s != nullptr && s != this && s->size() != size()) {
                    s->resize(size());
                    s->rebuildBuffers();
                    s->drawBackdrop();
                }
        drawBackdrop();
    }
    QPainter p(this);
    // A disabled area shows only the backdrop at 30% opacity, without the sample marker.
    if (!isEnabled()) {
        p.setOpacity(0.3);
        p.drawImage(0, 0, image);
        return;
    }
    // The sample marker is drawn only when sample.l is non-negative, and it sits on the curve at
    // the column of this channel's value. Example: inner width 189 and value 0.5 give column 94.
    if (sample.l >= 0.0) {
        const double v = channel == 0 ? sample.l : channel == 1 ? sample.r : channel == 2 ? sample.g : sample.b;
        const int c = int(innerWidthLogical * v);
        if (c >= 0 && c <= innerWidthLogical && c < int(curve.size())) {
            p.setRenderHint(QPainter::Antialiasing);
            QColor pen = curveColors[channel];
            pen.setAlpha(channel == 0 ? 170 : 190);
            p.setPen(pen);
            p.setBrush(Qt::NoBrush);
            const double ihl = innerHeightLogical;
            p.drawEllipse(QPointF(marginLogical + c, (ihl - 1) - curve[c] * (ihl - 1)), 3.0, 3.0);
        }
    }
    p.drawImage(0, 0, image);
}

void toneCurveToolArea::resizeEvent(QResizeEvent*)
{
    // Pinning the height to the width keeps the canvas square; the buffers are rebuilt on the next
    // paint through resized.
    setMinimumHeight(width());
    setMaximumHeight(width());
    resized = true;
}

void toneCurveToolArea::mousePressEvent(QMouseEvent* event)
{
    pointAdded = false;
    pointRemoved = false;
    const QPoint pos(qRound(event->localPos().x()), qRound(event->localPos().y()));
    const int hit = hitTest(pos);
    // A left click on empty space adds a point and starts dragging it, but only while at most 30
    // points exist, so there are never more than 31. Another button on empty space drops both the
    // drag and the selection. A right click on a point removes it while at least 3 remain, which
    // keeps 2. Any other click on a point starts dragging it.
    if (hit < 0 && event->button() == Qt::LeftButton) {
        if (points.size() <= 30) {
            points.append(mapPosition(pos));
            hovered = dragged = current = int(points.size()) - 1;
            pointAdded = true;
        }
    } else if (hit < 0) {
        dragged = -1;
        current = -1;
    } else if (event->button() == Qt::RightButton) {
        if (points.size() >= 3) {
            points.removeAt(hit);
            hovered = dragged = -1;
            pointRemoved = true;
            // Steps current back by one whenever it is above 0, regardless of which point was
            // removed.
            if (current > 0)
                --current;
        }
    } else {
        dragged = current = hit;
    }
    // redraw(true) re-sorts the points, so the indexes of the new point follow it to its sorted
    // place.
    redraw(true);
    // Only adding and removing count as edits here; a plain click on a point does not.
    if (pointAdded || pointRemoved) {
        modified = true;
        emit curveChangedLive();
    }
}

void toneCurveToolArea::mouseMoveEvent(QMouseEvent* event)
{
    const QPoint pos(qRound(event->localPos().x()), qRound(event->localPos().y()));
    // The cross cursor is shown only over the inner area. Without a drag, moving just updates the
    // hover highlight and redraws only when it changes. During a drag, the point follows the
    // clamped mouse position and a live change is emitted on every move.
    const bool inner = pos.x() >= marginLogical && pos.y() < innerHeightLogical;
    setCursor(inner ? cursor : QCursor(Qt::ArrowCursor));
    if (dragged < 0) {
        const int hit = hitTest(pos);
        if (hit != hovered) {
            hovered = hit;
            redraw(false);
        }
        return;
    }
    points[dragged] = mapPosition(pos);
    redraw(true);
    modified = true;
    emit curveChangedLive();
}

void toneCurveToolArea::mouseReleaseEvent(QMouseEvent*)
{
    // curveChanged fires whenever a point was being dragged, even if it never moved.
    if (dragged >= 0) {
        modified = true;
        emit curveChanged();
    }
    // Reason 0 means a point was added, 1 that one was removed, and 2 anything else; the signal is
    // emitted on every release, including clicks that changed nothing.
    emit changed(pointAdded ? 0 : pointRemoved ? 1 : 2);
    dragged = -1;
}

// + and - move the keyboard selection to the next or previous point in x order. Each arrow nudges
// the current point by 1/width or 1/height, and both coordinates are then clamped to 0..1. Every
// arrow press, including autorepeats, emits curveChanged.
void toneCurveToolArea::keyPressEvent(QKeyEvent* event)
{
    if (points.isEmpty()) {
        QWidget::keyPressEvent(event);
        return;
    }
    // An out-of-range selection, such as -1 after a click on empty space, falls back to the first
    // point.
    if (current < 0 || current >= points.size())
        current = 0;
    QPointF& p = points[current];
    switch (event->key()) {
    case Qt::Key_Plus:
        current = std::min(current + 1, int(points.size()) - 1);
        break;
    case Qt::Key_Minus:
        current = std::max(current - 1, 0);
        break;
    case Qt::Key_Left:
        p.rx() -= 1.0 / std::max(width(), 1);
        break;
    case Qt::Key_Right:
        p.rx() += 1.0 / std::max(width(), 1);
        break;
    case Qt::Key_Up:
        p.ry() += 1.0 / std::max(height(), 1);
        break;
    case Qt::Key_Down:
        p.ry() -= 1.0 / std::max(height(), 1);
        break;
    default:
        QWidget::keyPressEvent(event);
        return;
    }
    p.setX(clamp01(p.x()));
    p.setY(clamp01(p.y()));
    redraw(true);
    if (isArrow(event->key()))
        emit curveChanged();
}

void toneCurveToolArea::keyReleaseEvent(QKeyEvent* event)
{
    // Only the final, non-autorepeated release of an arrow key reports a change; other keys go to
    // the base class.
    if (isArrow(event->key()) && !points.isEmpty() && !event->isAutoRepeat()) {
        emit changed(2);
        return;
    }
    QWidget::keyReleaseEvent(event);
}

void toneCurveToolArea::focusInEvent(QFocusEvent* event)
{
    QWidget::focusInEvent(event);
    // Repaints so the focus ring on the current point appears or disappears.
    redraw(false);
}

void toneCurveToolArea::focusOutEvent(QFocusEvent* event)
{
    QWidget::focusOutEvent(event);
    redraw(false);
}

void toneCurveToolArea::enterEvent(QEvent* event)
{
    // Hovering takes keyboard focus, so arrow and +/- keys work without a click.
    setFocus();
    QWidget::enterEvent(event);
}

// ---------------------------------------------------------------- toneCurveTool

QList<QPointF> toneCurveTool::presetPoints(int i)
{
    // Twelve presets in groups of four. The constructor files them under whole range, shadows and
    // highlights, in the order ++, +, -, --.
    static const QList<QPointF> table[12] = {
        {{0.201, 0.103}, {0.853, 0.946}},
        {{0.152, 0.109}, {0.886, 0.929}},
        {{0.098, 0.158}, {0.94, 0.902}},
        {{0.098, 0.125}, {0.929, 0.908}},
        {{0.141, 0.043}, {0.293, 0.174}, {0.505, 0.457}},
        {{0.141, 0.082}, {0.288, 0.228}, {0.511, 0.495}},
        {{0.071, 0.125}, {0.239, 0.31}, {0.478, 0.505}},
        {{0.071, 0.141}, {0.25, 0.348}, {0.505, 0.543}},
        {{0.505, 0.56}, {0.679, 0.81}, {0.815, 0.94}},
        {{0.467, 0.484}, {0.755, 0.821}, {0.88, 0.935}},
        {{0.478, 0.446}, {0.783, 0.707}, {0.94, 0.902}},
        {{0.538, 0.495}, {0.848, 0.728}, {0.951, 0.88}},
    };
    // Out-of-range indexes give an empty list.
    if (i < 0 || i >= 12)
        return {};
    return table[i];
}

// Builds four areas, with the index equal to the channel (L, R, G, B), as tabs on the east side.
// Beside them is a button column with the preset menu, the linear/spline toggle and the two
// resets. Area signals go to slots that re-emit them with the current tab index, which assumes
// edits come from the visible tab.
toneCurveTool::toneCurveTool() : QWidget(nullptr)
{
    const double s = uiScale();
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);

    tabs = new QTabWidget(this);
    tabs->setObjectName("tabs");
    tabs->setTabPosition(QTabWidget::East);
    const char* captions[4] = {"L", "R", "G", "B"};
    for (int i = 0; i < 4; ++i) {
        areas[i] = new toneCurveToolArea(i);
        areas[i]->setObjectName(QStringLiteral("area%1").arg(captions[i]));
        tabs->addTab(areas[i], captions[i]);
        connect(areas[i], &toneCurveToolArea::curveChanged, this, &toneCurveTool::curveChangedSlot);
        connect(areas[i], &toneCurveToolArea::curveChangedLive, this, &toneCurveTool::curveChangedLiveSlot);
        connect(areas[i], &toneCurveToolArea::changed, this, &toneCurveTool::changedSlot);
    }
    // Each area gets all four areas, itself included; the code that reads them skips itself by
    // comparing against this.
    for (auto* a : areas)
        for (int i = 0; i < 4; ++i)
            a->siblings[i] = areas[i];
    layout->addWidget(tabs);

    auto* column = new QVBoxLayout();
    column->setContentsMargins(0, 0, 0, 0);
    layout->addLayout(column);
    const int buttonWidth = int(24 * s);
    auto makeButton = [&](const char* name, const char* icon, const QString& tip) {
        auto* b = new QPushButton(this);
        b->setObjectName(name);
        b->setIcon(makeIcon(icon));
        b->setToolTip(tip);
        b->setFixedWidth(buttonWidth);
        return b;
    };
    presetButton = makeButton("presetButton", ":/resources/list.png", tr("Preset"));
    column->addWidget(presetButton);
    column->addSpacing(int(19 * s));
    linearButton = makeButton("linearButton", ":/resources/curve_linear.png", tr("Linear"));
    splineButton = makeButton("splineButton", ":/resources/curve_smooth.png", tr("Cubic spline interpolation"));
    // Auto-exclusive checkable buttons behave as a radio pair within the column.
    for (QPushButton* b : {linearButton, splineButton}) {
        b->setCheckable(true);
        b->setAutoExclusive(true);
        column->addWidget(b);
    }
    column->addStretch();
    auto* resetButton = makeButton("resetButton", ":/resources/curve_reset1.png", tr("Reset"));
    auto* resetAllButton = makeButton("resetAllButton", ":/resources/curve_reset4.png", tr("Reset all"));
    column->addWidget(resetButton);
    column->addWidget(resetAllButton);

    presetMenu = new QMenu(this);
    presetMenu->setProperty("popup", "true");
    QMenu* submenus[3];
    const QString names[3] = {tr("Whole range"), tr("Shadows"), tr("Highlights")};
    for (int k = 0; k < 3; ++k) {
        // A separator goes between the whole range and shadows submenus.
        if (k == 1)
            presetMenu->addSeparator();
        submenus[k] = presetMenu->addMenu(names[k]);
        submenus[k]->setProperty("popup", "true");
    }
    const char* signs[4] = {"++", "+", "-", "--"};
    for (int j = 0; j < 12; ++j) {
        // Action j maps to preset j: submenu j / 4 and sign j % 4.
        presetActions[j] = submenus[j / 4]->addAction(tr("Contrast") + " " + signs[j % 4]);
        connect(presetActions[j], &QAction::triggered, this, [this, j] { presetActTriggered(j); });
    }

    connect(tabs, &QTabWidget::currentChanged, this, &toneCurveTool::tabSwitched);
    // Spline is checked to match the initial mode 0 of every area.
    linearButton->setChecked(false);
    splineButton->setChecked(true);
    connect(linearButton, &QPushButton::clicked, this, &toneCurveTool::modeToggle);
    connect(splineButton, &QPushButton::clicked, this, &toneCurveTool::modeToggle);
    connect(resetButton, &QPushButton::clicked, this, &toneCurveTool::resetCurrentCurve);
    connect(resetAllButton, &QPushButton::clicked, this, [this] { resetAllCurves(); });
    connect(presetButton, &QPushButton::clicked, this, &toneCurveTool::showPresetMenu);
}

toneCurveTool::~toneCurveTool() = default;

int toneCurveTool::currentIndex() const
{
    // Treats no current tab (-1) as L, so areas is indexed in range.
    return std::max(tabs->currentIndex(), 0);
}

toneCurveToolArea* toneCurveTool::currentArea() const
{
    return areas[currentIndex()];
}

bool toneCurveTool::setCurvePoints(int index, const QList<QPointF>& list)
{
    // After validation, updateCurve(true) sorts and resamples, so the redraw needs no second
    // recompute. No signal is emitted.
    if (index < 0 || index > 3 || !areas[index]->setPoints(list))
        return false;
    areas[index]->updateCurve(true);
    areas[index]->redraw(false);
    return true;
}

void toneCurveTool::updateModeButtons(int index)
{
    if (index < 0 || index > 3)
        return;
    // Mode 1 is linear; any other value checks spline.
    if (areas[index]->mode == 1)
        linearButton->setChecked(true);
    else
        splineButton->setChecked(true);
}

void toneCurveTool::setSampleValue(bool inImg, rgblDouble_t v)
{
    for (auto* a : areas) {
        // Outside the image each area gets a default-constructed sample. All four repaint so the
        // marker follows on whichever tab is shown.
        a->sample = inImg ? v : rgblDouble_t{};
        a->repaint();
    }
}

void toneCurveTool::resetCurve(int i, bool silent)
{
    // silent resets without signals; otherwise it emits curvesChanged and changed with reason 4.
    // The spline button is checked even when i is not the shown tab.
    if (i < 0 || i > 3)
        return;
    areas[i]->resetCurve();
    splineButton->setChecked(true);
    areas[i]->redraw(true);
    if (silent)
        return;
    emit curvesChanged(i);
    emit changed(i, 4);
}

void toneCurveTool::resetCurve(int i)
{
    resetCurve(i, false);
}

void toneCurveTool::resetCurrentCurve()
{
    resetCurve(currentIndex(), false);
}

void toneCurveTool::resetAllCurves(bool silent)
{
    // Resets R, G and B before L, so the redraw of L finds the colour curves unmodified and draws
    // no leftover overlays. silent only resamples without repainting or signalling; otherwise
    // reason 5 is emitted with index -1 for all curves.
    for (int i = 3; i >= 0; --i) {
        areas[i]->resetCurve();
        if (!silent)
            areas[i]->redraw(true);
        else
            areas[i]->updateCurve(false);
    }
    splineButton->setChecked(true);
    if (silent)
        return;
    emit curvesChanged(-1);
    emit changed(-1, 5);
}

void toneCurveTool::resetAllCurves()
{
    resetAllCurves(false);
}

void toneCurveTool::setWBpoints(double b, double w)
{
    // Stores the levels range in all areas but repaints only the shown one; the others pick it up
    // on their next redraw, such as the one tabSwitched does.
    for (auto* a : areas) {
        a->blackPoint = b;
        a->whitePoint = w;
    }
    currentArea()->redraw(false);
}

void toneCurveTool::tabSwitched(int i)
{
    if (i < 0 || i > 3)
        return;
    // Syncs the mode buttons with the newly shown area and redraws it with a fresh curve.
    updateModeButtons(i);
    areas[i]->redraw(true);
}

void toneCurveTool::modeToggle()
{
    const int cur = currentIndex();
    // Reads the auto-exclusive pair after the click: linear checked means mode 1, otherwise spline
    // 0. The change is reported with reason 3.
    areas[cur]->setMode(linearButton->isChecked() ? 1 : 0);
    areas[cur]->redraw(true);
    emit curvesChanged(cur);
    emit changed(cur, 3);
}

void toneCurveTool::showPresetMenu()
{
    presetMenu->popup(tabs->mapToGlobal(QPoint(20, 10)));
}

void toneCurveTool::presetActTriggered(int i)
{
    if (i < 0 || i >= 12)
        return;
    const int cur = currentIndex();
    // Wraps the preset between fixed endpoints and switches the shown area to spline, reporting
    // reason 6. Example: preset 0 gives four points: (0,0), its two points, then (1,1).
    QList<QPointF> list{QPointF(0, 0)};
    list += presetPoints(i);
    list.append(QPointF(1, 1));
    areas[cur]->setMode(0);
    splineButton->setChecked(true);
    areas[cur]->setPoints(list);
    areas[cur]->redraw(true);
    emit curvesChanged(cur);
    emit changed(cur, 6);
}

void toneCurveTool::curveChangedSlot()
{
    // These forwarders tag area signals with the shown tab's index.
    emit curvesChanged(currentIndex());
}

void toneCurveTool::curveChangedLiveSlot()
{
    emit curvesChangedLive(currentIndex());
}

void toneCurveTool::changedSlot(int reason)
{
    emit changed(currentIndex(), reason);
}
