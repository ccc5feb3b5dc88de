// The run: start slots, the chain of worker stages and the end of a run.
#include "hdr/ui/generatehdr.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QPushButton>
#include <QProgressBar>
#include <QSpinBox>
#include <QThread>
#include <QTimer>

#include "app/cmdline.h"
#include "app/filebeside.h"
#include "app/globals.h"
#include "app/log.h"
#include "app/paths.h"
#include "app/settings.h"
#include "app/textutil.h"
#include "core/project.h"
#include "formats/exiftool.h"
#include "hdr/ui/deghostdialog.h"
#include "core/batchtask.h"
#include "hdr/ui/genhdr_denoise.h"
#include "hdr/ui/genhdr_options.h"
#include "hdr/mergetables.h"
#include "widgets/pathedit.h"
#include "widgets/slider.h"
#include "widgets/styledmessagebox.h"

namespace {

// With either flag set, boxes that would wait for a click are skipped, so the run can finish
// unattended.
bool autoMode() { return commandLineParams.autoProcess; }
bool pluginMode() { return commandLineParams.plugin; }

} // namespace

void generateHDR::generateHDRslot()
{
    const bool batchRun = batchRunning();
    // The save path is checked before any control is disabled, so an early return leaves the
    // dialog usable. A missing folder turns saving off. A batch run logs a warning (level 3) and
    // goes on without the file. Any other run shows an error and does not start.
    if (optionsGroup->saveHdrBox->isChecked()) {
        const QString p = optionsGroup->hdrPath->validDir(true);
        if (!dirExists(getDirFromPath(p))) {
            optionsGroup->saveHdrBox->setChecked(false);
            const QString text = tr("Directory does not exist. HDR save disabled.");
            if (batchRun) {
                addToBatchLog(3, text);
            } else {
                styledMessageBox box(this, styledMessageBox::Error, text, styledMessageBox::Ok);
                box.exec();
                return;
            }
        } else if (fileExists(p)) {
            if (batchRun) {
                addToBatchLog(3, tr("HDR output file already exists, overwriting."));
            } else if (!autoMode() && !pluginMode()) {
                styledMessageBox box(this, styledMessageBox::Warning, "{C23CDCC0-2051-4439-AF7D-7F14D7ED39A0}",
                                     tr("HDR output file already exists. Overwrite?"),
                                     styledMessageBox::Yes | styledMessageBox::No, 0, 0, 0, true);
                if (box.exec() == styledMessageBox::No)
                    return;
            }
        }
    }

    const int n = project->photos.size();
    bool autoAlign = alignAutoBox->isChecked();
    bool lensOrDefringe = lensAutoBox->isChecked() || defringeBox->isChecked();
    // In a batch, the task's alignment, lens and defringe settings replace the check boxes, but
    // only for this progress estimate.
    if (batchRun && project->batchTask != nullptr) {
        autoAlign = project->batchTask->autoAlign;
        lensOrDefringe = project->batchTask->autoLensCorrection || project->batchTask->defringe;
    }
    // The maximum is estimated from the photo count, the image size and which pre-stages may run;
    // startProgress takes it as the bar's range.
    const uint64_t max = hdrProgressMax(n, project->width, project->height, project->aligned, autoAlign,
                                        project->lensCorrectionKind != 0, lensOrDefringe);

    // From here the controls stay disabled until endRun, abortPath, the crop branch or the
    // interactive ghost dialog enables them again.
    lastRunFailed = false;
    setControlsEnabled(false);
    setBusyCursor();
    startProgress(max, true);

    // Colour conversion only matters when the HDR is written to a file. EXR output gets a
    // four-channel float layout (TYPE_RGBA_FLT) and every other suffix gets three channels.
    if (globalOptions != nullptr && globalOptions->colorManagementEnabled && optionsGroup->saveHdrBox->isChecked()) {
        const QString p = optionsGroup->hdrPath->validDir(true);
        const cmsUInt32Number format = getFileSuffix(p).toLower() == "exr" ? TYPE_RGBA_FLT : TYPE_RGB_FLT;
        const int c = globalOptions->savingResultHdrConvertTo;
        // A convert-to setting below 1 means no conversion: the primaries are zeroed and any
        // earlier transform is freed, so the worker gets nullptr.
        if (c < 1) {
            hdrOutputPrimaries[0] = 0.0;
            hdrOutputPrimaries[1] = 0.0;
            if (hdrOutputTransform != nullptr)
                cmsDeleteTransform(hdrOutputTransform);
            hdrOutputTransform = nullptr;
        } else {
            // The primaries and gamma of colour space c are read, the old transform is freed, and
            // a new one is built from the first photo's profile to a linear profile of c. With no
            // photos, or when the build fails, the transform stays nullptr and the failure is only
            // logged.
            getColorSpacePrimaries(project, c, hdrOutputPrimaries, &hdrOutputGamma);
            if (hdrOutputTransform != nullptr)
                cmsDeleteTransform(hdrOutputTransform);
            hdrOutputTransform = nullptr;
            bool ok = false;
            if (!project->photos.isEmpty())
                ok = project->getProfileTransform(&project->photos[0], QString(),
                                                  processingProject::createLinearColorSpaceProfile(c), format,
                                                  &hdrOutputTransform);
            if (!ok) {
                hdrOutputTransform = nullptr;
                logMessage("Error! getProfileTransform failed!\n");
            }
        }
        hdrOutputFormat = format;
    }

    // State 0 starts the chain at the lens/defringe pre-stage; generateHDRrun moves on by itself
    // past any stage that does not apply.
    ldrMode = false;
    generateHDR_state = 0;
    generateHDRrun();
}

// Single-photo enhancement skips the save-path checks and the colour transform. ldrMode makes
// generateHDRrun skip alignment and prepare and go straight to generateLDR_function.
void generateHDR::enhanceLDRslot()
{
    const uint64_t max = ldrProgressMax(project->width, project->height, denoiseGroup->isChecked());
    lastRunFailed = false;
    setControlsEnabled(false);
    setBusyCursor();
    startProgress(max, true);
    ldrMode = true;
    generateHDR_state = 0;
    generateHDRrun();
}

void generateHDR::generateHDRrun()
{
    // The lens correction kind comes from the combo's item data, or is 0 when automatic lens
    // correction is off.
    const int kind = lensAutoBox->isChecked() ? lensModeCombo->currentData().toInt() : 0;

    // This runs only at the start of a run. When the auto tune box is shown, unchecking it sets
    // all three "dont" flags together. When the box is hidden, dont is false, so recovery,
    // normalization and preprocessing stay on. The old HDR is then invalidated and events are
    // processed so the window repaints before the worker starts.
    if (generateHDR_state == 0) {
        const bool dont = optionsGroup->autoTune->isHidden() ? false : !optionsGroup->autoTune->isChecked();
        if (globalOptions != nullptr) {
            globalOptions->generateHDRDontRecoverResponceCurve = dont;
            globalOptions->generateHDRDontNormalize = dont;
            globalOptions->generateHDRDontPreprocess = dont;
        }
        project->panoramaMode = panoramaBox->isChecked();
        invalidateHDR();
        QCoreApplication::processEvents();
    }
    // States above 3 have no stage. They are only logged here, and they fall through to abortPath
    // below.
    if (generateHDR_state > 3)
        logMessage("BAD generateHDR_state = %d\n", generateHDR_state);

    const bool batchRun = batchRunning();
    const char* slot = nullptr;
    bool runDeghostInit = false;

    // Each state either names a worker slot or advances to the next state within this same call,
    // so one call can pass several states. Example: with no lens options and photos already
    // aligned, 0 goes to 1, 1 goes to 2, and generateHDR_prepare starts.
    if (generateHDR_state == 0) {
        // This pre-stage is skipped when a correction kind is already recorded, when the photos
        // are aligned, or when defringe was already applied.
        if ((lensAutoBox->isChecked() || defringeBox->isChecked()) && project->lensCorrectionKind == 0
            && !project->aligned && !project->defringeApplied) {
            slot = "generateHDR_preLensCorrection";
            if (batchRun) {
                if (lensAutoBox->isChecked() && defringeBox->isChecked())
                    addToBatchLog(1, tr("Lens correction") + " & " + tr("Defringe") + "...");
                else if (lensAutoBox->isChecked())
                    addToBatchLog(1, tr("Lens correction") + "...");
                else
                    addToBatchLog(1, tr("Defringe") + "...");
            }
        } else {
            generateHDR_state = 1;
        }
    }
    if (slot == nullptr && generateHDR_state == 1) {
        // Alignment runs only for HDR, only with auto alignment on, and only while the photos are
        // not yet aligned.
        if (!ldrMode && alignAutoBox->isChecked() && !project->aligned) {
            slot = "generateHDR_preAutoAlign";
            if (batchRun)
                addToBatchLog(1, tr("Auto alignment..."));
        } else if (gotoCropRequested) {
            // The crop tool takes over; no stage is built for it.
            restoreBusyCursor();
            setControlsEnabled(true);
            finishProgress();
            storeLastSettings();
            // These are the same steps as endRun(false): the dialog closes without accepting.
            reject();
            return;
        } else {
            generateHDR_state = 2;
        }
    }
    // State 2 is the HDR prepare stage. LDR runs have no prepare stage and go straight to state 3.
    if (slot == nullptr && generateHDR_state == 2) {
        if (ldrMode)
            generateHDR_state = 3;
        else
            slot = "generateHDR_prepare";
    }
    if (slot == nullptr && generateHDR_state == 3) {
        if (ldrMode) {
            slot = "generateLDR_function";
            if (batchRun)
                addToBatchLog(1, tr("LDR enhancement..."));
        } else {
            slot = "generateHDR_function";
            // Ghost removal applies only to the True HDR method (index 0). runDeghostInit asks for
            // the ghost dialog to be set up once the worker exists.
            const bool ghosts = optionsGroup->deghostBox->isChecked() && optionsGroup->methodCombo->currentIndex() == 0;
            if (batchRun) {
                addToBatchLog(1, tr("HDR generation..."));
                if (ghosts)
                    addToBatchLog(1, tr("Ghost removal..."));
            }
            runDeghostInit = ghosts;
        }
    }
    if (slot == nullptr) {
        // No stage for this state: give the dialog back instead of a thread that never ends.
        abortPath();
        return;
    }

    // Interactive ghost removal: only with somebody to paint the masks.
    bool interactive = !autoMode() && !batchRun;
    // Ghost removal is also not interactive when new projects go straight to tone mapping (setting
    // 2) with automatic ghost removal. In plugin mode this also needs newProjectAutoToTMplugin.
    if (globalOptions != nullptr && globalOptions->newProjectAutoToTM == 2
        && (!pluginMode() || globalOptions->newProjectAutoToTMplugin)
        && globalOptions->newProjectAutoToTMautoGhostRemoval)
        interactive = false;

    if (generateHDR_state == 3) {
        // A project saved with the image made here tells these options.
        usedOptions = controlOptions(ldrMode ? 1 : int(project->photos.size()));
        usedOptionsValid = true;
    }

    const bool stronger = globalOptions != nullptr && globalOptions->generateHDRDefringeStrongerOnBorders;
    if (!ldrMode) {
        genHDR_denoise* nf = optionsGroup->denoise;
        manualDeghost* dg = optionsGroup->deghostBox->dialog;
        const QString path = optionsGroup->hdrPath->validDir(true);
        // Each stage gets a fresh worker built from the current controls. The interactive choice
        // is passed as 1 or 0, and generateHDRfinished reads it back from antiGhostingMode.
        worker = new generateHDRworker(
            this, project, defringeBox->isChecked(), stronger, kind, 0.0, hdrOutputGamma, false, nf->isChecked(),
            int(nf->strength->value()), int(nf->softness->value()), int(nf->colors->value()),
            optionsGroup->methodCombo->currentIndex(), optionsGroup->selectivity->selectivityCombo->currentIndex(),
            int(optionsGroup->smartMerge->strength->value()), optionsGroup->deghostBox->isChecked(),
            interactive ? 1 : 0, dg->repairCheck->isChecked(), int(dg->smoothnessSlider->value()),
            optionsGroup->saveHdrBox->isChecked(), path, false, hdrOutputTransform, hdrOutputPrimaries,
            optionsGroup->selectivity->rejectBrightest->value(), optionsGroup->selectivity->rejectDarkest->value());
    } else {
        // LDR enhancement passes fixed merge values, gamma 2.2, and no save path or colour
        // transform. Only lens, defringe and the dialog's own denoise group come from the
        // controls.
        worker = new generateHDRworker(this, project, defringeBox->isChecked(), stronger, kind, 0.0, 2.2, false,
                                       denoiseGroup->isChecked(), int(denoiseGroup->strength->value()),
                                       int(denoiseGroup->softness->value()), int(denoiseGroup->colors->value()), 0, 2,
                                       0, false, 0, false, 4, false, QString(), false, nullptr, nullptr, 0, 0);
    }
    // The worker reports progress through this callback, which queues the repaint onto the
    // dialog's thread.
    worker->mergeProgress = dialogMergeProgress(this, [this]() { updateProgress(); });
    // A TIFF HDR image is tagged before it takes its name.
    worker->tagTiffBeforeRename = true;
    // Lens data and the auto-crop flags are only given to the stage that uses them: state 0 gets
    // lens info and crop-after-correction, state 1 gets crop-after-alignment.
    if (generateHDR_state == 0) {
        worker->cameraAndLensInfo = cameraAndLensInfo;
        worker->autoCropAfterLensCorrection = lensCropBox->isChecked();
    } else if (generateHDR_state == 1) {
        worker->autoCropAfterAlignment = alignCropBox->isChecked();
    }
    // initialize() runs here only when the worker's antiGhostingMode is not 1. In interactive mode
    // the dialog was already shown with exec() after the prepare stage.
    if (runDeghostInit && worker->antiGhostingMode != 1)
        optionsGroup->deghostBox->dialog->initialize();

    // generateHDRfinished handles the stage's result and chooses the next stage.
    connect(worker, &generateHDRworker::finished, this, &generateHDR::generateHDRfinished);
    QThread* thread = makeHdrStageThread(worker, generateHDR_state, ldrMode, slot);
    // The worker goes once its thread has ended; its finished() is handled before.
    generateHDRworker* stageWorker = worker;
    connect(thread, &QThread::finished, this, [this, stageWorker]() {
        // worker is cleared only if it still points at this stage's worker. By the time this
        // thread ends, the finished handler may already have started a later stage with a new
        // worker.
        if (worker == stageWorker)
            worker = nullptr;
        delete stageWorker;
    });
    workerThread = thread;
    thread->start();
}

void generateHDR::refreshHost()
{
    if (host != nullptr)
        host->photosChanged();
}

// Clears every flag that marks an HDR, LDR or tone-mapping result as present, and also
// usedOptionsValid. Without a host, only the flags change.
void generateHDR::invalidateHDR()
{
    logMessage("%s\n", "invalidateHDR");
    usedOptionsValid = false;
    project->hdrPresent = false;
    project->ldrPresent = false;
    project->hdrUpToDate = false;
    project->tmBuffersReady = false;
    if (host == nullptr)
        return;
    setBusyCursor();
    host->hdrInvalidated();
    restoreBusyCursor();
}

// This only raises the flag. continueStep and the merge branches of generateHDRfinished check it
// when a stage ends, and abortPath lowers it and enables the button again.
void generateHDR::breakSlot()
{
    logMessage("%s\n", "breakSlot");
    hdrGenerationAbort.exchange(1);
    breakButton->setEnabled(false);
}

// The flag is reset so the next run starts without a pending break. Controls come back and the HDR
// is invalidated, so no half-made result is kept.
void generateHDR::abortPath()
{
    hdrGenerationAbort.exchange(0);
    breakButton->setEnabled(true);
    restoreBusyCursor();
    setControlsEnabled(true);
    finishProgress();
    invalidateHDR();
}

// Advances one state and runs the next stage, unless Break was pressed during the stage that just
// ended. generateHDRrun may then skip further states by itself.
void generateHDR::continueStep()
{
    if (hdrGenerationAbort.load() != 0) {
        abortPath();
        return;
    }
    ++generateHDR_state;
    generateHDRrun();
}

// accept() comes only from the end of the merge stage; reject() comes from a crop request after
// alignment.
void generateHDR::endRun(bool accepted)
{
    restoreBusyCursor();
    setControlsEnabled(true);
    finishProgress();
    storeLastSettings();
    if (accepted)
        accept();
    else
        reject();
}

// A failed prepare or merge stage: a line in the batch log, else a box unless
// the run is unattended. True when the box ended the run.
bool generateHDR::reportMergeFailure(const QString& msg, const QString& plain, bool batchRun)
{
    // An empty message means there is nothing to report, and the caller goes on.
    if (msg.isEmpty())
        return false;
    restoreBusyCursor();
    // A batch run logs an error (level 4) and returns false, so the run carries on. Auto and
    // plugin runs show nothing and also carry on.
    if (batchRun) {
        addToBatchLog(4, "- " + plain);
    } else if (!autoMode() && !pluginMode()) {
        styledMessageBox box(this, styledMessageBox::Error, "{51E66BE6-7E01-45CF-9BF5-440FDC562F02}",
                             "<html>" + tr("HDR generation") + ":<br><br>" + msg + "</html>", styledMessageBox::Ok, 0,
                             0, 0, true);
        box.exec();
        setBusyCursor();
        // The box ends the run here, which is why true tells the caller to return at once.
        abortPath();
        return true;
    }
    setBusyCursor();
    return false;
}

void generateHDR::generateHDRfinished(bool status)
{
    // The sending worker is preferred over the worker field, which may already belong to another
    // stage.
    generateHDRworker* w = worker;
    if (auto* s = qobject_cast<generateHDRworker*>(sender()))
        w = s;
    QString outputPath;
    bool saved = false;
    QString saveFailure;
    QString msg;
    bool interactive = false;
    bool warning = false;
    QStringList photoWarnings;
    QString tiffTemporary;
    if (w != nullptr) {
        // Taken over here: the worker may go before this slot ends.
        tiffTemporary = w->hdrTiffTemporary;
        w->hdrTiffTemporary.clear();
        // outputPath stays empty unless the worker was asked to save, so the save report in case 3
        // only happens then.
        outputPath = w->saveHdr ? w->hdrPath : QString();
        saved = w->hdrSaved != 0;
        saveFailure = w->hdrSaveFailure;
        msg = w->errorText;
        interactive = w->antiGhostingMode == 1;
        warning = w->messageIsWarning;
        photoWarnings = w->photoWarnings;
    }
    // The message with HTML breaks turned into spaces, for batch log lines. Example: "a<br>b"
    // becomes "a b".
    const QString plain = QString(msg).replace("<br>", " ");
    const bool batchRun = batchRunning();
    // Photos a pre-stage had to leave as they were: named in a warning, and
    // the run goes on with them as they are. Unattended runs log the box and
    // post it to the status list instead of showing it.
    auto reportPhotoWarnings = [&](const QString& title, const char* id) {
        if (photoWarnings.isEmpty())
            return;
        if (batchRun) {
            for (const QString& line : photoWarnings)
                addToBatchLog(3, "- " + line);
            return;
        }
        restoreBusyCursor();
        styledMessageBox box(this, styledMessageBox::Warning, QString::fromLatin1(id),
                             "<html>" + title + ":<br><br>" + photoWarnings.join("<br>") + "</html>",
                             styledMessageBox::Ok, 0, 0, 0, true);
        box.exec();
        setBusyCursor();
    };
    // A failed stage marks the run as failed, but the chain may still go on, as in case 0 without
    // Cancel.
    if (!status)
        lastRunFailed = true;
    // The TIFF HDR image waits under a name of its own: tagged there when the
    // run went on, then renamed over its name.
    if (!tiffTemporary.isEmpty() && !completeTiffMetadata(tiffTemporary, outputPath, status)) {
        // When tagging and renaming fails, the HDR counts as not saved, and the reason comes from
        // saveFailureReason.
        saved = false;
        saveFailure = saveFailureReason();
        logMessage("%s: cannot write %s: %s\n", "generateHDRfinished", outputPath.toUtf8().constData(),
                   saveFailure.toUtf8().constData());
    }

    // generateHDR_state still names the stage that just ended; continueStep moves it on.
    switch (generateHDR_state) {
    case 0: {
        // A lens failure only ends the run when the user presses Cancel in the box. Batch, auto
        // and plugin runs go on with the photos as they are.
        if (!status) {
            logMessage("Lens correction failed\n");
            restoreBusyCursor();
            bool cancelled = false;
            if (batchRun) {
                addToBatchLog(3, "- " + plain);
            } else if (!autoMode() && !pluginMode()) {
                styledMessageBox box(this, styledMessageBox::Warning, "{904A2263-4CBC-44D6-8027-791EB17E3086}",
                                     "<html>" + tr("Lens correction") + ":<br><br>" + msg + "</html>",
                                     styledMessageBox::Ok | styledMessageBox::Cancel, 0, 0, 0, true);
                cancelled = box.exec() == styledMessageBox::Cancel;
            }
            setBusyCursor();
            if (cancelled) {
                project->clearLayersData();
                abortPath();
                return;
            }
        } else {
            // On success, a message flagged as a warning is shown, or logged as a warning in a
            // batch. Any other message only reaches a batch log, as information.
            if (!msg.isEmpty() && warning) {
                if (batchRun) {
                    addToBatchLog(3, "- " + plain);
                } else {
                    restoreBusyCursor();
                    styledMessageBox box(this, styledMessageBox::Warning,
                                         "<html>" + tr("Lens correction") + ":<br><br>" + msg + "</html>",
                                         styledMessageBox::Ok, 0, 0, 0, true);
                    box.exec();
                    setBusyCursor();
                }
            } else if (!msg.isEmpty() && batchRun) {
                addToBatchLog(1, "- " + plain);
            }
            logMessage("Lens correction done\n");
            refreshHost();
            project->clearGhostMaskUndo();
        }
        reportPhotoWarnings(tr("Lens correction"), "{86719557-1144-4622-AE73-08F06D767D81}");
        // Layer data is cleared after either outcome, before the next stage.
        project->clearLayersData();
        continueStep();
        return;
    }
    case 1: {
        // A failed alignment is reported but does not stop the chain. The box's parent is the host
        // window when there is one.
        if (!status) {
            logMessage("Alignment failed!\n");
            restoreBusyCursor();
            const QString text = tr("Most probably the alignment failed because too little matching features were "
                                    "found. Please try other auto alignment methods, or use the manual tool.");
            if (batchRun) {
                addToBatchLog(3, text);
            } else {
                QWidget* parent = host != nullptr ? host->hostWidget() : static_cast<QWidget*>(this);
                styledMessageBox box(parent, styledMessageBox::Warning, "{47557307-E9DD-4D7D-96F4-77EDE06C93D2}",
                                     text, styledMessageBox::Ok);
                box.exec();
            }
            setBusyCursor();
        } else {
            logMessage("Alignment done\n");
            refreshHost();
            project->clearGhostMaskUndo();
        }
        reportPhotoWarnings(tr("Alignment"), "{60FCC46A-B201-41F4-B616-2D59AA950CAA}");
        project->clearLayersData();
        // A crop request ends the dialog after alignment instead of going on to the merge.
        if (gotoCropRequested) {
            endRun(false);
            return;
        }
        continueStep();
        return;
    }
    case 2: {
        // The pre-stage progress ends here; the merge gets its own bar range further down.
        finishProgress();
        if (!status) {
            logMessage("HDR generation failed (at prepare stage)\n");
            // Only a failure whose box was shown ends the run. In a batch, in auto or plugin mode,
            // or with no message, the merge still follows.
            if (reportMergeFailure(msg, plain, batchRun))
                return;
        }
        if (hdrGenerationAbort.load() != 0) {
            abortPath();
            return;
        }
        const bool trueHdr = optionsGroup->methodCombo->currentIndex() == 0;
        // Interactive ghost removal shows the dialog with controls enabled. Closing it without
        // accepting invalidates the HDR and leaves the run with the controls still enabled.
        if (trueHdr && optionsGroup->deghostBox->isChecked() && interactive && !autoMode() && !batchRun) {
            restoreBusyCursor();
            setControlsEnabled(true);
            manualDeghost* dg = optionsGroup->deghostBox->dialog;
            dg->previewSelectivity = optionsGroup->selectivity->selectivityCombo->currentIndex();
            if (dg->exec() != QDialog::Accepted) {
                invalidateHDR();
                return;
            }
            setControlsEnabled(false);
            setBusyCursor();
        }
        // The merge range comes from mergeProgressMax, with Smart Merge (index 1), ghost removal,
        // denoise and saving as inputs. The Break button is shown only when someone can press it.
        const int n = project->photos.size();
        progressBar->setValue(0);
        progressBar->show();
        if (!autoMode() && !batchRun)
            breakButton->show();
        progressCurrent.exchange(0);
        progressMax.exchange(mergeProgressMax(n, project->width, project->height,
                                              optionsGroup->methodCombo->currentIndex() == 1,
                                              optionsGroup->deghostBox->isChecked(),
                                              optionsGroup->denoise->isChecked(),
                                              optionsGroup->saveHdrBox->isChecked()));
        progressBar->setTextVisible(true);
        progressTimer->start();
        continueStep();
        return;
    }
    case 3: {
        // The ghost dialog's cleanup runs whatever the merge outcome is.
        optionsGroup->deghostBox->dialog->cleanup(false);
        if (!status) {
            logMessage("HDR generation failed\n");
            if (reportMergeFailure(msg, plain, batchRun))
                return;
        } else if (!outputPath.isEmpty()) {
            // A reason the system gave is named; without one the likely causes are.
            const QString cannot = saveFailure.isEmpty()
                                       ? tr("Cannot write file: %1. You may not have the required permissions.")
                                             .arg(outputPath)
                                       : tr("Cannot write file: %1: %2.").arg(outputPath, saveFailure);
            const QString unicode =
                saveFailure.isEmpty() ? tr("The unicode characters in path or file name may also be the problem.")
                                      : QString();
            // A file that could not be written marks the run as failed, even though the HDR image
            // itself was made.
            if (!saved)
                lastRunFailed = true;
            // A batch run logs either the saved path or the error (level 4). Any other run shows a
            // box, and only on failure.
            if (batchRun) {
                if (saved)
                    addToBatchLog(1, tr("Saved as") + ": " + outputPath);
                else
                    addToBatchLog(4, unicode.isEmpty() ? cannot : cannot + " " + unicode);
            } else if (!saved) {
                restoreBusyCursor();
                styledMessageBox box(this, styledMessageBox::Error,
                                     unicode.isEmpty() ? cannot : cannot + "<br><br>" + unicode,
                                     styledMessageBox::Ok);
                box.exec();
                setBusyCursor();
            }
        }
        // Pressing Break during the merge drops the result instead of accepting it.
        if (hdrGenerationAbort.load() != 0) {
            abortPath();
            return;
        }
        endRun(true);
        return;
    }
    // Going past state 3 leads to continueStep, which advances again; generateHDRrun then finds no
    // stage and calls abortPath.
    default:
        continueStep();
        return;
    }
}

bool tagAndPlaceHdrTiff(exiftoolDaemon* tool, const QString& temporary, const QString& target, const QString& source,
                        const QString& profile)
{
    // The tool reaches the file through the folder it was made in, whatever
    // a link on the way leads to by now. Nothing is reported: what it
    // completed is kept.
    if (tool != nullptr && !source.isEmpty() && exiftoolDaemon::freeToolTemporaryName(temporary)) {
        // Tags from the source photo are copied into the temporary file, then the ICC profile is
        // embedded when one was written. Both happen only when freeToolTemporaryName succeeds.
        tool->copyTags(temporary, source, QString(), false, false, 300, true, true, true);
        if (!profile.isEmpty())
            tool->embedIccProfile(temporary, profile);
    }
    // Tagged or not, the temporary file is renamed over the target. If that fails it is removed
    // and false is returned, so the caller treats the HDR as unsaved.
    if (syncAndRename(temporary, target))
        return true;
    removeTemporary(temporary);
    return false;
}

bool generateHDR::completeTiffMetadata(const QString& temporary, const QString& outputPath, bool tag)
{
    QString source, profilePath;
    // With tag false, for a failed stage, nothing is gathered and the file is only renamed into
    // place.
    if (tag && !project->photos.isEmpty() && project->exiftool != nullptr) {
        // The selected photo is the tag source, clamped into the list. Example: a selection of 7
        // with 3 photos gives index 2, and no host gives index 0.
        const int current =
            qBound(0, host != nullptr ? host->selectedPhotoIndex() : 0, int(project->photos.size()) - 1);
        // A project loaded from a file takes its EXIF file name; otherwise the photo's own path is
        // used.
        source = splitFileNameAndShot(project->isLoadedFromProject() ? project->getExifFileName(current)
                                                                     : project->photos.at(current).path);
        const int c = globalOptions != nullptr ? globalOptions->savingResultHdrConvertTo : 0;
        // The output colour space profile is written to a file in the session folder for
        // embedding. If that write fails, no profile is embedded.
        cmsHPROFILE profile = processingProject::createColorSpaceProfile(c, false);
        if (profile != nullptr) {
            profilePath = QDir(project->sessionPath).filePath("~profile_hdr_tif.icc");
            if (!saveIccProfileToFile(profile, profilePath))
                profilePath.clear();
            cmsCloseProfile(profile);
        }
    }
    if (!tagAndPlaceHdrTiff(tag ? project->exiftool : nullptr, temporary, outputPath, source, profilePath))
        return false;
    // The host is told about the file only when it was tagged, that is after a successful stage.
    if (tag && host != nullptr)
        host->hdrFileWritten(outputPath);
    return true;
}

std::function<void()> dialogMergeProgress(QWidget* dialog, std::function<void()> showProgress)
{
    // Both updates are queued onto the dialog's thread rather than called directly from the
    // caller's thread. processEvents then handles the calling thread's pending events.
    return [dialog, showProgress]() {
        QMetaObject::invokeMethod(dialog, [dialog]() { dialog->setUpdatesEnabled(true); }, Qt::QueuedConnection);
        QMetaObject::invokeMethod(dialog, showProgress, Qt::QueuedConnection);
        QCoreApplication::processEvents();
    };
}
