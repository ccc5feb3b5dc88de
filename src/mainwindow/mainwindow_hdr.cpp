// The main window's hand-off to HDR generation, the host side of the
// generate-HDR dialog and the refresh slots it leads to. The refresh slots
// report their calls to the tests' hook only: the photo strip, the view and
// the crop tool are not part of the window yet.
#include "mainwindow/mainwindow.h"

#include <QCheckBox>

#include "app/cmdline.h"
#include "app/globals.h"
#include "app/log.h"
#include "app/outputname.h"
#include "app/paths.h"
#include "app/settings.h"
#include "core/project.h"
#include "hdr/ui/generatehdr.h"
#include "hdr/ui/genhdr_options.h"
#include "widgets/pathedit.h"
#include "workflow/batchlog.h"

void mainWindow::showGenerateHDR(bool loading)
{
    logMessage("%s #1\n", "showGenerateHDR");
    if (project == nullptr)
        return;
    if (generateHDRdialog == nullptr)
        generateHDRdialog = new generateHDR(this, project, this);
    generateHDR* dialog = generateHDRdialog;

    const QString title = project->photos.size() == 1 ? tr("LDR enhancement") : tr("Generate HDR");
    dialog->setWindowTitle(title);
    dialog->openedAfterLoading = loading;

    QString folder;
    if (!project->photos.isEmpty())
        folder = getDirFromPath(project->photos.at(0).path);
    if (project->batchActive)
        folder = project->batchOutputDir;
    if ((commandLineParams.autoProcess || commandLineParams.plugin) && dirExists(commandLineParams.outputDir))
        folder = commandLineParams.outputDir;
    const int format = globalOptions != nullptr ? globalOptions->savingResultHdrFormat : 0;
    const QString ext = format == 1 ? ".exr" : (format == 0 ? ".hdr" : ".hdr.tif");
    QString proposed;
    if (project->batchActive) {
        proposed = folder + "/" + project->batchTaskName + ext;
    } else {
        if (hdrFileName.isEmpty()) {
            QStringList files;
            for (const imageInfo_t& p : project->photos)
                files.append(p.path);
            const int ref = project->referencePhoto;
            const QString middle = (ref >= 0 && ref < files.size()) ? files.at(ref) : QString();
            const QString tmpl = globalOptions != nullptr ? globalOptions->savingResultDefaultOutputFileName
                                                          : QString();
            hdrFileName = folder + "/" + makeOutputFileNameNoPreset(files, middle, tmpl) + ext;
        }
        proposed = hdrFileName;
    }
    dialog->optionsGroup->hdrPath->checkPath(proposed, true, true);
    logMessage("%s #9\n", "showGenerateHDR");

    // A batch run goes on behind the batch window without taking the focus.
    dialog->setAttribute(Qt::WA_ShowWithoutActivating, project->batchActive);
    dialog->setWindowState(dialog->windowState() & ~Qt::WindowMinimized);
    logMessage("%s #10\n", "showGenerateHDR");

    const bool accepted = dialog->exec() == QDialog::Accepted;
    logMessage("%s #11\n", "showGenerateHDR");
    updateThumbnails();
    logMessage("%s #12\n", "showGenerateHDR");
    if (accepted)
        hdrGenerated();
    else if (dialog->gotoCropRequested)
        toggleCropMode();
    logMessage("%s #13\n", "showGenerateHDR");
}

void mainWindow::setCallHookForTests(std::function<void(const QString&)> hook)
{
    callHookForTests = std::move(hook);
}

void mainWindow::callForTests(const QString& call)
{
    if (callHookForTests)
        callHookForTests(call);
}

QWidget* mainWindow::hostWidget() { return this; }

bool mainWindow::addToBatchLog(int level, const QString& text)
{
    if (batchDialog == nullptr)
        return false;
    batchDialog->addToLog(level, text);
    return true;
}

int mainWindow::selectedPhotoIndex() { return currentPhotoIndex; }

void mainWindow::photosChanged()
{
    const int current = qBound(0, currentPhotoIndex, std::max(0, int(project->photos.size()) - 1));
    updateImageList(true, true);
    imageItemChanged(project->photos.isEmpty() ? -1 : project->photos.at(current).id, false, true);
    showBeforeSlot();
    updateImageInfo();
}

void mainWindow::hdrInvalidated()
{
    const int current = qBound(0, currentPhotoIndex, std::max(0, int(project->photos.size()) - 1));
    updateImageInfo();
    updateThumbnails();
    updateImageList(true, true);
    imageItemChanged(project->photos.isEmpty() ? -1 : project->photos.at(current).id, false, true);
    showBeforeSlot();
}

void mainWindow::hdrFileWritten(const QString& path) { hdrFileName = path; }

void mainWindow::hdrGenerated()
{
    callForTests("hdrGenerated");
    emit hdrGeneratedSignal();
}

void mainWindow::toggleCropMode() { callForTests("toggleCropMode"); }

void mainWindow::updateImageInfo() { callForTests("updateImageInfo"); }

void mainWindow::updateThumbnails() { callForTests("updateThumbnails"); }

void mainWindow::updateImageList(bool invalidate, bool second)
{
    callForTests(QString("updateImageList(%1,%2)").arg(int(invalidate)).arg(int(second)));
}

void mainWindow::imageItemChanged(int id, bool show, bool second)
{
    callForTests(QString("imageItemChanged(%1,%2,%3)").arg(id).arg(int(show)).arg(int(second)));
}

void mainWindow::showBeforeSlot() { callForTests("showBeforeSlot"); }

void mainWindow::evChanged()
{
    callForTests("evChanged");
    if (project != nullptr)
        project->curvesSettled = false;
}
