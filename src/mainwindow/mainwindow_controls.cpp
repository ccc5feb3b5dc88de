// Which controls are usable in each state of the workflow, the tone-mapping
// preview requests, the local-contrast rebuild after a halo-option change,
// settings records shown in the panels, the preset selection and the
// default settings of the base layer at start-up.
#include "mainwindow/mainwindow.h"

#include <QAction>
#include <QActionGroup>
#include <QApplication>
#include <QCheckBox>
#include <QDoubleSpinBox>
#include <QGroupBox>
#include <QImage>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QStatusBar>
#include <QStyle>
#include <QThread>
#include <QTimer>
#include <QToolBar>

#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "app/cmdline.h"
#include "app/globals.h"
#include "app/log.h"
#include "app/paths.h"
#include "app/settings.h"
#include "core/project.h"
#include "core/tonemap/lut3d.h"
#include "core/tonemap/tmkernel.h"
#include "core/tonemap/tmpreprocess.h"
#include "core/tonemap/tmsettings.h"
#include "core/tonemap/tmtables.h"
#include "editing/editingtools.h"
#include "hdr/ui/evselection.h"
#include "mainwindow/docks.h"
#include "mainwindow/statusmessages.h"
#include "panels/lutpanels.h"
#include "panels/tonepanels.h"
#include "presets/ui/presetitem.h"
#include "view/mainworkspace.h"
#include "view/navigator.h"
#include "widgets/histogramtool.h"
#include "widgets/selectivecurvetool.h"
#include "widgets/slider.h"
#include "widgets/smallwidgets.h"
#include "widgets/tonecurvetool.h"
#include "widgets/zoomwidget.h"

namespace {

// Compared with `presetItem::id`; `lastUsedPresetId` goes with the "___last.bvsx" file in
// `loadDefaultToneMappingSettings`.
constexpr int defaultPresetId = 61439;
constexpr int lastUsedPresetId = 61440;
// Index in `leftTabs` where the navigator lives; it decides whether small previews are rendered
// and whether the navigator is refreshed after a render.
constexpr int navigatorTab = 2;

// Without options, rendering counts as live. `doToneMapping` and its finishing slot both ask this,
// so a busy cursor is restored only when one was set.
bool liveToneMapping()
{
    return !globalOptions || globalOptions->performanceLiveToneMapping;
}

// The object or one of its ancestors is `owner`.
bool isWithin(const QObject* object, const QObject* owner)
{
    // Walks up the parent chain starting with the object itself; a null object gives false.
    for (const QObject* o = object; o; o = o->parent()) {
        if (o == owner)
            return true;
    }
    return false;
}

// The eye of a panel; a panel without one counts as switched off.
uint8_t eyeOf(const toolBox* panel)
{
    return panel && panel->visibilityButton && panel->visibilityButton->isChecked() ? 1 : 0;
}

// Skips `setText` when the text is unchanged, so the action does not report a change for nothing.
void setText(QAction* action, const QString& text)
{
    if (action->text() != text)
        action->setText(text);
}

// Blocks the signals of every object added, until it goes.
class signalBlockers {
public:
    // Null objects are ignored. Each `QSignalBlocker` restores its object's earlier blocked state,
    // so an object already blocked stays blocked.
    void add(QObject* o)
    {
        if (o)
            blockers.push_back(std::make_unique<QSignalBlocker>(o));
    }
    // Destroying the blockers lets the objects emit again; the destructor does the same when
    // `release` is not called.
    void release() { blockers.clear(); }

private:
    std::vector<std::unique_ptr<QSignalBlocker>> blockers;
};

} // namespace

// ---------------------------------------------------------------- controls

void mainWindow::setControlsEnabled(bool enabled)
{
    // Recomputes the enabled state, visibility and text of every control from the project and the
    // window flags. Painting is held off until the last line, so callers see one repaint; the only
    // early return happens before painting is turned off.
    callForTests(QStringLiteral("setControlsEnabled(%1)").arg(int(enabled)));
    if (!project)
        return;
    setUpdatesEnabled(false);
    controlsEnabled = enabled;

    const bool E = enabled;
    // Tab 1 is the tone-mapping step and tabs 1 and 2 show a result; adding and removing photos is
    // only offered on tab 0.
    const int tab = rightTabs->currentIndex();
    const int n = project->photos.size();
    const bool A = E && n > 0;
    const bool hdr = n > 0 && project->photos.first().isHdr;
    // Set when the project came from a project file and the first photo's data was not embedded in
    // it.
    const bool missing = n > 0 && project->isLoadedFromProject() && !project->photos.first().projectData.embedded;
    // Counts the photos marked in use; generating needs at least one.
    int inc = 0;
    for (const imageInfo_t& photo : project->photos) {
        if (photo.inUse)
            ++inc;
    }
    const bool P = project->tmBuffersReady;
    const bool L = project->layersMode;
    const int layer = project->currentLayer;
    const bool H = healingMode;
    const bool C = cropMode;
    const bool FS = fullScreenAct->isChecked();
    const bool W = maximizeWorkspaceAct->isChecked() || FS;
    const bool plugin = commandLineParams.plugin;
    const bool NS = globalOptions && globalOptions->newProjectShowFileOpen;
    const bool CM = colorManagementAct->isChecked();
    const bool preprocessed = project->lensCorrectionKind != 0 || project->aligned || project->imageTransformed
                              || project->imageCropped;
    const bool saved = !resultFileName.isEmpty();
    const bool tm = tab == 1;
    const bool result = tab == 1 || tab == 2;

    // 1. The status-message item shows only with a text; without one the
    // list goes too.
    if (statusMessageItem->text().isEmpty())
        messageList->hide();
    // The item is visible only while it has text.
    statusMessageItem->setVisible(!statusMessageItem->text().isEmpty());
    // 2.
    workspace->toneMappingView = tm && E;
    workspace->canvas->toneMappingView = tm && E;
    // 3, 4.
    titleBar->setVisible(!W);
    for (QToolBar* bar : {fileToolBar, viewToolBar, settingsToolBar, miscToolBar})
        bar->setVisible(!W);
    statusBar()->setVisible(!W);
    if (pluginToolBar)
        pluginToolBar->setVisible(!W && plugin);
    // 5. The "Tools" dock belongs to the tone-mapping step.
    if (tm) {
        leftTabDock->setFeatures(leftTabDock->features() | QDockWidget::DockWidgetClosable);
        // Closable only on the tone-mapping tab. There it shows once the buffers are ready, unless
        // the user closed it or full screen is on.
        leftTabDock->setVisible(P && !leftTabDock->closedByUser && !FS);
    } else {
        leftTabDock->setFeatures(leftTabDock->features() & ~QDockWidget::DockWidgetClosable);
        leftTabDock->setVisible(false);
    }
    // 6 - 9.
    leftTabs->setEnabled(A && P && !H);
    rightTabs->setEnabled(E && !H);
    rightTabDock->setVisible(!FS);
    // While the whole tab widget is off the tabs keep their state:
    // disabling the current tab would switch the workflow step.
    if (E) {
        // Tabs 1 and 2 need photos and ready tone-mapping buffers.
        rightTabs->setTabEnabled(1, A && P);
        rightTabs->setTabEnabled(2, A && P);
    } else {
        rightTabs->widget(1)->setEnabled(false);
        rightTabs->widget(2)->setEnabled(false);
    }
    // 10 - 15: the photo panel.
    optionsOnLoadAct->setEnabled(E);
    newButton->setEnabled(E && (NS || n > 0));
    addButton->setEnabled(E && !hdr && !missing && !(n == 0 && NS));
    removeButton->setEnabled(A && !missing);
    generateButton->setEnabled(A && !hdr && !missing && inc > 0);
    // Text 1 is used when exactly one photo is in use and it is not HDR; any other case uses text
    // 0. `QList::value` yields an empty string if the list is shorter.
    const QString generateText = generateButtonTexts.value(inc == 1 && !hdr ? 1 : 0);
    if (generateButton->text() != generateText)
        generateButton->setText(generateText);
    evSelection->setEnabled(n > 1 && E && !missing);
    evSelection->exifButton->setEnabled(project->exifEVsAvailable);
    evSelection->exifAebButton->setEnabled(project->aebEVsDistinct);
    // 16 - 27: the File menu.
    newAct->setEnabled(E && (NS || n > 0));
    setText(newAct, NS ? tr("New") + QStringLiteral("...") : tr("New"));
    // With no photos, adding is offered unless a new project opens a file dialog itself; with
    // photos, only on tab 0.
    addAct->setEnabled(E && !hdr && !missing && (n == 0 ? !NS : tab == 0));
    removeAct->setEnabled(E && tab == 0 && n > 0 && !missing);
    closeAct->setEnabled(A);
    generateHDRAct->setEnabled(E && tab == 0 && n > 0 && !hdr && !missing && inc > 0);
    setText(generateHDRAct, generateText + QStringLiteral("..."));
    // Save needs a known result file name; Save As does not.
    saveAct->setEnabled(E && n > 0 && result && P && saved);
    saveAsAct->setEnabled(E && n > 0 && result && P);
    if (quickSaveButton)
        quickSaveButton->setEnabled(saveAsAct->isEnabled());
    externalEditorAct->setEnabled(saveAsAct->isEnabled());
    savePreprocessedAct->setEnabled(A && !missing && preprocessed);
    for (QAction* a : {batchAct, exitAct, calibFrameRawAct, calibFrameFitsAct, loadProjectAct})
        a->setEnabled(E);
    calibFrameMenu->setEnabled(E);
    saveProjectAct->setEnabled(E && n > 0 && tab != 2 && !hdr);
    // 28 - 30: view, options, help.
    workspace->setEnabled(E);
    for (QAction* a : {optionsAct, helpAct, aboutAct, updatesAct})
        a->setEnabled(E);
    languageMenu->setEnabled(E);
    languageGroup->setEnabled(E);
    for (QAction* a : {zoom100Act, zoomFitAct, zoomInAct, zoomOutAct})
        a->setEnabled(A);
    // In layers mode the slider's lowest step is 9 instead of 1.
    zoom->slider->setMinimum(L ? 9 : 1);
    // 31 - 34.
    const bool before = A && tab != 2 && !missing && !H;
    beforeMenu->setEnabled(before);
    beforeAct->setEnabled(before);
    // Offered only while the photo before processing is shown.
    resultAct->setEnabled(A && tm && P && workspace->canvas->sourcePhotoShown && !H);
    const bool split = A && tm && P && !missing && !H;
    splitViewAct->setEnabled(split);
    splitModeMenu->setEnabled(split);
    for (QAction* a : {maximizeWorkspaceAct, fullScreenAct, resetLayoutAct})
        a->setEnabled(E);
    // 35 - 40: the Image and Presets menus.
    const bool transform = A && !C && !H;
    transformMenu->setEnabled(transform);
    for (QAction* a : {rotateLeftAct, rotateRightAct, rotate180Act, flipHorizontalAct, flipVerticalAct})
        a->setEnabled(transform);
    cropAct->setEnabled(A && !H);
    healAct->setEnabled(A && tm && !C);
    // Shown only in healing mode on the tone-mapping tab with buffers ready.
    healingPanel->setVisible(n > 0 && tm && H && P);
    for (QAction* a : {loadSettingsAct, saveSettingsAct, defaultSettingsAct, createPresetAct})
        a->setEnabled(A && tm && !H);
    setupGroupsAct->setEnabled(A && tm);
    // 41 - 43: colour management.
    revealPresetsAct->setEnabled(E);
    colorSettingsMenu->setEnabled(E);
    colorManagementAct->setEnabled(E);
    photoSpaceMenu->setEnabled(E && CM);
    monitorMenu->setEnabled(E && CM);
    intentMenu->setEnabled(E && CM);
    for (QPushButton* b : {photoSpaceButton, monitorProfileButton}) {
        b->setVisible(CM);
        b->setEnabled(E);
    }
    // 44, 45.
    toneMappingPanel->setEnabled(A);
    zoom->setEnabled(A);
    for (QLabel* label : {photoCountCaption, photoCountLabel, imageSizeCaption, imageSizeLabel, sampleLabel})
        label->setEnabled(A);
    updateUndoRedoActions(E);
    // 46 - 51: layers, the view's modes, crop, the LUT browser.
    layersPanel->setVisible(n > 0 && tm && L && P && !FS);
    layersPanel->setEnabled(E);
    layersAct->setChecked(L);
    layersAct->setEnabled(A && tm && P);
    setText(layersAct, L ? tr("Disable layers") : tr("Enable layers"));
    for (QAction* a : layersPanel->layerActions) {
        if (a)
            a->setEnabled(A && tm && L && !H && !C);
    }
    workspace->canvas->layersMode = L;
    // Masks are painted only on layers above the base layer.
    workspace->canvas->maskPaintingEnabled = E && tm && layer > 0;
    cropPanel->setEnabled(E);
    lutBrowser->setVisible(n > 0 && tm && lutBrowser->opened && P && !FS);
    lutBrowser->setEnabled(E);
    // 52. The vignette is shared by all layers: edited on the base layer only.
    const bool vignette = E && (layer == 0 || !L);
    for (QWidget* w : {static_cast<QWidget*>(vignettePanel->visibilityButton),
                       static_cast<QWidget*>(vignettePanel->lockButton),
                       static_cast<QWidget*>(vignettePanel->moreOptionsButton), vignettePanel->body}) {
        if (w)
            w->setEnabled(vignette);
    }
    // 53. Ctrl+S saves under the known name once there is one.
    if (E) {
        // When Save is unavailable, Ctrl+S moves to Save As. While controls are disabled, the
        // shortcuts stay as they were.
        if (saveAct->isEnabled()) {
            saveAct->setShortcut(QKeySequence(QStringLiteral("Ctrl+S")));
            saveAsAct->setShortcut(QKeySequence(QStringLiteral("Ctrl+Shift+S")));
        } else {
            saveAct->setShortcut(QKeySequence());
            saveAsAct->setShortcut(QKeySequence(QStringLiteral("Ctrl+S")));
        }
    }
    setUpdatesEnabled(true);
}

// ---------------------------------------------------------- preview render

void mainWindow::doToneMapping(QObject* trueSender, bool preset, bool visibility, bool all)
{
    // Starts a preview render of the current layer, or of all layers. While a render runs, a call
    // only records what must follow. Otherwise the panel eyes are synced into every layer in use
    // and a worker is made. With a sender the render runs on a new thread and
    // `doToneMappingFinished` is called when it ends; without one, every layer in use is rendered
    // here.
    callForTests(QStringLiteral("doToneMapping(%1,%2,%3,%4)")
                     .arg(trueSender ? trueSender->objectName() : QStringLiteral("null"))
                     .arg(int(preset))
                     .arg(int(visibility))
                     .arg(int(all)));
    // Nothing is rendered before the tone-mapping buffers exist.
    if (!project || !project->tmBuffersReady)
        return;
    const int layer = project->currentLayer;
    // The vignette is shared by every layer; a direct call renders them all.
    if (!trueSender || isWithin(trueSender, vignettePanel))
        all = true;

    // Pending calls merge: "all" and "clears preset" are ORed, and the latest non-null sender is
    // kept. Events are processed without user input so the running render's finished signal can be
    // delivered.
    if (previewRenderBusy.load()) {
        // No backlog: the running render is followed by one more with the
        // values the panels hold by then.
        previewPending = true;
        previewPendingAll = previewPendingAll || all;
        previewPendingClearsPreset = previewPendingClearsPreset || !(preset || visibility);
        if (trueSender)
            previewPendingSender = trueSender;
        if (isWithin(sender(), histogramPanel) || isWithin(trueSender, histogramPanel))
            previewPendingHistogram = true;
        QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
        return;
    }
    // Marked busy before anything else so a call re-entered through event processing only queues.
    previewRenderBusy.exchange(1);
    if (!liveToneMapping())
        QApplication::setOverrideCursor(Qt::BusyCursor);

    // An edit on a layer that is switched off switches it on.
    if (trueSender && layer > 0 && layer < projectLayerCount && !project->layerShown[layer]) {
        // The panel and the project flag are switched on together.
        layersPanel->setLayerEnabled(layer, true);
        project->layerShown[layer] = true;
    }

    // The eyes are global: every layer in use follows them.
    const uint8_t saturationEye = eyeOf(saturationPanel);
    const uint8_t colorAdjustEye = eyeOf(colorAdjustPanel);
    const uint8_t vignetteEye = eyeOf(vignettePanel);
    const uint8_t lutEye = eyeOf(lutPanel);
    // Only a changed eye rebuilds anything. The colour matrix is rebuilt when either the
    // saturation or the colour-adjust eye changed; the vignette table and the LUT each follow
    // their own eye.
    for (int k = 0; k < projectLayerCount; ++k) {
        if (!project->layerInUse[k])
            continue;
        tmSettings_t* r = &project->layerSettings[k];
        if (r->color.saturationVisible != saturationEye || r->color.colorAdjustVisible != colorAdjustEye) {
            r->color.saturationVisible = saturationEye;
            r->color.colorAdjustVisible = colorAdjustEye;
            updateColorMatrix(project, r);
        }
        if (r->vignetteVisible != vignetteEye) {
            r->vignetteVisible = vignetteEye;
            generateVignetteTable(project, r);
        }
        if (r->lutVisible != lutEye) {
            r->lutVisible = lutEye;
            load3DLUT(r, nullptr, QString());
        }
    }

    // Layer -1 asks the worker for every layer.
    auto* request = new toneMappingPreviewWorker(project, all ? -1 : layer);
    request->keepPresetSelection = (preset || visibility) ? 1 : 0;
    // A change from the histogram panel gets no histogram refresh, so the finishing slot does not
    // overwrite the tool the user is dragging.
    request->refreshHistogramPanel =
        isWithin(sender(), histogramPanel) || isWithin(trueSender, histogramPanel) ? 0 : 1;
    request->trueSender = trueSender;
    request->currentLayer = layer;
    tonePreviewWorker = request;

    const bool smallPreviews = leftTabs->currentIndex() == navigatorTab || !lutBrowser->isHidden();
    if (trueSender) {
        // On the threaded path, small previews are only rendered for the base layer.
        project->smallPreviewsRequested = smallPreviews && layer == 0;
        auto* thread = new QThread();
        tonePreviewThread = thread;
        request->moveToThread(thread);
        // The quit is a direct connection, so it runs in the worker thread as soon as `finished`
        // is emitted. The main window's slot gets a queued call, because the worker lives in
        // another thread.
        connect(thread, &QThread::started, request, &toneMappingPreviewWorker::doIt);
        // The thread ends right after the render, so the finishing slot can
        // wait for it before deleting the request.
        connect(request, &toneMappingPreviewWorker::finished, thread, &QThread::quit, Qt::DirectConnection);
        connect(thread, &QThread::finished, thread, &QObject::deleteLater);
        connect(request, &toneMappingPreviewWorker::finished, this, &mainWindow::doToneMappingFinished);
        thread->start(QThread::InheritPriority);
        return;
    }

    // Without a sender every layer in use is rendered here and now.
    tonePreviewThread = nullptr;
    // Only the base layer's render may produce small previews; later layers clear the flag first.
    project->smallPreviewsRequested = smallPreviews;
    if (project->layerInUse[0])
        doPreviewToneMapping(project, &project->layerSettings[0], nullptr, false, true, false);
    for (int k = 1; k < projectLayerCount; ++k) {
        if (!project->layerInUse[k])
            continue;
        project->smallPreviewsRequested = false;
        doPreviewToneMapping(project, &project->layerSettings[k], nullptr, false, true, false);
    }
    // Finished synchronously, with `tonePreviewThread` null so nothing is waited for.
    doToneMappingFinished();
}

void mainWindow::doToneMappingFinished()
{
    callForTests(QStringLiteral("doToneMappingFinished"));
    // A null worker means the finish already ran, so a second call does nothing.
    toneMappingPreviewWorker* request = tonePreviewWorker;
    if (!request || !project)
        return;
    if (tonePreviewThread) {
        // Waits until the thread has left its event loop before the worker it ran is deleted
        // below.
        tonePreviewThread->wait();
        tonePreviewThread = nullptr;
    }

    // 1. Back from the photo before processing to the result.
    if (workspace->canvas->sourcePhotoShown) {
        // Controls are recomputed because the Result action depends on this flag.
        workspace->canvas->sourcePhotoShown = false;
        setControlsEnabled(true);
        workspace->redraw();
    }
    // 2. The histogram panel shows the rendered layer's points.
    const int recordLayer = qBound(0, request->currentLayer, projectLayerCount - 1);
    const tmSettings_t& r = project->layerSettings[recordLayer];
    // A level dragged meanwhile stays in the tool: it is replayed below.
    if (request->refreshHistogramPanel && !previewPendingHistogram) {
        histogramTool* tool = histogramPanel->histogram;
        {
            // Blocked so that setting the points does not report an edit and start another render.
            const QSignalBlocker panelBlocker(histogramPanel);
            const QSignalBlocker toolBlocker(tool);
            const QSignalBlocker areaBlocker(tool->area);
            // Black is set against the current white, then white against the new black, so each
            // call keeps the other point.
            tool->area->setPoints(0, r.blackPointValue, tool->area->whitePoint);
            tool->area->setPoints(1, tool->area->blackPoint, r.whitePointValue);
            tool->setBlackClipPercentage(r.blackClipped);
            tool->setWhiteClipPercentage(r.whiteClipped);
        }
        // The curve tool gets the same black and white points as the histogram.
        toneCurvePanel->curveTool->setWBpoints(tool->area->blackPoint, tool->area->whitePoint);
    }
    // 3, 4.
    updateHistograms();
    // The first render after a save clears the saved mark and retitles the window with the result
    // file name.
    if (resultSaved) {
        resultSaved = false;
        if (!resultFileName.isEmpty())
            updateWindowTitle(resultFileName);
    }
    // 5. A changed control no longer matches any preset.
    if (!request->keepPresetSelection)
        presetItemChanged(-2, true);
    // 6, 7.
    if (!liveToneMapping())
        QApplication::restoreOverrideCursor();
    // The busy flag drops only after the worker is deleted, and before any replay starts.
    delete request;
    tonePreviewWorker = nullptr;
    previewRenderBusy.exchange(0);
    workspace->redraw();
    // 8, 9.
    if (leftTabs->currentIndex() == navigatorTab) {
        const pyramid_t& hdr = project->hdrImage;
        if (hdr.levelCnt > 0) {
            // The navigator gets the pyramid's last level dimensions together with
            // `displayBuffers[0]` and the project width.
            const pyramidLevel_t& level = hdr.levels[hdr.levelCnt - 1];
            navigatorView->setImage(project->displayBuffers[0], level.width, level.height, project->width);
        }
        navigatorView->setRect(workspace->visibleImageRect());
    }
    // With resampling option 2 or higher and live rendering, a further redraw is scheduled 350 ms
    // later.
    if (globalOptions && globalOptions->performanceResample >= 2 && liveToneMapping())
        workspace->redrawTimer->start(350);

    // A change that came while the render ran: the panels hold its values
    // but wrote nothing; copy them and render once more.
    if (previewPending) {
        // The flags are copied and cleared before the replay because `doToneMapping` may set them
        // again. A null sender makes the replay render every layer in this thread.
        const bool all = previewPendingAll;
        const bool keepPreset = !previewPendingClearsPreset;
        QObject* sender = previewPendingSender.data();
        previewPending = false;
        previewPendingAll = false;
        previewPendingClearsPreset = false;
        previewPendingSender.clear();
        copyPanelsToRecord();
        if (previewPendingHistogram)
            copyHistogramToRecord();
        previewPendingHistogram = false;
        doToneMapping(sender, keepPreset, false, all);
    }
}

// The same panel writes that close `applySettingsToControls`, used before a replay because the
// panels wrote nothing while the render ran.
void mainWindow::copyPanelsToRecord()
{
    toneCurvePanel->getCurveData(0, true);
    toneMappingPanel->update(true);
    saturationPanel->update(true);
    colorAdjustPanel->update(true);
    vignettePanel->update(true);
    lutPanel->update(true, true);
}

// The histogram's init form pushes the record into the tool, so a level or
// clip percentage changed during a render is taken from the tool here.
void mainWindow::copyHistogramToRecord()
{
    // The current layer is checked against the layer range before the record is read.
    if (!project || project->currentLayer < 0 || project->currentLayer >= projectLayerCount)
        return;
    const tmSettings_t* r = &project->layerSettings[project->currentLayer];
    histogramTool* tool = histogramPanel->histogram;
    const histogramToolArea* area = tool->area;
    // Levels count as moved on any exact difference between the tool and the record.
    const bool levelsMoved = area->blackPoint != r->blackPointValue || area->whitePoint != r->whitePointValue;
    const auto spinMoved = [](const QDoubleSpinBox* box, double value) {
        // Tolerance is half a unit of the last shown decimal: with 2 decimals a box at 0.30
        // against a record at 0.304 differs by 0.004 < 0.005, so it has not moved.
        return box && std::abs(box->value() - value) > 0.5 * std::pow(10.0, -box->decimals());
    };
    const bool clipMoved = spinMoved(tool->blackClip, r->blackPoint) || spinMoved(tool->whiteClip, r->whitePoint);
    {
        const QSignalBlocker panelBlocker(histogramPanel);
        const QSignalBlocker toolBlocker(tool);
        // Moved levels take precedence; clip percentages are only applied when the levels match. A
        // missing spin box falls back to the record's value.
        if (levelsMoved)
            histogramPanel->apply(tool, false);
        else if (clipMoved)
            histogramPanel->clipPercentageChangedSlot(tool->blackClip ? tool->blackClip->value() : r->blackPoint,
                                                      tool->whiteClip ? tool->whiteClip->value() : r->whitePoint);
    }
    toneCurvePanel->curveTool->setWBpoints(area->blackPoint, area->whitePoint);
}

void mainWindow::doToneMappingVisibility(QObject* trueSender)
{
    // Passed as a visibility change, so the preset selection is kept.
    doToneMapping(trueSender, false, true, false);
}

void mainWindow::regeneratePresetThumb(int id)
{
    // An id with no item does nothing.
    callForTests(QStringLiteral("regeneratePresetThumb(%1)").arg(id));
    // The one-preset render stops a background run first: both use the
    // project's spare record.
    if (presetItem* item = findPresetItem(id))
        renderPresetThumbNow(item);
}

// ------------------------------------------------- halo-option rebuilding

void mainWindow::toneMappingPrepareOnOptionsChange()
{
    // Disables the controls, shows a busy cursor and a spinner, then rebuilds local contrast on a
    // worker thread running `doJustMicro`. `toneMappingPrepareOnOptionsChangeFinished` restores
    // everything when the worker reports it is finished.
    callForTests(QStringLiteral("toneMappingPrepareOnOptionsChange"));
    if (!project)
        return;
    setControlsEnabled(false);
    QApplication::setOverrideCursor(Qt::BusyCursor);
    mainImageArea* canvas = workspace->canvas;
    spinner* busy = workspace->busySpinner;
    // Centres the spinner on the canvas, e.g. a canvas 800 wide with a spinner 64 wide puts it at
    // x = 368.
    busy->move((canvas->width() - busy->width()) / 2, (canvas->height() - busy->height()) / 2);
    busy->show();
    // Events are processed so the spinner and the disabled controls paint before the work starts.
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
    project->localContrastPrepared = false;
    // The progress range is the image width, at least 1 so an empty image still gets a non-zero
    // range.
    startProgress(uint64_t(project->width > 0 ? project->width : 1), false);
    workspace->quickRepaint(false);

    preprocessThread = new QThread();
    preprocessWorker = new toneMappingPreprocessWorker(project);
    preprocessWorker->moveToThread(preprocessThread);
    connect(preprocessThread, &QThread::started, preprocessWorker, &toneMappingPreprocessWorker::doJustMicro);
    connect(preprocessWorker, &toneMappingPreprocessWorker::finished, this,
            &mainWindow::toneMappingPrepareOnOptionsChangeFinished);
    connect(preprocessWorker, &toneMappingPreprocessWorker::finished, preprocessThread, &QThread::quit,
            Qt::DirectConnection);
    connect(preprocessThread, &QThread::finished, preprocessThread, &QObject::deleteLater);
    preprocessThread->start(QThread::InheritPriority);
}

void mainWindow::toneMappingPrepareOnOptionsChangeFinished()
{
    callForTests(QStringLiteral("toneMappingPrepareOnOptionsChangeFinished"));
    if (!project)
        return;
    if (preprocessThread) {
        // The thread must have stopped before its worker is deleted below.
        preprocessThread->wait();
        preprocessThread = nullptr;
    }
    project->localContrastPrepared = true;
    project->tmBuffersReady = true;
    // The working image holds the photo again (the preparation used it).
    if (currentPhotoIndex >= 0 && currentPhotoIndex < project->photos.size()) {
        imageInfo_t* photo = &project->photos[currentPhotoIndex];
        if (!photo->isHdr && project->readFromTempFile(photo, 0, &project->image16))
            buildPyramid(&project->image16, 0);
    }
    workspace->redraw(true);
    // A null sender renders every layer synchronously.
    doToneMapping(nullptr, false, false, true);
    delete preprocessWorker;
    preprocessWorker = nullptr;
    finishProgress();
    // Pairs with the busy cursor set before the worker started.
    QApplication::restoreOverrideCursor();
    workspace->busySpinner->hide();
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
    workspace->quickRepaint(true);
    setControlsEnabled(true);
    workspace->redraw(true);
    doToneMapping(nullptr, false, false, true);
    workspace->redraw(false);
    remakePendingPlanesAfterHealing();
}

// ------------------------------------------------------ record to panels

void mainWindow::applySettingsToControls(tmSettings_t* settings, bool ignoreLocks)
{
    // Pushes a settings record into every panel with all their signals blocked, so nothing renders
    // or writes midway. Locked panels keep what they show. At the end each panel writes its values
    // into the current layer's record once, without asking for a render.
    callForTests(QStringLiteral("applySettingsToControls(%1)").arg(int(ignoreLocks)));
    if (!settings)
        return;
    // The panels write nothing while a render runs: their values reach the
    // record right after it.
    if (previewRenderBusy.load())
        previewPending = true;
    // Locks count unless `ignoreLocks` is set; a panel without a lock button counts as unlocked.
    const auto locked = [ignoreLocks](const toolBox* panel) {
        return !ignoreLocks && panel->lockButton && panel->lockButton->isChecked();
    };
    tonemappingGroup* tmp = toneMappingPanel;
    // Paired by index with `tmValues` below; both lists must keep the same order.
    slider* tmSliders[12] = {tmp->compression, tmp->gamma,       tmp->lcStrength, tmp->lcHighlights,
                             tmp->lcShadows,   tmp->lcBlackness, tmp->lcRange,    tmp->lcMicro,
                             tmp->lcDetails,   tmp->maskHighlights, tmp->maskShadows, tmp->sharpness};
    slider* adjustSliders[4] = {colorAdjustPanel->temperature, colorAdjustPanel->tint, colorAdjustPanel->hue,
                                colorAdjustPanel->balance};
    slider* vignetteSliders[4] = {vignettePanel->vigAmount, vignettePanel->vigSmoothness, vignettePanel->vigSize,
                                  vignettePanel->vigRoundness};

    // 1. No panel may report these changes.
    signalBlockers outer;
    for (QObject* o : std::initializer_list<QObject*>{toneCurvePanel, histogramPanel, toneMappingPanel,
                                                      saturationPanel, colorAdjustPanel, vignettePanel, lutPanel,
                                                      lutBrowser, layersPanel})
        outer.add(o);
    // Inner blockers cover the panels' child controls and are released before the outer ones, so
    // the layer opacity below is set while `layersPanel` is still blocked.
    signalBlockers inner;
    inner.add(toneCurvePanel->curveTool);
    for (toneCurveToolArea* area : toneCurvePanel->curveTool->areas)
        inner.add(area);
    inner.add(histogramPanel->histogram);
    inner.add(histogramPanel->histogram->area);
    for (slider* s : tmSliders)
        inner.add(s);
    inner.add(tmp->lcEnabled);
    inner.add(tmp->maskEnabled);
    inner.add(tmp->haloReduction);
    for (slider* s : adjustSliders)
        inner.add(s);
    for (slider* s : vignetteSliders)
        inner.add(s);
    inner.add(lutPanel->opacitySlider);

    // 2. Curves.
    toneCurveTool* curveTool = toneCurvePanel->curveTool;
    const toneCurve_t* curves[4] = {&settings->curveL, &settings->curveR, &settings->curveG, &settings->curveB};
    for (int c = 0; c < 4; ++c) {
        toneCurveToolArea* area = curveTool->areas[c];
        // A default curve, or one with fewer than two points, is reset to mode 0 with the spline
        // button checked.
        if (curves[c]->isDefault || curves[c]->points.size() < 2) {
            area->setMode(0);
            area->resetCurve();
            curveTool->splineButton->setChecked(true);
            curveTool->linearButton->setChecked(false);
        } else {
            area->setMode(curves[c]->type);
            curveTool->setCurvePoints(c, curves[c]->pointValues());
        }
        area->updateCurve(false);
        area->redraw(true);
    }
    // 3. Tone mapping.
    const double tmValues[12] = {settings->compression, settings->gamma,       settings->lcStrength,
                                 settings->lcHighlights, settings->lcShadows,   settings->lcBlackness,
                                 settings->lcRange,      settings->lcMicro,     settings->lcDetails,
                                 settings->maskHighlights, settings->maskShadows, settings->sharpness};
    for (int i = 0; i < 12; ++i)
        tmSliders[i]->setValue(tmValues[i]);
    tmp->lcEnabled->setChecked(settings->lcEnabled != 0);
    tmp->maskEnabled->setChecked(settings->maskEnabled != 0);
    // 4 - 6. Locked panels keep what they show.
    if (!locked(saturationPanel)) {
        saturationPanel->saturation->setValue(settings->color.saturation);
        auto values = [](const QList<selKneePoints_t*>& list) {
            QList<selKneePoints_t> v;
            for (const selKneePoints_t* k : list)
                v.append(*k);
            return v;
        };
        saturationPanel->brightnessCurve->setKneePoints(values(settings->color.brightnessSelectivePoints));
        saturationPanel->hueCurve->setKneePoints(values(settings->color.hueSelectivePoints));
        for (selectiveCurveTool* editor : {saturationPanel->brightnessCurve, saturationPanel->hueCurve})
            editor->sigmaSlider->setValue(int(10.0 * editor->area->currentSigma));
    }
    if (!locked(colorAdjustPanel)) {
        const double v[4] = {settings->color.temperature, settings->color.tint, settings->color.hue,
                             settings->color.balance};
        for (int i = 0; i < 4; ++i)
            adjustSliders[i]->setValue(v[i]);
    }
    if (!locked(vignettePanel)) {
        const double v[4] = {settings->vigAmount, settings->vigSmoothness, settings->vigSize, settings->vigRoundness};
        for (int i = 0; i < 4; ++i)
            vignetteSliders[i]->setValue(v[i]);
    }
    // 7. A locked LUT stays.
    if (locked(lutPanel)) {
        // A locked LUT keeps the file already loaded, and the record's path is set back to it.
        settings->lutFilePath = settings->lutLoadedPath;
    } else {
        lutPanel->opacitySlider->setValue(settings->lutOpacity);
        if (settings->lutFilePath.isEmpty())
            lutBrowser->selectLut(-1, QString(), false);
        else
            lutBrowser->selectLut(-2, settings->lutFilePath, false);
    }
    // 8. The curves into the current layer's record.
    curveTool->areas[0]->updateCurve(false);
    curveTool->areas[0]->redraw(true);
    toneCurvePanel->getCurveData(0, true);
    // The shown curve tab is clamped to the four channels before the mode buttons follow it.
    const int shown = qBound(0, curveTool->tabs->currentIndex(), 3);
    curveTool->updateModeButtons(shown);
    // 9. Clipping.
    histogramTool* histogram = histogramPanel->histogram;
    histogram->setClipTargets(settings->blackPoint, settings->whitePoint);
    // Auto clipping sets the histogram lock before `lockClicked` applies it.
    histogram->lock = settings->autoClipping != 0;
    histogram->lockClicked(true, false);
    // 10. Every panel into the current layer's record, no render asked.
    toneMappingPanel->update(true);
    saturationPanel->update(true);
    colorAdjustPanel->update(true);
    vignettePanel->update(true);
    lutPanel->update(true, true);
    // 11.
    inner.release();
    // The opacity is applied only when the record's layer index is in range.
    if (settings->layer >= 0 && settings->layer < projectLayerCount)
        layersPanel->setLayerOpacity(settings->layer, settings->layerOpacity);
    outer.release();
    // 12, 13.
    setToneMappingControlsEnabled();
    settings->precalculated = 1;
}

void mainWindow::presetItemChanged(int id, bool dontLoad)
{
    // Id -1 selects the default preset's item, id -2 selects nothing, and any other id selects the
    // item with that id. The record stores the id passed in, so a -1 selection stores -1 and not
    // `defaultPresetId`. With `dontLoad` set only the marks and the record change.
    callForTests(QStringLiteral("presetItemChanged(%1,%2)").arg(id).arg(int(dontLoad)));
    if (!project)
        return;
    const int layer = qBound(0, project->currentLayer, projectLayerCount - 1);
    tmSettings_t* record = &project->layerSettings[layer];
    // The preset name is tracked for the base layer only.
    if (layer == 0)
        currentPresetName.clear();
    bool chosen = false;
    QString path;
    for (presetItem* item : presetItems) {
        const bool match = (id == -1 && item->id == defaultPresetId) || (id != -1 && id != -2 && id == item->id);
        if (match) {
            // The last-used settings file is never shown as a preset name.
            if (getFileName(item->path) != QLatin1String("___last.bvsx") && layer == 0)
                currentPresetName = item->caption->text();
            path = item->path;
            record->presetId = id;
            chosen = true;
        }
        // A repolish costs a style-sheet match: only items whose mark changes.
        if (item->property("imageItemSelected").toBool() == match)
            continue;
        item->setProperty("imageItemSelected", match);
        item->update();
        item->style()->unpolish(item);
        item->style()->polish(item);
    }
    // With no match, nothing is loaded even when `dontLoad` is false.
    if (!chosen) {
        record->presetId = tmPresetIdNone;
        return;
    }
    if (dontLoad)
        return;
    loadSettingsSlot(path, true);
    // Loading the default or last-used settings adds no history entry; a preset file named "none"
    // is listed as neutral.
    if (id != defaultPresetId && id != lastUsedPresetId && id != -1) {
        const QString base = getBaseName(path);
        const QString name = base == QLatin1String("none") ? tr("neutral") : base;
        doAddToHistory(tr("Preset") + QStringLiteral(": ") + name, -1, false, false);
    }
}

// ------------------------------------------------- default settings at start

void mainWindow::loadDefaultToneMappingSettings()
{
    // Tries the last-used settings first when the option is on, then the default file, loading
    // into the base layer. A return of 0 counts as success and marks the matching preset without
    // loading it again. If both fail, the start-up failure flags are set.
    callForTests(QStringLiteral("loadDefaultToneMappingSettings"));
    if (!globalOptions || !project)
        return;
    QString& defaultFile = globalOptions->misc.defaultToneMappingSettings;
    // The reference writes the built-in file back into the options when the configured one is
    // missing.
    if (!fileExists(defaultFile))
        defaultFile = builtInDefaultPresetFile();
    tmSettings_t* base = &project->layerSettings[0];
    if (globalOptions->misc.useLastPresetAsDefault
        && loadSettings(globalOptions->userFolder + QStringLiteral("/presets/___last.bvsx"), false, base, false) == 0) {
        presetItemChanged(lastUsedPresetId, true);
        return;
    }
    if (loadSettings(defaultFile, false, base, false) == 0) {
        presetItemChanged(-1, true);
        return;
    }
    logMessage("%s: Failed to load default tone mapping settings.\n", "mainWindow");
    startupError = "Failed to load default tone mapping settings - bad installation";
    // Only the flag and message are set here; nothing else is undone.
    startupFailed = true;
}
