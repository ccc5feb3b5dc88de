// Aligned photos out: File > "Save preprocessed input photos..." asks for the
// folder, name affix and format, writes every photo of the project on a worker
// thread under a name of its own, then copies each source photo's metadata and
// profile into that file and gives it its name.
#include "mainwindow/mainwindow.h"

#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QPointer>
#include <QRadioButton>
#include <QSpinBox>
#include <QThread>

#include "app/callrecord.h"
#include "app/globals.h"
#include "app/log.h"
#include "app/paths.h"
#include "app/settings.h"
#include "core/project.h"
#include "widgets/pathedit.h"
#include "widgets/saveoptions.h"
#include "widgets/slider.h"
#include "widgets/styledmessagebox.h"
#include "workflow/savepreprocesseddialog.h"
#include "workflow/savepreprocessedworker.h"

namespace {
const char* const preprocessedExifFailedId = "{8D2E1A9C-536E-473F-83A9-D5BAF153F693}";
}

void mainWindow::savePreprocessedSlot()
{
    callForTests(QStringLiteral("savePreprocessedSlot"));
    // One run at a time; nothing to write without photos.
    if (preprocessedSaveWorker != nullptr || project == nullptr || project->photos.isEmpty())
        return;
    const QString start =
        !lastPreprocessedDir.isEmpty() ? lastPreprocessedDir : getDirFromPath(project->photos.first().path);
    auto* dialog = new savePreprocessedDialog(this, project, start);
    // Aligned photos are never resized.
    if (dialog->jpegOptions != nullptr && dialog->jpegOptions->resize != nullptr)
        dialog->jpegOptions->resize->hide();
    if (dialog->exec() != QDialog::Accepted) {
        delete dialog;
        return;
    }

    auto* w = new savePreprocessedWorker();
    w->project = project;
    w->window = this;
    preprocessedSaveWorker = w;
    preprocessedSaveThread = new QThread();

    const QString folder = dialog->folderEdit->validDir(true);
    lastPreprocessedDir = folder;
    w->folder = folder;
    w->format = dialog->formatBox->currentData().toInt();
    const QString text = preprocessedAffix(dialog->prefixSuffixEdit->text());
    w->prefix = dialog->prefixButton->isChecked() ? text + "_" : QString();
    w->suffix = dialog->suffixButton->isChecked() ? "_" + text : QString();
    if (w->format == 0 || w->format == 3 || w->format == 4) {
        saveOptsJpeg* page = dialog->jpegOptions;
        w->jpegQuality = int(page->quality->value());
        w->jpeg2000Quality = int(page->quality2000->value());
        w->jpeg2000BitDepth = page->bitDepth->currentIndex() + 1;
        w->dpi = page->exif != nullptr ? page->exif->dpi->value() : 0;
    } else if (w->format == 1) {
        saveOptsTiff* page = dialog->tiffOptions;
        w->tiffCompression = page->compression->currentIndex();
        w->tiffBitDepth = page->bitDepth->currentIndex() + 1;
        w->dpi = page->exif != nullptr ? page->exif->dpi->value() : 0;
    }

    setControlsEnabled(false);
    QApplication::setOverrideCursor(Qt::WaitCursor);
    const uint64_t photos = uint64_t(project->photos.size());
    startProgress(std::max<uint64_t>(1, uint64_t(std::max(0, project->width)) * uint64_t(std::max(0, project->height))
                                            * photos),
                  false);

    w->moveToThread(preprocessedSaveThread);
    connect(preprocessedSaveThread, &QThread::started, w, &savePreprocessedWorker::doSavePreprocessed);
    connect(w, &savePreprocessedWorker::finished, this, &mainWindow::savePreprocessedFinished, Qt::QueuedConnection);
    connect(w, &savePreprocessedWorker::finished, preprocessedSaveThread, &QThread::quit, Qt::DirectConnection);
    connect(preprocessedSaveThread, &QThread::finished, preprocessedSaveThread, &QObject::deleteLater);
    preprocessedSaveThread->start(QThread::InheritPriority);
    delete dialog;
}

void mainWindow::savePreprocessedFinished()
{
    callForTests(QStringLiteral("savePreprocessedFinished"));
    savePreprocessedWorker* w = preprocessedSaveWorker;
    if (w == nullptr)
        return;
    // The thread deletes itself once it has finished; until then the worker
    // may still be returning on it.
    const QPointer<QThread> thread = preprocessedSaveThread;
    bool progressEnded = false;
    auto endProgress = [&]() {
        if (progressEnded)
            return;
        progressEnded = true;
        finishProgress();
        while (QApplication::overrideCursor() != nullptr)
            QApplication::restoreOverrideCursor();
    };

    // Every written file waits under a name of its own in the folder it was
    // made in: the tool copies each source photo's metadata (and profile)
    // into it there, then it takes its name. A photo that failed takes
    // nothing from the others: each has a file and a name of its own.
    const bool fromProject = project->isLoadedFromProject();
    const bool managed =
        (globalOptions == nullptr || globalOptions->colorManagementEnabled) && project->colorManagementActive;
    // The photos saved without their metadata.
    QStringList untagged;
    for (int i = 0; i < w->files.size() && i < w->temporaries.size(); ++i) {
        const QString file = w->temporaries.at(i);
        if (file.isEmpty())
            continue;
        bool tagged = false;
        if (i < project->photos.size()) {
            const imageInfo_t& photo = project->photos.at(i);
            // A project photo's metadata waits in the carrier of its place in
            // the project file; the photo list may have been reordered since.
            const QString source =
                splitFileNameAndShot(fromProject ? project->getExifFileName(photo.projectData.index) : photo.path);
            // A photo read without a profile of its own has none to embed.
            const QString profile = managed ? photo.profilePath : QString();
            tagged = tagPreprocessedFile(project->exiftool, file, source, w->dpi, profile);
            if (!tagged)
                logMessage("%s: metadata transfer failed for %s\n", "savePreprocessedFinished",
                           w->files.at(i).toUtf8().constData());
        }
        if (w->placeFile(i) && !tagged)
            untagged << w->files.at(i);
    }

    // Each photo saved without its metadata on a line of its own, in order;
    // the lines make the box rich text, so the names are escaped.
    QString untaggedText = tr("EXIF transfer failed.");
    for (const QString& file : untagged)
        untaggedText += "<br>" + absoluteNativePath(file).toHtmlEscaped();

    if (!w->success) {
        endProgress();
        QVector<savePreprocessedWorker::failure_t> failures = w->failures;
        if (failures.isEmpty()) {
            savePreprocessedWorker::failure_t unknown;
            unknown.file = w->files.value(0);
            failures << unknown;
        }
        // More than one line makes the box rich text: names and reasons are
        // escaped then.
        bool rich = failures.size() > 1 || !untagged.isEmpty();
        for (const auto& failure : failures)
            rich = rich || failure.reason.isEmpty();
        auto shown = [rich](const QString& text) { return rich ? text.toHtmlEscaped() : text; };
        // One line per photo: a reason the system gave is named; without one
        // the likely causes are, once below.
        QStringList lines;
        bool causes = false;
        for (const auto& failure : failures) {
            const QString failed = shown(absoluteNativePath(failure.file));
            if (failure.reason.isEmpty()) {
                lines << tr("Cannot write file: %1. You may not have the required permissions.").arg(failed);
                causes = true;
            } else {
                lines << tr("Cannot write file: %1: %2.").arg(failed, shown(failure.reason));
            }
        }
        QString text = lines.join(QStringLiteral("<br>"));
        if (causes)
            text += "<br><br>" + tr("The unicode characters in path or file name may also be the problem.");
        // The photos saved meanwhile were tagged; those the tool failed are named.
        if (!untagged.isEmpty())
            text += "<br><br>" + untaggedText;
        styledMessageBox box(this, styledMessageBox::Error, text, styledMessageBox::Ok);
        box.exec();
    } else if (!untagged.isEmpty()) {
        endProgress();
        styledMessageBox box(this, styledMessageBox::Warning, QString::fromLatin1(preprocessedExifFailedId),
                             untaggedText, styledMessageBox::Ok);
        box.exec();
    }
    endProgress();
    setControlsEnabled(true);
    if (thread != nullptr)
        thread->wait();
    delete w;
    preprocessedSaveWorker = nullptr;
    preprocessedSaveThread = nullptr;
}
