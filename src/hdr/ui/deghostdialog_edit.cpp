// Mask editing in the ghost-removal dialog: the selected entry and what it
// paints, tools and brush size, the overlay, what a finished stroke does,
// undo and redo, reset, the base photo and the pointer information.
#include "hdr/ui/deghostdialog.h"

#include <QComboBox>
#include <QFile>
#include <QLabel>
#include <QPushButton>

#include <cstring>
#include <memory>

#include "app/textutil.h"
#include "core/project.h"
#include "core/rawbuffer.h"
#include "hdr/deghost.h"
#include "hdr/ghostmask.h"
#include "hdr/ui/ghostremovalview.h"
#include "widgets/colorpicker.h"
#include "widgets/imageitem.h"
#include "widgets/slider.h"
#include "widgets/smallwidgets.h"
#include "widgets/styledmessagebox.h"

namespace {

// Mask code painted for a photo: id % 200 + 1, so it lies from 1 to 200 and is never 0, the
// eraser's value; id 7 gives 8, and ids 200 apart, such as 7 and 207, give the same code.
int codeOf(int id)
{
    return id % 200 + 1;
}

bool isPhotoItem(const imageItem* item)
{
    return item->photoId != eraserItemId && item->photoId != automaticItemId;
}

} // namespace

// Selects the entry whose photoId equals id and deselects all others, then sets what the view
// paints: the automatic code, 0 for the eraser, or the photo's code from codeOf.
void manualDeghost::itemChanged(int id)
{
    for (imageItem* item : items) {
        const bool m = item->photoId == id;
        // Choosing the entry that is already selected stops the walk here, so nothing after it,
        // the paint value included, is touched.
        if (m && item->property("imageItemSelected").toBool())
            return;
        item->setProperty("imageItemSelected", m);
        if (m)
            item->refreshSelection();
        item->selectAction->setChecked(m);
        repolish(item);
        if (!m)
            continue;
        ghostRemovalArea* area = workspace->area;
        if (id == automaticItemId) {
            area->paintValue = ghostAutomaticCode;
        } else if (id == eraserItemId) {
            area->paintValue = 0;
        } else {
            area->paintValue = uint8_t(codeOf(id));
            // In input-photo mode the shown photo follows the chosen entry; quiet is false, so the
            // combo's change signal is emitted.
            if (inputPhotoButton->isChecked() && project != nullptr)
                selectInputPhotoEntry(project->getImageInfoIdx(id), false);
        }
    }
}

void manualDeghost::setEraser() { itemChanged(eraserItemId); }
void manualDeghost::setAutomatic() { itemChanged(automaticItemId); }

// i counts photo entries in list order, past the eraser and automatic entries at places 0 and 1;
// initialize lists photos by ascending EV, so i = 0 picks items[2], the lowest-EV photo.
void manualDeghost::setItem(int i)
{
    if (project == nullptr || i < 0 || i >= project->photos.size() || i + 2 >= items.size())
        return;
    itemChanged(items.at(i + 2)->photoId);
}

int manualDeghost::selectedPhotoIndex() const
{
    if (project == nullptr)
        return -1;
    for (const imageItem* item : items)
        if (isPhotoItem(item) && item->property("imageItemSelected").toBool())
            return project->getImageInfoIdx(item->photoId);
    return -1;
}

void manualDeghost::selectInputPhotoEntry(int photoIndex, bool quiet)
{
    const int entry = inputPhotoCombo->findData(photoIndex);
    if (entry < 0)
        return;
    // blockSignals returns the earlier state, which is put back afterwards so an outer blocker
    // stays in force; when not quiet nothing is blocked.
    const bool blocked = quiet && inputPhotoCombo->blockSignals(true);
    inputPhotoCombo->setCurrentIndex(entry);
    if (quiet)
        inputPhotoCombo->blockSignals(blocked);
}

void manualDeghost::toolChanged()
{
    if (project == nullptr || project->batchActive)
        return;
    ghostRemovalArea* area = workspace->area;
    // The radius is worked out from the slider value and the preview's width and height; the
    // slider is enabled only while the brush is chosen.
    area->brushRadius = ghostBrushRadius(int(brushSizeSlider->value()), project->previewWidth, project->previewHeight);
    area->updateBrushCursor();
    brushSizeSlider->setEnabled(brushButton->isChecked());
    area->tool = bucketButton->isChecked() ? 2 : 1;
}

// The button is checked before toolChanged so that it reads the new tool; the cursor is set
// afterwards.
void manualDeghost::setBrush()
{
    brushButton->setChecked(true);
    toolChanged();
    workspace->area->setCursor(workspace->area->brushCursor);
}

void manualDeghost::setBucket()
{
    bucketButton->setChecked(true);
    toolChanged();
    workspace->area->setCursor(workspace->area->bucketCursor);
}

void manualDeghost::incBrushSize()
{
    if (brushSizeSlider->isEnabled())
        brushSizeSlider->setValue(brushSizeSlider->value() + 1);
}

void manualDeghost::decBrushSize()
{
    if (brushSizeSlider->isEnabled())
        brushSizeSlider->setValue(brushSizeSlider->value() - 1);
}

void manualDeghost::hideMaskToggle()
{
    workspace->area->alwaysShowMask = !hideAutomaticallyCheck->isChecked();
    workspace->area->render(true);
    workspace->area->repaint();
}

void manualDeghost::handImagesToView()
{
    // The view holds copies of the descriptors: their level flags follow ours.
    copyPyramid(&workspace->area->image, &previewImage);
    copyPyramid(&workspace->area->overlay, &maskOverlay);
}

void manualDeghost::updateMask()
{
    if (!editable())
        return;
    const uint8_t* m = mask();
    const int n = maskSize();
    if (m == nullptr || maskOverlay.levels[0].data == nullptr)
        return;
    // The colours change only with an opening, which clears the record.
    if (overlayMask.size() != size_t(n) || std::memcmp(overlayMask.data(), m, size_t(n)) != 0) {
        // The overlay is recoloured only when the mask differs from the copy taken at the last
        // recolour; a repeat call with an unchanged mask just hands over the pyramids and
        // repaints.
        colorGhostOverlay(m, size_t(n), maskColors, static_cast<uint8_t*>(maskOverlay.levels[0].data));
        buildPyramid(&maskOverlay, 0);
        overlayMask.assign(m, m + n);
    }
    handImagesToView();
    workspace->area->imageShown = true;
    workspace->area->render(true);
    workspace->area->repaint();
    workspace->targetScrollX = workspace->hScrollBar->value();
    workspace->targetScrollY = workspace->vScrollBar->value();
}

void manualDeghost::regeneratePreviewMaybe()
{
    // A signal from the workspace counts as a hand edit, one from the smoothness slider or the
    // repair box as an option change, and any other sender as neither.
    const QObject* s = sender();
    editOrigin origin = editOrigin::other;
    if (s == workspace)
        origin = editOrigin::workspace;
    else if (s == smoothnessSlider || s == repairCheck)
        origin = editOrigin::option;
    regeneratePreviewAfter(origin);
}

void manualDeghost::regeneratePreviewAfter(editOrigin origin)
{
    if (!editable())
        return;
    // After a hand edit the base combo goes back to entry 0, Undefined, with its signals blocked
    // so baseChanged does not run and replace the mask with an automatic one.
    if (origin == editOrigin::workspace) {
        maskEditedByHand = true;
        const QSignalBlocker b(baseCombo);
        baseCombo->setCurrentIndex(0);
    }
    if (workspace->area->paintValue == ghostAutomaticCode) {
        auto worker = std::make_unique<deghostWorker>(project, int(smoothnessSlider->value()));
        worker->chooseRegionPhoto(0);
        updateMask();
    }
    // An option change outside after mode checks After and renders once, through modeChangedBy; in
    // after mode any origin reruns the merge.
    if (!afterButton->isChecked() && origin == editOrigin::option) {
        // The mode change renders the preview itself.
        afterButton->setChecked(true);
        modeChangedBy(false);
    } else if (afterButton->isChecked()) {
        regeneratePreview();
    }
    // Only option changes skip the undo step; resets, loads, base changes and automatic masks all
    // record one.
    if (origin != editOrigin::option)
        addUndoStep();
}

// Step files are numbered from 1 and ghostMaskUndoCount is the current one. A new step n deletes
// files n, n+1 and on up to the first missing one, dropping the redo steps, then writes the mask
// as file n. Example: at step 3 one undo gives 2; the next edit makes n = 3 and overwrites file 3.
// Undo is enabled only from 2 on.
void manualDeghost::addUndoStep()
{
    if (project == nullptr)
        return;
    const int n = project->ghostMaskUndoCount + 1;
    project->ghostMaskUndoCount = n;
    for (int k = n; QFile::exists(undoFilePath(k)); ++k)
        QFile::remove(undoFilePath(k));
    dumpRawData_b1(&project->ghostMask, undoFilePath(n));
    undoButton->setEnabled(n > 1);
    redoButton->setEnabled(false);
}

void manualDeghost::undoSlot()
{
    if (!editable())
        return;
    int n = project->ghostMaskUndoCount;
    if (n <= 1)
        return;
    --n;
    project->ghostMaskUndoCount = n;
    importRawData_b1(&project->ghostMask, undoFilePath(n));
    if (afterButton->isChecked())
        regeneratePreview();
    else
        updateMask();
    undoButton->setEnabled(n > 1);
    redoButton->setEnabled(true);
}

void manualDeghost::redoSlot()
{
    if (!editable())
        return;
    int n = project->ghostMaskUndoCount;
    // Redo is possible while the next step's file exists; addUndoStep deletes those files, so
    // after a new edit none is found.
    if (QFile::exists(undoFilePath(n + 1))) {
        importRawData_b1(&project->ghostMask, undoFilePath(n + 1));
        ++n;
        project->ghostMaskUndoCount = n;
        if (afterButton->isChecked())
            regeneratePreview();
        else
            updateMask();
        redoButton->setEnabled(QFile::exists(undoFilePath(n + 1)));
    } else {
        redoButton->setEnabled(false);
    }
    undoButton->setEnabled(n > 1);
}

void manualDeghost::resetMask()
{
    resetMaskAsked(sender() == resetButton);
}

// Only the reset button asks for confirmation; other callers clear at once. The empty mask is
// shown, the hide box unchecked, and the reset recorded as an undo step.
void manualDeghost::resetMaskAsked(bool fromButton)
{
    if (!editable())
        return;
    if (fromButton) {
        styledMessageBox box(this, styledMessageBox::Confirmation,
                             tr("Are you sure you want to clear the ghost removal mask?"),
                             styledMessageBox::Yes | styledMessageBox::No);
        if (box.exec() != styledMessageBox::Yes)
            return;
    }
    clearPyramid(&project->ghostMask, false);
    updateMask();
    hideAutomaticallyCheck->setChecked(false);
    regeneratePreviewAfter(editOrigin::other);
}

// The combo's data is a photo's project index, or -1 for Undefined. A photo selects its entry and
// has recodeGhostMask run over the whole mask with its code; Undefined or an index out of range
// selects the automatic entry and builds an automatic mask without asking.
void manualDeghost::baseChanged(int idx)
{
    (void)idx;
    if (!editable())
        return;
    const int d = baseCombo->currentData().toInt();
    if (d >= 0 && d < project->photos.size())
        itemChanged(project->photos.at(d).id);
    else
        itemChanged(automaticItemId);
    if (d < 0 || d >= project->photos.size()) {
        autoMaskAsked(false);
        return;
    }
    recodeGhostMask(mask(), size_t(maskSize()), uint8_t(project->photos.at(d).ghostMaskCode()));
    updateMask();
    regeneratePreviewAfter(editOrigin::other);
}

// Shows the name and colour of the photo whose code lies under the pointer; with w = 600 the point
// (10, 2) reads byte 2*600+10 = 1210. A code no photo entry has, such as 0, hides the label and
// the swatch.
void manualDeghost::mouseMovedSlot(int x, int y, bool inImg)
{
    if (!editable())
        return;
    const int w = maskOverlay.levels[0].width;
    const int h = maskOverlay.levels[0].height;
    QString text;
    QColor color;
    const uint8_t* m = mask();
    if (inImg && m != nullptr && x >= 0 && x < w && y >= 0 && y < h && w == project->ghostMask.levels[0].width) {
        const int c = m[size_t(y) * w + x];
        for (const imageItem* item : items) {
            if (!isPhotoItem(item) || codeOf(item->photoId) != c)
                continue;
            const int idx = project->getImageInfoIdx(item->photoId);
            if (idx < 0)
                break;
            const imageInfo_t& photo = project->photos.at(idx);
            text = photoListEntryText(photo.path, photo.evShown);
            color = photo.color;
            break;
        }
    }
    hoverLabel->setVisible(!text.isEmpty());
    hoverSwatch->setVisible(!text.isEmpty());
    if (!text.isEmpty()) {
        hoverLabel->setText(text);
        hoverSwatch->setColors(color, Qt::black, false);
    }
}

// Selects the entry whose code the mask holds at the point, so painting goes on with that photo; a
// point no photo covers selects the eraser.
void manualDeghost::changeMask(int x, int y, bool inImg)
{
    if (!editable())
        return;
    const int w = maskOverlay.levels[0].width;
    const int h = maskOverlay.levels[0].height;
    const uint8_t* m = mask();
    if (!inImg || m == nullptr || x < 0 || x >= w || y < 0 || y >= h || w != project->ghostMask.levels[0].width)
        return;
    const int c = m[size_t(y) * w + x];
    for (const imageItem* item : items) {
        if (isPhotoItem(item) && codeOf(item->photoId) == c) {
            itemChanged(item->photoId);
            return;
        }
    }
    itemChanged(eraserItemId);
}
