/*
 * Builds the tone mapping panel and its local contrast options box. The panel's sliders and check
 * boxes feed update, which copies them into the current layer's record and rebuilds only the
 * tables the changed control needs. They also feed storeHistory, which turns the sender into a
 * history line. lcOptions mirrors the global halo reduction option. Its Regenerate button is
 * enabled only while the check box differs from the stored option; pressing it goes through the
 * panel's update, which stores the option globally and emits regenerateRequested.
 */
#include "panels/tonemappinggroup.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QMetaObject>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/globals.h"
#include "app/settings.h"
#include "core/project.h"
#include "core/tonemap/tmtables.h"
#include "panels/panelcommon.h"
#include "widgets/slider.h"

using namespace panelCommon;

// ---------------------------------------------------------------- lcOptions

lcOptions::lcOptions(bool embeddedForm) : embedded(embeddedForm)
{
    setTitle(tr("Local contrast advanced options"));
    setObjectName(QStringLiteral("lcOptions"));
    setToolTip(html(tr("Additional local contrast options. Any change requires partial regeneration of tone mapping "
                       "buffers, which means it may take significant amount of time.<br><br>This group's parameters "
                       "are global and are not stored in the presets.<br><br>Changes are not reflected in the "
                       "history.")));
    auto* layout = new QVBoxLayout(this);
    haloReduction = new QCheckBox(tr("Halo reduction"), this);
    haloReduction->setObjectName(QStringLiteral("haloReduction"));
    haloReduction->setToolTip(html(tr("Controls the small-scale halo effect, which is visible especially when the "
                                      "'range' parameter is low or the 'micro' is set high.")));
    layout->addWidget(haloReduction);
    // The embedded form gets no Regenerate button, so regenerateButton stays null and checkChanged
    // does nothing for it.
    if (!embedded) {
        auto* row = new QHBoxLayout();
        row->setContentsMargins(0, 0, 0, 0);
        row->addStretch();
        regenerateButton = new QPushButton(tr("Regenerate"), this);
        regenerateButton->setObjectName(QStringLiteral("regenerateButton"));
        row->addWidget(regenerateButton);
        layout->addLayout(row);
    }
    // Called before the stateChanged connection. It also sets the button state, which starts
    // disabled because box and option agree.
    syncWithOptions();
    connect(haloReduction, &QCheckBox::stateChanged, this, &lcOptions::checkChanged);
}

void lcOptions::syncWithOptions()
{
    // Signals are blocked so that loading the option does not look like a user change. The earlier
    // block state is restored rather than forced off.
    const bool blocked = haloReduction->blockSignals(true);
    haloReduction->setChecked(globalOptions && globalOptions->localContrastOptionsHaloReduction);
    haloReduction->blockSignals(blocked);
    checkChanged();
}

void lcOptions::checkChanged()
{
    if (embedded || !regenerateButton)
        return;
    const bool stored = globalOptions && globalOptions->localContrastOptionsHaloReduction;
    // For example, with the option stored as false, checking the box enables the button and
    // unchecking it disables it again.
    regenerateButton->setEnabled(haloReduction->isChecked() != stored);
}

// --------------------------------------------------------- tonemappingGroup

tonemappingGroup::tonemappingGroup(processingProject* p, QString title)
    : toolBox(title, false, false, true), project(p)
{
    setObjectName(QStringLiteral("tonemappingGroup"));
    auto* grid = new QGridLayout();
    grid->setContentsMargins(0, 0, 0, 0);
    bodyLayout->addLayout(grid);
    QWidget* b = body;
    // Rows 0-1 hold the global sliders, 2 the local contrast box, 3-9 its seven sliders, 10 the
    // mask box, 11-12 the mask sliders, 13 a 10-pixel gap and 14 sharpness.
    compression = gridSlider(b, grid, 0, "compression", tr("Compression"), 2, 0.1, 4, 1.4, 0.01, QString(), 1);
    gamma = gridSlider(b, grid, 1, "gamma", tr("Gamma"), 2, 0.1, 4, 0.9, 0.01, QString(), 1);
    lcEnabled = new QCheckBox(tr("Local contrast"), b);
    lcEnabled->setObjectName(QStringLiteral("lcEnabled"));
    lcEnabled->setFocusPolicy(Qt::NoFocus);
    grid->addWidget(lcEnabled, 2, 1);
    struct row_t {
        slider** target;
        const char* name;
        const char* label;
        double defaultValue;
    };
    // Each entry gives the member to fill, the object name, the untranslated label and the
    // default. All seven run from 0 to 1 in steps of 0.01, and their captions are kept in
    // lcLabels.
    const row_t lcRows[7] = {
        {&lcStrength, "lcStrength", QT_TR_NOOP("Strength"), 0.3},
        {&lcHighlights, "lcHighlights", QT_TR_NOOP("Highlights"), 0.3},
        {&lcShadows, "lcShadows", QT_TR_NOOP("Shadows"), 0.3},
        {&lcBlackness, "lcBlackness", QT_TR_NOOP("Blackness"), 0.3},
        {&lcRange, "lcRange", QT_TR_NOOP("Range"), 0.5},
        {&lcMicro, "lcMicro", QT_TR_NOOP("Micro"), 0.3},
        {&lcDetails, "lcDetails", QT_TR_NOOP("Details"), 0.0},
    };
    for (int i = 0; i < 7; ++i)
        *lcRows[i].target = gridSlider(b, grid, 3 + i, lcRows[i].name, tr(lcRows[i].label), 2, 0, 1,
                                       lcRows[i].defaultValue, 0.01, QString(), 1, &lcLabels[i]);
    maskEnabled = new QCheckBox(tr("Mask"), b);
    maskEnabled->setObjectName(QStringLiteral("maskEnabled"));
    maskEnabled->setFocusPolicy(Qt::NoFocus);
    grid->addWidget(maskEnabled, 10, 1);
    maskHighlights =
        gridSlider(b, grid, 11, "maskHighlights", tr("Highlights"), 2, 0, 1, 0.3, 0.01, QString(), 1, &maskLabels[0]);
    maskShadows =
        gridSlider(b, grid, 12, "maskShadows", tr("Shadows"), 2, 0, 1, 0.3, 0.01, QString(), 1, &maskLabels[1]);
    auto* gap = new QLabel(b);
    gap->setFixedHeight(10);
    grid->addWidget(gap, 13, 0);
    sharpness = gridSlider(b, grid, 14, "sharpness", tr("Sharpness"), 2, 0, 1, 0.3, 0.01, QString(), 1);

    // sliders holds all twelve in this order for bulk connecting and disconnecting; the check
    // boxes are handled apart.
    slider* all[12] = {compression, gamma,   lcStrength,     lcHighlights, lcShadows,   lcBlackness,
                       lcRange,     lcMicro, lcDetails,      maskHighlights, maskShadows, sharpness};
    std::copy(all, all + 12, sliders);

    compression->track->setToolTip(html(tr("Global tone compression operator. Lightens the shadows while keeping "
                                           "brightest areas. It preserves color saturation.")));
    gamma->track->setToolTip(html(tr("Global operator. Applies gamma curve compression. Use it in combination with "
                                     "\"Compression\" parameter to have full control over the global operator. If "
                                     "you need even more control you can also use the \"tone curve\" tool.")));
    lcEnabled->setToolTip(html(tr("Enable/disable the \"Local Contrast\" tone mapping operator. The operator enhances "
                                  "contrast at local level while compressing the dynamic range of the entire photo. "
                                  "It prevents flattening of image details, which is typical for compression with "
                                  "just global operators.")));
    lcStrength->track->setToolTip(html(tr("Strength of the \"Local Contrast\" operator. Higher values mean stronger "
                                          "detail enhancement as well as stronger compression of the dynamic range "
                                          "of the entire photo.")));
    lcHighlights->track->setToolTip(html(tr("Control over the local contrast in the brightest areas of the photo. "
                                            "Higher values mean stronger contrast enhancement.")));
    lcShadows->track->setToolTip(html(tr("Control over the local contrast in the darker areas of the photo. Higher "
                                         "values mean better preservation of the shadows, while lower mean stronger "
                                         "local contrast effect.")));
    lcBlackness->track->setToolTip(html(tr("Sets threshold for shadow deepness. Lower values mean brighter shadows. "
                                           "When the value is higher, the shadows become darker.")));
    lcRange->track->setToolTip(html(tr("This parameter controls the range of the algorithm and thus the size of "
                                       "enhanced details. Higher values mean that larger areas of the photo are "
                                       "treated as 'local'.")));
    lcMicro->track->setToolTip(html(tr("Strength of the \"Micro details enhancer\" operator. Higher values mean "
                                       "stronger enhancement.")));
    lcDetails->track->setToolTip(html(tr("Boosts smallest details. Useful with larger range values. Unlike \"Micro\" "
                                         "acts selectively, enhancing most distinct features, edges.")));
    maskEnabled->setToolTip(html(tr("Turn on/off the local tone mapping operator. The operator compresses tones "
                                    "taking into account each pixel's neighborhood. Preserves local contrasts, while "
                                    "compressing more the global tone variations.")));
    maskHighlights->track->setToolTip(html(tr("Strength of the local operator for the highlights. Higher values mean "
                                              "stronger contrast reduction - highlights become darker.")));
    maskShadows->track->setToolTip(html(tr("Strength of the local operator for the shadows. Higher values mean "
                                           "stronger contrast reduction - shadows become brighter.")));

    // The non-embedded form is used, so it has the Regenerate button. It starts hidden, and its
    // halo box is reached through haloReduction.
    lcOptionsBox = new lcOptions(false);
    lcOptionsBox->setParent(b);
    haloReduction = lcOptionsBox->haloReduction;
    bodyLayout->addWidget(lcOptionsBox);
    lcOptionsBox->hide();
    connectControls(true);
}

void tonemappingGroup::connectControls(bool connect)
{
    QObject* boxes[2] = {lcEnabled, maskEnabled};
    if (!connect) {
        // Only this panel's own connections: the window's stay.
        for (slider* s : sliders)
            disconnect(s, nullptr, this, nullptr);
        for (QObject* b : boxes)
            disconnect(b, nullptr, this, nullptr);
        // Only the button's clicked connection into this panel is removed. The halo box keeps its
        // connection to lcOptions::checkChanged.
        if (lcOptionsBox->regenerateButton)
            disconnect(lcOptionsBox->regenerateButton, &QPushButton::clicked, this, nullptr);
        return;
    }
    const auto unique = Qt::UniqueConnection;
    const auto upd = qOverload<>(&tonemappingGroup::update);
    // The update connections are made before the history ones. Qt calls slots in connection order,
    // so the record is written before the history text is built for the same signal.
    for (slider* s : {compression, gamma})
        QObject::connect(s, &slider::valueChanged, this, upd, unique);
    QObject::connect(lcEnabled, &QCheckBox::stateChanged, this, upd, unique);
    for (slider* s : {lcStrength, lcHighlights, lcShadows, lcBlackness, lcRange, lcMicro, lcDetails})
        QObject::connect(s, &slider::valueChanged, this, upd, unique);
    QObject::connect(maskEnabled, &QCheckBox::stateChanged, this, upd, unique);
    for (slider* s : {maskHighlights, maskShadows, sharpness})
        QObject::connect(s, &slider::valueChanged, this, upd, unique);
    if (lcOptionsBox->regenerateButton)
        QObject::connect(lcOptionsBox->regenerateButton, &QPushButton::clicked, this, upd, unique);

    const auto history = qOverload<bool>(&tonemappingGroup::storeHistory);
    const auto historyPlain = qOverload<>(&tonemappingGroup::storeHistory);
    for (slider* s : {compression, gamma})
        QObject::connect(s, &slider::valueChanged, this, history, unique);
    // The check boxes go to the no-argument overload, which never removes the last history entry.
    QObject::connect(lcEnabled, &QCheckBox::stateChanged, this, historyPlain, unique);
    for (slider* s : {lcStrength, lcHighlights, lcShadows, lcBlackness, lcRange, lcMicro, lcDetails})
        QObject::connect(s, &slider::valueChanged, this, history, unique);
    QObject::connect(maskEnabled, &QCheckBox::stateChanged, this, historyPlain, unique);
    for (slider* s : {maskHighlights, maskShadows, sharpness})
        QObject::connect(s, &slider::valueChanged, this, history, unique);

    // The live signal covers the twelve sliders only; the check boxes and the button react on
    // release or click alone.
    if (liveToneMapping()) {
        for (slider* s : sliders)
            QObject::connect(s, &slider::valueChangedLive, this, upd, unique);
    }
}

void tonemappingGroup::update()
{
    apply(sender(), false);
}

void tonemappingGroup::update(bool init)
{
    apply(sender(), init);
}

void tonemappingGroup::apply(QObject* control, bool init)
{
    // While a render runs nothing is written; the window learns of the
    // change and copies the controls once the render is over.
    if (renderBusy()) {
        if (!init)
            emit paramsChanged(control);
        return;
    }
    tmSettings_t* r = currentRecord(project);
    if (!r)
        return;
    // Compression, strength and the local contrast flag are copied on every call. Gamma, range and
    // the mask values are copied only when their own control changed or on init.
    r->compression = compression->value();
    r->lcStrength = lcStrength->value();
    r->lcEnabled = lcEnabled->isChecked() ? 1 : 0;
    // Moving gamma, say from 0.9 to 1.0, rebuilds the three channel tables. Moving compression
    // rebuilds none here.
    if (control == gamma || init) {
        r->gamma = gamma->value();
        for (int channel = 0; channel < 3; ++channel)
            generateTmLUTs(project, r, channel);
    }
    if (control == lcRange || init)
        r->lcRange = lcRange->value();
    // Both mask values are written together, and both tables are rebuilt when either slider moves.
    if (control == maskHighlights || control == maskShadows || init) {
        r->maskHighlights = maskHighlights->value();
        r->maskShadows = maskShadows->value();
        generateTMtable(project, r);
        generateToneWeightTable(project, r);
    }
    r->lcHighlights = lcHighlights->value();
    r->lcShadows = lcShadows->value();
    r->lcBlackness = lcBlackness->value();
    r->lcMicro = lcMicro->value();
    r->lcDetails = lcDetails->value();
    r->maskEnabled = maskEnabled->isChecked() ? 1 : 0;
    r->sharpness = sharpness->value();
    // Regenerate stores the options box's visibility and the halo setting globally. Outside init
    // it then asks for regeneration and refreshes the button, which turns disabled now that box
    // and option agree.
    if (control && control == lcOptionsBox->regenerateButton) {
        if (globalOptions) {
            globalOptions->localContrastOptionsVisible = !lcOptionsBox->isHidden();
            globalOptions->localContrastOptionsHaloReduction = haloReduction->isChecked();
        }
        if (!init) {
            emit regenerateRequested();
            lcOptionsBox->checkChanged();
        }
    }
    if (!init)
        emit paramsChanged(control);
}

void tonemappingGroup::storeHistory()
{
    storeHistory(false);
}

void tonemappingGroup::storeHistory(bool remLastFromHistory)
{
    // Asks for the last entry to be removed before the new text is announced.
    if (remLastFromHistory)
        emit removeLastFromHistory();
    QObject* s = sender();
    QString text;
    // For example, gamma at 1.2 gives "Gamma: 1.20", and a check box gives its own text with on or
    // off. A local contrast slider gets the box text as its group, e.g. "<font size='2'>Local
    // contrast</font>, Range: 0.50".
    if (s && (s == compression || s == gamma || s == sharpness)) {
        const char* label = s == compression ? QT_TR_NOOP("Compression")
                            : s == gamma     ? QT_TR_NOOP("Gamma")
                                             : QT_TR_NOOP("Sharpness");
        // The cast holds because the sender has just matched one of the sliders.
        text = namedValue(tr(label), number(static_cast<slider*>(s)->value(), 2));
    } else if (s && (s == lcEnabled || s == maskEnabled)) {
        auto* box = static_cast<QCheckBox*>(s);
        text = namedValue(box->text(), box->isChecked() ? tr("on") : tr("off"));
    } else if (s) {
        const slider* lc[7] = {lcStrength, lcHighlights, lcShadows, lcBlackness, lcRange, lcMicro, lcDetails};
        const char* lcNames[7] = {QT_TR_NOOP("Strength"),  QT_TR_NOOP("Highlights"), QT_TR_NOOP("Shadows"),
                                  QT_TR_NOOP("Blackness"), QT_TR_NOOP("Range"),      QT_TR_NOOP("Micro"),
                                  QT_TR_NOOP("Details")};
        for (int i = 0; i < 7; ++i)
            if (s == lc[i])
                text = namedValue(inGroup(lcEnabled->text(), tr(lcNames[i])), number(lc[i]->value(), 2));
        if (s == maskHighlights || s == maskShadows)
            text = namedValue(inGroup(maskEnabled->text(), s == maskHighlights ? tr("Highlights") : tr("Shadows")),
                              number(static_cast<slider*>(s)->value(), 2));
    }
    // With no sender, as in a direct call, the emitted text is empty.
    emit newToHistory(text);
}
