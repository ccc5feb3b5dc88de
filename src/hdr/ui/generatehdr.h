// The generate-HDR dialog: lens and alignment pre-stages, merge options, the
// LDR noise group, progress with Break, and the chain of worker stages that
// turns the project's photos into one HDR image or an enhanced photo.
#pragma once

#include <QPointer>
#include <QString>

#include <cstdint>
#include <functional>
#include <lcms2.h>

#include "hdr/generatehdrworker.h"
#include "widgets/styleddialog.h"

class QCheckBox;
class QComboBox;
class QGroupBox;
class QProgressBar;
class QPushButton;
class QThread;
class QTimer;
class genHDR_options;
class genHDR_denoise;
class lensCorrection;
class manualAlignment;
class mainWindow;
class processingProject;
class batch;

class generateHDR : public styledDialog {
    Q_OBJECT
public:
    generateHDR(QWidget* parent, processingProject* project);
    ~generateHDR() override;

    void setControlsEnabled(bool enable);
    void invalidateHDR();
    // The last run ended unsuccessfully (a failed stage or an unsaved HDR
    // file); cleared when a run starts.
    bool runFailed() const { return lastRunFailed; }

    // The stage slot a state starts (0..3), for the given run kind.
    static const char* stageSlotName(int state, bool ldr);
    // Progress maximum of stages 0..2 of an HDR run (at least 1).
    static uint64_t hdrProgressMax(int n, int w, int h, bool aligned, bool autoAlign, bool lensApplied,
                                   bool lensOrDefringe);
    // Progress maximum of the merge stage (at least 1).
    static uint64_t mergeProgressMax(int n, int w, int h, bool smartMerge, bool ghosts, bool noise, bool save);
    // Progress maximum of an LDR run (at least 1).
    static uint64_t ldrProgressMax(int w, int h, bool noise);
    // The per-camera settings key of a file type, camera and lens.
    static QString makeCameraKey(const QString& fileType, const QString& camera, const QString& lens);
    // The combo item a stored lens mode selects.
    static int lensModeItem(int mode);

    // Tests: called on the GUI thread for every stage about to start; a
    // non-empty result runs on the stage's thread in place of the worker's
    // slot and must emit the worker's finished once.
    using stageBody_t = std::function<void(generateHDRworker*)>;
    static void setStageOverrideForTests(std::function<stageBody_t(generateHDRworker*, int state, bool ldr)> hook);

    generateHDRworker* worker = nullptr;
    // The thread of the stage now running (null once it has ended).
    QPointer<QThread> workerThread;
    genHDR_options* optionsGroup = nullptr;
    QCheckBox* panoramaBox = nullptr;
    genHDR_denoise* denoiseGroup = nullptr;
    QCheckBox* alignAutoBox = nullptr;
    QCheckBox* lensAutoBox = nullptr;
    QCheckBox* defringeBox = nullptr;
    QComboBox* lensModeCombo = nullptr;
    QCheckBox* alignCropBox = nullptr;
    QCheckBox* lensCropBox = nullptr;
    bool openedAfterLoading = false;
    cmsHTRANSFORM hdrOutputTransform = nullptr;
    double hdrOutputPrimaries[8] = {};
    double hdrOutputGamma = 2.2;
    // Pixel format the output transform was last built for.
    cmsUInt32Number hdrOutputFormat = 0;
    mainWindow* mainWin = nullptr;
    processingProject* project = nullptr;
    bool ldrMode = false;
    int generateHDR_state = 0;
    bool gotoCropRequested = false;
    QString cameraKey;
    cameraAndLensInfo_t cameraAndLensInfo;
    QProgressBar* progressBar = nullptr;
    QTimer* progressTimer = nullptr;
    QPushButton* breakButton = nullptr;
    lensCorrection* lensCorrectionDialog = nullptr;
    manualAlignment* manualAlignmentDialog = nullptr;

    QGroupBox* lensGroup = nullptr;
    QGroupBox* alignGroup = nullptr;
    QPushButton* lensManualButton = nullptr;
    QPushButton* lensUndoButton = nullptr;
    QPushButton* alignManualButton = nullptr;
    QPushButton* alignUndoButton = nullptr;
    QPushButton* cropButton = nullptr;
    QPushButton* generateButton = nullptr;
    QPushButton* ldrButton = nullptr;
    QPushButton* cancelButton = nullptr;

public slots:
    void enhanceLDRslot();
    void generateHDRslot();
    void gotoCropSlot();
    void startProgress(uint64_t max, bool useBreak);
    void finishProgress();
    void initialize();
    void generateHDRrun();
    void generateHDRfinished(bool status);
    void autoAlignToggled(bool state);
    void doLensCorrectionSlot();
    void doLensCorrectionUndoSlot();
    void autoLensCorrectionToggled(bool state);
    void storeLastSettings();
    void doManualAlignSlot();
    void doAlignUndoSlot(bool ask);
    void doAlignUndoSlot();
    void updateProgress();
    void breakSlot();

    // Refused while an opening or a run is in progress (Escape included).
    void reject() override;

protected:
    void closeEvent(QCloseEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    batch* batchLog() const;
    bool batchRunning() const;
    void addToBatchLog(int level, const QString& text);
    void mainWindowRefresh();
    void abortPath();
    bool reportMergeFailure(const QString& msg, const QString& plain, bool batchRun);
    void continueStep();
    void endRun(bool accepted);
    void restoreBusyCursor();
    void setBusyCursor();
    void applyCommandLineValues();
    void applyBatchValues();
    // Slot `slot` of every photo that has it becomes slot 0; previews rebuilt.
    void restoreSlotBackup(int slot, int width, int height);
    void completeTiffMetadata(const QString& outputPath);

    bool lastRunFailed = false;
    int busyDepth = 0;
};
