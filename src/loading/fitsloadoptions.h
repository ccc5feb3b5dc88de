// The FITS load-options dialog: how a FITS photo is loaded (flips, black
// point, white point and gamma, white balance by temperature and tint or by
// eyedropper, dark and flat frames), with a live full-size preview and its
// histogram. The project's FITS load-option source.
#pragma once

#include "core/loadoptions.h"
#include "core/pyramid.h"
#include "formats/exif.h"
#include "formats/exiftool.h"
#include "loading/calibframe.h"
#include "widgets/styleddialog.h"

#include <QStringList>

#include <atomic>
#include <cstdint>

class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QPushButton;
class QThread;
class colorSample;
class fitsPreviewWorker;
class histogramTool;
class processingProject;
class rawLoadWorkspace;
class slider;
class zoomWidget;

class fitsLoadOptions : public styledDialog, public fitsLoadOptionsSource {
    Q_OBJECT
public:
    fitsLoadOptions(QWidget* parent, processingProject* project);
    // Waits for a running preview first.
    ~fitsLoadOptions() override;

    // Prepares the dialog for one photo: the FITS photos still waiting, the
    // one shown, its size and auto-rotation. Allocates the preview and frame
    // buffers and drops both frames.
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
    // The remembered settings into the settings record.
    void storeSettings();
    bool isPreviewBusy() const { return previewBusy.load() != 0; }

    // Levels of the preview buffer: halvings of the longer side until it is
    // at most 300 x pixelRatio (at least one), at most 16.
    static int previewLevelCount(int width, int height, double pixelRatio);
    // Tests: allocations of the buffers fail (bit 1 preview, 2 dark, 4 flat).
    static void setAllocationFailureForTests(int mask);

    // fitsLoadOptionsSource
    void fillLoadOptions(const imageInfo_t& photo, photoLoadOptions_t* options) override;
    void clearCalibFrames() override;

    processingProject* project = nullptr;
    double wbMultipliers[3] = { 1.0, 1.0, 1.0 };
    exifInfo_t photoInfo{};
    exiftoolInfo_t toolInfo{};
    // Mean, red, green, blue: 2048 bins each.
    double* histograms[4] = {};
    std::atomic<uint8_t> previewBusy{ 0 };
    double uiScaleFactor = 1.0;
    QWidget* parentWindow = nullptr;
    QComboBox* otherImages = nullptr;
    QLabel* exposureLabel = nullptr;
    QLabel* isoLabel = nullptr;
    QLabel* apertureLabel = nullptr;
    QGroupBox* whiteBalanceGroup = nullptr;
    QPushButton* previewButton = nullptr;
    int currentIndex = -1;
    QStringList files;
    QString currentPath;
    int width = 0;
    int height = 0;
    bool autoRotate = true;
    // All 16-bit RGB at the photo's size (6 bytes per pixel).
    pyramid_t previewBuffer;
    pyramid_t darkFrameBuffer;
    pyramid_t flatFrameBuffer;
    rawLoadWorkspace* workspace = nullptr;
    QCheckBox* autoPreview = nullptr;
    zoomWidget* zoom = nullptr;
    QGroupBox* levelsGroup = nullptr;
    QGroupBox* modeGroup = nullptr;
    QPushButton* flipHorizontal = nullptr;
    QPushButton* flipVertical = nullptr;
    // "Black & white" (0), "Color" (2).
    QComboBox* modeCombo = nullptr;
    QComboBox* patternCombo = nullptr; // hidden
    slider* temperature = nullptr;
    slider* tint = nullptr;
    QWidget* sampleRow = nullptr;
    QPushButton* colorReset = nullptr;
    QPushButton* eyedropper = nullptr;
    colorSample* swatch = nullptr;
    slider* blackPoint = nullptr;
    slider* whitePoint = nullptr;
    slider* gamma = nullptr;
    // "Use the same settings for the remaining FITS images in the currently loaded sequence"
    QCheckBox* sameSettingsCheck = nullptr;
    calibFrame_t darkFrame;
    calibFrame_t flatFrame;
    histogramTool* histogram = nullptr;
    QPushButton* resetButton = nullptr;
    QPushButton* okButton = nullptr;
    QPushButton* cancelButton = nullptr;
    fitsPreviewWorker* worker = nullptr;
    QThread* previewThread = nullptr;
    bool compactLayout = false;

signals:
    void eyedropperEnabled(bool enabled, bool showArea);
    // A preview's completion has been handled.
    void previewIdle();

public slots:
    void previewSlot(bool onShow);
    void previewSlot();
    void previewFinished();
    void previewOnceSlot(bool onShow);
    void previewOnceSlot();
    void previewIfAutoSlot();
    void resetAll();
    void rejectLoad();
    void acceptLoad();
    void otherImageSelected(int index);
    void sampleModeChangedSlot();
    void colorAdjustResetSlot(bool preview);
    void colorAdjustResetSlot();
    void acquireSampleSlot();
    void openCalibFarmeMaker();
    // Take the path editor's frame; true (a frame that cannot be read is
    // reported and dropped).
    bool setDarkFrame();
    bool setFlatFrame();
    bool calibFramePathChanged();
    bool calibFramePathChanged(int frame);
    // Escape ends like "Cancel".
    void reject() override;

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    void buildLayout();
    void updateHistogramDisplay();
    void updateMetadataLabels();
    bool setCalibFrame(int frame);
    // Runs the event loop until no preview is running.
    void waitForPreview();

    bool closing = false;
};
