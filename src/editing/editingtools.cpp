#include "editing/editingtools.h"

#include <QAction>
#include <QActionGroup>

#include "app/callrecord.h"
#include "core/project.h"

healingTool::healingTool(processingProject* p, mainWindow* w) : QWidget(nullptr), project(p), window(w) {}

void healingTool::clearUndoList()
{
    recordCall(QStringLiteral("healingTool::clearUndoList"));
}

cropTool::cropTool(processingProject* p, mainWindow* w) : QWidget(nullptr), project(p), window(w) {}

void cropTool::setCropArea(cropRect rect)
{
    recordCall(QStringLiteral("cropTool::setCropArea(%1,%2,%3,%4)").arg(rect.left).arg(rect.top).arg(rect.width).arg(rect.height));
}

layersTool::layersTool(processingProject* p, mainWindow* w) : QWidget(nullptr), project(p), window(w)
{
    // The window lists the actions in its "Layers" menu.
    layerActionGroup = new QActionGroup(this);
    layerActionGroup->setExclusive(true);
    for (int i = 0; i < 10; ++i) {
        const QString name = i == 0 ? tr("Base image") : tr("Layer") + QStringLiteral(" %1").arg(i);
        auto* action = new QAction(name, this);
        action->setShortcut(QKeySequence(QStringLiteral("Alt+%1").arg(i)));
        action->setCheckable(true);
        layerActionGroup->addAction(action);
        action->setVisible(i == 0 || (p && p->layerInUse[i]));
        connect(action, &QAction::triggered, this, [this, i]() { itemChanged(i, false, true); });
        layerActions[i] = action;
    }
    layerActions[0]->setChecked(true);
}

void layersTool::updateBrushStyles()
{
    recordCall(QStringLiteral("layersTool::updateBrushStyles"));
}

void layersTool::itemChanged(int id, bool init, bool toggleUpdates)
{
    recordCall(QStringLiteral("layersTool::itemChanged(%1,%2,%3)").arg(id).arg(int(init)).arg(int(toggleUpdates)));
}

void layersTool::setLayerEnabled(int id, bool enabled)
{
    recordCall(QStringLiteral("layersTool::setLayerEnabled(%1,%2)").arg(id).arg(int(enabled)));
}

void layersTool::setLayerOpacity(int id, double opacity)
{
    recordCall(QStringLiteral("layersTool::setLayerOpacity(%1,%2)").arg(id).arg(opacity));
}

void layersTool::maskColorToggle(bool redraw)
{
    recordCall(QStringLiteral("layersTool::maskColorToggle(%1)").arg(int(redraw)));
}

void layersTool::paintModeToggle()
{
    recordCall(QStringLiteral("layersTool::paintModeToggle"));
}

void layersTool::incBrushSize()
{
    recordCall(QStringLiteral("layersTool::incBrushSize"));
}

void layersTool::decBrushSize()
{
    recordCall(QStringLiteral("layersTool::decBrushSize"));
}

void layersTool::incBrushStyle()
{
    recordCall(QStringLiteral("layersTool::incBrushStyle"));
}

void layersTool::decBrushStyle()
{
    recordCall(QStringLiteral("layersTool::decBrushStyle"));
}

void layersTool::setBucket()
{
    recordCall(QStringLiteral("layersTool::setBucket"));
}

void layersTool::setBrush()
{
    recordCall(QStringLiteral("layersTool::setBrush"));
}

void layersTool::setEraser()
{
    recordCall(QStringLiteral("layersTool::setEraser"));
}

void layersTool::setGradient()
{
    recordCall(QStringLiteral("layersTool::setGradient"));
}
