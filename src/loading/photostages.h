// The per-format options of the photos of one adding call: each RAW photo
// gets its decoder option list from the RAW dialog, each FITS photo is
// settled through the FITS dialog. Unattended runs use the dialogs' state as
// it stands, batch runs the task's options; nothing is shown then.
#pragma once

#include <QList>
#include <QString>

#include <functional>

class fitsLoadOptions;
class processingProject;
class rawLoadOptions;
struct imageInfo_t;

struct photoStageRun_t {
    processingProject* project = nullptr;
    // Automatic mode: the dialogs' current state, nothing asked.
    bool autoMode = false;
    // A batch task runs: its options from the project's batch fields.
    bool batch = false;
    // The photos the project held before the call.
    int photosInProject = 0;
    // A line of the batch log (level, text).
    std::function<void(int level, const QString& text)> batchLog;
};

// The RAW photos of the call, in preparation order. False when a dialog was
// cancelled or a photo's input profile was refused: the call stops.
bool runRawStage(const photoStageRun_t& run, QList<imageInfo_t*> queue);
// The FITS photos of the call, likewise.
bool runFitsStage(const photoStageRun_t& run, QList<imageInfo_t*> queue);

// A batch task's RAW options into the dialog. colorSpace is the "Convert to"
// code (1 sRGB, 2 Adobe RGB, 3 Wide Gamut, 4 Pro Photo, 5 ACES 2065-1,
// 7 DCI-P3; others sRGB); whiteBalance 1 automatic over the whole image,
// otherwise as shot. Ticks the same-settings box.
void applyBatchRawOptions(rawLoadOptions* dialog, int colorSpace, int whiteBalance, bool otherOptions,
                          bool recoverHighlights, bool autoBrighten, double brightness, double contrast,
                          bool noiseFiltering, int wavelet, int median, bool autoRotate);

// A calibration frame path into the dialog's frame group (checked when the
// path is not empty) and the frame prepared from it; true for an empty path.
// width x height is the project's size (the RAW dark frame's size).
bool assignRawDarkFrame(rawLoadOptions* dialog, int width, int height, const QString& path);
bool assignRawFlatFrame(rawLoadOptions* dialog, int width, int height, const QString& path);
bool assignFitsDarkFrame(fitsLoadOptions* dialog, int width, int height, const QString& path);
bool assignFitsFlatFrame(fitsLoadOptions* dialog, int width, int height, const QString& path);
