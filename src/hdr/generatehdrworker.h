// The HDR-generation worker: the parameter set of one merge or enhancement job.
#pragma once

#include <QObject>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <vector>

class processingProject;
class imageSaver;

// What the metadata tool reported for the photos; the dialog hands a copy to
// the lens-correction stage.
struct cameraAndLensInfo_t {
    bool found = false;
    QString camera;
    QString lens;
    std::vector<double> focal;    // one per photo, list order
    std::vector<double> aperture; // one per photo, list order
};

// The HDR file writers the merge stage dispatches to; tests replace them.
struct hdrFileWriters_t {
    int (*radiance)(imageSaver*, const QString&, void*, int, int, const float*, double, double, bool,
                    const double*) = nullptr;
    int (*openExr)(imageSaver*, const QString&, void*, int, int, const float*, double, double, bool,
                   const double*) = nullptr;
    int (*tiff)(imageSaver*, const QString&, void*, const void*, int, int, double, double, int, int, int, bool,
                int) = nullptr;
};
// Null restores the real writers.
void setHdrFileWritersForTests(const hdrFileWriters_t* writers);
// Tests only: the per-chunk-thread pixel budget of the merge (0 = 8,388,608).
void setMergeWaveLimitForTests(int64_t pixels);

class generateHDRworker : public QObject {
    Q_OBJECT
public:
    generateHDRworker(QObject* dialog, processingProject* project, bool defringe, bool defringeStrongerOnBorders,
                      int lensCorrectionMode, double evShift, double gamma, bool loadedHdr, bool denoise,
                      int denoiseStrength, int denoiseSoftness, int denoiseColors, int method, int selectivity,
                      int smartMergeStrength, bool ghostRemoval, int antiGhostingMode, bool ghostRepair,
                      int ghostSmoothness, bool saveHdr, const QString& hdrPath, bool previewMode,
                      void* hdrTransform, const double* primaries, int rejectBrightest, int rejectDarkest);
    ~generateHDRworker() override;

    // Normalises the project's HDR buffer and derives its median and
    // local-contrast correction for the tone mapping.
    void HDRpreprocess();
    // Single photo into the HDR buffer as value / 65535.
    void LDRpreprocess();
    // Wavelet noise filter of the project's HDR buffer; nothing when off.
    void noiseFiltering();
    // The merge proper into level 0 of the project's HDR pyramid; sets minHDR
    // and maxHDR. True when merged or aborted between waves, false when an
    // input cannot be read or a mask cannot be allocated.
    bool generateHDR_core();

    uint8_t hdrSaved = 0;
    // Set by a caller that tags a TIFF HDR image before it takes its name:
    // the file is then written under a name of its own (hdrTiffTemporary,
    // held in the folder hdrPath leads to) and the caller renames it over
    // hdrPath; one left at the worker's end is removed.
    bool tagTiffBeforeRename = false;
    QString hdrTiffTemporary;
    // Why the HDR file could not be written, when the system said.
    QString hdrSaveFailure;
    // The dialog that started the job (null without one); the merge's
    // progress goes out through mergeProgress, which the dialog installs.
    QObject* dialog = nullptr;
    // Called on the merge's thread after each wave of chunk threads, once
    // the progress counter has moved; a Break it lets through
    // (hdrGenerationAbort) ends the merge after that wave. Empty: nothing.
    std::function<void()> mergeProgress;
    void* hdrTransform = nullptr;
    double primaries[8] = {};
    double gamma = 2.2;
    processingProject* project = nullptr;
    cameraAndLensInfo_t cameraAndLensInfo;
    uint8_t histogramMatchGhosts = 1;
    uint8_t loadedHdr = 0;
    uint8_t defringe = 0;
    uint8_t defringeStrongerOnBorders = 0;
    int32_t lensCorrectionMode = 0;
    uint8_t autoCropAfterAlignment = 1;
    uint8_t autoCropAfterLensCorrection = 1;
    uint8_t denoise = 0;
    int32_t denoiseStrength = 0;
    int32_t denoiseSoftness = 0;
    int32_t denoiseColors = 0;
    int32_t method = 0;
    int32_t rejectBrightest = 0;
    int32_t rejectDarkest = 0;
    int32_t selectivity = 0;
    int32_t smartMergeStrength = 0;
    uint8_t ghostRemoval = 0;
    int32_t antiGhostingMode = 0;
    uint8_t ghostRepair = 0;
    double ghostSmoothness = 0.0;
    uint8_t saveHdr = 0;
    QString hdrPath;
    // Value range of the HDR input; the loader of an HDR file sets it.
    double minHDR = 0.0;
    double maxHDR = 1.0;
    uint8_t previewMode = 0;
    double evShift = 0.0;
    QString errorText;
    // The stage message is a notice, not a failure.
    bool messageIsWarning = false;
    // One line per photo a stage had to leave as it was; the run goes on.
    QStringList photoWarnings;

signals:
    void finished(bool status);

public slots:
    void generateHDR_preLensCorrection();
    void generateHDR_preAutoAlign();
    void generateHDR_prepare();
    void generateHDR_function();
    void generateLDR_function();
    int getAntiGhostingMode();
};
