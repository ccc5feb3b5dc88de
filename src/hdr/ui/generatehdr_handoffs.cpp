// Hand-offs to the manual lens and alignment dialogs, their undo, and the
// detour to the crop tool.
#include "hdr/ui/generatehdr.h"

#include <QCheckBox>
#include <QComboBox>

#include "align/ui/manualalignment.h"
#include "app/log.h"
#include "core/kernels/downsample.h"
#include "core/project.h"
#include "hdr/ghostmask.h"
#include "lens/ui/lenscorrectiondialog.h"
#include "widgets/styledmessagebox.h"

// Runs the modal lens dialog, then copies its mode, crop and defringe choices into the project and
// the controls only when it was accepted.
void generateHDR::doLensCorrectionSlot()
{
    lensCorrectionDialog->beforeExec();
    // The preview size is taken before the dialog runs so that fitGhostMaskToPreview can rescale
    // the ghost mask from the old size to whatever the dialog left.
    const int previewWidthBefore = project->previewWidth, previewHeightBefore = project->previewHeight;
    const int result = lensCorrectionDialog->exec();
    // The dialog applies its correction and crop itself.
    fitGhostMaskToPreview(project, previewWidthBefore, previewHeightBefore);
    // The mask is refitted even on a rejected dialog; only the project's lens fields and the
    // controls stay as they were.
    if (result != QDialog::Accepted)
        return;
    bool crop = false;
    bool defringe = false;
    const int mode = lensCorrectionDialog->getCorrectionMode(&crop, &defringe);
    project->lensCorrectionKind = mode;
    defringeBox->setChecked(defringe);
    project->defringeApplied = defringe;
    lensCropBox->setChecked(crop);
    // The combo gets the item that lensModeItem maps the mode to, not the raw mode number.
    lensModeCombo->setCurrentIndex(lensModeItem(mode));
    // The merged HDR and the layer data were built from the uncorrected photos, so both are
    // dropped before the controls are re-enabled.
    invalidateHDR();
    project->clearLayersData();
    setControlsEnabled(true);
}

// Restores each photo from a backup slot: the project's size, preview size, ghost mask and working
// buffers change first, so that image16 and the previews are read back at width by height.
void generateHDR::restoreSlotBackup(int slot, int width, int height)
{
    const int previewWidthBefore = project->previewWidth, previewHeightBefore = project->previewHeight;
    project->width = width;
    project->height = height;
    project->setPreviewSize(width, height);
    fitGhostMaskToPreview(project, previewWidthBefore, previewHeightBefore);
    project->resizeWorkingBuffers(width, height);
    for (int i = 0; i < project->photos.size(); ++i) {
        imageInfo_t* photo = &project->photos[i];
        // A photo with no backup in this slot keeps its current slot 0 file.
        if (photo->tempFiles[slot] == nullptr)
            continue;
        // A failing photo reports itself; the others are still restored.
        project->closeTempFile(photo, 0);
        if (!project->moveTempFile(photo, slot, 0))
            continue;
        if (!project->readFromTempFile(photo, 0, &project->image16))
            continue;
        // The preview is downsampled again from level 0 by previewDivisor; this is skipped when
        // the photo has no preview buffer or nothing was read.
        if (photo->preview16 != nullptr && project->image16.levels[0].data != nullptr)
            downsampleImage16(project->previewDivisor, width, height,
                              static_cast<const uint16_t*>(project->image16.levels[0].data), photo->preview16);
    }
}

// After a confirmation, puts the photos back from slot 1 at the base size and clears every lens
// flag, including each photo's notLensCorrected.
void generateHDR::doLensCorrectionUndoSlot()
{
    styledMessageBox box(this, styledMessageBox::Confirmation,
                         tr("Are you sure you want to undo the already applied lens correction?"),
                         styledMessageBox::Yes | styledMessageBox::No);
    if (box.exec() != styledMessageBox::Yes)
        return;
    logMessage("Undoing lens correction...\n");
    restoreSlotBackup(1, project->baseWidth, project->baseHeight);
    project->clearLayersData();
    project->clearGhostMaskUndo();
    project->lensCorrectionKind = 0;
    project->defringeApplied = false;
    for (imageInfo_t& photo : project->photos)
        photo.notLensCorrected = false;
    invalidateHDR();
    setControlsEnabled(true);
}

// The controls are refreshed on either state, but the warning appears only when the option is
// turned on.
void generateHDR::autoLensCorrectionToggled(bool state)
{
    setControlsEnabled(true);
    if (!state)
        return;
    styledMessageBox box(
        this, styledMessageBox::Warning, "{8052661F-87AF-4985-88B5-CEA333F57235}",
        "<html>"
            + tr("Before using the automatic option please make sure that your camera and lens are properly "
                 "detected. To do so, please use the manual Lens Correction. You need to check this just once for "
                 "given camera and lens combination, not for all processed photos.")
            + "<br><br>"
            + tr("When applying lens correction please make sure that it hasn't been applied before (i.e. by the "
                 "camera itself or by other software).")
            + "</html>",
        styledMessageBox::Ok);
    box.exec();
}

void generateHDR::doManualAlignSlot()
{
    // An existing alignment is recognised by the first photo holding a slot 2 backup. Yes undoes
    // it without a second prompt, No opens the dialog over the current alignment, and Cancel or
    // closing the box stops here.
    if (!project->photos.isEmpty() && project->photos.at(0).tempFiles[2] != nullptr) {
        styledMessageBox box(this, styledMessageBox::Confirmation,
                             tr("The photos have already been aligned. Undo the current alignment first?"),
                             styledMessageBox::Yes | styledMessageBox::No | styledMessageBox::Cancel);
        const int answer = box.exec();
        if (answer == styledMessageBox::Yes)
            doAlignUndoSlot(false);
        else if (answer != styledMessageBox::No)
            return;
    }
    const int previewWidthBefore = project->previewWidth, previewHeightBefore = project->previewHeight;
    const bool accepted = manualAlignmentDialog->exec() == QDialog::Accepted;
    // The dialog applies its alignment and crop itself.
    fitGhostMaskToPreview(project, previewWidthBefore, previewHeightBefore);
    // A cancelled dialog still counts when its automatic pins finished: layers are cleared and the
    // crop box is synced, but aligned is set to false.
    if (!accepted && !manualAlignmentDialog->autoPinsFinished)
        return;
    project->clearLayersData();
    alignCropBox->setChecked(manualAlignmentDialog->cropBox->isChecked());
    project->aligned = accepted;
    invalidateHDR();
    setControlsEnabled(true);
}

void generateHDR::doAlignUndoSlot() { doAlignUndoSlot(true); }

// Slot 2 holds the photos as they were before alignment, which is the lens-corrected size when
// lens correction was applied and the base size otherwise.
void generateHDR::doAlignUndoSlot(bool ask)
{
    if (ask) {
        styledMessageBox box(this, styledMessageBox::Confirmation, tr("Are you sure you want to undo the alignment?"),
                             styledMessageBox::Yes | styledMessageBox::No);
        if (box.exec() != styledMessageBox::Yes)
            return;
    }
    logMessage("Undoing alignment...\n");
    if (project->lensCorrectionKind != 0)
        restoreSlotBackup(2, project->lensCorrectedWidth, project->lensCorrectedHeight);
    else
        restoreSlotBackup(2, project->baseWidth, project->baseHeight);
    project->clearLayersData();
    project->clearGhostMaskUndo();
    project->aligned = false;
    for (imageInfo_t& photo : project->photos)
        photo.notAligned = false;
    project->manualPinsInitialized = false;
    invalidateHDR();
    // firstShow is set back to true together with manualPinsInitialized being cleared.
    manualAlignmentDialog->firstShow = true;
    setControlsEnabled(true);
}

void generateHDR::autoAlignToggled(bool) { setControlsEnabled(true); }

// The crop request is flagged before the run starts; a single photo takes the enhance path and
// several photos take the HDR merge.
void generateHDR::gotoCropSlot()
{
    gotoCropRequested = true;
    if (project->photos.size() == 1)
        enhanceLDRslot();
    else
        generateHDRslot();
}
