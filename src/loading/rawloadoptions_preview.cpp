// The RAW dialog's live preview: one half-size decode at a time on its own
// thread, shown in the preview area with its histogram; the eyedropper's
// white balance is measured on the finished preview.
#include "loading/rawloadoptions.h"
#include "loading/loaddialogparts.h"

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
    if (!claimPreview(this))
        return;
    int shot = 0;
    const QString path = splitFileNameAndShot(currentPath, &shot);
    QStringList options = makeDcrawArguments(shot, true);
    options << path;

    beginPreviewWait(this, workspace);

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
    startPreviewThread(this, worker);
}

void rawLoadOptions::previewSlot()
{
    previewSlot(false);
}

void rawLoadOptions::previewFinished()
{
    if (!takeFinishedPreview(this, closing, QStringLiteral("{D74F99B3-D0C2-472E-8672-614C1BBC1C1A}")))
        return;
    delete worker;
    worker = nullptr;

    updateHistogramDisplay();

    if (eyedropper->isChecked() && !closing) {
        double t = 1.0, n = 1.0;
        sampleWhiteBalance(workspace->area, swatch, &t, &n);
        if (whiteBalanceMode->currentData().toInt() != 2)
            applySampledWhiteBalance(this, t, n);
    }
    endPreviewCompletion(this);
}
