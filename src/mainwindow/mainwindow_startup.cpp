// The two ends of the window's life after construction: the end of start-up
// (splash gone), file-open events from the desktop, the quit hook and the
// orderly close.
#include "mainwindow/mainwindow.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QMessageBox>
#include <QSettings>
#include <QSlider>
#include <QTemporaryFile>
#include <QThread>
#include <QTimer>
#include <QToolBar>

#include "app/callrecord.h"
#include "app/cmdline.h"
#include "app/filetypes.h"
#include "app/globals.h"
#include "app/log.h"
#include "app/paths.h"
#include "app/settings.h"
#include "app/settingswriter.h"
#include "app/workerwait.h"
#include "core/photoload.h"
#include "core/project.h"
#include "core/threadcount.h"
#include "editing/layerstool.h"
#include "hdr/ui/generatehdr.h"
#include "mainwindow/docks.h"
#include "mainwindow/windowdialogs.h"
#include "view/mainworkspace.h"
#include "widgets/screens.h"
#include "widgets/styledmessagebox.h"
#include "workflow/batchlog.h"
#include "workflow/projectglue.h"
#include "workflow/projectparts.h"

void mainWindow::splashFinished(QWidget* splashWidget)
{
    logMessage("splashFinished 1\n");
    if (splashWidget)
        splashWidget->deleteLater();
    logMessage("splashFinished 2\n");
    // The splash may end while the close waits for the workers: no update
    // check, notice box or tool bar then (nobody would answer a box there).
    if (closeStarted)
        return;
    programOptionsSettings* o = globalOptions;
    if (!commandLineParams.autoProcess && o && o->misc.autoCheckUpdates && updateChecker)
        updateChecker->doCheck(false);
    // The count the settings were read with (at most 64, as the core count).
    const int ideal = o ? o->idealThreadCount : QThread::idealThreadCount();
    if (o && o->performanceCoreCount < ideal) {
        styledMessageBox box(this, styledMessageBox::Warning, QStringLiteral("{987FFD2D-5B44-46CB-A985-7D5339C003E8}"),
                             tr("The program is running with decreased performance, using %1 out of %2 CPU cores. "
                                "If it's not intended please go to the Program Options and change the performance "
                                "settings.")
                                 .arg(getThreadCount(0))
                                 .arg(ideal),
                             styledMessageBox::Ok);
        box.exec();
    }
    startupCompleted = true;
    // An unattended run never waits on a box.
    if (o && o->showQtAbout && !commandLineParams.autoProcess && !styledMessageBox::isUnattended())
        QMessageBox::aboutQt(this, QString());
    for (QToolBar* bar : {fileToolBar, viewToolBar, settingsToolBar, miscToolBar})
        if (bar)
            bar->setVisible(true);
    if (pluginToolBar)
        pluginToolBar->setVisible(commandLineParams.plugin);
    // Said once in the status bar: a box could not be silenced for good, as
    // no setting can be stored.
    if (!commandLineParams.autoProcess) {
        const QString notice = unusableSettingsNotice();
        if (!notice.isEmpty())
            appendStatusMessage(dialogMessage_t{QString(), styledMessageBox::Warning, notice, false});
    }
    if (o && !o->userFolderReady) {
        QSettings settings(settingsFilePath(), QSettings::IniFormat);
        styledMessageBox box(
            this, styledMessageBox::Warning,
            tr("Brivalo has no permissions to access the User Data folder: '%1'. Please allow either the access in "
               "the security preferences of your Operating System, or change the User Data location in Brivalo's "
               "options. Brivalo requires full access rights to some User folder in order to store there user "
               "presets, 3dLUT imports, etc.")
                .arg(settings.value("Installer/UserFolder", o->userFolder).toString()),
            styledMessageBox::Ok);
        box.exec();
    }
}

void mainWindow::handleQuit()
{
    logMessage("QUIT\n");
}

void mainWindow::notifyAboutExiftoolError()
{
    logMessage("notifyAboutExiftoolError\n");
    if (commandLineParams.autoProcess)
        return;
    const QString text = tr("Exiftool failed to initialize. EXIF transfer and color space extraction are disabled!");
    if (project && project->batchActive) {
        // A batch run goes on unattended: the failure becomes a line of its log.
        if (batchDialog)
            batchDialog->addToLog(3, QStringLiteral(
                                         "Exiftool failed to initialize. EXIF transfer and color space extraction "
                                         "are disabled!"));
        return;
    }
    styledMessageBox box(this, styledMessageBox::Warning, QStringLiteral("{351855B2-87DB-421C-A02C-316942798045}"),
                         text, styledMessageBox::Ok);
    box.exec();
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

bool mainWindow::askBeforeClosing()
{
    // Nothing to lose, or nobody to answer: no question.
    if (!project || project->photos.isEmpty() || resultSaved)
        return true;
    if (commandLineParams.autoProcess || styledMessageBox::isUnattended() || closeUnasked)
        return true;
    if (commandLineParams.plugin && project->tmBuffersReady) {
        styledMessageBox box(this, styledMessageBox::Confirmation,
                             tr("Do you want to save the result before exiting and import it to Lightroom?"),
                             styledMessageBox::Yes | styledMessageBox::No | styledMessageBox::Cancel);
        const int answer = box.exec();
        if (answer == styledMessageBox::Cancel)
            return false;
        if (answer == styledMessageBox::Yes) {
            // The end of that save hands the result back and closes the window.
            saveResultSlot(true, nullptr, false, QString(), true, false);
            return false;
        }
        return true;
    }
    styledMessageBox box(this, styledMessageBox::Confirmation, tr("Do you really want to exit?"),
                         styledMessageBox::Yes | styledMessageBox::No);
    return box.exec() == styledMessageBox::Yes;
}

void mainWindow::logWorkers()
{
    for (int i = 0; i < 5; ++i)
        logMessage("loadPhoto.worker[%d]=%p\n", i, static_cast<void*>(loadingState.loadWorkers[i]));
    projectFileState_t* files = projectFileState();
    logMessage("savePhoto.worker=%p\n", static_cast<void*>(resultSaveWorker));
    logMessage("savePreprocessed.worker=%p\n", static_cast<void*>(preprocessedSaveWorker));
    logMessage("toneMapping.worker=%p\n", static_cast<void*>(preprocessWorker));
    logMessage("presetThumbs.worker=%p\n", static_cast<void*>(presetWorker));
    logMessage("lutThumbs.worker=%p\n", static_cast<void*>(lutWorker));
    logMessage("postProcess.worker=%p\n", static_cast<void*>(postWorker));
    logMessage("transformWorker.worker=%p\n", static_cast<void*>(transformJob));
    logMessage("toneMappingPreview.worker=%p\n", static_cast<void*>(tonePreviewWorker));
    logMessage("loadProject.worker=%p\n", static_cast<void*>(files->loadWorker));
    logMessage("saveProject.worker=%p\n", static_cast<void*>(files->saveWorker));
}

void mainWindow::waitForWorkers()
{
    // Each worker's finishing slot (run by the waits' event processing)
    // clears its member; the waits never terminate a thread. No load worker
    // starts any more (stopPhotoLoading): a load worker is waited for until
    // it has ended, as its report may wait behind a collection that the
    // close interrupted; the slots of those not collected are freed here or
    // by the destructor.
    for (int i = 0; i < loadingState_t::slotCount; ++i) {
        if (!loadingState.loadWorkers[i])
            continue;
        const QByteArray name = QStringLiteral("loadPhoto.worker[%1]").arg(i).toLatin1();
        waitForWorker(name.constData(), [this, i]() {
            const loadPhotoWorker* worker = loadingState.loadWorkers[i];
            return worker != nullptr && !worker->hasEnded();
        }, 20);
    }
    releaseStoppedLoadSlots(false);
    projectFileState_t* files = projectFileState();
    waitForWorker("savePhoto.worker", [this]() { return resultSaveWorker != nullptr; }, 50);
    waitForWorker("savePreprocessed.worker", [this]() { return preprocessedSaveWorker != nullptr; }, 50);
    waitForWorker("toneMapping.worker", [this]() { return preprocessWorker != nullptr; }, 50);
    waitForWorker("presetThumbs.worker", [this]() { return presetWorker != nullptr; }, 50);
    waitForWorker("lutThumbs.worker", [this]() { return lutWorker != nullptr; }, 50);
    waitForWorker("postProcess.worker", [this]() { return postWorker != nullptr; }, 100);
    waitForWorker("transformWorker.worker", [this]() { return transformJob != nullptr; }, 100);
    waitForWorker("toneMappingPreview.worker", [this]() { return tonePreviewWorker != nullptr; }, 30);
    waitForWorker("loadProject.worker", [files]() { return files->loadWorker != nullptr; }, 20);
    waitForWorker("saveProject.worker", [files]() { return files->saveWorker != nullptr; }, 20);
}

void mainWindow::writePluginCallbackStep()
{
    // Hand-back file for the host application.
    recordCall(QStringLiteral("writePluginCallback(%1,%2)").arg(commandLineParams.pluginSrcDir, resultFileName));
    writePluginCallbackFile();
}

void mainWindow::storePanelStates()
{
    programOptionsSettings* o = globalOptions;
    if (!o)
        return;
    // The healing and crop tools keep their values in the record as they
    // change; the layers panel's mask options are taken here.
    if (presetFilterButtons)
        o->misc.presetFilterOption = presetFilterButtons->checkedId();
    if (presetGroupCombo)
        o->misc.presetFilterUserGroup =
            presetGroupCombo->currentIndex() > 0 ? presetGroupCombo->currentText() : QString();
    if (presetSizeSlider)
        o->misc.presetThumbSize = presetSizeSlider->value();
    if (layersPanel && layersPanel->intelligentBox && layersPanel->thresholdSlider) {
        o->misc.maskPaintingIntelligent = layersPanel->intelligentBox->isChecked();
        o->misc.maskPaintingIntelligentThreshold = layersPanel->thresholdSlider->value();
    }
    storeLutSearches();
}

void mainWindow::discardPostProcessUndo()
{
    if (postProcessUndoFile == nullptr)
        return;
    postProcessUndoFile->close();
    postProcessUndoFile->remove();
    delete postProcessUndoFile;
    postProcessUndoFile = nullptr;
}

void mainWindow::closeEvent(QCloseEvent* event)
{
    if (!askBeforeClosing()) {
        event->ignore();
        return;
    }
    logMessage("Closing the main window\n");
    closeStarted = true;
    healingPlanesPending = false;
    programOptionsSettings* o = globalOptions;
    if (!commandLineParams.autoProcess && !commandLineParams.plugin && o && project)
        saveSettings(o->userFolder + "/presets/___last.bvsx", &project->layerSettings[0]);
    if (workspace)
        workspace->quickRepaint(false);
    setEnabled(false);
    stopWorkersRequested.store(1);
    // No photo load starts from here on; the running ones are asked to stop.
    stopPhotoLoading();
    if (preprocessWorker)
        QThread::msleep(500);
    if (workspace && workspace->redrawTimer) {
        workspace->redrawTimer->stop();
        disconnect(workspace->redrawTimer, &QTimer::timeout, nullptr, nullptr);
    }
    discardPostProcessUndo();
    projectFileState_t* files = projectFileState();
    if (files->parts)
        files->parts->abandonLoad.store(true);
    logWorkers();
    logMessage("Waiting for threads to terminate...\n");
    waitForWorkers();
    logMessage("Threads should be terminated now\n");
    logWorkers();
    if (commandLineParams.plugin)
        writePluginCallbackStep();
    // Automatic runs leave the user's settings and window layout as they were.
    if (!commandLineParams.autoProcess) {
        storePanelStates();
        logMessage("Writing settings...\n");
        if (o)
            o->writeSettings();

        const QRect normal = (maximized && !normalGeometry.isNull()) ? normalGeometry : geometry();
        QMap<QString, QVariant> layout;
        layout.insert("WindowGeometry", normal);
        layout.insert("WindowMaximized", maximized);
        // The state is taken with the docks still shown, so they come back.
        layout.insert("WindowState", saveState(0));
        layout.insert("LeftDockGeometry", leftTabDock->geometry());
        layout.insert("RightDockGeometry", rightTabDock->geometry());
        layout.insert("LeftDockFloating", leftTabDock->isFloating());
        layout.insert("RightDockFloating", rightTabDock->isFloating());
        layout.insert("Screen", screenIndexOfWidget(this));
        // A window that started without reading the settings has not shown
        // the stored layout: it keeps it, and fills in only what is missing.
        const bool layoutRead = settingsRecordReadFromFile();
        updateSettingsFile(
            [&layout, layoutRead](QSettings& settings) {
                if (layoutRead)
                    for (auto it = layout.constBegin(); it != layout.constEnd(); ++it)
                        settings.setValue(it.key(), it.value());
            },
            layoutRead ? QMap<QString, QVariant>() : layout);
        rightTabDock->hide();
        leftTabDock->hide();
    }
    if (o && o->resetScheduled) {
        logMessage("RESET ALL SETTINGS...\n");
        o->resetAll();
    }
    logMessage("Main window closed\n");
    event->accept();
}
