// Options of loading a FITS photo: levels, white balance, flips and
// calibration frames.
#pragma once

#include "core/loadoptions.h"
#include "core/pyramid.h"
#include "formats/exif.h"
#include "loading/calibframe.h"

#include <QDialog>

class QPushButton;
class processingProject;
class slider;

class fitsLoadOptions : public QDialog, public fitsLoadOptionsSource {
    Q_OBJECT
public:
    fitsLoadOptions(QWidget* parent, processingProject* project);
    ~fitsLoadOptions() override;

    void clearDarkFrame();
    void clearFlatFrame();
    bool isDarkFrameEnabled();
    bool isFlatFrameEnabled();
    QString calibFrameMismatchMessage(int kind, const QString& lightImagePath, const exifInfo_t* lightInfo);
    // Red, green, blue multipliers of the Temperature and Tint sliders, kept in
    // wbMultipliers and copied to multipliers when given.
    const double* getWhiteBalance(double* multipliers = nullptr);
    void freeBuffers();

    // fitsLoadOptionsSource
    void fillLoadOptions(const imageInfo_t& photo, photoLoadOptions_t* options) override;
    void clearCalibFrames() override;

    processingProject* project = nullptr;
    double wbMultipliers[3] = {1.0, 1.0, 1.0};
    exifInfo_t photoInfo{};

    QPushButton* flipHorizontal = nullptr;
    QPushButton* flipVertical = nullptr;
    slider* temperature = nullptr;
    slider* tint = nullptr;
    slider* blackPoint = nullptr;
    slider* whitePoint = nullptr;
    slider* gamma = nullptr;
    calibFrame_t darkFrame;
    calibFrame_t flatFrame;

    // All 16-bit RGB at the photo's size (6 bytes per pixel).
    pyramid_t previewBuffer;
    pyramid_t darkFrameBuffer;
    pyramid_t flatFrameBuffer;

public slots:
    void acceptLoad();
    void rejectLoad();
    void reject() override;
};
