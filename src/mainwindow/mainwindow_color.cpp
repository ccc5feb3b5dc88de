// Colour management from the menus and the status bar: photo colour space,
// monitor profile, rendering intent and the master switch. So far the slots
// record their calls.
#include "mainwindow/mainwindow.h"

void mainWindow::updateColorMenus()
{
    callForTests(QStringLiteral("updateColorMenus"));
}

void mainWindow::setupColorManagement()
{
    QObject* s = sender();
    callForTests(QStringLiteral("setupColorManagement(%1)").arg(s ? s->objectName() : QString()));
}

void mainWindow::showColorSpaceMenu()
{
    QObject* s = sender();
    callForTests(QStringLiteral("showColorSpaceMenu(%1)").arg(s ? s->objectName() : QString()));
}
