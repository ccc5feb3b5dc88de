// The main window's hand-off to HDR generation and the refresh slots the
// generate-HDR dialog calls. The photo strip, the view and the crop tool come
// with the full window; until then these slots keep a record of their calls.
#include "mainwindow/mainwindow.h"

#include <QCheckBox>

#include "app/cmdline.h"
#include "app/globals.h"
#include "app/log.h"
#include "app/outputname.h"
#include "app/paths.h"
#include "app/settings.h"
#include "core/project.h"
#include "hdr/generatehdr.h"
#include "hdr/genhdr_batch.h"
#include "hdr/genhdr_options.h"
#include "widgets/pathedit.h"

void mainWindow::showGenerateHDR(bool loading)
{
    logMessage("%s #1\n", "showGenerateHDR");
    if (project == nullptr)
        return;
    if (generateHDRdialog == nullptr)
        generateHDRdialog = new generateHDR(this, project);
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

void mainWindow::hdrGenerated()
{
    hdrCallLog.append("hdrGenerated");
    emit hdrGeneratedSignal();
}

void mainWindow::toggleCropMode() { hdrCallLog.append("toggleCropMode"); }

void mainWindow::updateImageInfo() { hdrCallLog.append("updateImageInfo"); }

void mainWindow::updateThumbnails() { hdrCallLog.append("updateThumbnails"); }

void mainWindow::updateImageList(bool invalidate, bool second)
{
    hdrCallLog.append(QString("updateImageList(%1,%2)").arg(int(invalidate)).arg(int(second)));
}

void mainWindow::imageItemChanged(int id, bool show, bool second)
{
    hdrCallLog.append(QString("imageItemChanged(%1,%2,%3)").arg(id).arg(int(show)).arg(int(second)));
}

void mainWindow::showBeforeSlot() { hdrCallLog.append("showBeforeSlot"); }

void mainWindow::evChanged()
{
    hdrCallLog.append("evChanged");
    if (project != nullptr)
        project->curvesSettled = false;
}
