#include "panels/tonepanels.h"

#include <QCheckBox>
#include <QGroupBox>
#include <QVBoxLayout>

#include "app/globals.h"
#include "app/settings.h"
#include "core/project.h"
#include "core/tonemap/lut3d.h"
#include "core/tonemap/selectivecurve.h"
#include "core/tonemap/tmsettings.h"
#include "core/tonemap/tmtables.h"
#include "core/tonemap/tonecurve.h"
#include "widgets/histogramtool.h"
#include "widgets/selectivecurvetool.h"
#include "widgets/slider.h"
#include "widgets/tonecurvetool.h"

namespace {

slider* addSlider(toolBox* panel, const char* name, const QString& label, double min, double max, double def,
                  double step, int decimals)
{
    auto* s = new slider(panel->body, label, 6, 0, decimals, min, max, def, step, QString(), 0);
    s->setObjectName(QLatin1String(name));
    panel->bodyLayout->addWidget(s);
    return s;
}

tmSettings_t* currentRecord(processingProject* project)
{
    if (!project || project->currentLayer < 0 || project->currentLayer >= projectLayerCount)
        return nullptr;
    return &project->layerSettings[project->currentLayer];
}

// The panels write nothing while a preview render reads the records.
bool renderBusy()
{
    return previewRenderBusy.load() != 0;
}

} // namespace

toneCurveGroup::toneCurveGroup(processingProject* p, QString title) : toolBox(title, false, false, false), project(p)
{
    curveTool = new toneCurveTool();
    bodyLayout->addWidget(curveTool);
}

void toneCurveGroup::getCurveData(int i, bool init)
{
    QObject* s = sender();
    if (renderBusy()) {
        if (!init)
            emit curvesModified(s);
        return;
    }
    tmSettings_t* r = currentRecord(project);
    if (!r)
        return;
    toneCurve_t* curves[4] = {&r->curveL, &r->curveR, &r->curveG, &r->curveB};
    uint16_t* tables[4] = {r->curveTableL, r->curveTableR, r->curveTableG, r->curveTableB};
    for (int c = 0; c < 4; ++c) {
        if (i != -1 && !init && c != i)
            continue;
        QList<QPointF> points;
        curveTool->areas[c]->getPoints(points);
        curves[c]->clearPoints();
        for (const QPointF& p : points)
            curves[c]->points.append(new QPointF(p));
        curves[c]->type = curveTool->areas[c]->mode;
        curves[c]->isDefault = points.size() == 2 && points.at(0) == QPointF(0, 0) && points.at(1) == QPointF(1, 1);
        if (tables[c])
            curveTool->areas[c]->getCurveTable(tables[c], tmCurveTableSize, 65536);
    }
    for (int mode = 0; mode < 3; ++mode) {
        if (i == -1 || init || i == 0 || i == mode + 1)
            generateTmLUTs(project, r, mode);
    }
    if (!init)
        emit curvesModified(s);
}

histogramGroup::histogramGroup(processingProject* p, QString title) : toolBox(title, false, false, false), project(p)
{
    histogram = new histogramTool(false);
    bodyLayout->addWidget(histogram);
}

tonemappingGroup::tonemappingGroup(mainWindow* w, processingProject* p, QString title)
    : toolBox(title, false, false, true), window(w), project(p)
{
    lcEnabled = new QCheckBox(tr("Local contrast"), body);
    lcEnabled->setObjectName(QStringLiteral("lcEnabled"));
    lcEnabled->setChecked(true);
    maskEnabled = new QCheckBox(tr("Mask"), body);
    maskEnabled->setObjectName(QStringLiteral("maskEnabled"));
    lcOptionsBox = new QGroupBox(tr("Local contrast advanced options"), body);
    lcOptionsBox->setObjectName(QStringLiteral("lcOptions"));
    auto* boxLayout = new QVBoxLayout(lcOptionsBox);
    haloReduction = new QCheckBox(tr("Halo reduction"), lcOptionsBox);
    haloReduction->setObjectName(QStringLiteral("haloReduction"));
    haloReduction->setChecked(globalOptions && globalOptions->localContrastOptionsHaloReduction);
    boxLayout->addWidget(haloReduction);
    lcOptionsBox->hide();
    compression = addSlider(this, "compression", tr("Compression"), 0.1, 4.0, 1.4, 0.01, 2);
    gamma = addSlider(this, "gamma", tr("Gamma"), 0.1, 4.0, 0.9, 0.01, 2);
    bodyLayout->addWidget(lcEnabled);
    lcStrength = addSlider(this, "lcStrength", tr("Strength"), 0.0, 1.0, 0.3, 0.01, 2);
    lcHighlights = addSlider(this, "lcHighlights", tr("Highlights"), 0.0, 1.0, 0.3, 0.01, 2);
    lcShadows = addSlider(this, "lcShadows", tr("Shadows"), 0.0, 1.0, 0.3, 0.01, 2);
    lcBlackness = addSlider(this, "lcBlackness", tr("Blackness"), 0.0, 1.0, 0.3, 0.01, 2);
    lcRange = addSlider(this, "lcRange", tr("Range"), 0.0, 1.0, 0.5, 0.01, 2);
    lcMicro = addSlider(this, "lcMicro", tr("Micro"), 0.0, 1.0, 0.3, 0.01, 2);
    lcDetails = addSlider(this, "lcDetails", tr("Details"), 0.0, 1.0, 0.0, 0.01, 2);
    bodyLayout->addWidget(maskEnabled);
    maskHighlights = addSlider(this, "maskHighlights", tr("Highlights"), 0.0, 1.0, 0.3, 0.01, 2);
    maskShadows = addSlider(this, "maskShadows", tr("Shadows"), 0.0, 1.0, 0.3, 0.01, 2);
    sharpness = addSlider(this, "sharpness", tr("Sharpness"), 0.0, 1.0, 0.3, 0.01, 2);
    bodyLayout->addWidget(lcOptionsBox);
}

void tonemappingGroup::update(bool init)
{
    QObject* s = sender();
    tmSettings_t* r = currentRecord(project);
    if (r && !renderBusy()) {
        r->compression = compression->value();
        r->gamma = gamma->value();
        r->lcEnabled = lcEnabled->isChecked() ? 1 : 0;
        r->lcStrength = lcStrength->value();
        r->lcHighlights = lcHighlights->value();
        r->lcShadows = lcShadows->value();
        r->lcBlackness = lcBlackness->value();
        r->lcRange = lcRange->value();
        r->lcMicro = lcMicro->value();
        r->lcDetails = lcDetails->value();
        r->maskEnabled = maskEnabled->isChecked() ? 1 : 0;
        r->maskHighlights = maskHighlights->value();
        r->maskShadows = maskShadows->value();
        r->sharpness = sharpness->value();
        for (int mode = 0; mode < 3; ++mode)
            generateTmLUTs(project, r, mode);
        generateTMtable(project, r);
        generateToneWeightTable(project, r);
    }
    if (!init)
        emit paramsChanged(s);
}

colorSaturationGroup::colorSaturationGroup(processingProject* p, QString title)
    : toolBox(title, true, true, false), project(p)
{
    hueCurve = new selectiveCurveTool(0);
    brightnessCurve = new selectiveCurveTool(1);
    saturation = addSlider(this, "saturation", tr("Saturation"), 0.0, 2.0, 1.0, 0.01, 2);
    bodyLayout->addWidget(hueCurve);
    bodyLayout->addWidget(brightnessCurve);
}

void colorSaturationGroup::update(bool init)
{
    QObject* s = sender();
    tmSettings_t* r = currentRecord(project);
    if (r && !renderBusy()) {
        r->color.saturation = saturation->value();
        QList<selKneePoints_t> hueList, brightnessList;
        hueCurve->area->getKneePoints(hueList);
        brightnessCurve->area->getKneePoints(brightnessList);
        auto store = [](QList<selKneePoints_t*>& target, const QList<selKneePoints_t>& source) {
            qDeleteAll(target);
            target.clear();
            for (const selKneePoints_t& k : source)
                target.append(new selKneePoints_t(k));
        };
        store(r->color.hueSelectivePoints, hueList);
        store(r->color.brightnessSelectivePoints, brightnessList);
        if (r->hueSatTable) {
            calcSelectiveCurve(0, r->hueSatTable, tmSatTableSize, hueList, true);
            r->color.hueTableSet = 1;
        }
        if (r->brightnessSatTable) {
            calcSelectiveCurve(1, r->brightnessSatTable, tmSatTableSize, brightnessList, true);
            r->color.brightnessTableSet = 1;
        }
        updateColorMatrix(project, r);
    }
    if (!init)
        emit paramsChanged(s);
}

colorAdjustGroup::colorAdjustGroup(processingProject* p, QString title) : toolBox(title, true, true, false), project(p)
{
    temperature = addSlider(this, "temperature", tr("Temperature"), 0.0, 2.0, 1.0, 0.001, 3);
    tint = addSlider(this, "tint", tr("Tint"), 0.0, 2.0, 1.0, 0.001, 3);
    hue = addSlider(this, "hue", tr("Hue"), 0.0, 2.0, 1.0, 0.01, 2);
    balance = addSlider(this, "balance", tr("Balance"), 0.0, 2.0, 1.0, 0.001, 3);
}

void colorAdjustGroup::update(bool init)
{
    QObject* s = sender();
    tmSettings_t* r = currentRecord(project);
    if (r && !renderBusy()) {
        r->color.temperature = temperature->value();
        r->color.tint = tint->value();
        r->color.hue = hue->value();
        r->color.balance = balance->value();
        updateWhiteBalance(project, r);
        updateColorMatrix(project, r);
    }
    if (!init)
        emit paramsChanged(s);
}

vignetteGroup::vignetteGroup(processingProject* p, QString title) : toolBox(title, true, true, false), project(p)
{
    vigAmount = addSlider(this, "vigAmount", tr("Amount"), -1.0, 1.0, 0.0, 0.01, 2);
    vigSize = addSlider(this, "vigSize", tr("Size"), 0.0, 2.0, 1.0, 0.01, 2);
    vigSmoothness = addSlider(this, "vigSmoothness", tr("Smoothness"), 0.0, 2.0, 1.0, 0.01, 2);
    vigRoundness = addSlider(this, "vigRoundness", tr("Roundness"), -1.0, 1.0, 0.0, 0.01, 2);
}

void vignetteGroup::update(bool init)
{
    QObject* s = sender();
    if (project && !renderBusy()) {
        for (int k = 0; k < projectLayerCount; ++k) {
            if (!project->layerInUse[k] && k != project->currentLayer)
                continue;
            tmSettings_t* r = &project->layerSettings[k];
            r->vigAmount = vigAmount->value();
            r->vigSize = vigSize->value();
            r->vigSmoothness = vigSmoothness->value();
            r->vigRoundness = vigRoundness->value();
            generateVignetteTable(project, r);
        }
    }
    if (!init)
        emit paramsChanged(s);
}
