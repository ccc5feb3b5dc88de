// The project's life and the workflow tabs: a new, closed or emptied project
// (every worker stopped and waited for, the window back to a fresh start) and
// the switch between the three steps.
#include "mainwindow/mainwindow.h"

#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QScrollBar>
#include <QThread>

#include "app/cmdline.h"
#include "app/globals.h"
#include "app/log.h"
#include "app/paths.h"
#include "app/scratchfolder.h"
#include "app/settings.h"
#include "core/project.h"
#include "editing/editingtools.h"
#include "core/tonemap/tmpreprocess.h"
#include "editing/postprocessworker.h"
#include "workflow/projectglue.h"
#include "workflow/projectparts.h"
#include "workflow/saveresultworker.h"
#include "hdr/ui/evselection.h"
#include "loading/rawloadoptions.h"
#include "mainwindow/docks.h"
#include "mainwindow/statusmessages.h"
#include "app/workerwait.h"
#include "panels/lutbrowser.h"
#include "panels/lutpanels.h"
#include "panels/postprocesspanels.h"
#include "panels/tonepanels.h"
#include "platform/system.h"
#include "view/mainworkspace.h"
#include "view/navigator.h"
#include "widgets/imageitem.h"
#include "widgets/smallwidgets.h"
#include "widgets/styledmessagebox.h"

// justClose skips the confirmation and the file-open dialog at the end. inConstructor skips the
// session-directory check, the disk-space warning, dropping loaded masks, resetting the
// command-line flags and the empty-view hint.
void mainWindow::newProject(bool justClose, bool inConstructor)
{
    callForTests(QStringLiteral("newProject(%1,%2)").arg(int(justClose)).arg(int(inConstructor)));
    // The waits below let events through; a second request meanwhile is dropped.
    if (newProjectRunning)
        return;
    QObject* from = sender();
    // Only a call from these three actions is refused in plug-in mode; a direct call, with no
    // sender, goes on.
    if (commandLineParams.plugin && from != nullptr
        && (from == newAct || from == newButton || from == loadProjectAct)) {
        styledMessageBox box(this, styledMessageBox::Warning,
                             tr("This function is unavailable when working in plug-in mode."), styledMessageBox::Ok);
        box.exec();
        return;
    }
    if (project == nullptr)
        return;
    if (!inConstructor && !project->sessionDirExists()) {
        styledMessageBox box(this, styledMessageBox::Error,
                             tr("The session temporary directory does not exist. Please restart Brivalo."),
                             styledMessageBox::Ok);
        box.exec();
        return;
    }
    const QString scratch = scratchFolderInUse();
    const double freeMB = diskFreeMB(scratch);
    logMessage("Scratchpad disk free space: %.1lf MB / %.1lf MB\n", freeMB, diskTotalMB(scratch));
    // Below 2048 MB the user is only warned and the reset continues; 1500.0 MB, for example, shows
    // the warning and then carries on.
    if (!inConstructor && freeMB < 2048.0) {
        styledMessageBox box(this, styledMessageBox::Warning,
                             tr("There is little free disk space for temporary data ('%1': %2 MB). Please consider "
                                "selecting a different location.")
                                 .arg(scratch)
                                 .arg(freeMB, 0, 'f', 1),
                             styledMessageBox::Ok);
        box.exec();
    }
    if (!justClose && !project->photos.isEmpty()) {
        styledMessageBox box(this, styledMessageBox::Confirmation, tr("Are you sure you want to start a new project?"),
                             styledMessageBox::Yes | styledMessageBox::No);
        if (box.exec() != styledMessageBox::Yes)
            return;
    }
    // The flag is set only after the last refusal, so a cancelled dialog never leaves it on; it is
    // cleared again near the end.
    newProjectRunning = true;
    const QByteArray bar(61, '@');
    logMessage("%s\n", bar.constData());
    logMessage("New project\n");
    logMessage("%s\n", bar.constData());
    logMessage("* Stopping threads...\n");

    // Workers are asked to stop and waited for; a thread cut off would leave
    // its buffers and files half-written.
    stopWorkersRequested.store(1);
    // One wait per loading slot, each on that slot's own worker pointer.
    for (int i = 0; i < loadingState_t::slotCount; ++i) {
        waitForWorker("loadPhotoWorker", [this, i]() { return loadingState.loadWorkers[i] != nullptr; }, 50);
    }
    waitForWorker("saveResultWorker", [this]() { return resultSaveWorker != nullptr; }, 50);
    waitForWorker("savePreprocessedWorker", [this]() { return preprocessedSaveWorker != nullptr; }, 50);
    waitForWorker("toneMappingPreprocessWorker", [this]() { return preprocessWorker != nullptr; }, 50);
    waitForWorker("presetThumbWorker", [this]() { return presetWorker != nullptr; }, 50);
    waitForWorker("postProcessWorker", [this]() { return postWorker != nullptr; }, 50);
    waitForWorker("lutThumbWorker", [this]() { return lutWorker != nullptr; }, 50);
    waitForWorker("transformWorker", [this]() { return transformJob != nullptr; }, 100);
    waitForWorker("toneMappingPreviewWorker", [this]() { return tonePreviewWorker != nullptr; }, 30);
    stopWorkersRequested.store(0);

    // Without globalOptions the color adjustment is reset as well.
    if (globalOptions == nullptr || globalOptions->newProjectResetColorAdjustment) {
        logMessage("* Clearing color adjust...\n");
        colorAdjustPanel->colorAdjustResetSlot(false);
    }
    logMessage("* Removing items...\n");
    removeAllStripItems();

    logMessage("* Reseting...\n");
    if (healingMode)
        toggleHealingMode(false, false, false);
    resultSaved = false;
    updateWindowTitle(QString());
    resultFileName.clear();
    hdrFileName.clear();
    lastDescription.clear();
    lastPreprocessedDir.clear();
    // The project is cleaned up only after the strip items are gone.
    project->cleanupProject();
    // Masks kept for a loaded project's merge belong to that project.
    if (!inConstructor)
        projectFileState()->parts->dropLoadedMasks();
    panoramaIndicator->hide();
    if (!inConstructor) {
        commandLineParams.autoProcess = false;
        commandLineParams.plugin = false;
        styledMessageBox::setUnattended(false);
    }
    if (cropMode)
        toggleCropMode();
    // The crop action is unchecked even when crop mode was already off.
    cropAct->setChecked(false);
    healAct->setChecked(healingMode);
    // The emptied view invites to drop photos again, as at start (where the
    // constructor decides by the photos named on the command line).
    if (!inConstructor)
        workspace->canvas->emptyHint = true;
    workspace->clearImage();
    imageSizeLabel->setText(QStringLiteral("0x0"));
    photoCountLabel->setText(QStringLiteral("0"));
    updateImageList(true, false);
    setControlsEnabled(true);
    includedCount = 0;
    // White balance is reset only when the raw options are rawLoadOptions.
    if (auto* raw = dynamic_cast<rawLoadOptions*>(project->rawOptions))
        raw->resetWhiteBalance();
    rightTabs->setCurrentIndex(0);
    evSelection->setSelection(0, false, false, true);
    if (project->layersMode)
        toggleLayersMode();
    // Base layer current, the layer entries by the project, layers 1 to 9
    // without history.
    resetLayersForNewProject();
    // The LUT thumbnails showed the old photos.
    if (lutBrowser != nullptr)
        lutBrowser->clearThumbs();
    navigatorView->setImage(nullptr, 0, 0, 0);
    navigatorView->setRect(QRect());
    statusMessages.clear();
    messageList->clear();
    messageList->hide();
    statusMessageItem->clear();
    // The status bar's message item follows the emptied list.
    setControlsEnabled(true);
    evWarningShown = false;
    logMessage("* Done\n");
    newProjectRunning = false;

    // The open dialog comes only for a new project, not a close, and only when the option is on;
    // both lists are empty.
    if (!justClose && globalOptions && globalOptions->newProjectShowFileOpen)
        addImages(QStringList(), QList<bvpx_imageData_t>());
}

// The lambda needs a QObject* reference it can clear, so each typed member is copied into w and
// then cleared on its own.
void mainWindow::waitForResultWorkers()
{
    // The window is going: the workers end on their own, their finishing
    // slots do not run any more.
    stopWorkersRequested.store(1);
    auto finish = [](QThread* thread, QObject*& worker) {
        if (worker == nullptr)
            return;
        // The thread ends by itself once its worker has finished.
        if (thread != nullptr)
            thread->wait();
        delete worker;
        worker = nullptr;
    };
    QObject* w = preprocessWorker;
    finish(preprocessThread, w);
    preprocessWorker = nullptr;
    // The pending healing-plane flags are cleared together with the preprocess worker.
    healingPlanesPending = healingPlanesPendingPresets = false;
    w = resultSaveWorker;
    finish(resultSaveThread, w);
    resultSaveWorker = nullptr;
    w = postWorker;
    finish(postThread, w);
    postWorker = nullptr;
    stopWorkersRequested.store(0);
}

void mainWindow::removeAllStripItems()
{
    // The ids are collected first, so the loop doesn't walk stripItems while removeImageItem runs.
    QList<int> ids;
    for (imageItem* item : stripItems)
        ids.append(item->photoId);
    for (int id : ids)
        removeImageItem(id);
    // Photos without an item (none normally) go with the project's clean-up.
}

// Confirms once, then calls newProject with justClose, which asks nothing more and opens no file
// dialog.
void mainWindow::closeProject()
{
    callForTests(QStringLiteral("closeProject"));
    styledMessageBox box(this, styledMessageBox::Confirmation, tr("Close current project?"),
                         styledMessageBox::Yes | styledMessageBox::No);
    if (box.exec() == styledMessageBox::Yes)
        newProject(true, false);
}

// n is the tab index, 0 to 2; only the current tab shows its title. step maps the tabs: tab 0
// gives 4, tab 1 gives 3 and tab 2 gives 5. A refused change puts the earlier tab back.
void mainWindow::rightTabChanged(int n)
{
    callForTests(QStringLiteral("rightTabChanged(%1)").arg(n));
    if (project == nullptr || n < 0 || n > 2)
        return;
    const int p = previousTab;
    for (int i = 0; i < 3; ++i) {
        rightTabs->setTabText(i, i == n ? QStringLiteral("   %1: %2   ").arg(i + 1).arg(stepTitles[i])
                                        : QStringLiteral("   %1   ").arg(i + 1));
    }
    // Signals are blocked while the old index is set back, so this slot isn't run again; the
    // earlier blocking state is then restored.
    auto restore = [&]() {
        const bool blocked = rightTabs->blockSignals(true);
        rightTabs->setCurrentIndex(p);
        rightTabs->blockSignals(blocked);
        for (int i = 0; i < 3; ++i) {
            rightTabs->setTabText(i, i == p ? QStringLiteral("   %1: %2   ").arg(i + 1).arg(stepTitles[i])
                                            : QStringLiteral("   %1   ").arg(i + 1));
        }
    };
    // Shows the HDR image when present, otherwise the reference photo, if its index is within the
    // photo list.
    auto showSource = [&]() {
        if (project->photos.isEmpty() && !project->hdrPresent)
            return;
        if (project->hdrPresent)
            imageItemChanged(65535, false, true);
        else if (project->referencePhoto >= 0 && project->referencePhoto < project->photos.size())
            imageItemChanged(project->photos.at(project->referencePhoto).id, false, true);
    };
    int step = n == 1 ? 3 : (n == 0 ? 4 : 5);
    // The questions come only when the tone-mapping buffers are ready and the tab really changed.
    if (project->tmBuffersReady && n != p) {
        if (n == 2) {
            styledMessageBox box(this, styledMessageBox::Confirmation,
                                 tr("Before starting to work with the filters, the photo must be tone mapped at full "
                                    "resolution. Do you want to do it now?"),
                                 styledMessageBox::Yes | styledMessageBox::No);
            if (box.exec() != styledMessageBox::Yes) {
                restore();
                return;
            }
            startPostProcessingPreparation();
            step = 5;
        } else if (project->postProcessingActive) {
            styledMessageBox box(this, styledMessageBox::Confirmation,
                                 tr("Returning to previous step will reset the already applied filtering. Do you "
                                    "really want to return?"),
                                 styledMessageBox::Yes | styledMessageBox::No);
            if (box.exec() != styledMessageBox::Yes) {
                restore();
                return;
            }
            showSource();
        }
    } else if (n == 0 && p != 0) {
        showSource();
    }
    // Tab 1 ends post-processing. Unless the change came from code, it starts HDR generation or
    // tone-mapping preparation when buffers are missing.
    if (step == 3) {
        setControlsEnabled(controlsEnabled);
        project->postProcessingActive = false;
        if (!programmaticTabChange) {
            const bool firstIsHdr = !project->photos.isEmpty() && project->photos.at(0).isHdr;
            // Neither HDR nor LDR is present and the first photo isn't HDR, so an HDR must be
            // generated first, and only when there are photos and no buffers yet.
            if (!project->hdrPresent && !firstIsHdr && !project->ldrPresent) {
                if (!project->tmBuffersReady && !project->photos.isEmpty())
                    showGenerateHDR(false);
            } else if (!project->tmBuffersReady) {
                toneMappingPrepare();
            }
        }
        if (project->tmBuffersReady)
            workspace->redrawOnTimer(true);
    } else if (step == 4) {
        setControlsEnabled(controlsEnabled);
        // The before image is shown only when coming back from tab 2 with post-processing active.
        if (p == 2 && project->postProcessingActive) {
            logMessage("***TODO: should appear only if returning from post process - remove this msg\n");
            showBeforeSlot();
        }
        project->postProcessingActive = false;
    } else {
        setControlsEnabled(controlsEnabled);
    }
    // previousTab changes only for an accepted switch; each refusal returns earlier through
    // restore.
    previousTab = n;
}

// Does nothing while a post-processing worker exists. The undo buttons of the five filter panels
// are disabled, the controls are locked, and the worker runs on its own thread. Its finished
// signal is queued to prepareForPostProcessingFinished and sent directly to the thread's quit.
void mainWindow::startPostProcessingPreparation()
{
    callForTests(QStringLiteral("prepareForPostProcessing"));
    if (postWorker != nullptr)
        return;
    // A new full-size result: an undo copy of the earlier one does not belong to it.
    discardPostProcessUndo();
    for (postProcessPanel* panel : {static_cast<postProcessPanel*>(gaussianBlurPanel),
                                    static_cast<postProcessPanel*>(sharpenPanel),
                                    static_cast<postProcessPanel*>(medianFilterPanel),
                                    static_cast<postProcessPanel*>(bilateralFilterPanel),
                                    static_cast<postProcessPanel*>(sampleTargetBalancePanel)})
        panel->undoButton->setEnabled(false);
    workspace->redraw(true);
    postWorker = new postProcessWorker(project, this);
    postThread = new QThread();
    setControlsEnabled(false);
    QApplication::setOverrideCursor(Qt::WaitCursor);
    if (workspace->busySpinner != nullptr) {
        workspace->busySpinner->move((workspace->width() - workspace->busySpinner->width()) / 2,
                                     (workspace->height() - workspace->busySpinner->height()) / 2);
        workspace->busySpinner->show();
    }
    // The progress total is width × height × layers in 64 bits, with a negative layer count taken
    // as 0 and a total of at least 1; 6000 × 4000 × 3 gives 72,000,000.
    const uint64_t layers = uint64_t(std::max(0, project->getLayersCount()));
    startProgress(std::max<uint64_t>(1, uint64_t(project->width) * uint64_t(project->height) * layers), false);
    postWorker->moveToThread(postThread);
    connect(postThread, &QThread::started, postWorker, &postProcessWorker::prepareForPostProcessing);
    connect(postWorker, &postProcessWorker::finished, this, &mainWindow::prepareForPostProcessingFinished,
            Qt::QueuedConnection);
    connect(postWorker, &postProcessWorker::finished, postThread, &QThread::quit, Qt::DirectConnection);
    connect(postThread, &QThread::finished, postThread, &QObject::deleteLater);
    postThread->start(QThread::InheritPriority);
}

void mainWindow::leftTabChanged(int n)
{
    callForTests(QStringLiteral("leftTabChanged(%1)").arg(n));
    // Only tab 2 starts tone mapping; other tabs do nothing here.
    if (n == 2)
        doToneMapping(nullptr, true, false, true);
}
