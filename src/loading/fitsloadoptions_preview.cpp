// The FITS dialog's live preview (one full-size decode at a time on its own
// thread) and its dark and flat frames.
#include "loading/fitsloadoptions.h"
#include "loading/loaddialogparts.h"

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

// A null project counts as no batch running, so the dialog's own previews and messages go ahead.
bool batchRunning(const processingProject* project)
{
    return project && project->batchActive;
}

} // namespace

void fitsLoadOptions::previewSlot(bool onShow)
{
    // claimPreview decides whether this call may start a preview; when it refuses, nothing here
    // runs.
    if (!claimPreview(this))
        return;
    // Refreshes wbMultipliers from the Temperature and Tint sliders before they are copied into
    // the worker below.
    getWhiteBalance();
    // The swatch scales the multipliers so the largest one becomes 1. For example, 2.0, 1.0 and
    // 1.5 give the colour (1, 0.5, 0.75). When no multiplier is positive, the swatch is left as it
    // was.
    const double largest = std::max({ wbMultipliers[0], wbMultipliers[1], wbMultipliers[2] });
    if (largest > 0.0)
        swatch->setColors(QColor::fromRgbF(wbMultipliers[0] / largest, wbMultipliers[1] / largest,
                                           wbMultipliers[2] / largest),
                          Qt::black, false);
    const QString path = splitFileNameAndShot(currentPath, nullptr);

    // Shows the busy cursor and spinner and disables the dialog until the preview completes;
    // showFinishedPreview undoes these steps.
    beginPreviewWait(this, workspace);

    // The worker gets plain copies of every setting, so the thread never reads a widget. The
    // histogram arrays and the frame buffers stay shared and must outlive the worker.
    worker = new fitsPreviewWorker();
    for (int k = 0; k < 4; ++k)
        worker->histograms[k] = histograms[k];
    worker->path = path;
    worker->flipHorizontal = flipHorizontal->isChecked();
    worker->flipVertical = flipVertical->isChecked();
    worker->black = blackPoint->value();
    worker->white = whitePoint->value();
    // The worker takes the reciprocal of the slider's gamma; a gamma of 2.2 becomes an exponent of
    // about 0.4545.
    worker->exponent = 1.0 / gamma->value();
    for (int k = 0; k < 3; ++k)
        worker->multipliers[k] = wbMultipliers[k];
    worker->width = width;
    worker->height = height;
    worker->output = static_cast<uint16_t*>(previewBuffer.levels[0].data);
    // A disabled dark or flat frame reaches the worker as a null pointer.
    worker->dark = isDarkFrameEnabled() ? static_cast<const uint16_t*>(darkFrameBuffer.levels[0].data) : nullptr;
    worker->flat = isFlatFrameEnabled() ? static_cast<const uint16_t*>(flatFrameBuffer.levels[0].data) : nullptr;
    worker->onShow = onShow;

    startPreviewThread(this, worker);
}

void fitsLoadOptions::previewSlot()
{
    previewSlot(false);
}

void fitsLoadOptions::previewFinished()
{
    if (!takeFinishedPreview(this, closing, QStringLiteral("{2B99A221-BF05-4564-A383-E898364707F0}")))
        return;

    // singlePlane is read here because the worker is deleted a few lines below.
    const bool singlePlane = worker->singlePlane;
    {
        // The blockers keep the forced mode change from firing the combos' slots while the result
        // is applied.
        const QSignalBlocker b1(modeCombo), b2(patternCombo);
        modeCombo->setEnabled(singlePlane);
        // Data with more than one plane is always shown in "Color" mode (item data 2), and the
        // mode cannot be changed.
        if (!singlePlane)
            modeCombo->setCurrentIndex(modeCombo->findData(2));
    }
    // White balance applies only to colour output. Black-and-white single-plane data resets the
    // colour adjustment, passing false for its preview flag.
    if (!singlePlane || modeCombo->currentData().toInt() == 2) {
        whiteBalanceGroup->setEnabled(true);
    } else {
        whiteBalanceGroup->setEnabled(false);
        colorAdjustResetSlot(false);
    }

    delete worker;
    worker = nullptr;
    updateHistogramDisplay();

    // With the eyedropper on, the sample is taken again from the newly rendered preview and
    // applied as temperature and tint. This is skipped while the dialog is closing.
    if (eyedropper->isChecked() && !closing) {
        double t = 1.0, n = 1.0;
        sampleWhiteBalance(workspace->area, swatch, &t, &n);
        applySampledWhiteBalance(this, t, n);
    }
    endPreviewCompletion(this);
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
    return frameMismatchMessage(this, kind, lightImagePath, lightInfo);
}

bool fitsLoadOptions::calibFramePathChanged(int kind)
{
    // Kind 0 selects the dark frame; any other kind selects the flat frame.
    calibFrame_t& frame = kind == 0 ? darkFrame : flatFrame;
    pyramid_t& buffer = kind == 0 ? darkFrameBuffer : flatFrameBuffer;
    // The record keeps the last frame read until another one is.
    const bool ok = readCalibFrame(&frame, &buffer, width, height, true, "calibFramePathChanged");
    // When the frame cannot be read, the error is shown and the frame is dropped, yet the function
    // still returns true.
    if (!ok) {
        styledMessageBox box(this, styledMessageBox::Error, tr("Failed to prepare the calibration frame!"),
                             styledMessageBox::Ok);
        box.exec();
        kind == 0 ? clearDarkFrame() : clearFlatFrame();
    }
    // The mismatch warning comes after the preview request, only for a frame read without error,
    // outside a batch, and when the frame carries valid metadata.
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
    // Only the dark frame's path editor maps to kind 0; any other sender is handled as the flat
    // frame.
    return calibFramePathChanged(sender() == darkFrame.path ? 0 : 1);
}

bool fitsLoadOptions::setCalibFrame(int kind)
{
    calibFrame_t& frame = kind == 0 ? darkFrame : flatFrame;
    pyramid_t& buffer = kind == 0 ? darkFrameBuffer : flatFrameBuffer;
    // When the path does not validate, the function returns true without touching the frame or the
    // preview.
    if (!frame.path->validatePath(!frame.group->isChecked(), true))
        return true;
    if (frame.group->isChecked()) {
        calibFramePathChanged(kind);
    } else if (buffer.levels[0].data) {
        // An unchecked frame group zeroes its buffer at 6 bytes per pixel; a 100 x 50 photo clears
        // 30000 bytes. The size_t casts keep the product from overflowing int.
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
    // The sender decides which maker runs: the dark frame's make button gives kind 0, any other
    // gives 1. The resulting frame goes to the matching path editor.
    const bool dark = sender() == darkFrame.make;
    runCalibFrameMaker(this, project, dark ? 0 : 1, 1, dark ? darkFrame.path : flatFrame.path);
}
