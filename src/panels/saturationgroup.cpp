/*
 * Drives the colour saturation panel. A slider and two selective curve tools write the current
 * layer's saturation and its hue and brightness saturation tables. connectControls wires each
 * control to lock tracking, to update and to the history slots, and adds live signals when live
 * tone mapping is on. apply writes only the part that matches the sender unless init, and writes
 * nothing while a preview render runs.
 */
#include "panels/saturationgroup.h"

#include <QVBoxLayout>

#include "core/project.h"
#include "core/tonemap/selectivecurve.h"
#include "core/tonemap/tmtables.h"
#include "panels/panelcommon.h"
#include "widgets/selectivecurvetool.h"
#include "widgets/slider.h"

using namespace panelCommon;

colorSaturationGroup::colorSaturationGroup(processingProject* p, QString title)
    : toolBox(title, true, true, false), project(p)
{
    setObjectName(QStringLiteral("colorSaturationGroup"));
    lockButton->setToolTip(html(tr("When locked, the color saturation settings are not loaded from presets.")));
    saturation = new slider(body, tr("Saturation") + QStringLiteral(":"), 6, 0, 2, 0, 2, 1, 0.01, QString(), 1);
    saturation->setObjectName(QStringLiteral("saturation"));
    bodyLayout->addWidget(saturation);
    hueCurve = new selectiveCurveTool(0);
    hueCurve->setObjectName(QStringLiteral("hueCurve"));
    bodyLayout->addWidget(hueCurve);
    brightnessCurve = new selectiveCurveTool(1);
    brightnessCurve->setObjectName(QStringLiteral("brightnessCurve"));
    bodyLayout->addWidget(brightnessCurve);
    connectControls(true);
}

void colorSaturationGroup::connectControls(bool connect)
{
    selectiveCurveTool* tools[2] = {hueCurve, brightnessCurve};
    if (!connect) {
        // Only connections into this panel are removed; other receivers of the same controls keep
        // theirs.
        disconnect(saturation, nullptr, this, nullptr);
        for (selectiveCurveTool* t : tools)
            disconnect(t, nullptr, this, nullptr);
        return;
    }
    // With UniqueConnection, calling connectControls(true) again adds no duplicate connections.
    const auto unique = Qt::UniqueConnection;
    QObject::connect(saturation, &slider::valueChanged, this, &toolBox::conditionalLockEnabled, unique);
    for (selectiveCurveTool* t : tools) {
        QObject::connect(t, &selectiveCurveTool::curveChanged, this, &toolBox::conditionalLockEnabled, unique);
        QObject::connect(t, &selectiveCurveTool::changed, this, &colorSaturationGroup::conditionalLockEnabledMaybe,
                         unique);
    }
    const auto upd = qOverload<>(&colorSaturationGroup::update);
    QObject::connect(saturation, &slider::valueChanged, this, upd, unique);
    for (selectiveCurveTool* t : tools)
        QObject::connect(t, &selectiveCurveTool::curveChanged, this, upd, unique);
    QObject::connect(saturation, &slider::valueChanged, this, qOverload<bool>(&colorSaturationGroup::storeHistory2),
                     unique);
    for (selectiveCurveTool* t : tools)
        QObject::connect(t, &selectiveCurveTool::changed, this, qOverload<int>(&colorSaturationGroup::storeHistory1),
                         unique);
    // The live signals depend on the setting at the moment of the call; changing it later needs a
    // reconnect.
    if (liveToneMapping()) {
        QObject::connect(saturation, &slider::valueChangedLive, this, upd, unique);
        for (selectiveCurveTool* t : tools)
            QObject::connect(t, &selectiveCurveTool::curveChangedLive, this, upd, unique);
    }
}

void colorSaturationGroup::update()
{
    apply(sender(), false);
}

void colorSaturationGroup::update(bool init)
{
    apply(sender(), init);
}

void colorSaturationGroup::apply(QObject* control, bool init)
{
    // During a render the record is left alone, but paramsChanged still names the control unless
    // init.
    if (renderBusy()) {
        if (!init)
            emit paramsChanged(control);
        return;
    }
    tmSettings_t* r = currentRecord(project);
    if (!r)
        return;
    // init rewrites all three parts. Otherwise only the part matching the control is written, e.g.
    // a hue curve change leaves the saturation and the brightness table untouched.
    const bool S = init || control == saturation;
    const bool H = init || control == hueCurve;
    const bool B = init || control == brightnessCurve;
    if (S)
        r->color.saturation = saturation->value();
    QList<selKneePoints_t> points;
    // Without a table the curve is skipped and its Set flag is left as it was.
    if (H && r->hueSatTable) {
        r->color.hueTableSet = 1;
        hueCurve->area->getKneePoints(points);
        calcSelectiveCurve(hueCurve->mode, r->hueSatTable, tmSatTableSize, points, true);
    }
    if (B && r->brightnessSatTable) {
        r->color.brightnessTableSet = 1;
        brightnessCurve->area->getKneePoints(points);
        calcSelectiveCurve(brightnessCurve->mode, r->brightnessSatTable, tmSatTableSize, points, true);
    }
    // The colour matrix is rebuilt only when the saturation was written.
    if (S)
        updateColorMatrix(project, r);
    restoreVisibility();
    if (!init)
        emit paramsChanged(control);
}

void colorSaturationGroup::conditionalLockEnabledMaybe(int reason)
{
    // Only reason 1, and only while the panel is locked, emits lockEnabled.
    if (reason == 1 && isLocked())
        emit lockEnabled(this);
}

void colorSaturationGroup::storeHistory1()
{
    composeHistory(false, -1);
}

void colorSaturationGroup::storeHistory1(int reason)
{
    composeHistory(false, reason);
}

void colorSaturationGroup::storeHistory2()
{
    composeHistory(false, -1);
}

void colorSaturationGroup::storeHistory2(bool def)
{
    composeHistory(def, -1);
}

void colorSaturationGroup::composeHistory(bool remLastFromHistory, int reason)
{
    if (remLastFromHistory)
        emit removeLastFromHistory();
    QObject* s = sender();
    QString text;
    // The slider gives e.g. "Saturation: 1.25". A curve gives its name and, for reasons 0 to 4,
    // the action word. Any other sender, including none, emits an empty text.
    if (s && s == saturation) {
        text = namedValue(tr("Saturation"), number(saturation->value(), 2));
    } else if (s && (s == hueCurve || s == brightnessCurve)) {
        text = QStringLiteral("<font size='2'>") +
               (s == hueCurve ? tr("Hue selective saturation") : tr("Brightness selective saturation"));
        // QT_TR_NOOP only marks the words for translation; tr translates them where they are used.
        const char* actions[5] = {QT_TR_NOOP("added"), QT_TR_NOOP("deleted"), QT_TR_NOOP("moved"),
                                  QT_TR_NOOP("sigma"), QT_TR_NOOP("reset")};
        if (reason >= 0 && reason <= 4)
            text += QStringLiteral(",</font> ") + tr(actions[reason]);
    }
    emit newToHistory(text);
}
