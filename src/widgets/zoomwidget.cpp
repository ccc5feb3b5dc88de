/*
 * Implements the zoom control. A table of percentages gives the meaning of each slider index;
 * slider moves become zoomChanged(percent / 100), and the label follows at once or 300 ms after
 * the last change. setFitScale maps the fit percentage onto an index, and the 100 %, fit, step and
 * wheel actions all go through moveTo. Tests can replace the modifier source that incDecZoom
 * reads.
 */
#include "widgets/zoomwidget.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QTimer>

#include "app/globals.h"
#include "app/icons.h"
#include "app/settings.h"
#include "widgets/slider.h"

namespace {

std::function<Qt::KeyboardModifiers()>& modifiersSource()
{
    static std::function<Qt::KeyboardModifiers()> source;
    return source;
}

Qt::KeyboardModifiers currentModifiers()
{
    return modifiersSource() ? modifiersSource()() : QApplication::keyboardModifiers();
}

} // namespace

void zoomWidget::setModifiersSourceForTests(std::function<Qt::KeyboardModifiers()> source)
{
    modifiersSource() = std::move(source);
}

zoomWidget::zoomWidget(QString caption, bool delayedLabel, QWidget* parent) : QWidget(parent)
{
    const double s = globalOptions ? globalOptions->scaleDPI : 1.0;
    // 125 steps: 1..50 by 1 (indices 0..49), 52..100 by 2 (50..74), 104..200 by 4 (75..99) and
    // 208..400 by 8 (100..124), which matches the default indices 74 and 99.
    for (int p = 1; p <= 50; ++p)
        stepTable.append(p);
    for (int p = 52; p <= 100; p += 2)
        stepTable.append(p);
    for (int p = 104; p <= 200; p += 4)
        stepTable.append(p);
    for (int p = 208; p <= 400; p += 8)
        stepTable.append(p);

    slider = new myQSlider();
    slider->setObjectName("slider");
    slider->setMinimumWidth(int(40 * s));
    slider->setFixedHeight(int(20 * s));
    slider->setRange(0, stepTable.size() - 1);
    // The lowest index that can be reached is 4, which is 5 %.
    slider->setMinimum(4);
    index200 = stepTable.indexOf(200);
    index100 = stepTable.indexOf(100);
    fitIndex = index100;

    valueLabel = new QLabel(this);
    valueLabel->setObjectName("valueLabel");
    // appliedIndex is still -1 and valueChanged is not yet connected, so this only positions the
    // slider and emits nothing.
    set100();
    updateValue();
    valueLabel->setMinimumWidth(fontMetrics().horizontalAdvance(QStringLiteral(" 400%")));

    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    auto* captionLabel = new QLabel(caption, this);
    captionLabel->setObjectName("captionLabel");
    row->addWidget(captionLabel);
    row->addWidget(slider);
    row->addWidget(valueLabel);
    auto* buttons = new QHBoxLayout();
    buttons->setContentsMargins(0, 0, 0, 0);
    buttons->setSpacing(1);
    const int bw = int(24 * s + 0.5);
    button100 = new QPushButton(this);
    button100->setObjectName("button100");
    button100->setIcon(makeIcon(":/resources/zoom_100.png"));
    button100->setFocusPolicy(Qt::NoFocus);
    button100->setFixedWidth(bw);
    buttonFit = new QPushButton(this);
    buttonFit->setObjectName("buttonFit");
    buttonFit->setIcon(makeIcon(":/resources/zoom_fit.png"));
    buttonFit->setFocusPolicy(Qt::NoFocus);
    buttonFit->setFixedWidth(bw);
    buttons->addWidget(button100);
    buttons->addWidget(buttonFit);
    row->addLayout(buttons);

    // Taken before the connection, so the first real move counts as a change.
    appliedIndex = slider->value();
    connect(slider, &QSlider::valueChanged, this, &zoomWidget::updateZoom);
    connect(slider, &myQSlider::defaultRequest, this, &zoomWidget::set100);
    connect(button100, &QPushButton::clicked, this, &zoomWidget::set100);
    connect(buttonFit, &QPushButton::clicked, this, &zoomWidget::setFit);

    if (delayedLabel) {
        labelTimer = new QTimer(this);
        labelTimer->setSingleShot(true);
        labelTimer->setInterval(300);
        connect(labelTimer, &QTimer::timeout, this, &zoomWidget::updateValue);
    }
}

void zoomWidget::updateZoom(int v)
{
    // The same index is ignored, so an index that is already applied is never emitted twice.
    if (v == appliedIndex)
        return;
    // With a delayed label, every change restarts the 300 ms wait, so a fast drag updates the
    // label once at the end.
    if (labelTimer)
        labelTimer->stop();
    appliedIndex = v;
    // value() falls back to 100 % for an index outside the table.
    emit zoomChanged(stepTable.value(v, 100) * 0.01);
    if (labelTimer)
        labelTimer->start();
    else
        updateValue();
}

void zoomWidget::updateValue()
{
    valueLabel->setText(QStringLiteral("%1%").arg(stepTable.value(slider->value(), 100)));
}

void zoomWidget::moveTo(int index)
{
    // The slider clamps to its range; valueChanged reaches updateZoom once.
    slider->setValue(index);
    // updateZoom runs here only when the slider's own signal did not already apply the value, and
    // never before the first index has been applied.
    if (slider->value() != appliedIndex && appliedIndex >= 0)
        updateZoom(slider->value());
}

void zoomWidget::set100() { moveTo(index100); }
void zoomWidget::set200() { moveTo(index200); }
void zoomWidget::setFit() { moveTo(fitIndex); }
void zoomWidget::incZoom() { moveTo(slider->value() + 1); }
void zoomWidget::decZoom() { moveTo(slider->value() - 1); }
// Compares indices, so any percentage that falls into the fit step counts as fit.
bool zoomWidget::isFit() { return slider->value() == fitIndex; }

void zoomWidget::incDecZoom(int dir, QPoint pos, int orientation)
{
    (void)pos;
    if (orientation != Qt::Vertical)
        return;
    const bool withCtrl = globalOptions && globalOptions->misc.zoomWithCtrl;
    // When zooming needs Ctrl, only exactly Ctrl zooms, which is the opposite of the workspace's
    // wheelScroll; dir is added to the index and the slider clamps the result.
    if (!withCtrl || currentModifiers() == Qt::ControlModifier)
        moveTo(slider->value() + dir);
}

void zoomWidget::setFitScale(double percent)
{
    fitScale = percent;
    // Out-of-range percentages are stored but keep the previous fitIndex.
    if (percent <= 1 || percent > 400)
        return;
    for (int i = 1; i < stepTable.size(); ++i) {
        // The first step at or above the percentage wins: 61.5 lies between 60 and 62, so index 55
        // (62 %); 50 gives index 49 exactly.
        if (stepTable.at(i - 1) < percent && percent <= stepTable.at(i)) {
            fitIndex = i;
            return;
        }
    }
}
