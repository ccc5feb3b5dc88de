// The correction run of the lens-correction dialog: "Apply" starts the
// engine on a thread of its own with the dialog's records, the progress bar
// follows it, and its end accepts the dialog or reports the failure.
#include "lens/ui/lenscorrectiondialog.h"

#include <QApplication>
#include <QCheckBox>
#include <QGroupBox>
#include <QProgressBar>
#include <QScrollBar>
#include <QThread>
#include <QTimer>

#include "app/globals.h"
#include "app/log.h"
#include "core/project.h"
#include "lens/lensdialogrules.h"
#include "lens/ui/lenscorrectionarea.h"
#include "lens/ui/lenscorrectionworkspace.h"
#include "widgets/numberspinbox.h"
#include "widgets/slider.h"
#include "widgets/styledmessagebox.h"

void lensCorrection::startProgress(uint64_t max)
{
    progressBar->setValue(0);
    progressBar->show();
    progressCurrent.store(0);
    progressMax.store(max == 0 ? 1 : max);
    progressBar->setTextVisible(true);
    progressTimer->start();
}

void lensCorrection::finishProgress()
{
    progressTimer->stop();
    progressBar->hide();
    progressBar->setValue(0);
    progressBar->setTextVisible(false);
    progressCurrent.store(0);
}

void lensCorrection::updateProgress()
{
    static unsigned ticks = 0;
    const uint64_t max = progressMax.load();
    uint64_t percent = max == 0 ? 100 : progressCurrent.load() * 100 / max;
    if (percent > 100)
        percent = 100;
    progressBar->setValue(int(percent));
    if (ticks % 4 == 0)
        QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
    ++ticks;
}

void lensCorrection::applyCorrection()
{
    if (!project || running() || workerThread || refusedNumberStopsAccept(this))
        return;
    enableControls(false);
    QApplication::setOverrideCursor(Qt::BusyCursor);
    const int n = std::min(int(project->photos.size()), int(maxPhotos));
    const int w = project->width, h = project->height;
    startProgress(uint64_t(n) * uint64_t(std::max(h, 0)));

    lensCorrectionArea* a = preview->area;
    a->ready = false;
    a->redraw(true);
    a->repaint();
    preview->scrollPosX = preview->horizontalBar->value();
    preview->scrollPosY = preview->verticalBar->value();

    worker = new lensCorrectionWorker();
    worker->autoCrop = autoCropBox->isChecked();
    worker->project = project;
    worker->lcCenterX = lcCenterX;
    worker->lcCenterY = lcCenterY;
    lensCommonCropRect(cropLeft, cropTop, cropRight, cropBottom, n, w, h, &worker->cropLeft, &worker->cropTop,
                       &worker->cropRight, &worker->cropBottom);
    worker->strongerTowardsEdges = strongerTowardsEdges->isChecked();
    worker->hueTable = defringeGroup->isChecked() ? hueTable : nullptr;
    worker->hueTableStepsPerDegree = hueTableStepsPerDegree;
    worker->defringeStrength = defringeStrength->value();
    for (int i = 0; i < maxPhotos; ++i)
        worker->calibData[i] = nullptr;
    for (int i = 0; i < n; ++i)
        worker->calibData[i] = &calibData[i];

    auto* thread = new QThread();
    workerThread = thread;
    worker->moveToThread(thread);
    connect(worker, SIGNAL(finished()), this, SLOT(applyCorrectionFinished()));
    // Direct: the thread's loop ends as soon as the run does, so the
    // finishing slot can wait for it.
    connect(worker, &lensCorrectionWorker::finished, thread, &QThread::quit, Qt::DirectConnection);
    connect(thread, &QThread::started, worker, &lensCorrectionWorker::doCorrection);
    connect(thread, &QThread::finished, thread, &QObject::deleteLater);
    thread->start(QThread::InheritPriority);
}

void lensCorrection::endRun()
{
    finishProgress();
    QApplication::restoreOverrideCursor();
    enableControls(true);
}

void lensCorrection::applyCorrectionFinished()
{
    // The worker goes only once its thread has ended.
    if (workerThread)
        workerThread->wait();
    workerThread = nullptr; // it deletes itself
    const bool success = worker && worker->success;
    const bool outOfMemory = worker && worker->outOfMemory;
    delete worker;
    worker = nullptr;
    endRun();
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
    if (!success) {
        // Every photo is back as it was; the dialog stays for another try.
        logMessage("%s: the correction run failed\n", "applyCorrectionFinished");
        styledMessageBox box(this, styledMessageBox::Error,
                             outOfMemory ? tr("Not enough memory!")
                                         : tr("The lens correction could not be applied to the photos."),
                             styledMessageBox::Ok);
        box.exec();
        // The run used the project's buffers the preview shows.
        showImageChanged(currentPhoto(), false);
        return;
    }
    accept();
    lensCorrectionArea* a = preview->area;
    a->ready = a->image.levels[0].data != nullptr;
    a->redraw(true);
    a->repaint();
    preview->scrollPosX = preview->horizontalBar->value();
    preview->scrollPosY = preview->verticalBar->value();
}
