/*
 * Builds the bodies of several tone-tab panels. Each constructor passes its header flags (eye,
 * padlock, "More options") to toolBox, then fills the inherited bodyLayout. The toolBox base owns
 * opening, closing and the header buttons, so these constructors only create and add widgets.
 */
#include "panels/tonepanels.h"

#include <QCheckBox>
#include <QGroupBox>
#include <QVBoxLayout>

#include "app/globals.h"
#include "app/settings.h"
#include "widgets/histogramtool.h"
#include "widgets/selectivecurvetool.h"
#include "widgets/tonecurvetool.h"

// All three flags are false, so the header has only the title button. The curve tool is the whole
// body.
toneCurveGroup::toneCurveGroup(processingProject* p, QString title) : toolBox(title, false, false, false), project(p)
{
    curveTool = new toneCurveTool();
    bodyLayout->addWidget(curveTool);
}

histogramGroup::histogramGroup(processingProject* p, QString title) : toolBox(title, false, false, false), project(p)
{
    histogram = new histogramTool(false);
    bodyLayout->addWidget(histogram);
}

// This is the only panel here whose fourth flag is true, so only it gets the "More options"
// button. Its advanced box is built hidden.
tonemappingGroup::tonemappingGroup(mainWindow* w, processingProject* p, QString title)
    : toolBox(title, false, false, true), window(w), project(p)
{
    lcEnabled = new QCheckBox(tr("Local contrast"), body);
    lcEnabled->setObjectName(QStringLiteral("lcEnabled"));
    // Local contrast starts checked. The mask box keeps the QCheckBox default, which is unchecked.
    lcEnabled->setChecked(true);
    maskEnabled = new QCheckBox(tr("Mask"), body);
    maskEnabled->setObjectName(QStringLiteral("maskEnabled"));
    lcOptionsBox = new QGroupBox(tr("Local contrast advanced options"), body);
    lcOptionsBox->setObjectName(QStringLiteral("lcOptions"));
    auto* boxLayout = new QVBoxLayout(lcOptionsBox);
    haloReduction = new QCheckBox(tr("Halo reduction"), lcOptionsBox);
    haloReduction->setObjectName(QStringLiteral("haloReduction"));
    // The halo box starts from the program-wide option. With no globalOptions it stays unchecked.
    haloReduction->setChecked(globalOptions && globalOptions->localContrastOptionsHaloReduction);
    boxLayout->addWidget(haloReduction);
    // Hidden here, so the box only appears once something shows it.
    lcOptionsBox->hide();
    bodyLayout->addWidget(lcEnabled);
    bodyLayout->addWidget(maskEnabled);
    bodyLayout->addWidget(lcOptionsBox);
}

// With eye and padlock, the body holds two selectiveCurveTool instances, built with 0 and 1,
// stacked in that order.
colorSaturationGroup::colorSaturationGroup(processingProject* p, QString title)
    : toolBox(title, true, true, false), project(p)
{
    hueCurve = new selectiveCurveTool(0);
    brightnessCurve = new selectiveCurveTool(1);
    bodyLayout->addWidget(hueCurve);
    bodyLayout->addWidget(brightnessCurve);
}

colorAdjustGroup::colorAdjustGroup(processingProject* p, QString title) : toolBox(title, true, true, false), project(p)
{
}

vignetteGroup::vignetteGroup(processingProject* p, QString title) : toolBox(title, true, true, false), project(p) {}
