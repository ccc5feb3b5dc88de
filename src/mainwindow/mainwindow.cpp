#include "mainwindow/mainwindow.h"

#include "hdr/ui/generatehdr.h"
#include "widgets/styledmessagebox.h"
#include "workflow/projectservices.h"

#include <QCloseEvent>
#include <QDockWidget>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QResizeEvent>
#include <QSettings>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include "app/cmdline.h"
#include "app/filetypes.h"
#include "app/globals.h"
#include "app/log.h"
#include "app/paths.h"
#include "app/settings.h"
#include "app/version.h"
#include "core/photoload.h"
#include "core/project.h"
#include "platform/system.h"
#include "widgets/screens.h"

namespace {

QLabel* placeholder(const QString& text, QWidget* parent)
{
    auto* label = new QLabel(text, parent);
    label->setAlignment(Qt::AlignCenter);
    label->setEnabled(false);
    return label;
}

QDockWidget* makeDock(const QString& title, const QString& objectName, QWidget* parent)
{
    auto* dock = new QDockWidget(title, parent);
    // saveState and restoreState find the docks by object name.
    dock->setObjectName(objectName);
    dock->setWidget(placeholder(QString(), dock));
    return dock;
}

} // namespace

mainWindow::mainWindow() : QMainWindow(nullptr)
{
    project = new processingProject(windowProjectServices(this));
    if (project->startupFailed) {
        startupFailed = true;
        startupError = "Failed to create project";
    } else {
        generateHDRdialog = new generateHDR(this, project, this);
    }

    setWindowTitle(QStringLiteral(BRIVALO_NAME " " BRIVALO_VERSION));

    restoreIcon = QIcon(":/resources/window_resize.png");
    maximizeIcon = QIcon(":/resources/window_maximize.png");

    // The platform frame shows the title; these widgets hold the frame state.
    titleBar = new QWidget(this);
    auto* titleLayout = new QHBoxLayout(titleBar);
    titleLayout->setContentsMargins(0, 0, 0, 0);
    toggleSizeButton = new QToolButton(titleBar);
    toggleSizeButton->setIcon(maximizeIcon);
    titleLayout->addWidget(toggleSizeButton);
    titleBar->hide();

    setCentralWidget(placeholder(tr("No photos loaded"), this));

    leftTabDock = makeDock(tr("Tools"), "leftTabDock", this);
    rightTabDock = makeDock(tr("Processing"), "rightTabDock", this);
    addDockWidget(Qt::LeftDockWidgetArea, leftTabDock);
    addDockWidget(Qt::RightDockWidgetArea, rightTabDock);
    resizeDocks({leftTabDock, rightTabDock}, {260, 320}, Qt::Horizontal);

    // Photos named on the command line (or dropped on the icon during
    // start-up) open once the event loop runs.
    connect(this, &mainWindow::loadOnStartup, this, &mainWindow::loadOnStartupSlot, Qt::QueuedConnection);
    if (!commandLineParams.inputPhotos.isEmpty())
        emit loadOnStartup();
}

mainWindow::~mainWindow()
{
    if (styledMessageBox::statusSinkOwner() == this)
        styledMessageBox::setStatusSink(nullptr, {});
    logMessage("Destroy main window\n");
    // Before the child dialogs go: its clean-up still uses them.
    delete project;
    project = nullptr;
    delete fileOpenTimer;
    fileOpenTimer = nullptr;
    logMessage("Destroyed\n");
}

void mainWindow::loadOnStartupSlot()
{
    if (!project)
        return;
    const QStringList files = commandLineParams.inputPhotos;
    const int loaded = intakePhotoFiles(project, files);
    logMessage("loadOnStartupSlot: %d of %d photos loaded\n", loaded < 0 ? 0 : loaded, int(files.size()));
    // An unattended run cannot go on without its photos.
    if (loaded < 0 && commandLineParams.autoProcess)
        QCoreApplication::exit(1);
}

void mainWindow::registerAsStatusSink()
{
    styledMessageBox::setStatusSink(this, [this](const dialogMessage_t& msg) { appendStatusMessage(msg); });
}

void mainWindow::appendStatusMessage(dialogMessage_t msg)
{
    if (!msg.identifier.isEmpty()) {
        for (int i = statusMessages.size() - 1; i >= 0; --i) {
            if (statusMessages.at(i).identifier == msg.identifier)
                statusMessages.removeAt(i);
        }
    }
    statusMessages.append(msg);
    logMessage("appendStatusMessage: %d %s\n", msg.type, msg.text.toLocal8Bit().constData());
}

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
    if (commandLineParams.plugin || fnList.isEmpty())
        return;
    // Adding photos needs the processing project, which the window does not build yet.
}

void mainWindow::handleQuit() { logMessage("QUIT\n"); }

void mainWindow::showProgramOptions()
{
    // The program-options dialog does not exist yet.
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

void mainWindow::closeEvent(QCloseEvent* event)
{
    logMessage("Closing the main window\n");
    // Automatic runs leave the user's settings and window layout as they were.
    if (!commandLineParams.autoProcess) {
        logMessage("Writing settings...\n");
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
