/*
 * Constructs healingTool and cropTool without building any controls, storing only project and
 * window. clearUndoList and setCropArea are logged through recordCall, setCropArea with the
 * rectangle's left, top, width and height.
 */
#include "editing/editingtools.h"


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
