// The RAW dialog's dark and flat calibration frames.
#include "loading/rawloadoptions.h"
#include "loading/loaddialogparts.h"

#include "app/globals.h"
#include "app/log.h"
#include "app/settings.h"
#include "core/project.h"
#include "widgets/pathedit.h"
#include "widgets/slider.h"
#include "widgets/styledmessagebox.h"

#include <QApplication>
#include <QCheckBox>
#include <QGroupBox>
#include <QPushButton>

#include <cstring>

namespace {

// True only with a project whose batch is running; the frame code then shows no message boxes and
// starts no previews.
bool batchRunning(const processingProject* project)
{
    return project && project->batchActive;
}

// Clears all of level 0: pixelCount x bytesPerSample x channels bytes. A buffer with no data is
// left alone.
void zeroBuffer(pyramid_t* buffer)
{
    if (!buffer->levels[0].data)
        return;
    std::memset(buffer->levels[0].data, 0,
                size_t(buffer->levels[0].pixelCount) * size_t(buffer->bytesPerSample) * size_t(buffer->channels));
}

} // namespace

void rawLoadOptions::clearDarkFrame()
{
    clearCalibFrame(&darkFrame, &darkFrameBuffer);
}

void rawLoadOptions::clearFlatFrame()
{
    clearCalibFrame(&flatFrame, &flatFrameBuffer);
}

bool rawLoadOptions::isDarkFrameEnabled()
{
    return isCalibFrameEnabled(&darkFrame);
}

bool rawLoadOptions::isFlatFrameEnabled()
{
    return isCalibFrameEnabled(&flatFrame);
}

QString rawLoadOptions::calibFrameMismatchMessage(int kind, const QString& lightImagePath,
                                                  const exifInfo_t* lightInfo)
{
    return frameMismatchMessage(this, kind, lightImagePath, lightInfo);
}

// kind 0 reads the dark frame, 1 the flat frame, into its buffer at the photo's full size. The
// frame's metadata is zeroed and marked invalid first, so a failed read leaves none from a
// previous frame behind. A sensor size reported by the reader replaces calibrationWidth/Height,
// which previews then use.
bool rawLoadOptions::makeFrameInBuffer(int kind)
{
    calibFrame_t& frame = kind == 0 ? darkFrame : flatFrame;
    pyramid_t& buffer = kind == 0 ? darkFrameBuffer : flatFrameBuffer;
    std::memset(&frame.info, 0, sizeof(frame.info));
    frame.infoValid = false;
    QApplication::setOverrideCursor(Qt::BusyCursor);
    int sensorWidth = 0, sensorHeight = 0;
    const bool ok = readCalibFrame(&frame, &buffer, fullWidth, fullHeight, false,
                                   kind == 0 ? "makeDarkFrameInBuffer" : "makeFlatFrameInBuffer", &sensorWidth,
                                   &sensorHeight);
    QApplication::restoreOverrideCursor();
    // A read that reports no sensor size keeps the last known one.
    if (ok && sensorWidth > 0 && sensorHeight > 0) {
        calibrationWidth = sensorWidth;
        calibrationHeight = sensorHeight;
    }
    // The mismatch warning needs the frame's metadata to have been read; in a batch it is skipped
    // and the result alone is returned.
    if (ok && !batchRunning(project) && frame.infoValid && calibFrameMismatch(kind, frame.info, photoInfo)) {
        styledMessageBox box(this, styledMessageBox::Warning, QStringLiteral(CALIB_FRAME_MISMATCH_NOTICE),
                             calibFrameMismatchMessage(kind, currentPath, &photoInfo), styledMessageBox::Ok);
        box.exec();
    }
    return ok;
}

bool rawLoadOptions::makeDarkFrameInBuffer()
{
    return makeFrameInBuffer(0);
}

bool rawLoadOptions::makeFlatFrameInBuffer()
{
    return makeFrameInBuffer(1);
}

bool rawLoadOptions::frameSenderIsAutoBrightness() const
{
    return sender() == autoBrightness;
}

// When the read fails, a batch clears the frame quietly and returns false. Interactively the error
// is shown, the frame cleared, and the function goes on to return true. After that, outside a
// batch, brightness goes back to 1.0 when the auto-brightness box sent this while checked, and a
// preview starts when auto preview is on.
bool rawLoadOptions::calibFramePathChanged(int frame)
{
    const bool ok = frame == 0 ? makeDarkFrameInBuffer() : makeFlatFrameInBuffer();
    if (!ok) {
        if (batchRunning(project)) {
            frame == 0 ? clearDarkFrame() : clearFlatFrame();
            return false;
        }
        styledMessageBox box(this, styledMessageBox::Error, tr("Failed to prepare the calibration frame!"),
                             styledMessageBox::Ok);
        box.exec();
        frame == 0 ? clearDarkFrame() : clearFlatFrame();
    }
    if (!batchRunning(project)) {
        if (frameSenderIsAutoBrightness() && autoBrightness->isChecked())
            brightness->setValue(1.0);
        if (autoPreview->isChecked())
            previewSlot(false);
    }
    return true;
}

// A signal from the dark frame's path field reads the dark frame; any other sender reads the flat
// frame.
bool rawLoadOptions::calibFramePathChanged()
{
    return calibFramePathChanged(sender() == darkFrame.path ? 0 : 1);
}

// Only works with LibRAW: otherwise the group is unchecked and false is returned, after an error
// box unless a batch runs. A reduced-size load also unchecks the group; in a batch that returns
// false. A path that fails validation returns true with the buffers untouched. A checked group
// reads the frame; an unchecked one has its buffer zeroed.
bool rawLoadOptions::setCalibFrame(int frame)
{
    calibFrame_t& f = frame == 0 ? darkFrame : flatFrame;
    pyramid_t& buffer = frame == 0 ? darkFrameBuffer : flatFrameBuffer;
    const bool batch = batchRunning(project);
    if (globalOptions && !globalOptions->loadRAWUseLibraw) {
        f.group->setChecked(false);
        if (batch)
            return false;
        styledMessageBox box(this, styledMessageBox::Error, tr("Unsupported with dcraw, please switch to LibRAW."),
                             styledMessageBox::Ok);
        box.exec();
        return false;
    }
    if (reducedSize) {
        f.group->setChecked(false);
        if (batch)
            return false;
        styledMessageBox box(this, styledMessageBox::Error, tr("Unsupported when loading resized RAW."),
                             styledMessageBox::Ok);
        box.exec();
    }
    if (!f.path->validatePath(!f.group->isChecked(), true))
        return true;
    if (f.group->isChecked())
        calibFramePathChanged(frame);
    else
        zeroBuffer(&buffer);
    if (!batch) {
        if (frameSenderIsAutoBrightness() && autoBrightness->isChecked())
            brightness->setValue(1.0);
        if (autoPreview->isChecked())
            previewSlot(false);
    }
    return true;
}

bool rawLoadOptions::setDarkFrame()
{
    return setCalibFrame(0);
}

bool rawLoadOptions::setFlatFrame()
{
    return setCalibFrame(1);
}

// The dark frame's Make button opens the maker for dark frames (0), any other sender for flat
// frames (1), with that frame's path field as the target.
void rawLoadOptions::openCalibFarmeMaker()
{
    const bool dark = sender() == darkFrame.make;
    runCalibFrameMaker(this, project, dark ? 0 : 1, 0, dark ? darkFrame.path : flatFrame.path);
}
