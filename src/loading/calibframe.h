// Dark and flat calibration frames of the RAW and FITS load options.
#pragma once

#include "core/loadoptions.h"
#include "core/pyramid.h"
#include "formats/exif.h"

#include <QString>

class QGroupBox;
class QPushButton;
class QWidget;
class pathEdit;

// One frame kind (dark or flat) of a load-options dialog.
struct calibFrame_t {
    QGroupBox* group = nullptr; // checkable, unchecked at construction
    pathEdit* path = nullptr;
    QPushButton* make = nullptr;
    exifInfo_t info{};
    bool infoValid = false; // the last read filled info
};

// Builds the group box ("Dark frame" / "Flat frame" as title) with its path
// editor of the file kind (5 RAW dialog, 6 FITS dialog; marked while empty
// with errorIfEmpty) and the "Make" button, as tall as the editor, as a
// child of parent.
void buildCalibFrameGroup(calibFrame_t* frame, const QString& title, int fileKind, bool errorIfEmpty,
                          QWidget* parent);

// The path editor's text.
QString calibFramePath(const calibFrame_t* frame);

// Reads the frame named by the path editor into buffer, which holds
// width x height pixels: one 16-bit sample a pixel (the RAW dialog: sensor
// data, RAW frames undemosaiced, in the sensor's orientation, so of the
// photo's size either way round) or three (the FITS dialog, which takes no
// RAW frames; exactly the photo's size). A frame of another size is refused.
// info receives the frame's exposure data (infoValid set) when the file
// gives them. sensorWidth x sensorHeight receive the size read. False, with
// a log line naming caller for a file of another kind.
bool readCalibFrame(calibFrame_t* frame, pyramid_t* buffer, int width, int height, bool threeSamples,
                    const char* caller, int* sensorWidth = nullptr, int* sensorHeight = nullptr);

// The dark frame does not match a photo in ISO or exposure time (within 5 %),
// the flat frame in f-number.
bool calibFrameMismatch(int kind, const exifInfo_t& frame, const exifInfo_t& photo);
// Zeroes the buffer (when allocated), unchecks the group and empties the
// path, with the group's and the path's signals blocked. info stays.
void clearCalibFrame(calibFrame_t* frame, pyramid_t* buffer);

// Group checked and path not empty.
bool isCalibFrameEnabled(const calibFrame_t* frame);

// The warning for a frame whose exposure does not match the light image,
// from the dialog's translated template (%1 frame path, %2 its exposure,
// %3 light image, %4 its exposure); empty when the frame's info is not valid.
QString calibFrameMismatchText(const calibFrame_t* frame, const QString& messageTemplate,
                               const QString& lightImagePath, const exifInfo_t* lightInfo);

// The untranslated template, for the dialogs' tr().
#define CALIB_FRAME_MISMATCH_TEMPLATE                                                                        \
    "The exposure settings of the calibration frame <i>'%1'</i> %2<br><br>do not match the light image "   \
    "<i>'%3'</i> %4.<br><br>The dark frame should match in exposure time and ISO, while the flat frame "   \
    "should match with aperture."

// The RAW and FITS dialogs keep their calibration frames alike: the enabled
// frames, their metadata and, for a photo of the dialog's own format, the
// mismatch warnings for it.
template <class optionsDialog>
void copyCalibFrames(optionsDialog* d, const QString& photoPath, const exifInfo_t* photoInfo, bool sameFormat,
                     calibFramesCopy_t* out)
{
    if (d->isDarkFrameEnabled())
        out->dark = static_cast<const uint16_t*>(d->darkFrameBuffer.levels[0].data);
    if (d->isFlatFrameEnabled())
        out->flat = static_cast<const uint16_t*>(d->flatFrameBuffer.levels[0].data);
    out->darkInfoPresent = d->darkFrame.infoValid;
    out->flatInfoPresent = d->flatFrame.infoValid;
    out->darkInfo = d->darkFrame.info;
    out->flatInfo = d->flatFrame.info;
    out->darkInfo.stripOffsets = out->darkInfo.stripByteCounts = nullptr;
    out->flatInfo.stripOffsets = out->flatInfo.stripByteCounts = nullptr;
    if (sameFormat) {
        out->darkMismatch = d->calibFrameMismatchMessage(0, photoPath, photoInfo);
        out->flatMismatch = d->calibFrameMismatchMessage(1, photoPath, photoInfo);
    }
}

// The "Don't show again" identifier of the mismatch warning (dark and flat alike).
#define CALIB_FRAME_MISMATCH_NOTICE "{AE6DE89B-35B6-43B4-BFE2-71E9F06231F2}"

class processingProject;
// Runs the master-frame maker for a load dialog (kind 0 dark, 1 flat;
// sourceFormat 0 RAW, 1 FITS); a made frame goes into target, which then
// reads it as if the user had chosen it.
void runCalibFrameMaker(QWidget* parent, processingProject* project, int kind, int sourceFormat, pathEdit* target);
