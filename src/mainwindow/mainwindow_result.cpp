// Result out: the save road (slot, worker, finishing), the names of a result
// and its description, the external editor, the plug-in's quick exit and
// callback file, and the end of an unattended run.
#include "mainwindow/mainwindow.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QGroupBox>
#include <QLabel>
#include <QSpinBox>
#include <QTextEdit>
#include <QThread>

#include <algorithm>
#include <cstdio>

#include "app/cmdline.h"
#include "app/filebeside.h"
#include "app/filetypes.h"
#include "app/globals.h"
#include "app/log.h"
#include "app/paths.h"
#include "app/settings.h"
#include "core/color/colormanagement.h"
#include "core/project.h"
#include "formats/exiftool.h"
#include "mainwindow/docks.h"
#include "view/mainworkspace.h"
#include "widgets/saveoptions.h"
#include "widgets/saveresult.h"
#include "widgets/imageitem.h"
#include "widgets/slider.h"
#include "widgets/smallwidgets.h"
#include "widgets/styledmessagebox.h"
#include "workflow/batchlog.h"
#include "workflow/resultexits.h"
#include "workflow/resultnames.h"
#include "workflow/saveresultworker.h"

namespace {

// Passed to the warning box of a failed metadata transfer in the argument place before the message
// text.
const char* const exifFailedId = "{8D2E1A9C-536E-473F-83A9-D5BAF153F693}";

// Maps the worker's convertTo choice to the profile file embedded after saving: 1 to 4 pick a
// built-in profile from the table, e.g. 2 gives "AdobeRGB1998.icc", and any other value (0
// included) means the profile the photos were read in.
QString profileForConvertTo(processingProject* project, int convertTo)
{
    // Slot 0 is never read: the guard below only accepts 1 to 4.
    static const char* const names[] = { nullptr, "sRGB.icm", "AdobeRGB1998.icc", "WideGamutRGB.icc",
                                         "ProPhotoRGB.icm" };
    if (convertTo >= 1 && convertTo <= 4)
        return builtinProfilePath(QString::fromLatin1(names[convertTo]));
    // The profile the photos were read in: the forced input space, else the
    // reference photo's own profile, else sRGB (as the transforms assume).
    const int forced = globalOptions ? globalOptions->colorManagementInputProfile : 0;
    // Without program options this is 0, so the input space is taken from the reference photo
    // instead; for 1 to 7, e.g. 3, the path comes from builtinProfilePathForIndex(3).
    if (forced >= 1 && forced <= 7)
        return builtinProfilePathForIndex(forced);
    const int ref = project->referencePhoto;
    // The reference index is bounds-checked and its profile file must exist on disk; otherwise
    // sRGB is used.
    if (ref >= 0 && ref < project->photos.size() && fileExists(project->photos.at(ref).profilePath))
        return project->photos.at(ref).profilePath;
    return builtinProfilePath(QStringLiteral("sRGB.icm"));
}

// The metadata group's values into the worker (disabled group: no transfer).
void readExifGroup(exifOpts* exif, saveResultWorker* w)
{
    // Only transferExif is written here, so the description, geolocation, maker-note and dpi
    // fields keep whatever the worker already held.
    if (exif == nullptr || !exif->isEnabled()) {
        w->transferExif = false;
        return;
    }
    w->transferExif = exif->isChecked();
    // Both kinds of line break become spaces, so the description reaches the worker as one line;
    // "a\r\nb" becomes "a  b" with two spaces.
    w->description = exif->description->toPlainText().replace('\n', ' ').replace('\r', ' ');
    w->keepGeolocation = exif->keepGeolocation->isChecked();
    w->keepMakerNotes = exif->keepMakerNotes->isChecked();
    w->dpi = exif->dpi->value();
}

} // namespace

// The LUT of the current layer, with the layer index clamped into 0..projectLayerCount-1; an empty
// LUT path gives an empty name, otherwise the file name without its folder is passed through
// getBaseName.
QString mainWindow::currentLutName()
{
    if (project == nullptr)
        return QString();
    const tmSettings_t& s = project->layerSettings[qBound(0, project->currentLayer, projectLayerCount - 1)];
    return s.lutFilePath.isEmpty() ? QString() : getBaseName(getFileName(s.lutFilePath));
}

// Builds the description from the paths of the photos marked inUse only, using the template from
// the options or an empty template when none exist; project must not be null here.
QString mainWindow::defaultDescription()
{
    QStringList included;
    for (const imageInfo_t& photo : project->photos) {
        if (photo.inUse)
            included.append(photo.path);
    }
    return resultDescription(included, globalOptions ? globalOptions->savingResultDefaultDescription : QString());
}

// Returns the absolute native path to save to, or an empty string when the user cancels or a
// plug-in run gets an unusable name. proposeResultName builds a start name from the request and
// reports through renewed whether it proposed a fresh one. With forceDefaultFn no dialog appears
// and uniqueResultName derives the name. Otherwise the Save as dialog opens on that start name.
QString mainWindow::chooseResultFileName(const QString& startName, bool forceDefaultFn)
{
    programOptionsSettings* o = globalOptions;
    resultNameRequest_t r;
    r.startName = startName;
    for (const imageInfo_t& photo : project->photos)
        r.photoPaths.append(photo.path);
    const int ref = project->referencePhoto;
    if (ref >= 0 && ref < r.photoPaths.size())
        r.referencePath = r.photoPaths.at(ref);
    r.nameTemplate = o ? o->savingResultDefaultOutputFileName : QString();
    r.presetName = currentPresetName;
    r.presetNameStored = currentPresetNameStored;
    r.lutName = currentLutName();
    r.lutNameStored = currentLutNameStored;
    r.saveToSourceDir = o && o->savingResultSaveToSourceDirByDefault;
    r.forceDefault = forceDefaultFn;
    // Either kind of command-line run is passed on, as is the plug-in's source folder.
    r.unattendedOrPlugin = commandLineParams.autoProcess || commandLineParams.plugin;
    r.commandLineFolder = commandLineParams.pluginSrcDir;
    r.lastSaveDir = o ? o->openSaveDialogs.savePhoto_LastDir : QString();
    logMessage("---> currentPresetNameStored = %s\n", currentPresetNameStored.toUtf8().constData());
    logMessage("---> currentPresetName = %s\n", currentPresetName.toUtf8().constData());
    bool renewed = false;
    const QString start = proposeResultName(r, &renewed);
    if (!renewed) {
        logMessage("fn_orig = %s\n", startName.toUtf8().constData());
        logMessage("dir = %s\n", getDirFromPath(startName).toUtf8().constData());
    }
    logMessage("startFn = %s\n", start.toUtf8().constData());

    // The format last used for a result preselects both the dialog filter and the format of a
    // forced default name.
    const int preselected = o ? o->savingResultFormat : 0;
    QString name;
    if (forceDefaultFn) {
        name = uniqueResultName(start, preselected);
        logMessage("fn_unique = %s\n", name.toUtf8().constData());
    } else {
        pathEdit::dialogRequest_t request;
        request.mode = 2;
        request.title = tr("Save as");
        request.start = start;
        request.filter = resultFilterList().join(QLatin1String(";;"));
        request.selectedFilter = resultFilterOfFormat(preselected);
        request.confirmOverwrite = true;
        // askFile writes back the filter the user picked, and that filter, not the preselected
        // one, sets the result's type below.
        QString filter = request.selectedFilter;
        const QString answer = askFile(request, &filter);
        if (answer.isEmpty())
            return QString();
        // The callback file carries the name on one line between quotes.
        if (commandLineParams.plugin && isPluginUnsafeName(answer)) {
            styledMessageBox box(this, styledMessageBox::Warning, tr("Not a valid file name or file type."),
                                 styledMessageBox::Ok);
            box.exec();
            return QString();
        }
        name = typedResultName(answer, resultFormatOfFilter(filter));
    }
    name = absoluteNativePath(name);
    // The save folder is remembered only when a fresh name was proposed and the user confirmed it
    // in the dialog; with save-to-source-folder on, the open folder follows it too.
    if (renewed && !forceDefaultFn && o) {
        const QString folder = getDirFromPath(name);
        o->openSaveDialogs.savePhoto_LastDir = folder;
        if (o->savingResultSaveToSourceDirByDefault)
            o->openSaveDialogs.openSavePhoto_LastDir = folder;
    }
    return name;
}

// Starts saving the result on a worker thread. _sr is a caller-owned dialog whose values are used
// as set; when it is null a dialog is built here and deleted before returning. The worker reports
// through saveResultFinished, which finishes the file, cleans up and decides what happens next. ee
// asks for the external editor, appClose closes the window after a successful plug-in save, and
// forceFn replaces resultFileName as the name.
void mainWindow::saveResultSlot(bool showSaveAs, saveResult* _sr, bool ee, QString forceFn, bool appClose,
                                bool forceDefaultFn)
{
    callForTests(QStringLiteral("saveResultSlot(%1,%2,%3,%4,%5,%6)")
                     .arg(int(showSaveAs))
                     .arg(_sr ? QStringLiteral("record") : QStringLiteral("null"))
                     .arg(int(ee))
                     .arg(forceFn)
                     .arg(int(appClose))
                     .arg(int(forceDefaultFn)));
    // A non-null worker means a save is still running, so a second request is dropped rather than
    // queued.
    if (project == nullptr || resultSaveWorker != nullptr)
        return;
    const int W = project->width;
    const int H = project->height;
    const bool unattended = commandLineParams.autoProcess;
    const bool batch = project->batchActive;
    programOptionsSettings* o = globalOptions;
    showResultSlot();

    QString name;
    if (showSaveAs || forceDefaultFn)
        name = chooseResultFileName(forceFn.isEmpty() ? resultFileName : forceFn, forceDefaultFn);
    else
        name = forceFn.isEmpty() ? resultFileName : forceFn;
    // An empty name means the dialog was cancelled or no name exists; an unattended run then ends
    // as failed.
    if (name.isEmpty()) {
        if (unattended)
            finishUnattendedRun(false, tr("no result file name"));
        return;
    }

    // An automatic run writes the format its command line chose, also under
    // a name whose extension names none (the name is kept as given).
    const int runFormat = unattended && !batch ? commandLineParams.outputFormat : -1;
    if (runFormat >= 0 && _sr == nullptr && outputFormatFromExtension(name) < 0) {
        // The clamp keeps any out-of-range format inside the table, e.g. 7 prints "JPEG 2000
        // (J2K)".
        static const char* const formatNames[] = {"JPEG", "TIFF", "PNG", "JPEG 2000 (JP2)", "JPEG 2000 (J2K)"};
        warnOnStderr(tr("The extension names no result format, the file is written as %1: %2")
                         .arg(QLatin1String(formatNames[std::clamp(runFormat, 0, 4)]), absoluteNativePath(name)));
    }
    saveResult* sr = _sr;
    if (sr == nullptr)
        sr = new saveResult(this, project, name, resultFileName.isEmpty() ? defaultDescription() : lastDescription,
                            true, runFormat);
    const QString current = tr("Current") + ": " + project->inputProfileName;
    if (sr->jpegOptions != nullptr) {
        resizeResult* group = sr->jpegOptions->resize;
        // In a batch the resize setting comes from the batch, and the new size is written to the
        // batch log.
        if (batch) {
            group->setChecked(project->batchResizeEnabled);
            group->setImageSize(W, H, project->batchResizeLongEdge);
            if (group->isChecked())
                addToBatchLog(1, tr("Resize") + ": " + QStringLiteral("(%1 x %2)").arg(group->newWidth).arg(group->newHeight));
        } else if (unattended) {
            // Automatic saves are never resized.
            group->setChecked(false);
            // 1920 is the long edge used when no program options exist.
            group->setImageSize(W, H, o ? o->savingResultResizeLongEdge : 1920);
        } else {
            group->setChecked(o && o->savingResultResizeEnabled);
            group->setImageSize(W, H, o ? o->savingResultResizeLongEdge : 1920);
        }
        // The current colour space label is filled only outside batches.
        if (!batch) {
            sr->jpegOptions->currentColorSpace->setText(current);
            sr->jpegOptions->currentColorSpace->setToolTip(project->inputProfileInfo);
        }
    }
    if (sr->tiffOptions != nullptr && !batch) {
        sr->tiffOptions->currentColorSpace->setText(current);
        sr->tiffOptions->currentColorSpace->setToolTip(project->inputProfileInfo);
    }

    // Without a dialog the choice comes from ee: 2 sends the result to the external editor, 1
    // saves it normally.
    int choice = ee ? 2 : 1;
    // The dialog is not shown when its format is 2, and the choice from ee stands.
    if (showSaveAs && sr->format != 2) {
        choice = sr->exec();
        // The resize choice made in the dialog is remembered for the next save, except in batches.
        if (!batch && sr->jpegOptions != nullptr && o) {
            o->savingResultResizeEnabled = sr->jpegOptions->resize->isChecked();
            if (o->savingResultResizeEnabled)
                o->savingResultResizeLongEdge = sr->jpegOptions->resize->longEdge->value();
        }
    }
    // Any answer other than 1 or 2 cancels the save, and only a dialog built here is deleted.
    if (choice != 1 && choice != 2) {
        if (_sr == nullptr)
            delete sr;
        return;
    }

    auto* w = new saveResultWorker();
    w->project = project;
    w->window = this;
    // Batch saves run with thread index 1, the others with 0.
    w->threadIndex = batch ? 1 : 0;
    w->appClose = appClose;
    w->fileName = QDir::toNativeSeparators(QFileInfo(name).absoluteFilePath());
    w->externalEditor = choice == 2;
    w->format = sr->format;
    w->userLogo = sr->userLogo->isChecked();
    w->logoLocation = sr->logoLocation->currentData().toInt();
    if (sr->jpegOptions != nullptr) {
        saveOptsJpeg* page = sr->jpegOptions;
        readExifGroup(page->exif, w);
        w->jpegQuality = int(page->quality->value());
        w->jpeg2000Quality = int(page->quality2000->value());
        // Automatic runs take bit depth and colour space from the command line and ignore the
        // page's controls.
        if (unattended) {
            w->jpeg2000BitDepth = commandLineParams.outputBitDepth;
            w->convertTo = commandLineParams.outputColorSpace;
        } else {
            // The combo index is shifted by one, so its first entry gives bit depth 1.
            w->jpeg2000BitDepth = page->bitDepth->currentIndex() + 1;
            w->convertTo = page->colorSpace->currentIndex();
        }
        // Resizing applies only to format 0, even when the group is checked.
        w->resize = page->resize->isChecked() && w->format == 0;
        w->newWidth = page->resize->newWidth;
        w->newHeight = page->resize->newHeight;
    } else if (sr->tiffOptions != nullptr) {
        saveOptsTiff* page = sr->tiffOptions;
        readExifGroup(page->exif, w);
        w->tiffCompression = page->compression->currentIndex();
        if (unattended) {
            w->tiffBitDepth = commandLineParams.outputBitDepth;
            w->convertTo = commandLineParams.outputColorSpace;
        } else {
            w->tiffBitDepth = page->bitDepth->currentIndex() + 1;
            w->convertTo = page->colorSpace->currentIndex();
        }
        w->resize = false;
    } else {
        w->resize = false;
        w->transferExif = false;
        w->convertTo = 0;
    }
    // The format is remembered only for saves that went through Save as.
    if (showSaveAs && o)
        o->savingResultFormat = w->format;

    // Controls stay disabled until saveResultFinished enables them again.
    setControlsEnabled(false);
    QApplication::setOverrideCursor(Qt::WaitCursor);
    if (workspace->busySpinner != nullptr) {
        // Centres the spinner over the workspace.
        workspace->busySpinner->move((workspace->width() - workspace->busySpinner->width()) / 2,
                                     (workspace->height() - workspace->busySpinner->height()) / 2);
        workspace->busySpinner->show();
    }
    // The progress total is (layers + 1) * W * H and at least 1; e.g. 2 layers at 4000 x 3000 give
    // 36,000,000. The 64-bit product keeps large images from overflowing int.
    const uint64_t layers = uint64_t(std::max(0, project->getLayersCount()));
    startProgress(std::max<uint64_t>(1, (layers + 1) * uint64_t(W) * uint64_t(H)), false);

    // The worker is registered before the thread starts, so the guard above blocks any save
    // requested while this one runs.
    resultSaveWorker = w;
    resultSaveThread = new QThread();
    w->moveToThread(resultSaveThread);
    // The worker's job starts when the thread starts. finished reaches saveResultFinished queued
    // on the main thread and stops the thread directly, and the stopped thread deletes itself. The
    // worker is not deleted by the thread: saveResultFinished does that.
    connect(resultSaveThread, &QThread::started, w, &saveResultWorker::doSaveResult);
    connect(w, &saveResultWorker::finished, this, &mainWindow::saveResultFinished, Qt::QueuedConnection);
    connect(w, &saveResultWorker::finished, resultSaveThread, &QThread::quit, Qt::DirectConnection);
    connect(resultSaveThread, &QThread::finished, resultSaveThread, &QObject::deleteLater);
    resultSaveThread->start(QThread::InheritPriority);

    // Every value was already copied into the worker, so a dialog built here is no longer needed.
    if (_sr == nullptr)
        delete sr;
    // Records which preset and LUT the last saved result used.
    currentPresetNameStored = currentPresetName;
    currentLutNameStored = currentLutName();
}

void mainWindow::saveResultAsSlot()
{
    // Save as: always shows the naming dialog and the options dialog, without the external editor
    // or closing.
    saveResultSlot(true, nullptr, false, QString(), false, false);
}

// Runs on the main thread after the worker ends. On success it copies metadata into the worker's
// temporary file, embeds the colour profile and moves the file onto the final name; then it
// reports the outcome, deletes the worker and chooses what comes next: ending an automatic run,
// closing for the plug-in, resuming the batch loop or refreshing the view.
void mainWindow::saveResultFinished()
{
    saveResultWorker* w = resultSaveWorker;
    if (w == nullptr)
        return;
    const bool batch = project->batchActive;
    const QString fileName = w->fileName;
    bool outcome = false;
    // What the system said when the write or the rename failed.
    QString reason = w->failureReason;
    bool progressEnded = false;
    // Ends the progress at most once. It runs before any modal box, so the wait cursor and spinner
    // are not left over the box, and again during cleanup. The loop pops every stacked override
    // cursor, not only the one set when saving began.
    auto endProgress = [&]() {
        if (progressEnded)
            return;
        progressEnded = true;
        finishProgress();
        while (QApplication::overrideCursor() != nullptr)
            QApplication::restoreOverrideCursor();
        if (workspace->busySpinner != nullptr)
            workspace->busySpinner->hide();
    };

    if (w->success) {
        const int ref = project->referencePhoto;
        QString source;
        // A project loaded from a project file takes its tags from getExifFileName; otherwise the
        // reference photo's own path is used.
        if (ref >= 0 && ref < project->photos.size())
            source = project->loadedFromProjectFile ? project->getExifFileName(ref) : project->photos.at(ref).path;
        logMessage("Exiftool...\n");
        // The worker's file of its own: saves of the same name at once never share it.
        const QString temporary = w->temporaryName;
        bool metadataOk = true;
        // A metadata failure does not stop the save: it is only kept in metadataOk and reported
        // after the file is in place.
        if (w->transferExif) {
            // A stale temporary file of the tool would make it refuse the write.
            metadataOk = project->exiftool != nullptr && exiftoolDaemon::freeToolTemporaryName(temporary)
                         && project->exiftool->copyTags(temporary, splitFileNameAndShot(source), w->description,
                                                        project->photos.size() > 1, false, w->dpi,
                                                        w->keepGeolocation, w->keepMakerNotes, false);
            // Without program options colour management counts as on. The profile is embedded only
            // when the project uses colour management and the tags were copied.
            const bool managed = globalOptions == nullptr || globalOptions->colorManagementEnabled;
            if (managed && project->colorManagementActive && metadataOk) {
                const QString profile = profileForConvertTo(project, w->convertTo);
                metadataOk = !profile.isEmpty() && project->exiftool->embedIccProfile(temporary, profile);
            }
        }
        // The temporary file replaces the final name only here, after metadata. The system's
        // reason for a failed move replaces the worker's reason.
        const bool replaced = replaceWithTemporary(temporary, fileName);
        if (!replaced)
            reason = saveFailureReason();
        if (replaced) {
            outcome = true;
            logMessage("Saved: %s\n", fileName.toUtf8().constData());
            if (batch)
                addToBatchLog(1, tr("Saved as") + ": " + absoluteNativePath(fileName));
            // The file is saved but its metadata is incomplete: batches log it at level 3, other
            // runs show a warning box.
            if (!metadataOk) {
                logMessage("Saved without complete metadata: %s\n", fileName.toUtf8().constData());
                if (batch) {
                    addToBatchLog(3, tr("EXIF transfer failed."));
                } else {
                    // Nobody sees the box of an automatic run: the caller reads stderr.
                    if (commandLineParams.autoProcess)
                        warnOnStderr(tr("EXIF transfer failed."));
                    endProgress();
                    styledMessageBox box(this, styledMessageBox::Warning, QString::fromLatin1(exifFailedId),
                                         tr("EXIF transfer failed."), styledMessageBox::Ok);
                    box.exec();
                }
            }
            // An external-editor save only opens the file. Saved state, window title and
            // remembered description change only for normal saves.
            if (w->externalEditor) {
                openInExternalEditor(fileName);
            } else {
                resultSaved = true;
                updateWindowTitle(fileName);
                lastDescription = w->description;
            }
        }
    } else {
        // The worker failed, so its temporary file is removed and the worker's own failure reason
        // is kept.
        removeTemporary(w->temporaryName);
    }
    if (!outcome) {
        const QString failed = reason.isEmpty() ? fileName : fileName + ": " + reason;
        logMessage("Saving failed: %s\n", failed.toUtf8().constData());
        // A reason the system gave is named; without one the likely causes are.
        const QString message =
            reason.isEmpty()
                ? tr("Cannot write file: %1. You may not have the required permissions.").arg(absoluteNativePath(fileName))
                      + "<br><br>" + tr("The unicode characters in path or file name may also be the problem.")
                : tr("Cannot write file: %1: %2.").arg(absoluteNativePath(fileName), reason);
        if (batch) {
            // The batch log gets the same text on one line, with the break markup turned into a
            // space.
            addToBatchLog(4, QString(message).replace("<br><br>", " "));
        } else {
            endProgress();
            styledMessageBox box(this, styledMessageBox::Error, message, styledMessageBox::Ok);
            box.exec();
        }
    }

    logMessage("%s: #1\n", "saveResultFinished");
    // The flags are copied before the worker is deleted because the routing below still needs
    // them.
    const bool externalEditor = w->externalEditor;
    const bool appClose = w->appClose;
    delete w;
    resultSaveWorker = nullptr;
    setControlsEnabled(true);
    endProgress();
    logMessage("%s: #2\n", "saveResultFinished");

    // An automatic run without a batch ends here with exit code 0 or 1, whatever the outcome.
    if (commandLineParams.autoProcess && !batch) {
        finishUnattendedRun(outcome, outcome ? QString()
                                             : reason.isEmpty() ? tr("Saving failed: %1").arg(fileName)
                                                                : tr("Saving failed: %1: %2").arg(fileName, reason));
        return;
    }
    // A plug-in quick exit closes the window only when the save succeeded; after a failure the
    // window stays open.
    if (commandLineParams.plugin && appClose && outcome) {
        close();
        return;
    }
    if (externalEditor || !commandLineParams.plugin) {
        if (batch) {
            logMessage("%s: Exit batch job task\n", "saveResultFinished");
            // The batch loop is resumed with 0 for a saved step and 1 for a failed one.
            batchStepResult = outcome ? 0 : 1;
            batchLoop.exit(batchStepResult);
        }
    } else if (outcome) {
        styledMessageBox box(this, styledMessageBox::Confirmation,
                             tr("Result saved. Do you want to exit and return to Lightroom now?"),
                             styledMessageBox::Yes | styledMessageBox::No);
        if (box.exec() == styledMessageBox::Yes) {
            close();
            return;
        }
    }
    logMessage("%s: #3\n", "saveResultFinished");
    // With tab 1 shown, the first selected strip item whose id is not 65535 is reported again, and
    // the result view is refreshed.
    if (rightTabs->currentIndex() == 1) {
        for (imageItem* item : photoStrip->findChildren<imageItem*>()) {
            if (item->property("imageItemSelected").toBool() && item->photoId != 65535) {
                imageItemChanged(item->photoId, false, true);
                break;
            }
        }
        showResultSlot();
    }
    if (!batch)
        presetItemReplace(61440, currentPresetName.isEmpty());
}

// Opens the saved file in the configured editor. When the editor is disabled, options page 4
// opens, and the editor starts only if the user enabled it there.
void mainWindow::openInExternalEditor(const QString& path)
{
    programOptionsSettings* o = globalOptions;
    if (o == nullptr)
        return;
    if (!o->externalEditorEnabled) {
        if (!showProgramOptions(4) || !o->externalEditorEnabled)
            return;
    }
    const QString absolute = absoluteNativePath(path);
    logMessage("Export to external editor: '%s'\n", o->externalEditorPath.toUtf8().constData());
    logMessage("* fn = '%s'\n", absolute.toUtf8().constData());
    // The argument list is built from the configured template and the absolute file path; a failed
    // start shows an error box.
    if (!startExternalEditor(o->externalEditorPath, externalEditorArguments(o->externalEditorArgs, absolute))) {
        styledMessageBox box(this, styledMessageBox::Error, tr("Failed to start the external editor"),
                             styledMessageBox::Ok);
        box.exec();
    }
}

// Saves the result as a TIFF in the session folder and opens it in the external editor. The
// options dialog is filled from the external-editor settings but never shown, because
// saveResultSlot gets it with showSaveAs false. The dialog lives on the stack, which is enough
// because saveResultSlot copies its values into the worker before returning.
void mainWindow::exportToExternalEditorSlot()
{
    callForTests(QStringLiteral("exportToExternalEditorSlot"));
    programOptionsSettings* o = globalOptions;
    if (o == nullptr || project == nullptr)
        return;
    // In plug-in mode the user must confirm, since saving is what returns the result to the host.
    if (commandLineParams.plugin) {
        styledMessageBox box(
            this, styledMessageBox::Information,
            tr("Brivalo is now working in the plug-in mode. In order to export the result to Lightroom's catalog you "
               "just need to save it (anywhere on the hard drive) and exit Brivalo. Exporting to external editor has "
               "a different meaning - it lets you export the current tone mapped result to a program like Photoshop "
               "for further processing. Do you really want to export to external editor?"),
            styledMessageBox::Yes | styledMessageBox::No);
        if (box.exec() != styledMessageBox::Yes)
            return;
    }
    if (!o->externalEditorEnabled) {
        if (!showProgramOptions(4) || !o->externalEditorEnabled)
            return;
    }
    logMessage("Export to external editor: '%s'\n", o->externalEditorPath.toUtf8().constData());
    const QString path = project->sessionPath + "/Brivalo_export" + ".tif";
    saveResult sr(this, project, path, defaultDescription(), true);
    if (sr.tiffOptions != nullptr) {
        saveOptsTiff* page = sr.tiffOptions;
        page->exif->setChecked(o->externalEditorTransferExif);
        page->exif->keepGeolocation->setChecked(o->externalEditorTransferExifGPS);
        page->exif->keepMakerNotes->setChecked(o->externalEditorTransferExifMakerNotes);
        page->exif->dpi->setValue(o->externalEditorDpi);
        page->colorSpace->setCurrentIndex(o->externalEditorConvertTo);
        page->compression->setCurrentIndex(o->externalEditorCompression);
        // Stored bit depth 2 selects the second entry; any other value selects the first.
        page->bitDepth->setCurrentIndex(o->externalEditorBitDepth == 2 ? 1 : 0);
    }
    saveResultSlot(false, &sr, true, QDir::cleanPath(path), false, false);
}

void mainWindow::pluginQuickExitSlot()
{
    callForTests(QStringLiteral("pluginQuickExitSlot"));
    // No dialogs: a unique default name is derived from resultFileName, and appClose makes a
    // successful save close the window.
    saveResultSlot(false, nullptr, false, resultFileName, true, true);
}

// Writes the file through which the plug-in host learns of the result. On success nothing else
// happens; on failure the program ends with status 1.
void mainWindow::writePluginCallbackFile()
{
    QString reason;
    if (writePluginCallback(commandLineParams.pluginSrcDir, resultFileName, &reason))
        return;
    // The host learns of the result only through this file: a run that
    // cannot hand it back has failed.
    const QString path = pluginCallbackPath(commandLineParams.pluginSrcDir);
    // An automatic run reports on stderr instead of a box and sets its exit code before ending the
    // event loop.
    if (commandLineParams.autoProcess) {
        const QString failed =
            reason.isEmpty() ? tr("Saving failed: %1").arg(path) : tr("Saving failed: %1: %2").arg(path, reason);
        logMessage("%s: %s: %s\n", "writePluginCallbackFile", "failed", failed.toUtf8().constData());
        std::fprintf(stderr, "Brivalo: automatic run failed: %s\n", failed.toLocal8Bit().constData());
        std::fflush(stderr);
        unattendedExitCode = 1;
        QCoreApplication::exit(1);
        return;
    }
    styledMessageBox box(this, styledMessageBox::Error,
                         reason.isEmpty() ? tr("Cannot write file: %1. You may not have the required permissions.")
                                                .arg(absoluteNativePath(path))
                                          : tr("Cannot write file: %1: %2.").arg(absoluteNativePath(path), reason),
                         styledMessageBox::Ok);
    box.exec();
    // The window closes as asked; the program then ends with status 1.
    QCoreApplication::exit(1);
}

// Automatic runs mark their warnings so the caller can tell them from ordinary warnings; the flush
// sends the line out at once.
void mainWindow::warnOnStderr(const QString& text)
{
    std::fprintf(stderr, "Brivalo: %s: %s\n", commandLineParams.autoProcess ? "automatic run warning" : "warning",
                 text.toLocal8Bit().constData());
    std::fflush(stderr);
}

// Ends an automatic run exactly once: later calls return at once, so the first outcome decides the
// exit code, 0 for success and 1 for failure.
void mainWindow::finishUnattendedRun(bool ok, QString reason)
{
    if (unattendedRunFinished)
        return;
    unattendedRunFinished = true;
    unattendedExitCode = ok ? 0 : 1;
    logMessage("%s: %s: %s\n", "finishUnattendedRun", ok ? "done" : "failed", reason.toUtf8().constData());
    if (!ok) {
        std::fprintf(stderr, "Brivalo: automatic run failed: %s\n", reason.toLocal8Bit().constData());
        std::fflush(stderr);
        // The host must not read an older file as this run's result.
        resultFileName.clear();
    }
    // closeUnasked lets the window close without asking the user anything.
    closeUnasked = true;
    close();
    QCoreApplication::exit(unattendedExitCode);
}
