// The program settings record and its settings file "settings.cfg".
#pragma once

#include <QList>
#include <QMap>
#include <QObject>
#include <QRect>
#include <QString>
#include <QStringList>
#include <QVariant>

class QSettings;
struct selKneePoints_t;

// Path of "settings.cfg": the application-data folder with "KELMAROS/" removed.
// When that path leads through a link another user made in a sticky,
// world-writable folder (the rule of every save), when it names anything but
// a regular file (a FIFO would keep every reader waiting), or while the
// settings are held (updateSettingsFile), a path nothing can open, create or
// lock, under which QSettings keeps the session's settings in memory: read as
// absent when nothing could be read, else as settings.cfg was.
QString settingsFilePath();
// Whether s, opened on settingsFilePath(), read what settings.cfg holds (or
// the settings held from it): false when the file could not be read, or was
// not looked at (a path refused as above, settings held since a start that
// could not read them).
bool settingsReadFromFile(const QSettings& s);
// At start: when settings cannot be stored, whatever the cause (found
// without changing anything), holds them (each later write tries the file
// again) and returns the notice that says so, with the file's path and the
// reason, worded for settings that could not be read, or were read (or
// absent) but cannot be saved; else an empty string. A failed write met
// before is said here too; one met after is said by the writer.
QString unusableSettingsNotice();

// What the record needs to know about the machine. Taken from Qt (and
// hasHighDpiScreen) unless a test has put its own values in place.
struct settingsSystemProbe_t {
    int idealThreadCount = 1;        // as reported, before the 64 limit
    int primaryScreenWidth = 0;      // pixels of the primary screen's geometry
    bool anyHighDpiScreen = false;   // some screen has a device pixel ratio above 1
    double startScreenPixelRatio = 1.0;
    int startScreenLogicalDpi = 96;  // horizontal, truncated
    int startScreenPhysicalDpi = 96; // horizontal, truncated
    // The display's ICC profile file ("" none). Only a test probe supplies
    // it; otherwise getMonitorProfilePath is asked when ColorManagement is read.
    QString monitorProfilePath;
};

// The probe for a main window at windowGeometry: the start screen is the one
// holding the rectangle's centre, else the primary screen.
settingsSystemProbe_t querySettingsSystemProbe(const QRect& windowGeometry);
// Tests only: replaces the machine's values until called with nullptr.
void setSettingsSystemProbeForTests(const settingsSystemProbe_t* probe);
// The display profile path the ColorManagement read compares with its key:
// the test probe's value when one is set, else getMonitorProfilePath.
QString querySettingsMonitorProfilePath();

// The factor every interface size is multiplied with.
double interfaceScaleFactor(int activeScale, int logicalDpi);

// The template, or the default "%C%L_Brivalo%P" when it cannot be used.
QString validOutputFileNameTemplate(const QString& fileNameTemplate);
// "Installer/Language" identifier -> two-letter interface language code.
QString languageFromInstallerCode(int installerCode);
// The "Installer/Language" identifier of a language code (English for an
// unknown one).
int installerLanguageCode(const QString& languageCode);
// Writes "Installer/Language" for the language code.
void storeInstallerLanguage(const QString& languageCode);
// The TIFF compression option applies only to HDR format 2 ("32-bit TIFF").
bool hdrTiffCompressionVisible(int index);

struct scratchpadSettings_t {
    bool standard = true;
    QString path;        // as configured; the value written back
    QString pathCurrent; // the folder in effect: every user reads this one
};

struct batchSettings_t {
    bool autoCreateLDR = false;
    bool autoCreateFixed = false;
    int autoCreateFixedCount = 3;
    bool autoCreateAutomatic = true;
    int autoCreateAutomaticMinCount = 1;
    int autoCreateAutomaticMaxCount = 9;
    int autoCreateAutomaticMaxSecDiff = 2;
    bool autoCreateAutomaticAEB = false;
    int autoCreateFilter = 0;
    QString renameTasksNamePattern;
    bool skipExisting = false;
    bool generateThumbnails = true;
    int thumbnailSize = 60;
    int savePolicy = 1;
    QString createTask_LastDir;
    QString createTask_LastFilter;
    QString saveTo_LastDir;
    bool saveTo_Custom = false;
    int ghostRemovalBase = 0;
};

struct openSaveDialogsSettings_t {
    QString openSavePhoto_LastDir;
    QString openSaveSettings_LastDir;
    QString savePhoto_LastDir;
    QString openSavePhoto_LastFilter;
};

struct miscSettings_t {
    QString lastShownNews;
    // Base address of the update server (https only; empty: no check).
    QString updateServer;
    QString language;
    bool requireCameraAndLensMountsMatching = true;
    bool autoCheckUpdates = true;
    int backgroundColor = 2;
    bool zoomWithCtrl = false;
    int allowedSizeDifference = 0;
    bool detectPanorama = true;
    bool useLastPresetAsDefault = false;
    bool showCropGuidelines = true;
    bool keepCropAspectRatioSelection = false;
    bool distortionLockBoth = true;
    double keptAspectRatio = 0.0;
    int presetFilterOption = 0;
    QString presetFilterUserGroup;
    bool maskPaintingIntelligent = true;
    int maskPaintingIntelligentThreshold = 4;
    bool saveHdrDataInProject = false;
    bool saveInputsInProject = true;
    int presetThumbSize = 300;
    bool layerMaskUndo = true;
    int splitViewMode = 1;
    QString defaultToneMappingSettings;
    QStringList lutSearches;
    QStringList lensSearches;
    int healingMode = 0;
    int healingAlignment = 0;
    int healingSize = 30;
    double healingSmoothness = 0.8;
    double healingOpacity = 1.0;
};

struct lensFavouritesSettings_t {
    bool favouriteShowOnly = false;
    bool favouriteSearchOnly = false;
};

// Keys of "settings.cfg" and their values.
using settingsValues_t = QMap<QString, QVariant>;

// The one record of program options, reached through globalOptions. Fields
// mirror the keys of "settings.cfg" and are read and written directly; only
// the GUI thread writes them.
class programOptionsSettings : public QObject {
public:
    programOptionsSettings(QRect windowGeometry, int avx2);
    ~programOptionsSettings() override;

    // full = false refreshes only the first part of the keys (options dialog).
    void readSettings(bool full);
    // Sets in the file the options whose values differ from what the record
    // last read or wrote, and those the file lacks; every other key keeps
    // what the file holds then (another process's change included).
    void writeSettings();
    // Every key the record writes, with the value it would write.
    settingsValues_t storedValues() const;
    void sanityCheck();
    // Empties the file for a fresh start; the record stays as it is.
    void resetAll();
    // Takes ownership of points and frees the list it replaces.
    void setDefringeHueKneePoints(const QList<selKneePoints_t*>& points);

    bool avx2 = false;
    bool resetScheduled = false;
    bool showQtAbout = false;

    // Active values are fixed for the run; the stored ones are what the
    // options dialog changes and what is written for the next start.
    int activeSkin = 0;
    int userInterfaceSkin = 0;
    int activeScale = 0;
    int userInterfaceScale = 0;
    int activePixelRatio = 1;
    int userInterfacePixelRatio = 1;
    bool activeHighDPI = false;
    bool userInterfaceHighDPI = false;

    int logicalDpi = 96;
    int physicalDpi = 96;

    scratchpadSettings_t scratchpad;

    int performanceCoreCount = 1;
    int performanceCoreCountBatch = 1;
    bool performanceLiveAntiAliasing = false;
    bool performanceLiveToneMapping = true;
    bool performanceLiveToneMappingWhileZoomingAndPanning = false;
    int performanceResample = 1;

    bool processingPanoramaMode = false;

    bool colorManagementEnabled = true;
    bool colorManagementBpCompensation = false;
    int colorManagementInputProfile = 0;
    int colorManagementOutputProfile = 10;
    int colorManagementIntent = 0;
    QString colorManagementCustomMonitorProfile;
    QString colorManagementSystemMonitorProfile;

    bool externalEditorEnabled = false;
    QString externalEditorPath;
    int externalEditorCompression = 0;
    int externalEditorBitDepth = 1;
    int externalEditorConvertTo = 0;
    bool externalEditorTransferExif = true;
    bool externalEditorTransferExifGPS = true;
    bool externalEditorTransferExifMakerNotes = true;
    int externalEditorDpi = 300;
    QString externalEditorArgs;

    QString savingResultDefaultOutputFileName;
    int savingResultJpegQuality = 100;
    int savingResultJpeg2000Quality = 100;
    int savingResultTiffBitDepth = 1;
    int savingResultTiffCompression = 0;
    int savingResultJpeg2000BitDepth = 1;
    bool savingResultTransferExif = true;
    bool savingResultTransferExifGPS = true;
    bool savingResultTransferExifMakerNotes = true;
    int savingResultConvertTo = 0;
    int savingResultDpi = 300;
    int savingResultFormat = 0;
    int savingResultBatchFormat = 0;
    int savingResultHdrFormat = 0;
    bool savingResultHdrFormatTiffCompression = true;
    bool savingResultHdrNormalize = false;
    int savingResultHdrConvertTo = 0;
    bool savingResultSaveToSourceDirByDefault = false;
    bool savingResultHdrRemoveExpTime = true;
    int savingResultBatchResizeLongEdge = 1920;
    bool savingResultBatchResizeEnabled = false;
    QString savingResultArtist;
    QString savingResultDefaultDescription;
    int savingResultResizeLongEdge = 1920;
    bool savingResultResizeEnabled = false;

    bool userLogoEnabled = false;
    QString userLogoPath;
    int userLogoLocation = 8;
    int userLogoSize = 0;
    int userLogoMargin = 10;
    double userLogoFixedScale = 10.0;

    bool newProjectShowFileOpen = true;
    bool newProjectResetColorAdjustment = true;
    int newProjectAutoToTM = 0;
    bool newProjectAutoToTMautoGhostRemoval = false;
    bool newProjectAutoToTMplugin = false;

    batchSettings_t batch;

    bool generateHDRBatchAutoCrop = true;
    bool generateHDRAutoAlign = true;
    bool generateHDRAutoAlignAutoCrop = true;
    bool generateHDRAutoLensCorrection = false;
    bool generateHDRAutoLensCorrectionAutoCrop = true;
    bool generateHDRDefringe = false;
    bool generateHDRDefringeStrongerOnBorders = true;
    double generateHDRDefringeStrength = 2.0;
    // Owned by the record; replace through setDefringeHueKneePoints.
    QList<selKneePoints_t*> generateHDRDefringeHueKneePoints;
    int generateHDRAutoLensCorrectionMode = 5;
    bool generateHDRMoreOptions = false;
    int generateHDRMethod = 0;
    int generateHDRTrueHDR_selectivity = 2;
    int generateHDRRejectBrightest = 0;
    int generateHDRRejectDarkest = 0;
    int generateHDRSmartMerge_strength = 1;
    bool generateHDRGhostRemoval = false;
    int generateHDRGhostRemovalMode = 1;
    bool generateHDRGhostRemovalRepair = true;
    int generateHDRGhostRemovalStrength = 4;
    int generateHDRGhostRemovalSmoothness = 5;
    bool generateHDRNoiseFilter = true;
    int generateHDRNoiseFilterStrength = 2;
    int generateHDRNoiseFilterSoftness = 2;
    int generateHDRNoiseFilterColors = 0;
    bool generateHDRDontRecoverResponceCurve = false;
    bool generateHDRDontNormalize = false;
    bool generateHDRDontPreprocess = false;
    bool generateHDRSaveHDRtoFile = false;

    int loadHDRColorSpace = 0;
    bool loadHDRNoiseFilter = true;
    int loadHDRNoiseFilterStrength = 2;
    int loadHDRNoiseFilterSoftness = 2;
    int loadHDRNoiseFilterColors = 0;

    bool loadRAWAutoPreview = true;
    int loadRAWColorSpace = 1;
    int loadRAWWhiteBalance = 0;
    double loadRAWTemperature = 1.0;
    double loadRAWTint = 1.0;
    bool loadRAWRecoverHighlights = false;
    bool loadRAWAutoBrighten = false;
    double loadRAWBrightness = 1.0;
    double loadRAWContrast = 1.0;
    bool loadRAWNoiseFilter = false;
    bool loadRAWOther = false;
    int loadRAWNoiseFilterWavelet = 5;
    int loadRAWNoiseFilterMedian = 1;
    bool loadRAWRGGB = false;
    bool loadRAWLoadAllWithTheSameSettings = true;
    bool loadRAWUseLibraw = true;
    QString loadRAWLastDarkFolder;
    QString loadRAWLastFlatFolder;
    bool loadRAWFlipHorizontal = false;
    bool loadRAWFlipVertical = false;
    int loadRAWDemnosaicAlgorithm = 4;
    int loadRAWDemnosaicAlgorithmPreview = 0;

    bool loadFITSFlipHorizontal = false;
    bool loadFITSFlipVertical = false;
    bool loadFITSAutoPreview = true;
    double loadFITSBlack = 0.0;
    double loadFITSWhite = 0.0;
    double loadFITSGamma = 1.0;
    bool loadFITSLoadAllWithTheSameSettings = true;
    QString loadFITSLastDarkFolder;
    QString loadFITSLastFlatFolder;

    bool enhanceLDRNoiseFilter = true;
    int enhanceLDRNoiseFilterStrength = 2;
    int enhanceLDRNoiseFilterSoftness = 2;
    int enhanceLDRNoiseFilterColors = 0;

    int alignmentMethod = 3;
    bool alignmentAutoContrast = false;

    QString savePreprocessedPrefixSuffix;
    bool savePreprocessedPrefix = false;
    int savePreprocessedFormat = 0;

    openSaveDialogsSettings_t openSaveDialogs;
    bool openSaveDialogsNative = true;

    bool optionsOnLoadEnabled = false;
    int optionsOnLoadResize = 1;
    bool optionsOnLoadAutoRotation = true;

    miscSettings_t misc;
    lensFavouritesSettings_t lensFavourites;

    bool localContrastOptionsVisible = false;
    bool localContrastOptionsHaloReduction = false;

    QString userFolder;
    bool userFolderReady = false;
    int installerLanguage = 0;
    double pixelRatio = 1.0;
    double screenPixelRatio = 1.0;
    int fileDialogOptions = 0;
    QString osName;
    int idealThreadCount = 1;

    // Interface scale factor of this run (from activeScale and logicalDpi).
    double scaleDPI = 1.0;

private:
    bool largeScreen() const;
    void checkUserFolder();

    // One reader and one writer per group, called in file order.
    void readTopLevelAndInstaller(QSettings& s);
    void readScratchpad(QSettings& s);
    void readPerformance(QSettings& s, bool large);
    void readExternalEditor(QSettings& s);
    void readSavingResult(QSettings& s);
    void readUserLogo(QSettings& s);
    void readNewProject(QSettings& s);
    void readMiscFirstPart(QSettings& s);
    void readOpenSaveDialogsNative(QSettings& s);
    void readUserInterface(QSettings& s);
    void readOpenSaveDialogsFolders(QSettings& s);
    void readMiscRest(QSettings& s);
    void readAlignment(QSettings& s);
    void readSavePreprocessed(QSettings& s);
    void readBatch(QSettings& s);
    void readLensFavourites(QSettings& s);
    void readOptionsOnLoad(QSettings& s);
    void readGenerateHDR(QSettings& s);
    void readLoadHDR(QSettings& s);
    void readLoadRAW(QSettings& s);
    void readLoadFITS(QSettings& s);
    void readEnhanceLDR(QSettings& s);
    void readProcessing(QSettings& s);
    void readColorManagement(QSettings& s);
    void readLocalContrastOptions(QSettings& s);
    // The keys it wrote besides "CurrentVersion", with their values.
    settingsValues_t versionCheck(QSettings& s, bool large);

    // The values of the keys read by every read (the first part), and of
    // those only a full read reads.
    void firstPartValues(settingsValues_t& v) const;
    void restValues(settingsValues_t& v) const;
    // What a read found (through s) becomes what later writes compare
    // with: each key's value in the file, or the record's own where the
    // file lacks it or was not read; versionKeys as the version check wrote
    // them.
    void noteRead(const QSettings& s, bool full, bool fromFile, const settingsValues_t& versionKeys);

    void writeInstaller(settingsValues_t& v) const;
    void writeScratchpad(settingsValues_t& v) const;
    void writePerformance(settingsValues_t& v) const;
    void writeUserInterface(settingsValues_t& v) const;
    void writeExternalEditor(settingsValues_t& v) const;
    void writeSavingResult(settingsValues_t& v) const;
    void writeUserLogo(settingsValues_t& v) const;
    void writeNewProject(settingsValues_t& v) const;
    void writeProcessing(settingsValues_t& v) const;
    void writeColorManagement(settingsValues_t& v) const;
    void writeGenerateHDR(settingsValues_t& v) const;
    void writeLoadHDR(settingsValues_t& v) const;
    void writeLoadRAW(settingsValues_t& v) const;
    void writeLoadFITS(settingsValues_t& v) const;
    void writeEnhanceLDR(settingsValues_t& v) const;
    void writeAlignment(settingsValues_t& v) const;
    void writeSavePreprocessed(settingsValues_t& v) const;
    void writeBatch(settingsValues_t& v) const;
    void writeOptionsOnLoad(settingsValues_t& v) const;
    void writeLensFavourites(settingsValues_t& v) const;
    void writeLocalContrastOptions(settingsValues_t& v) const;
    void writeMiscFirstPart(settingsValues_t& v) const;
    void writeMiscRest(settingsValues_t& v) const;
    void writeOpenSaveDialogsNative(settingsValues_t& v) const;
    void writeOpenSaveDialogsFolders(settingsValues_t& v) const;
    void writeInstallerLanguage(settingsValues_t& v) const;

    void checkActiveInterface();
    void checkScratchpad();
    void checkGenerateHDR();
    void checkPerformance();
    void checkExternalEditor();
    void checkLoadOptions();
    void checkColorManagement();
    void checkSavingResult();
    void checkUserLogo();
    void checkBatch();
    void checkMisc();
    void checkSearchHistories();
    void checkHighDpi();

    // Each key as the record last read it from the file or wrote it: an
    // option counts as changed by this session when its value differs.
    settingsValues_t readValues;
};
