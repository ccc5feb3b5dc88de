// The hand-offs to HDR generation and tone mapping: the generate-HDR dialog
// with its host side, the generated image, the tone-mapping preparation (and
// in an automatic run the name and save of the result), and the small slots
// of the tone-mapping tab and the split view.
#include "mainwindow/mainwindow.h"

#include <QApplication>
#include <QCheckBox>
#include <QEventLoop>
#include <QThread>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>

#include "app/cmdline.h"
#include "app/globals.h"
#include "app/log.h"
#include "app/outputname.h"
#include "app/paths.h"
#include "app/settings.h"
#include "core/project.h"
#include "core/tonemap/tmpreprocess.h"
#include "editing/editingtools.h"
#include "hdr/ui/evselection.h"
#include "mainwindow/docks.h"
#include "app/workerwait.h"
#include "view/mainworkspace.h"
#include "view/navigator.h"
#include "widgets/smallwidgets.h"
#include "widgets/styledmessagebox.h"
#include "widgets/zoomwidget.h"
#include "workflow/resultnames.h"
#include "hdr/ui/generatehdr.h"
#include "hdr/ui/genhdr_options.h"
#include "panels/lutbrowser.h"
#include "panels/tonemappinggroup.h"
#include "panels/tonepanels.h"
#include "widgets/slider.h"
#include "widgets/pathedit.h"
#include "workflow/batchlog.h"
#include "workflow/batchnames.h"

// Drives one pass from the merge to a ready tone-mapping view. showGenerateHDR proposes the output
// name and runs the reused dialog, shown without modality and waited for in a local event loop
// during a batch, and run with exec otherwise. On acceptance it calls hdrGenerated, which calls
// toneMappingPrepare; that method starts a toneMappingPreprocessWorker on its own thread. The
// worker's finished signal, queued back to this thread, runs toneMappingPrepareFinished, which
// re-enables the controls and renders, or in an unattended run names and saves the result. A batch
// waits on batchLoop: each exit here sets batchStepResult to the value the loop exits with, 1 when
// the step fails and 0 after preparation.
void mainWindow::showGenerateHDR(bool loading)
{
    logMessage("%s #1\n", "showGenerateHDR");
    if (project == nullptr)
        return;
    // Crop mode is left before the dialog opens, so the dialog never works over a view still in
    // crop mode.
    if (cropMode)
        toggleCropMode();
    // A disabled generate button means the merge cannot run, so whatever waits for this step is
    // ended instead.
    if (!generateButton->isEnabled()) {
        // An unattended job waiting for this step must not wait forever.
        if (project->batchActive) {
            batchStepResult = 1;
            batchLoop.exit(1);
        } else if (commandLineParams.autoProcess) {
            finishUnattendedRun(false, tr("the HDR image could not be generated"));
        }
        return;
    }
    // The preset thumbnails read the buffers the dialog replaces.
    stopPresetThumbs();
    logMessage("%s #2\n", "showGenerateHDR");
    // The dialog is made on the first call and reused by every later call, keeping its state
    // between runs.
    if (generateHDRdialog == nullptr)
        generateHDRdialog = new generateHDR(this, project, this);
    generateHDR* dialog = generateHDRdialog;

    // The button's text wins; without one, a single photo gives the enhancement title and more
    // photos give the HDR title.
    const QString title = !generateButton->text().isEmpty()
                              ? generateButton->text()
                              : (project->photos.size() == 1 ? tr("LDR enhancement") : tr("Generate HDR"));
    dialog->setWindowTitle(title);
    dialog->openedAfterLoading = loading;

    // Counts the photos in use and remembers the last of them: with three photos and only the
    // third in use, included is 1 and includedIndex is 2.
    int included = 0;
    int includedIndex = -1;
    for (int i = 0; i < project->photos.size(); ++i) {
        if (project->photos.at(i).inUse) {
            ++included;
            includedIndex = i;
        }
    }
    logMessage("%s #3\n", "showGenerateHDR");
    // When one photo of several is in use, its data is read from the temporary file into image16
    // before the dialog opens.
    if (included == 1 && project->photos.size() >= 2) {
        logMessage("%s #3-a\n", "showGenerateHDR");
        QApplication::setOverrideCursor(Qt::WaitCursor);
        project->readFromTempFile(&project->photos[includedIndex], 0, &project->image16);
        QApplication::restoreOverrideCursor();
    }
    logMessage("%s #4\n", "showGenerateHDR");
    checkExposureValuesBeforeMerge();
    logMessage("%s #7\n", "showGenerateHDR");

    // Later rules override earlier ones: the first photo's folder, then the batch output folder,
    // then an existing plugin source folder in an unattended or plugin run.
    QString folder;
    if (!project->photos.isEmpty())
        folder = getDirFromPath(project->photos.at(0).path);
    if (project->batchActive)
        folder = project->batchOutputDir;
    if ((commandLineParams.autoProcess || commandLineParams.plugin) && dirExists(commandLineParams.pluginSrcDir))
        folder = commandLineParams.pluginSrcDir;
    logMessage("%s #8\n", "showGenerateHDR");
    // The options dialog's order: 0 OpenEXR, 1 Radiance, 2 floating-point TIFF.
    const int format = globalOptions != nullptr ? globalOptions->savingResultHdrFormat : 0;
    const QString ext = format == 0 ? ".exr" : (format == 1 ? ".hdr" : ".hdr.tif");
    QString proposed;
    if (project->batchActive) {
        proposed = batchHdrFileName(folder, project->batchTaskName, ext, project->batchFormat,
                                    project->batchOverwrite);
    } else {
        // The name is built once and kept; hdrFileWritten replaces it with the path a save
        // actually wrote.
        if (hdrFileName.isEmpty()) {
            QStringList files;
            for (const imageInfo_t& p : project->photos)
                files.append(p.path);
            const int ref = project->referencePhoto;
            // A reference index outside the photo list gives an empty middle file.
            const QString middle = (ref >= 0 && ref < files.size()) ? files.at(ref) : QString();
            const QString tmpl = globalOptions != nullptr ? globalOptions->savingResultDefaultOutputFileName
                                                          : QString();
            hdrFileName = folder + "/" + makeOutputFileNameNoPreset(files, middle, tmpl) + ext;
        }
        proposed = hdrFileName;
    }
    dialog->optionsGroup->hdrPath->checkPath(proposed, true, true);
    logMessage("%s #9\n", "showGenerateHDR");

    // A batch run goes on behind the batch window without taking the focus.
    dialog->setAttribute(Qt::WA_ShowWithoutActivating, project->batchActive);
    // Clears only the minimised bit, so a dialog left minimised comes back while its other window
    // states stay.
    dialog->setWindowState(dialog->windowState() & ~Qt::WindowMinimized);
    logMessage("%s #10\n", "showGenerateHDR");

    bool accepted = false;
    if (project->batchActive) {
        // The batch window, modal over this one, must still hear its Break
        // while the merge runs: the dialog is shown without a modality of its
        // own and waited for here. This window stays blocked by the batch window.
        bool finished = false;
        QEventLoop wait;
        // The flag lets a dialog that finishes during show() skip the wait, since quit() before
        // exec() would not end a later exec().
        const QMetaObject::Connection done = connect(dialog, &QDialog::finished, &wait, [&finished, &wait] {
            finished = true;
            wait.quit();
        });
        // The dialog is modal everywhere else: shown modal here it would block
        // the batch window too, so it runs without modality and is made modal
        // again once it has finished.
        dialog->setModal(false);
        dialog->setWindowModality(Qt::NonModal);
        // Preset to Rejected, so a dialog closed without acceptance reads as not accepted.
        dialog->setResult(QDialog::Rejected);
        dialog->show();
        if (!finished)
            wait.exec();
        // The connection goes before the local loop leaves scope, so a later finished signal
        // cannot reach it.
        disconnect(done);
        // Restores the modality that other callers expect from the dialog.
        dialog->setModal(true);
        accepted = dialog->result() == QDialog::Accepted;
    } else {
        accepted = dialog->exec() == QDialog::Accepted;
    }
    logMessage("%s #11\n", "showGenerateHDR");
    // The thumbnails are refreshed whatever the dialog's result.
    updateThumbnails();
    logMessage("%s #12\n", "showGenerateHDR");
    if (accepted) {
        hdrGenerated();
    } else if (dialog->gotoCropRequested) {
        toggleCropMode();
    } else if (project->batchActive) {
        // A batch job waits for this step: a dialog not accepted ends it.
        logMessage("%s: Exit batch job task\n", "showGenerateHDR");
        batchStepResult = 1;
        batchLoop.exit(1);
    } else if (commandLineParams.autoProcess) {
        // The message tells a failed run from a dialog closed without generating.
        finishUnattendedRun(false, dialog->runFailed() ? tr("generating the HDR image failed")
                                                      : tr("the HDR image was not generated"));
    }
    logMessage("%s #13\n", "showGenerateHDR");
}

QWidget* mainWindow::hostWidget() { return this; }

// Returns false and logs nothing when no batch dialog exists.
bool mainWindow::addToBatchLog(int level, const QString& text)
{
    if (batchDialog == nullptr)
        return false;
    batchDialog->addToLog(level, text);
    return true;
}

int mainWindow::selectedPhotoIndex() { return currentPhotoIndex; }

void mainWindow::photosChanged()
{
    // Clamps the remembered index into the list: with 5 photos an index of 7 becomes 4; with none
    // the bound is 0, but the empty list then selects id -1 instead.
    const int current = qBound(0, currentPhotoIndex, std::max(0, int(project->photos.size()) - 1));
    updateImageList(true, true);
    imageItemChanged(project->photos.isEmpty() ? -1 : project->photos.at(current).id, false, true);
    showBeforeSlot();
    updateImageInfo();
}

// Does the same refresh as photosChanged, with the thumbnails added and the info updated first.
void mainWindow::hdrInvalidated()
{
    const int current = qBound(0, currentPhotoIndex, std::max(0, int(project->photos.size()) - 1));
    updateImageInfo();
    updateThumbnails();
    updateImageList(true, true);
    imageItemChanged(project->photos.isEmpty() ? -1 : project->photos.at(current).id, false, true);
    showBeforeSlot();
}

void mainWindow::hdrFileWritten(const QString& path) { hdrFileName = path; }

void mainWindow::checkExposureValuesBeforeMerge()
{
    const bool unattended = commandLineParams.autoProcess;
    const bool batch = project->batchActive;
    // In a batch the notice goes to the batch log at level 3 and no box is shown; otherwise a
    // warning box with the given id waits for the user.
    auto notice = [&](const QString& text, const char* id) {
        if (batch) {
            addToBatchLog(3, text);
            return;
        }
        styledMessageBox box(this, styledMessageBox::Warning, QString::fromLatin1(id), text, styledMessageBox::Ok);
        box.exec();
    };
    bool aebDue = false;
    // When the EXIF values look wrong while EXIF mode is selected, automatic estimation is
    // switched on, with a notice only outside unattended runs.
    if (project->checkAebEV() && evSelection->exifButton->isChecked() && !evWarningShown) {
        evSelection->setAutoSlot(true);
        if (!unattended)
            notice(tr("The EV calculated from EXIF data seem to be incorrect (bad values written by the camera?). "
                      "Brivalo automatically estimated the EV values by comparing the photos."),
                   "{0BF7D85F-449A-4154-9DBB-FA869F6F18F5}");
        aebDue = true;
    }
    logMessage("%s #5\n", "showGenerateHDR");
    // The equal-EV warning is not shown in unattended runs and is no longer shown once
    // evWarningShown is set.
    if (project->hasEqualEVs() && !unattended && !evWarningShown)
        notice(tr("Warning! There are photos that have the same EV value. It is all right as far as it was intended."),
               "{24E2D83B-A120-4DA9-BECE-0C33486345EA}");
    logMessage("%s #6\n", "showGenerateHDR");
    // Only the EXIF correction sets the flag, so both notices stop once it has happened.
    if (aebDue)
        evWarningShown = true;
    // Each photo's EV goes to the log, and in a batch also to the batch log with two decimals in
    // the user's locale.
    if (project->photos.size() >= 2) {
        for (const imageInfo_t& photo : project->photos) {
            if (batch)
                addToBatchLog(1, QStringLiteral("- %1: %L2 EV").arg(photo.path).arg(photo.ev, 0, 'f', 2));
            logMessage("- %s: %.2lf EV\n", photo.path.toUtf8().constData(), photo.ev);
        }
    }
}

void mainWindow::hdrGenerated()
{
    callForTests("hdrGenerated");
    // The merged image is shown first; the masks are put back before the signal and the
    // preparation that follow.
    showGeneratedImageInView();
    if (project->hdrPresent)
        imageItemChanged(65535, true, false);
    layersPanel->itemChanged(0, false, true);
    putBackLoadedMasks();
    emit hdrGeneratedSignal();
    toneMappingPrepare();
    // The new result is unsaved, and the window title follows resultFileName.
    resultSaved = false;
    updateWindowTitle(resultFileName);
}

void mainWindow::toneMappingPrepare()
{
    callForTests(QStringLiteral("toneMappingPrepare"));
    // A live worker marks a preparation already running, so a second call returns without starting
    // another.
    if (project == nullptr || preprocessWorker != nullptr)
        return;
    panoramaIndicator->setVisible(project->panoramaMode);
    const bool batch = project->batchActive;
    // Except for three batch formats, the batch log records the tone-mapping step.
    if (batch && project->batchFormat != 19 && project->batchFormat != 20 && project->batchFormat != 21)
        addToBatchLog(1, tr("Tone mapping..."));
    setControlsEnabled(false);
    QApplication::setOverrideCursor(Qt::WaitCursor);
    if (workspace->busySpinner != nullptr) {
        workspace->busySpinner->move((workspace->width() - workspace->busySpinner->width()) / 2,
                                     (workspace->height() - workspace->busySpinner->height()) / 2);
        workspace->busySpinner->show();
    }
    {
        // The tab is switched with its signals blocked, and the handler is then called directly
        // with programmaticTabChange set for the length of the call.
        const bool blocked = rightTabs->blockSignals(true);
        rightTabs->setCurrentIndex(1);
        rightTabs->blockSignals(blocked);
        programmaticTabChange = true;
        rightTabChanged(1);
        programmaticTabChange = false;
    }
    layersPanel->setVisible(project->layersMode);
    leftTabDock->show();
    // Pending events run so the tab, dock and spinner are laid out before zoomToFit reads the
    // workspace size.
    QCoreApplication::processEvents();
    workspace->zoomToFit();
    project->lumMaskPrepared = false;
    project->localContrastPrepared = false;
    // The progress total is four times the width plus the height, at least 1: a 6000x4000 image
    // gives 28000.
    startProgress(std::max<uint64_t>(1, uint64_t(4) * uint64_t(project->width) + uint64_t(project->height)),
                  true);

    // The worker runs on its own thread: started calls doIt, finished is queued to this window and
    // quits the thread directly, and the thread deletes itself when it ends; the worker is deleted
    // in toneMappingPrepareFinished.
    preprocessThread = new QThread();
    preprocessWorker = new toneMappingPreprocessWorker(project);
    preprocessWorker->moveToThread(preprocessThread);
    connect(preprocessThread, &QThread::started, preprocessWorker, &toneMappingPreprocessWorker::doIt);
    connect(preprocessWorker, &toneMappingPreprocessWorker::finished, this, &mainWindow::toneMappingPrepareFinished,
            Qt::QueuedConnection);
    connect(preprocessWorker, &toneMappingPreprocessWorker::finished, preprocessThread, &QThread::quit,
            Qt::DirectConnection);
    connect(preprocessThread, &QThread::finished, preprocessThread, &QObject::deleteLater);
    preprocessThread->start(QThread::InheritPriority);
}

void mainWindow::toneMappingPrepareFinished()
{
    callForTests(QStringLiteral("toneMappingPrepareFinished"));
    // A break request leaves all three preparation flags false.
    const bool broke = breakRequested.load() != 0;
    const bool batch = project->batchActive;
    // A batch runs without the command-line naming, even when auto-processing is set.
    const bool unattended = commandLineParams.autoProcess && !batch;
    project->lumMaskPrepared = !broke;
    project->localContrastPrepared = !broke;
    project->tmBuffersReady = !broke;
    setControlsEnabled(true);
    // Outside a batch and after a complete preparation, the view is redrawn with updates held back
    // and then tone-mapped.
    if (!batch && !broke) {
        workspace->setUpdatesEnabled(false);
        workspace->redraw(true);
        workspace->setUpdatesEnabled(true);
        doToneMapping(nullptr, true, false, true);
    }
    bool saveNow = false;
    if (unattended) {
        QStringList files;
        for (const imageInfo_t& photo : project->photos)
            files.append(photo.path);
        const int ref = project->referencePhoto;
        // The unattended output name comes from the command line, the photos, the reference photo
        // and the default name template.
        resultFileName = automaticResultName(
            commandLineParams.plugin, commandLineParams.outputFn, commandLineParams.pluginSrcDir, files,
            (ref >= 0 && ref < files.size()) ? files.at(ref) : QString(),
            globalOptions ? globalOptions->savingResultDefaultOutputFileName : QString(),
            commandLineParams.outputFormat);
        saveNow = true;
    } else if (!batch && !broke) {
        invalidatePresets(true, false);
    }
    // The LUT thumbnails are made from the new preview copy.
    if (!batch && !broke && lutBrowser != nullptr && lutBrowser->isVisible())
        lutBrowser->refresh(true);
    delete preprocessWorker;
    // Clearing the pointer lets the next toneMappingPrepare call start.
    preprocessWorker = nullptr;
    if (broke)
        rightTabs->setCurrentIndex(0);
    finishProgress();
    // Pops every override cursor, including any still set by other steps.
    while (QApplication::overrideCursor() != nullptr)
        QApplication::restoreOverrideCursor();
    if (workspace->busySpinner != nullptr)
        workspace->busySpinner->hide();
    QCoreApplication::processEvents();
    if (!batch && !unattended)
        remakePendingPlanesAfterHealing();
    // The batch step ends successfully even after a break.
    if (batch) {
        logMessage("%s: Exit batch job task\n", "toneMappingPrepareFinished");
        batchStepResult = 0;
        batchLoop.exit(0);
    }
    if (saveNow) {
        // The save goes ahead only when preparation completed; otherwise the unattended run ends
        // as failed.
        if (!project->tmBuffersReady) {
            finishUnattendedRun(false, tr("tone mapping was not prepared"));
            return;
        }
        saveResultSlot();
    }
}

void mainWindow::toneMappingOptionsToggled()
{
    callForTests(QStringLiteral("toneMappingOptionsToggled"));
    QPushButton* button = toneMappingPanel->moreOptionsButton;
    // The box shows only when the button exists and is checked; the options then store its shown
    // state and the halo-reduction check.
    toneMappingPanel->lcOptionsBox->setVisible(button && button->isChecked());
    if (globalOptions) {
        globalOptions->localContrastOptionsVisible = !toneMappingPanel->lcOptionsBox->isHidden();
        globalOptions->localContrastOptionsHaloReduction = toneMappingPanel->haloReduction->isChecked();
    }
}

void mainWindow::setToneMappingControlsEnabled()
{
    callForTests(QStringLiteral("setToneMappingControlsEnabled"));
    tonemappingGroup* t = toneMappingPanel;
    const bool lc = t->lcEnabled->isChecked();
    // The seven sliders pair by index with the first seven entries of lcLabels.
    slider* lcSliders[7] = { t->lcStrength, t->lcHighlights, t->lcShadows, t->lcBlackness,
                             t->lcRange,    t->lcMicro,      t->lcDetails };
    for (int i = 0; i < 7; ++i) {
        if (lcSliders[i])
            lcSliders[i]->setEnabled(lc);
        if (t->lcLabels[i])
            t->lcLabels[i]->setEnabled(lc);
    }
    if (t->lcOptionsBox)
        t->lcOptionsBox->setEnabled(lc);
    const bool mask = t->maskEnabled->isChecked();
    for (slider* s : { t->maskHighlights, t->maskShadows }) {
        if (s)
            s->setEnabled(mask);
    }
    for (QLabel* l : t->maskLabels) {
        if (l)
            l->setEnabled(mask);
    }
}

void mainWindow::splitViewModeChange()
{
    QObject* s = sender();
    callForTests(QStringLiteral("splitViewModeChange(%1)").arg(s ? s->objectName() : QString()));
    // Checking an entry comes back here through its change.
    if (s == splitViewAct) {
        if (splitModeActs[0]->isChecked()) {
            const int mode = globalOptions ? qBound(1, globalOptions->misc.splitViewMode, 4) : 1;
            splitModeActs[mode]->setChecked(true);
        } else {
            splitModeActs[0]->setChecked(true);
        }
        return;
    }
    // The entry the group unchecks reports too; only the checked one counts.
    auto* entry = qobject_cast<QAction*>(s);
    if (entry != nullptr && entry->isCheckable() && !entry->isChecked())
        return;
    // A sender outside entries 1 to 4, entry 0 included, gives mode 0.
    int mode = 0;
    for (int i = 1; i <= 4; ++i) {
        if (s == splitModeActs[i])
            mode = i;
    }
    workspace->setSplitViewMode(mode);
    // The action is synced to the workspace with its signals blocked, so this method is not
    // entered again.
    const bool blocked = splitViewAct->blockSignals(true);
    splitViewAct->setChecked(workspace->splitViewMode() != 0);
    splitViewAct->blockSignals(blocked);
    showResultSlot();
}

void mainWindow::showResultSlot()
{
    callForTests(QStringLiteral("showResultSlot"));
    // The view leaves the source photo and is redrawn at once.
    workspace->canvas->sourcePhotoShown = false;
    setControlsEnabled(true);
    workspace->redraw(true);
    // The viewport pass left untoned planes in the view: tone-map them again.
    if (project != nullptr && project->tmBuffersReady && !project->batchActive && workspace->toneMappingView)
        doToneMapping(nullptr, true, false, true);
}
