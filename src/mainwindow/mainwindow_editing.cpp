// Healing mode, crop and geometry, rotate and flip, the eyedroppers and the
// post-processing filters with their one-step undo.
#include "mainwindow/mainwindow.h"

#include <QAction>
#include <QActionGroup>
#include <QApplication>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QPushButton>
#include <QScrollBar>
#include <QSpinBox>
#include <QThread>
#include <QTimer>

#include <cmath>

#include "align/ui/manualalignment.h"
#include "app/globals.h"
#include "app/log.h"
#include "app/settings.h"
#include "app/workerwait.h"
#include "core/project.h"
#include "core/pyramid.h"
#include "core/tonemap/tmpreprocess.h"
#include "core/tonemap/tmtables.h"
#include "editing/editingtools.h"
#include "editing/postprocessworker.h"
#include "editing/transformworker.h"
#include "hdr/ui/generatehdr.h"
#include "mainwindow/docks.h"
#include "panels/coloradjustgroup.h"
#include "panels/histogramgroup.h"
#include "panels/postprocesspanels.h"
#include "view/brushes.h"
#include "view/mainworkspace.h"
#include "view/navigator.h"
#include "widgets/colorpicker.h"
#include "widgets/histogramtool.h"
#include "widgets/imageitem.h"
#include "widgets/slider.h"
#include "widgets/smallwidgets.h"
#include "widgets/styledmessagebox.h"
#include "widgets/zoomwidget.h"

// ---------------------------------------------------------------- healing

void mainWindow::addHealUndoStep(QRect rect)
{
    // The test hook is recorded before the mode check, so a stroke that ends outside healing mode
    // still shows up in the test log even though it adds no undo step.
    callForTests(QStringLiteral("addHealUndoStep(%1,%2,%3,%4)").arg(rect.x()).arg(rect.y()).arg(rect.width()).arg(rect.height()));
    if (!healingMode)
        return;
    healingPanel->strokeFinished();
    // The undo buttons are switched on only by the first step the panel accepts; once they are on,
    // later steps leave them alone.
    if (healingPanel->addUndoStep(rect) && !healingPanel->undoButton->isEnabled())
        healingPanel->setUndoButtonsEnabled(true);
}

void mainWindow::toggleHealingMode(bool regeneratePresetsOnDisable, bool appply, bool showMessage)
{
    callForTests(QStringLiteral("toggleHealingMode(%1,%2,%3)")
                     .arg(int(regeneratePresetsOnDisable))
                     .arg(int(appply))
                     .arg(int(showMessage)));
    // 1. Strokes that can be brought back are not thrown away unasked.
    if (healingMode && !appply && showMessage && healingPanel->undoButton->isEnabled()) {
        // Any answer but Yes returns before anything changes, so healing mode, the split view and
        // the strokes all stay as they were.
        styledMessageBox box(this, styledMessageBox::Confirmation,
                             tr("There are changes that were not applied. Are you sure you want to cancel them?"),
                             styledMessageBox::Yes | styledMessageBox::No);
        if (box.exec() != styledMessageBox::Yes)
            return;
    }
    // 2.
    if (splitModeActs[0])
        splitModeActs[0]->setChecked(true);
    // Healing works on a single, unsplit view: split mode 0 is forced, and the split action is
    // checked only if the workspace still reports another mode.
    workspace->setSplitViewMode(0);
    splitViewAct->setChecked(workspace->splitViewMode() != 0);
    workspace->canvas->sourcePhotoShown = false;
    setControlsEnabled(true);
    workspace->redraw(false);
    // 3, 4.
    healingMode = !healingMode;
    bool healed = false;
    // The flag has already been flipped, so this branch is the exit from healing mode.
    if (!healingMode) {
        // On cancel, every stroke is undone first, and holdsStrokes is asked only afterwards;
        // strokes that were cancelled therefore never set hdrHealed.
        if (!appply && healingPanel->canRestore())
            healingPanel->undoAll();
        healed = healingPanel->holdsStrokes();
        if (healed)
            project->hdrHealed = true;
        // The undo list is emptied on every exit, applied or cancelled, so the next session starts
        // with no history.
        healingPanel->clearUndoList();
    } else {
        if (project->layersMode)
            layersPanel->itemChanged(0, false, true);
        healingPanel->setBrush();
        // The first undo step covers the whole image, width by height, so that undoAll can bring
        // back the state from before the first stroke.
        healingPanel->addUndoStep(QRect(0, 0, project->width, project->height));
    }
    // 5.
    healingPanel->setUndoButtonsEnabled(false);
    // 6.
    healingPanel->setVisible(healingMode);
    healAct->setChecked(healingMode);
    workspace->canvas->healingMode = healingMode;
    // The clone source is reset on entry and on exit, so each session has to pick a new source;
    // (-1, -1) stands for no point.
    healingBrush* brush = workspace->canvas->cloneBrush;
    if (brush) {
        brush->sourceDefined = false;
        brush->offsetValid = false;
        brush->source = QPoint(-1, -1);
    }
    // 7.
    if (healingMode) {
        if (brush) {
            // The stroke mask exists only while healing is on. The footprints are built for the
            // current canvas scale, and the mask is freed through the brush that endHealing hands
            // back.
            brush->allocStrokeMask();
            brush->makeFootprints(workspace->canvas->scale);
        }
    } else {
        healingBrush* ended = workspace->endHealing();
        if (ended)
            ended->freeStrokeMask();
    }
    // 8.
    workspace->canvas->setFocus(Qt::OtherFocusReason);
    setControlsEnabled(true);
    // 9. The strokes cloned the planes with the image; planes made from the
    // healed image are what a reload of the project shows.
    if (!healingMode) {
        // Planes are remade only if strokes were kept, no new project is being built and the
        // tone-mapping buffers exist. The return skips the tone mapping below, because the
        // finishing slot of remakePlanesAfterHealing runs it itself.
        if (healed && !newProjectRunning && project->tmBuffersReady) {
            remakePlanesAfterHealing(regeneratePresetsOnDisable);
            return;
        }
        // With no healed strokes, or no planes to remake, the result is tone-mapped again straight
        // away.
        doToneMapping(nullptr, false, false, false);
        if (regeneratePresetsOnDisable)
            invalidatePresets(true, false);
    }
}

// Runs toneMappingPreprocessWorker on its own thread to rebuild the prepared planes from the
// healed image. Only one such worker can exist, because preprocessWorker holds it.
void mainWindow::remakePlanesAfterHealing(bool presets)
{
    callForTests(QStringLiteral("remakePlanesAfterHealing(%1)").arg(int(presets)));
    if (preprocessWorker != nullptr) {
        // That preparation may have read the image before the strokes: the
        // planes are made again when it has ended.
        healingPlanesPending = true;
        // OR-ing keeps a presets request from an earlier pending call, so a later call without
        // presets cannot drop it.
        healingPlanesPendingPresets = healingPlanesPendingPresets || presets;
        logMessage("%s: waiting for the running preparation\n", "remakePlanesAfterHealing");
        return;
    }
    // Renders and preset thumbnails read the planes: none runs beside the preparation.
    stopWorkersForTransform();
    // Controls stay disabled and the busy cursor stays pushed until the finishing slot restores
    // both.
    setControlsEnabled(false);
    QApplication::setOverrideCursor(Qt::BusyCursor);
    spinner* busy = workspace->busySpinner;
    if (busy) {
        // The spinner is centred on the canvas; for example, an 800-pixel-wide canvas and a
        // 40-pixel spinner give x = 380.
        busy->move((workspace->canvas->width() - busy->width()) / 2,
                   (workspace->canvas->height() - busy->height()) / 2);
        busy->show();
    }
    // Both prepared flags stay false while the worker runs, and the finishing slot sets them back
    // to true.
    project->lumMaskPrepared = false;
    project->localContrastPrepared = false;
    // The progress total is 4 × width + height, counted in 64 bits and never below 1; a 6000 ×
    // 4000 image gives 28000 steps.
    startProgress(std::max<uint64_t>(1, uint64_t(4) * uint64_t(project->width) + uint64_t(project->height)), false);

    toneMappingPreprocessWorker* worker = new toneMappingPreprocessWorker(project);
    preprocessWorker = worker;
    preprocessThread = new QThread();
    worker->moveToThread(preprocessThread);
    connect(preprocessThread, &QThread::started, worker, &toneMappingPreprocessWorker::doIt);
    // With a direct connection the thread's event loop is told to quit from the worker's own
    // thread as soon as it finishes. The QThread then deletes itself, while the worker is deleted
    // in the slot below.
    connect(worker, &toneMappingPreprocessWorker::finished, preprocessThread, &QThread::quit, Qt::DirectConnection);
    connect(preprocessThread, &QThread::finished, preprocessThread, &QObject::deleteLater);
    // This slot is queued, so it runs on the GUI thread after the worker has emitted finished.
    connect(
        worker, &toneMappingPreprocessWorker::finished, this,
        [this, worker, presets]() {
            // A closing window has already waited for the worker and deleted it.
            if (preprocessWorker != worker)
                return;
            callForTests(QStringLiteral("remakePlanesAfterHealingFinished"));
            if (preprocessThread) {
                // Waiting for the thread to end keeps the worker from being deleted while its
                // thread is still unwinding.
                preprocessThread->wait();
                preprocessThread = nullptr;
            }
            delete worker;
            preprocessWorker = nullptr;
            project->lumMaskPrepared = true;
            project->localContrastPrepared = true;
            // The preparation used the working image: it holds the photo again.
            if (currentPhotoIndex >= 0 && currentPhotoIndex < project->photos.size()) {
                imageInfo_t* photo = &project->photos[currentPhotoIndex];
                if (!photo->isHdr && project->readFromTempFile(photo, 0, &project->image16))
                    buildPyramid(&project->image16, 0);
            }
            finishProgress();
            QApplication::restoreOverrideCursor();
            if (workspace->busySpinner)
                workspace->busySpinner->hide();
            setControlsEnabled(true);
            workspace->redraw(true);
            doToneMapping(nullptr, false, false, true);
            if (presets)
                invalidatePresets(true, false);
            // A request that came in while this preparation was running is served now, through the
            // deferred path.
            remakePendingPlanesAfterHealing();
        },
        Qt::QueuedConnection);
    preprocessThread->start(QThread::InheritPriority);
}

// Serves a heal-plane rebuild that was postponed while a preparation was running, if one is
// pending.
void mainWindow::remakePendingPlanesAfterHealing()
{
    if (!healingPlanesPending)
        return;
    // Out of the finishing slot that calls this, and of any wait it runs in.
    QTimer::singleShot(0, this, [this]() {
        // A preparation still running comes back here when it ends.
        if (!healingPlanesPending || preprocessWorker != nullptr)
            return;
        // While stopWorkersForTransform is waiting, the flag is non-zero; the request is retried
        // every 10 ms until it is back at zero.
        if (stopWorkersRequested.load() != 0) {
            QTimer::singleShot(10, this, [this]() { remakePendingPlanesAfterHealing(); });
            return;
        }
        const bool presets = healingPlanesPendingPresets;
        // Both flags are cleared before the checks below, so a request that is dropped here is not
        // tried again.
        healingPlanesPending = healingPlanesPendingPresets = false;
        // A preparation broken off left no planes (the next one reads the
        // healed image); a merge since replaced the healed image.
        if (newProjectRunning || !project || !project->tmBuffersReady || !project->hdrHealed)
            return;
        remakePlanesAfterHealing(presets);
    });
}

void mainWindow::applyAndToggleHealingMode()
{
    callForTests(QStringLiteral("applyAndToggleHealingMode"));
    // Applies the strokes, regenerates the presets on exit and keeps the confirmation enabled.
    toggleHealingMode(true, true, true);
}

// ---------------------------------------------------------------- crop mode

void mainWindow::toggleCropMode()
{
    callForTests("toggleCropMode");
    cropTool* c = cropPanel;
    mainImageArea* canvas = workspace->canvas;
    cropMode = !cropMode;
    // The aspect combo stays blocked for the whole toggle, so the index changes below do not run
    // its handler. Its earlier blocking state is restored at the end.
    const bool comboBlocked = c->aspectBox->blockSignals(true);
    if (cropMode) {
        const int W = project->width;
        const int H = project->height;
        layersPanel->itemChanged(0, false, true);
        // Crop mode starts with a rectangle covering the whole image, W by H.
        canvas->cropRectangle = cropRect{0, W, 0, H, std::abs(W), std::abs(H)};
        // The eight controls are reset without emitting. Each one's earlier blocking state is
        // saved and put back one by one, so a control that was already blocked stays blocked.
        QList<QObject*> held = {c->angleBox,    c->widthBox,    c->heightBox,    c->guidelinesButton,
                                c->distortionX, c->distortionY, c->perspectiveX, c->perspectiveY};
        QList<bool> blocked;
        for (QObject* o : held)
            blocked.append(o->blockSignals(true));
        // The minimum size is 50; the maximum is raised to at least 50, so the range stays valid
        // even for an image narrower than 50 pixels.
        c->widthBox->setRange(50, std::max(50, W));
        c->heightBox->setRange(50, std::max(50, H));
        c->angleBox->setValue(0.0);
        for (slider* s : {c->distortionX, c->distortionY, c->perspectiveX, c->perspectiveY})
            s->setValue(0.0);
        c->widthBox->setValue(std::abs(W));
        c->heightBox->setValue(std::abs(H));
        // The centre is kept as a fraction of the image; 0.5, 0.5 is the middle.
        c->centerX = c->centerY = 0.5;
        workspace->setCropSize(c->widthBox->value(), c->heightBox->value(), false);
        workspace->setParams(c->currentParams(), false);
        for (int i = 0; i < held.size(); ++i)
            held[i]->blockSignals(blocked[i]);

        const double u = globalOptions ? globalOptions->misc.keptAspectRatio : 0.0;
        // The kept ratio is turned to match the image's orientation. For example, u = 1.5 on a
        // 4000 × 6000 portrait fits neither clause, so r = 1/1.5 ≈ 0.667, and the combo item whose
        // data is nearest to it is chosen. Item 0 is the fallback.
        if (c->aspectLock->isLocked() && u > 0.0) {
            const double r = ((u >= 1.0 && W >= H) || (u < 1.0 && W < H)) ? u : 1.0 / u;
            int best = 0;
            double bestDistance = 10.0;
            for (int i = 0; i < c->aspectBox->count(); ++i) {
                const double d = std::fabs(c->aspectBox->itemData(i).toDouble() - r);
                if (d < bestDistance) {
                    bestDistance = d;
                    best = i;
                }
            }
            c->aspectBox->setCurrentIndex(best);
        } else {
            // When no positive ratio is locked, index 1 is used for a locked -1 and index 0
            // otherwise. An exact match with the first photo's stored aspect-ratio name then
            // overrides that choice.
            c->aspectBox->setCurrentIndex(c->aspectLock->isLocked() && u == -1.0 ? 1 : 0);
            if (!project->photos.isEmpty()) {
                const QString named = QString::fromUtf8(project->photos.first().toolInfo.aspectRatio);
                if (!named.isEmpty()) {
                    const int idx = c->aspectBox->findText(named, Qt::MatchExactly);
                    if (idx >= 0)
                        c->aspectBox->setCurrentIndex(idx);
                }
            }
        }
        // Entering crop mode turns every eyedropper off.
        toggleSampleMode(0);
    }
    // 8.
    canvas->aspectRatio = c->getAspectRatio();
    c->sizeChangedSlot(true);
    if (globalOptions)
        globalOptions->misc.keptAspectRatio = c->aspectBox->currentData().toDouble();
    c->aspectBox->blockSignals(comboBlocked);
    // 9, 10.
    c->setVisible(cropMode);
    cropAct->setChecked(cropMode);
    canvas->cropMode = cropMode;
    workspace->setGuidelines(c->guidelinesButton->isChecked(), false);
    workspace->redraw(false);
    canvas->setFocus(Qt::OtherFocusReason);
    setControlsEnabled(true);
}

void mainWindow::autoSelectCropArea()
{
    callForTests(QStringLiteral("autoSelectCropArea"));
}

void mainWindow::setCropAngle(double angle)
{
    callForTests(QStringLiteral("setCropAngle(%1)").arg(angle));
    // The angle box is set without emitting, so its change handler does not run.
    const bool b = cropPanel->angleBox->blockSignals(true);
    cropPanel->angleBox->setValue(angle);
    cropPanel->angleBox->blockSignals(b);
}

void mainWindow::setDistortionValue(double valueX, double valueY)
{
    callForTests(QStringLiteral("setDistortionValue(%1,%2)").arg(valueX).arg(valueY));
    // The distortion lock is released before the two sliders get their separate values.
    if (cropPanel->distortionLock->isLocked())
        cropPanel->distortionLock->setLocked(false);
    for (auto [s, v] : {std::pair<slider*, double>{cropPanel->distortionX, valueX}, {cropPanel->distortionY, valueY}}) {
        const bool b = s->blockSignals(true);
        s->setValue(v);
        s->blockSignals(b);
    }
}

void mainWindow::setCropCenter(double x, double y)
{
    callForTests(QStringLiteral("setCropCenter(%1,%2)").arg(x).arg(y));
    // Only the stored fractions change here; nothing is redrawn.
    cropPanel->centerX = x;
    cropPanel->centerY = y;
}

void mainWindow::setPerspectiveValue(double valueX, double valueY)
{
    callForTests(QStringLiteral("setPerspectiveValue(%1,%2)").arg(valueX).arg(valueY));
    // Both perspective sliders are set without emitting their change signals.
    for (auto [s, v] :
         {std::pair<slider*, double>{cropPanel->perspectiveX, valueX}, {cropPanel->perspectiveY, valueY}}) {
        const bool b = s->blockSignals(true);
        s->setValue(v);
        s->blockSignals(b);
    }
}

// ---------------------------------------------------------------- transforms

void mainWindow::applyCropping()
{
    callForTests(QStringLiteral("applyCropping"));
    cropRect r = workspace->canvas->cropRectangle;
    // Width and height are recomputed from the edges as absolute values, so a rectangle dragged
    // backwards still gives a positive size.
    r.width = std::abs(r.right - r.left);
    r.height = std::abs(r.bottom - r.top);
    applyCropping(r);
}

void mainWindow::applyCropping(cropRect rect)
{
    callForTests(QStringLiteral("applyCropping(%1,%2,%3,%4)").arg(rect.left).arg(rect.top).arg(rect.width).arg(rect.height));
    // Either side below 100 pixels is refused; for example, 120 × 90 shows the error and changes
    // nothing.
    if (rect.width < 100 || rect.height < 100) {
        styledMessageBox box(this, styledMessageBox::Error, tr("The area is too small."), styledMessageBox::Ok);
        box.exec();
        return;
    }
    {
        styledMessageBox box(this, styledMessageBox::Confirmation,
                             tr("Do you really want to apply cropping? Undoing is not possible."),
                             styledMessageBox::Yes | styledMessageBox::No);
        // Only an explicit Yes may change the image for good.
        if (box.exec() != styledMessageBox::Yes)
            return;
    }
    // Crop mode is left directly here, not through toggleCropMode, so its reset of the controls is
    // not run.
    cropMode = false;
    cropPanel->hide();
    cropAct->setChecked(false);
    workspace->canvas->cropMode = false;
    workspace->canvas->cropRectangle = cropRect();
    if (globalOptions)
        globalOptions->misc.keptAspectRatio = cropPanel->aspectBox->currentData().toDouble();
    const transformParams_t tp = cropPanel->currentParams();
    // Any parameter more than 0.001 away from the identity (angle 0, scale 1, no distortion or
    // perspective) makes this a geometry transform, mode 6; a plain crop is mode 5. Modes 0 to 4
    // are the rotations and flips.
    const bool geometry = std::fabs(tp.angle) > 0.001 || std::fabs(1.0 - tp.scale) > 0.001
                          || std::fabs(tp.distortionX) > 0.001 || std::fabs(tp.distortionY) > 0.001
                          || std::fabs(tp.perspectiveX) > 0.001 || std::fabs(tp.perspectiveY) > 0.001;
    // Other workers are stopped before the transform thread starts changing the image they read.
    stopWorkersForTransform();
    startTransform(geometry ? 6 : 5, rect, tp);
}

void mainWindow::cancelCropping()
{
    callForTests(QStringLiteral("cancelCropping"));
    // Toggling leaves crop mode, and the HDR dialog is shown again if it was the one that asked
    // for cropping.
    toggleCropMode();
    if (generateHDRdialog && generateHDRdialog->gotoCropRequested)
        showGenerateHDR(false);
}

void mainWindow::stopWorkersForTransform()
{
    // The flag stays at 1 for the whole wait; remakePendingPlanesAfterHealing holds its rebuild
    // back while it is set.
    stopWorkersRequested.store(1);
    waitForWorker("presetThumbWorker", [this]() { return presetWorker != nullptr; }, 50);
    waitForWorker("saveResultWorker", [this]() { return resultSaveWorker != nullptr; }, 50);
    waitForWorker("transformWorker", [this]() { return transformJob != nullptr; }, 50);
    waitForWorker("toneMappingPreviewWorker", [this]() { return tonePreviewWorker != nullptr; }, 30);
    stopWorkersRequested.store(0);
}

void mainWindow::transformImageSlot()
{
    // The operation is the sending action.
    QObject* s = sender();
    // The sender's object name makes the test log show which action was used.
    callForTests(QStringLiteral("transformImageSlot(%1)").arg(s ? s->objectName() : QString()));
    int mode = -1;
    // The sender selects the mode: 0 rotate left, 1 rotate 180, 2 rotate right, 3 flip
    // horizontally, 4 flip vertically.
    if (s == rotateLeftAct)
        mode = 0;
    else if (s == rotate180Act)
        mode = 1;
    else if (s == rotateRightAct)
        mode = 2;
    else if (s == flipHorizontalAct)
        mode = 3;
    else if (s == flipVerticalAct)
        mode = 4;
    // An unknown sender, or a project with no size, returns before any worker is stopped.
    if (mode < 0 || project == nullptr || project->width <= 0 || project->height <= 0)
        return;
    stopWorkersForTransform();
    workspace->viewportSignalSuppressed = true;
    if (navigatorView) {
        // The navigator's rectangle is cleared before the image changes shape.
        navigatorView->setRect(QRect());
        navigatorView->repaint();
    }
    layersPanel->itemChanged(0, true, true);
    startTransform(mode, cropRect(), transformParams_t());
}

// Starts transformWorker on its own thread for modes 0 to 6; transformImageFinished takes over
// from there.
void mainWindow::startTransform(int mode, cropRect rect, transformParams_t params)
{
    // A transform changes the image size: an undo copy of the result no longer fits.
    discardPostProcessUndo();
    // Every post-processing undo button is disabled, to match the discarded copy.
    for (postProcessPanel* p : {static_cast<postProcessPanel*>(gaussianBlurPanel),
                                static_cast<postProcessPanel*>(sharpenPanel),
                                static_cast<postProcessPanel*>(medianFilterPanel),
                                static_cast<postProcessPanel*>(bilateralFilterPanel),
                                static_cast<postProcessPanel*>(sampleTargetBalancePanel)})
        p->undoButton->setEnabled(false);
    transformJob = new transformWorker(project, this, mode, rect, params);
    transformThread = new QThread();
    setControlsEnabled(false);
    mainImageArea* canvas = workspace->canvas;
    // The image is hidden while the worker runs; transformImageFinished shows it again.
    canvas->pointerInImage = false;
    workspace->quickRepaint(false);
    canvas->imageShown = false;
    canvas->repaint();
    QApplication::setOverrideCursor(Qt::WaitCursor);
    // The progress count is the number of photos plus 3.
    const int count = project->photos.size() + 3;
    startProgress(uint64_t(std::max(1, count)), false);
    transformJob->moveToThread(transformThread);
    connect(transformThread, &QThread::started, transformJob, &transformWorker::transformImage);
    // The queued connection runs the finishing slot on the GUI thread, and the direct connection
    // quits the thread. The QThread deletes itself, while transformImageFinished deletes the job.
    connect(transformJob, &transformWorker::finished, this, &mainWindow::transformImageFinished, Qt::QueuedConnection);
    connect(transformJob, &transformWorker::finished, transformThread, &QThread::quit, Qt::DirectConnection);
    connect(transformThread, &QThread::finished, transformThread, &QObject::deleteLater);
    transformThread->start(QThread::InheritPriority);
}

void mainWindow::transformImageFinished()
{
    callForTests(QStringLiteral("transformImageFinished"));
    // A second call, after the job has already been cleared, does nothing.
    if (transformJob == nullptr)
        return;
    // 1.
    setControlsEnabled(true);
    QApplication::restoreOverrideCursor();
    finishProgress();
    // The worker's thread quits on its own; wait so the job is not deleted under it.
    if (transformThread)
        transformThread->wait();
    // A failed transform is reported as a memory error, but the refresh below still runs.
    if (!transformJob->succeeded) {
        styledMessageBox box(this, styledMessageBox::Error, tr("Not enough memory!"), styledMessageBox::Ok);
        box.exec();
    }
    // 2.
    if (!project->tmBuffersReady) {
        // Without tone-mapping buffers, the HDR and LDR presence flags and the manual pin state
        // are cleared.
        project->hdrPresent = false;
        project->ldrPresent = false;
        project->manualPinsInitialized = false;
    }
    // 3 - 8.
    updateImageInfo();
    workspace->canvas->aspectRatio = cropPanel->getAspectRatio();
    // The vignette table is rebuilt for each layer after the size change.
    for (int i = 0; i < projectLayerCount; ++i)
        generateVignetteTable(project, &project->layerSettings[i]);
    updateThumbnails();
    if (generateHDRdialog && generateHDRdialog->manualAlignmentDialog)
        generateHDRdialog->manualAlignmentDialog->firstShow = true;
    // Both preset groups, false and true, are invalidated.
    invalidatePresets(false, false);
    invalidatePresets(true, false);
    // 9.
    setUpdatesEnabled(false);
    workspace->setUpdatesEnabled(false);
    mainImageArea* canvas = workspace->canvas;
    canvas->pointerInImage = false;
    workspace->quickRepaint(false);
    canvas->imageShown = true;
    canvas->repaint();
    // 10.
    const int tab = rightTabs->currentIndex();
    // Tab 1 shows the HDR image and tab 2 shows image16. Otherwise a multi-image HDR source
    // selects item 0xffff, and anything else reselects the photo whose strip action is checked.
    if (tab == 1) {
        workspace->setImage(project->hdrImage, QStringLiteral("HDR"));
        workspace->redraw(true);
        doToneMapping(nullptr, true, false, false);
    } else if (tab == 2) {
        workspace->setImage(project->image16, QString());
        workspace->redraw(true);
        doToneMapping(nullptr, true, false, false);
    } else if (project->hdrPresent && project->multiImageSource) {
        imageItemChanged(0xffff, false, true);
    } else {
        // The checked photo again, read anew at its new size.
        for (imageItem* item : stripItems) {
            if (item->selectAction && item->selectAction->isChecked()) {
                imageItemChanged(item->photoId, false, true);
                break;
            }
        }
    }
    // 11, 12. An image smaller than the view is shown at 100 %, as everywhere else.
    workspace->zoomToFit();
    if (project->layersMode)
        layersPanel->updateThumbnails(true);
    // 13.
    workspace->setUpdatesEnabled(true);
    setUpdatesEnabled(true);
    // The job is deleted only after its thread has been waited for; the thread pointer is just
    // cleared, because the QThread deletes itself.
    delete transformJob;
    transformJob = nullptr;
    transformThread = nullptr;
    canvas->setFocus(Qt::OtherFocusReason);
    // 14, 15.
    doToneMapping(nullptr, true, false, false);
    if (generateHDRdialog && generateHDRdialog->gotoCropRequested)
        showGenerateHDR(false);
}

// ---------------------------------------------------------------- sampling

void mainWindow::toggleSampleMode(int mode)
{
    callForTests(QStringLiteral("toggleSampleMode(%1)").arg(mode));
    sampleMode = mode;
    workspace->canvas->sampleMode = mode;
    histogramTool* h = histogramPanel->histogram;
    QPushButton* all[6] = {h->blackPicker,
                           h->whitePicker,
                           colorAdjustPanel->eyedropperButton,
                           sampleTargetBalancePanel->eyedroppers[0],
                           sampleTargetBalancePanel->eyedroppers[1],
                           sampleTargetBalancePanel->eyedroppers[2]};
    // Turning sampling off restores the open-hand cursor and unchecks all six buttons.
    if (mode == 0) {
        workspace->canvas->setCursor(Qt::OpenHandCursor);
        for (QPushButton* b : all)
            b->setChecked(false);
        return;
    }
    workspace->canvas->setFocus(Qt::OtherFocusReason);
    // The owner of each button: 0 the histogram (1, 2), 1 colour adjustment (3), then 4, 5, 6.
    const int owner[6] = {1, 1, 3, 4, 5, 6};
    // Modes 1 and 2 share one owner, so both histogram pickers keep their state; for mode 4, only
    // eyedroppers[0] stays checked.
    const int own = mode <= 2 ? 1 : mode;
    for (int i = 0; i < 6; ++i) {
        if (owner[i] != own)
            all[i]->setChecked(false);
    }
}

void mainWindow::sampleTakenSlot(int mode, int extra, rgblDouble_t v)
{
    callForTests(QStringLiteral("sampleTakenSlot(%1,%2,%3,%4,%5)").arg(mode).arg(extra).arg(v.r).arg(v.g).arg(v.b));
    logMessage("Sample taken, mode=%d, src=%d, value = %lf %lf %lf %lf\n", mode, extra, v.r, v.g, v.b, v.l);
    QColor color;
    // The colour is clamped to 0 to 1 for QColor; the histogram points below use the luminance as
    // it is, without clamping.
    color.setRgbF(std::clamp(v.r, 0.0, 1.0), std::clamp(v.g, 0.0, 1.0), std::clamp(v.b, 0.0, 1.0));
    histogramTool* h = histogramPanel->histogram;
    if (mode == 1 || mode == 2) {
        histogramToolArea* a = h->area;
        // The black pick keeps the current white point and the white pick keeps the current black
        // point.
        if (mode == 1)
            a->setPoints(0, v.l, a->whitePoint);
        else
            a->setPoints(1, a->blackPoint, v.l);
        // The histogram is re-rendered only when its first histogram exists; the points are set
        // and the signal is emitted either way.
        if (a->histograms[0]) {
            a->renderHistogram();
            a->update();
        }
        emit h->pointsChanged();
        histogramPanel->update(false);
        emit histogramPanel->newToHistory(mode == 1 ? tr("Black level sample taken") : tr("White level sample taken"));
    } else if (mode == 3) {
        const double sample[3] = {v.r, v.g, v.b};
        double temperature = 0.0, tint = 0.0;
        estimateTemperature(sample, &temperature, &tint);
        // Temperature and tint are set without emitting, so the panel updates once and adds a
        // single history entry.
        for (auto [s, value] : {std::pair<slider*, double>{colorAdjustPanel->temperature, temperature},
                                {colorAdjustPanel->tint, tint}}) {
            const bool b = s->blockSignals(true);
            s->setValue(value);
            s->blockSignals(b);
        }
        colorAdjustPanel->update(false);
        emit colorAdjustPanel->newToHistory(tr("White balance sample taken"));
        // Presets are invalidated only while the colour-adjust panel is locked.
        if (colorAdjustPanel->lockButton && colorAdjustPanel->isLocked())
            invalidatePresets(true, false);
    } else if (mode >= 4 && mode <= 6) {
        // Modes 4 to 6 map to rows 0 to 2, and the row's sample and target both take the sampled
        // colour.
        const int r = mode - 4;
        sampleTargetBalancePanel->samples[r]->setColors(color, QColor(0, 0, 0), false);
        sampleTargetBalancePanel->targets[r]->setColors(color, QColor(0, 0, 0), false);
        sampleTargetBalancePanel->repaint();
    }
    // After any sample, all six pickers are unchecked.
    for (QPushButton* b : {h->blackPicker, h->whitePicker, colorAdjustPanel->eyedropperButton,
                           sampleTargetBalancePanel->eyedroppers[0], sampleTargetBalancePanel->eyedroppers[1],
                           sampleTargetBalancePanel->eyedroppers[2]})
        b->setChecked(false);
}

void mainWindow::setMarkOverUnder(bool en1, bool en2)
{
    callForTests(QStringLiteral("setMarkOverUnder(%1,%2)").arg(int(en1)).arg(int(en2)));
    // en1 marks underexposed pixels and en2 marks overexposed ones.
    workspace->canvas->markUnderexposed = en1;
    workspace->canvas->markOverexposed = en2;
    workspace->redraw(false);
}

// ---------------------------------------------------------------- post-processing

namespace {
// Sets the undo button of each panel given.
void setPostUndoButtons(QList<postProcessPanel*> panels, bool enabled)
{
    for (postProcessPanel* p : panels)
        p->undoButton->setEnabled(enabled);
}
} // namespace

// Runs the filter of the sending panel on a worker thread. Only one filter runs at a time, and the
// image is copied for a one-step undo first.
void mainWindow::applyPostProcessing()
{
    QObject* s = sender();
    callForTests(QStringLiteral("applyPostProcessing(%1)").arg(s ? s->objectName() : QString()));
    if (postWorker != nullptr || project == nullptr)
        return;
    // Blur, sharpen and the bilateral filter count two passes, height plus width; the median
    // filter and the target balance count height only. For example, a 6000 × 4000 image gives
    // 10000 or 4000 steps.
    const bool twoPass = s != medianFilterPanel && s != sampleTargetBalancePanel;
    void (postProcessWorker::*slot)() = nullptr;
    postProcessParams_t pp;
    if (s == gaussianBlurPanel) {
        slot = &postProcessWorker::gaussianBlur;
        pp.opacity = gaussianBlurPanel->opacity->value();
        pp.sigma = gaussianBlurPanel->sigma->value();
    } else if (s == sharpenPanel) {
        slot = &postProcessWorker::sharpen;
        pp.amount = sharpenPanel->amount->value();
        pp.sigma = sharpenPanel->sigma->value();
        pp.threshold = sharpenPanel->threshold->value();
    } else if (s == medianFilterPanel) {
        slot = &postProcessWorker::medianFilter;
        pp.opacity = medianFilterPanel->opacity->value();
        pp.threshold = medianFilterPanel->threshold->value();
        pp.shape = medianFilterPanel->shape->currentIndex();
    } else if (s == bilateralFilterPanel) {
        slot = &postProcessWorker::bilateralFilter;
        pp.opacity = bilateralFilterPanel->opacity->value();
        pp.lumSigma = bilateralFilterPanel->lumSigma->value();
        pp.lumThreshold = bilateralFilterPanel->lumThreshold->value();
        pp.colSigma = bilateralFilterPanel->colSigma->value();
    } else if (s == sampleTargetBalancePanel) {
        slot = &postProcessWorker::sampleTargetBalance;
        pp.opacity = sampleTargetBalancePanel->opacity->value();
        // The colours are stored by channel and then by row: sample[c][z] is channel c of row z.
        for (int z = 0; z < 3; ++z) {
            const QColor sc = sampleTargetBalancePanel->samples[z]->getColor(false, false);
            const QColor tc = sampleTargetBalancePanel->targets[z]->getColor(false, false);
            const double sv[3] = {sc.redF(), sc.greenF(), sc.blueF()};
            const double tv[3] = {tc.redF(), tc.greenF(), tc.blueF()};
            for (int c = 0; c < 3; ++c) {
                pp.sample[c][z] = sv[c];
                pp.target[c][z] = tv[c];
            }
        }
    }
    // An unknown sender returns before the controls or the cursor are touched.
    if (slot == nullptr)
        return;
    // 1, 2.
    setControlsEnabled(false);
    QApplication::setOverrideCursor(Qt::WaitCursor);
    // Negative sizes are clamped to 0 before the conversion, so they cannot wrap around to huge
    // unsigned values.
    const uint64_t h = uint64_t(std::max(0, project->image16.levels[0].height));
    const uint64_t w = uint64_t(std::max(0, project->image16.levels[0].width));
    startProgress(std::max<uint64_t>(1, twoPass ? h + w : h), false);
    // 3.
    postWorker = new postProcessWorker(project, this);
    postWorker->params = pp;
    // 4 - 7. The earlier copy is replaced only once the new one is complete.
    if (!postProcessUndoCopy.store(&project->image16, project->tempFileTemplatePath(), "applyPostProcessing")) {
        // When storing the undo copy fails, postProcessingFinished cleans up at once: it deletes
        // the worker and restores progress, cursor and controls.
        postProcessingFinished();
        return;
    }
    // 8.
    postThread = new QThread();
    postWorker->moveToThread(postThread);
    connect(postThread, &QThread::started, postWorker, slot);
    connect(postWorker, &postProcessWorker::finished, postThread, &QThread::quit, Qt::DirectConnection);
    connect(postThread, &QThread::finished, postThread, &QObject::deleteLater);
    // The finishing slot is queued onto the GUI thread.
    connect(postWorker, &postProcessWorker::finished, this, &mainWindow::postProcessingFinished, Qt::QueuedConnection);
    postThread->start(QThread::InheritPriority);
}

void mainWindow::undoPostProcessing()
{
    QObject* s = sender();
    callForTests(QStringLiteral("undoPostProcessing(%1)").arg(s ? s->objectName() : QString()));
    if (project == nullptr || postWorker != nullptr)
        return;
    setControlsEnabled(false);
    QApplication::setOverrideCursor(Qt::WaitCursor);
    bool failed = false;
    if (postProcessUndoCopy.exists()) {
        logMessage("Post process undo...\n");
        // Any result other than restored counts as a failure, and the pyramid is rebuilt either
        // way.
        failed = postProcessUndoCopy.restore(&project->image16, "undoPostProcessing") != postProcessUndo::restored;
        buildPyramid(&project->image16, 0);
        workspace->redraw(false);
    }
    QApplication::restoreOverrideCursor();
    setControlsEnabled(true);
    // There is only one undo step, so every panel's button is disabled afterwards, even when there
    // was no copy to restore.
    setPostUndoButtons({gaussianBlurPanel, sharpenPanel, medianFilterPanel, bilateralFilterPanel,
                        sampleTargetBalancePanel},
                       false);
    if (failed) {
        styledMessageBox box(this, styledMessageBox::Error, tr("Error!"), styledMessageBox::Ok);
        box.exec();
    }
}

void mainWindow::postProcessingFinished()
{
    callForTests(QStringLiteral("postProcessingFinished"));
    if (postWorker == nullptr)
        return;
    // The thread is waited for before the worker's result is read or the worker is deleted.
    if (postThread)
        postThread->wait();
    const bool done = postWorker->done;
    // On success the pyramid is rebuilt from the filtered image, and only then are the undo
    // buttons switched on.
    if (done) {
        buildPyramid(&project->image16, 0);
        workspace->redraw(false);
    } else {
        styledMessageBox box(this, styledMessageBox::Error, tr("Error!"), styledMessageBox::Ok);
        box.exec();
    }
    delete postWorker;
    postWorker = nullptr;
    postThread = nullptr;
    finishProgress();
    QApplication::restoreOverrideCursor();
    setControlsEnabled(true);
    if (done)
        setPostUndoButtons({gaussianBlurPanel, sharpenPanel, medianFilterPanel, bilateralFilterPanel,
                            sampleTargetBalancePanel},
                           true);
}

void mainWindow::prepareForPostProcessingFinished()
{
    callForTests(QStringLiteral("prepareForPostProcessingFinished"));
    if (postWorker == nullptr)
        return;
    // The thread is told to quit here and then waited for, before the worker is deleted.
    if (postThread) {
        postThread->quit();
        postThread->wait();
    }
    const bool done = postWorker->done;
    delete postWorker;
    postWorker = nullptr;
    postThread = nullptr; // deletes itself when it has finished
    finishProgress();
    // Override cursors are popped until none is left, not just one.
    while (QApplication::overrideCursor() != nullptr)
        QApplication::restoreOverrideCursor();
    if (workspace->busySpinner != nullptr)
        workspace->busySpinner->hide();
    setControlsEnabled(true);
    // On failure the full-size result is dropped and the view goes back to tab 1.
    if (!done) {
        // A broken full-size render is not shown as the result.
        project->postProcessingActive = false;
        styledMessageBox box(this, styledMessageBox::Error, tr("Error!"), styledMessageBox::Ok);
        box.exec();
        rightTabs->setCurrentIndex(1);
        return;
    }
    // On success image16 becomes the shown image, and the canvas is repainted in full.
    project->postProcessingActive = true;
    workspace->setImage(project->image16, QString());
    mainImageArea* canvas = workspace->canvas;
    canvas->pointerInImage = false;
    workspace->quickRepaint(false);
    canvas->imageShown = true;
    canvas->repaint();
    workspace->redraw(false);
}
