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
#include "presets/projectio.h"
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
class exiftoolDaemon;
class processingProject;

// A floating-point TIFF HDR image written to temporary (a held temporary
// file of target): with a tool and a source photo, the source's metadata
// and the profile file (when not empty) go into it through the folder it was
// made in; then it is renamed over target. false (the file removed, the
// reason in saveFailureReason) when the rename fails.
bool tagAndPlaceHdrTiff(exiftoolDaemon* tool, const QString& temporary, const QString& target, const QString& source,
                        const QString& profile);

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

    // Fills the controls from a loaded project's options (photoCount picks
    // the noise group). Until the next photos that are not a project, the
    // user's defaults take only the controls changed by hand in the dialog.
    void applyProjectOptions(const projectOptions_t& options, int photoCount);
    // The options the controls show (noise, merge options, 360°); the fields
    // the project itself keeps (alignment, lens, defringe, EVs, halo) stay 0.
    projectOptions_t controlOptions(int photoCount) const;
    // The options of the merge that made the HDR image now present (those of
    // a loaded project until a new merge); false when no merge ran or project
    // was loaded since the image was last invalidated.
    bool mergeOptions(projectOptions_t* options) const;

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
    // Tags the TIFF HDR image written to temporary (when tag) and renames it
    // over outputPath; false when the rename fails (the file removed).
    bool completeTiffMetadata(const QString& temporary, const QString& outputPath, bool tag);

    // What storeLastSettings writes, as the controls show it.
    struct controlValues_t {
        bool lensAuto = false, lensCrop = false, defringe = false, alignAuto = false, alignCrop = false;
        int lensMode = 0;
        bool moreOptions = false, ghostRemoval = false, saveHdr = false, panorama = false, autoTune = false;
        int method = 0, selectivity = 0, rejectBrightest = 0, rejectDarkest = 0, smartMergeStrength = 0;
        bool noise[2] = {};
        int noiseStrength[2] = {}, noiseSoftness[2] = {}, noiseColors[2] = {};
    };
    controlValues_t controlValues() const;
    // The merge options and noise groups from the user's defaults again.
    void applyUserDefaults();
    void setNoiseGroup(genHDR_denoise* group, bool on, int strength, int softness, int colors);
    QString projectCameraKey() const;

    bool lastRunFailed = false;
    // The control with the focus was disabled: the focus goes back to the
    // generating button when the controls come back.
    bool focusTaken = false;
    int busyDepth = 0;
    // The controls hold a loaded project's options; projectValues is what
    // they showed when filled.
    bool projectFilled = false;
    controlValues_t projectValues;
    projectOptions_t usedOptions;
    bool usedOptionsValid = false;
};
