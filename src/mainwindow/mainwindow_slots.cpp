// Slots whose whole behaviour is the window's own.
#include "mainwindow/mainwindow.h"

#include "mainwindow/windowdialogs.h"

void mainWindow::showQtLicenseWindow()
{
    // Modal by its own setting; show() returns at once.
    qtLicenseDialog->show();
}

void mainWindow::toggleFullScreen2()
{
    toggleFullScreen(true);
}

void mainWindow::lcOptMakeDefault() {}

void mainWindow::setBackgroundSlot() {}
