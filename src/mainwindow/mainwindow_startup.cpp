// The two ends of the window's life after construction: the end of start-up
// (splash gone), file-open events from the desktop, the quit hook and the
// orderly close.
#include "mainwindow/mainwindow.h"

#include <QCloseEvent>
#include <QMessageBox>
#include <QSettings>
#include <QTimer>

#include "app/cmdline.h"
#include "app/filetypes.h"
#include "app/globals.h"
#include "app/log.h"
#include "app/paths.h"
#include "app/settings.h"
#include "hdr/ui/generatehdr.h"
#include "mainwindow/docks.h"
#include "widgets/screens.h"

void mainWindow::splashFinished(QWidget* splashWidget)
{
    logMessage("splashFinished 1\n");
    if (splashWidget)
        splashWidget->deleteLater();
    logMessage("splashFinished 2\n");
    startupCompleted = true;
    // An unattended run never waits on a box.
    if (globalOptions && globalOptions->showQtAbout && !commandLineParams.autoProcess)
        QMessageBox::aboutQt(this, QString());
}

void mainWindow::handleQuit()
{
    logMessage("QUIT\n");
}

void mainWindow::notifyAboutExiftoolError()
{
    callForTests(QStringLiteral("notifyAboutExiftoolError"));
}

void mainWindow::addFileToOpen(QString fname)
{
    if (!fileOpenTimer) {
        filesToOpen.clear();
        fileOpenTimer = new QTimer();
        fileOpenTimer->setSingleShot(true);
        connect(fileOpenTimer, &QTimer::timeout, this, &mainWindow::addFileToOpen_timeout);
    }
    if (!fname.isEmpty() && fileExists(fname)
        && (getFileType(fname) != FILETYPE_UNKNOWN || getFileSuffix(fname).toLower() == "bvpx"))
        filesToOpen.append(fname);
    // Every event restarts the wait, so a burst opens together.
    fileOpenTimer->start(250);
}

void mainWindow::addFileToOpen_timeout()
{
    if (!filesToOpen.isEmpty())
        addDroppedImages(filesToOpen);
    fileOpenTimer->deleteLater();
    fileOpenTimer = nullptr;
}

void mainWindow::addDroppedImages(QStringList fnList)
{
    if (commandLineParams.plugin || fnList.isEmpty() || (generateHDRdialog && generateHDRdialog->isVisible()))
        return;
    // A project file first opens as a project; the rest of the list is ignored.
    if (getFileSuffix(fnList.first()).toLower() == QLatin1String("bvpx")) {
        loadProjectSlot(fnList.first(), nullptr);
        return;
    }
    addImages(fnList, QList<bvpx_imageData_t>());
}

void mainWindow::closeEvent(QCloseEvent* event)
{
    logMessage("Closing the main window\n");
    // Automatic runs leave the user's settings and window layout as they were.
    if (!commandLineParams.autoProcess) {
        logMessage("Writing settings...\n");
        storeLutSearches();
        if (globalOptions)
            globalOptions->writeSettings();

        QSettings settings(settingsFilePath(), QSettings::IniFormat);
        const QRect normal = (maximized && !normalGeometry.isNull()) ? normalGeometry : geometry();
        settings.setValue("WindowGeometry", normal);
        settings.setValue("WindowMaximized", maximized);
        settings.setValue("WindowState", saveState(0));
        settings.setValue("LeftDockGeometry", leftTabDock->geometry());
        settings.setValue("RightDockGeometry", rightTabDock->geometry());
        settings.setValue("LeftDockFloating", leftTabDock->isFloating());
        settings.setValue("RightDockFloating", rightTabDock->isFloating());
        settings.setValue("Screen", screenIndexOfWidget(this));
    }
    if (globalOptions && globalOptions->resetScheduled) {
        logMessage("RESET ALL SETTINGS...\n");
        globalOptions->resetAll();
    }
    logMessage("Main window closed\n");
    event->accept();
}
