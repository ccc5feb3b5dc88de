// The processing project: the photos and the HDR image, every working buffer
// the processing core renders from, the per-layer tone-mapping settings, the
// colour transforms, the session folder of temporary files, the metadata-tool
// daemon, the lens database and the load options. One per main window (or
// per headless job); a plain container whose members the processing
// functions read and write directly.
#pragma once

#include <QDateTime>
#include <QList>
#include <QMutex>
#include <QObject>
#include <QString>

#include <lcms2.h>

#include <cstdint>
#include <functional>

#include "core/imageinfo.h"
#include "core/kernels/transformparams.h"
#include "core/pyramid.h"
#include "core/tonemap/tmsettings.h"

class QColor;
class QTemporaryFile;
class rawLoadOptionsSource;
class hdrLoadOptionsSource;
class fitsLoadOptionsSource;
class exiftoolDaemon;
class lensfunDb;
class processingProject;
struct batchTaskItemSettings_t;

constexpr int projectLayerCount = 10;
constexpr int projectMergeTableSize = 65536;
// Sessions older than this are swept at start-up.
constexpr int sessionMaxAgeHours = 168;

// Types of a notice, numbered as the message box's icons.
constexpr int noticeWarning = 2;
constexpr int noticeError = 3;

// What the project builds around itself. Empty members take the engine's
// own: the metadata-tool daemon, the lens database of the given folders, the
// local clock, plain load options (loadoptions.h) and no notices.
struct projectServices_t {
    std::function<exiftoolDaemon*()> makeExiftool;
    std::function<lensfunDb*(const QString& systemFolder, const QString& userFolder)> makeLensDb;
    std::function<QDateTime()> now;
    // The load options of RAW, HDR and FITS inputs (the window's dialogs);
    // the project owns what they return.
    std::function<rawLoadOptionsSource*(processingProject*)> makeRawOptions;
    std::function<hdrLoadOptionsSource*(processingProject*)> makeHdrOptions;
    std::function<fitsLoadOptionsSource*(processingProject*)> makeFitsOptions;
    // A warning or error of the photo preparation, the input-profile check or
    // the colour transforms for the user: its type, text and "Don't show
    // again" identifier (empty for none). Never called while a batch runs;
    // the text is also in lastMessage.
    std::function<void(int type, const QString& text, const QString& dontShowAgainId)> notice;
};

class processingProject : public QObject {
    Q_OBJECT
public:
    explicit processingProject(const projectServices_t& services = projectServices_t());
    ~processingProject() override;

    // --- workflow flags of the main window
    bool hdrPresent = false;
    bool ldrPresent = false;
    bool hdrUpToDate = false;
    bool tmBuffersReady = false;
    bool layersMode = false;

    // Never null while the project exists.
    rawLoadOptionsSource* rawOptions = nullptr;
    hdrLoadOptionsSource* hdrOptions = nullptr;
    fitsLoadOptionsSource* fitsOptions = nullptr;

    int width = 0;
    int height = 0;
    // Copies of the full size set with it by photo preparation: the loaded
    // size (replaced by a crop's result) and the lens-corrected size.
    int baseWidth = 0;
    int baseHeight = 0;
    int lensCorrectedWidth = 0;
    int lensCorrectedHeight = 0;
    int sourceWidth = 0;
    int sourceHeight = 0;
    int previewWidth = 0;
    int previewHeight = 0;
    int previewDivisor = 0;
    int previewHalvings = 0;
    int orientation = -1; // -1 none, 0 and 2 quarter turns, 1 half turn

    double hdrMedian = 0.0;
    double lcCorrection = 0.0;

    // --- exposure statistics
    double evMin = 0.0;
    double evMax = 0.0;
    double evMean = 0.0;
    double evMinLn = 0.0;
    double evMaxLn = 0.0;
    double evMeanLn = 0.0;
    int referencePhoto = 0;
    int minEVPhoto = 0;
    int maxEVPhoto = 0;

    // --- merge tables, 65536 doubles each
    double* mergeCurves[3] = {};
    double* defaultResponse = nullptr;
    double* hatWeights = nullptr;
    double* highlightWeights = nullptr;
    double* shadowWeights = nullptr;

    QList<imageInfo_t> photos;
    imageInfo_t hdrRecord;

    // --- workflow flags of HDR generation, transforms, saving and project files
    bool panoramaMode = false;
    bool multiImageSource = false; // kept by cleanupProject
    bool loadedFromProjectFile = false;
    bool imageTransformed = false;
    bool imageCropped = false;
    bool postProcessingActive = false;
    bool exifEVsAvailable = false;
    bool aebEVsDistinct = false;
    bool curvesSettled = false;
    // Which step set curvesSettled (curveSettlePath_t) and a fingerprint of
    // the curves and EVs it left; read only while curvesSettled is set.
    int curvesSettledBy = 0;
    uint64_t curvesFingerprint = 0;
    bool aligned = false;
    bool alignedInLoadedProject = false;
    bool defringeApplied = false;
    bool defringeInLoadedProject = false;
    bool manualPinsInitialized = false;
    bool flatFieldApplied = false;
    int lensCorrectionKind = 0;
    int lensKindInLoadedProject = 0;
    // Healing strokes were kept in the HDR image since it was merged or loaded:
    // only an embedded HDR image keeps them in a project file.
    bool hdrHealed = false;
    // The HDR image is the one a project file brought (kept through healing
    // and transforms, until a new merge): only a save with it keeps it.
    bool hdrFromProjectFile = false;

    int currentLayer = 0;
    bool layerInUse[projectLayerCount] = {};
    int layerUndoCount[projectLayerCount] = {};
    // Highest mask undo file number written per layer: numbers only grow
    // while the project lives, so no entry's file is ever overwritten.
    int layerUndoHighWater[projectLayerCount] = {};
    bool layerShown[projectLayerCount] = {};
    int ghostMaskUndoCount = 0;

    QMutex bufferMutex;
    bool firstOrientationKnown = false;
    int firstOrientation = -1;

    exiftoolDaemon* exiftool = nullptr;
    lensfunDb* lensDb = nullptr;

    // --- working pyramids
    pyramid_t hdrImage;       // float, 3 channels
    pyramid_t image16;        // u16, 3 channels
    pyramid_t luminance16;    // u16, 1 channel: edge plane
    pyramid_t lumMask;        // u16, 1 channel
    pyramid_t contrastDetail; // s16, 1 channel
    pyramid_t contrastWork[3]; // u16, 1 channel each
    pyramid_t ghostMask;      // u8, 1 channel, one level at the preview size
    pyramid_t layerMasks[projectLayerCount]; // u8, 1 channel each

    // --- view render state (filled by the main view, freed here)
    bool lumMaskPrepared = false;
    bool localContrastPrepared = false;
    int viewX0 = 0;
    int viewY0 = 0;
    double viewScale = 0.0;
    int viewRowWidth = 0;
    int viewRows = 0;
    // The view's own two, then the region's HDR image, mask, three
    // local-contrast planes and edge plane.
    void* viewBuffers[8] = {};
    uint8_t* layerViewImage[projectLayerCount] = {};
    uint8_t* layerViewMask[projectLayerCount] = {};
    // One more of the view's own and the region's sharpening plane.
    void* viewExtraBuffers[2] = {};
    bool previewValid = false;
    // A viewport pass of the view filled the view buffers for its current
    // geometry (cleared with previewValid by every zoom, scroll or resize).
    bool viewportFilled = false;
    bool smallPreviewsRequested = false;
    double viewSharpenScale = 0.0;

    uint8_t* displayBuffers[2] = {};

    QMutex colorMutex;
    double hdrChromaticities[8] = {};
    bool hdrHasChromaticities = false;
    QString inputProfileName;
    QString inputProfileInfo;
    QString monitorProfileInfo;
    bool colorManagementActive = false;
    bool sameProfiles = false;
    cmsHTRANSFORM toMonitorRGB8 = nullptr;
    cmsHTRANSFORM toMonitorBGRA8 = nullptr;
    cmsHTRANSFORM fromMonitorRGB8 = nullptr;
    cmsHTRANSFORM toSRGB16 = nullptr;
    cmsHTRANSFORM toAdobeRGB16 = nullptr;
    cmsHTRANSFORM toWideGamut16 = nullptr;
    cmsHTRANSFORM toProPhoto16 = nullptr;

    tmSettings_t layerSettings[projectLayerCount];
    tmSettings_t spareSettings;

    bool batchActive = false;
    QString lastMessage;

    // --- batch run parameters, set by the batch run while batchActive is set
    batchTaskItemSettings_t* batchTask = nullptr;
    QString batchOutputDir;
    int batchFormat = 0;
    int batchTiffCompression = 0;
    int batchTiffBitDepth = 1;
    int batchJpegQuality = 0;
    int batchJpeg2000Quality = 0;
    int batchJpeg2000BitDepth = 1;
    int batchResizeLongEdge = 0;
    int batchConvertTo = 0;
    int batchDpi = 0;
    int batchUserLogoLocation = 0;
    int batchRawColorSpace = 0;
    int batchRawWhiteBalance = 0;
    int batchRawNoiseFilteringWavelet = 0;
    int batchRawNoiseFilteringMedian = 0;
    int batchHdrColorSpace = 0;
    double batchRawBrightness = 0.0;
    double batchRawContrast = 0.0;
    bool batchRawAutoRotate = false;
    bool batchOverwrite = false;
    bool batchResizeEnabled = false;
    bool batchTransferExif = false;
    bool batchTransferExifGPS = false;
    bool batchTransferExifMakerNotes = false;
    bool batchUserLogo = false;
    bool batchRawNoiseFiltering = false;
    bool batchRawOther = false;
    bool batchRawRecoverHighlights = false;
    bool batchRawAutoBrighten = false;
    QString batchTaskName;
    QString batchOutputName;
    // The task's calibration frames for RAW and FITS photos ("" for none).
    QString batchDarkFrame;
    QString batchFlatFrame;

    bool startupFailed = false;
    int nextPhotoId = 0;
    QString sessionName; // "~brivalotmp" + "yyyyMMddhhmmss_zzz"
    QString sessionPath; // scratch folder + "/" + sessionName + "/"

    // --- operations
    void cleanupProject();
    // Cleans the session folder `name` of the scratch folder when ageHours is
    // 0 or its stamp is at least ageHours old; delDir also removes the folder.
    static void cleanupSessions(const QString& name, int ageHours, bool delDir);
    static void cleanupSessions(const QString& name, int ageHours, bool delDir, const QDateTime& now);
    // A session folder name: "~brivalotmp" + 14 digits + "_" + 3 digits.
    static bool isSessionName(const QString& name);
    void deleteTransforms();
    void closeAllTempFiles(imageInfo_t* photo);
    void clearGhostMaskUndo();
    // Replaces the photo's thumbnail from its 16-bit preview and stores its
    // brightness score.
    void generateThumbnail(imageInfo_t* photo);
    // Four 4096-entry matching tables (R, G, B, luminance) for photos a and b.
    void prepareHistogramMatch(int a, int b, double* tablesA[4], double* tablesB[4], bool* aIsDarker);
    void clearLayersData();
    bool allocPreviewBuffers(int w, int h);
    bool setPreviewSize(int w, int h);
    bool allocProjectBuffers();
    // Level count of the working pyramids for a full size: halvings until
    // the longer side is at most 300 x pixel ratio, at least 1.
    static int workingLevelCount(int w, int h, double pixelRatio);
    static int workingExcessLevels(double pixelRatio);
    bool resizeWorkingBuffers(int w, int h);
    int getLayersCount();
    bool isLoadedFromProject();
    bool sessionDirExists();
    bool removePhoto(int id);
    // Frees what a photo record holds (thumbnail, previews, tables, slot
    // files, its profile file); the record itself stays. For records that
    // never joined the photo list, too.
    void freePhotoBuffers(imageInfo_t* photo);
    int getImageInfoIdx(int id);
    void copyTmSettings(tmSettings_t* target, const tmSettings_t* source);

    // --- photo intake (project_intake.cpp): result 0 accepted, 1 failed
    // (logged), 2 refused (lastMessage), 3 accepted with a warning.
    int loadPhotoPrepare(imageInfo_t* photo, int index, bool hdrPresent, bool* allowanceNoticeShown,
                         bool* extensionNoticeShown, int* imageCount, int imageIndex);
    // Crops every loaded photo to its top-left newWidth x newHeight part. All
    // photos are written to new files first; slots, previews and the size
    // change only when every photo succeeded.
    bool cropLoadedPhotos(int oldWidth, int oldHeight, int newWidth, int newHeight);
    // Preview and thumbnail of an HDR input held in the HDR buffer, after the
    // merge engine's preprocessing and noise filter (hdr/hdrinput.cpp); reads
    // the HDR options (GUI thread). The worker passes the values.
    void makeHdrPreview(imageInfo_t* photo, double minimum, double maximum);
    void makeHdrPreview(imageInfo_t* photo, double minimum, double maximum, bool denoise, int strength,
                        int softness, bool panorama);
    // The notice hook unless a batch runs.
    void showNotice(int type, const QString& text, const QString& dontShowAgainId = QString());

    // --- exposure values (evs.cpp)
    void calcPhotoEVs();
    double estimateEVFromImages(imageInfo_t* a, imageInfo_t* b);
    void calcRelativeEVs();
    bool checkAebEV();
    bool hasEqualEVs();

    // --- input profiles (color/inputprofile.cpp)
    void prepareInputProfile(imageInfo_t* photo, int kind);
    int checkInputProfile(imageInfo_t* photo, int position);
    bool openInputProfile(const QString& profilePath, cmsHPROFILE* out);
    static cmsHPROFILE createColorSpaceProfile(int index, bool linear);
    static cmsHPROFILE createLinearColorSpaceProfile(int index);

    // --- output and monitor transforms (color/transforms.cpp)
    bool setupColorTransforms(imageInfo_t* photo);
    bool openOutputProfile(cmsHPROFILE* display, cmsHPROFILE* sRGB, cmsHPROFILE* adobeRGB, cmsHPROFILE* wideGamut,
                           cmsHPROFILE* proPhoto, QString* errorText, QString* displayPath);
    bool createTransforms(cmsHPROFILE input, cmsHPROFILE display, cmsHPROFILE sRGB, cmsHPROFILE adobeRGB,
                          cmsHPROFILE wideGamut, cmsHPROFILE proPhoto, bool* sameProfilesOut);
    bool getProfileTransform(imageInfo_t* photo, const QString& targetPath, cmsHPROFILE target,
                             cmsUInt32Number format, cmsHTRANSFORM* out);
    QColor toMonitorColor(const QColor& color);
    QColor fromMonitorColor(const QColor& color);

    // --- project image transforms (projecttransform.cpp)
    bool transformProjectImages(int mode, int x1, int y1, int x2, int y2, transformParams_t params);

    // --- temporary-file slots (project_tempfiles.cpp)
    bool writeToTempFile(imageInfo_t* photo, int sel, pyramid_t* buffer, qint64 size = 0);
    bool readFromTempFile(imageInfo_t* photo, int sel, pyramid_t* buffer, qint64 size = 0);
    bool moveTempFile(imageInfo_t* photo, int sel, int kind);
    bool closeTempFile(imageInfo_t* photo, int sel);
    QString getExifFileName(int n);
    // The halves of writeToTempFile, for steps that write every photo first
    // and swap only when all succeeded. writeNewTempFile writes and checks a
    // new file without touching any slot (sel names the slot it is meant for)
    // and returns it, null on failure; placeTempFile puts a file into a slot,
    // deleting the one there; takeTempFile empties a slot without deleting
    // its file and hands the file to the caller.
    QTemporaryFile* writeNewTempFile(imageInfo_t* photo, int sel, pyramid_t* buffer, qint64 size = 0);
    bool placeTempFile(imageInfo_t* photo, int sel, QTemporaryFile* file);
    QTemporaryFile* takeTempFile(imageInfo_t* photo, int sel);
    // The template of this session's temporary files.
    QString tempFileTemplatePath() const;

signals:
    void disableAutoClipping();

private:
    QDateTime currentTime() const;
    bool createSessionDir();
    void sweepSessions();
    void freeMergeTables();
    void freeViewBuffers();
    void freeDisplayBuffers();
    bool allocDisplayBuffers();

    projectServices_t services;
};
