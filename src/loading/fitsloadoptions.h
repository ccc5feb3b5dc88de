// Options of loading a FITS photo: levels, white balance, flips and
// calibration frames.
#pragma once

#include "core/loadoptions.h"
#include "core/pyramid.h"
#include "formats/exif.h"
#include "formats/exiftool.h"
#include "loading/calibframe.h"

#include <QDialog>
#include <QStringList>

class QCheckBox;
class QPushButton;
class processingProject;
class slider;

class fitsLoadOptions : public QDialog, public fitsLoadOptionsSource {
    Q_OBJECT
public:
    fitsLoadOptions(QWidget* parent, processingProject* project);
    ~fitsLoadOptions() override;

    // Prepares the dialog for one photo: the FITS photos still waiting, the
    // one shown, its size and auto-rotation.
    void initialize(const QStringList& names, const QString& name, int width, int height, bool autoRotate);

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
    exiftoolInfo_t toolInfo{};
    QStringList files;
    QString currentPath;
    int currentIndex = -1;
    int width = 0;
    int height = 0;
    bool autoRotate = true;
    // "Use the same settings for the remaining FITS images in the currently loaded sequence"
    QCheckBox* sameSettingsCheck = nullptr;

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
    // Take the path editor's frame; true (a frame that cannot be read is
    // reported and dropped).
    bool setDarkFrame();
    bool setFlatFrame();
    void acceptLoad();
    void rejectLoad();
    void reject() override;
};
