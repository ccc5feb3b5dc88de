// The RAW dialog's live preview: one half-size decode at a time on its own
// thread, shown in the preview area with its histogram; the eyedropper's
// white balance is measured on the finished preview.
#include "loading/rawloadoptions.h"

#include "app/paths.h"
#include "core/tonemap/tmtables.h"
#include "loading/previewworker.h"
#include "loading/rawloadworkspace.h"
#include "widgets/colorpicker.h"
#include "widgets/slider.h"
#include "widgets/smallwidgets.h"
#include "widgets/styledmessagebox.h"
#include "widgets/zoomwidget.h"

#include <QApplication>
#include <QComboBox>
#include <QGroupBox>
#include <QPushButton>
#include <QScrollBar>
#include <QSignalBlocker>
#include <QThread>

void rawLoadOptions::previewSlot(bool onShow)
{
    // Nothing to decode into after a failed allocation.
    if (currentPath.isEmpty() || !previewBuffer.levels[0].data)
        return;
    if (previewBusy.exchange(1) != 0)
        return;
    int shot = 0;
    const QString path = splitFileNameAndShot(currentPath, &shot);
    QStringList options = makeDcrawArguments(shot, true);
    options << path;

    QApplication::setOverrideCursor(Qt::BusyCursor);
    workspace->busySpinner->show();
    workspace->centreSpinner();
    setEnabled(false);

    const double factor = otherOptionsGroup->isChecked() ? contrast->value() : 1.0;
    // The reader takes the frames at the sensor's size, which is the photo's
    // full size unless the photo is turned.
    const bool sensor = calibrationWidth > 0 && calibrationHeight > 0;
    worker = new previewWorker(options, previewWidth, previewHeight, sensor ? calibrationWidth : fullWidth,
                               sensor ? calibrationHeight : fullHeight, factor, histograms[0],
                               histograms[1], histograms[2], histograms[3],
                               static_cast<uint8_t*>(previewBuffer.levels[0].data), onShow,
                               isFlatFrameEnabled() ? static_cast<const uint16_t*>(flatFrameBuffer.levels[0].data)
                                                    : nullptr,
                               isDarkFrameEnabled() ? static_cast<const uint16_t*>(darkFrameBuffer.levels[0].data)
                                                    : nullptr,
                               flipHorizontal->isChecked(), flipVertical->isChecked());
    previewThread = new QThread();
    worker->moveToThread(previewThread);
    connect(previewThread, &QThread::started, worker, &previewWorker::doIt);
    connect(worker, &previewWorker::finished, this, &rawLoadOptions::previewFinished);
    connect(worker, &previewWorker::finished, previewThread, &QThread::quit);
    connect(previewThread, &QThread::finished, previewThread, &QObject::deleteLater);
    previewThread->start(QThread::InheritPriority);
}

void rawLoadOptions::previewSlot()
{
    previewSlot(false);
}

void rawLoadOptions::previewFinished()
{
    previewBusy.store(0);
    if (!worker)
        return;
    // The worker's thread has nothing left to do: it ends here (and deletes
    // itself later), so the worker can go on this thread.
    if (QThread* thread = previewThread) {
        previewThread = nullptr;
        thread->quit();
        thread->wait();
    }
    const bool onShow = worker->onShow;
    buildPyramid(&previewBuffer, 0);
    workspace->setImage(&previewBuffer);
    rawLoadArea* area = workspace->area;
    if (!area->imageShown) {
        zoom->setFitScale(workspace->fitScale());
        zoom->setFit();
    }
    area->imageShown = true;
    area->render(true);
    area->repaint();
    workspace->storeScrollPosition();

    workspace->busySpinner->hide();
    QApplication::restoreOverrideCursor();
    setEnabled(true);
    if (onShow)
        okButton->setFocus(Qt::OtherFocusReason);

    if (!worker->message.isEmpty() && !closing) {
        styledMessageBox box(parentWindow, styledMessageBox::Warning,
                             QStringLiteral("{D74F99B3-D0C2-472E-8672-614C1BBC1C1A}"), worker->message,
                             styledMessageBox::Ok);
        box.exec();
    }
    delete worker;
    worker = nullptr;

    updateHistogramDisplay();

    if (eyedropper->isChecked() && !closing) {
        const rgblDouble_t sample = area->sampleColor(area->samplePointX, area->samplePointY);
        swatch->setColors(QColor::fromRgbF(sample.r / 255.0, sample.g / 255.0, sample.b / 255.0), Qt::black, false);
        const double rgb[3] = { sample.r, sample.g, sample.b };
        double t = 1.0, n = 1.0;
        estimateTemperature(rgb, &t, &n);
        if (whiteBalanceMode->currentData().toInt() != 2) {
            {
                const QSignalBlocker b1(temperature), b2(tint);
                temperature->setValue(t);
                tint->setValue(n);
            }
            eyedropper->setChecked(false);
            emit eyedropperEnabled(false, false);
            setUpdatesEnabled(true);
            previewSlot(false);
        }
    }
    // A sample that could not be taken must not leave the dialog frozen.
    if (!isPreviewBusy() && !updatesEnabled())
        setUpdatesEnabled(true);
    emit previewIdle();
}
