// Reading and writing "settings.cfg", one function per key group.
#include "app/settings.h"
#include "app/settingswriter.h"

#include <QDir>
#include <QSettings>
#include <QStandardPaths>

#include "app/log.h"
#include "app/paths.h"
#include "app/kneepoints.h"
#include "app/textutil.h"
#include "app/version.h"

namespace {

QString defaultUserFolder()
{
    return QDir::toNativeSeparators(
        QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation) + QStringLiteral("/Brivalo 3"));
}

QString defaultToneMappingSettingsFile()
{
    return builtInDefaultPresetFile();
}

bool readBool(QSettings& s, const char* key, bool def)
{
    return s.value(QLatin1String(key), def).toBool();
}

int readInt(QSettings& s, const char* key, int def)
{
    return s.value(QLatin1String(key), def).toInt();
}

double readDouble(QSettings& s, const char* key, double def)
{
    return s.value(QLatin1String(key), def).toDouble();
}

QString readString(QSettings& s, const char* key, const QString& def = QString())
{
    return s.value(QLatin1String(key), def).toString();
}

QStringList readStringList(QSettings& s, const char* key, const QStringList& def)
{
    return s.value(QLatin1String(key), def).toStringList();
}

template <typename T>
void put(QSettings& s, const char* key, const T& value)
{
    s.setValue(QLatin1String(key), value);
}

} // namespace

void programOptionsSettings::readSettings(bool full)
{
    QSettings s(settingsFilePath(), QSettings::IniFormat);

    readTopLevelAndInstaller(s);
    checkUserFolder();
    const bool large = largeScreen();

    readScratchpad(s);
    readPerformance(s, large);
    readExternalEditor(s);
    readSavingResult(s);
    readUserLogo(s);
    readNewProject(s);
    readMiscFirstPart(s);
    readOpenSaveDialogsNative(s);

    if (full) {
        readUserInterface(s);
        readAlignment(s);
        readSavePreprocessed(s);
        readBatch(s);
        readOpenSaveDialogsFolders(s);
        readMiscRest(s);
        readLensFavourites(s);
        readOptionsOnLoad(s);
        readGenerateHDR(s);
        readLoadHDR(s);
        readLoadRAW(s);
        readLoadFITS(s);
        readEnhanceLDR(s);
        readProcessing(s);
        readColorManagement(s);
        readLocalContrastOptions(s);
    }

    versionCheck(s, large);
    sanityCheck();
}

void programOptionsSettings::readTopLevelAndInstaller(QSettings& s)
{
    showQtAbout = readBool(s, "ShowQtAbout", false);
    userFolder = readString(s, "Installer/UserFolder", defaultUserFolder());
    installerLanguage = readInt(s, "Installer/Language", 0);
}

void programOptionsSettings::readScratchpad(QSettings& s)
{
    scratchpad.standard = readBool(s, "Scratchpad/Standard", true);
    scratchpad.path = readString(s, "Scratchpad/Path");
    scratchpad.pathCurrent = scratchpad.path;
}

void programOptionsSettings::readPerformance(QSettings& s, bool large)
{
    const int n = idealThreadCount;
    performanceCoreCount = readInt(s, "Performance/CoreCount", n);
    performanceCoreCountBatch = readInt(s, "Performance/CoreCountBatch", n);
    performanceLiveAntiAliasing = readBool(s, "Performance/LiveAntiAliasing", n > 2);
    performanceLiveToneMapping = readBool(s, "Performance/LiveToneMapping", true);
    performanceLiveToneMappingWhileZoomingAndPanning =
        readBool(s, "Performance/LiveToneMappingWhileZoomingAndPanning",
                 (n >= 6 && large) || (n >= 4 && avx2 && !large));
    performanceResample = readInt(s, "Performance/Resample", (large || n < 4) ? 2 : 1);
}

void programOptionsSettings::readExternalEditor(QSettings& s)
{
    externalEditorEnabled = readBool(s, "ExternalEditor/Enabled", false);
    externalEditorPath = readString(s, "ExternalEditor/Path");
    externalEditorCompression = readInt(s, "ExternalEditor/Compression", 0);
    externalEditorBitDepth = readInt(s, "ExternalEditor/BitDepth", 1);
    externalEditorConvertTo = readInt(s, "ExternalEditor/ConvertTo", 0);
    externalEditorTransferExif = readBool(s, "ExternalEditor/TransferExif", true);
    externalEditorTransferExifGPS = readBool(s, "ExternalEditor/TransferExifGPS", true);
    externalEditorTransferExifMakerNotes = readBool(s, "ExternalEditor/TransferExifMakerNotes", true);
    externalEditorDpi = readInt(s, "ExternalEditor/Dpi", 300);
    externalEditorArgs = readString(s, "ExternalEditor/Args", QStringLiteral("%R"));
}

void programOptionsSettings::readSavingResult(QSettings& s)
{
    QString fileNameTemplate = readString(s, "SavingResult/DefaultOutputFileName");
    if (fileNameTemplate.isEmpty()) {
        // Older versions kept only a suffix; turn it into a template.
        QString suffix = readString(s, "SavingResult/Suffix");
        suffix.remove(QLatin1Char('%'));
        if (suffix.isEmpty())
            fileNameTemplate = QStringLiteral("%C%L_Brivalo%P");
        else if (readBool(s, "SavingResult/AddPresetNameSuffix", true))
            fileNameTemplate = QStringLiteral("%C%L_") + suffix + QStringLiteral("%P");
        else
            fileNameTemplate = QStringLiteral("%C%L_") + suffix;
    }
    savingResultDefaultOutputFileName = fileNameTemplate;
    savingResultJpegQuality = readInt(s, "SavingResult/JpegQuality", 100);
    savingResultJpeg2000Quality = readInt(s, "SavingResult/Jpeg2000Quality", 100);
    savingResultTiffBitDepth = readInt(s, "SavingResult/TiffBitDepth", 1);
    savingResultTiffCompression = readInt(s, "SavingResult/TiffCompression", 0);
    savingResultJpeg2000BitDepth = readInt(s, "SavingResult/Jpeg2000BitDepth", 1);
    savingResultTransferExif = readBool(s, "SavingResult/TransferExif", true);
    savingResultTransferExifGPS = readBool(s, "SavingResult/TransferExifGPS", true);
    savingResultTransferExifMakerNotes = readBool(s, "SavingResult/TransferExifMakerNotes", true);
    savingResultConvertTo = readInt(s, "SavingResult/ConvertTo", 0);
    savingResultDpi = readInt(s, "SavingResult/Dpi", 300);
    savingResultFormat = readInt(s, "SavingResult/Format", 0);
    savingResultBatchFormat = readInt(s, "SavingResult/BatchFormat", 0);
    savingResultHdrFormat = readInt(s, "SavingResult/HdrFormat", 0);
    savingResultHdrFormatTiffCompression = readBool(s, "SavingResult/HdrFormatTiffCompression", true);
    savingResultHdrNormalize = readBool(s, "SavingResult/HdrNormalize", false);
    savingResultHdrConvertTo = readInt(s, "SavingResult/HdrConvertTo", 0);
    savingResultSaveToSourceDirByDefault = readBool(s, "SavingResult/SaveToSourceDirByDefault", false);
    savingResultHdrRemoveExpTime = readBool(s, "SavingResult/HdrRemoveExpTime", true);
    savingResultBatchResizeLongEdge = readInt(s, "SavingResult/Batch/ResizeLongEdge", 1920);
    savingResultBatchResizeEnabled = readBool(s, "SavingResult/Batch/ResizeEnabled", false);
    savingResultArtist = readString(s, "SavingResult/Artist");
    savingResultDefaultDescription = readString(s, "SavingResult/DefaultDescription");
    savingResultResizeLongEdge = readInt(s, "SavingResult/ResizeLongEdge", 1920);
    savingResultResizeEnabled = readBool(s, "SavingResult/ResizeEnabled", false);
}

void programOptionsSettings::readUserLogo(QSettings& s)
{
    userLogoEnabled = readBool(s, "UserLogo/Enabled", false);
    userLogoPath = readString(s, "UserLogo/Path");
    userLogoLocation = readInt(s, "UserLogo/Location", 8);
    userLogoSize = readInt(s, "UserLogo/Size", 0);
    userLogoMargin = readInt(s, "UserLogo/Margin", 10);
    userLogoFixedScale = readDouble(s, "UserLogo/FixedScale", 10.0);
}

void programOptionsSettings::readNewProject(QSettings& s)
{
    newProjectShowFileOpen = readBool(s, "NewProject/ShowFileOpen", true);
    newProjectResetColorAdjustment = readBool(s, "NewProject/ResetColorAdjustment", true);
    // The old on/off switch only supplies the default of its successor.
    const bool autoLdr = readBool(s, "NewProject/AutoLDR", false);
    newProjectAutoToTM = readInt(s, "NewProject/AutoToTM", autoLdr ? 1 : 0);
    newProjectAutoToTMautoGhostRemoval = readBool(s, "NewProject/AutoToTMautoGhostRemoval", false);
    newProjectAutoToTMplugin = readBool(s, "NewProject/AutoToTMplugin", false);
}

void programOptionsSettings::readMiscFirstPart(QSettings& s)
{
    misc.zoomWithCtrl = readBool(s, "Misc/ZoomWithCtrl", false);
    misc.layerMaskUndo = readBool(s, "Misc/LayerMaskUndo", true);
    misc.defaultToneMappingSettings =
        readString(s, "Misc/DefaultToneMappingSettings", defaultToneMappingSettingsFile());
    misc.lutSearches = readStringList(s, "Misc/LutSearches", QStringList(QString()));
    misc.lensSearches = readStringList(s, "Misc/LensSearches", QStringList(QString()));
}

void programOptionsSettings::readOpenSaveDialogsNative(QSettings& s)
{
    openSaveDialogsNative = readBool(s, "OpenSaveDialogs/Native", true);
    // 16 is QFileDialog::DontUseNativeDialog.
    fileDialogOptions = openSaveDialogsNative ? 0 : 16;
}

void programOptionsSettings::readUserInterface(QSettings& s)
{
    activeSkin = userInterfaceSkin = readInt(s, "UserInterface/Skin", 0);
    activeScale = userInterfaceScale = readInt(s, "UserInterface/Scale", 0);
    activePixelRatio = userInterfacePixelRatio = readInt(s, "UserInterface/PixelRatio", 1);
    activeHighDPI = userInterfaceHighDPI =
        readBool(s, "UserInterface/HighDPI", querySettingsSystemProbe(QRect()).anyHighDpiScreen);
}

void programOptionsSettings::readOpenSaveDialogsFolders(QSettings& s)
{
    const QString examples = userFolder + QStringLiteral("/examples");
    openSaveDialogs.openSavePhoto_LastDir = readString(s, "OpenSaveDialogs/OpenSavePhoto_LastDir", examples);
    openSaveDialogs.openSaveSettings_LastDir =
        readString(s, "OpenSaveDialogs/OpenSaveSettings_LastDir", userFolder + QStringLiteral("/presets"));
    openSaveDialogs.savePhoto_LastDir = readString(s, "OpenSaveDialogs/SavePhoto_LastDir", examples);
    openSaveDialogs.openSavePhoto_LastFilter = readString(s, "OpenSaveDialogs/OpenSavePhoto_LastFilter");
}

void programOptionsSettings::readMiscRest(QSettings& s)
{
    misc.lastShownNews = readString(s, "Misc/LastShownNews");
    misc.updateServer = readString(s, "Misc/UpdateServer");
    misc.language = readString(s, "Misc/Language", languageFromInstallerCode(installerLanguage));
    misc.requireCameraAndLensMountsMatching = readBool(s, "Misc/RequireCameraAndLensMountsMatching", true);
    misc.autoCheckUpdates = readBool(s, "Misc/AutoCheckUpdates", true);
    misc.backgroundColor = readInt(s, "Misc/BackgroundColor", 2);
    misc.allowedSizeDifference = readInt(s, "Misc/AllowedSizeDifference", 0);
    misc.detectPanorama = readBool(s, "Misc/DetectPanorama", true);
    misc.useLastPresetAsDefault = readBool(s, "Misc/UseLastPresetAsDefault", false);
    misc.showCropGuidelines = readBool(s, "Misc/ShowCropGuidelines", true);
    misc.keepCropAspectRatioSelection = readBool(s, "Misc/KeepCropAspectRatioSelection", false);
    misc.distortionLockBoth = readBool(s, "Misc/DistortionLockBoth", true);
    misc.keptAspectRatio = readDouble(s, "Misc/KeptAspectRatio", 0.0);
    misc.presetFilterOption = readInt(s, "Misc/PresetFilter/Option", 0);
    misc.presetFilterUserGroup = readString(s, "Misc/PresetFilter/UserGroup");
    misc.maskPaintingIntelligent = readBool(s, "Misc/MaskPaintingIntelligent", true);
    misc.maskPaintingIntelligentThreshold = readInt(s, "Misc/MaskPaintingIntelligentThreshold", 4);
    misc.saveHdrDataInProject = readBool(s, "Misc/SaveHdrDataInProject", false);
    misc.saveInputsInProject = readBool(s, "Misc/SaveInputsInProject", true);
    misc.presetThumbSize = readInt(s, "Misc/PresetThumbSize", 300);
    misc.splitViewMode = readInt(s, "Misc/SplitViewMode", 1);
    misc.healingMode = readInt(s, "Misc/Healing/Mode", 0);
    misc.healingAlignment = readInt(s, "Misc/Healing/Alignment", 0);
    misc.healingSize = readInt(s, "Misc/Healing/Size", 30);
    misc.healingSmoothness = readDouble(s, "Misc/Healing/Smoothness", 0.8);
    misc.healingOpacity = readDouble(s, "Misc/Healing/Opacity", 1.0);
}

void programOptionsSettings::readAlignment(QSettings& s)
{
    alignmentMethod = readInt(s, "Alignment/Method", 3);
    alignmentAutoContrast = readBool(s, "Alignment/AutoContrast", false);
}

void programOptionsSettings::readSavePreprocessed(QSettings& s)
{
    savePreprocessedPrefixSuffix = readString(s, "SavePreprocessed/PrefixSuffix", QStringLiteral("preprocessed"));
    savePreprocessedPrefix = readBool(s, "SavePreprocessed/Prefix", false);
    savePreprocessedFormat = readInt(s, "SavePreprocessed/Format", 0);
}

void programOptionsSettings::readBatch(QSettings& s)
{
    const QString examples = userFolder + QStringLiteral("/examples");
    batch.autoCreateLDR = readBool(s, "Batch/AutoCreate/LDR", false);
    batch.autoCreateFixed = readBool(s, "Batch/AutoCreate/Fixed", false);
    batch.autoCreateFixedCount = readInt(s, "Batch/AutoCreate/FixedCount", 3);
    batch.autoCreateAutomatic = readBool(s, "Batch/AutoCreate/Automatic", true);
    batch.autoCreateAutomaticMinCount = readInt(s, "Batch/AutoCreate/AutomaticMinCount", 1);
    batch.autoCreateAutomaticMaxCount = readInt(s, "Batch/AutoCreate/AutomaticMaxCount", 9);
    batch.autoCreateAutomaticMaxSecDiff = readInt(s, "Batch/AutoCreate/AutomaticMaxSecDiff", 2);
    batch.autoCreateAutomaticAEB = readBool(s, "Batch/AutoCreate/AutomaticAEB", false);
    batch.autoCreateFilter = readInt(s, "Batch/AutoCreate/Filter", 0);
    batch.renameTasksNamePattern = readString(s, "Batch/RenameTasks/NamePattern");
    batch.skipExisting = readBool(s, "Batch/SkipExisting", false);
    batch.generateThumbnails = readBool(s, "Batch/GenerateThumbnails", true);
    batch.thumbnailSize = readInt(s, "Batch/ThumbnailSize", 60);
    batch.savePolicy = readInt(s, "Batch/SavePolicy", 1);
    batch.createTask_LastDir = readString(s, "Batch/CreateTask_LastDir", examples);
    batch.createTask_LastFilter = readString(s, "Batch/CreateTask_LastFilter");
    batch.saveTo_LastDir = readString(s, "Batch/SaveTo_LastDir", examples);
    batch.saveTo_Custom = readBool(s, "Batch/SaveTo_Custom", false);
    batch.ghostRemovalBase = readInt(s, "Batch/GhostRemovalBase", 0);
}

void programOptionsSettings::readLensFavourites(QSettings& s)
{
    lensFavourites.favouriteShowOnly = readBool(s, "LensFun/Favourite/ShowOnly", false);
    lensFavourites.favouriteSearchOnly = readBool(s, "LensFun/Favourite/SearchOnly", false);
}

void programOptionsSettings::readOptionsOnLoad(QSettings& s)
{
    optionsOnLoadEnabled = readBool(s, "OptionsOnLoad/Enabled", false);
    optionsOnLoadResize = readInt(s, "OptionsOnLoad/Resize", 1);
    optionsOnLoadAutoRotation = readBool(s, "OptionsOnLoad/AutoRotation", true);
}

void programOptionsSettings::readGenerateHDR(QSettings& s)
{
    generateHDRBatchAutoCrop = readBool(s, "GenerateHDR/BatchAutoCrop", true);
    generateHDRAutoAlign = readBool(s, "GenerateHDR/AutoAlign", true);
    generateHDRAutoAlignAutoCrop = readBool(s, "GenerateHDR/AutoAlignAutoCrop", true);
    generateHDRAutoLensCorrection = readBool(s, "GenerateHDR/AutoLensCorrection", false);
    generateHDRAutoLensCorrectionAutoCrop = readBool(s, "GenerateHDR/AutoLensCorrectionAutoCrop", true);
    generateHDRDefringe = readBool(s, "GenerateHDR/Defringe", false);
    generateHDRDefringeStrongerOnBorders = readBool(s, "GenerateHDR/Defringe/StrongerOnBorders", true);
    generateHDRDefringeStrength = readDouble(s, "GenerateHDR/Defringe/Strength", 2.0);
    QList<selKneePoints_t*> defaults;
    defaultHueKneePoints(defaults);
    const QString defaultText = kneePointsToString(defaults);
    freeKneePoints(defaults);
    setDefringeHueKneePoints(kneePointsFromString(readString(s, "GenerateHDR/Defringe/HueKneePoints", defaultText)));
    generateHDRAutoLensCorrectionMode = readInt(s, "GenerateHDR/AutoLensCorrectionMode", 5);
    generateHDRMoreOptions = readBool(s, "GenerateHDR/MoreOptions", false);
    generateHDRMethod = readInt(s, "GenerateHDR/Method", 0);
    generateHDRTrueHDR_selectivity = readInt(s, "GenerateHDR/TrueHDR_selectivity", 2);
    generateHDRRejectBrightest = readInt(s, "GenerateHDR/RejectBrightest", 0);
    generateHDRRejectDarkest = readInt(s, "GenerateHDR/RejectDarkest", 0);
    generateHDRSmartMerge_strength = readInt(s, "GenerateHDR/SmartMerge_strength", 1);
    generateHDRGhostRemoval = readBool(s, "GenerateHDR/GhostRemoval", false);
    generateHDRGhostRemovalMode = readInt(s, "GenerateHDR/GhostRemovalMode", 1);
    generateHDRGhostRemovalRepair = readBool(s, "GenerateHDR/GhostRemovalRepair", true);
    generateHDRGhostRemovalStrength = readInt(s, "GenerateHDR/GhostRemovalStrength", 4);
    generateHDRGhostRemovalSmoothness = readInt(s, "GenerateHDR/GhostRemovalSmoothness", 5);
    generateHDRNoiseFilter = readBool(s, "GenerateHDR/NoiseFilter", true);
    generateHDRNoiseFilterStrength = readInt(s, "GenerateHDR/NoiseFilterStrength", 2);
    generateHDRNoiseFilterSoftness = readInt(s, "GenerateHDR/NoiseFilterSoftness", 2);
    generateHDRNoiseFilterColors = readInt(s, "GenerateHDR/NoiseFilterColors", 0);
    generateHDRDontRecoverResponceCurve = readBool(s, "GenerateHDR/DontRecoverResponceCurve", false);
    generateHDRDontNormalize = readBool(s, "GenerateHDR/DontNormalize", false);
    generateHDRDontPreprocess = readBool(s, "GenerateHDR/DontPreprocess", false);
    generateHDRSaveHDRtoFile = readBool(s, "GenerateHDR/SaveHDRtoFile", false);
}

void programOptionsSettings::readLoadHDR(QSettings& s)
{
    loadHDRColorSpace = readInt(s, "LoadHDR/ColorSpace", 0);
    loadHDRNoiseFilter = readBool(s, "LoadHDR/NoiseFilter", true);
    loadHDRNoiseFilterStrength = readInt(s, "LoadHDR/NoiseFilterStrength", 2);
    loadHDRNoiseFilterSoftness = readInt(s, "LoadHDR/NoiseFilterSoftness", 2);
    loadHDRNoiseFilterColors = readInt(s, "LoadHDR/NoiseFilterColors", 0);
}

void programOptionsSettings::readLoadRAW(QSettings& s)
{
    loadRAWAutoPreview = readBool(s, "LoadRAW/AutoPreview", true);
    loadRAWColorSpace = readInt(s, "LoadRAW/ColorSpace", 1);
    loadRAWWhiteBalance = readInt(s, "LoadRAW/WhiteBalance", 0);
    loadRAWTemperature = readDouble(s, "LoadRAW/Temperature", 1.0);
    loadRAWTint = readDouble(s, "LoadRAW/Tint", 1.0);
    loadRAWRecoverHighlights = readBool(s, "LoadRAW/RecoverHighlights", false);
    loadRAWAutoBrighten = readBool(s, "LoadRAW/AutoBrighten", false);
    loadRAWBrightness = readDouble(s, "LoadRAW/Brightness", 1.0);
    loadRAWContrast = readDouble(s, "LoadRAW/Contrast", 1.0);
    loadRAWNoiseFilter = readBool(s, "LoadRAW/NoiseFilter", false);
    loadRAWOther = readBool(s, "LoadRAW/Other", false);
    loadRAWNoiseFilterWavelet = readInt(s, "LoadRAW/NoiseFilterWavelet", 5);
    loadRAWNoiseFilterMedian = readInt(s, "LoadRAW/NoiseFilterMedian", 1);
    loadRAWRGGB = readBool(s, "LoadRAW/RGGB", false);
    loadRAWLoadAllWithTheSameSettings = readBool(s, "LoadRAW/LoadAllWithTheSameSettings", true);
    loadRAWUseLibraw = readBool(s, "LoadRAW/UseLibraw", true);
    loadRAWLastDarkFolder = readString(s, "LoadRAW/LastDarkFolder");
    loadRAWLastFlatFolder = readString(s, "LoadRAW/LastFlatFolder");
    loadRAWFlipHorizontal = readBool(s, "LoadRAW/FlipHorizontal", false);
    loadRAWFlipVertical = readBool(s, "LoadRAW/FlipVertical", false);
    loadRAWDemnosaicAlgorithm = readInt(s, "LoadRAW/DemnosaicAlgorithm", 4);
    loadRAWDemnosaicAlgorithmPreview = readInt(s, "LoadRAW/DemnosaicAlgorithmPreview", 0);
}

void programOptionsSettings::readLoadFITS(QSettings& s)
{
    loadFITSFlipHorizontal = readBool(s, "LoadFITS/FlipHorizontal", false);
    loadFITSFlipVertical = readBool(s, "LoadFITS/FlipVertical", false);
    loadFITSAutoPreview = readBool(s, "LoadFITS/AutoPreview", true);
    loadFITSBlack = readDouble(s, "LoadFITS/Black", 0.0);
    loadFITSWhite = readDouble(s, "LoadFITS/White", 0.0);
    loadFITSGamma = readDouble(s, "LoadFITS/Gamma", 1.0);
    loadFITSLoadAllWithTheSameSettings = readBool(s, "LoadFITS/LoadAllWithTheSameSettings", true);
    loadFITSLastDarkFolder = readString(s, "LoadFITS/LastDarkFolder");
    loadFITSLastFlatFolder = readString(s, "LoadFITS/LastFlatFolder");
}

void programOptionsSettings::readEnhanceLDR(QSettings& s)
{
    enhanceLDRNoiseFilter = readBool(s, "EnhanceLDR/NoiseFilter", true);
    enhanceLDRNoiseFilterStrength = readInt(s, "EnhanceLDR/NoiseFilterStrength", 2);
    enhanceLDRNoiseFilterSoftness = readInt(s, "EnhanceLDR/NoiseFilterSoftness", 2);
    enhanceLDRNoiseFilterColors = readInt(s, "EnhanceLDR/NoiseFilterColors", 0);
}

void programOptionsSettings::readProcessing(QSettings& s)
{
    processingPanoramaMode = readBool(s, "Processing/PanoramaMode", false);
}

void programOptionsSettings::readColorManagement(QSettings& s)
{
    colorManagementEnabled = readBool(s, "ColorManagement/Enabled", true);
    colorManagementBpCompensation = readBool(s, "ColorManagement/BpCompensation", false);
    colorManagementInputProfile = readInt(s, "ColorManagement/InputProfile", 0);
    colorManagementIntent = readInt(s, "ColorManagement/Intent", 0);
    colorManagementCustomMonitorProfile = readString(s, "ColorManagement/CustomMonitorProfile");
    colorManagementSystemMonitorProfile = readString(s, "ColorManagement/SystemMonitorProfile");

    // A monitor profile seen for the first time (or a changed one) is taken
    // as the output profile whatever was chosen before.
    logMessage("getting monitor color profile...\n");
    const QString systemProfile = querySettingsMonitorProfilePath();
    if (systemProfile != colorManagementSystemMonitorProfile && !systemProfile.isEmpty()
        && fileExists(systemProfile)) {
        colorManagementOutputProfile = 10;
        colorManagementSystemMonitorProfile = systemProfile;
    } else {
        colorManagementOutputProfile = readInt(s, "ColorManagement/OutputProfile", 10);
    }
    if (colorManagementOutputProfile == 10
        && (colorManagementSystemMonitorProfile.isEmpty() || !fileExists(colorManagementSystemMonitorProfile)))
        colorManagementOutputProfile = 1;
    logMessage("monitor color profile: %s\n", colorManagementSystemMonitorProfile.toLocal8Bit().constData());
}

void programOptionsSettings::readLocalContrastOptions(QSettings& s)
{
    localContrastOptionsVisible = readBool(s, "LocalContrastOptions/Visible", false);
    localContrastOptionsHaloReduction = readBool(s, "LocalContrastOptions/HaloReduction", false);
}

void programOptionsSettings::versionCheck(QSettings& s, bool large)
{
    const QString version = QStringLiteral(BRIVALO_VERSION);
    if (readString(s, "CurrentVersion") == version)
        return;
    performanceLiveToneMapping = true;
    performanceResample = (idealThreadCount == 1 || large) ? 2 : 1;
    updateSettingsFile([&](QSettings& w) {
        put(w, "CurrentVersion", version);
        put(w, "Performance/LiveToneMapping", true);
        put(w, "Performance/Resample", performanceResample);
    });
}

void programOptionsSettings::writeSettings()
{
    sanityCheck();
    updateSettingsFile([this](QSettings& s) {
        writeInstaller(s);
        writeScratchpad(s);
        writePerformance(s);
        writeUserInterface(s);
        writeExternalEditor(s);
        writeSavingResult(s);
        writeUserLogo(s);
        writeNewProject(s);
        writeProcessing(s);
        writeColorManagement(s);
        writeGenerateHDR(s);
        writeLoadHDR(s);
        writeLoadRAW(s);
        writeLoadFITS(s);
        writeEnhanceLDR(s);
        writeAlignment(s);
        writeSavePreprocessed(s);
        writeBatch(s);
        writeOpenSaveDialogs(s);
        writeOptionsOnLoad(s);
        writeMisc(s);
        writeLensFavourites(s);
        writeLocalContrastOptions(s);
    });
    // After the main writer is gone, so both writes reach the file.
    storeInstallerLanguage(misc.language);
}

void programOptionsSettings::writeInstaller(QSettings& s) const
{
    put(s, "Installer/UserFolder", userFolder);
}

void programOptionsSettings::writeScratchpad(QSettings& s) const
{
    put(s, "Scratchpad/Standard", scratchpad.standard);
    put(s, "Scratchpad/Path", scratchpad.path);
}

void programOptionsSettings::writePerformance(QSettings& s) const
{
    put(s, "Performance/CoreCount", performanceCoreCount);
    put(s, "Performance/CoreCountBatch", performanceCoreCountBatch);
    put(s, "Performance/LiveAntiAliasing", performanceLiveAntiAliasing);
    put(s, "Performance/LiveToneMapping", performanceLiveToneMapping);
    put(s, "Performance/LiveToneMappingWhileZoomingAndPanning", performanceLiveToneMappingWhileZoomingAndPanning);
    put(s, "Performance/Resample", performanceResample);
}

void programOptionsSettings::writeUserInterface(QSettings& s) const
{
    // The stored choices: the active ones belong to this run only.
    put(s, "UserInterface/Skin", userInterfaceSkin);
    put(s, "UserInterface/Scale", userInterfaceScale);
    put(s, "UserInterface/PixelRatio", userInterfacePixelRatio);
    put(s, "UserInterface/HighDPI", userInterfaceHighDPI);
}

void programOptionsSettings::writeExternalEditor(QSettings& s) const
{
    put(s, "ExternalEditor/Enabled", externalEditorEnabled);
    put(s, "ExternalEditor/Path", externalEditorPath);
    put(s, "ExternalEditor/Compression", externalEditorCompression);
    put(s, "ExternalEditor/BitDepth", externalEditorBitDepth);
    put(s, "ExternalEditor/ConvertTo", externalEditorConvertTo);
    put(s, "ExternalEditor/TransferExif", externalEditorTransferExif);
    put(s, "ExternalEditor/TransferExifGPS", externalEditorTransferExifGPS);
    put(s, "ExternalEditor/TransferExifMakerNotes", externalEditorTransferExifMakerNotes);
    put(s, "ExternalEditor/Dpi", externalEditorDpi);
    put(s, "ExternalEditor/Args", externalEditorArgs);
}

void programOptionsSettings::writeSavingResult(QSettings& s) const
{
    put(s, "SavingResult/DefaultOutputFileName", savingResultDefaultOutputFileName);
    put(s, "SavingResult/JpegQuality", savingResultJpegQuality);
    put(s, "SavingResult/Jpeg2000Quality", savingResultJpeg2000Quality);
    put(s, "SavingResult/TiffBitDepth", savingResultTiffBitDepth);
    put(s, "SavingResult/TiffCompression", savingResultTiffCompression);
    put(s, "SavingResult/Jpeg2000BitDepth", savingResultJpeg2000BitDepth);
    put(s, "SavingResult/TransferExif", savingResultTransferExif);
    put(s, "SavingResult/TransferExifGPS", savingResultTransferExifGPS);
    put(s, "SavingResult/TransferExifMakerNotes", savingResultTransferExifMakerNotes);
    put(s, "SavingResult/ConvertTo", savingResultConvertTo);
    put(s, "SavingResult/Dpi", savingResultDpi);
    put(s, "SavingResult/Format", savingResultFormat);
    put(s, "SavingResult/BatchFormat", savingResultBatchFormat);
    put(s, "SavingResult/HdrFormat", savingResultHdrFormat);
    put(s, "SavingResult/HdrFormatTiffCompression", savingResultHdrFormatTiffCompression);
    put(s, "SavingResult/HdrNormalize", savingResultHdrNormalize);
    put(s, "SavingResult/HdrConvertTo", savingResultHdrConvertTo);
    put(s, "SavingResult/SaveToSourceDirByDefault", savingResultSaveToSourceDirByDefault);
    put(s, "SavingResult/HdrRemoveExpTime", savingResultHdrRemoveExpTime);
    put(s, "SavingResult/Batch/ResizeLongEdge", savingResultBatchResizeLongEdge);
    put(s, "SavingResult/Batch/ResizeEnabled", savingResultBatchResizeEnabled);
    put(s, "SavingResult/Artist", savingResultArtist);
    put(s, "SavingResult/DefaultDescription", savingResultDefaultDescription);
    put(s, "SavingResult/ResizeLongEdge", savingResultResizeLongEdge);
    put(s, "SavingResult/ResizeEnabled", savingResultResizeEnabled);
}

void programOptionsSettings::writeUserLogo(QSettings& s) const
{
    put(s, "UserLogo/Enabled", userLogoEnabled);
    put(s, "UserLogo/Path", userLogoPath);
    put(s, "UserLogo/Location", userLogoLocation);
    put(s, "UserLogo/Size", userLogoSize);
    put(s, "UserLogo/Margin", userLogoMargin);
    put(s, "UserLogo/FixedScale", userLogoFixedScale);
}

void programOptionsSettings::writeNewProject(QSettings& s) const
{
    put(s, "NewProject/ShowFileOpen", newProjectShowFileOpen);
    put(s, "NewProject/ResetColorAdjustment", newProjectResetColorAdjustment);
    put(s, "NewProject/AutoToTM", newProjectAutoToTM);
    put(s, "NewProject/AutoToTMautoGhostRemoval", newProjectAutoToTMautoGhostRemoval);
    put(s, "NewProject/AutoToTMplugin", newProjectAutoToTMplugin);
}

void programOptionsSettings::writeOpenSaveDialogs(QSettings& s) const
{
    put(s, "OpenSaveDialogs/OpenSavePhoto_LastDir", openSaveDialogs.openSavePhoto_LastDir);
    put(s, "OpenSaveDialogs/OpenSaveSettings_LastDir", openSaveDialogs.openSaveSettings_LastDir);
    put(s, "OpenSaveDialogs/SavePhoto_LastDir", openSaveDialogs.savePhoto_LastDir);
    put(s, "OpenSaveDialogs/OpenSavePhoto_LastFilter", openSaveDialogs.openSavePhoto_LastFilter);
    put(s, "OpenSaveDialogs/Native", openSaveDialogsNative);
}

void programOptionsSettings::writeMisc(QSettings& s) const
{
    put(s, "Misc/LastShownNews", misc.lastShownNews);
    put(s, "Misc/UpdateServer", misc.updateServer);
    put(s, "Misc/Language", misc.language);
    put(s, "Misc/RequireCameraAndLensMountsMatching", misc.requireCameraAndLensMountsMatching);
    put(s, "Misc/AutoCheckUpdates", misc.autoCheckUpdates);
    put(s, "Misc/BackgroundColor", misc.backgroundColor);
    put(s, "Misc/ZoomWithCtrl", misc.zoomWithCtrl);
    put(s, "Misc/AllowedSizeDifference", misc.allowedSizeDifference);
    put(s, "Misc/DetectPanorama", misc.detectPanorama);
    put(s, "Misc/UseLastPresetAsDefault", misc.useLastPresetAsDefault);
    put(s, "Misc/ShowCropGuidelines", misc.showCropGuidelines);
    put(s, "Misc/KeepCropAspectRatioSelection", misc.keepCropAspectRatioSelection);
    put(s, "Misc/DistortionLockBoth", misc.distortionLockBoth);
    put(s, "Misc/KeptAspectRatio", misc.keptAspectRatio);
    put(s, "Misc/PresetFilter/Option", misc.presetFilterOption);
    put(s, "Misc/PresetFilter/UserGroup", misc.presetFilterUserGroup);
    put(s, "Misc/MaskPaintingIntelligent", misc.maskPaintingIntelligent);
    put(s, "Misc/MaskPaintingIntelligentThreshold", misc.maskPaintingIntelligentThreshold);
    put(s, "Misc/SaveHdrDataInProject", misc.saveHdrDataInProject);
    put(s, "Misc/SaveInputsInProject", misc.saveInputsInProject);
    put(s, "Misc/PresetThumbSize", misc.presetThumbSize);
    put(s, "Misc/LayerMaskUndo", misc.layerMaskUndo);
    put(s, "Misc/SplitViewMode", misc.splitViewMode);
    put(s, "Misc/DefaultToneMappingSettings", misc.defaultToneMappingSettings);
    put(s, "Misc/LutSearches", misc.lutSearches);
    put(s, "Misc/LensSearches", misc.lensSearches);
    put(s, "Misc/Healing/Mode", misc.healingMode);
    put(s, "Misc/Healing/Alignment", misc.healingAlignment);
    put(s, "Misc/Healing/Size", misc.healingSize);
    put(s, "Misc/Healing/Smoothness", misc.healingSmoothness);
    put(s, "Misc/Healing/Opacity", misc.healingOpacity);
}

void programOptionsSettings::writeProcessing(QSettings& s) const
{
    put(s, "Processing/PanoramaMode", processingPanoramaMode);
}

void programOptionsSettings::writeColorManagement(QSettings& s) const
{
    put(s, "ColorManagement/Enabled", colorManagementEnabled);
    put(s, "ColorManagement/BpCompensation", colorManagementBpCompensation);
    put(s, "ColorManagement/InputProfile", colorManagementInputProfile);
    put(s, "ColorManagement/OutputProfile", colorManagementOutputProfile);
    put(s, "ColorManagement/Intent", colorManagementIntent);
    put(s, "ColorManagement/CustomMonitorProfile", colorManagementCustomMonitorProfile);
    put(s, "ColorManagement/SystemMonitorProfile", colorManagementSystemMonitorProfile);
}

void programOptionsSettings::writeGenerateHDR(QSettings& s) const
{
    put(s, "GenerateHDR/BatchAutoCrop", generateHDRBatchAutoCrop);
    put(s, "GenerateHDR/AutoAlign", generateHDRAutoAlign);
    put(s, "GenerateHDR/AutoAlignAutoCrop", generateHDRAutoAlignAutoCrop);
    put(s, "GenerateHDR/AutoLensCorrection", generateHDRAutoLensCorrection);
    put(s, "GenerateHDR/AutoLensCorrectionAutoCrop", generateHDRAutoLensCorrectionAutoCrop);
    put(s, "GenerateHDR/Defringe", generateHDRDefringe);
    put(s, "GenerateHDR/Defringe/StrongerOnBorders", generateHDRDefringeStrongerOnBorders);
    put(s, "GenerateHDR/Defringe/Strength", generateHDRDefringeStrength);
    put(s, "GenerateHDR/Defringe/HueKneePoints", kneePointsToString(generateHDRDefringeHueKneePoints));
    put(s, "GenerateHDR/AutoLensCorrectionMode", generateHDRAutoLensCorrectionMode);
    put(s, "GenerateHDR/MoreOptions", generateHDRMoreOptions);
    put(s, "GenerateHDR/Method", generateHDRMethod);
    put(s, "GenerateHDR/TrueHDR_selectivity", generateHDRTrueHDR_selectivity);
    put(s, "GenerateHDR/RejectBrightest", generateHDRRejectBrightest);
    put(s, "GenerateHDR/RejectDarkest", generateHDRRejectDarkest);
    put(s, "GenerateHDR/SmartMerge_strength", generateHDRSmartMerge_strength);
    put(s, "GenerateHDR/GhostRemoval", generateHDRGhostRemoval);
    put(s, "GenerateHDR/GhostRemovalMode", generateHDRGhostRemovalMode);
    put(s, "GenerateHDR/GhostRemovalRepair", generateHDRGhostRemovalRepair);
    put(s, "GenerateHDR/GhostRemovalStrength", generateHDRGhostRemovalStrength);
    put(s, "GenerateHDR/GhostRemovalSmoothness", generateHDRGhostRemovalSmoothness);
    put(s, "GenerateHDR/NoiseFilter", generateHDRNoiseFilter);
    put(s, "GenerateHDR/NoiseFilterStrength", generateHDRNoiseFilterStrength);
    put(s, "GenerateHDR/NoiseFilterSoftness", generateHDRNoiseFilterSoftness);
    put(s, "GenerateHDR/NoiseFilterColors", generateHDRNoiseFilterColors);
    put(s, "GenerateHDR/DontRecoverResponceCurve", generateHDRDontRecoverResponceCurve);
    put(s, "GenerateHDR/DontNormalize", generateHDRDontNormalize);
    put(s, "GenerateHDR/DontPreprocess", generateHDRDontPreprocess);
    put(s, "GenerateHDR/SaveHDRtoFile", generateHDRSaveHDRtoFile);
}

void programOptionsSettings::writeLoadHDR(QSettings& s) const
{
    put(s, "LoadHDR/ColorSpace", loadHDRColorSpace);
    put(s, "LoadHDR/NoiseFilter", loadHDRNoiseFilter);
    put(s, "LoadHDR/NoiseFilterStrength", loadHDRNoiseFilterStrength);
    put(s, "LoadHDR/NoiseFilterSoftness", loadHDRNoiseFilterSoftness);
    put(s, "LoadHDR/NoiseFilterColors", loadHDRNoiseFilterColors);
}

void programOptionsSettings::writeLoadRAW(QSettings& s) const
{
    put(s, "LoadRAW/AutoPreview", loadRAWAutoPreview);
    put(s, "LoadRAW/ColorSpace", loadRAWColorSpace);
    put(s, "LoadRAW/WhiteBalance", loadRAWWhiteBalance);
    put(s, "LoadRAW/Temperature", loadRAWTemperature);
    put(s, "LoadRAW/Tint", loadRAWTint);
    put(s, "LoadRAW/RecoverHighlights", loadRAWRecoverHighlights);
    put(s, "LoadRAW/AutoBrighten", loadRAWAutoBrighten);
    put(s, "LoadRAW/Brightness", loadRAWBrightness);
    put(s, "LoadRAW/Contrast", loadRAWContrast);
    put(s, "LoadRAW/NoiseFilter", loadRAWNoiseFilter);
    put(s, "LoadRAW/Other", loadRAWOther);
    put(s, "LoadRAW/NoiseFilterWavelet", loadRAWNoiseFilterWavelet);
    put(s, "LoadRAW/NoiseFilterMedian", loadRAWNoiseFilterMedian);
    put(s, "LoadRAW/RGGB", loadRAWRGGB);
    put(s, "LoadRAW/LoadAllWithTheSameSettings", loadRAWLoadAllWithTheSameSettings);
    put(s, "LoadRAW/UseLibraw", loadRAWUseLibraw);
    put(s, "LoadRAW/LastDarkFolder", loadRAWLastDarkFolder);
    put(s, "LoadRAW/LastFlatFolder", loadRAWLastFlatFolder);
    put(s, "LoadRAW/FlipHorizontal", loadRAWFlipHorizontal);
    put(s, "LoadRAW/FlipVertical", loadRAWFlipVertical);
    put(s, "LoadRAW/DemnosaicAlgorithm", loadRAWDemnosaicAlgorithm);
    put(s, "LoadRAW/DemnosaicAlgorithmPreview", loadRAWDemnosaicAlgorithmPreview);
}

void programOptionsSettings::writeLoadFITS(QSettings& s) const
{
    put(s, "LoadFITS/FlipHorizontal", loadFITSFlipHorizontal);
    put(s, "LoadFITS/FlipVertical", loadFITSFlipVertical);
    put(s, "LoadFITS/AutoPreview", loadFITSAutoPreview);
    put(s, "LoadFITS/Black", loadFITSBlack);
    put(s, "LoadFITS/White", loadFITSWhite);
    put(s, "LoadFITS/Gamma", loadFITSGamma);
    put(s, "LoadFITS/LoadAllWithTheSameSettings", loadFITSLoadAllWithTheSameSettings);
    put(s, "LoadFITS/LastDarkFolder", loadFITSLastDarkFolder);
    put(s, "LoadFITS/LastFlatFolder", loadFITSLastFlatFolder);
}

void programOptionsSettings::writeEnhanceLDR(QSettings& s) const
{
    put(s, "EnhanceLDR/NoiseFilter", enhanceLDRNoiseFilter);
    put(s, "EnhanceLDR/NoiseFilterStrength", enhanceLDRNoiseFilterStrength);
    put(s, "EnhanceLDR/NoiseFilterSoftness", enhanceLDRNoiseFilterSoftness);
    put(s, "EnhanceLDR/NoiseFilterColors", enhanceLDRNoiseFilterColors);
}

void programOptionsSettings::writeAlignment(QSettings& s) const
{
    put(s, "Alignment/Method", alignmentMethod);
    put(s, "Alignment/AutoContrast", alignmentAutoContrast);
}

void programOptionsSettings::writeSavePreprocessed(QSettings& s) const
{
    put(s, "SavePreprocessed/PrefixSuffix", savePreprocessedPrefixSuffix);
    put(s, "SavePreprocessed/Prefix", savePreprocessedPrefix);
    put(s, "SavePreprocessed/Format", savePreprocessedFormat);
}

void programOptionsSettings::writeBatch(QSettings& s) const
{
    put(s, "Batch/AutoCreate/LDR", batch.autoCreateLDR);
    put(s, "Batch/AutoCreate/Fixed", batch.autoCreateFixed);
    put(s, "Batch/AutoCreate/FixedCount", batch.autoCreateFixedCount);
    put(s, "Batch/AutoCreate/Automatic", batch.autoCreateAutomatic);
    put(s, "Batch/AutoCreate/AutomaticMinCount", batch.autoCreateAutomaticMinCount);
    put(s, "Batch/AutoCreate/AutomaticMaxCount", batch.autoCreateAutomaticMaxCount);
    put(s, "Batch/AutoCreate/AutomaticMaxSecDiff", batch.autoCreateAutomaticMaxSecDiff);
    put(s, "Batch/AutoCreate/AutomaticAEB", batch.autoCreateAutomaticAEB);
    put(s, "Batch/AutoCreate/Filter", batch.autoCreateFilter);
    put(s, "Batch/RenameTasks/NamePattern", batch.renameTasksNamePattern);
    put(s, "Batch/SkipExisting", batch.skipExisting);
    put(s, "Batch/GenerateThumbnails", batch.generateThumbnails);
    put(s, "Batch/ThumbnailSize", batch.thumbnailSize);
    put(s, "Batch/SavePolicy", batch.savePolicy);
    put(s, "Batch/CreateTask_LastDir", batch.createTask_LastDir);
    put(s, "Batch/CreateTask_LastFilter", batch.createTask_LastFilter);
    put(s, "Batch/SaveTo_LastDir", batch.saveTo_LastDir);
    put(s, "Batch/SaveTo_Custom", batch.saveTo_Custom);
    put(s, "Batch/GhostRemovalBase", batch.ghostRemovalBase);
}

void programOptionsSettings::writeOptionsOnLoad(QSettings& s) const
{
    put(s, "OptionsOnLoad/Enabled", optionsOnLoadEnabled);
    put(s, "OptionsOnLoad/Resize", optionsOnLoadResize);
    put(s, "OptionsOnLoad/AutoRotation", optionsOnLoadAutoRotation);
}

void programOptionsSettings::writeLensFavourites(QSettings& s) const
{
    put(s, "LensFun/Favourite/ShowOnly", lensFavourites.favouriteShowOnly);
    put(s, "LensFun/Favourite/SearchOnly", lensFavourites.favouriteSearchOnly);
}

void programOptionsSettings::writeLocalContrastOptions(QSettings& s) const
{
    put(s, "LocalContrastOptions/Visible", localContrastOptionsVisible);
    put(s, "LocalContrastOptions/HaloReduction", localContrastOptionsHaloReduction);
}
