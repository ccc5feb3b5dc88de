// Options of decoding a camera RAW photo: colour space, brightness options,
// flips and calibration frames.
#pragma once

#include "core/loadoptions.h"
#include "core/pyramid.h"
#include "formats/exif.h"
#include "loading/calibframe.h"

#include <QDialog>

class QComboBox;
class QGroupBox;
class QPushButton;
class processingProject;
class slider;

class rawLoadOptions : public QDialog, public rawLoadOptionsSource {
    Q_OBJECT
public:
    rawLoadOptions(QWidget* parent, processingProject* project);
    ~rawLoadOptions() override;

    // Remove a frame: buffer zeroed, group unchecked, path emptied.
    void clearDarkFrame();
    void clearFlatFrame();
    bool isDarkFrameEnabled();
    bool isFlatFrameEnabled();
    // kind 0 dark frame (exposure time and ISO), 1 flat frame (aperture).
    QString calibFrameMismatchMessage(int kind, const QString& lightImagePath, const exifInfo_t* lightInfo);
    // Frees the preview and the two frame buffers.
    void freeBuffers();

    // rawLoadOptionsSource
    int colorSpaceChoice() override;
    void fillLoadOptions(const imageInfo_t& photo, photoLoadOptions_t* options) override;
    void clearCalibFrames() override;

    processingProject* project = nullptr;
    // Versions of the two decoders: LibRaw's is known at once; dcraw's is
    // asked of the program only when it is needed ("" until then).
    QString dcrawVersion;
    QString librawVersion;
    exifInfo_t photoInfo{}; // the current photo's metadata, copied in by the caller

    // "Convert to": item data 1 sRGB, 2 Adobe RGB, 3 Wide Gamut, 4 Pro Photo,
    // 5 ACES 2065-1, 7 DCI-P3.
    QComboBox* colorSpace = nullptr;
    QGroupBox* otherOptionsGroup = nullptr; // "Other options", checkable
    slider* brightness = nullptr;
    slider* contrast = nullptr;
    QPushButton* flipHorizontal = nullptr;
    QPushButton* flipVertical = nullptr;
    calibFrame_t darkFrame;
    calibFrame_t flatFrame;

    pyramid_t previewBuffer;   // 8-bit RGB half-size preview
    pyramid_t darkFrameBuffer; // 16-bit, one value per photosite, full size
    pyramid_t flatFrameBuffer;

public slots:
    void acceptLoad();
    void rejectLoad();
    // Cancel, Escape and closing the window all drop both frames.
    void reject() override;
};
