// The load options of RAW, FITS and HDR inputs as the processing project sees
// them. The window's load-option dialogs implement the three sources and fill
// plain records on the GUI thread; without a window the project keeps plain
// sources of its own (plainRawLoadOptions and kin) that start as the dialogs
// do.
#pragma once

#include <QString>
#include <QStringList>

#include <cstdint>

#include "formats/exif.h"

struct imageInfo_t;

// The dark and flat frames of one format's load options, with their metadata
// and the warnings for photos taken with other settings.
struct calibFramesCopy_t {
    const uint16_t* dark = nullptr;
    const uint16_t* flat = nullptr;
    // The frames' size when it is not the photo's output size (0: the same).
    int width = 0;
    int height = 0;
    bool darkInfoPresent = false;
    bool flatInfoPresent = false;
    exifInfo_t darkInfo{};
    exifInfo_t flatInfo{};
    QString darkMismatch;
    QString flatMismatch;

    // Sets *message to the warning of a frame whose settings differ from the
    // photo's (the flat frame's wins).
    void applyMismatch(const exifInfo_t& photo, QString* message) const;
};

// Load-option values copied on the GUI thread for one photo, so workers read
// no widget.
struct photoLoadOptions_t {
    double rawContrast = 1.0;
    bool rawFlipH = false;
    bool rawFlipV = false;
    calibFramesCopy_t rawFrames;

    double fitsBlack = 0.0;
    double fitsWhite = 0.0;
    double fitsGamma = 1.0;
    double fitsWhiteBalance[3] = { 1.0, 1.0, 1.0 };
    bool fitsFlipH = false;
    bool fitsFlipV = false;
    calibFramesCopy_t fitsFrames;

    bool hdrDenoise = false;
    int hdrDenoiseStrength = 0;
    int hdrDenoiseSoftness = 0;
    bool hdrPanorama = false;
};

// The HDR input options as they stand.
struct hdrLoadChoices_t {
    // 0 as embedded, 1 sRGB, 2 Adobe RGB, 3 Wide Gamut, 4 Pro Photo,
    // 5 ACES 2065-1, 6 ACEScg.
    int colorSpace = 0;
    bool denoise = false;
    int denoiseStrength = 0;
    int denoiseSoftness = 0;
    int denoiseColors = 0;
    bool panorama = false;
};

// What decides a RAW photo's decoder option list (the options of the
// external decoder "dcraw", which the LibRaw reader follows too). The
// defaults are those of RAW options never shown to the user.
struct rawDecoderChoices_t {
    double temperature = 1.0; // slider values, 1.0 neutral
    double tint = 1.0;
    // The camera's as-shot multipliers divided by their green value.
    double asShot[3] = { 1.0, 1.0, 1.0 };
    // 0 as shot, 1 automatic over the whole image, 2 automatic over the
    // sample box, 10..17 the camera presets Measured, Daylight, Shade,
    // Cloudy, Tungsten, Fluorescent, Incandescent, Flash.
    int whiteBalance = 0;
    // Red, green, blue levels of the presets Auto, Measured, Daylight,
    // Shade, Cloudy, Tungsten, Fluorescent, Incandescent, Flash (the
    // metadata tool's summary); red 0 when the camera did not record it.
    int32_t cameraLevels[9][3] = {};
    // The sample point in half-size pixels ((-1, -1) none) and the side of
    // its box.
    int sampleX = -1;
    int sampleY = -1;
    int sampleSize = 40;
    bool noiseFilter = true;
    double wavelet = 2.0;
    double median = 1.0;
    bool colorManagement = true;
    // "Convert to": 1 sRGB, 2 Adobe RGB, 3 Wide Gamut, 4 Pro Photo,
    // 5 ACES 2065-1, 7 DCI-P3.
    int colorSpace = 1;
    bool autoRotate = true;
    bool otherOptions = true;
    bool recoverHighlights = false;
    bool autoBrightness = false;
    double brightness = 1.0;
    int quality = 4;        // "LoadRAW/DemnosaicAlgorithm"
    int previewQuality = 0; // "LoadRAW/DemnosaicAlgorithmPreview"
};

// The option list for image shot of the file (never the path itself);
// halfSize for previews. swatch, when given, receives the white-balance
// multipliers of the sliders divided by their largest (the dialog's colour
// swatch).
QStringList makeRawDecoderOptions(const rawDecoderChoices_t& c, int shot, bool halfSize, double* swatch = nullptr);
// The "-o" value of a "Convert to" code: 2, 3, 4 stay, 5 -> 6, 7 -> 7, any
// other -> 1 (sRGB).
int rawOutputColorCode(int colorSpace);
// Choices with the settings' colour management and demosaicing qualities.
rawDecoderChoices_t defaultRawDecoderChoices();

class rawLoadOptionsSource {
public:
    virtual ~rawLoadOptionsSource() = default;
    // "Convert to": 1 sRGB, 2 Adobe RGB, 3 Wide Gamut, 4 Pro Photo,
    // 5 ACES 2065-1, 7 DCI-P3 (0 when nothing is chosen).
    virtual int colorSpaceChoice() = 0;
    // The contrast, flips and calibration frames for loading photo.
    virtual void fillLoadOptions(const imageInfo_t& photo, photoLoadOptions_t* options) = 0;
    // Drops the dark and the flat frame.
    virtual void clearCalibFrames() = 0;

    // --- the RAW photos of one adding operation
    // Once before the first of them.
    virtual void beginRawPhotos() {}
    // Asks for photo's options. queue: the paths of the RAW photos still
    // waiting (photo's among them); width x height the project's size;
    // photosInProject: the photos the project held before this operation;
    // colorSpaceSelectable while the project holds no RAW photo yet;
    // showSameSettings when more than one photo waits. 0 cancelled, 1
    // accepted, 100 + i for queue entry i first.
    virtual int askUser(const imageInfo_t& photo, const QStringList& queue, int width, int height,
                        int photosInProject, bool colorSpaceSelectable, bool showSameSettings) = 0;
    // The remaining photos take the options of the first one accepted.
    virtual bool sameSettingsForRemaining() = 0;
    // The decoder option list of image shot (see makeRawDecoderOptions).
    virtual QStringList decoderOptions(int shot) = 0;
    // Frees what the questions allocated; after the photos are loaded or
    // the operation was cancelled.
    virtual void freeBuffers() {}
};

class fitsLoadOptionsSource {
public:
    virtual ~fitsLoadOptionsSource() = default;
    // The levels, white balance, flips and calibration frames for loading photo.
    virtual void fillLoadOptions(const imageInfo_t& photo, photoLoadOptions_t* options) = 0;
    // Drops the dark and the flat frame.
    virtual void clearCalibFrames() = 0;
};

class hdrLoadOptionsSource {
public:
    virtual ~hdrLoadOptionsSource() = default;
    // The HDR input asked about next: 1 floating-point TIFF, 6 Radiance RGBE,
    // 7 OpenEXR.
    virtual void setInputKind(int kind) = 0;
    // Asks the user for the options of this file; false when cancelled.
    virtual bool askUser(const QString& fileName) = 0;
    virtual hdrLoadChoices_t choices() = 0;
    // Unattended and batch runs set their values instead of asking.
    virtual void setNoiseFilter(bool on, int strength, int softness, int colors) = 0;
    virtual void setPanorama(bool on) = 0;
    // The position in the colour-space list (as in hdrLoadChoices_t).
    virtual void setColorSpaceIndex(int index) = 0;
};

// The project's own sources when no window gives it dialogs: RAW photos in
// sRGB at contrast 1, FITS photos at neutral levels, HDR inputs as embedded
// with the stored noise filter of HDR inputs; no flips, no calibration frames.
class plainRawLoadOptions : public rawLoadOptionsSource {
public:
    int colorSpaceChoice() override { return colorSpaceItem; }
    void fillLoadOptions(const imageInfo_t& photo, photoLoadOptions_t* options) override;
    void clearCalibFrames() override {}
    int askUser(const imageInfo_t&, const QStringList&, int, int, int, bool, bool) override { return 1; }
    bool sameSettingsForRemaining() override { return true; }
    QStringList decoderOptions(int shot) override;
    int colorSpaceItem = 1;
    double contrast = 1.0;
};

class plainFitsLoadOptions : public fitsLoadOptionsSource {
public:
    void fillLoadOptions(const imageInfo_t&, photoLoadOptions_t*) override {}
    void clearCalibFrames() override {}
};

class plainHdrLoadOptions : public hdrLoadOptionsSource {
public:
    plainHdrLoadOptions();
    void setInputKind(int kind) override { inputKind = kind; }
    bool askUser(const QString&) override { return true; }
    hdrLoadChoices_t choices() override { return values; }
    void setNoiseFilter(bool on, int strength, int softness, int colors) override;
    void setPanorama(bool on) override { values.panorama = on; }
    // Like the dialog's list: a position outside it chooses nothing (as embedded).
    void setColorSpaceIndex(int index) override { values.colorSpace = index >= 0 && index <= 6 ? index : 0; }
    int inputKind = 0;
    hdrLoadChoices_t values;
};

// The noise filter of HDR inputs as stored in the settings (on, 2, 2, 0
// without settings), and storing it back.
void storedHdrInputNoiseFilter(hdrLoadChoices_t* choices);
void storeHdrInputNoiseFilter(const hdrLoadChoices_t& choices);
