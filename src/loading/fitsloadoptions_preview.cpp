// The FITS dialog's live preview (one full-size decode at a time on its own
// thread) and its dark and flat frames.
#include "loading/fitsloadoptions.h"

#include "app/paths.h"
#include "core/project.h"
#include "core/tonemap/tmtables.h"
#include "loading/previewworker.h"
#include "loading/rawloadworkspace.h"
#include "widgets/colorpicker.h"
#include "widgets/pathedit.h"
#include "widgets/slider.h"
#include "widgets/smallwidgets.h"
#include "widgets/styledmessagebox.h"
#include "widgets/zoomwidget.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QPushButton>
#include <QSignalBlocker>
#include <QThread>

#include <algorithm>
#include <cstring>

namespace {

bool batchRunning(const processingProject* project)
{
    return project && project->batchActive;
}

} // namespace

void fitsLoadOptions::previewSlot(bool onShow)
{
    // Nothing to decode into after a failed allocation.
    if (currentPath.isEmpty() || !previewBuffer.levels[0].data)
        return;
    if (previewBusy.exchange(1) != 0)
        return;
    getWhiteBalance();
    const double largest = std::max({ wbMultipliers[0], wbMultipliers[1], wbMultipliers[2] });
    if (largest > 0.0)
        swatch->setColors(QColor::fromRgbF(wbMultipliers[0] / largest, wbMultipliers[1] / largest,
                                           wbMultipliers[2] / largest),
                          Qt::black, false);
    const QString path = splitFileNameAndShot(currentPath, nullptr);

    QApplication::setOverrideCursor(Qt::BusyCursor);
    workspace->busySpinner->show();
    workspace->centreSpinner();
    setEnabled(false);

    worker = new fitsPreviewWorker();
    for (int k = 0; k < 4; ++k)
        worker->histograms[k] = histograms[k];
    worker->path = path;
    worker->flipHorizontal = flipHorizontal->isChecked();
    worker->flipVertical = flipVertical->isChecked();
    worker->black = blackPoint->value();
    worker->white = whitePoint->value();
    worker->exponent = 1.0 / gamma->value();
    for (int k = 0; k < 3; ++k)
        worker->multipliers[k] = wbMultipliers[k];
    worker->width = width;
    worker->height = height;
    worker->output = static_cast<uint16_t*>(previewBuffer.levels[0].data);
    worker->dark = isDarkFrameEnabled() ? static_cast<const uint16_t*>(darkFrameBuffer.levels[0].data) : nullptr;
    worker->flat = isFlatFrameEnabled() ? static_cast<const uint16_t*>(flatFrameBuffer.levels[0].data) : nullptr;
    worker->onShow = onShow;

    previewThread = new QThread();
    worker->moveToThread(previewThread);
    connect(previewThread, &QThread::started, worker, &fitsPreviewWorker::doIt);
    connect(worker, &fitsPreviewWorker::finished, this, &fitsLoadOptions::previewFinished);
    connect(worker, &fitsPreviewWorker::finished, previewThread, &QThread::quit);
    connect(previewThread, &QThread::finished, previewThread, &QObject::deleteLater);
    previewThread->start(QThread::InheritPriority);
}

void fitsLoadOptions::previewSlot()
{
    previewSlot(false);
}

void fitsLoadOptions::previewFinished()
{
    previewBusy.store(0);
    if (!worker)
        return;
    // The worker's thread has nothing left to do: it ends here, so the
    // worker can be deleted on this thread.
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
                             QStringLiteral("{2B99A221-BF05-4564-A383-E898364707F0}"), worker->message,
                             styledMessageBox::Ok);
        box.exec();
    }

    const bool singlePlane = worker->singlePlane;
    {
        const QSignalBlocker b1(modeCombo), b2(patternCombo);
        modeCombo->setEnabled(singlePlane);
        if (!singlePlane)
            modeCombo->setCurrentIndex(modeCombo->findData(2));
    }
    if (!singlePlane || modeCombo->currentData().toInt() == 2) {
        whiteBalanceGroup->setEnabled(true);
    } else {
        whiteBalanceGroup->setEnabled(false);
        colorAdjustResetSlot(false);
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
    // A sample that could not be taken must not leave the dialog frozen.
    if (!isPreviewBusy() && !updatesEnabled())
        setUpdatesEnabled(true);
    emit previewIdle();
}

// ---------------------------------------------------------------- calibration frames

void fitsLoadOptions::clearDarkFrame()
{
    clearCalibFrame(&darkFrame, &darkFrameBuffer);
}

void fitsLoadOptions::clearFlatFrame()
{
    clearCalibFrame(&flatFrame, &flatFrameBuffer);
}

bool fitsLoadOptions::isDarkFrameEnabled()
{
    return isCalibFrameEnabled(&darkFrame);
}

bool fitsLoadOptions::isFlatFrameEnabled()
{
    return isCalibFrameEnabled(&flatFrame);
}

QString fitsLoadOptions::calibFrameMismatchMessage(int kind, const QString& lightImagePath,
                                                   const exifInfo_t* lightInfo)
{
    const calibFrame_t* frame = kind == 0 ? &darkFrame : kind == 1 ? &flatFrame : nullptr;
    return calibFrameMismatchText(frame, tr(CALIB_FRAME_MISMATCH_TEMPLATE), lightImagePath, lightInfo);
}

bool fitsLoadOptions::calibFramePathChanged(int kind)
{
    calibFrame_t& frame = kind == 0 ? darkFrame : flatFrame;
    pyramid_t& buffer = kind == 0 ? darkFrameBuffer : flatFrameBuffer;
    // The record keeps the last frame read until another one is.
    const bool ok = readCalibFrame(&frame, &buffer, width, height, true, "calibFramePathChanged");
    if (!ok) {
        styledMessageBox box(this, styledMessageBox::Error, tr("Failed to prepare the calibration frame!"),
                             styledMessageBox::Ok);
        box.exec();
        kind == 0 ? clearDarkFrame() : clearFlatFrame();
    }
    const bool batch = batchRunning(project);
    if (!batch)
        previewIfAutoSlot();
    if (ok && !batch && frame.infoValid && calibFrameMismatch(kind, frame.info, photoInfo)) {
        styledMessageBox box(this, styledMessageBox::Warning, QStringLiteral(CALIB_FRAME_MISMATCH_NOTICE),
                             calibFrameMismatchMessage(kind, currentPath, &photoInfo), styledMessageBox::Ok);
        box.exec();
    }
    return true;
}

bool fitsLoadOptions::calibFramePathChanged()
{
    return calibFramePathChanged(sender() == darkFrame.path ? 0 : 1);
}

bool fitsLoadOptions::setCalibFrame(int kind)
{
    calibFrame_t& frame = kind == 0 ? darkFrame : flatFrame;
    pyramid_t& buffer = kind == 0 ? darkFrameBuffer : flatFrameBuffer;
    if (!frame.path->validatePath(!frame.group->isChecked(), true))
        return true;
    if (frame.group->isChecked()) {
        calibFramePathChanged(kind);
    } else if (buffer.levels[0].data) {
        std::memset(buffer.levels[0].data, 0, size_t(width) * size_t(height) * 6);
    }
    if (!batchRunning(project))
        previewIfAutoSlot();
    return true;
}

bool fitsLoadOptions::setDarkFrame()
{
    return setCalibFrame(0);
}

bool fitsLoadOptions::setFlatFrame()
{
    return setCalibFrame(1);
}

void fitsLoadOptions::openCalibFarmeMaker()
{
    const bool dark = sender() == darkFrame.make;
    runCalibFrameMaker(this, project, dark ? 0 : 1, 1, dark ? darkFrame.path : flatFrame.path);
}
