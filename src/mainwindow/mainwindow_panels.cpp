// The adjustment panels' side of the window: opening and closing panels in
// the two right-hand tabs and the histogram panel's points after a settings
// file was loaded. So far these record their calls.
#include "mainwindow/mainwindow.h"

#include "panels/toolbox.h"

void mainWindow::rightTab_2_groupToggle(toolBox* obj, bool isOpen)
{
    callForTests(QStringLiteral("rightTab_2_groupToggle(%1,%2)").arg(obj ? obj->objectName() : QString()).arg(int(isOpen)));
}

void mainWindow::rightTab_3_groupToggle(toolBox* obj, bool isOpen)
{
    callForTests(QStringLiteral("rightTab_3_groupToggle(%1,%2)").arg(obj ? obj->objectName() : QString()).arg(int(isOpen)));
}

void mainWindow::syncHistogramPoints()
{
    callForTests(QStringLiteral("syncHistogramPoints"));
}
