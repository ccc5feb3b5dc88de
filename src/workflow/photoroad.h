// The rules of the photo road that the window, unattended runs and batch
// runs share: the open-photos filter and start folder, completing a loaded
// photo's metadata through the metadata tool, the notice about processing
// settings of other software, the manual EV steps and the batch task's EV
// choice.
#pragma once

#include <QString>
#include <QStringList>

#include "formats/exif.h"

class exiftoolDaemon;
struct batchTaskItemSettings_t;
struct imageInfo_t;

// "All supported formats (*.jpg ...)" of the open-photos dialog.
QString addImagesFilter();
// The open-photos dialog's folder: the last one used when it exists, else
// the documents folder's "Brivalo 3/examples" when that exists, else "".
QString addImagesStartFolder(const QString& lastFolder);

// Whether a photo of this file type with this metadata is looked up in the
// metadata tool: JPEG 2000, HEIF and AVIF always; JPEG, TIFF and RAW with
// maker and capture date when ISO, f-number, flash compensation or exposure
// time is missing.
bool metadataLookupWanted(int fileType, const exifInfo_t& exif);
// The tool's arguments for that lookup (the path last, absolute).
QStringList metadataLookupArguments(int fileType, const QString& path);
// Reads the tool's answer into what exif lacks (the camera model, date and
// focal lengths of JPEG 2000, HEIF and AVIF photos directly).
void applyMetadataLookup(int fileType, const QStringList& lines, exifInfo_t* exif);
// The lookup for a loaded photo, when wanted; false when nothing was asked
// or the tool failed.
bool completePhotoMetadata(exiftoolDaemon* tool, imageInfo_t* photo);

// The notice for a RAW photo whose "Already Applied" tag is present and not
// "True"; "" otherwise.
QString alreadyAppliedNotice(const imageInfo_t& photo);

// The manual EV of the photo of this brightness rank among n photos.
double manualEV(double step, int photoCount, int brightnessRank);

// What a batch task's EV settings choose after the window chose its own
// source; rows tried from the top.
struct batchEVChoice_t {
    enum source_t { keep, manual, automatic, aeb, exif };
    source_t source = keep;
    int manualIndex = 0;
    QString logText;
    int logLevel = 1;
};
batchEVChoice_t batchEVChoice(const batchTaskItemSettings_t& task, bool aebUsable, bool exifUsable);
