/*
 * Gives the LUT browser strip and the "3d LUT" panel their behaviour. lutSelectTool records
 * removeAllItems, reports the mouse entering and leaving through mouseHover, and keeps the last
 * selected id and path. lutGroup's opacity slider writes the current layer's lutOpacity, and
 * update reloads the 3D LUT when asked to initialise or when the record's file path differs from
 * the path it last loaded.
 */
#include "panels/lutpanels.h"

#include "app/callrecord.h"
#include "app/globals.h"
#include "core/project.h"
#include "core/tonemap/lut3d.h"
#include "core/tonemap/tmsettings.h"
#include "widgets/slider.h"

lutSelectTool::lutSelectTool(processingProject* p, mainWindow* w) : QWidget(nullptr), project(p), window(w) {}

void lutSelectTool::removeAllItems()
{
    recordCall(QStringLiteral("lutSelectTool::removeAllItems"));
}

void lutSelectTool::enterEvent(QEvent* event)
{
    emit mouseHover(true);
    QWidget::enterEvent(event);
}

void lutSelectTool::leaveEvent(QEvent* event)
{
    emit mouseHover(false);
    QWidget::leaveEvent(event);
}

// Id and path are stored whatever the id. The result is true for any id above -2, so -2 and lower
// report false even though they were stored. The third argument is ignored.
bool lutSelectTool::selectLut(int id, QString filePath, bool)
{
    selectedId = id;
    selectedPath = filePath;
    return id > -2;
}

lutGroup::lutGroup(mainWindow* w, processingProject* p, QString title, lutSelectTool* t)
    : toolBox(title, true, true, false), window(w), project(p), tool(t)
{
    opacitySlider = new slider(body, tr("Opacity"), 6, 0, 2, 0.0, 1.0, 1.0, 0.01, QString(), 0);
    opacitySlider->setObjectName(QStringLiteral("opacitySlider"));
    bodyLayout->addWidget(opacitySlider);
}

void lutGroup::update(bool init, bool)
{
    QObject* s = sender();
    // Nothing is written while a preview render runs or the layer index is out of range.
    // paramsChanged is still emitted in that case unless init.
    if (project && previewRenderBusy.load() == 0 && project->currentLayer >= 0
        && project->currentLayer < projectLayerCount) {
        tmSettings_t* r = &project->layerSettings[project->currentLayer];
        r->lutOpacity = opacitySlider->value();
        if (init || r->lutFilePath != r->lutLoadedPath)
            load3DLUT(r, nullptr, QString());
    }
    if (!init)
        emit paramsChanged(s);
}
