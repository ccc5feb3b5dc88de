// Window frame and layout: maximising and restoring, the two workspace
// modes, the layout reset and the docks' width toggle. So far the slots
// record their calls; a resize by the user leaves the maximised state.
#include "mainwindow/mainwindow.h"

#include <QPushButton>
#include <QResizeEvent>

void mainWindow::toggleSize()
{
    callForTests(QStringLiteral("toggleSize"));
}

void mainWindow::resetWindowLayout()
{
    callForTests(QStringLiteral("resetWindowLayout"));
}

void mainWindow::leftTabOption(int option)
{
    callForTests(QStringLiteral("leftTabOption(%1)").arg(option));
}

void mainWindow::toggleFullScreen(bool fullScreen)
{
    callForTests(QStringLiteral("toggleFullScreen(%1)").arg(int(fullScreen)));
}

void mainWindow::resizeEvent(QResizeEvent* event)
{
    // A resize the program did not make itself leaves the maximised state.
    if (!ownGeometryChange) {
        maximized = false;
        toggleSizeButton->setIcon(maximizeIcon);
    }
    ownGeometryChange = false;
    QMainWindow::resizeEvent(event);
}
