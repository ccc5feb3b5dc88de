// The manual alignment dialog's pins: moving and resetting them, the display
// tables, the transforms of the preview, the automatic pin search and the
// apply step, both run by an alignment worker on a thread of its own.
#include "align/ui/manualalignment.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QThread>

#include <climits>

#include "align/alignmentworker.h"
#include "align/ui/manualalignmentview.h"
#include "app/log.h"
#include "core/project.h"
#include "widgets/slider.h"
#include "widgets/styledmessagebox.h"

// Passes the project's photo width and height along with the pair, so the default pins are laid
// out in full-size photo coordinates.
void manualAlignment::setDefaultPins(pinPair_t* pair)
{
    manualDefaultPins(pair, project->width, project->height);
}

bool manualAlignment::pinsIntersection(const double pins[8], double point[2])
{
    return manualPinsIntersection(pins, point);
}

int manualAlignment::pinScore(int type, int row, bool base)
{
    // A row outside the pin list, including -1 when the list has no current row, scores 0 instead
    // of failing.
    if (row < 0 || row >= pinPairs.size())
        return 0;
    const pinPair_t* pair = pinPairs.at(row);
    return manualPinScore(type, base ? pair->basePins : pair->photoPins, project->width, project->height);
}

void manualAlignment::computeTransforms()
{
    // With no current base or photo row there is nothing to compute, and the preview area keeps
    // the transforms it already had.
    if (baseList->currentIndex() < 0 || photoList->currentIndex() < 0)
        return;
    // Maps each photo-list row to its project photo index, in row order, so the row at position r
    // belongs with pinPairs[r].
    QList<int> rowPhotos;
    for (int r = 0; r < photoList->count(); ++r)
        rowPhotos.append(photoList->itemData(r).toInt());
    manualTransforms_t t;
    const int type = transformType();
    manualComputeTransforms(project, currentBaseIndex(), type, cropBox->isChecked(), pinPairs, rowPhotos,
                            photoList->currentIndex(), &t);
    // Copies one transform for each pyramid level and the four crop values into the preview area,
    // so redrawing the preview uses the pins as they are now.
    manualAlignmentArea* a = previewView->area;
    a->transformType = type;
    for (int k = 0; k < manualLevelCount; ++k)
        a->levelTransforms[k] = t.levels[k];
    for (int k = 0; k < 4; ++k)
        a->cropBox[k] = t.cropBox[k];
}

void manualAlignment::updateHistogramMatch()
{
    const int row = photoList->currentIndex();
    if (row < 0)
        return;
    project->prepareHistogramMatch(currentBaseIndex(), photoList->itemData(row).toInt(), baseGains, photoGains,
                                   &histMatchOnBase);
}

void manualAlignment::updateGammaTables(bool base)
{
    const bool autoContrast = autoContrastBox->isChecked();
    // Histogram matching flags only one of the two views, the one histMatchOnBase chooses, and
    // only while auto contrast is checked.
    baseView->area->histogramMatched = autoContrast && histMatchOnBase;
    photoView->area->histogramMatched = autoContrast && !histMatchOnBase;
    const double gamma = (base ? gammaBase : gammaPhoto)->value();
    int** luts = base ? baseLuts : photoLuts;
    double** gains = base ? baseGains : photoGains;
    // A channel with no table yet is skipped; without auto contrast the gains are passed as null,
    // so only gamma shapes the table.
    for (int c = 0; c < 3; ++c)
        if (luts[c])
            manualGammaTable(luts[c], gamma, autoContrast ? gains[c] : nullptr);
}

void manualAlignment::pinMoved(int n, QPointF pos)
{
    const int row = photoList->currentIndex();
    // An invalid pin (-1 or outside 0 to 3) or an invalid row stores nothing, but the transforms,
    // preview and score are still refreshed below.
    if (n != -1 && row >= 0 && row < pinPairs.size() && n >= 0 && n < 4) {
        pinPair_t* pair = pinPairs.at(row);
        // A move from the photo view or its area edits the photo pins; any other sender edits the
        // base pins.
        const bool fromPhoto = sender() == photoView || sender() == photoView->area;
        double* pins = fromPhoto ? pair->photoPins : pair->basePins;
        // Pins are stored as x,y pairs, so pin n = 2 writes indices 4 and 5.
        pins[2 * n] = pos.x();
        pins[2 * n + 1] = pos.y();
        // Only the first move of a pair changes its row icon and marks its pins as set.
        if (!pair->pinsSet) {
            setRowIcon(row, true);
            pair->pinsSet = true;
        }
    }
    computeTransforms();
    redrawView();
    calculateScore();
}

void manualAlignment::reset()
{
    const int row = photoList->currentIndex();
    if (row < 0 || row >= pinPairs.size())
        return;
    if (!confirm(tr("Are you sure you want to reset pin positions for the currently opened photo pair?")))
        return;
    // Only the current pair is restored; setViewPins runs before the redraws so the views draw the
    // default positions.
    setDefaultPins(pinPairs.at(row));
    setViewPins();
    baseView->redraw(baseView->area->imageShown);
    photoView->redraw(photoView->area->imageShown);
    setRowIcon(row, false);
    const int mode = centreMode();
    baseView->setCenterPin(mode);
    photoView->setCenterPin(mode);
    computeTransforms();
    redrawView();
    calculateScore();
}

void manualAlignment::resetAll()
{
    if (!confirm(tr("Are you sure you want to reset pin positions for all photo pairs?")))
        return;
    for (pinPair_t* pair : pinPairs)
        setDefaultPins(pair);
    setViewPins();
    baseView->redraw(baseView->area->imageShown);
    photoView->redraw(photoView->area->imageShown);
    for (int r = 0; r < photoList->count(); ++r)
        setRowIcon(r, false);
    const int mode = centreMode();
    baseView->setCenterPin(mode);
    photoView->setCenterPin(mode);
    computeTransforms();
    redrawView();
    calculateScore();
}

// The worker has no parent and moves to a new thread; the dialog keeps it in `worker` and deletes
// it itself once its finished signal has been handled.
void manualAlignment::startWorker(alignmentWorker* w, bool apply)
{
    worker = w;
    auto* thread = new QThread();
    workerThread = thread;
    w->moveToThread(thread);
    if (apply) {
        // The thread's start runs either the apply or the automatic search. Their finished signals
        // are queued, so the result slots run on the dialog's thread.
        connect(thread, &QThread::started, w, &alignmentWorker::doApplyAlignment);
        connect(w, &alignmentWorker::finished, this, &manualAlignment::doAlignmentFinished, Qt::QueuedConnection);
    } else {
        connect(thread, &QThread::started, w, &alignmentWorker::doAutoAlign);
        connect(w, &alignmentWorker::finished, this, &manualAlignment::autoPinsFinishedSlot, Qt::QueuedConnection);
    }
    // The thread quits when the worker finishes and then deletes itself, so workerThread, a
    // QPointer, may already be null later on.
    connect(w, &alignmentWorker::finished, thread, &QThread::quit);
    connect(thread, &QThread::finished, thread, &QObject::deleteLater);
    connect(w, &alignmentWorker::incProgress, this, &manualAlignment::incProgressSlot, Qt::QueuedConnection);
    thread->start(QThread::InheritPriority);
}

void manualAlignment::finishWorker()
{
    // The worker's last signal is in; its thread ends at once after it.
    if (workerThread) {
        workerThread->quit();
        // Waiting for the thread to stop before deleting the worker ensures it is not deleted
        // while its thread is still running.
        workerThread->wait();
    }
    delete worker;
    worker = nullptr;
}

void manualAlignment::autoPins()
{
    bool anySet = false;
    for (const pinPair_t* pair : pinPairs)
        anySet = anySet || pair->pinsSet;
    const int H = project->height;
    const int base = currentBaseIndex();
    int toAlign = -1;
    QList<int> photos;
    uint64_t maximum = 0;
    if (sender() == autoAllButton) {
        // Confirmation is asked only when some pair already has pins that the search would
        // replace.
        if (anySet
            && !confirm(tr("Are you sure you want to automatically set the pins for all the photo pairs? This will "
                           "reset your current settings.")))
            return;
        for (int r = 0; r < photoList->count(); ++r)
            photos.append(photoList->itemData(r).toInt());
        // Progress units for all photos: with 3 photos and H = 1000 this gives 2 × 1250 + 2000 =
        // 4500. The 64-bit product avoids int overflow before the clamp below.
        maximum = uint64_t(project->photos.size() - 1) * uint64_t(H + H / 4) + 2 * uint64_t(H);
    } else {
        if (anySet
            && !confirm(tr("Are you sure you want to automatically set the pins for the current pair of photos? "
                           "This will reset your current settings.")))
            return;
        const int row = photoList->currentIndex();
        if (row < 0)
            return;
        toAlign = photoList->itemData(row).toInt();
        // Progress units for a single pair: 3 × 1000 + 250 = 3250 for H = 1000.
        maximum = 3 * uint64_t(H) + H / 4;
    }
    leaveKeyboardModes();
    // The progress bar takes an int, so the maximum is clamped to INT_MAX.
    progressBar->setMaximum(int(std::min<uint64_t>(maximum, uint64_t(INT_MAX))));
    progressBar->setValue(0);
    progressBar->show();
    // Controls stay disabled and the busy cursor stays on until autoPinsFinishedSlot restores
    // them.
    setControlsEnabled(false);
    QApplication::setOverrideCursor(Qt::BusyCursor);
    auto* w = new alignmentWorker(project);
    // In single mode the photo list is empty and toAlign names the photo; for all photos, toAlign
    // is -1 and the list names every row's photo.
    w->setParams(base, toAlign, photos, 3, false);
    startWorker(w, false);
}

void manualAlignment::autoPinsFinishedSlot()
{
    // A finished signal that arrives after the worker is gone is ignored.
    if (!worker)
        return;
    // The thread is stopped before the worker's result fields are read and before the worker is
    // deleted below.
    if (workerThread) {
        workerThread->quit();
        workerThread->wait();
    }
    const bool found = worker->alignResult;
    const int toAlign = worker->toAlignIdx;
    // A photo the search could not align keeps its pins and counts as a
    // failure, also when the other photos got theirs.
    bool photoFailed = false;
    if (found) {
        bool filled = false;
        for (int r = 0; r < photoList->count() && r < pinPairs.size(); ++r) {
            const int p = photoList->itemData(r).toInt();
            // In single mode the other rows are skipped. Indices outside 0 to alignMaxPhotos - 1
            // are skipped too, since the worker's per-photo arrays are indexed by them.
            if ((toAlign != -1 && p != toAlign) || p < 0 || p >= alignMaxPhotos)
                continue;
            if (worker->alignFailed[p]) {
                photoFailed = true;
                continue;
            }
            pinPair_t* pair = pinPairs.at(r);
            for (int k = 0; k < 4; ++k) {
                pair->basePins[2 * k] = worker->basePins[p][k].x;
                pair->basePins[2 * k + 1] = worker->basePins[p][k].y;
                pair->photoPins[2 * k] = worker->photoPins[p][k].x;
                pair->photoPins[2 * k + 1] = worker->photoPins[p][k].y;
            }
            setRowIcon(r, true);
            pair->pinsSet = true;
            filled = true;
        }
        // Views, method row and transforms are refreshed only if at least one pair received pins;
        // the method row is set before computeTransforms so the transforms use its type.
        if (filled) {
            setViewPins();
            methodList->setCurrentIndex(2);
            baseView->redraw(baseView->area->imageShown);
            photoView->redraw(photoView->area->imageShown);
            const int mode = centreMode();
            baseView->setCenterPin(mode);
            photoView->setCenterPin(mode);
            computeTransforms();
            redrawView();
            calculateScore();
        }
    }
    QApplication::restoreOverrideCursor();
    progressBar->hide();
    setControlsEnabled(true);
    // The thread has already been waited for, so the worker is deleted directly instead of through
    // finishWorker.
    delete worker;
    worker = nullptr;
    autoPinsFinished = true;
    // The error is shown after the controls are usable again; autoPinsFailed is set once the box
    // is closed.
    if (!found || photoFailed) {
        styledMessageBox box(this, styledMessageBox::Error,
                             tr("Failed to find good enough set of features. Please try to select them manually."),
                             styledMessageBox::Ok);
        box.exec();
        autoPinsFailed = true;
    }
}

void manualAlignment::doAlignment()
{
    // The user is asked at most once, at the first pair without pins; the break avoids asking
    // again for later pairs.
    for (const pinPair_t* pair : pinPairs) {
        if (!pair->pinsSet) {
            if (!confirm(tr("Are you sure you want to apply manual alignment? There are still photos for which the "
                            "pins were not set.")))
                return;
            break;
        }
    }
    leaveKeyboardModes();
    const int H = project->height;
    // Progress units are the photo count times the height: 4 photos at H = 3000 give 12000.
    const uint64_t maximum = uint64_t(project->photos.size()) * uint64_t(H);
    progressBar->setMaximum(int(std::min<uint64_t>(maximum, uint64_t(INT_MAX))));
    progressBar->setValue(0);
    progressBar->show();
    setControlsEnabled(false);
    QApplication::setOverrideCursor(Qt::BusyCursor);

    const int base = currentBaseIndex();
    auto* w = new alignmentWorker(project);
    w->setParams(base, -1, QList<int>(), transformType(), cropBox->isChecked());
    // The base photo gets null pins; every row's pins are narrowed to float before being handed to
    // the worker.
    setTransformFromPins(w, base, nullptr, nullptr);
    for (int r = 0; r < photoList->count() && r < pinPairs.size(); ++r) {
        float bp[8], pp[8];
        for (int k = 0; k < 8; ++k) {
            bp[k] = float(pinPairs.at(r)->basePins[k]);
            pp[k] = float(pinPairs.at(r)->photoPins[k]);
        }
        setTransformFromPins(w, photoList->itemData(r).toInt(), bp, pp);
    }
    startWorker(w, true);
}

void manualAlignment::doAlignmentFinished()
{
    if (!worker)
        return;
    // The result and crop origin are read before finishWorker deletes the worker.
    const bool applied = worker->applyResult;
    const int x0 = worker->cropRect.x0;
    const int y0 = worker->cropRect.y0;
    finishWorker();
    QApplication::restoreOverrideCursor();
    progressBar->hide();
    setControlsEnabled(true);
    // After a failed apply the dialog stays open and is not accepted, so exec() does not report
    // success.
    if (!applied) {
        // The worker left the photos as they were; the user may try again.
        styledMessageBox box(this, styledMessageBox::Error, tr("The alignment could not be applied."),
                             styledMessageBox::Ok);
        box.exec();
        return;
    }
    // The pins are adjusted by the crop origin before the dialog is accepted; pending events are
    // processed first.
    manualPinsAfterApply(pinPairs, x0, y0);
    QApplication::processEvents();
    accept();
}
