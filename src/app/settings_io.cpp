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

// Builds the Documents folder plus a fixed subfolder, with native separators. If Qt cannot find
// the Documents location, writableLocation gives an empty string and only the subfolder part
// remains. This is the default for Installer/UserFolder, from which the examples and presets
// folder defaults are later built.
QString defaultUserFolder()
{
    return QDir::toNativeSeparators(
        QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation) + QStringLiteral("/Brivalo 3"));
}

// Used only as the default of Misc/DefaultToneMappingSettings. It runs on every such read, even
// when the file holds a value, because its result is passed as an argument.
QString defaultToneMappingSettingsFile()
{
    return builtInDefaultPresetFile();
}

// INI values come back as text. toBool reads "false", "0" and empty text as false and any other
// text as true. The default applies only when the key is absent.
bool readBool(QSettings& s, const char* key, bool def)
{
    return s.value(QLatin1String(key), def).toBool();
}

// The default applies only to an absent key. A present key whose text is not a number converts to
// 0, so "Dpi=abc" reads as 0, not 300. readDouble behaves the same way.
int readInt(QSettings& s, const char* key, int def)
{
    return s.value(QLatin1String(key), def).toInt();
}

double readDouble(QSettings& s, const char* key, double def)
{
    return s.value(QLatin1String(key), def).toDouble();
}

// A missing string key reads as an empty QString unless a default is given.
QString readString(QSettings& s, const char* key, const QString& def = QString())
{
    return s.value(QLatin1String(key), def).toString();
}

QStringList readStringList(QSettings& s, const char* key, const QStringList& def)
{
    return s.value(QLatin1String(key), def).toStringList();
}

// Wraps each field in a QVariant of its own C++ type (bool, int, double, QString, QStringList).
// noteRead converts file values to that same type, so writeSettings compares like with like.
template <typename T>
void put(settingsValues_t& v, const char* key, const T& value)
{
    v.insert(QLatin1String(key), QVariant(value));
}

} // namespace

// Loads the options from the settings file and records, per key, the value the file held, so a
// later writeSettings can tell what this session changed. With full false only the first block of
// groups is read, and all other fields keep whatever they held before.
void programOptionsSettings::readSettings(bool full)
{
    // Opened in INI format at settingsFilePath. This object is only read from, here and in
    // versionCheck and noteRead; writes go through updateSettingsFile.
    QSettings s(settingsFilePath(), QSettings::IniFormat);
    // Nothing read (a file that cannot be read, or is no regular file):
    // defaults stand in, and no write may take them for the file's values.
    const bool fromFile = settingsReadFromFile(s);
    if (full)
        noteSettingsReadFromFile(fromFile);

    // Must stay first. userFolder is the base of the folder defaults in readOpenSaveDialogsFolders
    // and readBatch, and installerLanguage supplies the default of Misc/Language in readMiscRest.
    readTopLevelAndInstaller(s);
    // Runs before any default is built from userFolder, so those defaults use the folder as it
    // stands after this call.
    checkUserFolder();
    // Computed once and passed to both readPerformance and versionCheck, so both see the same
    // answer.
    const bool large = largeScreen();

    readScratchpad(s);
    readPerformance(s, large);
    readExternalEditor(s);
    readSavingResult(s);
    readUserLogo(s);
    readNewProject(s);
    readMiscFirstPart(s);
    readOpenSaveDialogsNative(s);

    // Full-only groups. readUserInterface also sets the active* copies, so a partial read leaves
    // the running interface values untouched.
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

    // The version of a file not read is not known: its keys stay as they are.
    settingsValues_t versionKeys;
    if (fromFile)
        versionKeys = versionCheck(s, large);
    // Order matters here. sanityCheck must see the values versionCheck forced, and noteRead must
    // see the fields after sanityCheck, not before.
    sanityCheck();
    noteRead(s, full, fromFile, versionKeys);
}

// Builds the values the current fields would write: the first part always, the rest only on full
// reads. For each key it stores the baseline that writeSettings compares against. readValues is
// inserted into and never cleared here, so baselines from an earlier full read survive a later
// partial one.
void programOptionsSettings::noteRead(const QSettings& s, bool full, bool fromFile,
                                      const settingsValues_t& versionKeys)
{
    settingsValues_t v;
    firstPartValues(v);
    if (full)
        restValues(v);
    // Iterates only the keys a write group produces. File keys outside them, such as ShowQtAbout,
    // CurrentVersion or old migrated keys, get no baseline.
    for (auto it = v.constBegin(); it != v.constEnd(); ++it) {
        // A value the read or the sanity check changed (a repair, a new
        // monitor profile) differs from the file's, so a write sets it. The
        // defaults in place of a file not read count as its values.
        QVariant was = it.value();
        // versionCheck already wrote these keys to the file, so its values take priority over
        // whatever s returns for them.
        if (versionKeys.contains(it.key())) {
            was = versionKeys.value(it.key());
        } else if (fromFile && s.contains(it.key())) {
            was = s.value(it.key());
            // As the field's type (a text that is none reads as its null).
            was.convert(it.value().userType());
        }
        // Replaces any earlier baseline for the same key.
        readValues.insert(it.key(), was);
    }
}

// The groups read on every readSettings call. Installer/Language is not here but in restValues,
// next to the Misc/Language it is derived from. ShowQtAbout and CurrentVersion have no put in any
// write group, so writeSettings never sets them.
void programOptionsSettings::firstPartValues(settingsValues_t& v) const
{
    writeInstaller(v);
    writeScratchpad(v);
    writePerformance(v);
    writeExternalEditor(v);
    writeSavingResult(v);
    writeUserLogo(v);
    writeNewProject(v);
    writeMiscFirstPart(v);
    writeOpenSaveDialogsNative(v);
}

// The groups read only with full true. storedValues, and therefore writeSettings, always includes
// them. After partial reads alone these keys have no baseline and all count as changed.
void programOptionsSettings::restValues(settingsValues_t& v) const
{
    writeUserInterface(v);
    writeProcessing(v);
    writeColorManagement(v);
    writeGenerateHDR(v);
    writeLoadHDR(v);
    writeLoadRAW(v);
    writeLoadFITS(v);
    writeEnhanceLDR(v);
    writeAlignment(v);
    writeSavePreprocessed(v);
    writeBatch(v);
    writeOpenSaveDialogsFolders(v);
    writeOptionsOnLoad(v);
    writeMiscRest(v);
    writeLensFavourites(v);
    writeLocalContrastOptions(v);
    writeInstallerLanguage(v);
}

// Every key the write groups produce, whichever reads have run. writeSettings diffs this map
// against readValues.
settingsValues_t programOptionsSettings::storedValues() const
{
    settingsValues_t v;
    firstPartValues(v);
    restValues(v);
    return v;
}

// Installer/UserFolder is also written back by writeInstaller. A folder changed by checkUserFolder
// or by the user is therefore compared like any other option.
void programOptionsSettings::readTopLevelAndInstaller(QSettings& s)
{
    showQtAbout = readBool(s, "ShowQtAbout", false);
    userFolder = readString(s, "Installer/UserFolder", defaultUserFolder());
    installerLanguage = readInt(s, "Installer/Language", 0);
}

// pathCurrent starts equal to the stored path. writeScratchpad puts only path, so pathCurrent is
// never stored.
void programOptionsSettings::readScratchpad(QSettings& s)
{
    scratchpad.standard = readBool(s, "Scratchpad/Standard", true);
    scratchpad.path = readString(s, "Scratchpad/Path");
    scratchpad.pathCurrent = scratchpad.path;
}

// The defaults depend on the machine; stored values override them all. With n = 4, avx2 set and a
// small screen: LiveAntiAliasing is true (4 > 2), LiveToneMappingWhileZoomingAndPanning is true,
// and Resample is 1. With n = 8 on a large screen, both flags are true and Resample is 2. With n =
// 2, antialiasing is off and Resample is 2.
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

// A file without a template gets one built from the old suffix keys, kept in memory until a write.
// Suffix "HDR" with AddPresetNameSuffix true gives "%C%L_HDR%P"; with it false, "%C%L_HDR". An
// empty suffix, or one made only of '%', gives the fixed default.
void programOptionsSettings::readSavingResult(QSettings& s)
{
    // An empty stored template counts as absent, so the migration also runs when the key exists
    // but holds no text.
    QString fileNameTemplate = readString(s, "SavingResult/DefaultOutputFileName");
    if (fileNameTemplate.isEmpty()) {
        // Older versions kept only a suffix; turn it into a template.
        QString suffix = readString(s, "SavingResult/Suffix");
        // Percent signs are stripped before the old suffix is placed into the template, so "50%"
        // becomes "50".
        suffix.remove(QLatin1Char('%'));
        if (suffix.isEmpty())
            fileNameTemplate = QStringLiteral("%C%L_Brivalo%P");
        else if (readBool(s, "SavingResult/AddPresetNameSuffix", true))
            fileNameTemplate = QStringLiteral("%C%L_") + suffix + QStringLiteral("%P");
        else
            fileNameTemplate = QStringLiteral("%C%L_") + suffix;
    }
    // When the file has no DefaultOutputFileName, noteRead takes the migrated template as its own
    // baseline, so it is written only through the unchanged set. The old Suffix keys are never
    // removed here.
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
    // AutoLDR has no put, so it stays in the file as it was. AutoLDR=true with no AutoToTM gives
    // 1; once AutoToTM exists, AutoLDR no longer matters.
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
    // The default is a one-element list holding an empty string, not an empty list, so a missing
    // key yields a list of size 1. That same list becomes its baseline and counts as unchanged.
    misc.lutSearches = readStringList(s, "Misc/LutSearches", QStringList(QString()));
    misc.lensSearches = readStringList(s, "Misc/LensSearches", QStringList(QString()));
}

void programOptionsSettings::readOpenSaveDialogsNative(QSettings& s)
{
    // fileDialogOptions is derived, not stored. It is recomputed from Native on every read and has
    // no put of its own.
    openSaveDialogsNative = readBool(s, "OpenSaveDialogs/Native", true);
    // 16 is QFileDialog::DontUseNativeDialog.
    fileDialogOptions = openSaveDialogsNative ? 0 : 16;
}

void programOptionsSettings::readUserInterface(QSettings& s)
{
    // Each stored choice is copied into its active* twin at read time. writeUserInterface puts
    // only the stored choices, so changing one later leaves the active value as it was until the
    // next full read.
    activeSkin = userInterfaceSkin = readInt(s, "UserInterface/Skin", 0);
    activeScale = userInterfaceScale = readInt(s, "UserInterface/Scale", 0);
    activePixelRatio = userInterfacePixelRatio = readInt(s, "UserInterface/PixelRatio", 1);
    // querySettingsSystemProbe runs on every full read, even when HighDPI is in the file, because
    // its result is an argument to readBool.
    activeHighDPI = userInterfaceHighDPI =
        readBool(s, "UserInterface/HighDPI", querySettingsSystemProbe(QRect()).anyHighDpiScreen);
}

void programOptionsSettings::readOpenSaveDialogsFolders(QSettings& s)
{
    // Built after checkUserFolder, so a folder it changed also moves these defaults. Last-dir
    // values already stored in the file ignore userFolder.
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
    // The default comes from the Installer/Language code read in readTopLevelAndInstaller. On
    // write, writeInstallerLanguage derives Installer/Language from misc.language in turn.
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
    // The default curve exists here only as text. The list from defaultHueKneePoints is turned
    // into a string and released with freeKneePoints at once. The text that is read, stored or
    // default, is then parsed into a new list for setDefringeHueKneePoints.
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
    // Queried on every full read, before the stored OutputProfile is considered.
    const QString systemProfile = querySettingsMonitorProfilePath();
    // If the system reports an existing profile P that differs from the stored path, the output
    // profile becomes 10 and the stored path becomes P, and the file's OutputProfile is not read
    // at all. If the system returns the same path, an empty one, or a path whose file is missing,
    // the stored OutputProfile (default 10) is used.
    if (systemProfile != colorManagementSystemMonitorProfile && !systemProfile.isEmpty()
        && fileExists(systemProfile)) {
        colorManagementOutputProfile = 10;
        colorManagementSystemMonitorProfile = systemProfile;
    } else {
        colorManagementOutputProfile = readInt(s, "ColorManagement/OutputProfile", 10);
    }
    // Value 10 needs a system profile file that exists; without one it drops to 1. On a first run
    // with no file and an empty system answer, the default 10 is read, no path is found, and the
    // result is 1.
    if (colorManagementOutputProfile == 10
        && (colorManagementSystemMonitorProfile.isEmpty() || !fileExists(colorManagementSystemMonitorProfile)))
        colorManagementOutputProfile = 1;
    // Logs the path kept, which is the stored one whenever the system answer was not taken.
    logMessage("monitor color profile: %s\n", colorManagementSystemMonitorProfile.toLocal8Bit().constData());
}

void programOptionsSettings::readLocalContrastOptions(QSettings& s)
{
    localContrastOptionsVisible = readBool(s, "LocalContrastOptions/Visible", false);
    localContrastOptionsHaloReduction = readBool(s, "LocalContrastOptions/HaloReduction", false);
}

// Compares CurrentVersion with the build's version. If they are equal it returns an empty map and
// changes nothing. If not, it forces two performance options and writes them to the file
// immediately, during the read.
settingsValues_t programOptionsSettings::versionCheck(QSettings& s, bool large)
{
    const QString version = QStringLiteral(BRIVALO_VERSION);
    if (readString(s, "CurrentVersion") == version)
        return settingsValues_t();
    // On a version change the stored LiveToneMapping and Resample are overridden, even if the user
    // set them. Resample uses a different rule from readPerformance's default: with 2 threads on a
    // small screen, that default is 2, but this gives 1.
    performanceLiveToneMapping = true;
    performanceResample = (idealThreadCount == 1 || large) ? 2 : 1;
    const int resample = performanceResample;
    updateSettingsFile([&](QSettings& w) {
        w.setValue(QStringLiteral("CurrentVersion"), version);
        w.setValue(QStringLiteral("Performance/LiveToneMapping"), true);
        w.setValue(QStringLiteral("Performance/Resample"), resample);
    });
    // Holds only the two forced options; CurrentVersion is left out because storedValues never
    // produces it. noteRead uses these as baselines, so the next writeSettings does not count them
    // as changed.
    settingsValues_t written;
    put(written, "Performance/LiveToneMapping", true);
    put(written, "Performance/Resample", resample);
    return written;
}

// Writes the options as a difference against readValues. If the user changed JPEG quality from 100
// to 90, SavingResult/JpegQuality lands in changed and is set, while every key equal to its
// baseline goes into unchanged. A key with no baseline counts as changed; after a full read there
// is none.
void programOptionsSettings::writeSettings()
{
    // Runs before storedValues, so repaired values are the ones compared and written.
    sanityCheck();
    // Only what this session changed is set: another process's (or
    // window's) change of any other option stays in the file. The options
    // the file lacks are set too, where it still lacks them when the write
    // lands.
    const settingsValues_t values = storedValues();
    settingsValues_t changed, unchanged;
    for (auto it = values.constBegin(); it != values.constEnd(); ++it) {
        const auto was = readValues.constFind(it.key());
        // Compares the QVariant from put with the baseline that noteRead converted to the same
        // type. A key missing from readValues always counts as changed.
        if (was == readValues.constEnd() || was.value() != it.value())
            changed.insert(it.key(), it.value());
        else
            unchanged.insert(it.key(), it.value());
    }
    // Logs the count and the space-separated names of the changed keys only.
    logMessage("%s: %d changed: %s\n", "writeSettings", int(changed.size()),
               QStringList(changed.keys()).join(QLatin1Char(' ')).toUtf8().constData());
    // Each key falls in exactly one of the two sets: changed keys are set by the lambda, unchanged
    // ones are handed over as the second argument.
    updateSettingsFile(
        [&changed](QSettings& s) {
            for (auto it = changed.constBegin(); it != changed.constEnd(); ++it)
                s.setValue(it.key(), it.value());
        },
        unchanged);
    // Written, or held to be written with the next write that gets through.
    readValues = values;
}

// Only UserFolder is put here; Installer/Language comes from writeInstallerLanguage in restValues.
void programOptionsSettings::writeInstaller(settingsValues_t& v) const
{
    put(v, "Installer/UserFolder", userFolder);
}

// scratchpad.pathCurrent has no key and is not stored.
void programOptionsSettings::writeScratchpad(settingsValues_t& v) const
{
    put(v, "Scratchpad/Standard", scratchpad.standard);
    put(v, "Scratchpad/Path", scratchpad.path);
}

// After a version change, Resample and LiveToneMapping are compared against the values
// versionCheck wrote, not the ones the file held before.
void programOptionsSettings::writePerformance(settingsValues_t& v) const
{
    put(v, "Performance/CoreCount", performanceCoreCount);
    put(v, "Performance/CoreCountBatch", performanceCoreCountBatch);
    put(v, "Performance/LiveAntiAliasing", performanceLiveAntiAliasing);
    put(v, "Performance/LiveToneMapping", performanceLiveToneMapping);
    put(v, "Performance/LiveToneMappingWhileZoomingAndPanning", performanceLiveToneMappingWhileZoomingAndPanning);
    put(v, "Performance/Resample", performanceResample);
}

void programOptionsSettings::writeUserInterface(settingsValues_t& v) const
{
    // The stored choices: the active ones belong to this run only.
    put(v, "UserInterface/Skin", userInterfaceSkin);
    put(v, "UserInterface/Scale", userInterfaceScale);
    put(v, "UserInterface/PixelRatio", userInterfacePixelRatio);
    put(v, "UserInterface/HighDPI", userInterfaceHighDPI);
}

// Key names must match readExternalEditor exactly. A misspelt key here would never find a
// baseline, would be set on every write, and would never be read back.
void programOptionsSettings::writeExternalEditor(settingsValues_t& v) const
{
    put(v, "ExternalEditor/Enabled", externalEditorEnabled);
    put(v, "ExternalEditor/Path", externalEditorPath);
    put(v, "ExternalEditor/Compression", externalEditorCompression);
    put(v, "ExternalEditor/BitDepth", externalEditorBitDepth);
    put(v, "ExternalEditor/ConvertTo", externalEditorConvertTo);
    put(v, "ExternalEditor/TransferExif", externalEditorTransferExif);
    put(v, "ExternalEditor/TransferExifGPS", externalEditorTransferExifGPS);
    put(v, "ExternalEditor/TransferExifMakerNotes", externalEditorTransferExifMakerNotes);
    put(v, "ExternalEditor/Dpi", externalEditorDpi);
    put(v, "ExternalEditor/Args", externalEditorArgs);
}

// Puts the template but not the old Suffix or AddPresetNameSuffix keys, which stay in the file
// untouched.
void programOptionsSettings::writeSavingResult(settingsValues_t& v) const
{
    put(v, "SavingResult/DefaultOutputFileName", savingResultDefaultOutputFileName);
    put(v, "SavingResult/JpegQuality", savingResultJpegQuality);
    put(v, "SavingResult/Jpeg2000Quality", savingResultJpeg2000Quality);
    put(v, "SavingResult/TiffBitDepth", savingResultTiffBitDepth);
    put(v, "SavingResult/TiffCompression", savingResultTiffCompression);
    put(v, "SavingResult/Jpeg2000BitDepth", savingResultJpeg2000BitDepth);
    put(v, "SavingResult/TransferExif", savingResultTransferExif);
    put(v, "SavingResult/TransferExifGPS", savingResultTransferExifGPS);
    put(v, "SavingResult/TransferExifMakerNotes", savingResultTransferExifMakerNotes);
    put(v, "SavingResult/ConvertTo", savingResultConvertTo);
    put(v, "SavingResult/Dpi", savingResultDpi);
    put(v, "SavingResult/Format", savingResultFormat);
    put(v, "SavingResult/BatchFormat", savingResultBatchFormat);
    put(v, "SavingResult/HdrFormat", savingResultHdrFormat);
    put(v, "SavingResult/HdrFormatTiffCompression", savingResultHdrFormatTiffCompression);
    put(v, "SavingResult/HdrNormalize", savingResultHdrNormalize);
    put(v, "SavingResult/HdrConvertTo", savingResultHdrConvertTo);
    put(v, "SavingResult/SaveToSourceDirByDefault", savingResultSaveToSourceDirByDefault);
    put(v, "SavingResult/HdrRemoveExpTime", savingResultHdrRemoveExpTime);
    put(v, "SavingResult/Batch/ResizeLongEdge", savingResultBatchResizeLongEdge);
    put(v, "SavingResult/Batch/ResizeEnabled", savingResultBatchResizeEnabled);
    put(v, "SavingResult/Artist", savingResultArtist);
    put(v, "SavingResult/DefaultDescription", savingResultDefaultDescription);
    put(v, "SavingResult/ResizeLongEdge", savingResultResizeLongEdge);
    put(v, "SavingResult/ResizeEnabled", savingResultResizeEnabled);
}

void programOptionsSettings::writeUserLogo(settingsValues_t& v) const
{
    put(v, "UserLogo/Enabled", userLogoEnabled);
    put(v, "UserLogo/Path", userLogoPath);
    put(v, "UserLogo/Location", userLogoLocation);
    put(v, "UserLogo/Size", userLogoSize);
    put(v, "UserLogo/Margin", userLogoMargin);
    put(v, "UserLogo/FixedScale", userLogoFixedScale);
}

// NewProject/AutoLDR has no put, so only AutoToTM carries the choice forward.
void programOptionsSettings::writeNewProject(settingsValues_t& v) const
{
    put(v, "NewProject/ShowFileOpen", newProjectShowFileOpen);
    put(v, "NewProject/ResetColorAdjustment", newProjectResetColorAdjustment);
    put(v, "NewProject/AutoToTM", newProjectAutoToTM);
    put(v, "NewProject/AutoToTMautoGhostRemoval", newProjectAutoToTMautoGhostRemoval);
    put(v, "NewProject/AutoToTMplugin", newProjectAutoToTMplugin);
}

// Only Native is stored; fileDialogOptions is rebuilt from it on each read.
void programOptionsSettings::writeOpenSaveDialogsNative(settingsValues_t& v) const
{
    put(v, "OpenSaveDialogs/Native", openSaveDialogsNative);
}

void programOptionsSettings::writeOpenSaveDialogsFolders(settingsValues_t& v) const
{
    put(v, "OpenSaveDialogs/OpenSavePhoto_LastDir", openSaveDialogs.openSavePhoto_LastDir);
    put(v, "OpenSaveDialogs/OpenSaveSettings_LastDir", openSaveDialogs.openSaveSettings_LastDir);
    put(v, "OpenSaveDialogs/SavePhoto_LastDir", openSaveDialogs.savePhoto_LastDir);
    put(v, "OpenSaveDialogs/OpenSavePhoto_LastFilter", openSaveDialogs.openSavePhoto_LastFilter);
}

void programOptionsSettings::writeMiscFirstPart(settingsValues_t& v) const
{
    put(v, "Misc/ZoomWithCtrl", misc.zoomWithCtrl);
    put(v, "Misc/LayerMaskUndo", misc.layerMaskUndo);
    put(v, "Misc/DefaultToneMappingSettings", misc.defaultToneMappingSettings);
    put(v, "Misc/LutSearches", misc.lutSearches);
    put(v, "Misc/LensSearches", misc.lensSearches);
}

// Misc/Language is stored here as text. writeInstallerLanguage also derives Installer/Language
// from it, so changing the language can change both keys in one write.
void programOptionsSettings::writeMiscRest(settingsValues_t& v) const
{
    put(v, "Misc/LastShownNews", misc.lastShownNews);
    put(v, "Misc/UpdateServer", misc.updateServer);
    put(v, "Misc/Language", misc.language);
    put(v, "Misc/RequireCameraAndLensMountsMatching", misc.requireCameraAndLensMountsMatching);
    put(v, "Misc/AutoCheckUpdates", misc.autoCheckUpdates);
    put(v, "Misc/BackgroundColor", misc.backgroundColor);
    put(v, "Misc/AllowedSizeDifference", misc.allowedSizeDifference);
    put(v, "Misc/DetectPanorama", misc.detectPanorama);
    put(v, "Misc/UseLastPresetAsDefault", misc.useLastPresetAsDefault);
    put(v, "Misc/ShowCropGuidelines", misc.showCropGuidelines);
    put(v, "Misc/KeepCropAspectRatioSelection", misc.keepCropAspectRatioSelection);
    put(v, "Misc/DistortionLockBoth", misc.distortionLockBoth);
    put(v, "Misc/KeptAspectRatio", misc.keptAspectRatio);
    put(v, "Misc/PresetFilter/Option", misc.presetFilterOption);
    put(v, "Misc/PresetFilter/UserGroup", misc.presetFilterUserGroup);
    put(v, "Misc/MaskPaintingIntelligent", misc.maskPaintingIntelligent);
    put(v, "Misc/MaskPaintingIntelligentThreshold", misc.maskPaintingIntelligentThreshold);
    put(v, "Misc/SaveHdrDataInProject", misc.saveHdrDataInProject);
    put(v, "Misc/SaveInputsInProject", misc.saveInputsInProject);
    put(v, "Misc/PresetThumbSize", misc.presetThumbSize);
    put(v, "Misc/SplitViewMode", misc.splitViewMode);
    put(v, "Misc/Healing/Mode", misc.healingMode);
    put(v, "Misc/Healing/Alignment", misc.healingAlignment);
    put(v, "Misc/Healing/Size", misc.healingSize);
    put(v, "Misc/Healing/Smoothness", misc.healingSmoothness);
    put(v, "Misc/Healing/Opacity", misc.healingOpacity);
}

void programOptionsSettings::writeInstallerLanguage(settingsValues_t& v) const
{
    // The code is put as text via QString::number, while readTopLevelAndInstaller reads it with
    // readInt. noteRead converts the file value to this string type, so equal codes compare equal.
    put(v, "Installer/Language", QString::number(installerLanguageCode(misc.language)));
}

void programOptionsSettings::writeProcessing(settingsValues_t& v) const
{
    put(v, "Processing/PanoramaMode", processingPanoramaMode);
}

// OutputProfile and SystemMonitorProfile may hold values readColorManagement took from the system
// rather than the file. Any that differ from the file's baselines are set on the next write.
void programOptionsSettings::writeColorManagement(settingsValues_t& v) const
{
    put(v, "ColorManagement/Enabled", colorManagementEnabled);
    put(v, "ColorManagement/BpCompensation", colorManagementBpCompensation);
    put(v, "ColorManagement/InputProfile", colorManagementInputProfile);
    put(v, "ColorManagement/OutputProfile", colorManagementOutputProfile);
    put(v, "ColorManagement/Intent", colorManagementIntent);
    put(v, "ColorManagement/CustomMonitorProfile", colorManagementCustomMonitorProfile);
    put(v, "ColorManagement/SystemMonitorProfile", colorManagementSystemMonitorProfile);
}

void programOptionsSettings::writeGenerateHDR(settingsValues_t& v) const
{
    put(v, "GenerateHDR/BatchAutoCrop", generateHDRBatchAutoCrop);
    put(v, "GenerateHDR/AutoAlign", generateHDRAutoAlign);
    put(v, "GenerateHDR/AutoAlignAutoCrop", generateHDRAutoAlignAutoCrop);
    put(v, "GenerateHDR/AutoLensCorrection", generateHDRAutoLensCorrection);
    put(v, "GenerateHDR/AutoLensCorrectionAutoCrop", generateHDRAutoLensCorrectionAutoCrop);
    put(v, "GenerateHDR/Defringe", generateHDRDefringe);
    put(v, "GenerateHDR/Defringe/StrongerOnBorders", generateHDRDefringeStrongerOnBorders);
    put(v, "GenerateHDR/Defringe/Strength", generateHDRDefringeStrength);
    // The knee-point list is stored as text. It counts as unchanged only when kneePointsToString
    // yields exactly the text that was read.
    put(v, "GenerateHDR/Defringe/HueKneePoints", kneePointsToString(generateHDRDefringeHueKneePoints));
    put(v, "GenerateHDR/AutoLensCorrectionMode", generateHDRAutoLensCorrectionMode);
    put(v, "GenerateHDR/MoreOptions", generateHDRMoreOptions);
    put(v, "GenerateHDR/Method", generateHDRMethod);
    put(v, "GenerateHDR/TrueHDR_selectivity", generateHDRTrueHDR_selectivity);
    put(v, "GenerateHDR/RejectBrightest", generateHDRRejectBrightest);
    put(v, "GenerateHDR/RejectDarkest", generateHDRRejectDarkest);
    put(v, "GenerateHDR/SmartMerge_strength", generateHDRSmartMerge_strength);
    put(v, "GenerateHDR/GhostRemoval", generateHDRGhostRemoval);
    put(v, "GenerateHDR/GhostRemovalMode", generateHDRGhostRemovalMode);
    put(v, "GenerateHDR/GhostRemovalRepair", generateHDRGhostRemovalRepair);
    put(v, "GenerateHDR/GhostRemovalStrength", generateHDRGhostRemovalStrength);
    put(v, "GenerateHDR/GhostRemovalSmoothness", generateHDRGhostRemovalSmoothness);
    put(v, "GenerateHDR/NoiseFilter", generateHDRNoiseFilter);
    put(v, "GenerateHDR/NoiseFilterStrength", generateHDRNoiseFilterStrength);
    put(v, "GenerateHDR/NoiseFilterSoftness", generateHDRNoiseFilterSoftness);
    put(v, "GenerateHDR/NoiseFilterColors", generateHDRNoiseFilterColors);
    put(v, "GenerateHDR/DontRecoverResponceCurve", generateHDRDontRecoverResponceCurve);
    put(v, "GenerateHDR/DontNormalize", generateHDRDontNormalize);
    put(v, "GenerateHDR/DontPreprocess", generateHDRDontPreprocess);
    put(v, "GenerateHDR/SaveHDRtoFile", generateHDRSaveHDRtoFile);
}

void programOptionsSettings::writeLoadHDR(settingsValues_t& v) const
{
    put(v, "LoadHDR/ColorSpace", loadHDRColorSpace);
    put(v, "LoadHDR/NoiseFilter", loadHDRNoiseFilter);
    put(v, "LoadHDR/NoiseFilterStrength", loadHDRNoiseFilterStrength);
    put(v, "LoadHDR/NoiseFilterSoftness", loadHDRNoiseFilterSoftness);
    put(v, "LoadHDR/NoiseFilterColors", loadHDRNoiseFilterColors);
}

void programOptionsSettings::writeLoadRAW(settingsValues_t& v) const
{
    put(v, "LoadRAW/AutoPreview", loadRAWAutoPreview);
    put(v, "LoadRAW/ColorSpace", loadRAWColorSpace);
    put(v, "LoadRAW/WhiteBalance", loadRAWWhiteBalance);
    put(v, "LoadRAW/Temperature", loadRAWTemperature);
    put(v, "LoadRAW/Tint", loadRAWTint);
    put(v, "LoadRAW/RecoverHighlights", loadRAWRecoverHighlights);
    put(v, "LoadRAW/AutoBrighten", loadRAWAutoBrighten);
    put(v, "LoadRAW/Brightness", loadRAWBrightness);
    put(v, "LoadRAW/Contrast", loadRAWContrast);
    put(v, "LoadRAW/NoiseFilter", loadRAWNoiseFilter);
    put(v, "LoadRAW/Other", loadRAWOther);
    put(v, "LoadRAW/NoiseFilterWavelet", loadRAWNoiseFilterWavelet);
    put(v, "LoadRAW/NoiseFilterMedian", loadRAWNoiseFilterMedian);
    put(v, "LoadRAW/RGGB", loadRAWRGGB);
    put(v, "LoadRAW/LoadAllWithTheSameSettings", loadRAWLoadAllWithTheSameSettings);
    put(v, "LoadRAW/UseLibraw", loadRAWUseLibraw);
    put(v, "LoadRAW/LastDarkFolder", loadRAWLastDarkFolder);
    put(v, "LoadRAW/LastFlatFolder", loadRAWLastFlatFolder);
    put(v, "LoadRAW/FlipHorizontal", loadRAWFlipHorizontal);
    put(v, "LoadRAW/FlipVertical", loadRAWFlipVertical);
    put(v, "LoadRAW/DemnosaicAlgorithm", loadRAWDemnosaicAlgorithm);
    put(v, "LoadRAW/DemnosaicAlgorithmPreview", loadRAWDemnosaicAlgorithmPreview);
}

void programOptionsSettings::writeLoadFITS(settingsValues_t& v) const
{
    put(v, "LoadFITS/FlipHorizontal", loadFITSFlipHorizontal);
    put(v, "LoadFITS/FlipVertical", loadFITSFlipVertical);
    put(v, "LoadFITS/AutoPreview", loadFITSAutoPreview);
    put(v, "LoadFITS/Black", loadFITSBlack);
    put(v, "LoadFITS/White", loadFITSWhite);
    put(v, "LoadFITS/Gamma", loadFITSGamma);
    put(v, "LoadFITS/LoadAllWithTheSameSettings", loadFITSLoadAllWithTheSameSettings);
    put(v, "LoadFITS/LastDarkFolder", loadFITSLastDarkFolder);
    put(v, "LoadFITS/LastFlatFolder", loadFITSLastFlatFolder);
}

void programOptionsSettings::writeEnhanceLDR(settingsValues_t& v) const
{
    put(v, "EnhanceLDR/NoiseFilter", enhanceLDRNoiseFilter);
    put(v, "EnhanceLDR/NoiseFilterStrength", enhanceLDRNoiseFilterStrength);
    put(v, "EnhanceLDR/NoiseFilterSoftness", enhanceLDRNoiseFilterSoftness);
    put(v, "EnhanceLDR/NoiseFilterColors", enhanceLDRNoiseFilterColors);
}

void programOptionsSettings::writeAlignment(settingsValues_t& v) const
{
    put(v, "Alignment/Method", alignmentMethod);
    put(v, "Alignment/AutoContrast", alignmentAutoContrast);
}

void programOptionsSettings::writeSavePreprocessed(settingsValues_t& v) const
{
    put(v, "SavePreprocessed/PrefixSuffix", savePreprocessedPrefixSuffix);
    put(v, "SavePreprocessed/Prefix", savePreprocessedPrefix);
    put(v, "SavePreprocessed/Format", savePreprocessedFormat);
}

// The last-dir defaults came from userFolder. Once written they are plain stored text and no
// longer follow a later change of userFolder.
void programOptionsSettings::writeBatch(settingsValues_t& v) const
{
    put(v, "Batch/AutoCreate/LDR", batch.autoCreateLDR);
    put(v, "Batch/AutoCreate/Fixed", batch.autoCreateFixed);
    put(v, "Batch/AutoCreate/FixedCount", batch.autoCreateFixedCount);
    put(v, "Batch/AutoCreate/Automatic", batch.autoCreateAutomatic);
    put(v, "Batch/AutoCreate/AutomaticMinCount", batch.autoCreateAutomaticMinCount);
    put(v, "Batch/AutoCreate/AutomaticMaxCount", batch.autoCreateAutomaticMaxCount);
    put(v, "Batch/AutoCreate/AutomaticMaxSecDiff", batch.autoCreateAutomaticMaxSecDiff);
    put(v, "Batch/AutoCreate/AutomaticAEB", batch.autoCreateAutomaticAEB);
    put(v, "Batch/AutoCreate/Filter", batch.autoCreateFilter);
    put(v, "Batch/RenameTasks/NamePattern", batch.renameTasksNamePattern);
    put(v, "Batch/SkipExisting", batch.skipExisting);
    put(v, "Batch/GenerateThumbnails", batch.generateThumbnails);
    put(v, "Batch/ThumbnailSize", batch.thumbnailSize);
    put(v, "Batch/SavePolicy", batch.savePolicy);
    put(v, "Batch/CreateTask_LastDir", batch.createTask_LastDir);
    put(v, "Batch/CreateTask_LastFilter", batch.createTask_LastFilter);
    put(v, "Batch/SaveTo_LastDir", batch.saveTo_LastDir);
    put(v, "Batch/SaveTo_Custom", batch.saveTo_Custom);
    put(v, "Batch/GhostRemovalBase", batch.ghostRemovalBase);
}

void programOptionsSettings::writeOptionsOnLoad(settingsValues_t& v) const
{
    put(v, "OptionsOnLoad/Enabled", optionsOnLoadEnabled);
    put(v, "OptionsOnLoad/Resize", optionsOnLoadResize);
    put(v, "OptionsOnLoad/AutoRotation", optionsOnLoadAutoRotation);
}

void programOptionsSettings::writeLensFavourites(settingsValues_t& v) const
{
    put(v, "LensFun/Favourite/ShowOnly", lensFavourites.favouriteShowOnly);
    put(v, "LensFun/Favourite/SearchOnly", lensFavourites.favouriteSearchOnly);
}

void programOptionsSettings::writeLocalContrastOptions(settingsValues_t& v) const
{
    put(v, "LocalContrastOptions/Visible", localContrastOptionsVisible);
    put(v, "LocalContrastOptions/HaloReduction", localContrastOptionsHaloReduction);
}
