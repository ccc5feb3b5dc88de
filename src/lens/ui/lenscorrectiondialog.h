// The lens-correction dialog: one photo at a time in a live preview, camera
// and lens detected from the photos' metadata or chosen from the lens
// database, one correction record per photo under two locks, the defringe
// hue curve, automatic crop, and the correction run over every photo.
#pragma once

#include <QPointer>
#include <QString>

#include <cstdint>
#include <functional>

#include "lens/lenscalib.h"
#include "lens/lenscorrectionworker.h"
#include "lens/lensfundb.h"
#include "widgets/styleddialog.h"

class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QMenu;
class QProgressBar;
class QPushButton;
class QTabWidget;
class QThread;
class QTimer;
class filterOptions;
class lensCorrectionWorkspace;
class myLockButton;
class myTextSizeQPushButton;
class processingProject;
class selectiveCurveTool;
class slider;
class zoomWidget;

class lensCorrection : public styledDialog {
    Q_OBJECT
public:
    static constexpr int maxPhotos = lensCorrectionMaxPhotos;

    lensCorrection(QWidget* parent, processingProject* project);
    ~lensCorrection() override;

    // Called by the generate-HDR dialog right before exec; nothing to prepare.
    void beforeExec();
    // The applied kind (0 none, 1..7) of the three correction groups and the
    // states of "Crop automatically" and "Defringe".
    int getCorrectionMode(bool* autoCrop, bool* defringe);
    void enableControls(bool enable);
    void connectControls(bool connect);
    void updateCameraButtonIcon();
    void updateLensButtonIcon();
    // A correction run is active (its progress bar is shown).
    bool running() const;

    int exec() override;
    // Refused while a correction runs.
    void reject() override;

    // Tests: what exec does instead of the modal loop (empty: the loop).
    static void setExecHookForTests(std::function<int(lensCorrection&)> hook);
    // Tests: called with the photo index at the start of every paramsChanged.
    static void setParamsChangedHookForTests(std::function<void(int)> hook);

    processingProject* project = nullptr;
    QWidget* parentWidgetGiven = nullptr;
    lensCalibData_t calibData[maxPhotos];
    lensfunCamera_t currentCamera;
    lensfunLens_t currentLens;
    double photoAperture[maxPhotos] = {};
    double photoFocalLength[maxPhotos] = {};
    int cropLeft[maxPhotos] = {};
    int cropTop[maxPhotos] = {};
    int cropRight[maxPhotos] = {};
    int cropBottom[maxPhotos] = {};
    double lcCenterX = 0.5, lcCenterY = 0.5;
    double* hueTable = nullptr;
    int hueTableStepsPerDegree = 100;
    int savedTcaModelIndex = 0, savedDistortionModelIndex = 0;
    lensCorrectionWorker* worker = nullptr;
    QPointer<QThread> workerThread;

    QLabel* modeLabel = nullptr;
    QComboBox* modeBox = nullptr;
    QComboBox* photoBox = nullptr;
    QWidget* autoDetectRow = nullptr;
    QPushButton* detectSelectedButton = nullptr;
    QPushButton* detectAllButton = nullptr;
    QCheckBox* searchOnlyFavourites = nullptr;
    QGroupBox* cameraLensGroup = nullptr;
    myTextSizeQPushButton* cameraButton = nullptr;
    myTextSizeQPushButton* lensButton = nullptr;
    QPushButton* cameraStar = nullptr;
    QPushButton* lensStar = nullptr;
    QPushButton* filterButton = nullptr;
    filterOptions* filterDialog = nullptr;
    QMenu* cameraMenu = nullptr;
    QMenu* lensMenu = nullptr;
    QGroupBox* shotGroup = nullptr;
    slider* focalLengthSlider = nullptr;
    slider* apertureSlider = nullptr;
    slider* cropFactorSlider = nullptr;
    QGroupBox* tcaGroup = nullptr;
    QComboBox* tcaModelBox = nullptr;
    myLockButton* tcaLock = nullptr;
    myLockButton* distortionLock = nullptr;
    QWidget* tcaLinearPanel = nullptr;
    QWidget* tcaPolyPanel = nullptr;
    slider* redCyanSlider = nullptr;
    slider* blueYellowSlider = nullptr;
    slider* brSlider = nullptr;
    slider* vrSlider = nullptr;
    slider* bbSlider = nullptr;
    slider* vbSlider = nullptr;
    QGroupBox* defringeGroup = nullptr;
    selectiveCurveTool* hueCurve = nullptr;
    QCheckBox* strongerTowardsEdges = nullptr;
    slider* defringeStrength = nullptr;
    QGroupBox* distortionGroup = nullptr;
    QComboBox* distortionModelBox = nullptr;
    QWidget* ptlensPanel = nullptr;
    QWidget* poly3Panel = nullptr;
    QWidget* poly5Panel = nullptr;
    slider* ptlensASlider = nullptr;
    slider* ptlensBSlider = nullptr;
    slider* ptlensCSlider = nullptr;
    slider* poly3K1Slider = nullptr;
    slider* poly5K1Slider = nullptr;
    slider* poly5K2Slider = nullptr;
    QGroupBox* vignettingGroup = nullptr;
    QWidget* vignettingPanel = nullptr;
    slider* vignettingK1Slider = nullptr;
    slider* vignettingK2Slider = nullptr;
    slider* vignettingK3Slider = nullptr;
    QLabel* flatFieldLabel = nullptr;
    QTabWidget* groupTabs = nullptr;
    QWidget* spacerWidget = nullptr;
    QPushButton* databaseButton = nullptr;
    QMenu* databaseMenu = nullptr;
    QPushButton* resetButton = nullptr;
    QMenu* resetMenu = nullptr;
    lensCorrectionWorkspace* preview = nullptr;
    zoomWidget* zoom = nullptr;
    QLabel* creditLabel = nullptr;
    QLabel* warningLabel = nullptr;
    QCheckBox* autoCropBox = nullptr;
    QPushButton* applyButton = nullptr;
    QPushButton* cancelButton = nullptr;
    QTimer* progressTimer = nullptr;
    QProgressBar* progressBar = nullptr;
    slider* gammaSlider = nullptr;

public slots:
    void resetParams();
    void showImageChanged(int i, bool indexChange = true);
    void paramsChanged(int imgIdx = -1);
    void markFavourite();
    void defringeHueChanged(int reason);
    void resetCenter(bool noSignal = false);
    bool storeNewEntry(QString fileName, QString cameraMaker, QString camera, QString mount, QString lensMaker,
                       QString lens, double aspectRatio, double crop_camera, double crop_lens, double fl, double ap,
                       bool compact);
    int updateEntry(QString fileName, QString cameraMaker, QString camera, QString mount, QString lensMaker,
                    QString lens, double aspectRatio, double crop_camera, double crop_lens, double fl, double ap,
                    bool compact);
    void newLensfunUser();
    void showLensfunUser();
    void showLensfunDb();
    void reloadLensfunDb();
    void LCcenterMovedSlot(double x, double y);
    void applyCorrection();
    void applyCorrectionFinished();
    void startProgress(uint64_t max);
    void finishProgress();
    int setCameraAndLensFromExifAll();
    int setCameraAndLensFromExif(int imgIdx = -1, bool disableAutoDetect = true);
    void updateProgress();
    void applySliderVisibility();
    void selectCameraSlot();
    void filterLensSlot(int* nFound = nullptr, int* firstIdxFound = nullptr);
    void selectLensSlot();
    void cameraSelectedSlot(int i, bool selectedByUser = true);
    void lensSelectedSlot(int i, int imgIdx = -1);
    void changeMode(int mode);
    void setParams(bool load = true, int imgIdx = -1);
    void selectFilter();
    void enableAutoDetect();

protected:
    void closeEvent(QCloseEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void buildControls(int availableWidth, int availableHeight);
    int photoCount() const;
    int currentPhoto() const;
    // The file the metadata of photo i is read from.
    QString metadataFile(int i) const;
    // The fifteen coefficient sliders.
    QList<slider*> coefficientSliders() const;
    // Leaves the running state after a run (controls, cursor, progress).
    void endRun();
};
