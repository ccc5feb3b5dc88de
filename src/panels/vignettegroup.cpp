/*
 * The vignette panel: four sliders whose values are copied into the settings of every layer in
 * use, with the vignette table rebuilt for each layer. Each slider change first re-emits
 * lockEnabled while the padlock is locked, then updates the records, then records a history entry.
 * Live slider movement only updates. connectControls(false) cuts all of this, so the sliders can
 * be set without side effects. The constructor reconnects at its end.
 */
#include "panels/vignettegroup.h"

#include <QGridLayout>
#include <QVBoxLayout>

#include "core/project.h"
#include "core/tonemap/tmtables.h"
#include "panels/panelcommon.h"
#include "widgets/slider.h"

using namespace panelCommon;

vignetteGroup::vignetteGroup(processingProject* p, QString title) : toolBox(title, true, true, false), project(p)
{
    setObjectName(QStringLiteral("vignetteGroup"));
    lockButton->setToolTip(html(tr("When locked, the vignette settings are not loaded from presets.")));
    auto* grid = new QGridLayout();
    grid->setContentsMargins(0, 0, 0, 0);
    bodyLayout->addLayout(grid);
    // The sliders fill grid rows 0 to 3 in the order Amount, Smoothness, Size, Roundness.
    // storeHistory lists them in the same order.
    vigAmount = gridSlider(body, grid, 0, "vigAmount", tr("Amount"), 2, -1, 1, 0, 0.01, QStringLiteral("Amount"), 1);
    vigSmoothness = gridSlider(body, grid, 1, "vigSmoothness", tr("Smoothness"), 2, 0, 2, 1, 0.01,
                               QStringLiteral("Smoothness"), 1);
    vigSize = gridSlider(body, grid, 2, "vigSize", tr("Size"), 2, 0, 2, 1, 0.01, QStringLiteral("Size"), 1);
    vigRoundness = gridSlider(body, grid, 3, "vigRoundness", tr("Roundness"), 2, -1, 1, 0, 0.01,
                              QStringLiteral("Roundness"), 1);
    vigRoundness->track->setToolTip(html(tr("Shape of the vignette. Value 1.00 means circular, 0.00 is elliptical "
                                            "with aspect ratio of the image.")));
    connectControls(true);
}

void vignetteGroup::connectControls(bool connect)
{
    slider* sliders[4] = {vigAmount, vigSmoothness, vigSize, vigRoundness};
    if (!connect) {
        // This drops every connection from the slider to this panel, including any made outside
        // connectControls.
        for (slider* s : sliders)
            disconnect(s, nullptr, this, nullptr);
        return;
    }
    // UniqueConnection makes a repeated connectControls(true) add no duplicate calls.
    const auto unique = Qt::UniqueConnection;
    const auto upd = qOverload<>(&vignetteGroup::update);
    // Qt calls slots in the order they were connected. So lockEnabled comes before the records are
    // written, and the history entry comes last.
    for (slider* s : sliders)
        QObject::connect(s, &slider::valueChanged, this, &toolBox::conditionalLockEnabled, unique);
    for (slider* s : sliders)
        QObject::connect(s, &slider::valueChanged, this, upd, unique);
    for (slider* s : sliders)
        QObject::connect(s, &slider::valueChanged, this, qOverload<bool>(&vignetteGroup::storeHistory), unique);
    // Live changes refresh the image only. They neither re-emit lockEnabled nor add history
    // entries.
    if (liveToneMapping()) {
        for (slider* s : sliders)
            QObject::connect(s, &slider::valueChangedLive, this, upd, unique);
    }
}

void vignetteGroup::update()
{
    // sender() is null for direct calls, and apply accepts a null control.
    apply(sender(), false);
}

void vignetteGroup::update(bool init)
{
    apply(sender(), init);
}

void vignetteGroup::apply(QObject* control, bool init)
{
    // While a render is busy, no record is written. A non-init call still emits paramsChanged with
    // the control.
    if (renderBusy()) {
        if (!init)
            emit paramsChanged(control);
        return;
    }
    if (!project)
        return;
    // One vignette for the whole image: every layer in use takes it.
    for (int layer = 0; layer < projectLayerCount; ++layer) {
        if (!project->layerInUse[layer])
            continue;
        tmSettings_t* r = &project->layerSettings[layer];
        r->vigAmount = vigAmount->value();
        r->vigSmoothness = vigSmoothness->value();
        r->vigSize = vigSize->value();
        r->vigRoundness = vigRoundness->value();
        // The table is rebuilt after all four fields of that layer are set, so it reads the new
        // values.
        generateVignetteTable(project, r);
    }
    // This runs on init too, so loading values also shows a hidden vignette again.
    restoreVisibility();
    if (!init)
        emit paramsChanged(control);
}

void vignetteGroup::storeHistory()
{
    storeHistory(false);
}

void vignetteGroup::storeHistory(bool remLastFromHistory)
{
    if (remLastFromHistory)
        emit removeLastFromHistory();
    QObject* s = sender();
    QString text;
    const slider* sliders[4] = {vigAmount, vigSmoothness, vigSize, vigRoundness};
    const char* labels[4] = {QT_TR_NOOP("Amount"), QT_TR_NOOP("Smoothness"), QT_TR_NOOP("Size"),
                             QT_TR_NOOP("Roundness")};
    // The text stays empty unless the sender is one of the four sliders. A direct call therefore
    // still emits newToHistory, with an empty string.
    for (int i = 0; i < 4; ++i)
        if (s && s == sliders[i])
            text = namedValue(inGroup(tr("Vignette"), tr(labels[i])), number(sliders[i]->value(), 2));
    emit newToHistory(text);
}
