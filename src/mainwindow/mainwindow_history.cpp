// The History tab: entries of the tone-mapping edits, layer starts and mask
// changes, each with a copy of its layer's record and the number of the mask
// undo file; selecting an entry restores every layer in use to it. Also the
// Undo and Redo actions and the layers-mode switch and mask undo step.
#include "mainwindow/mainwindow.h"

#include <QAction>
#include <QApplication>
#include <QFile>
#include <QListWidget>
#include <QListWidgetItem>
#include <QPointF>
#include <QPointer>

#include <algorithm>

#include "app/callrecord.h"
#include "app/cmdline.h"
#include "app/globals.h"
#include "app/icons.h"
#include "app/log.h"
#include "app/settings.h"
#include "core/project.h"
#include "core/rawbuffer.h"
#include "editing/editingtools.h"
#include "editing/historyitem.h"
#include "editing/layeritem.h"
#include "editing/layerstool.h"
#include "mainwindow/docks.h"
#include "panels/histogramgroup.h"
#include "panels/saturationgroup.h"
#include "panels/tonecurvegroup.h"
#include "panels/tonepanels.h"
#include "view/brushes.h"
#include "view/mainimagearea.h"
#include "view/mainworkspace.h"
#include "view/navigator.h"
#include "view/viewmutex.h"
#include "widgets/styledmessagebox.h"
#include "workflow/projectglue.h"
#include "workflow/projectparts.h"
#include "widgets/histogramtool.h"
#include "widgets/selectivecurvetool.h"
#include "widgets/tonecurvetool.h"
#include "widgets/uimetrics.h"

namespace {

// Manages the History list, whose rows are QListWidgetItems each carrying a historyItem widget.
// doAddToHistory snapshots the affected layer's settings record into a new row and, for mask
// changes, writes the mask to a numbered undo file. Per layer, layerUndoCount holds the number of
// the mask now shown and layerUndoHighWater the highest number written. applyHistory takes, for
// each layer, the nearest row at or above the current one (else the first row below), reloads
// masks whose number differs from the count, then pushes settings to the other layers and finally
// to the current row's layer. Undo and redo only move the current row; clearHistory,
// putBackLoadedMasks and restartLoadedMaskUndo keep the numbers and rows consistent when layers
// are cleared or a project's masks return.
historyItem* entryAt(QListWidget* list, int row)
{
    QListWidgetItem* item = list->item(row);
    // Returns null for a row outside the list or one without a widget.
    return item ? static_cast<historyItem*>(list->itemWidget(item)) : nullptr;
}

void removeRow(QListWidget* list, int row)
{
    QListWidgetItem* item = list->item(row);
    if (!item)
        return;
    // The widget is detached and deleted before the row is taken out, and both are freed here.
    QWidget* w = list->itemWidget(item);
    list->removeItemWidget(item);
    delete w;
    delete list->takeItem(row);
}

void restyleRows(QListWidget* list)
{
    // Rows above the current one get -1, the current one 0 and later ones 1: with current row 2,
    // rows 0 and 1 are -1, row 2 is 0 and row 3 is 1.
    const int current = list->currentRow();
    for (int i = 0; i < list->count(); ++i) {
        if (historyItem* e = entryAt(list, i))
            e->setRowState(i < current ? -1 : (i == current ? 0 : 1));
    }
}

bool maskUndoOn()
{
    // With no options object the mask undo is on.
    return !globalOptions || globalOptions->misc.layerMaskUndo;
}

QString undoFile(processingProject* p, int layer, int n)
{
    // Layer 2's third file is named "layerUndo_2_3" under the session path.
    return p->sessionPath + QString::asprintf("layerUndo_%d_%d", layer, n);
}

// A start row without an undo file stands for an empty mask.
bool maskHoldsPaint(const pyramid_t& mask)
{
    const pyramidLevel_t& level = mask.levels[0];
    const auto* m = static_cast<const uint8_t*>(level.data);
    // A mask without level-0 data counts as holding no paint.
    const size_t n = m ? size_t(level.width) * size_t(level.height) : 0;
    return std::any_of(m, m + n, [](uint8_t v) { return v != 0; });
}

// Sets the busy cursor for a scope and restores it on every way out of that scope.
struct busyCursor_t {
    busyCursor_t() { QApplication::setOverrideCursor(Qt::BusyCursor); }
    ~busyCursor_t() { QApplication::restoreOverrideCursor(); }
};

} // namespace

void mainWindow::connectLayersPanel()
{
    layersPanel->setWorkspace(workspace);
    layersToolHost_t& h = layersPanel->host;
    // The layers panel reaches this window only through these callbacks.
    h.applySettingsToControls = [this](tmSettings_t* s) { applySettingsToControls(s, true); };
    h.renderAllLayers = [this]() { doToneMapping(nullptr, true, false, true); };
    h.selectPreset = [this](int id) { presetItemChanged(id, true); };
    h.setControlsEnabled = [this]() { setControlsEnabled(true); };
    h.addToHistory = [this](QString txt, int layer, bool start, bool mask) {
        doAddToHistory(txt, layer, start, mask);
    };
    h.clearHistory = [this](int layer) { clearHistory(layer); };
    h.addMaskUndoStep = [this]() { addMaskUndoStep(); };
    h.rightTabIndex = [this]() { return rightTabs ? rightTabs->currentIndex() : -1; };
    // The latest window's chooser; once it is gone the items ask directly.
    QPointer<mainWindow> self(this);
    layerItem::setFileChooser([self](const pathEdit::dialogRequest_t& r) {
        if (self)
            return self->askFile(r);
        pathEdit::dialogRequest_t request = r;
        return pathEdit::chooseFile(request);
    });
}

void mainWindow::updateUndoRedoActions(bool enabled)
{
    callForTests(QStringLiteral("updateUndoRedoActions(%1)").arg(int(enabled)));
    // Undo and redo are usable only with photos loaded and the second right tab shown.
    const bool usable = enabled && project && !project->photos.isEmpty() && rightTabs && rightTabs->currentIndex() == 1;
    if (!usable) {
        undoAct->setEnabled(false);
        redoAct->setEnabled(false);
        return;
    }
    const bool ready = project->tmBuffersReady;
    const int row = historyList->currentRow();
    // The healing tool's own undo list decides while it is active.
    const bool healingUndo = healingPanel && healingPanel->property("undoEnabled").toBool();
    // In healing mode the healing panel's undoEnabled property decides undo, and redo is always
    // off.
    undoAct->setEnabled(ready && (healingMode ? healingUndo : row > 0));
    redoAct->setEnabled(ready && row >= 0 && row < historyList->count() - 1 && !healingMode);
}

void mainWindow::doAddToHistory(QString txt, int _layer, bool startingPoint, bool layerMask)
{
    callForTests(QStringLiteral("doAddToHistory(%1,%2,%3,%4)")
                     .arg(txt)
                     .arg(_layer)
                     .arg(int(startingPoint))
                     .arg(int(layerMask)));
    if (!project)
        return;
    // -1 means the current layer; any other layer outside the layer count is ignored.
    const int L = _layer == -1 ? project->currentLayer : _layer;
    if (L < 0 || L >= projectLayerCount)
        return;
    // The list's signals stay blocked while rows are removed and added, and are unblocked at the
    // end.
    historyList->blockSignals(true);
    tmSettings_t* record = &project->layerSettings[L];

    // The record takes the curve editors' state.
    if (L == project->currentLayer && toneCurvePanel && toneCurvePanel->curveTool) {
        // The four curve editors' points are copied into the record; an unmodified editor leaves
        // its curve empty and marked default.
        toneCurve_t* curves[4] = {&record->curveL, &record->curveR, &record->curveG, &record->curveB};
        for (int c = 0; c < 4; ++c) {
            toneCurveToolArea* area = toneCurvePanel->curveTool->areas[c];
            if (!area)
                continue;
            curves[c]->type = area->mode;
            curves[c]->clearPoints();
            if (area->modified) {
                for (const QPointF& p : area->points)
                    curves[c]->points.append(new QPointF(p));
                curves[c]->isDefault = 0;
            } else {
                curves[c]->isDefault = 1;
            }
        }
        if (saturationPanel && saturationPanel->brightnessCurve && saturationPanel->hueCurve) {
            // Replaces the record's knee points with new copies of the editor's, deleting the old
            // ones first.
            const auto take = [](selectiveCurveTool* tool, QList<selKneePoints_t*>& out) {
                QList<selKneePoints_t> values;
                tool->area->getKneePoints(values);
                qDeleteAll(out);
                out.clear();
                for (const selKneePoints_t& k : values)
                    out.append(new selKneePoints_t(k));
            };
            take(saturationPanel->brightnessCurve, record->color.brightnessSelectivePoints);
            take(saturationPanel->hueCurve, record->color.hueSelectivePoints);
        }
    }

    // Rows emptied by removeLastFromHistory go first.
    for (int i = historyList->count() - 1; i >= 0; --i) {
        historyItem* e = entryAt(historyList, i);
        if (e && e->labelText().isEmpty())
            removeRow(historyList, i);
    }
    // The redo tail goes, but the layers' starting points stay.
    const int current = historyList->currentRow();
    // Runs only with a current row; rows after it go, except starting points: with rows 0 to 5,
    // current row 2 and a start at row 4, rows 5 and 3 are removed.
    for (int i = historyList->count() - 1; i > current && current >= 0; --i) {
        historyItem* e = entryAt(historyList, i);
        if (e && !e->startingPoint)
            removeRow(historyList, i);
    }

    auto* entry = new historyItem(txt, L, startingPoint);
    entry->settings = *record;
    if (maskUndoOn()) {
        // A layer that starts with a mask (loaded, copied) keeps it as the
        // start of its undo files; a start without paint needs no file.
        if (layerMask && startingPoint && !maskHoldsPaint(project->layerMasks[L])) {
            project->layerUndoCount[L] = 0;
        } else if (layerMask) {
            // Numbers are never reused while the project lives, so a starting
            // point's file is never overwritten by later entries.
            const int n = std::max(project->layerUndoCount[L], project->layerUndoHighWater[L]) + 1;
            project->layerUndoCount[L] = n;
            project->layerUndoHighWater[L] = n;
            // A failed write is recorded on the row, so applyHistory keeps the shown mask for it.
            entry->maskUndoSaved = dumpRawData_b1(&project->layerMasks[L], undoFile(project, L, n));
            if (!entry->maskUndoSaved)
                logMessage("doAddToHistory: mask undo file %d of layer %d not written: undo to this row keeps "
                           "the mask it finds\n",
                           n, L);
        }
        // A row without a mask change records the layer's current file number.
        entry->maskUndoIndex = project->layerUndoCount[L];
    }
    // Rows of layers above 0 are disabled outside layers mode.
    entry->setEnabled(project->layersMode || L == 0);
    auto* item = new QListWidgetItem();
    item->setSizeHint(QSize(0, int(18 * uiScale())));
    historyList->addItem(item);
    historyList->setItemWidget(item, entry);
    // The new row becomes current and the rows are restyled around it.
    historyList->setCurrentRow(historyList->count() - 1);
    restyleRows(historyList);
    updateUndoRedoActions(isEnabled());
    historyList->blockSignals(false);
}

void mainWindow::removeLastFromHistory()
{
    callForTests(QStringLiteral("removeLastFromHistory"));
    // Only blanks the last row's label; doAddToHistory removes blank rows on its next call.
    if (historyItem* e = entryAt(historyList, historyList->count() - 1))
        e->label->setText(QString());
}

void mainWindow::clearHistory(int layer)
{
    callForTests(QStringLiteral("clearHistory(%1)").arg(layer));
    logMessage("clearHistory layer=%d\n", layer);
    historyList->blockSignals(true);
    QListWidgetItem* remembered = historyList->currentItem();
    QListWidgetItem* P = nullptr;
    // -1 empties the whole list; a valid layer removes only its own rows.
    if (layer == -1) {
        while (historyList->count() > 0)
            removeRow(historyList, historyList->count() - 1);
    } else if (layer >= 0 && layer < projectLayerCount) {
        // When the current row goes, the first later row of another layer follows it.
        const int r = historyList->row(remembered);
        historyItem* current = entryAt(historyList, r);
        if (current && current->layer == layer) {
            for (int i = r + 1; i < historyList->count() && !P; ++i) {
                historyItem* e = entryAt(historyList, i);
                if (e && e->layer != layer)
                    P = historyList->item(i);
            }
        }
        for (int i = historyList->count() - 1; i >= 0; --i) {
            historyItem* e = entryAt(historyList, i);
            if (e && e->layer == layer)
                removeRow(historyList, i);
        }
    }
    if (project) {
        if (layer == -1) {
            for (int slot = 0; slot < projectLayerCount; ++slot) {
                // Each layer in use gets a fresh START row, and every layer's count returns to 0.
                if (project->layerInUse[slot])
                    doAddToHistory(tr("START"), slot, true, false);
                project->layerUndoCount[slot] = 0;
            }
            // doAddToHistory unblocks the signals on its way out, so they are blocked again.
            historyList->blockSignals(true);
        } else if (layer >= 0 && layer < projectLayerCount) {
            project->layerUndoCount[layer] = 0;
            // A removed layer's files may be written anew.
            if (!project->layerInUse[layer])
                project->layerUndoHighWater[layer] = 0;
        }
    }
    historyList->blockSignals(false);
    // With P found the restore runs for it; otherwise the last row becomes current with the
    // signals live.
    if (P) {
        historyList->setCurrentItem(P);
        applyHistory();
    } else if (historyList->count() > 0) {
        historyList->setCurrentRow(historyList->count() - 1);
    }
    logMessage("clearHistory_%d done\n", layer);
}

void mainWindow::applyHistory()
{
    callForTests(QStringLiteral("applyHistory"));
    if (!project)
        return;
    const int before = historyList->currentRow();
    skipDisabledHistoryItemsInList();
    // When skipping moved the row, that move is taken as having run the restore for the new row,
    // so nothing more is done here.
    if (historyList->currentRow() != before)
        return; // the move ran the restore for the new row
    restyleRows(historyList);
    const int current = historyList->currentRow();
    historyItem* currentEntry = entryAt(historyList, current);
    if (!currentEntry)
        return;

    // Rows L0 start, L1 start, L0 edit, L1 mask with current row 2 give layer 0 row 2 and layer 1
    // row 1; a layer with rows only below takes the first of them.
    historyItem* chosen[projectLayerCount] = {};
    for (int i = current; i >= 0; --i) {
        historyItem* e = entryAt(historyList, i);
        if (e && !chosen[e->layer])
            chosen[e->layer] = e;
    }
    for (int i = current + 1; i < historyList->count(); ++i) {
        historyItem* e = entryAt(historyList, i);
        if (e && !chosen[e->layer])
            chosen[e->layer] = e;
    }

    busyCursor_t busy;
    setUpdatesEnabled(false);
    const int C = currentEntry->layer;
    // The copy of an entry leaves the record unprepared; pushing the entry
    // into the panels rebuilt the current layer's tables from the same
    // values, so the record renders again. Left unprepared, the layer would
    // keep its last view image only until the view buffers are made anew
    // (a resize) and then stay black.
    const auto markRestored = [](tmSettings_t* record) { record->precalculated = 1; };

    if (maskUndoOn()) {
        // Only layers from 1 up are restored here, and only when their chosen row's number differs
        // from the mask shown.
        for (int i = 1; i < projectLayerCount; ++i) {
            historyItem* E = chosen[i];
            if (!project->layerInUse[i] || !E || E->maskUndoIndex == project->layerUndoCount[i])
                continue;
            pyramid_t& mask = project->layerMasks[i];
            const QString file = undoFile(project, i, E->maskUndoIndex);
            // A row whose mask cannot be read back keeps what the layer shows
            // rather than lose it; only a merge's drop stands for the empty mask.
            if (E->maskUndoIndex > 0 && !E->maskDroppedByMerge) {
                if (!E->maskUndoSaved) {
                    logMessage("applyHistory: mask undo file %d of layer %d was never written: the mask is kept\n",
                               E->maskUndoIndex, i);
                    continue;
                }
                if (!importRawData_b1(&mask, file)) {
                    logMessage("applyHistory: cannot read mask undo file %d of layer %d: the mask is kept\n",
                               E->maskUndoIndex, i);
                    continue;
                }
                // After a reload, the levels above 0 are rebuilt from level 0.
                if (pyramidTotalLevels(&mask) > 1)
                    buildPyramid(&mask, 0);
            } else {
                clearPyramid(&mask, false);
            }
            {
                // The layer is re-rendered while the view lock is held.
                viewLock lock;
                workspace->canvas->render(false, true, i);
            }
            layersPanel->updateThumbnails(true);
            // The count follows the row, so moving back to the same row does not reload it.
            project->layerUndoCount[i] = E->maskUndoIndex;
        }
    }

    // Other layers come first, each selected in the panel before its settings reach the controls;
    // the current row's layer goes last so the controls end up showing it.
    for (int i = 0; i < projectLayerCount; ++i) {
        historyItem* E = chosen[i];
        if (i == C || !E || !project->layerInUse[i])
            continue;
        layersPanel->itemChanged(i, true, true);
        project->copyTmSettings(&project->layerSettings[i], &E->settings);
        project->layerSettings[i].presetId = E->settings.presetId;
        project->layerSettings[i].layerOpacity = E->settings.layerOpacity;
        tmSettings_t pushed = E->settings;
        // The controls receive a copy without a LUT path, and the entry keeps its own.
        pushed.lutLoadedPath.clear();
        applySettingsToControls(&pushed, true);
        markRestored(&project->layerSettings[i]);
    }

    if (C >= 0 && C < projectLayerCount && project->layerInUse[C]) {
        layersPanel->itemChanged(C, true, true);
        tmSettings_t* rec = &project->layerSettings[C];
        project->copyTmSettings(rec, &currentEntry->settings);
        rec->presetId = currentEntry->settings.presetId;
        rec->layerOpacity = currentEntry->settings.layerOpacity;
        // With automatic clipping the black and white points return to 0 and 1.
        if (rec->autoClipping) {
            rec->blackPointValue = 0.0;
            rec->whitePointValue = 1.0;
        }
        for (toolBox* panel : {static_cast<toolBox*>(saturationPanel), static_cast<toolBox*>(colorAdjustPanel),
                               static_cast<toolBox*>(vignettePanel)}) {
            // Each visibility button is checked and given its visible icon with its signals
            // blocked.
            if (panel && panel->visibilityButton) {
                const QSignalBlocker block(panel->visibilityButton);
                panel->visibilityButton->setChecked(true);
                panel->visibilityButton->setIcon(panel->visibleIcon);
            }
        }
        currentEntry->settings.lutLoadedPath.clear();
        applySettingsToControls(&currentEntry->settings, true);
        markRestored(rec);
        doToneMapping(nullptr, false, false, true);
        {
            // The histogram is updated with its signals blocked, and its points are then sent once
            // through the emit below.
            const QSignalBlocker block(histogramPanel);
            histogramPanel->update(false);
        }
        if (histogramPanel->histogram && histogramPanel->histogram->area)
            emit histogramPanel->histogramPointsMovedWithData(histogramPanel->histogram->area->blackPoint,
                                                              histogramPanel->histogram->area->whitePoint);
        presetItemChanged(rec->presetId, true);
    }

    setUpdatesEnabled(true);
    updateUndoRedoActions(isEnabled());
    // One locked panel is enough to invalidate the presets once.
    for (toolBox* panel : {static_cast<toolBox*>(saturationPanel), static_cast<toolBox*>(colorAdjustPanel),
                           static_cast<toolBox*>(vignettePanel)}) {
        if (panel && panel->isLocked()) {
            invalidatePresets(true, false);
            break;
        }
    }
}

void mainWindow::skipDisabledHistoryItemsInList()
{
    QListWidgetItem* item = historyList->currentItem();
    if (!item)
        return;
    // WA_ForceDisabled is set by a widget's own setEnabled(false), so a row disabled only through
    // its parent does not count.
    QWidget* w = historyList->itemWidget(item);
    // A row's own state counts, not the list's.
    if (!w || !w->testAttribute(Qt::WA_ForceDisabled))
        return;
    // Moves to the first enabled row below; with none the current row stays.
    for (int i = historyList->currentRow() + 1; i < historyList->count(); ++i) {
        QWidget* next = historyList->itemWidget(historyList->item(i));
        if (next && !next->testAttribute(Qt::WA_ForceDisabled)) {
            historyList->setCurrentRow(i);
            return;
        }
    }
}

void mainWindow::undo()
{
    callForTests(QStringLiteral("undo"));
    // In healing mode undo goes to the healing panel, and redo does nothing.
    if (healingMode) {
        healingPanel->undo();
        return;
    }
    const int row = historyList->currentRow();
    if (row > 0)
        historyList->setCurrentRow(row - 1);
}

void mainWindow::redo()
{
    callForTests(QStringLiteral("redo"));
    if (healingMode)
        return;
    const int row = historyList->currentRow();
    if (row >= 0 && row < historyList->count() - 1)
        historyList->setCurrentRow(row + 1);
}

void mainWindow::toggleLayersMode()
{
    callForTests(QStringLiteral("toggleLayersMode"));
    if (!project)
        return;
    // The base layer is selected before the mode flips.
    layersPanel->itemChanged(0);
    project->layersMode = !project->layersMode;
    if (project->layersMode) {
        layersPanel->updateThumbnails();
        layersPanel->unfold();
    }
    setHistoryRowsEnabled();
    setControlsEnabled(true);
    skipDisabledHistoryItems();
    if (leftTabs && leftTabs->currentWidget() == navigatorPage)
        navigatorView->setRect(workspace->visibleImageRect());
    mainImageArea* c = workspace->canvas;
    // The gradient button shows only for brush kind 3 in layers mode on a layer above 0 with a
    // gradient midpoint set.
    c->applyGradientButton->setVisible(c->layerBrush->paintKind == 3 && project->layersMode &&
                                       project->currentLayer > 0 && c->gradientMidPos >= 0.0);
}

void mainWindow::setHistoryRowsEnabled()
{
    for (int i = 0; i < historyList->count(); ++i) {
        if (historyItem* e = entryAt(historyList, i))
            e->setEnabled(project->layersMode || e->layer == 0);
    }
}

void mainWindow::regenerateLayersThumbs()
{
    callForTests(QStringLiteral("regenerateLayersThumbs"));
    layersPanel->updateThumbnails(true);
}

void mainWindow::addMaskUndoStep()
{
    callForTests(QStringLiteral("addMaskUndoStep"));
    if (!project)
        return;
    const int cur = project->currentLayer;
    doAddToHistory(tr("Layer #%1 mask modified").arg(cur), cur, false, true);
}

void mainWindow::startLoadedLayer(int layer, double opacity)
{
    // Only layers from 1 up that are in use can start from a loaded mask.
    if (!project || layer < 1 || layer >= projectLayerCount || !project->layerInUse[layer])
        return;
    layersPanel->setLayerOpacity(layer, opacity);
    project->layersMode = true;
    layersPanel->itemChanged(layer, true, true);
    // The layer starts with the mask the project brought.
    doAddToHistory(tr("START"), layer, true, true);
    setHistoryRowsEnabled();
}

void mainWindow::putBackLoadedMasks()
{
    const char* fn = "putBackLoadedMasks";
    if (!project)
        return;
    // A merge clears the masks and takes their undo files: a start row whose
    // file is gone now stands for the empty mask.
    for (int i = 0; i < historyList->count(); ++i) {
        historyItem* e = entryAt(historyList, i);
        if (e && e->startingPoint && e->maskUndoIndex > 0
            && !QFile::exists(undoFile(project, e->layer, e->maskUndoIndex)))
            e->maskDroppedByMerge = true;
    }
    projectWindowParts* parts = projectFileState()->parts.get();
    if (!parts || !parts->holdsLoadedMasks())
        return;
    const int w = parts->loadedMaskWidth, h = parts->loadedMaskHeight;
    // Masks saved at another size are reported and dropped instead of copied.
    if (project->width != w || project->height != h) {
        reportLoadedMasksNotRestored();
        return;
    }
    const size_t size = size_t(w) * size_t(h);
    for (int layer = 1; layer < projectLayerCount && layer < projectLayerSlots; ++layer) {
        const std::vector<uint8_t>& kept = parts->loadedMasks[layer];
        pyramid_t& mask = project->layerMasks[layer];
        // A layer is skipped when its kept mask has the wrong size, it is not in use, or its level
        // 0 is missing or too small.
        if (kept.size() != size || !project->layerInUse[layer] || !mask.levels[0].data
            || mask.levels[0].pixelCount < size)
            continue;
        std::copy(kept.begin(), kept.end(), static_cast<uint8_t*>(mask.levels[0].data));
        if (pyramidTotalLevels(&mask) > 1)
            buildPyramid(&mask, 0);
        if (maskUndoOn())
            restartLoadedMaskUndo(layer);
    }
    logMessage("%s: layer masks of the loaded project restored\n", fn);
    parts->dropLoadedMasks();
    layersPanel->updateThumbnails(true);
}

// The layer's start row holds the mask put back after the merge: its undo
// file is written anew (the merge took it), or made when the layer started
// empty because the photos came at another size than the saved one.
void mainWindow::restartLoadedMaskUndo(int layer)
{
    historyItem* start = nullptr;
    for (int i = 0; i < historyList->count() && !start; ++i) {
        historyItem* e = entryAt(historyList, i);
        if (e && e->layer == layer && e->startingPoint)
            start = e;
    }
    if (!start)
        return;
    // A start row with a file keeps its number and has that file written anew; a start row at 0
    // gets a new number only when the mask holds paint.
    const int before = start->maskUndoIndex;
    int n = before;
    if (n == 0) {
        if (!maskHoldsPaint(project->layerMasks[layer]))
            return;
        n = std::max(project->layerUndoCount[layer], project->layerUndoHighWater[layer]) + 1;
        project->layerUndoHighWater[layer] = n;
    }
    const bool saved = dumpRawData_b1(&project->layerMasks[layer], undoFile(project, layer, n));
    if (!saved)
        logMessage("putBackLoadedMasks: mask undo file %d of layer %d not written: undo to its start keeps the "
                   "mask it finds\n",
                   n, layer);
    // The rows that stood for the loaded mask stand for it again.
    for (int i = 0; i < historyList->count(); ++i) {
        historyItem* e = entryAt(historyList, i);
        // With an old number above 0 only the start row changes; with 0, every row of the layer
        // still at 0 takes the new number.
        if (e && e->layer == layer && e->maskUndoIndex == before && (e == start || before == 0)) {
            e->maskUndoIndex = n;
            e->maskUndoSaved = saved;
            e->maskDroppedByMerge = false;
        }
    }
    project->layerUndoCount[layer] = n;
}

// The merge gave another size than the project was saved with: the loaded
// masks do not fit. Each layer is logged and the user is told which layers
// show no mask and why. The copies go: the merge's crop is the photos' for
// the rest of the session, so only the file, unchanged until a save, can
// give the masks back.
void mainWindow::reportLoadedMasksNotRestored()
{
    const char* fn = "putBackLoadedMasks";
    projectWindowParts* parts = projectFileState()->parts.get();
    // Reached only from putBackLoadedMasks after it checked that masks are held.
    const int w = parts->loadedMaskWidth, h = parts->loadedMaskHeight;
    QStringList lost;
    for (int layer = 1; layer < projectLayerCount && layer < projectLayerSlots; ++layer) {
        const std::vector<uint8_t>& kept = parts->loadedMasks[layer];
        if (kept.empty())
            continue;
        const QString name = parts->layerName(layer);
        logMessage("%s: layer %d (%s): saved mask not restored: merged image %dx%d, project saved at %dx%d\n", fn,
                   layer, name.toUtf8().constData(), project->width, project->height, w, h);
        // Only masks with painted pixels are named to the user, quoted when they have a name and
        // by layer number otherwise.
        if (std::any_of(kept.begin(), kept.end(), [](uint8_t v) { return v != 0; }))
            lost.append(name.isEmpty() ? QString::number(layer) : QStringLiteral("\"%1\"").arg(name));
    }
    logMessage("%s: merged image %dx%d, project saved at %dx%d: layer masks dropped\n", fn, project->width,
               project->height, w, h);
    // The flag records that the masks were dropped for this session.
    loadedMasksDropped = true;
    parts->dropLoadedMasks();
    if (lost.isEmpty())
        return;
    const QString text =
        tr("The merged image is %1x%2 pixels, the project was saved at %3x%4: other alignment, crop or lens "
           "correction options were chosen. These layers lose their masks: %5. The project file keeps them "
           "unless you save it: open it again and generate the HDR image with the options it was saved with to "
           "keep the masks.")
            .arg(project->width)
            .arg(project->height)
            .arg(w)
            .arg(h)
            .arg(lost.join(QStringLiteral(", ")));
    // Unattended runs never wait on a box.
    if (project->batchActive) {
        addToBatchLog(3, text);
    } else if (commandLineParams.autoProcess) {
        warnOnStderr(text);
    } else {
        styledMessageBox box(this, styledMessageBox::Warning, text, styledMessageBox::Ok);
        box.exec();
    }
}

void mainWindow::resetLayersForNewProject()
{
    if (!project || !layersPanel)
        return;
    mainImageArea* c = workspace->canvas;
    // A pending gradient, stroke or fill is ended before the layers panel returns to the base
    // layer and the project leaves layers mode; each layer's history is then cleared from 1 up.
    c->finishGradient(false, -1);
    c->maskStrokeActive = false;
    c->fillPending = false;
    layersPanel->itemChanged(0, true, true);
    layersPanel->syncWithProject();
    project->layersMode = false;
    for (int layer = 1; layer < projectLayerCount; ++layer)
        clearHistory(layer);
}
