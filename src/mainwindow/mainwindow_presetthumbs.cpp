// The preset thumbnails: the background run that renders every preset on
// the current image, the one-preset render, the placeholders shown without
// an image, and the default preset's new settings after "Set as default".
#include "mainwindow/mainwindow.h"

#include <QPushButton>
#include <QThread>

#include "app/globals.h"
#include "app/log.h"
#include "app/paths.h"
#include "core/project.h"
#include "app/workerwait.h"
#include "panels/lutpanels.h"
#include "panels/tonepanels.h"
#include "presets/presetlibrary.h"
#include "presets/presetthumbworker.h"
#include "presets/ui/presetitem.h"
#include "widgets/selectivecurvetool.h"
#include "widgets/smallwidgets.h"
#include "widgets/tonecurvetool.h"

namespace {

// A panel without a padlock is never locked.
bool panelLocked(const toolBox* panel)
{
    // A lock widget that is a myLockButton reports its own lock state; any other button counts as
    // locked when it is checked.
    if (!panel || !panel->lockButton)
        return false;
    if (auto* lock = qobject_cast<const myLockButton*>(panel->lockButton))
        return lock->isLocked();
    return panel->lockButton->isChecked();
}

// Compares a value list with a pointer list in order, by x, y and sigma; two empty lists are
// equal.
bool sameKnees(const QList<selKneePoints_t>& a, const QList<selKneePoints_t*>& b)
{
    if (a.size() != b.size())
        return false;
    for (int i = 0; i < a.size(); ++i) {
        if (a[i].x != b[i]->x || a[i].y != b[i]->y || a[i].sigma != b[i]->sigma)
            return false;
    }
    return true;
}

// Replaces target's entries with fresh copies of the editor's knee points only when they differ,
// so unchanged curves keep their existing objects. The old entries are released through
// freeKneePoints before the new ones are appended.
void takeKnees(const selectiveCurveTool* editor, QList<selKneePoints_t*>& target)
{
    if (!editor || !editor->area)
        return;
    QList<selKneePoints_t> points;
    editor->area->getKneePoints(points);
    if (sameKnees(points, target))
        return;
    freeKneePoints(target);
    for (const selKneePoints_t& p : points)
        target.append(new selKneePoints_t(p));
}

} // namespace

// Pulls the curves as they stand in the editors into settings, so a copy taken next carries edits
// not yet stored. The saturation panel's selective curves are taken even when the tone curve panel
// or its tool is missing, since the early return comes after them.
void mainWindow::syncCurvesToSettings(tmSettings_t* settings)
{
    if (!settings)
        return;
    if (saturationPanel) {
        takeKnees(saturationPanel->hueCurve, settings->color.hueSelectivePoints);
        takeKnees(saturationPanel->brightnessCurve, settings->color.brightnessSelectivePoints);
    }
    if (!toneCurvePanel || !toneCurvePanel->curveTool)
        return;
    // The order L, R, G, B follows the editor's areas, index 0 to 3.
    toneCurve_t* curves[4] = {&settings->curveL, &settings->curveR, &settings->curveG, &settings->curveB};
    for (int i = 0; i < 4; ++i) {
        const toneCurveToolArea* area = toneCurvePanel->curveTool->areas[i];
        if (!area)
            continue;
        QList<QPointF> points;
        area->getPoints(points);
        // The mode is stored even when the points are unchanged.
        curves[i]->type = area->mode;
        if (points == curves[i]->pointValues())
            continue;
        curves[i]->clearPoints();
        for (const QPointF& p : points)
            curves[i]->points.append(new QPointF(p));
        // Default only for exactly the two points (0,0) and (1,1); a curve of (0,0), (0.5,0.5),
        // (1,1) draws the same line but counts as not default.
        curves[i]->isDefault = points == QList<QPointF>({QPointF(0.0, 0.0), QPointF(1.0, 1.0)}) ? 1 : 0;
    }
}

namespace {

// Builds the worker's input as copies, so the worker never reads items the GUI may change
// meanwhile. An onlyId of -1 queues every item; any other id queues only the matching item. Lock
// states and the base settings come from layer 0.
presetThumbSnapshot_t takeSnapshot(mainWindow* w, int onlyId)
{
    presetThumbSnapshot_t snapshot;
    // The items in view first.
    for (int pass = 0; pass < 2; ++pass) {
        for (presetItem* item : w->presetItems) {
            // Pass 0 takes the shown items and pass 1 the hidden ones, so each item is queued
            // exactly once.
            if (item->isHidden() != (pass == 1) || (onlyId != -1 && item->id != onlyId))
                continue;
            presetThumbJob_t job;
            job.id = item->id;
            copyTmSettings(&job.settings, &item->settings);
            snapshot.jobs.push_back(std::move(job));
        }
    }
    snapshot.saturationLocked = panelLocked(w->saturationPanel);
    snapshot.colorAdjustLocked = panelLocked(w->colorAdjustPanel);
    snapshot.vignetteLocked = panelLocked(w->vignettePanel);
    snapshot.lutLocked = panelLocked(w->lutPanel);
    if (w->project)
        copyTmSettings(&snapshot.base, &w->project->layerSettings[0]);
    return snapshot;
}

// The placeholder size: the smallest preview level once photos are there.
QSize thumbSize(const processingProject* project)
{
    // Without photos or pyramid levels, or with a level of zero size, the fixed placeholder size
    // is used.
    if (!project || project->photos.isEmpty() || project->hdrImage.levelCnt <= 0)
        return QSize(presetPlaceholderWidth, presetPlaceholderHeight);
    const pyramidLevel_t& level = project->hdrImage.levels[project->hdrImage.levelCnt - 1];
    if (level.width <= 0 || level.height <= 0)
        return QSize(presetPlaceholderWidth, presetPlaceholderHeight);
    return QSize(level.width, level.height);
}

} // namespace

// Returns whether a run was going, so a caller can start it again. The wait ends once
// generatePresetThumbsFinished has cleared presetWorker after the worker's queued finished signal.
bool mainWindow::stopPresetThumbs()
{
    if (!presetWorker)
        return false;
    presetWorker->requestStop();
    waitForWorker("presetThumbWorker", [this]() { return presetWorker != nullptr; });
    return true;
}

// Tears down without going through the finished slot: it waits for the thread directly and deletes
// the worker. The thread object is released by its own deleteLater.
void mainWindow::endPresetThumbs()
{
    if (!presetWorker)
        return;
    presetWorker->requestStop();
    if (presetThread)
        presetThread->wait();
    delete presetWorker;
    presetWorker = nullptr;
    presetThread = nullptr;
}

// Any running pass is stopped first. With onlyIfMissing, nothing more happens when every item
// already has a thumbnail. Otherwise a background run starts, or, when one can't start, every item
// gets a placeholder.
void mainWindow::invalidatePresets(bool getThumbs, bool onlyIfMissing)
{
    callForTests(QStringLiteral("invalidatePresets(%1,%2)").arg(int(getThumbs)).arg(int(onlyIfMissing)));
    stopPresetThumbs();
    logMessage("invalidatePresets\n");
    if (onlyIfMissing) {
        bool missing = false;
        for (const presetItem* item : presetItems)
            missing = missing || !item->hasThumbnail;
        if (!missing)
            return;
    }
    if (!project)
        return;
    // The snapshot's base is layer 0, so that layer receives the editors' curves first.
    syncCurvesToSettings(&project->layerSettings[0]);
    // A run starts only with tone-mapping buffers ready and no global stop requested; in any other
    // case the placeholders are set.
    if (getThumbs && project->tmBuffersReady && !stopWorkersRequested.load()) {
        presetThread = new QThread();
        presetWorker = new presetThumbWorker(project, takeSnapshot(this, -1));
        presetWorker->moveToThread(presetThread);
        connect(presetThread, &QThread::started, presetWorker, qOverload<>(&presetThumbWorker::generateThumbs));
        // Direct: the thread ends as soon as the run does, whatever the GUI thread is doing.
        connect(presetWorker, &presetThumbWorker::finished, presetThread, &QThread::quit, Qt::DirectConnection);
        // The thread deletes itself; its pointer is cleared in generatePresetThumbsFinished.
        connect(presetThread, &QThread::finished, presetThread, &QObject::deleteLater);
        // Queued, so the item updates run on the GUI thread.
        connect(presetWorker, &presetThumbWorker::finished, this, &mainWindow::generatePresetThumbsFinished,
                Qt::QueuedConnection);
        connect(presetWorker, &presetThumbWorker::finishedSingle, this, &mainWindow::presetThumbReady,
                Qt::QueuedConnection);
        presetThread->start(QThread::InheritPriority);
        return;
    }
    const QSize size = thumbSize(project);
    const bool updates = updatesEnabled();
    // Updates are off while every thumbnail is replaced, then set back to their earlier state
    // rather than forced on.
    setUpdatesEnabled(false);
    for (presetItem* item : presetItems)
        item->setThumbnail(nullptr, size.width(), size.height());
    setUpdatesEnabled(updates);
    repaint();
    logMessage("invalidatePresets - done (not thd), %dx%d\n", size.width(), size.height());
}

// Returns at once if endPresetThumbs already tore the run down. Clearing presetWorker here is what
// releases the wait in stopPresetThumbs.
void mainWindow::generatePresetThumbsFinished()
{
    if (!presetWorker)
        return;
    if (presetThread)
        presetThread->wait();
    delete presetWorker;
    presetWorker = nullptr;
    presetThread = nullptr;
    logMessage("invalidatePresets - done (thd)\n");
}

void mainWindow::presetThumbReady(int id, QImage image)
{
    presetItem* item = findPresetItem(id);
    if (!item)
        return;
    item->renderedImage = image;
    generatePresetThumbsFinishedSingle(item);
}

void mainWindow::generatePresetThumbsFinishedSingle(presetItem* item)
{
    if (item)
        item->setThumbnail(&item->renderedImage, 0, 0);
}

// Runs a worker for this one item synchronously on the GUI thread; the lambda keeps its image. The
// worker is destroyed at the end of the block. If a background pass had to be stopped, a full pass
// is started again, which renders every item, this one included.
void mainWindow::renderPresetThumbNow(presetItem* item)
{
    if (!item || !project)
        return;
    const bool wasRunning = stopPresetThumbs();
    {
        presetThumbWorker worker(project, takeSnapshot(this, item->id));
        connect(&worker, &presetThumbWorker::finishedSingle, this,
                [item](int, QImage image) { item->renderedImage = image; });
        worker.generateThumbs(item->id);
    }
    const QSize size = thumbSize(project);
    // A placeholder appears when there are no photos or the render produced no image.
    if (project->photos.isEmpty() || item->renderedImage.isNull())
        item->setThumbnail(nullptr, size.width(), size.height());
    else
        item->setThumbnail(&item->renderedImage, 0, 0);
    if (wasRunning)
        invalidatePresets(true, false);
}

// With fromId of -1, the built-in default file is loaded into the controls; any other id applies
// that preset. The current layer's settings then become the default item's settings, path and
// tooltip, and its thumbnail is rendered at once.
void mainWindow::regenerateDefaultPresetThumb(int fromId)
{
    if (!project)
        return;
    if (fromId == -1)
        loadSettingsSlot(builtInDefaultPresetFile(), true);
    else
        presetItemChanged(fromId, false);
    const presetItem* chosen = fromId == -1 ? nullptr : findPresetItem(fromId);
    // The built-in file's path is used when fromId is -1 or the chosen preset has no path.
    const QString path = chosen && !chosen->path.isEmpty() ? chosen->path : builtInDefaultPresetFile();
    presetItem* item = findPresetItem(presetDefaultId);
    if (!item)
        return;
    // The layer index is clamped to 0 to projectLayerCount - 1; a currentLayer of -1 gives layer
    // 0.
    tmSettings_t* record = &project->layerSettings[qBound(0, project->currentLayer, projectLayerCount - 1)];
    syncCurvesToSettings(record);
    copyTmSettings(&item->settings, record);
    item->path = path;
    item->thumbnailLabel->setToolTip(path);
    renderPresetThumbNow(item);
    presetItemChanged(presetDefaultId, true);
    presetScrollArea->ensureWidgetVisible(item, 50, 50);
}
