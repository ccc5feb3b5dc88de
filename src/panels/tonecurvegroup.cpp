/*
 * Turns the four-curve editor into the current layer's curve tables. Curve signals reach
 * getCurveData, which samples the edited curve, or all four, into the record's tables and
 * regenerates the per-channel tone lookup tables. The editor's changed signal builds the history
 * line. Nothing is written while a preview render runs.
 */
#include "panels/tonecurvegroup.h"

#include <QVBoxLayout>

#include "core/project.h"
#include "core/tonemap/tmtables.h"
#include "panels/panelcommon.h"
#include "widgets/tonecurvetool.h"

using namespace panelCommon;

toneCurveGroup::toneCurveGroup(processingProject* p, QString title) : toolBox(title, false, false, false), project(p)
{
    setObjectName(QStringLiteral("toneCurveGroup"));
    curveTool = new toneCurveTool();
    curveTool->setObjectName(QStringLiteral("curveTool"));
    bodyLayout->addWidget(curveTool);
    connectControls(true);
}

void toneCurveGroup::connectControls(bool connect)
{
    if (!connect) {
        disconnect(curveTool, nullptr, this, nullptr);
        return;
    }
    const auto unique = Qt::UniqueConnection;
    const auto data = qOverload<int>(&toneCurveGroup::getCurveData);
    QObject::connect(curveTool, &toneCurveTool::curvesChanged, this, data, unique);
    QObject::connect(curveTool, &toneCurveTool::changed, this, qOverload<int, int>(&toneCurveGroup::storeHistory),
                     unique);
    if (liveToneMapping())
        QObject::connect(curveTool, &toneCurveTool::curvesChangedLive, this, data, unique);
}

void toneCurveGroup::getCurveData(int i)
{
    apply(sender(), i, false);
}

void toneCurveGroup::getCurveData(int i, bool init)
{
    apply(sender(), i, init);
}

void toneCurveGroup::apply(QObject* control, int i, bool init)
{
    if (renderBusy()) {
        if (!init)
            emit curvesModified(control);
        return;
    }
    tmSettings_t* r = currentRecord(project);
    if (!r)
        return;
    // The order L, R, G, B matches the editor's areas. A null table is skipped.
    uint16_t* tables[4] = {r->curveTableL, r->curveTableR, r->curveTableG, r->curveTableB};
    auto fill = [&](int c) {
        if (tables[c])
            curveTool->areas[c]->getCurveTable(tables[c], tmCurveTableSize, 65536);
    };
    // i == -1 or init refills all four tables and regenerates all three channel tables.
    if (i == -1 || init) {
        for (int c = 0; c < 4; ++c)
            fill(c);
        for (int channel = 0; channel < 3; ++channel)
            generateTmLUTs(project, r, channel);
    } else if (i >= 0 && i <= 3) {
        fill(i);
        // The luminance curve feeds all three channels; a colour curve only its own.
        if (i == 0) {
            for (int channel = 0; channel < 3; ++channel)
                generateTmLUTs(project, r, channel);
        } else {
            // Colour curve i (1 to 3) maps to channel i - 1, e.g. G (2) regenerates channel 1. Any
            // i outside -1..3 writes nothing but still emits.
            generateTmLUTs(project, r, i - 1);
        }
    }
    if (!init)
        emit curvesModified(control);
}

void toneCurveGroup::storeHistory(int i)
{
    storeHistory(i, -1);
}

void toneCurveGroup::storeHistory(int i, int reason)
{
    QString text;
    if (sender() && sender() == curveTool) {
        text = QStringLiteral("<font size='2'>") + tr("Tone curve");
        const char* suffix[4] = {" (L)", " (R)", " (G)", " (B)"};
        if (i >= 0 && i <= 3)
            text += QLatin1String(suffix[i]);
        const char* actions[7] = {QT_TR_NOOP("added"), QT_TR_NOOP("deleted"), QT_TR_NOOP("moved"),
                                  QT_TR_NOOP("mode"),  QT_TR_NOOP("reset"),   nullptr,
                                  QT_TR_NOOP("preset")};
        // Reason 5 applies to all four curves, hence "(LRGB)" and the null entry in actions. For
        // example, curve 2 with reason 2 gives "Tone curve (G), moved" in the small font.
        if (reason == 5)
            text += QStringLiteral(" (LRGB),</font> ") + tr("reset");
        else if (reason >= 0 && reason <= 6)
            text += QStringLiteral(",</font> ") + tr(actions[reason]);
    }
    emit newToHistory(text);
}
