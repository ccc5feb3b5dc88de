#include "panels/lutpanels.h"

#include "app/callrecord.h"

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

lutGroup::lutGroup(mainWindow* w, processingProject* p, QString title, lutSelectTool* t)
    : toolBox(title, true, true, false), window(w), project(p), tool(t)
{
}
