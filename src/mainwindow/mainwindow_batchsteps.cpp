// The main window's batch steps: a task's output names, the render, the
// project file where the format asks for one, and the result's save with
// the batch's output options, all without a dialog. Every way a step ends
// leaves batchLoop with a code, so the run never waits for ever.
#include "mainwindow/mainwindow.h"

#include <QComboBox>
#include <QCoreApplication>
#include <QGroupBox>
#include <QSpinBox>
#include <QCheckBox>

#include "app/log.h"
#include "app/paths.h"
#include "app/tasknames.h"
#include "core/project.h"
#include "view/mainworkspace.h"
#include "widgets/saveoptions.h"
#include "widgets/saveresult.h"
#include "widgets/slider.h"
#include "workflow/batchnames.h"
#include "workflow/projectglue.h"

namespace {

// This copies the batch's EXIF choices and DPI into the widgets of one save-options page. The save
// reads them from there.
void fillExif(exifOpts* exif, const processingProject* p)
{
    exif->setChecked(p->batchTransferExif);
    exif->keepGeolocation->setChecked(p->batchTransferExifGPS);
    exif->keepMakerNotes->setChecked(p->batchTransferExifMakerNotes);
    exif->dpi->setValue(p->batchDpi);
}

} // namespace

// The code is stored before the loop exits, so a caller can still read it afterwards.
// batchSaveResult treats a negative batchStepResult as "no step end yet".
void mainWindow::batchStepEnd(int code)
{
    batchStepResult = code;
    batchLoop.exit(code);
}

bool mainWindow::batchToneMapAndSave(QString nameSuffix, bool saveProject)
{
    // The step runs only while a batch is active on a loaded project.
    if (project == nullptr || !project->batchActive)
        return false;
    const int format = project->batchFormat;
    // Format 21 skips tone mapping and saving, and ends the step with 0 at once.
    if (format == 21) {
        addToBatchLog(3, tr("Skipping tone mapping") + "...");
        batchStepEnd(0);
        return true;
    }
    addToBatchLog(1, tr("Saving result") + "...");

    const batchOutputNames_t names = batchOutputNames(project->batchOutputDir, project->batchTaskName, nameSuffix,
                                                      format, project->batchOverwrite);
    // An empty result name means no writable name was found, and the step returns false.
    if (names.result.isEmpty()) {
        addToBatchLog(4, tr("Cannot write file: %1. You may not have the required permissions.")
                             .arg(project->batchOutputDir));
        return false;
    }
    resultFileName = names.result;

    workspace->redraw(true);
    // Formats 19 and 20 skip tone mapping; they only write a project file.
    if (format != 19 && format != 20)
        doToneMapping(nullptr, true, false, false);

    // Formats 10, 11, 13, 19 and 20 write a project file when the caller asks for one.
    const bool projectFormat = format == 10 || format == 11 || format == 13 || format == 19 || format == 20;
    if (projectFormat && saveProject) {
        // A project cannot be written when the first photo is HDR. For 19 and 20 there is nothing
        // else to save, so the step returns false; other formats still save the image.
        if (!project->photos.isEmpty() && project->photos.first().isHdr) {
            addToBatchLog(3, tr("Cannot save project for a HDR/EXR image."));
            if (format == 19 || format == 20)
                return false;
            batchSaveResult();
            return true;
        }
        // Format 20 passes true as the second argument. Once the save starts, batchProjectSaved
        // takes over when it finishes.
        saveProjectSlot(names.project, format == 20);
        // A saver that did not start would leave the run waiting.
        if (projectFileState()->saveWorker == nullptr) {
            addToBatchLog(4, tr("Failed to save project."));
            batchStepEnd(1);
        }
        return true;
    }
    batchSaveResult();
    return true;
}

// A failed project save ends formats 19 and 20 with code 1. Other formats log a warning and still
// save the image.
void mainWindow::batchProjectSaved(bool success)
{
    if (project == nullptr || !project->batchActive)
        return;
    const int format = project->batchFormat;
    if (!success) {
        if (format == 19 || format == 20) {
            addToBatchLog(4, tr("Failed to save project."));
            batchStepEnd(1);
            return;
        }
        addToBatchLog(3, tr("Failed to save project."));
    }
    batchSaveResult();
}

void mainWindow::batchSaveResult()
{
    if (project == nullptr || !project->batchActive)
        return;
    const int format = project->batchFormat;
    // Formats 19 to 21 have no image to save, so the step ends with 0.
    if (format == 19 || format == 20 || format == 21) {
        logMessage("%s: Exit batch job task\n", "batchSaveResult");
        batchStepEnd(0);
        return;
    }
    // The save dialog is built but never shown; it only carries the batch's options into
    // saveResultSlot.
    auto* sr = new saveResult(this, project, resultFileName, defaultDescription(), false);
    if (sr->jpegOptions != nullptr) {
        saveOptsJpeg* page = sr->jpegOptions;
        page->quality->setValue(project->batchJpegQuality);
        page->quality2000->setValue(project->batchJpeg2000Quality);
        // Bit-depth indexes are the stored value minus one: a stored 1 selects index 0.
        page->bitDepth->setCurrentIndex(project->batchJpeg2000BitDepth - 1);
        page->colorSpace->setCurrentIndex(project->batchConvertTo);
        fillExif(page->exif, project);
    }
    if (sr->tiffOptions != nullptr) {
        saveOptsTiff* page = sr->tiffOptions;
        page->compression->setCurrentIndex(project->batchTiffCompression);
        page->bitDepth->setCurrentIndex(project->batchTiffBitDepth - 1);
        page->colorSpace->setCurrentIndex(project->batchConvertTo);
        fillExif(page->exif, project);
    }
    sr->userLogo->setChecked(project->batchUserLogo);
    const int location = sr->logoLocation->findData(project->batchUserLogoLocation);
    // findData gives -1 when the stored location is not in the combo box, and index 8 is then
    // used.
    sr->logoLocation->setCurrentIndex(location >= 0 ? location : 8);

    saveResultSlot(false, sr, false, resultFileName, false, false);
    // A save that did not start would leave the run waiting.
    const bool started = resultSaveWorker != nullptr;
    delete sr;
    // Processing events lets a save that finishes quickly call batchStepEnd, which sets
    // batchStepResult to 0 or more before the check below.
    QCoreApplication::processEvents();
    if (!started && batchStepResult < 0) {
        addToBatchLog(4, tr("Cannot write file: %1. You may not have the required permissions.")
                             .arg(absoluteNativePath(resultFileName)));
        batchStepEnd(1);
    }
}
