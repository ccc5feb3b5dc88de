/*
 * Two widgets live here. myQSlider is a slider whose left click jumps the handle to the clicked
 * spot; a right click on the handle or a double click asks for the default value. The wheel moves
 * it only while it has focus, and its groove is painted either as a colour strip or filled up to
 * the handle. slider joins it with a value label or a click-to-edit spin box, optional default and
 * zoom buttons and a caption. The track holds the value times 10^decimals as an integer and the
 * spin box holds the real value. Each updates the other with that other's signals blocked, so
 * nothing echoes back. valueChangedLive follows every move, and valueChanged(false) marks a
 * finished change.
 */
#include "widgets/slider.h"

#include "widgets/uimetrics.h"

#include <QApplication>
#include <QDoubleSpinBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QStyle>
#include <QStyleOptionSlider>
#include <QThread>

#include <cmath>

#include "app/globals.h"
#include "app/icons.h"
#include "app/settings.h"
#include "widgets/numberspinbox.h"
#include "widgets/smallwidgets.h"

// Fills out[0..2] with the channel multipliers the tint and temperature strips are drawn from.
void temperatureToMultipliers(double* out, int* kelvin, double temperature, double tint);

namespace {

// Bit 0 of the active skin picks the lighter palette; without settings it stays off.
bool brightSkin() { return globalOptions && (globalOptions->activeSkin & 1); }

} // namespace

// ---------------------------------------------------------------- myQSlider

myQSlider::myQSlider() : QSlider(Qt::Horizontal)
{
    scale = uiScale();
    // The handle width is the scaled 19 pixels plus 2. Click and paint mapping both use W -
    // handleW as the span the handle can travel.
    handleW = int(19 * scale + 0.5) + 2;
    setPageStep(1);
    setTracking(true);
    settleTimer.setSingleShot(true);
    connect(&settleTimer, &QTimer::timeout, this, &myQSlider::timerTimeout);
    // Each drag movement restarts a 250 ms one-shot timer. Once the mouse rests that long,
    // valueChanged is sent again with the current value.
    connect(this, QOverload<int>::of(&QSlider::sliderMoved), this, &myQSlider::startTimer);
}

void myQSlider::startTimer() { settleTimer.start(250); }

void myQSlider::stopTimer() {}

void myQSlider::timerTimeout() { emit valueChanged(value()); }

void myQSlider::mousePressEvent(QMouseEvent* event)
{
    const int W = width();
    const int hw = handleW;
    const int lo = minimum();
    const int hi = maximum();
    // Too narrow or an empty range: nothing to map a click onto.
    if (W > hw && hi > lo) {
        const int x = int(std::lround(event->localPos().x()));
        const int v = value();
        if (event->button() == Qt::RightButton) {
            // The handle's centre sits at 0.5*hw + (W-hw)*(v-lo)/(hi-lo). Example: W 119, hw 21,
            // range 0..100 and v 50 give 11 + 49 = 60. A right click within half a handle of it
            // asks for the default.
            const int centre = int(0.5 * hw + 0.5 + double(W - hw) * (v - lo) / (hi - lo));
            const int cx = std::clamp(x, hw / 2, W - 1 - hw / 2);
            if (std::abs(centre - cx) <= hw / 2)
                emit defaultRequest();
        } else if (event->button() == Qt::LeftButton) {
            // The spot under the handle's centre is mapped onto the range. Example: W 119, hw 21
            // and x 59 give p 49, then target 0 + 49*100/98 = 50. Jumps of one unit or less are
            // left to QSlider. The argument-less sliderMoved tells slider that a jump happened.
            const int p = std::clamp(x - hw / 2, 0, W - hw);
            const int target = lo + int(qint64(p) * (hi - lo) / (W - hw));
            if (std::abs(target - v) > 1) {
                setSliderPosition(target);
                emit sliderMoved();
            }
        }
    }
    // The base class still sees every press, so dragging starts as usual after a jump.
    QSlider::mousePressEvent(event);
}

void myQSlider::mouseReleaseEvent(QMouseEvent* event) { QSlider::mouseReleaseEvent(event); }

void myQSlider::mouseDoubleClickEvent(QMouseEvent* event)
{
    (void)event;
    // A double click only signals; slider handles the reset.
    emit defaultRequestDblClick();
}

void myQSlider::wheelEvent(QWheelEvent* event)
{
    // An unfocused slider lets the surrounding panel scroll.
    if (hasFocus())
        QSlider::wheelEvent(event);
    else
        event->ignore();
}

// The first of the four dynamic properties set true picks the strip. With none of them set, or
// zero width, colors stays empty and paintEvent fills the groove instead. There is one colour per
// pixel column.
void myQSlider::rebuildColorTable()
{
    colors.clear();
    const int W = width();
    const char* kinds[] = {"Hue", "Balance", "Tint", "Temperature"};
    int kind = -1;
    for (int k = 0; k < 4 && kind < 0; ++k) {
        if (property(kinds[k]).toBool())
            kind = k;
    }
    if (kind < 0 || W <= 0)
        return;
    colors.resize(W);
    const bool bright = brightSkin();
    const double lo = minimum();
    const double hi = maximum();
    for (int i = 0; i < W; ++i) {
        if (kind == 0) {
            // The hue strip goes once round the colour circle across the width, i*360/W degrees
            // per column.
            colors[i] = QColor::fromHsv(int(i * 360 / W), 255, bright ? 178 : 127);
        } else if (kind == 1) {
            // The balance strip runs grey from about 25 to 229.
            const int g = int(i * 204.0 / W + 25.5);
            colors[i] = QColor(g, g, g);
        } else {
            // Tint and temperature strips take the track's own integer range times 0.001 as the
            // parameter. Each colour is scaled so its strongest channel reaches 127.5, or 178.5 on
            // the bright skin.
            const double t = (lo + (hi - lo) * i / W) * 0.001;
            double m[3];
            if (kind == 2)
                temperatureToMultipliers(m, nullptr, 1.0, t);
            else
                temperatureToMultipliers(m, nullptr, t, 1.0);
            const double top = std::max({m[0], m[1], m[2]});
            const double f = (bright ? 178.5 : 127.5) / top;
            colors[i] = QColor(int(m[0] * f), int(m[1] * f), int(m[2] * f));
        }
    }
}

void myQSlider::resizeEvent(QResizeEvent* event)
{
    QSlider::resizeEvent(event);
    // The table follows the width; setZoomed rebuilds it when the range changes.
    rebuildColorTable();
}

void myQSlider::paintEvent(QPaintEvent* event)
{
    QSlider::paintEvent(event);
    if (!isEnabled())
        return;
    const int W = width();
    const int hw = handleW;
    const int lo = minimum();
    const int hi = maximum();
    if (W <= hw || hi <= lo)
        return;
    QStyleOptionSlider opt;
    initStyleOption(&opt);
    const QRect g = style()->subControlRect(QStyle::CC_Slider, &opt, QStyle::SC_SliderGroove, this);
    const int v = value();
    // xh is the handle's left edge, using the same span as the click mapping.
    int xh = int(double(v - lo) * (W - hw) / (hi - lo) - 0.5);
    QPainter p(this);
    if (!colors.isEmpty()) {
        // A table shorter than the widget leaves the plain groove as QSlider drew it.
        if (W < 3 || colors.size() < W)
            return;
        if (v == 0)
            xh = -1;
        // Strip columns 1..W-2 are drawn, skipping the hw columns under the handle; a value of 0
        // moves that gap one column left.
        for (int i = 1; i <= W - 2; ++i) {
            if (i > xh && i <= xh + hw)
                continue;
            p.setPen(colors.at(i));
            p.drawLine(i, g.top() + 1, i, g.bottom() - 1);
        }
        return;
    }
    // Without a strip, the groove is filled from its left edge up to the handle.
    const QColor fill = brightSkin() ? QColor(100, 160, 100) : QColor(90, 110, 90);
    if (xh > 0)
        p.fillRect(QRect(QPoint(g.left() + 1, g.top() + 1), QPoint(g.left() + xh, g.bottom() - 1)), fill);
}

// ---------------------------------------------------------------- slider

QString slider::widthTemplate(double min, double max, int decimals)
{
    // Builds the widest text the value can show, to size the fields. Every digit of the larger
    // magnitude becomes 0, then come a comma with the decimals and a leading minus. Example:
    // -1000..1000 with 2 decimals gives "-0000,00".
    QString t = QString::number(int(std::max(std::fabs(min), std::fabs(max))));
    t.fill(QLatin1Char('0'));
    if (decimals > 0)
        t += QLatin1Char(',') + QString(decimals, QLatin1Char('0'));
    return QLatin1Char('-') + t;
}

// Delegates with a range of -1000..1000, 2 decimals and a step of 0.01.
slider::slider(QWidget* parent) : slider(parent, QString(), 0, 0, 2, -1000, 1000, 0, 0.01, QString(), 1) {}

slider::slider(QWidget* parent, QString labelText, int flags, int labelWidth, int decimals, double min, double max,
               double defaultValue, double step, QString sliderProperty, int zoomFactor)
    : QWidget(parent), minimum(min), maximum(max), zoomFactor(zoomFactor), decimals(decimals), step(step),
      flags(flags), defaultValue(defaultValue), valueAtEditStart(defaultValue)
{
    const double s = uiScale();
    ensurePolished();
    const int templateWidth = fontMetrics().horizontalAdvance(widthTemplate(min, max, decimals));
    // With 2 decimals the multiplier is 100, so a 0.01 step is one track unit.
    multiplier = 1;
    for (int i = 0; i < decimals; ++i)
        multiplier *= 10;

    track = new myQSlider();
    track->setObjectName("track");
    if (!sliderProperty.isEmpty())
        track->setProperty(sliderProperty.toLocal8Bit().constData(), true);
    // A step of 0.05 with multiplier 100 gives a single step of 5. The spin box step goes through
    // the same integer, so 0.015 turns into 0.01 for both.
    track->setSingleStep(int(multiplier * step));
    track->setRange(int(multiplier * min), int(multiplier * max));
    track->setValue(int(multiplier * defaultValue));
    track->setFocusPolicy(Qt::ClickFocus);
    track->setMinimumWidth(int(40 * s));
    track->setSizePolicy(QSizePolicy::MinimumExpanding, QSizePolicy::Minimum);
    connect(track, &myQSlider::defaultRequest, this, QOverload<>::of(&slider::setDefault));
    connect(track, &myQSlider::defaultRequestDblClick, this, &slider::setDefaultDblClick);

    auto* valueBox = new QHBoxLayout();
    valueBox->setContentsMargins(0, 0, 0, 0);
    valueBox->setSpacing(1);
    const int b = int(17 * s);
    spinBox = new numberSpinBox(this);
    spinBox->setObjectName("spinBox");
    spinBox->setDecimals(decimals);
    spinBox->setRange(min, max);
    spinBox->setValue(defaultValue);
    spinBox->setSingleStep(double(int(multiplier * step)) / multiplier);
    spinBox->setFixedWidth(templateWidth + int(1.5 * b));

    const QString shown = QStringLiteral("%L1").arg(defaultValue, 0, 'f', decimals);
    // Flag 4 makes the value a clickable label that opens the spin box, and flag 8 hides the plain
    // label. Flag 2 adds a default button.
    if (flags & 4) {
        editableValueLabel = new clickableLabel(shown, this, true);
        editableValueLabel->setObjectName("editableValueLabel");
        editableValueLabel->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        editableValueLabel->setFixedWidth(templateWidth + int(5 * s));
        editableValueLabel->setCursor(Qt::IBeamCursor);
        valueBox->addWidget(spinBox);
        valueBox->addWidget(editableValueLabel);
        // While editing, each typed value moves the track live. Finishing the edit closes the
        // field and reports a change only when the value differs.
        connect(spinBox, QOverload<double>::of(&QDoubleSpinBox::valueChanged), this, &slider::updateSliderPosition);
        connect(spinBox, &QDoubleSpinBox::editingFinished, this, &slider::exitEditModeWithEmit);
        connect(editableValueLabel, &clickableLabel::clicked, this, &slider::enterEditMode);
        static_cast<numberSpinBox*>(spinBox)->setFinishKeyStopsHere(true);
        // A refused number stopped a dialog's accept: the field is back for another try.
        connect(static_cast<numberSpinBox*>(spinBox), &numberSpinBox::refusedTextReturns, this,
                &slider::enterEditMode);
    } else {
        valueLabel = new QLabel(shown, this);
        valueLabel->setObjectName("valueLabel");
        valueLabel->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        valueLabel->setFixedWidth(templateWidth + int(5 * s));
        valueLabel->setFocusPolicy(Qt::NoFocus);
        if (!(flags & 8))
            valueBox->addWidget(valueLabel);
        else
            valueLabel->hide();
    }

    if (flags & 2) {
        defaultButton = new QPushButton(this);
        defaultButton->setObjectName("defaultButton");
        defaultButton->setIcon(makeIcon(":/resources/default_m.png"));
        defaultButton->setFixedSize(b, spinBox->sizeHint().height());
        valueBox->addWidget(defaultButton);
        defaultButton->setFocusProxy(spinBox);
        connect(defaultButton, &QPushButton::clicked, this, QOverload<>::of(&slider::setDefault));
    }
    if (zoomFactor >= 2) {
        zoomButton = new QPushButton(this);
        zoomButton->setObjectName("zoomButton");
        zoomButton->setIcon(makeIcon(":/resources/zoom_in.png"));
        zoomButton->setCheckable(true);
        const int h = spinBox->sizeHint().height();
        zoomButton->setFixedSize(b, h);
        zoomButton->setIconSize(QSize(int(0.65 * b), int(0.65 * h)));
        zoomButton->setFocusPolicy(Qt::NoFocus);
        valueBox->addWidget(zoomButton);
        connect(zoomButton, &QPushButton::clicked, this, QOverload<>::of(&slider::setZoomed));
    }

    // Track moves drive the spin box and the live signal; a release is final.
    connect(track, &QSlider::valueChanged, this, &slider::updateSpinBoxValue);
    connect(track, &QSlider::valueChanged, this, &slider::valueChangedLive);
    connect(track, &QSlider::sliderReleased, this, [this]() { emit valueChanged(false); });
    connect(track, &QSlider::sliderReleased, this, &slider::exitEditMode);
    // A jump or a drag on the track closes an open edit.
    connect(track, QOverload<>::of(&myQSlider::sliderMoved), this, &slider::exitEditMode);
    // A short track has no drag worth waiting for: a jump is final at once.
    if (track->maximum() - track->minimum() <= 39)
        connect(track, QOverload<>::of(&myQSlider::sliderMoved), this, [this]() { emit valueChanged(false); });

    auto* outer = new QHBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    if (!labelText.isEmpty()) {
        label = new QLabel(labelText, this);
        label->setObjectName("label");
        if (labelWidth > 0)
            label->setFixedWidth(labelWidth);
        outer->addWidget(label);
    }
    outer->addWidget(track);
    outer->addLayout(valueBox);
    // The spin box and the default button wait hidden for enterEditMode, and the labels show the
    // value until then.
    spinBox->hide();
    if (defaultButton)
        defaultButton->hide();
}

// The spin box keeps the real value even while it is hidden.
double slider::value() const { return spinBox->value(); }

void slider::showValue(double v)
{
    const QString text = QStringLiteral("%L1").arg(v, 0, 'f', decimals);
    if (valueLabel)
        valueLabel->setText(text);
    if (editableValueLabel)
        editableValueLabel->setText(text);
}

void slider::updateSpinBoxValue(int v)
{
    // Track units are turned back into a value rounded to the step. Example: multiplier 100, step
    // 0.05 and v 237 give trunc(47.4 + 0.5) * 0.05 = 2.35.
    const double value = std::trunc(v / (multiplier * step) + 0.5) * step;
    const bool blocked = spinBox->blockSignals(true);
    spinBox->setValue(value);
    spinBox->blockSignals(blocked);
    showValue(spinBox->value());
}

// The track is blocked so that updateSpinBoxValue cannot round the typed value. Only the live
// signal goes out here; the final one comes from exitEditModeWithEmit.
void slider::updateSliderPosition(double d)
{
    showValue(d);
    const bool blocked = track->blockSignals(true);
    track->setValue(int(multiplier * d));
    track->blockSignals(blocked);
    emit valueChangedLive();
}

// A programmatic set sends no live signals. The zoom window is recentred on v first, so v fits the
// narrowed range, and one final valueChanged follows.
void slider::setValue(double v)
{
    const bool trackBlocked = track->blockSignals(true);
    const bool spinBlocked = spinBox->blockSignals(true);
    setZoomed(true, v);
    spinBox->setValue(v);
    track->setValue(int(multiplier * v));
    track->blockSignals(trackBlocked);
    spinBox->blockSignals(spinBlocked);
    showValue(spinBox->value());
    emit valueChanged(false);
}

void slider::setRange(double min, double max)
{
    setSliderRange(min, max);
    spinBox->setRange(min, max);
}

void slider::setSliderRange(double min, double max)
{
    // Only the track changes, so the spin box keeps its own range.
    track->setRange(int(multiplier * min), int(multiplier * max));
}

// When zoomed, the window is (maximum-minimum)/zoomFactor wide and centred on the value. Otherwise
// it spans the full range. Either way it is pushed back inside minimum..maximum. Example: 0..100,
// zoom 4 and value 95 give h 12.5; c 95 is moved to 87.5, so the range is 75..100.
void slider::setZoomed(bool useVal, double v)
{
    if (!zoomButton)
        return;
    double c;
    if (zoomButton->isChecked()) {
        currentZoom = zoomFactor;
        c = useVal ? v : spinBox->value();
    } else {
        currentZoom = 1;
        c = (maximum - minimum) * 0.5;
    }
    const double h = (maximum - minimum) * 0.5 / currentZoom;
    if (c + h > maximum)
        c = maximum - h;
    if (c - h < minimum)
        c = minimum + h;
    track->setRange(int((c - h) * multiplier + 0.5), int((c + h) * multiplier + 0.5));
    spinBox->setRange(c - h, c + h);
    // The colour strip depends on the track range, so it is rebuilt for the new window.
    track->rebuildColorTable();
    track->update();
}

void slider::setZoomed(bool useVal) { setZoomed(useVal, spinBox->value()); }

void slider::setZoomed() { setZoomed(false, 0.0); }

void slider::setDefault(bool remLastFromHistory)
{
    (void)remLastFromHistory;
    // setValue sends the final signal. Focus is then dropped from both fields, and an open edit is
    // closed.
    setValue(defaultValue);
    spinBox->clearFocus();
    track->clearFocus();
    if (flags & 4)
        exitEditMode();
}

void slider::setDefault() { setDefault(false); }

void slider::setDefaultDblClick()
{
    // Before resetting, pending events run three times with two 250 ms pauses between them,
    // blocking the thread for about half a second.
    QApplication::processEvents();
    QThread::msleep(250);
    QApplication::processEvents();
    QThread::msleep(250);
    QApplication::processEvents();
    setDefault();
}

void slider::enterEditMode()
{
    if (!editableValueLabel)
        return;
    setUpdatesEnabled(false);
    spinBox->show();
    if (defaultButton)
        defaultButton->show();
    editableValueLabel->hide();
    setUpdatesEnabled(true);
    spinBox->setFocus();
    spinBox->selectAll();
    // The starting value lets Escape restore it, and lets exitEditModeWithEmit tell whether
    // anything changed.
    valueAtEditStart = spinBox->value();
}

void slider::exitEditMode()
{
    // Does nothing unless flag 4 is set and the field is open, so the track's repeated calls do no
    // harm.
    if (!(flags & 4) || !spinBox->isVisible())
        return;
    // Hiding the focused spin box finishes its editing; that is no final change.
    const bool blocked = spinBox->blockSignals(true);
    // A key ended the edit: the focus stays here rather than going on to the
    // next control, often a button that would take the next Return.
    if (spinBox->hasFocus() && isVisible())
        setFocus(Qt::OtherFocusReason);
    spinBox->hide();
    if (defaultButton)
        defaultButton->hide();
    editableValueLabel->show();
    spinBox->blockSignals(blocked);
}

void slider::exitEditModeWithEmit()
{
    exitEditMode();
    // Only a changed value is reported; opening and closing the field without a change sends
    // nothing.
    if (spinBox->value() != valueAtEditStart) {
        valueAtEditStart = spinBox->value();
        emit valueChanged(false);
    }
}

void slider::keyPressEvent(QKeyEvent* event)
{
    const bool editing = (flags & 4) && spinBox->isVisible();
    const int key = event->key();
    if (key == Qt::Key_Escape && editing) {
        // The typed value is dropped: the field, the track and the live
        // preview go back to the value before the edit.
        spinBox->setValue(valueAtEditStart);
        exitEditMode();
    } else if (!editing && (key == Qt::Key_Return || key == Qt::Key_Enter || key == Qt::Key_Escape)) {
        // The dialog's keys: its accepting button, its Cancel.
        event->ignore();
        return;
    }
    // Every other key is consumed here and goes no further up to the parent.
    event->accept();
}
