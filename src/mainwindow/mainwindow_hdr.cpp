// The hand-offs to HDR generation and tone mapping: the generate-HDR dialog
// with its host side, the generated image, the tone-mapping preparation and
// the small slots of the tone-mapping tab and the split view. The slots
// after hdrGenerated record their calls so far; the options toggle already
// shows the local-contrast options and stores their state.
#include "mainwindow/mainwindow.h"

#include <QCheckBox>
#include <QGroupBox>
#include <QPushButton>

#include "app/cmdline.h"
#include "app/globals.h"
#include "app/log.h"
#include "app/outputname.h"
#include "app/paths.h"
#include "app/settings.h"
#include "core/project.h"
#include "hdr/ui/generatehdr.h"
#include "hdr/ui/genhdr_options.h"
#include "panels/tonepanels.h"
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
    showGeneratedImageInView();
    emit hdrGeneratedSignal();
}

void mainWindow::toneMappingPrepare()
{
    callForTests(QStringLiteral("toneMappingPrepare"));
}

void mainWindow::toneMappingPrepareFinished()
{
    callForTests(QStringLiteral("toneMappingPrepareFinished"));
}

void mainWindow::toneMappingOptionsToggled()
{
    callForTests(QStringLiteral("toneMappingOptionsToggled"));
    QPushButton* button = toneMappingPanel->moreOptionsButton;
    toneMappingPanel->lcOptionsBox->setVisible(button && button->isChecked());
    if (globalOptions) {
        globalOptions->localContrastOptionsVisible = !toneMappingPanel->lcOptionsBox->isHidden();
        globalOptions->localContrastOptionsHaloReduction = toneMappingPanel->haloReduction->isChecked();
    }
}

void mainWindow::setToneMappingControlsEnabled()
{
    callForTests(QStringLiteral("setToneMappingControlsEnabled"));
}

void mainWindow::splitViewModeChange()
{
    QObject* s = sender();
    callForTests(QStringLiteral("splitViewModeChange(%1)").arg(s ? s->objectName() : QString()));
}

void mainWindow::showResultSlot()
{
    callForTests(QStringLiteral("showResultSlot"));
}
