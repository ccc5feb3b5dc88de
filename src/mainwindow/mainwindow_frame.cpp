// Window frame and layout: maximising and restoring, dragging by the top
// strip, the two workspace modes, the layout reset and the docks' width
// toggle; a resize lays out the title bar and the status bar's zoom and
// message, and a resize by the user leaves the maximised state.
#include "mainwindow/mainwindow.h"

#include <QApplication>
#include <QGuiApplication>
#include <QLayout>
#include <QMouseEvent>
#include <QPushButton>
#include <QResizeEvent>
#include <QScreen>
#include <QSettings>
#include <QToolBar>

#include <cmath>

#include "app/cmdline.h"
#include "app/log.h"
#include "app/settings.h"
#include "app/settingswriter.h"
#include "mainwindow/docks.h"
#include "mainwindow/statusmessages.h"
#include "widgets/screens.h"
#include "widgets/uimetrics.h"
#include "widgets/zoomwidget.h"

namespace {

// Keeps the main window's own maximised state rather than the window system's. toggleSize swaps
// between the screen's available area and a remembered normal rectangle. The mouse handlers turn a
// left press in the top strip into a drag, and a drag of a maximised window also leaves that
// state. resizeEvent tells the program's own geometry changes from the user's through the
// ownGeometryChange flag, which each setGeometry call here sets first. The available area comes
// from a test hook when one is installed, else from the window's screen.
std::function<QRect()>& areaForTests()
{
    static std::function<QRect()> area;
    return area;
}

// Insets the rectangle 5 pixels from the top-left and keeps 70% of each side, truncated: an area
// at (0,0) of 1920x1080 gives (5,5) and 1344x756.
QRect seventyPercent(const QRect& available)
{
    return QRect(available.left() + 5, available.top() + 5, int(available.width() * 0.7),
                 int(available.height() * 0.7));
}

} // namespace

// An empty function brings back the screen lookup; a set one makes availableArea return its
// rectangle instead.
void mainWindow::setAvailableAreaForTests(std::function<QRect()> area)
{
    areaForTests() = std::move(area);
}

QRect mainWindow::availableArea()
{
    if (areaForTests())
        return areaForTests()();
    // A screen index outside the list falls back to the primary screen, and with no screen at all
    // a fixed 1024x768 rectangle is used.
    const QList<QScreen*> screens = QGuiApplication::screens();
    const int index = screenIndexOfWidget(this);
    QScreen* screen = (index >= 0 && index < screens.size()) ? screens[index] : QGuiApplication::primaryScreen();
    return screen ? screen->availableGeometry() : QRect(0, 0, 1024, 768);
}

bool mainWindow::inTitleBarHitArea(const QPointF& pos) const
{
    // Rows 0 to 21 match the 22-pixel title bar laid out in resizeEvent; only points left of the
    // minimise button count, so the buttons keep their clicks.
    const QPoint p = pos.toPoint();
    return p.y() <= 21 && p.x() < minimizeButton->x();
}

void mainWindow::toggleSize()
{
    callForTests(QStringLiteral("toggleSize"));
    const QRect available = availableArea();
    if (maximized) {
        // Restoring to a rectangle that already fills the area would change nothing visible, so
        // the 70% rectangle is used instead.
        if (normalGeometry == available)
            normalGeometry = seventyPercent(available);
        setUpdatesEnabled(false);
        // Set before setGeometry so the resulting resizeEvent keeps the state chosen here instead
        // of treating it as the user's resize.
        ownGeometryChange = true;
        setGeometry(normalGeometry);
        setUpdatesEnabled(true);
        maximized = false;
        toggleSizeButton->setIcon(maximizeIcon);
    } else {
        // The current rectangle becomes the one a later restore returns to.
        normalGeometry = geometry();
        setUpdatesEnabled(false);
        maximized = true;
        ownGeometryChange = true;
        setGeometry(available);
        setUpdatesEnabled(true);
        toggleSizeButton->setIcon(restoreIcon);
    }
}

void mainWindow::mouseDoubleClickEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton && inTitleBarHitArea(event->localPos()))
        toggleSize();
    QMainWindow::mouseDoubleClickEvent(event);
}

void mainWindow::mousePressEvent(QMouseEvent* event)
{
    // Only a left press inside the strip arms dragging; the stored offset keeps the grabbed point
    // under the cursor while the window moves.
    if (event->button() == Qt::LeftButton && inTitleBarHitArea(event->localPos())) {
        dragOffset = event->localPos().toPoint();
        dragStartCursor = event->globalPos();
        dragging = true;
        dragMoved = false;
    }
    QMainWindow::mousePressEvent(event);
}

void mainWindow::mouseMoveEvent(QMouseEvent* event)
{
    if (dragging) {
        const QPoint cursor = event->globalPos();
        const QPoint d = cursor - dragStartCursor;
        // Until the first real move, shifts under 3 pixels are ignored: a shift of (2,2) measures
        // about 2.83 and does nothing, so a click or double-click leaves the window where it is.
        if (std::hypot(double(d.x()), double(d.y())) < 3.0 && !dragMoved)
            return;
        dragMoved = true;
        if (maximized) {
            // A grab far right is scaled: with a maximised width of 1920 and a normal width of
            // 1344, x 1800 lies past 1194 and becomes 1800*1344/1920 = 1260.
            const QRect available = availableArea();
            if (normalGeometry == available)
                normalGeometry = seventyPercent(available);
            // A grab near the right end stays inside the narrower window.
            if (dragOffset.x() > normalGeometry.width() - 150)
                dragOffset.setX(dragOffset.x() * normalGeometry.width() / std::max(1, width()));
            maximized = false;
            toggleSizeButton->setIcon(maximizeIcon);
            setUpdatesEnabled(false);
            ownGeometryChange = true;
            setGeometry(QRect(cursor - dragOffset, normalGeometry.size()));
            setUpdatesEnabled(true);
        } else {
            move(cursor - dragOffset);
        }
        return;
    }
    QMainWindow::mouseMoveEvent(event);
}

void mainWindow::mouseReleaseEvent(QMouseEvent* event)
{
    // Any button's release ends the drag.
    dragging = false;
    QMainWindow::mouseReleaseEvent(event);
}

void mainWindow::changeEvent(QEvent* event)
{
    if (event->type() == QEvent::ActivationChange) {
        // The title widgets are enabled only while the window is active, so they look disabled
        // while another window has the focus.
        const bool active = isActiveWindow();
        titleBar->setEnabled(active);
        titleLabel->setEnabled(active);
        titleFileLabel->setEnabled(active);
    }
    QMainWindow::changeEvent(event);
}

void mainWindow::showEvent(QShowEvent* event)
{
    // Only a show made by the program, not one coming from the window system, applies the command
    // line's hide request as a minimised state.
    if (!event->spontaneous()) {
        if (commandLineParams.hide)
            setWindowState(windowState() | Qt::WindowMinimized);
        // The desktop offers full screen through its own frame here.
        logMessage("OSX_enableWindowMaximize\n");
        logMessage("OSX_enableWindowMaximize done\n");
    }
    QMainWindow::showEvent(event);
}

void mainWindow::resetWindowLayout()
{
    callForTests(QStringLiteral("resetWindowLayout"));
    // The toolbars go back to the top only while the workspace is not maximised; the plugin
    // toolbar is placed there but left hidden.
    if (!maximizeWorkspaceAct || !maximizeWorkspaceAct->isChecked()) {
        for (QToolBar* bar : {fileToolBar, viewToolBar, settingsToolBar, miscToolBar, pluginToolBar}) {
            if (!bar)
                continue;
            removeToolBar(bar);
            addToolBar(Qt::TopToolBarArea, bar);
            if (bar != pluginToolBar)
                bar->show();
        }
    }
    rightTabDock->closedByUser = false;
    leftTabDock->closedByUser = false;
    rightTabDock->show();
    setControlsEnabled(true);
    rightTabDock->setFloating(false);
    leftTabDock->setFloating(false);
    // Clearing the flag makes toggleSize take its maximise branch, which stores the present
    // rectangle as the normal one and fills the available area.
    maximized = false;
    toggleSize();
    // Each listed window group's saved geometry is emptied and its maximised flag cleared.
    updateSettingsFile([](QSettings& settings) {
        for (const char* group : {"GenerateHDR/LensCorrection/", "GenerateHDR/GhostRemoval/", "Alignment/", "LoadRAW/",
                                  "Batch/"}) {
            settings.setValue(QString::fromLatin1(group) + "WindowGeometry", QRect());
            settings.setValue(QString::fromLatin1(group) + "WindowMaximized", false);
        }
    });
}

void mainWindow::leftTabOption(int option)
{
    callForTests(QStringLiteral("leftTabOption(%1)").arg(option));
    const int minimum = leftTabDock->minimumWidth();
    // Toggles between the dock's limits: with a minimum of 200, a width of 210 is under 220 and
    // the dock grows to its maximum, while a width of 400 shrinks it to 200.
    const int target = leftTabDock->width() < 1.1 * minimum ? leftTabDock->maximumWidth() : minimum;
    resizeDocks({leftTabDock}, {target}, Qt::Horizontal);
}

void mainWindow::toggleFullScreen(bool fullScreen)
{
    callForTests(QStringLiteral("toggleFullScreen(%1)").arg(int(fullScreen)));
    QAction* action = fullScreen ? fullScreenAct : maximizeWorkspaceAct;
    if (action)
        action->setChecked(fileToolBar && fileToolBar->isVisible());
    setControlsEnabled(true);
}

void mainWindow::resizeEvent(QResizeEvent* event)
{
    // The bar spans the full width at a height of 22, the height that inTitleBarHitArea's bound of
    // 21 assumes.
    titleBar->setGeometry(0, 0, width(), 22);
    // The container is never shown, so its layout is run here: the minimise
    // button's position bounds the drag strip.
    if (titleBar->layout()) {
        titleBar->layout()->setGeometry(QRect(0, 0, width(), 22));
        titleBar->layout()->activate();
    }
    // A resize the program did not make itself leaves the maximised state.
    if (!ownGeometryChange) {
        maximized = false;
        toggleSizeButton->setIcon(maximizeIcon);
    }
    // Cleared on every resize, so a programmatic change covers only the one resize it caused.
    ownGeometryChange = false;
    statusMessageItem->updateElidedText();
    const double s = uiScale();
    // The zoom widget narrows on small windows: at a scale of 1.5 the threshold is 1800, so a
    // 1600-wide window gives it 450 pixels and a 2000-wide one 600.
    zoom->setFixedWidth(width() < int(1200 * s) ? int(300 * s) : int(400 * s));
    QMainWindow::resizeEvent(event);
}
