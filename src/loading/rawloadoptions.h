// The RAW load-options dialog: how a camera RAW photo is decoded before it
// joins the project (white balance, noise filter, output colour space,
// brightness, calibration frames, flips), with a live half-size preview and
// its histogram. The project's RAW load-option source.
#pragma once

#include "core/loadoptions.h"
#include "core/pyramid.h"
#include "formats/exif.h"
#include "formats/exiftool.h"
#include "loading/calibframe.h"
#include "widgets/styleddialog.h"

#include <QFuture>
#include <QRect>
#include <QString>
#include <QStringList>

#include <atomic>
#include <cstdint>

class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QPushButton;
class QTabWidget;
class QThread;
class colorSample;
class histogramTool;
class previewWorker;
class processingProject;
class rawLoadWorkspace;
class slider;
class zoomWidget;

class rawLoadOptions : public styledDialog, public rawLoadOptionsSource {
    Q_OBJECT
public:
    rawLoadOptions(QWidget* parent, processingProject* project);
    // Waits for a running preview first.
    ~rawLoadOptions() override;

    // Prepares the dialog for one photo: the RAW photos still waiting
    // (files), the one shown, the project's size, the photo's half size,
    // whether "Convert to" may be chosen, the photo's auto-rotation and
    // whether it is loaded at a reduced size. Allocates the preview and
    // frame buffers and drops both frames.
    void initialize(const QStringList& files, const QString& currentPath, int fullWidth, int fullHeight,
                    int previewWidth, int previewHeight, bool colorSpaceSelectable, bool autoRotate,
                    bool reducedSize);
    // Once before the RAW photos of an adding operation.
    void applyWhiteBalanceMode();
    // Frees the preview, flat-frame and dark-frame buffers.
    void freeBuffers();

    // The decoder option list of the dialog's state (never the path).
    QStringList makeDcrawArguments(int shot, bool halfSize);
    // "Other options" with "Auto adjust brightness" or "Recover highlights".
    bool isBrightnessCorrectionUsed();
    // A new project: the stored mode back to "As shot" unless automatic,
    // Temperature and Tint neutral.
    void resetWhiteBalance();
    // Selects the "Convert to" item whose data is code (sRGB when none is).
    void selectColorSpaceCode(int code);
    // The controls into the settings record.
    void storeSettings();
    // The controls as the option list reads them.
    rawDecoderChoices_t decoderChoices();
    bool isPreviewBusy() const { return previewBusy.load() != 0; }

    void clearDarkFrame();
    void clearFlatFrame();
    bool isDarkFrameEnabled();
    bool isFlatFrameEnabled();
    // kind 0 dark frame (exposure time and ISO), 1 flat frame (aperture).
    QString calibFrameMismatchMessage(int kind, const QString& lightImagePath, const exifInfo_t* lightInfo);
    bool makeDarkFrameInBuffer();
    bool makeFlatFrameInBuffer();

    // The decoder information under the dialog.
    static QString decoderInfoText(bool useLibraw, const QString& dcrawVersion, const QString& librawVersion,
                                   const QString& downloadBase);
    // Levels of the preview buffer: halvings of the longer side until it is
    // at most 300 x scaleDPI (at least one), at most 16.
    static int previewLevelCount(int width, int height, double scaleDPI);
    // Tests: the next preview-buffer allocations fail.
    static void setPreviewAllocationFailureForTests(bool fail);
    // Tests: the available area of the parent's screen (null: the real one).
    static void setAvailableGeometryForTests(const QRect& area);

    // rawLoadOptionsSource
    int colorSpaceChoice() override;
    void fillLoadOptions(const imageInfo_t& photo, photoLoadOptions_t* options) override;
    void clearCalibFrames() override;
    void beginRawPhotos() override;
    int askUser(const imageInfo_t& photo, const QStringList& queue, int width, int height, int photosInProject,
                bool colorSpaceSelectable, bool showSameSettings) override;
    bool sameSettingsForRemaining() override;
    QStringList decoderOptions(int shot) override;

    processingProject* project = nullptr;
    exifInfo_t photoInfo{}; // the current photo's metadata, copied in by the caller
    // The metadata tool's summary of the photo: its camera white-balance
    // presets (wbLevels) are the dialog's camera white balance.
    exiftoolInfo_t toolInfo{};
    // The camera's as-shot multipliers divided by green, copied in by the caller.
    double asShotMultipliers[3] = { 1.0, 1.0, 1.0 };
    double daylightMultipliers[3] = { 1.0, 1.0, 1.0 };
    // Mean, red, green, blue: 2048 bins each.
    double* histograms[4] = {};
    std::atomic<uint8_t> previewBusy{ 0 };
    double uiScaleFactor = 1.0;
    QWidget* parentWindow = nullptr;
    // The external decoder's version is read in the background from
    // construction on, so building the dialog (and the window that owns it)
    // never waits on that program. knownDcrawVersion() gives it once the read
    // has ended ("" before); dcrawVersionNow() waits for the read.
    QString knownDcrawVersion();
    QString dcrawVersionNow();
    QString dcrawVersion; // "" until the read has ended, then its result ("?" when dcraw gave none)
    QString librawVersion;
    QFuture<QString> dcrawVersionRead;
    int currentIndex = -1;
    bool autoRotate = true;
    QStringList files;
    QString currentPath;
    int previewWidth = 0;
    int previewHeight = 0;
    int fullWidth = 0;
    int fullHeight = 0;
    bool reducedSize = false;
    // The calibration frames' size: the sensor's, as the last RAW frame read
    // gave it (the photo's full size until then).
    int calibrationWidth = 0;
    int calibrationHeight = 0;
    pyramid_t previewBuffer;   // 8-bit RGB half-size preview
    pyramid_t flatFrameBuffer; // 16-bit, one value per photosite, full size
    pyramid_t darkFrameBuffer;
    calibFrame_t darkFrame;
    calibFrame_t flatFrame;
    previewWorker* worker = nullptr;
    QThread* previewThread = nullptr;
    bool compactLayout = false;
    // The photos the project held before the current adding operation; -1:
    // the project's photo list as it stands.
    int photosInProject = -1;

    QComboBox* otherImages = nullptr;
    QPushButton* flipHorizontal = nullptr;
    QPushButton* flipVertical = nullptr;
    QLabel* exposureLabel = nullptr;
    QLabel* isoLabel = nullptr;
    QLabel* apertureLabel = nullptr;
    QGroupBox* whiteBalanceGroup = nullptr;
    // Item data: 0 as shot, 1 automatic (whole image), 2 automatic
    // (selection), 10..17 camera presets (12, Shade, never listed).
    QComboBox* whiteBalanceMode = nullptr;
    QWidget* sampleRow = nullptr;
    QPushButton* eyedropper = nullptr;
    colorSample* swatch = nullptr;
    QPushButton* colorReset = nullptr;
    slider* temperature = nullptr;
    slider* tint = nullptr;
    QGroupBox* noiseGroup = nullptr; // "Noise filtering", checkable
    slider* wavelet = nullptr;
    slider* median = nullptr;
    QGroupBox* colorSpaceGroup = nullptr; // "Output color space"
    // "Convert to": item data 1 sRGB, 2 Adobe RGB, 3 Wide Gamut, 4 Pro Photo,
    // 5 ACES 2065-1, 7 DCI-P3.
    QComboBox* colorSpace = nullptr;
    QGroupBox* otherOptionsGroup = nullptr; // "Other options", checkable
    slider* brightness = nullptr;
    slider* contrast = nullptr;
    QCheckBox* autoBrightness = nullptr;
    QCheckBox* recoverHighlights = nullptr;
    histogramTool* histogram = nullptr;
    QPushButton* resetButton = nullptr;
    QCheckBox* autoPreview = nullptr;
    QPushButton* previewButton = nullptr;
    rawLoadWorkspace* workspace = nullptr;
    zoomWidget* zoom = nullptr;
    QLabel* decoderLabel = nullptr;
    // "Use the same settings for the remaining RAW images in the currently loaded sequence"
    QCheckBox* sameSettingsCheck = nullptr;
    QPushButton* okButton = nullptr;
    QPushButton* cancelButton = nullptr;
    QTabWidget* firstTabs = nullptr;  // compact layout only
    QTabWidget* secondTabs = nullptr; // compact layout only

signals:
    void eyedropperEnabled(bool enabled, bool showArea);
    // A preview's completion has been handled.
    void previewIdle();

public slots:
    void whiteBalanceToggled(int i);
    void previewSlot(bool onShow);
    void previewSlot();
    void resetAll();
    void previewFinished();
    void previewOnceSlot(bool onShow);
    void previewOnceSlot();
    void previewIfAutoSlot();
    void rejectLoad();
    void acceptLoad();
    void otherImageSelected(int index);
    void openCalibFarmeMaker();
    bool setDarkFrame();
    bool setFlatFrame();
    bool calibFramePathChanged();
    bool calibFramePathChanged(int frame);
    void sampleModeChangedSlot();
    void colorAdjustResetSlot(bool preview);
    void colorAdjustResetSlot();
    void acquireSampleSlot();
    // Escape ends like "Cancel".
    void reject() override;

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    void buildLayout();
    void setWhiteBalanceControlsEnabled(bool on);
    void applyModeToControls();
    void updateMetadataLabels();
    void updateHistogramDisplay();
    void startPreviewIfAuto(QObject* sender);
    // Runs the event loop until no preview is running.
    void waitForPreview();
    bool setCalibFrame(int frame);
    bool makeFrameInBuffer(int frame);
    bool frameSenderIsAutoBrightness() const;

    bool closing = false;
};
