// The HDR-generation worker: the parameter set of one merge or enhancement job.
#pragma once

#include <QObject>
#include <QString>

#include <cstdint>

class processingProject;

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

    uint8_t hdrSaved = 0;
    QObject* dialog = nullptr;
    void* hdrTransform = nullptr;
    double primaries[8] = {};
    double gamma = 2.2;
    processingProject* project = nullptr;
    QString cameraModel;
    QString lensName;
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
