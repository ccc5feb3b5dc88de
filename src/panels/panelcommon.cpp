/*
 * Holds the helpers the tone-mapping panels share. The record lookup, busy test and live setting
 * read project and global state. The text helpers build history and tooltip strings, and
 * gridSlider places a caption and a slider on one grid row.
 */
#include "panels/panelcommon.h"

#include <QGridLayout>
#include <QLabel>

#include "app/globals.h"
#include "app/settings.h"
#include "core/project.h"
#include "widgets/slider.h"

namespace panelCommon {

tmSettings_t* currentRecord(processingProject* project)
{
    if (!project)
        return nullptr;
    const int layer = project->currentLayer;
    // An out-of-range layer such as -1 falls back to record 0 rather than to null, so callers get
    // null only when there is no project.
    return &project->layerSettings[layer >= 0 && layer < projectLayerCount ? layer : 0];
}

bool renderBusy()
{
    return previewRenderBusy.load() != 0;
}

bool liveToneMapping()
{
    // False while no global options exist.
    return globalOptions && globalOptions->performanceLiveToneMapping;
}

QString html(const QString& text)
{
    return QStringLiteral("<html>") + text + QStringLiteral("</html>");
}

QString number(double value, int decimals)
{
    return QString::number(value, 'f', decimals);
}

QString namedValue(const QString& name, const QString& value)
{
    return QStringLiteral("%1: %2").arg(name, value);
}

QString inGroup(const QString& group, const QString& label)
{
    return QStringLiteral("<font size='2'>") + group + QStringLiteral("</font>, ") + label;
}

slider* gridSlider(QWidget* parent, QGridLayout* grid, int row, const char* objectName, const QString& label,
                   int decimals, double min, double max, double defaultValue, double step,
                   const QString& styleProperty, int zoom, QLabel** labelOut)
{
    auto* caption = new QLabel(label + QStringLiteral(":"), parent);
    // The caption is named after the slider plus "Label", e.g. "gamma" gives "gammaLabel", so each
    // can be found by name.
    caption->setObjectName(QLatin1String(objectName) + QStringLiteral("Label"));
    // The slider carries no label of its own, because the caption stands in column 0.
    auto* s = new slider(parent, QString(), 6, 0, decimals, min, max, defaultValue, step, styleProperty, zoom);
    s->setObjectName(QLatin1String(objectName));
    grid->addWidget(caption, row, 0);
    grid->addWidget(s, row, 1);
    if (labelOut)
        *labelOut = caption;
    return s;
}

} // namespace panelCommon
