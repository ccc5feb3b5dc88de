/*
 * Draws a histogram with draggable black- and white-point markers, and builds the tool row of
 * clip-percentage spin boxes, eyedropper and lock buttons around it. updateHistograms resamples
 * the bin arrays in histograms (binCount entries, doubles or 32-bit counts per doubleBins) to one
 * value per device column. It normalises them to a shared maximum and sums them into a cumulative
 * curve. renderHistogram then paints bars, grey ramp, markers and curves into a cached image that
 * paintEvent draws. Resizes only set layoutDirty, so layOut runs on the next paint, and setPoints
 * and the mouse handlers re-render only while the layout is current. With displayOnly set, the
 * ramp, the markers and the whole button row are left out.
 */
#include "widgets/histogramtool.h"

#include <QCoreApplication>
#include <QDoubleSpinBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <new>

#include "app/globals.h"
#include "app/icons.h"
#include "app/log.h"
#include "app/settings.h"
#include "widgets/numberspinbox.h"
#include "widgets/uimetrics.h"

namespace {

// Bins are either doubles or 32-bit unsigned counts, chosen by doubles; j must be below the bin
// count.
double sourceValue(const void* src, bool doubles, int j)
{
    return doubles ? static_cast<const double*>(src)[j] : double(static_cast<const uint32_t*>(src)[j]);
}

// Row of a curve top for a normalised value in a histogram of h rows.
int curveTop(double v, int h, bool logarithmic)
{
    // Maps v=0 to row h and v=1 to row 0 like the linear scale, but lifts small values: v=0.5 with
    // h=100 gives int(100 - 76.86 * 1.021) = 21 instead of 50.
    if (logarithmic)
        return int(h - (h / std::log10(20.0)) * std::log10(19.0 * v + 1.0));
    return int(h * (1.0 - v));
}

// Whole-number 1-3-1 smoothing of the accumulated columns.
void smooth131(const std::vector<double>& a, std::vector<double>& out)
{
    // Weights are 3,1 over 4 at the ends and 1,3,1 over 5 inside, truncated to whole numbers at
    // each step, so {10, 20, 30} becomes {12, 20, 27}. The caller must pass at least one value and
    // an out of the same size.
    const int n = int(a.size());
    auto tr = [](double v) { return double(int64_t(v)); };
    if (n == 1) {
        // A lone column keeps its own value, truncated to a whole number.
        out[0] = double(int64_t(3 * a[0]) / 3);
        return;
    }
    out[0] = double(int64_t(tr(3 * a[0]) + a[1]) / 4);
    for (int j = 1; j < n - 1; ++j)
        out[j] = double(int64_t(tr(tr(a[j - 1]) + 3 * a[j]) + a[j + 1]) / 5);
    out[n - 1] = double(int64_t(tr(a[n - 2]) + 3 * a[n - 1]) / 4);
}

} // namespace

// --------------------------------------------------------- histogramToolArea

histogramToolArea::histogramToolArea(bool displayOnly) : QWidget(nullptr), displayOnly(displayOnly)
{
    scale = uiScale();
    setMouseTracking(true);
    setToolTip("<html>"
               + tr("Left click toggles between linear and logarithmic vertical scale. Right click toggles between "
                    "color and luminance histogram.")
               + "</html>");
    setMinimumWidth(int(scale * 100));
    setMinimumHeight(int(scale * 50));
    // Only the interactive version ties its height to its width; the display-only one keeps just
    // the minimum size.
    if (!displayOnly) {
        QSizePolicy sp = sizePolicy();
        sp.setHeightForWidth(true);
        setSizePolicy(sp);
    }
    blackPoint = 0.0;
    whitePoint = 1.0;
    // Called directly so the initial height is pinned and layoutDirty is set before the first
    // paint.
    resizeEvent(nullptr);
}

double histogramToolArea::ratio() const
{
    return renderPixelRatio();
}

void histogramToolArea::resizeEvent(QResizeEvent*)
{
    if (!displayOnly) {
        // The height is 40% of the width, so a width of 250 logical pixels gives a fixed height of
        // 100.
        const int h = int(0.4 * width());
        setMinimumHeight(h);
        setMaximumHeight(h);
    }
    // Rebuilding waits for the next paintEvent, so several resizes in a row cost one layout.
    layoutDirty = true;
}

void histogramToolArea::layOut()
{
    const double r = ratio();
    widthLogical = width();
    heightLogical = height();
    widthDevice = int(widthLogical * r);
    heightDevice = int(heightLogical * r);
    // The image is at least 1x1 so it is never null on a collapsed widget; renderHistogram still
    // returns early on zero sizes.
    image = QImage(std::max(widthDevice, 1), std::max(heightDevice, 1), QImage::Format_ARGB32);
    image.setDevicePixelRatio(r);
    image.fill(Qt::transparent);
    if (!displayOnly) {
        // The marker strip is 10 scaled pixels tall and the grey ramp a tenth of the height.
        markerDevice = int(r * scale * 10);
        markerLogical = int(scale * 10);
        rampDevice = heightDevice / 10;
        rampLogical = heightLogical / 10;
    } else {
        markerDevice = markerLogical = rampDevice = rampLogical = 0;
    }
    // One row separates the histogram from the ramp: at height 100 and scale 1 the histogram gets
    // 100 - 10 - 10 - 1 = 79 rows.
    histDevice = heightDevice - markerDevice - rampDevice - 1;
    histLogical = heightLogical - markerLogical - rampLogical - 1;
    // Resampling has to match the new width before rendering, which reads one value per device
    // column.
    updateHistograms();
    renderHistogram();
    layoutDirty = false;
}

void histogramToolArea::updateHistograms()
{
    const int wd = std::max(widthDevice, 0);
    try {
        // Resets each of the four channels to one zero per device column, so a channel with no
        // source array draws as empty.
        for (auto& d : display)
            d.assign(wd, 0.0);
        cumulative.assign(wd, 0.0);
        const int n = binCount;
        if (n > 0 && wd > 0) {
            std::vector<double> acc;
            for (int ch = 0; ch < 4; ++ch) {
                const void* src = histograms[ch];
                if (src == nullptr)
                    continue;
                std::vector<double>& out = display[ch];
                // With no more columns than bins, each bin is split between two neighbouring
                // columns by its fractional position. With 256 bins over 100 columns, bin 100
                // lands at 39.0625 and gives 0.9375 of its count to column 39 and 0.0625 to column
                // 40. Spill past the end folds into the last column.
                if (wd <= n) {
                    acc.assign(wd, 0.0);
                    for (int j = 0; j < n; ++j) {
                        const double p = sourceValue(src, doubleBins, j);
                        const double e = double(j) * wd / n;
                        const int k = int(std::floor(e));
                        const double t = e - k;
                        acc[std::min(k, wd - 1)] += (1.0 - t) * p;
                        acc[std::min(k + 1, wd - 1)] += t * p;
                    }
                    smooth131(acc, out);
                } else {
                    // With more columns than bins, values are interpolated linearly between bins:
                    // 4 bins over 7 columns puts column 3 at 1.5, halfway between bins 1 and 2.
                    // Here wd is at least 2, so wd - 1 is never zero.
                    for (int j = 0; j < wd; ++j) {
                        const double d = double(j) * (n - 1) / (wd - 1);
                        const int k = int(d);
                        const double pk = sourceValue(src, doubleBins, k);
                        // The last position has no right neighbour and takes its bin's value as
                        // is.
                        out[j] = k + 1 < n ? pk + (sourceValue(src, doubleBins, k + 1) - pk) * (d - k) : pk;
                    }
                }
            }
        }
    } catch (const std::bad_alloc&) {
        // On allocation failure every array is emptied, so renderHistogram's size check fails and
        // it draws no bars or curves.
        logMessage("%s: failed to allocate memory\n", "updateHistograms");
        for (auto& d : display)
            d.clear();
        cumulative.clear();
        return;
    }

    // One maximum over all four channels keeps their heights comparable; when all values are zero
    // they stay zero.
    double maxValue = 0.0;
    for (const auto& d : display)
        for (double v : d)
            maxValue = std::max(maxValue, v);
    if (maxValue > 0.0)
        for (auto& d : display)
            for (double& v : d)
                v /= maxValue;

    double sum = 0.0;
    // The cumulative curve sums the mean of channels 1 to 3 and is scaled so its last value is 1:
    // column means {1, 0, 1} give {0.5, 0.5, 1}.
    for (int j = 0; j < wd; ++j) {
        sum += (display[1][j] + display[2][j] + display[3][j]) / 3.0;
        cumulative[j] = sum;
    }
    if (wd > 0 && cumulative[wd - 1] > 0.0) {
        const double last = cumulative[wd - 1];
        for (double& v : cumulative)
            v /= last;
    }
}

void histogramToolArea::renderHistogram()
{
    const int wd = widthDevice, hd = histDevice, sd = rampDevice;
    if (image.isNull() || wd <= 0 || heightDevice <= 0)
        return;
    image.fill(Qt::transparent);
    // False after a failed allocation, or when the arrays don't match the current width.
    const bool haveData = int(display[0].size()) == wd && int(cumulative.size()) == wd;
    const bool logarithmic = verticalScale == 1;

    if (!displayOnly) {
        const double span = whitePoint - blackPoint;
        // Row hd is the transparent separator and the next sd-1 rows are the ramp. Rows from hd+sd
        // form the transparent marker strip, through which paintEvent's sample line shows.
        for (int y = hd; y < heightDevice; ++y) {
            if (y < 0)
                continue;
            auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
            if (y == hd || y >= hd + sd) {
                std::fill(line, line + wd, 0u);
                continue;
            }
            for (int x = 0; x < wd; ++x) {
                // Stretches the black..white range to 0..255 and clamps outside it: with black 0.2
                // and white 0.6, a column at 0.4 of the width gets (0.4-0.2)*255/0.4 = 127.
                int v = int((double(x) / std::max(wd - 1, 1) - blackPoint) * 255.0 / span);
                v = std::min(255, std::max(0, v));
                line[x] = qRgba(v, v, v, 255);
            }
        }
    }

    // Curve tops per column, once per render.
    std::vector<int>& tops = columnTops;
    // Stores three tops per column, each defaulting to hd (no bar), so columns without data draw
    // only background.
    tops.assign(size_t(3) * wd, hd);
    if (haveData) {
        for (int x = 0; x < wd; ++x)
            for (int c = 0; c < 3; ++c) {
                // channelMode 1 gives each component its own channel, 1 to 3. Any other mode uses
                // channel 0 for all three components, which gives grey bars.
                const double v = channelMode == 1 ? display[c + 1][x] : display[0][x];
                tops[size_t(x) * 3 + c] = curveTop(v, hd, logarithmic);
            }
    }
    const double blackX = blackPoint * wd, whiteX = whitePoint * wd;
    for (int y = 0; y < hd; ++y) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        // The shading factor rises from 2/3 on the top row to nearly 1 at the bottom, which
        // darkens the upper part.
        const double f = double(y + 2 * hd) / (3.0 * hd);
        const int bgIn = int(f * 140), bgOut = int(f * 120);
        const int hiIn = int(f * 255), hiOut = int(f * 200), loIn = int(f * 60), loOut = int(f * 30);
        for (int x = 0; x < wd; ++x) {
            // Columns between the black and white points are drawn lighter than those outside.
            const bool inside = blackX <= x && x <= whiteX;
            const int* t = &tops[size_t(x) * 3];
            if (y < t[0] && y < t[1] && y < t[2]) {
                const int g = inside ? bgIn : bgOut;
                line[x] = qRgba(g, g, g, 255);
                continue;
            }
            int comp[3];
            for (int c = 0; c < 3; ++c)
                comp[c] = y >= t[c] ? (inside ? hiIn : hiOut) : (inside ? loIn : loOut);
            line[x] = qRgba(comp[0], comp[1], comp[2], 200);
        }
    }

    QPainter p(&image);
    p.setRenderHints(QPainter::Antialiasing | QPainter::TextAntialiasing);
    // The painter works in logical units from here, because the image carries the device pixel
    // ratio.
    const int W = widthLogical, H = heightLogical, hl = histLogical, sl = rampLogical, ml = markerLogical;
    if (!displayOnly) {
        const double points[2] = {blackPoint, whitePoint};
        for (int m = 0; m < 2; ++m) {
            const QColor c = hoveredMarker == m ? QColor(40, 178, 83, 255) : QColor(0, 0, 0, 255);
            p.setPen(c);
            p.setBrush(c);
            const double x = W * points[m];
            // Each marker is a triangle with its tip on row hl+sl+1, just below the ramp, and a
            // base ml wide on the bottom row, centred on the point's x.
            const QPointF tri[3] = {QPointF(x, hl + sl + 1), QPointF(x - ml / 2, H - 1), QPointF(x + ml / 2, H - 1)};
            p.drawPolygon(tri, 3);
        }
    }
    if (haveData && W > 0) {
        QPainterPath cum, outline[3];
        for (int i = 0; i < W; ++i) {
            // Logical column i reads device column ratio*i, capped at the last one; at ratio 2,
            // column 10 reads device column 20.
            const int dc = std::min(int(ratio() * i), wd - 1);
            // The cumulative curve runs from row hl-1 at 0 up to row 0 at 1.
            const QPointF pc(i, (hl - 1) - cumulative[dc] * (hl - 1));
            i == 0 ? cum.moveTo(pc) : cum.lineTo(pc);
            for (int c = 0; c < 3; ++c) {
                const double v = channelMode == 1 ? display[c + 1][dc] : display[0][dc];
                const QPointF pt(i, curveTop(v, hl, logarithmic));
                i == 0 ? outline[c].moveTo(pt) : outline[c].lineTo(pt);
            }
        }
        p.setBrush(Qt::NoBrush);
        p.setPen(QColor(0, 0, 0, 120));
        p.drawPath(cum);
        p.setPen(QColor(0, 0, 0, 30));
        for (const auto& o : outline)
            p.drawPath(o);
    }
}

void histogramToolArea::paintEvent(QPaintEvent*)
{
    // Lays out lazily after a resize; layOut resamples the bins and renders.
    if (layoutDirty)
        layOut();
    QPainter p(this);
    const int W = width(), H = height();
    if (!isEnabled()) {
        p.setOpacity(0.3);
    } else if (sample.l >= 0.0) {
        const int x = int(sample.l * W);
        if (x >= 0 && x <= W) {
            p.setRenderHint(QPainter::Antialiasing);
            p.setPen(QColor(0, 0, 0, 110));
            p.drawLine(QPointF(x, H - markerLogical + 1), QPointF(x, H - 1));
        }
    }
    p.drawImage(0, 0, image);
}

// moved names the marker being dragged (0 black, 1 white) and decides which point gives way when
// they cross.
void histogramToolArea::setPoints(int moved, double black, double white)
{
    blackPoint = black;
    whitePoint = white;
    // The clamps keep both points in 0..1, with white at least 1e-5 and black at most 0.99999.
    if (whitePoint < 1e-5)
        whitePoint = 1e-5;
    if (blackPoint < 0.0)
        blackPoint = 0.0;
    if (whitePoint > 1.0)
        whitePoint = 1.0;
    if (blackPoint > 0.99999)
        blackPoint = 0.99999;
    if (moved == 1 && blackPoint > whitePoint)
        blackPoint = whitePoint;
    if (moved == 0 && blackPoint > whitePoint)
        whitePoint = blackPoint;
    // A minimum gap of 1e-5 keeps the ramp's span above zero. With moved 0, black 0.7 and white
    // 0.5, white is first raised to 0.7, then black is set to 0.69999.
    if (std::abs(whitePoint - blackPoint) < 1e-5)
        blackPoint = whitePoint - 1e-5;
    // While the layout is pending, layOut renders anyway on the next paint.
    if (!layoutDirty) {
        renderHistogram();
        update();
    }
}

void histogramToolArea::setPointer(const QPoint& pos)
{
    // Shows a pointing hand over the histogram band, where clicks toggle modes, and over a hovered
    // or dragged marker; elsewhere in the ramp and marker strip it shows an arrow.
    const bool overMarkerOrRamp = pos.y() >= histLogical;
    if (hoveredMarker != -1 || draggedMarker != -1 || !overMarkerOrRamp)
        setCursor(Qt::PointingHandCursor);
    else
        setCursor(Qt::ArrowCursor);
}

void histogramToolArea::mousePressEvent(QMouseEvent* event)
{
    const QPoint pos(qRound(event->localPos().x()), qRound(event->localPos().y()));
    // Below the ramp, a left press grabs whichever marker is hovered, or none if hoveredMarker is
    // -1, without toggling the scale.
    const bool inMarkerZone = pos.y() > histLogical + rampLogical;
    if (!displayOnly && event->button() == Qt::LeftButton && inMarkerZone) {
        draggedMarker = hoveredMarker;
    } else if (event->button() == Qt::LeftButton) {
        // Left clicks elsewhere, and anywhere when display-only, flip between linear and log
        // scale; right clicks flip between per-channel and channel-0 bars.
        verticalScale = verticalScale == 1 ? 0 : 1;
    } else if (event->button() == Qt::RightButton) {
        channelMode = channelMode == 1 ? 0 : 1;
    }
    if (!layoutDirty)
        renderHistogram();
    repaint();
}

void histogramToolArea::mouseMoveEvent(QMouseEvent* event)
{
    const QPoint pos(qRound(event->localPos().x()), qRound(event->localPos().y()));
    const int previousHover = hoveredMarker;
    // During a drag the dragged marker stays highlighted even when the pointer leaves its
    // triangle.
    if (draggedMarker != -1)
        hoveredMarker = draggedMarker;
    const int W = std::max(width(), 1);
    if (draggedMarker == -1) {
        hoveredMarker = -1;
        if (!displayOnly && pos.y() > histLogical + rampLogical) {
            const int half = markerLogical / 2;
            // Hits count within half a marker width of each point's x. Black is tested first, so
            // it wins where the two overlap.
            if (std::abs(pos.x() - int(W * blackPoint)) <= half)
                hoveredMarker = 0;
            else if (std::abs(pos.x() - int(W * whitePoint)) <= half)
                hoveredMarker = 1;
        }
    } else {
        // The pointer's x as a fraction of the width; setPoints clamps positions outside the
        // widget and resolves crossings.
        const double v = double(pos.x()) / W;
        if (draggedMarker == 0)
            setPoints(0, v, whitePoint);
        else
            setPoints(1, blackPoint, v);
        // Emitted on every drag step; pointsMoved follows only on release.
        emit pointsMovedLive();
    }
    setPointer(pos);
    // A drag has re-rendered through setPoints already.
    if (previousHover != hoveredMarker && draggedMarker == -1 && !layoutDirty)
        renderHistogram();
    if (previousHover != hoveredMarker || draggedMarker != -1)
        repaint();
}

void histogramToolArea::mouseReleaseEvent(QMouseEvent*)
{
    // pointsMoved fires only when a drag ends here, so a drag ended by leaveEvent emits none.
    if (draggedMarker != -1)
        emit pointsMoved();
    draggedMarker = -1;
}

void histogramToolArea::leaveEvent(QEvent*)
{
    // Clears the highlight and re-renders, so no marker stays green.
    hoveredMarker = -1;
    draggedMarker = -1;
    if (!layoutDirty)
        renderHistogram();
    repaint();
}

// ------------------------------------------------------------- histogramTool

namespace {

const char* blackTip()
{
    // QT_TRANSLATE_NOOP only marks the text for translation under the histogramTool context.
    // Callers pass it through tr() when used, so the constructor and setClipTargets share one
    // translated text.
    return QT_TRANSLATE_NOOP("histogramTool", "The specified percentage of the darkest pixels to be clipped to black.");
}

const char* whiteTip()
{
    return QT_TRANSLATE_NOOP("histogramTool",
                             "The specified percentage of the brightest pixels to be clipped to white.");
}

} // namespace

histogramTool::histogramTool(bool displayOnly) : QWidget(nullptr), displayOnly(displayOnly)
{
    const double s = uiScale();
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(int(3 * s));

    area = new histogramToolArea(displayOnly);
    area->setObjectName("area");
    auto* frame = new QFrame(this);
    frame->setProperty("myFrame", true);
    frame->setFrameStyle(6);
    auto* frameLayout = new QVBoxLayout(frame);
    frameLayout->setContentsMargins(0, 0, 0, 0);
    frameLayout->addWidget(area);
    layout->addWidget(frame);
    // Forwards the area's signals, so users connect only to the tool.
    connect(area, &histogramToolArea::pointsMoved, this, &histogramTool::pointsMoved);
    connect(area, &histogramToolArea::pointsMovedLive, this, &histogramTool::pointsMovedLive);
    // The display-only tool stops here with no buttons or spin boxes; the slots below test
    // blackClip and whiteClip before touching the controls.
    if (displayOnly)
        return;

    auto* row = new QHBoxLayout();
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(int(3 * s));
    layout->addLayout(row);

    auto html = [](const QString& t) { return "<html>" + t + "</html>"; };
    lockButton = new QPushButton(this);
    lockButton->setObjectName("lockButton");
    lockButton->setIcon(makeIcon(":/resources/padlock_locked.png"));
    lockButton->setToolTip(html(tr("Automatic histogram clipping on/off.")));

    auto makeSpin = [&](const char* name, const char* tip) {
        auto* sb = new numberSpinBox(this);
        sb->setObjectName(name);
        sb->setDecimals(4);
        // Percentages run from 0 to 99.9999 with four decimals and a step of 0.0001, matching the
        // four-digit Target text in setClipTargets.
        sb->setRange(0.0, 99.9999);
        sb->setValue(0.0);
        sb->setSingleStep(0.0001);
        sb->setSuffix("%");
        QFont f = sb->font();
        // The spin boxes use 90% of the tool's font size.
        f.setPointSizeF(font().pointSizeF() * 0.9);
        sb->setFont(f);
        sb->setToolTip(html(tr(tip)));
        return sb;
    };
    blackClip = makeSpin("blackClip", blackTip());
    whiteClip = makeSpin("whiteClip", whiteTip());

    // Bit 0 of activeSkin swaps the two eyedropper icons; with globalOptions null they are not
    // swapped.
    const bool swapped = globalOptions && (globalOptions->activeSkin & 1);
    const QString pickerTip = html(tr("Select the black point. Left-click on image to sample current result, or "
                                      "right-click to get a sample from input, not tonemapped HDR image."));
    const QString pickerTipWhite = html(tr("Select the white point. Left-click on image to sample current result, or "
                                           "right-click to get a sample from input, not tonemapped HDR image."));
    blackPicker = new QPushButton(this);
    blackPicker->setObjectName("blackPicker");
    blackPicker->setCheckable(true);
    blackPicker->setIcon(makeIcon(swapped ? ":/resources/eyedropper_wh.png" : ":/resources/eyedropper_bl.png"));
    blackPicker->setToolTip(pickerTip);
    whitePicker = new QPushButton(this);
    whitePicker->setObjectName("whitePicker");
    whitePicker->setCheckable(true);
    whitePicker->setIcon(makeIcon(swapped ? ":/resources/eyedropper_bl.png" : ":/resources/eyedropper_wh.png"));
    whitePicker->setToolTip(pickerTipWhite);
    noClipButton = new QPushButton(this);
    noClipButton->setObjectName("noClipButton");
    noClipButton->setIcon(makeIcon(":/resources/hist100.png"));
    defaultButton = new QPushButton(this);
    defaultButton->setObjectName("defaultButton");
    defaultButton->setIcon(makeIcon(":/resources/default_m.png"));

    // All buttons take the spin box's height, and the +0.5 rounds the scaled widths: 20 * 1.25
    // gives 25.
    const int h = whiteClip->sizeHint().height();
    const QSize wide(int(20 * s + 0.5), h), narrow(int(17 * s + 0.5), h);
    for (QPushButton* b : {lockButton, blackPicker, whitePicker}) {
        b->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
        b->setMinimumSize(wide);
        b->setMaximumSize(wide);
    }
    noClipButton->setFixedSize(narrow);
    defaultButton->setFixedSize(narrow);

    row->addWidget(lockButton);
    row->addWidget(blackClip);
    row->addWidget(whiteClip);
    row->addWidget(blackPicker);
    row->addWidget(whitePicker);
    row->addStretch();
    row->addWidget(noClipButton);
    row->addWidget(defaultButton);

    // The lambda drops clicked's checked flag, which would otherwise be taken as dontToggle.
    connect(lockButton, &QPushButton::clicked, this, [this] { lockClicked(); });
    connect(blackClip, qOverload<double>(&QDoubleSpinBox::valueChanged), this, &histogramTool::clipPercentageChangeSlot);
    connect(whiteClip, qOverload<double>(&QDoubleSpinBox::valueChanged), this, &histogramTool::clipPercentageChangeSlot);
    connect(blackPicker, &QPushButton::clicked, this, &histogramTool::sampleModeChangedSlot);
    connect(whitePicker, &QPushButton::clicked, this, &histogramTool::sampleModeChangedSlot);
    connect(noClipButton, &QPushButton::clicked, this, &histogramTool::setNoClipSlot);
    connect(defaultButton, &QPushButton::clicked, this, &histogramTool::setDefautSlot);
}

histogramTool::~histogramTool() = default;

void histogramTool::lockClicked(bool dontToggle, bool silent)
{
    // dontToggle only refreshes the icon for the current lock state and skips lockChanged; silent
    // skips lockChangedHistory.
    if (!dontToggle)
        lock = !lock;
    if (lockButton)
        lockButton->setIcon(makeIcon(lock ? ":/resources/padlock_locked.png" : ":/resources/padlock_unlocked.png"));
    if (!dontToggle)
        emit lockChanged(lock);
    if (!silent)
        emit lockChangedHistory(lock);
}

void histogramTool::lockClicked(bool dontToggle)
{
    lockClicked(dontToggle, false);
}

void histogramTool::lockClicked()
{
    lockClicked(false, false);
}

void histogramTool::setSampleValue(bool inImg, rgblDouble_t v)
{
    // Outside the image the area gets a default-constructed sample, and paintEvent draws the line
    // only when its l is non-negative.
    area->sample = inImg ? v : rgblDouble_t{};
    area->repaint();
}

void histogramTool::clipPercentageChangeSlot()
{
    if (blackClip && whiteClip)
        emit clipPercentageChanged(blackClip->value(), whiteClip->value());
}

void histogramTool::setNoClipSlot()
{
    if (!blackClip)
        return;
    // Clipping to 0% turns the lock off first, silently, so that step records no history entry.
    if (lock)
        lockClicked(false, true);
    // Lets pending non-input events run before the values change.
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
    setBlackClipPercentage(0.0);
    setWhiteClipPercentage(0.0);
    // The setters block the spin box signals, so this single emit carries both new values.
    emit clipPercentageChanged(blackClip->value(), whiteClip->value());
}

void histogramTool::setDefautSlot()
{
    if (!blackClip)
        return;
    // The defaults are 0.1% for black and 0.2% for white, with the lock on.
    if (!lock)
        lockClicked(false, true);
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
    setBlackClipPercentage(0.1);
    setWhiteClipPercentage(0.2);
    emit clipPercentageChanged(0.1, 0.2);
}

void histogramTool::sampleModeChangedSlot()
{
    QObject* s = sender();
    // Modes are 1 to pick black, 2 to pick white and 0 for none. Checking one picker unchecks the
    // other, and setChecked doesn't emit clicked, so this slot isn't re-entered.
    if (s != nullptr && s == blackPicker) {
        whitePicker->setChecked(false);
        emit sampleModeChanged(blackPicker->isChecked() ? 1 : 0);
    } else if (s != nullptr && s == whitePicker) {
        blackPicker->setChecked(false);
        emit sampleModeChanged(whitePicker->isChecked() ? 2 : 0);
    } else {
        emit sampleModeChanged(0);
    }
}

void histogramTool::setClipTargets(double black, double white)
{
    if (!blackClip)
        return;
    auto tip = [this](const char* text, double v) {
        // A target of 0.1 appends "Target: 0.1000 %" below the translated tip.
        return "<html>" + tr(text) + "<br><br>" + tr("Target") + QString(": %1").arg(v, 0, 'f', 4) + " %</html>";
    };
    blackClip->setToolTip(tip(blackTip(), black));
    whiteClip->setToolTip(tip(whiteTip(), white));
}

void histogramTool::setBlackClipPercentage(double v)
{
    if (!blackClip)
        return;
    // Blocks signals so values set from code don't emit clipPercentageChanged; restoring the
    // earlier state keeps any outer block in place.
    const bool was = blackClip->blockSignals(true);
    blackClip->setValue(v);
    blackClip->blockSignals(was);
}

void histogramTool::setWhiteClipPercentage(double v)
{
    if (!whiteClip)
        return;
    const bool was = whiteClip->blockSignals(true);
    whiteClip->setValue(v);
    whiteClip->blockSignals(was);
}
