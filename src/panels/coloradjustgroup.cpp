/*
 * Builds the white-balance panel and turns its four sliders into the current layer's colour
 * settings. Slider moves reach apply through the update slots. apply copies all four values into
 * the record, recomputes the white balance (and the colour matrix only for hue or init), then
 * repaints the neutral swatch. storeHistory then names the change for the undo list. The reset
 * button sets temperature, tint and balance back to 1 with each slider's signals blocked, applies
 * once and records one entry. After a disconnect, connectControls(true) must run again to restore
 * this wiring.
 */
#include "panels/coloradjustgroup.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSpinBox>

#include <algorithm>
#include <cmath>

#include "app/icons.h"
#include "core/project.h"
#include "core/tonemap/tmtables.h"
#include "panels/panelcommon.h"
#include "widgets/colorpicker.h"
#include "widgets/slider.h"
#include "widgets/uimetrics.h"

using namespace panelCommon;

colorAdjustGroup::colorAdjustGroup(processingProject* p, QString title) : toolBox(title, true, true, false), project(p)
{
    setObjectName(QStringLiteral("colorAdjustGroup"));
    const double s = uiScale();
    lockButton->setToolTip(html(tr("When locked, the white balance settings are not loaded from presets.")));
    // Header widgets take the height of a default spin box, so the caption, eyedropper, swatch and
    // reset button line up with the slider rows below.
    const int rowHeight = QSpinBox().sizeHint().height();

    auto* header = new QHBoxLayout();
    header->setContentsMargins(0, 0, 0, 0);
    header->setSpacing(int(3 * s));
    auto* caption = new QLabel(tr("White balance (sample)") + QStringLiteral(":"), body);
    caption->setFixedHeight(rowHeight);
    header->addWidget(caption);
    header->addStretch();
    eyedropperButton = new QPushButton(body);
    eyedropperButton->setObjectName(QStringLiteral("eyedropperButton"));
    eyedropperButton->setCheckable(true);
    eyedropperButton->setIcon(makeIcon(QStringLiteral(":/resources/eyedropper.png")));
    // Rounded to the nearest pixel: at scale 1.5, 20 * 1.5 + 0.5 = 30.5 becomes 30, and the swatch
    // is then int(1.6 * 30) = 48 wide.
    const int pickerWidth = int(20 * s + 0.5);
    eyedropperButton->setFixedSize(pickerWidth, rowHeight);
    eyedropperButton->setToolTip(html(tr("Use it to take a sample from the image. The point that should become "
                                         "neutral (gray) should be selected. The temperature and tint settings will "
                                         "be automatically adjusted.")));
    header->addWidget(eyedropperButton);
    neutralSwatch = new colorSample(false, false);
    neutralSwatch->setParent(body);
    neutralSwatch->setObjectName(QStringLiteral("neutralSwatch"));
    neutralSwatch->setProperty("myFrame", true);
    neutralSwatch->setFixedSize(int(1.6 * pickerWidth), rowHeight);
    // White until the first apply computes the real neutral colour.
    neutralSwatch->setColors(QColor(255, 255, 255), QColor(0, 0, 0), false);
    header->addWidget(neutralSwatch);
    resetButton = new QPushButton(body);
    resetButton->setObjectName(QStringLiteral("resetButton"));
    resetButton->setIcon(makeIcon(QStringLiteral(":/resources/default_m.png")));
    resetButton->setFixedSize(int(17 * s + 0.5), rowHeight);
    header->addWidget(resetButton);
    bodyLayout->addLayout(header);

    auto* grid = new QGridLayout();
    grid->setContentsMargins(0, 0, 0, 0);
    bodyLayout->addLayout(grid);
    temperature = gridSlider(body, grid, 0, "temperature", tr("Temperature"), 3, 0, 2, 1, 0.001,
                             QStringLiteral("Temperature"), 10);
    tint = gridSlider(body, grid, 1, "tint", tr("Tint"), 3, 0, 2, 1, 0.001, QStringLiteral("Tint"), 10);
    balance = gridSlider(body, grid, 2, "balance", tr("Balance"), 2, 0, 2, 1, 0.01, QStringLiteral("Balance"), 1);
    hue = gridSlider(body, grid, 3, "hue", tr("Hue"), 3, 0, 2, 1, 0.001, QStringLiteral("Hue"), 1);
    connectControls(true);
}

void colorAdjustGroup::connectControls(bool connect)
{
    slider* sliders[4] = {temperature, tint, balance, hue};
    // This drops every connection from these controls to this panel, so nothing reaches it until
    // connectControls(true) runs again.
    if (!connect) {
        for (slider* s : sliders)
            disconnect(s, nullptr, this, nullptr);
        disconnect(resetButton, nullptr, this, nullptr);
        disconnect(eyedropperButton, nullptr, this, nullptr);
        return;
    }
    // UniqueConnection makes a repeated connectControls(true) leave existing links alone instead
    // of firing slots twice.
    const auto unique = Qt::UniqueConnection;
    // Slots on one receiver run in the order connected, so for each slider move the lock check
    // comes first, then the record update, then the history entry.
    for (slider* s : sliders)
        QObject::connect(s, &slider::valueChanged, this, &toolBox::conditionalLockEnabled, unique);
    // Reset is connected before the history slot below, so the entry is written after the reset
    // values are in place.
    QObject::connect(resetButton, &QPushButton::clicked, this, qOverload<>(&colorAdjustGroup::colorAdjustResetSlot),
                     unique);
    QObject::connect(eyedropperButton, &QPushButton::clicked, this, &colorAdjustGroup::sampleModeChangedSlot, unique);
    const auto upd = qOverload<>(&colorAdjustGroup::update);
    for (slider* s : sliders)
        QObject::connect(s, &slider::valueChanged, this, upd, unique);
    QObject::connect(resetButton, &QPushButton::clicked, this, qOverload<>(&colorAdjustGroup::storeHistory), unique);
    // The signal's first argument becomes remLastFromHistory, deciding whether the previous entry
    // is dropped before this one is added.
    for (slider* s : sliders)
        QObject::connect(s, &slider::valueChanged, this, qOverload<bool>(&colorAdjustGroup::storeHistory), unique);
    // Live moves during a drag only update the record; they make no history entry and no lock
    // check.
    if (liveToneMapping()) {
        for (slider* s : sliders)
            QObject::connect(s, &slider::valueChangedLive, this, upd, unique);
    }
}

// k is the smallest multiplier, capped at 100, so the channel with the smallest multiplier comes
// out at 1. Example: {2, 1, 1.5} gives k = 1 and colour (0.5, 1, 0.667); {200, 400, 200} hits the
// 0.01 floor, so k = 100 and the colour is (0.5, 0.25, 0.5).
QColor colorAdjustGroup::neutralColor(const double m[3])
{
    // NaN fails the > 0 test, so zero, negative, NaN or infinite multipliers all give white.
    for (int c = 0; c < 3; ++c)
        if (!(m[c] > 0.0) || !std::isfinite(m[c]))
            return QColor(255, 255, 255);
    const double k = 1.0 / std::max({1.0 / m[0], 1.0 / m[1], 1.0 / m[2], 0.01});
    auto unit = [](double v) { return std::min(1.0, std::max(0.0, v)); };
    return QColor::fromRgbF(unit(k / m[0]), unit(k / m[1]), unit(k / m[2]));
}

// Both overloads pass the signalling control on, so apply can tell a hue change from the others.
void colorAdjustGroup::update()
{
    apply(sender(), false);
}

void colorAdjustGroup::update(bool init)
{
    apply(sender(), init);
}

void colorAdjustGroup::apply(QObject* control, bool init)
{
    // While a render is busy the record stays as it is, but outside init the change is still
    // announced with the control that made it.
    if (renderBusy()) {
        if (!init)
            emit paramsChanged(control);
        return;
    }
    tmSettings_t* r = currentRecord(project);
    // Without a current record nothing is written and nothing is emitted.
    if (!r)
        return;
    r->color.temperature = temperature->value();
    r->color.tint = tint->value();
    r->color.hue = hue->value();
    r->color.balance = balance->value();
    // Only a hue change or init rebuilds the colour matrix. The white balance is recomputed on
    // every call, before the swatch reads r->wbMultipliers.
    if (control == hue || init)
        updateColorMatrix(project, r);
    updateWhiteBalance(project, r);
    const QColor neutral = neutralColor(r->wbMultipliers);
    // The swatch shows the neutral colour in monitor space when a project exists, and unconverted
    // otherwise.
    neutralSwatch->setColors(project ? project->toMonitorColor(neutral) : neutral, QColor(0, 0, 0), false);
    restoreVisibility();
    // Init loads settings silently, without paramsChanged.
    if (!init)
        emit paramsChanged(control);
}

void colorAdjustGroup::colorAdjustResetSlot()
{
    colorAdjustResetSlot(true);
}

// Hue is not reset. Signals are blocked per slider so that the three setValue calls don't each run
// update, history and the lock check. Each slider's previous blocked state is restored rather than
// forced off.
void colorAdjustGroup::colorAdjustResetSlot(bool doUpdate)
{
    for (slider* s : {temperature, tint, balance}) {
        const bool blocked = s->blockSignals(true);
        s->setValue(1.0);
        s->blockSignals(blocked);
    }
    // With doUpdate false this is an init apply: the matrix is rebuilt and nothing is emitted.
    // With doUpdate true the sender (the reset button, via the no-argument overload) is passed on,
    // so paramsChanged names it.
    apply(sender(), !doUpdate);
    // Only an updating reset of a locked panel emits lockEnabled.
    if (doUpdate && isLocked())
        emit lockEnabled(this);
}

void colorAdjustGroup::sampleModeChangedSlot()
{
    // A checked eyedropper sends mode 3, an unchecked one 0.
    emit sampleModeChanged(eyedropperButton->isChecked() ? 3 : 0);
}

void colorAdjustGroup::storeHistory()
{
    // The reset button's entry never removes the previous one.
    storeHistory(false);
}

void colorAdjustGroup::storeHistory(bool remLastFromHistory)
{
    if (remLastFromHistory)
        emit removeLastFromHistory();
    QObject* s = sender();
    QString text;
    // A missing or unknown sender still emits newToHistory, with empty text.
    if (!s) {
    } else if (s == temperature) {
        text = namedValue(tr("Temperature"), number(temperature->value(), 3));
    } else if (s == tint) {
        text = namedValue(tr("Tint"), number(tint->value(), 3));
    } else if (s == balance) {
        // The balance entry is labelled "Temperature/Tint Balance" and shows two decimals; the
        // other sliders show three.
        text = namedValue(tr("Temperature") + QStringLiteral("/") + tr("Tint") + QStringLiteral(" ") + tr("Balance"),
                          number(balance->value(), 2));
    } else if (s == hue) {
        text = namedValue(tr("Hue"), number(hue->value(), 3));
    } else if (s == resetButton) {
        text = tr("Reset color adjustment");
    }
    emit newToHistory(text);
}
