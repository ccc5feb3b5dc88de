/*
 * Walks the RAW or FITS photos of one adding call one at a time, by queue index. Each photo first
 * gets the metadata tool's summary. Then, in order of the branch checks, one of these happens: a
 * batch run writes the task's options into the dialog, an interactive run shows the dialog, or the
 * dialog's state as it stands is kept once the same-settings tick (or, without a RAW dialog, the
 * options object) says so. A RAW photo is then given its decoder argument list and an
 * input-profile check, while a FITS photo is simply taken off the queue. The frame helpers put a
 * calibration-frame path into a dialog's frame group with its signals held back, and then prepare
 * the frame.
 */
#include "loading/photostages.h"

#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QFileInfo>
#include <QGroupBox>
#include <QSignalBlocker>
#include <QStringList>

#include <cstring>

#include "app/filetypes.h"
#include "app/log.h"
#include "app/paths.h"
#include "core/imageinfo.h"
#include "core/project.h"
#include "formats/exiftool.h"
#include "loading/calibframe.h"
#include "loading/fitsloadoptions.h"
#include "loading/importoptions.h"
#include "loading/rawloadoptions.h"
#include "widgets/pathedit.h"
#include "widgets/slider.h"

namespace {

// A relative path resolves against the process's current working directory.
QString absolutePath(const QString& path)
{
    return QFileInfo(path).absoluteFilePath();
}

// The stages remove from this list at the same index as from the queue, so a list index chosen in
// the dialog is also a queue index.
QStringList queueNames(const QList<imageInfo_t*>& queue)
{
    QStringList names;
    for (const imageInfo_t* p : queue)
        names << p->path;
    return names;
}

// The metadata tool's summary of the photo; it replaces the photo's own.
void readToolInfo(processingProject* project, imageInfo_t* photo, const QString& realPath)
{
    exiftoolInfo_t info;
    getExifFromExiftool(project->exiftool, absolutePath(realPath), &info, true);
    photo->toolInfo = info;
}

// Without a log callback the warning is dropped.
void batchWarning(const photoStageRun_t& run, const QString& text)
{
    if (run.batchLog)
        run.batchLog(3, text);
}

// Settles a RAW photo with the dialog's (or the plain source's) state.
bool settleRawPhoto(const photoStageRun_t& run, rawLoadOptions* dialog, imageInfo_t* photo, int position)
{
    processingProject* project = run.project;
    int shot = 0;
    // shot starts at 0 and keeps that value unless the split writes a shot number; realPath is the
    // file part, and the shot selects the decoder options.
    const QString realPath = splitFileNameAndShot(photo->path, &shot);
    // When project->rawOptions is not a rawLoadOptions dialog, the options object's decoderOptions
    // supplies the list.
    photo->rawArgs = dialog ? dialog->makeDcrawArguments(shot, false) : project->rawOptions->decoderOptions(shot);
    // Any resize factor other than 1 adds -h, so a photo reduced at loading is decoded with that
    // flag.
    if (photo->resizeFactor != 1)
        photo->rawArgs << QStringLiteral("-h");
    // The decoder never takes a relative path (a name like "-x" is no option).
    photo->rawArgs << absolutePath(realPath);
    photo->denoiseFlag = dialog ? dialog->noiseGroup->isChecked() : false;
    project->prepareInputProfile(photo, FILETYPE_RAW);
    // position is the photo's index in the project: the photos held before the call plus those
    // settled so far. Only a result of 0 counts as success.
    return project->checkInputProfile(photo, position) == 0;
}

} // namespace

void applyBatchRawOptions(rawLoadOptions* dialog, int colorSpace, int whiteBalance, bool otherOptions,
                          bool recoverHighlights, bool autoBrighten, double brightness, double contrast,
                          bool noiseFiltering, int wavelet, int median, bool autoRotate)
{
    // These nine widgets are silenced while the batch values go in. Each one's earlier blocked
    // state is saved and restored afterwards, so a widget that was already blocked stays blocked.
    QObject* quiet[] = { dialog->whiteBalanceMode, dialog->otherOptionsGroup, dialog->recoverHighlights,
                         dialog->autoBrightness, dialog->brightness, dialog->contrast, dialog->noiseGroup,
                         dialog->wavelet, dialog->median };
    bool was[9];
    for (int i = 0; i < 9; ++i)
        was[i] = quiet[i]->blockSignals(true);
    // The choice by its code: the list's order is not the codes' order.
    dialog->selectColorSpaceCode(colorSpace);
    // Only code 1 selects index 1; for example, whiteBalance 2 falls back to index 0, as shot.
    dialog->whiteBalanceMode->setCurrentIndex(whiteBalance == 1 ? 1 : 0);
    dialog->otherOptionsGroup->setChecked(otherOptions);
    dialog->recoverHighlights->setChecked(recoverHighlights);
    dialog->autoBrightness->setChecked(autoBrighten);
    dialog->brightness->setValue(brightness);
    dialog->contrast->setValue(contrast);
    dialog->noiseGroup->setChecked(noiseFiltering);
    dialog->wavelet->setValue(double(wavelet));
    dialog->median->setValue(double(median));
    dialog->sameSettingsCheck->setChecked(true);
    for (int i = 0; i < 9; ++i)
        quiet[i]->blockSignals(was[i]);
    dialog->autoRotate = autoRotate;
}

namespace {

template <class dialogType>
bool assignFrame(dialogType* dialog, calibFrame_t* frame, const QString& path, bool (dialogType::*prepare)())
{
    // The blockers live until return, so neither setting the group and path nor the prepare call
    // at the end emits signals from these two widgets.
    const QSignalBlocker blockGroup(frame->group);
    const QSignalBlocker blockPath(frame->path);
    // A pipe, folder or device is never opened (a pipe would block the
    // load): the frame is left out, and the caller says so.
    const bool usable = path.isEmpty() || regularFileOrMissing(path);
    frame->group->setChecked(!path.isEmpty() && usable);
    frame->path->checkPath(usable ? path : QString(), true, true);
    if (!usable)
        logMessage("%s: not a regular file, '%s'\n", "assignFrame", path.toLocal8Bit().constData());
    // An empty path leaves the group unchecked and returns true. A pipe or folder leaves it
    // unchecked, clears the path and returns false. A usable path checks the group and returns the
    // preparation's result.
    if (path.isEmpty() || !usable)
        return usable;
    // The member pointer picks the dialog's own setDarkFrame or setFlatFrame.
    return (dialog->*prepare)();
}

} // namespace

bool assignRawDarkFrame(rawLoadOptions* dialog, int width, int height, const QString& path)
{
    // Only the RAW dark frame records the project's full size and clears reducedSize before
    // preparing; the other three forms ignore width and height.
    dialog->reducedSize = false;
    dialog->fullWidth = width;
    dialog->fullHeight = height;
    return assignFrame(dialog, &dialog->darkFrame, path, &rawLoadOptions::setDarkFrame);
}

bool assignRawFlatFrame(rawLoadOptions* dialog, int, int, const QString& path)
{
    return assignFrame(dialog, &dialog->flatFrame, path, &rawLoadOptions::setFlatFrame);
}

bool assignFitsDarkFrame(fitsLoadOptions* dialog, int, int, const QString& path)
{
    return assignFrame(dialog, &dialog->darkFrame, path, &fitsLoadOptions::setDarkFrame);
}

bool assignFitsFlatFrame(fitsLoadOptions* dialog, int, int, const QString& path)
{
    return assignFrame(dialog, &dialog->flatFrame, path, &fitsLoadOptions::setFlatFrame);
}

bool runRawStage(const photoStageRun_t& run, QList<imageInfo_t*> queue)
{
    // An empty queue has nothing to settle and counts as success.
    if (queue.isEmpty())
        return true;
    processingProject* project = run.project;
    auto* dialog = dynamic_cast<rawLoadOptions*>(project->rawOptions);
    // True when any photo already in the project is RAW; it feeds askUser's flag for the first RAW
    // photo of a project.
    bool rawInProject = false;
    for (const imageInfo_t& p : project->photos)
        rawInProject = rawInProject || p.isRaw;
    if (dialog)
        dialog->applyWhiteBalanceMode();
    QStringList names = queueNames(queue);
    int next = 0;
    bool first = true;
    int settled = 0;
    // next is 0 except after the user picks another photo in the list, and it goes back to 0 once
    // a photo is settled.
    while (!queue.isEmpty()) {
        imageInfo_t* photo = queue[next];
        readToolInfo(project, photo, splitFileNameAndShot(photo->path));
        // The first photo is never treated as same; after it, the tick (or
        // sameSettingsForRemaining) lets later photos skip the dialog.
        const bool same = !first && (dialog ? dialog->sameSettingsCheck->isChecked()
                                            : project->rawOptions->sameSettingsForRemaining());
        if (!same && dialog && run.batch) {
            dialog->sameSettingsCheck->setVisible(queue.size() > 1);
            dialog->photoInfo = photo->exif;
            // The copy's strip offsets and byte counts are nulled, so the dialog's copy shares
            // none of these pointers with the photo's exif data.
            dialog->photoInfo.stripOffsets = dialog->photoInfo.stripByteCounts = nullptr;
            dialog->toolInfo = photo->toolInfo;
            // The as-shot multipliers are scaled to green = 1: a wbCamera of (4, 2, 3) gives (2,
            // 1, 1.5). A green of 0 or below gives 1 for all three.
            const double green = photo->wbCamera[1];
            for (int k = 0; k < 3; ++k) {
                dialog->asShotMultipliers[k] = green > 0.0 ? photo->wbCamera[k] / green : 1.0;
                dialog->daylightMultipliers[k] = photo->wbDaylight[k];
            }
            applyBatchRawOptions(dialog, project->batchRawColorSpace, project->batchRawWhiteBalance,
                                 project->batchRawOther, project->batchRawRecoverHighlights,
                                 project->batchRawAutoBrighten, project->batchRawBrightness,
                                 project->batchRawContrast, project->batchRawNoiseFiltering,
                                 project->batchRawNoiseFilteringWavelet, project->batchRawNoiseFilteringMedian,
                                 photo->autoRotate);
            dialog->initialize(names, photo->path, project->width, project->height, photo->halfWidth,
                               photo->halfHeight, false, photo->autoRotate, photo->resizeFactor != 1);
            if (!assignRawDarkFrame(dialog, project->width, project->height, project->batchDarkFrame))
                batchWarning(run, QCoreApplication::translate("mainWindow", "Failed to assign the dark frame."));
            if (!assignRawFlatFrame(dialog, project->width, project->height, project->batchFlatFrame))
                batchWarning(run, QCoreApplication::translate("mainWindow", "Failed to assign the flat frame."));
            // This warning is given only when at least two photos are still queued.
            if (queue.size() >= 2 && dialog->isBrightnessCorrectionUsed())
                batchWarning(run, QCoreApplication::translate(
                                      "mainWindow",
                                      "The extra options for RAW brightness correction (auto adjust brightness and "
                                      "highlights recovery) alter the photos in a way that they cannot be properly "
                                      "calibrated later on. You should not use these when processing a HDR "
                                      "sequence."));
        } else if (!same && !run.autoMode && !run.batch) {
            // The brightness-correction flag passed here is true only when the project has no RAW
            // photo and none has been settled in this call.
            const int result =
                project->rawOptions->askUser(*photo, names, project->width, project->height, run.photosInProject,
                                             !rawInProject && settled == 0, queue.size() > 1);
            // 0 means cancelled: the buffers are freed and the whole call stops, with no further
            // photos settled.
            if (result == 0) {
                project->rawOptions->freeBuffers();
                logMessage("%s: RAW options cancelled\n", "addImages");
                return false;
            }
            // A result of 100 + k means list entry k was chosen: the loop comes round to photo k
            // without settling this one. A k past the queue's end keeps next unchanged, so the
            // same photo is asked again.
            if (result >= 100) {
                QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
                if (result - 100 < queue.size())
                    next = result - 100;
                continue;
            }
        } else if (!same && dialog) {
            dialog->sameSettingsCheck->setVisible(queue.size() > 1);
        }
        // A refused input profile stops the call; the photos settled before keep their arguments.
        if (!settleRawPhoto(run, dialog, photo, run.photosInProject + settled))
            return false;
        // The photo and its name leave at the same index, which keeps the list and the queue
        // aligned.
        queue.removeAt(next);
        names.removeAt(next);
        ++settled;
        next = 0;
        first = false;
    }
    return true;
}

bool runFitsStage(const photoStageRun_t& run, QList<imageInfo_t*> queue)
{
    if (queue.isEmpty())
        return true;
    processingProject* project = run.project;
    auto* dialog = dynamic_cast<fitsLoadOptions*>(project->fitsOptions);
    QStringList names = queueNames(queue);
    int next = 0;
    bool first = true;
    while (!queue.isEmpty()) {
        imageInfo_t* photo = queue[next];
        readToolInfo(project, photo, photo->path);
        // Without a FITS dialog, nothing is asked and every photo after the first counts as same.
        const bool same = !first && (!dialog || dialog->sameSettingsCheck->isChecked());
        if (!same && dialog) {
            dialog->sameSettingsCheck->setVisible(queue.size() > 1);
            dialog->photoInfo = photo->exif;
            dialog->photoInfo.stripOffsets = dialog->photoInfo.stripByteCounts = nullptr;
            dialog->toolInfo = photo->toolInfo;
            if (run.batch) {
                // In a batch run both levels go to 0 without emitting signals, before initialize
                // sees the photo.
                for (slider* s : { dialog->blackPoint, dialog->whitePoint }) {
                    const QSignalBlocker block(s);
                    s->setValue(0.0);
                }
                dialog->sameSettingsCheck->setChecked(true);
                dialog->autoRotate = photo->autoRotate;
                dialog->initialize(names, photo->path, project->width, project->height, photo->autoRotate);
                if (!assignFitsDarkFrame(dialog, project->width, project->height, project->batchDarkFrame))
                    batchWarning(run, QCoreApplication::translate("mainWindow", "Failed to assign the dark frame."));
                if (!assignFitsFlatFrame(dialog, project->width, project->height, project->batchFlatFrame))
                    batchWarning(run, QCoreApplication::translate("mainWindow", "Failed to assign the flat frame."));
            } else if (!run.autoMode) {
                dialog->initialize(names, photo->path, project->width, project->height, photo->autoRotate);
                // The result uses the same codes as the RAW dialog: 0 is cancel, 100 + k is a
                // chosen list entry.
                const int result = execLoadOptionsDialog(dialog);
                if (result == 0) {
                    dialog->freeBuffers();
                    logMessage("%s: FITS options cancelled\n", "addImages");
                    return false;
                }
                if (result >= 100) {
                    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
                    if (result - 100 < queue.size())
                        next = result - 100;
                    continue;
                }
            }
        }
        // A FITS photo needs nothing more here: once its dialog is settled it simply leaves the
        // queue.
        queue.removeAt(next);
        names.removeAt(next);
        next = 0;
        first = false;
    }
    return true;
}
