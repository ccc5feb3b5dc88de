/*
 * Two widgets work together here. selectiveCurveToolArea keeps the knee points, each holding x and
 * y in 0..1 plus a sigma, and turns mouse and key input into edits. It keeps the points sorted by
 * x, evaluates the curve through calcSelectiveCurve into one value per logical column, and paints
 * a hue or brightness backdrop, the points and the curve into a cached image. selectiveCurveTool
 * wraps it with a caption, a sigma slider counted in tenths and a reset button, and forwards its
 * signals. A resize only raises a flag, and the next paint rebuilds the image at device
 * resolution. Edits emit curveChangedLive while they happen, curveChanged when they are final, and
 * changed with a reason code.
 */
#include "widgets/selectivecurvetool.h"

#include <QFontMetrics>
#include <QFrame>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QSpinBox>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

#include "app/icons.h"
#include "widgets/slider.h"
#include "widgets/uimetrics.h"

// ------------------------------------------------------ selectiveCurveToolArea

selectiveCurveToolArea::selectiveCurveToolArea(int mode, double valueCut) : QWidget(nullptr), valueCut(valueCut), mode(mode)
{
    // Tracking lets the hovered point highlight without a button held.
    setMouseTracking(true);
    setCursor(crossCursor());
    if (mode == 2)
        setMinimumSize(50, 50);
    else
        setMinimumSize(100, 100);
    setFocusPolicy(Qt::StrongFocus);
}

// The whole list is refused, and the current points kept, when it has more than
// selectiveCurveMaxPoints entries or any x or y lies outside 0..1; sigma is not checked. The
// address check skips assigning points to itself.
bool selectiveCurveToolArea::setKneePoints(const QList<selKneePoints_t>& list)
{
    if (list.size() > selectiveCurveMaxPoints)
        return false;
    for (const auto& k : list)
        if (k.x < 0.0 || k.x > 1.0 || k.y < 0.0 || k.y > 1.0)
            return false;
    if (&list != &points)
        points = list;
    return true;
}

void selectiveCurveToolArea::getKneePoints(QList<selKneePoints_t>& out) const
{
    out = points;
}

// The indices are cleared with the list, so none can name a removed point. The curve itself
// changes only at the next updateCurve or redraw(true).
void selectiveCurveToolArea::resetCurve()
{
    points.clear();
    selected = -1;
    hovered = -1;
    dragged = -1;
}

void selectiveCurveToolArea::updateCurve(bool resize)
{
    // Exchange sort; the tracked indices move with their points.
    const int k = int(points.size());
    for (int i = 0; i < k - 1; ++i)
        for (int j = i + 1; j < k; ++j)
            if (points[j].x < points[i].x) {
                points.swapItemsAt(i, j);
                // An index that named i now names j, and the reverse, so hovered, dragged and
                // selected keep following the same point across the swap.
                for (int* idx : {&hovered, &dragged, &selected}) {
                    if (*idx == i)
                        *idx = j;
                    else if (*idx == j)
                        *idx = i;
                }
            }
    // There is one curve sample per logical column plus one: width 200 gives 201 values, read as
    // curve[0..200] by the drawing code. The buffer is reallocated when resize asks for it or when
    // the width changed.
    const size_t n = size_t(std::max(widthLogical, 0)) + 1;
    if (resize || curve.size() != n)
        curve.assign(n, 0.0);
    if (n >= 2)
        calcSelectiveCurve(mode, curve.data(), int(n), points.mid(0, selectiveCurveMaxPoints), false);
    else
        std::fill(curve.begin(), curve.end(), 0.0);
}

QPoint selectiveCurveToolArea::pointPosition(const selKneePoints_t& k) const
{
    // The vertical axis shows 0..1-valueCut. Example with valueCut 0.4 and height 51: y 0.3 maps
    // to row 50 - round(50*0.3/0.6) = 25, the middle row.
    const double c = 1.0 - valueCut;
    return QPoint(roundHalfUp((widthLogical - 1) * k.x), (heightLogical - 1) - roundHalfUp((heightLogical - 1) * k.y / c));
}

// The first point within reach, by index, wins when points overlap.
int selectiveCurveToolArea::hitTest(const QPoint& pos) const
{
    for (int i = 0; i < points.size(); ++i) {
        if (withinPointReach(pos, pointPosition(points[i])))
            return i;
    }
    return -1;
}

// This is the inverse of pointPosition, with each result clamped to 0..1; the max(...,1) keeps a
// one-pixel widget from dividing by zero. Example: width 101 and pos.x 50 give x 0.5. Mode 2 also
// caps y at 0.5.
selKneePoints_t selectiveCurveToolArea::mapPosition(const QPoint& pos, double sigma) const
{
    const double c = 1.0 - valueCut;
    selKneePoints_t k;
    k.x = clamp01(double(pos.x()) / std::max(widthLogical - 1, 1));
    double y = c - pos.y() * c / std::max(heightLogical - 1, 1);
    if (mode == 2)
        y = std::min(y, 0.5);
    k.y = clamp01(y);
    k.sigma = sigma;
    return k;
}

// Logical sizes drive the geometry and device sizes the image. At pixel ratio 2, a 200x40 widget
// gets a 400x80 image drawn at its logical size, and the image is never smaller than 1x1. Clearing
// resized ends the cycle that resizeEvent started.
void selectiveCurveToolArea::rebuild()
{
    const double ratio = renderPixelRatio();
    widthLogical = width();
    heightLogical = height();
    widthDevice = int(widthLogical * ratio);
    heightDevice = int(heightLogical * ratio);
    image = QImage(std::max(widthDevice, 1), std::max(heightDevice, 1), QImage::Format_ARGB32);
    image.setDevicePixelRatio(ratio);
    updateCurve(true);
    resized = false;
}

void selectiveCurveToolArea::drawBackdrop()
{
    const int wd = widthDevice, hd = heightDevice;
    if (image.isNull() || wd <= 0 || hd <= 0)
        return;
    const double wDen = std::max(wd - 1, 1), hDen = std::max(hd - 1, 1);
    // Hue modes run each column's hue from 0 at the left to 1 at the right, blended toward grey
    // going down. The top row (t 1) shows 0.8 of the hue's channels, and the bottom row (t 0) is
    // plain grey 127. hueColumns keeps the column colours, so each row only reads them.
    if (mode == 0 || mode == 2) {
        std::vector<QRgb>& hues = hueColumns;
        hues.resize(size_t(wd));
        for (int l = 0; l < wd; ++l)
            hues[l] = QColor::fromHsvF(std::min(l / wDen, 1.0), 1.0, 1.0).rgb();
        for (int i = 0; i < hd; ++i) {
            auto* line = reinterpret_cast<QRgb*>(image.scanLine(i));
            const double t = (hd - i - 1) / hDen;
            for (int l = 0; l < wd; ++l) {
                const QRgb c = hues[l];
                line[l] = qRgba(int(qRed(c) * 0.8 * t + 127.5 - 127.5 * t), int(qGreen(c) * 0.8 * t + 127.5 - 127.5 * t),
                                int(qBlue(c) * 0.8 * t + 127.5 - 127.5 * t), 255);
            }
        }
    } else {
        // Brightness mode draws a grey ramp from 0 at the left to 180 at the right, with green
        // lifted by up to 75 toward the top row.
        for (int i = 0; i < hd; ++i) {
            auto* line = reinterpret_cast<QRgb*>(image.scanLine(i));
            const double lift = (hd - i - 1) * 75.0 / hDen;
            for (int k = 0; k < wd; ++k) {
                const double v = k * 180.0 / wDen;
                line[k] = qRgba(int(v), int(v + lift), int(v), 255);
            }
        }
    }

    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    // The hovered point is opaque and larger. The selected point gets a ring only while the widget
    // has focus, which is why focus changes trigger a redraw.
    for (int i = 0; i < points.size(); ++i) {
        const bool hot = i == hovered;
        const QColor c(0, 0, 0, hot ? 255 : 100);
        p.setPen(c);
        p.setBrush(c);
        const QPointF centre = pointPosition(points[i]);
        const double r = hot ? 4 : 3;
        p.drawEllipse(centre, r, r);
        if (i == selected && hasFocus()) {
            p.setBrush(Qt::NoBrush);
            p.setPen(QColor(0, 0, 0, 100));
            const double ring = hot ? 8 : 6;
            p.drawEllipse(centre, ring, ring);
        }
    }
    const double c = 1.0 - valueCut;
    const int W = widthLogical, H = heightLogical;
    // The curve is drawn only when its sample count matches the current width. A value of 0 lies
    // at (H-1) - 0.5*H/c: with H 40 and c 1 that is row 19, about mid-height, while a value of 1
    // reaches the bottom row.
    if (int(curve.size()) == W + 1) {
        QPainterPath path;
        for (int k = 0; k <= W; ++k) {
            const QPointF pt(k, (H - 1) - 0.5 * H * (1.0 - curve[k]) / c);
            k == 0 ? path.moveTo(pt) : path.lineTo(pt);
        }
        p.setBrush(Qt::NoBrush);
        p.setPen(QColor(255, 255, 255, 190));
        p.drawPath(path);
    }
}

// recompute false keeps the curve, as on hover changes. While a resize is pending, painting is
// left to paintEvent, which rebuilds first. repaint paints at once rather than queuing.
void selectiveCurveToolArea::redraw(bool recompute)
{
    if (recompute)
        updateCurve(false);
    if (!resized)
        drawBackdrop();
    repaint();
}

// Returns the hue in degrees from 0 up to, but not including, 360, and 0 for black or near-grey.
// For pure red (1,0,0) the g==min branch gives 60*(5+1) = 360, which wraps to 0. Pure green
// (0,1,0) takes the r==min branch and gives 60*(3-1) = 120.
double selectiveCurveToolArea::sampleHue(double r, double g, double b)
{
    const double maxc = std::max({r, g, b}), minc = std::min({r, g, b});
    const double delta = maxc - minc;
    if (maxc == 0.0 || delta < 0.00001)
        return 0.0;
    double h;
    if (r == minc)
        h = 60.0 * (3.0 - (g - b) / delta);
    else if (g == minc)
        h = 60.0 * (5.0 - (b - r) / delta);
    else
        h = 60.0 * (1.0 - (r - g) / delta);
    if (h >= 3600.0)
        h = std::fmod(h, 360.0);
    while (h >= 360.0)
        h -= 360.0;
    return h;
}

void selectiveCurveToolArea::paintEvent(QPaintEvent*)
{
    // The first paint after a resize rebuilds the image and its backdrop before drawing.
    if (resized) {
        rebuild();
        drawBackdrop();
    }
    QPainter p(this);
    // A disabled editor shows its image at 30% opacity and no sample marker.
    if (!isEnabled()) {
        p.setOpacity(0.3);
        p.drawImage(0, 0, image);
        return;
    }
    p.drawImage(0, 0, image);
    const int W = widthLogical, H = heightLogical;
    // The marker's x comes from the sample's hue in the hue modes, or from its largest channel in
    // brightness mode. Its y is the curve's height at the nearest column. Example: W 201 and hue
    // 180 give t 100, so column 100.
    if (sample.l >= 0.0 && int(curve.size()) == W + 1 && W > 0) {
        const double t = (mode == 0 || mode == 2) ? (W - 1) * sampleHue(sample.r, sample.g, sample.b) / 360.0
                                                   : std::max({sample.r, sample.g, sample.b}) * (W - 1);
        const int k = std::min(W - 1, std::max(0, int(t + 0.5)));
        const double y = (H - 1) - 0.5 * H * (1.0 - curve[k]) / (1.0 - valueCut);
        p.setRenderHint(QPainter::Antialiasing);
        p.setBrush(Qt::NoBrush);
        p.setPen(QColor(255, 255, 255, 110));
        p.drawEllipse(QPointF(t, y), 3.0, 3.0);
    }
}

void selectiveCurveToolArea::resizeEvent(QResizeEvent*)
{
    // The height follows the width, so 500 pixels wide gives 100 high, or 60 in mode 2. The image
    // waits for the next paint.
    setFixedHeight(int(width() * (mode == 2 ? 0.12 : 0.2)));
    resized = true;
}

void selectiveCurveToolArea::mousePressEvent(QMouseEvent* event)
{
    // editedByPress tells the release whether this press already reported a change, so a point
    // that is added and then dragged reports changed(0) only.
    editedByPress = false;
    bool deletedByPress = false;
    const QPoint pos(qRound(event->localPos().x()), qRound(event->localPos().y()));
    const int hit = hitTest(pos);
    // A right click on a point deletes it, and any other button on a point selects it and starts a
    // drag. A left click on empty space adds a point with the current sigma, up to the size limit
    // here. Any other click on empty space clears the selection and the drag.
    if (hit >= 0 && event->button() == Qt::RightButton) {
        points.removeAt(hit);
        deletedByPress = true;
        hovered = dragged = selected = -1;
        editedByPress = true;
        emit changed(1);
    } else if (hit >= 0) {
        dragged = selected = hit;
        emit selectedKneePointChanged(hit, points[hit]);
    } else if (event->button() == Qt::LeftButton) {
        if (points.size() <= 30) {
            points.append(mapPosition(pos, currentSigma));
            // The new point is at once hovered, selected and dragged, so the same press can move
            // it. The sort in redraw(true) then moves its index along with it.
            hovered = dragged = selected = int(points.size()) - 1;
            editedByPress = true;
            emit changed(0);
        }
    } else {
        dragged = selected = -1;
    }
    redraw(true);
    if (editedByPress)
        emit curveChangedLive();
    // A deletion ends no drag, so the release never finishes it: without this the
    // image and the lens preview kept the deleted point unless live updates were on.
    if (deletedByPress)
        emit curveChanged();
}

void selectiveCurveToolArea::mouseMoveEvent(QMouseEvent* event)
{
    const QPoint pos(qRound(event->localPos().x()), qRound(event->localPos().y()));
    // With no drag under way only the hover can change, and the widget repaints only when the
    // hovered point differs.
    if (dragged < 0) {
        const int hit = hitTest(pos);
        if (hit != hovered) {
            hovered = hit;
            redraw(false);
        }
        return;
    }
    // A dragged point keeps its own sigma. redraw(true) re-sorts, so dragging past a neighbour
    // carries dragged along to the new index.
    points[dragged] = mapPosition(pos, points[dragged].sigma);
    redraw(true);
    emit curveChangedLive();
}

void selectiveCurveToolArea::mouseReleaseEvent(QMouseEvent*)
{
    // curveChanged marks the end of a drag, after its stream of curveChangedLive signals.
    if (dragged >= 0) {
        emit curveChanged();
        if (!editedByPress)
            emit changed(2);
    }
    dragged = -1;
}

void selectiveCurveToolArea::keyPressEvent(QKeyEvent* event)
{
    // Keys act only while a valid point is selected; otherwise the base class handles them.
    if (selected < 0 || selected >= points.size()) {
        QWidget::keyPressEvent(event);
        return;
    }
    selKneePoints_t& k = points[selected];
    bool arrow = true;
    switch (event->key()) {
    // Plus and Minus step the selection along the sorted points, stopping at either end, and
    // report nothing.
    case Qt::Key_Plus:
        selected = std::min(selected + 1, int(points.size()) - 1);
        arrow = false;
        break;
    case Qt::Key_Minus:
        selected = std::max(selected - 1, 0);
        arrow = false;
        break;
    // Each arrow press moves the point by one pixel's worth: at width 200 that is 0.005.
    case Qt::Key_Left:
        k.x -= 1.0 / std::max(width(), 1);
        break;
    case Qt::Key_Right:
        k.x += 1.0 / std::max(width(), 1);
        break;
    case Qt::Key_Up:
        k.y += 1.0 / std::max(height(), 1);
        break;
    case Qt::Key_Down:
        k.y -= 1.0 / std::max(height(), 1);
        break;
    default:
        QWidget::keyPressEvent(event);
        return;
    }
    k.x = clamp01(k.x);
    k.y = clamp01(k.y);
    // Applies the same mode-2 ceiling that mapPosition uses.
    if (mode == 2)
        k.y = std::min(k.y, 0.5);
    redraw(true);
    // Every arrow press, auto-repeats included, reports curveChanged. The single changed(2) waits
    // for the key's release.
    if (arrow)
        emit curveChanged();
}

void selectiveCurveToolArea::keyReleaseEvent(QKeyEvent* event)
{
    const int key = event->key();
    const bool arrow = key == Qt::Key_Left || key == Qt::Key_Right || key == Qt::Key_Up || key == Qt::Key_Down;
    // Only a real release reports the move, not the releases that auto-repeat generates.
    if (arrow && selected >= 0 && !event->isAutoRepeat()) {
        emit changed(2);
        return;
    }
    QWidget::keyReleaseEvent(event);
}

// Focus decides whether the selection ring shows, so the backdrop is redrawn on focus changes.
void selectiveCurveToolArea::focusInEvent(QFocusEvent* event)
{
    QWidget::focusInEvent(event);
    redraw(false);
}

void selectiveCurveToolArea::focusOutEvent(QFocusEvent* event)
{
    QWidget::focusOutEvent(event);
    redraw(false);
}

void selectiveCurveToolArea::enterEvent(QEvent* event)
{
    // Hovering takes keyboard focus, so the arrow keys work without a click.
    setFocus();
    QWidget::enterEvent(event);
}

// ----------------------------------------------------------- selectiveCurveTool

int selectiveCurveTool::defaultSliderValue(int mode)
{
    // The slider counts tenths: 20 means sigma 2.0 in brightness mode, and 10 means 1.0 in the
    // others.
    return mode == 1 ? 20 : 10;
}

selectiveCurveTool::selectiveCurveTool(int mode) : QWidget(nullptr), mode(mode)
{
    const double s = uiScale();
    hueCaption = tr("Hue selective saturation");
    brightnessCaption = tr("Brightness selective saturation");

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(int(3 * s));

    auto* frame = new QFrame(this);
    frame->setFrameStyle(6);
    frame->setProperty("myFrame", true);
    auto* frameLayout = new QVBoxLayout(frame);
    frameLayout->setContentsMargins(0, 0, 0, 0);
    // Mode 2 leaves the top 0.4 of the value axis off the display.
    area = new selectiveCurveToolArea(mode, mode == 2 ? 0.4 : 0.0);
    area->setObjectName("area");
    frameLayout->addWidget(area);
    layout->addWidget(frame);
    connect(area, &selectiveCurveToolArea::curveChanged, this, &selectiveCurveTool::curveChangedSlot);
    connect(area, &selectiveCurveToolArea::curveChangedLive, this, &selectiveCurveTool::curveChangedLiveSlot);
    connect(area, &selectiveCurveToolArea::selectedKneePointChanged, this,
            &selectiveCurveTool::changeCurrentSigmaOnSlider);
    connect(area, &selectiveCurveToolArea::changed, this, &selectiveCurveTool::changed);

    auto* row = new QHBoxLayout();
    row->setContentsMargins(0, 0, 0, 0);
    layout->addLayout(row);
    caption = new QLabel(this);
    caption->setObjectName("caption");
    caption->setEnabled(false);
    caption->setWordWrap(true);
    const QFontMetrics fm(caption->font());
    // The caption is sized to the longer of the two texts, capped at 160 scaled pixels; longer
    // text wraps.
    caption->setFixedWidth(std::min(int(160 * s), std::max(fm.horizontalAdvance(hueCaption),
                                                           fm.horizontalAdvance(brightnessCaption))));
    caption->setText(mode == 0 ? hueCaption : mode == 1 ? brightnessCaption : QString());
    row->addWidget(caption);
    row->addStretch();

    sigmaSlider = new myQSlider();
    sigmaSlider->setParent(this);
    sigmaSlider->setObjectName("sigmaSlider");
    sigmaSlider->setOrientation(Qt::Horizontal);
    // Brightness mode spans sigma 1.0..4.0; the other modes span 0.1..2.0.
    if (mode == 1)
        sigmaSlider->setRange(10, 40);
    else
        sigmaSlider->setRange(1, 20);
    sigmaSlider->setValue(defaultSliderValue(mode));
    area->currentSigma = sigmaSlider->value() * 0.1;
    row->addWidget(sigmaSlider);

    resetButton = new QPushButton(this);
    resetButton->setObjectName("resetButton");
    resetButton->setIcon(makeIcon(":/resources/default_m.png"));
    resetButton->setFocusPolicy(Qt::NoFocus);
    resetButton->setFixedSize(int(17 * s + 0.5), QSpinBox().sizeHint().height());
    row->addWidget(resetButton);

    connect(sigmaSlider, &QSlider::valueChanged, this, &selectiveCurveTool::changeCurrentSigma);
    connect(sigmaSlider, &QSlider::sliderReleased, this, &selectiveCurveTool::sigmaSliderReleased);
    connect(resetButton, &QPushButton::clicked, this, [this] { resetCurve(); });
}

selectiveCurveTool::~selectiveCurveTool() = default;

bool selectiveCurveTool::setKneePoints(const QList<selKneePoints_t>& list)
{
    // Hover and drag are cleared, and the first point becomes selected with its sigma used for new
    // points; an empty list falls back to the default sigma. Only an accepted list recomputes and
    // redraws.
    const bool ok = area->setKneePoints(list);
    area->hovered = -1;
    area->dragged = -1;
    if (!area->points.isEmpty()) {
        area->selected = 0;
        area->currentSigma = area->points.first().sigma;
    } else {
        area->selected = -1;
        area->currentSigma = defaultSliderValue(mode) * 0.1;
    }
    if (ok) {
        area->updateCurve(true);
        area->redraw(false);
    }
    return ok;
}

void selectiveCurveTool::setSampleValue(bool inImg, rgblDouble_t v)
{
    // Outside the image the sample becomes a default-constructed value, and repaint redraws the
    // marker area.
    area->sample = inImg ? v : rgblDouble_t{};
    area->repaint();
}

void selectiveCurveTool::resetCurve(bool silent)
{
    area->resetCurve();
    // The slider's own change would report a sigma edit.
    const bool was = sigmaSlider->blockSignals(true);
    sigmaSlider->setValue(defaultSliderValue(mode));
    sigmaSlider->blockSignals(was);
    area->currentSigma = sigmaSlider->value() * 0.1;
    // A silent reset leaves the redraw and the signals to the caller.
    if (silent)
        return;
    area->redraw(true);
    emit curveChanged();
    emit changed(4);
}

void selectiveCurveTool::resetCurve()
{
    resetCurve(false);
}

void selectiveCurveTool::curveChangedSlot()
{
    emit curveChanged();
}

void selectiveCurveTool::curveChangedLiveSlot()
{
    emit curveChangedLive();
}

// The slider's tenths become the sigma for new points and for the selected point. Every step
// reports live; the final report comes when the slider is released.
void selectiveCurveTool::changeCurrentSigma(int v)
{
    area->currentSigma = v * 0.1;
    if (area->selected >= 0 && area->selected < area->points.size())
        area->points[area->selected].sigma = area->currentSigma;
    area->redraw(true);
    emit curveChangedLive();
}

void selectiveCurveTool::changeCurrentSigmaOnSlider(int, selKneePoints_t k)
{
    // The selected point's sigma is shown in tenths, truncated, so 1.55 becomes 15. If that moves
    // the slider, changeCurrentSigma writes 1.5 back into the point.
    sigmaSlider->setValue(int(k.sigma * 10));
}

void selectiveCurveTool::sigmaSliderReleased()
{
    emit curveChanged();
    // Reason 3 marks a finished sigma edit.
    emit changed(3);
}
