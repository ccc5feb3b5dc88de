// Window frame and layout: maximising and restoring, the two workspace
// modes, the layout reset and the docks' width toggle. So far the slots
// record their calls; a resize lays out the title bar and the status bar's
// zoom and message, and a resize by the user leaves the maximised state.
#include "mainwindow/mainwindow.h"

#include <QPushButton>
#include <QResizeEvent>

#include "mainwindow/statusmessages.h"
#include "widgets/uimetrics.h"
#include "widgets/zoomwidget.h"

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
    titleBar->setGeometry(0, 0, width(), 22);
    // A resize the program did not make itself leaves the maximised state.
    if (!ownGeometryChange) {
        maximized = false;
        toggleSizeButton->setIcon(maximizeIcon);
    }
    ownGeometryChange = false;
    statusMessageItem->updateElidedText();
    const double s = uiScale();
    zoom->setFixedWidth(width() < int(1200 * s) ? int(300 * s) : int(400 * s));
    QMainWindow::resizeEvent(event);
}
