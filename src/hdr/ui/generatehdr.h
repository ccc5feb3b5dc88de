// The generate-HDR dialog: lens and alignment pre-stages, merge options, the
// LDR noise group, progress with Break, and the chain of worker stages that
// turns the project's photos into one HDR image or an enhanced photo.
#pragma once

#include <QPointer>
#include <QString>

#include <cstdint>
#include <functional>
#include <lcms2.h>

#include "hdr/generatehdr_stages.h"
#include "hdr/generatehdrworker.h"
#include "hdr/ui/generatehdrhost.h"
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
class processingProject;

// The merge's progress callback for a dialog on the GUI thread: after each
// wave the dialog's updates go back on and showProgress runs, both through
// the dialog's queue (widgets are touched only on their own thread), and the
// merge's thread then processes its pending events.
std::function<void()> dialogMergeProgress(QWidget* dialog, std::function<void()> showProgress);

class generateHDR : public styledDialog {
    Q_OBJECT
public:
    // The host is the window the dialog reports to; null for none.
    generateHDR(QWidget* parent, processingProject* project, generateHDRhost* host = nullptr);
    ~generateHDR() override;

    void setControlsEnabled(bool enable);
    void invalidateHDR();
    // The last run ended unsuccessfully (a failed stage or an unsaved HDR
    // file); cleared when a run starts.
    bool runFailed() const { return lastRunFailed; }

    // The per-camera settings key of a file type, camera and lens.
    static QString makeCameraKey(const QString& fileType, const QString& camera, const QString& lens);
    // The combo item a stored lens mode selects.
    static int lensModeItem(int mode);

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
    generateHDRhost* host = nullptr;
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
    bool batchRunning() const;
    void addToBatchLog(int level, const QString& text);
    void refreshHost();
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
