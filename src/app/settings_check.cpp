// Repairs of the settings record and the reset of the settings file.
#include "app/settings.h"
#include "app/settingswriter.h"

#include <QDir>
#include <QImage>
#include <QImageReader>
#include <QSettings>
#include <QStandardPaths>

#include <algorithm>
#include <iterator>

#include "app/log.h"
#include "app/paths.h"
#include "app/kneepoints.h"
#include "app/textutil.h"

namespace {

// A folder counts as usable only when its name is non-empty, it exists and it can be written to;
// an empty name never reaches the disk checks.
bool usableFolder(const QString& folder)
{
    return !folder.isEmpty() && dirExists(folder) && isDirWritable(folder);
}

// A value outside lo..hi becomes def.
void limit(int& value, int lo, int hi, int def)
{
    // Both bounds are inclusive. For example, limit(alignmentMethod, 0, 3, 3) keeps 0 to 3, while
    // 5 or -1 becomes 3.
    if (value < lo || value > hi)
        value = def;
}

void limit(double& value, double lo, double hi, double def)
{
    // The range test is written negated so that NaN, which fails every comparison, is also
    // replaced by def.
    if (!(value >= lo && value <= hi))
        value = def;
}

// Keeps the first occurrence of each entry, then at most maxEntries.
void trimHistory(QStringList& list, int maxEntries)
{
    // Duplicates go first, then entries are cut from the end. For example, ["a","b","a","c"] with
    // maxEntries 2 becomes ["a","b","c"] and then ["a","b"].
    list.removeDuplicates();
    while (list.size() > maxEntries)
        list.removeLast();
}

QString defaultUserFolderLocation()
{
    // This is the last-resort scratchpad folder: the Documents location plus "Brivalo 3", with
    // separators converted to the platform's own.
    return QDir::toNativeSeparators(
        QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation) + QStringLiteral("/Brivalo 3"));
}

} // namespace

QString validOutputFileNameTemplate(const QString& fileNameTemplate)
{
    // A template is kept in one of two forms: both %C and %L without %F, or any of %F, %0 or %1
    // with neither %C nor %L. Matching is case-sensitive. For example, "%F_out" is kept, while
    // "%C_%F" (mixed) and "%C" alone (no %L) both give the fallback.
    const QString fallback = QStringLiteral("%C%L_Brivalo%P");
    if (fileNameTemplate.isEmpty())
        return fallback;
    auto has = [&](const char* code) { return fileNameTemplate.contains(QLatin1String(code), Qt::CaseSensitive); };
    const bool camera = has("%C"), lens = has("%L"), file = has("%F");
    if (camera && lens && !file)
        return fileNameTemplate;
    if ((file || has("%0") || has("%1")) && !camera && !lens)
        return fileNameTemplate;
    return fallback;
}

bool hdrTiffCompressionVisible(int index)
{
    // Only index 2 shows the option.
    return index == 2;
}

void programOptionsSettings::sanityCheck()
{
    logMessage("settings sanity check...\n");
    checkActiveInterface();
    checkScratchpad();
    // An empty knee-point list gets the defaults before checkGenerateHDR runs; a non-empty list is
    // kept as it is, whatever its points.
    if (generateHDRDefringeHueKneePoints.isEmpty())
        defaultHueKneePoints(generateHDRDefringeHueKneePoints);
    checkGenerateHDR();
    checkPerformance();
    limit(alignmentMethod, 0, 3, 3);
    checkExternalEditor();
    checkLoadOptions();
    checkColorManagement();
    savingResultDefaultOutputFileName = validOutputFileNameTemplate(savingResultDefaultOutputFileName);
    checkSavingResult();
    checkUserLogo();
    limit(savePreprocessedFormat, 0, 3, 0);
    checkBatch();
    checkMisc();
    checkSearchHistories();
    checkHighDpi();
    logMessage("settings sanity check done\n");
}

void programOptionsSettings::checkActiveInterface()
{
    // The stored values are kept: the options dialog shows and writes them.
    limit(activeSkin, 0, 2, 0);
    // An out-of-range scale or pixel ratio falls back to 0, not to the stored user value.
    limit(activeScale, 0, 4, 0);
    limit(activePixelRatio, 0, 2, 0);
}

void programOptionsSettings::checkScratchpad()
{
    // A custom scratchpad is kept only when both the configured folder and the folder in effect
    // are usable. Otherwise the paths are logged and the standard location is tried.
    if (!scratchpad.standard) {
        if (usableFolder(scratchpad.path) && usableFolder(scratchpad.pathCurrent))
            return;
        logMessage("(1)>> scratchpad.path = '%s'\n", scratchpad.path.toLocal8Bit().constData());
        logMessage("(1)>> scratchpad.pathCurrent = '%s'\n", scratchpad.pathCurrent.toLocal8Bit().constData());
        logMessage("(1)>> - not accessible, trying standard temp location\n");
        scratchpad.standard = true;
    }
    // A private per-user folder: a shared temporary folder would let other
    // users see or plant files in the session folders.
    scratchpad.path.clear();
    // If the standard folder is unusable too, the custom mode is switched back on, with both paths
    // set to the Documents folder; that folder is not checked here.
    scratchpad.pathCurrent = defaultScratchFolder();
    if (!usableFolder(scratchpad.pathCurrent)) {
        logMessage("(2)>> scratchpad.pathCurrent = '%s'\n", scratchpad.pathCurrent.toLocal8Bit().constData());
        logMessage("(2)>> - not accessible, using User directory\n");
        scratchpad.standard = false;
        scratchpad.pathCurrent = scratchpad.path = defaultUserFolderLocation();
    }
}

void programOptionsSettings::checkGenerateHDR()
{
    limit(generateHDRAutoLensCorrectionMode, 1, 7, 5);
    limit(generateHDRMethod, 0, 2, 0);
    limit(generateHDRTrueHDR_selectivity, 0, 3, 2);
    limit(generateHDRGhostRemovalMode, 0, 1, 1);
    limit(generateHDRGhostRemovalStrength, 0, 9, 4);
    limit(generateHDRGhostRemovalSmoothness, 1, 10, 5);
}

void programOptionsSettings::checkPerformance()
{
    // The upper bound is the machine's thread count. With idealThreadCount 8, for example, 12
    // becomes 8, and so does 0.
    limit(performanceCoreCount, 1, idealThreadCount, idealThreadCount);
    limit(performanceCoreCountBatch, 1, idealThreadCount, idealThreadCount);
    // Only the factors 1, 2 and 4 are accepted; 3 becomes 1.
    if (performanceResample != 1 && performanceResample != 2 && performanceResample != 4)
        performanceResample = 1;
}

void programOptionsSettings::checkExternalEditor()
{
    // Arguments without %R (case-sensitive) are replaced by "%R" alone. An enabled editor whose
    // file is missing is disabled and its path cleared; a disabled editor keeps its path
    // unchecked.
    if (!externalEditorArgs.contains(QLatin1String("%R"), Qt::CaseSensitive))
        externalEditorArgs = QStringLiteral("%R");
    if (externalEditorEnabled && !fileExists(externalEditorPath)) {
        externalEditorEnabled = false;
        externalEditorPath.clear();
    }
    limit(externalEditorCompression, 0, 2, 0);
    limit(externalEditorBitDepth, 1, 2, 1);
    limit(externalEditorConvertTo, 0, 4, 0);
}

void programOptionsSettings::checkLoadOptions()
{
    limit(loadHDRColorSpace, 0, 6, 0);
    // 6 is not a RAW output space; 7 (DCI-P3) is.
    if (!((loadRAWColorSpace >= 1 && loadRAWColorSpace <= 5) || loadRAWColorSpace == 7))
        loadRAWColorSpace = 1;
    limit(loadRAWWhiteBalance, 0, 1, 0);
    limit(loadRAWTemperature, 0.0, 2.0, 1.0);
    limit(loadRAWTint, 0.0, 2.0, 1.0);
    limit(loadRAWDemnosaicAlgorithm, 0, 4, 4);
    limit(loadRAWDemnosaicAlgorithmPreview, 0, 4, 0);
}

void programOptionsSettings::checkColorManagement()
{
    limit(colorManagementInputProfile, 0, 7, 0);
    // Accepted values are 0 to 5 and 10; anything else becomes 1, not the field's initial 10. For
    // example, 7 becomes 1.
    if (!((colorManagementOutputProfile >= 0 && colorManagementOutputProfile <= 5)
          || colorManagementOutputProfile == 10))
        colorManagementOutputProfile = 1;
    limit(colorManagementIntent, 0, 3, 0);
    // A custom monitor profile whose file is gone is cleared; an empty one is left alone.
    if (!colorManagementCustomMonitorProfile.isEmpty() && !fileExists(colorManagementCustomMonitorProfile))
        colorManagementCustomMonitorProfile.clear();
}

void programOptionsSettings::checkSavingResult()
{
    limit(savingResultJpegQuality, 70, 100, 100);
    limit(savingResultJpeg2000Quality, 70, 100, 100);
    limit(savingResultTiffBitDepth, 1, 2, 1);
    limit(savingResultTiffCompression, 0, 2, 0);
    limit(savingResultJpeg2000BitDepth, 1, 2, 1);
    limit(savingResultConvertTo, 0, 4, 0);
    limit(savingResultFormat, 0, 4, 0);
    // Only the listed batch format codes are accepted; for example, 4 or 12 become 0.
    static const int batchFormats[] = {0, 1, 2, 3, 10, 11, 13, 19, 20, 21};
    if (std::find(std::begin(batchFormats), std::end(batchFormats), savingResultBatchFormat) == std::end(batchFormats))
        savingResultBatchFormat = 0;
    limit(savingResultHdrFormat, 0, 2, 0);
    limit(savingResultHdrConvertTo, 0, 6, 0);
}

void programOptionsSettings::checkUserLogo()
{
    if (!userLogoPath.isEmpty()) {
        // The logo is drawn from 32-bit pixels only; the header tells the format.
        QImageReader reader(userLogoPath);
        // A file the reader cannot read counts as Format_Invalid, so its path is cleared just like
        // one with a non-32-bit format.
        const QImage::Format format = reader.canRead() ? reader.imageFormat() : QImage::Format_Invalid;
        if (format != QImage::Format_RGB32 && format != QImage::Format_ARGB32)
            userLogoPath.clear();
    }
    limit(userLogoSize, 0, 2, 0);
    limit(userLogoLocation, 0, 8, 8);
    limit(userLogoMargin, 0, 1000, 10);
    limit(userLogoFixedScale, 1.0, 50.0, 10.0);
}

void programOptionsSettings::checkBatch()
{
    // Exactly one creation mode may be on. With none, or with two or more (for example LDR and
    // Automatic), all three are switched off.
    const int modes = int(batch.autoCreateLDR) + int(batch.autoCreateFixed) + int(batch.autoCreateAutomatic);
    if (modes != 1)
        batch.autoCreateLDR = batch.autoCreateFixed = batch.autoCreateAutomatic = false;
    limit(batch.autoCreateFixedCount, 2, 200, 3);
    // The minimum and maximum counts are limited independently; a minimum above the maximum is not
    // corrected here.
    limit(batch.autoCreateAutomaticMinCount, 1, 199, 1);
    limit(batch.autoCreateAutomaticMaxCount, 2, 200, 9);
    limit(batch.autoCreateAutomaticMaxSecDiff, 1, 120, 2);
    limit(batch.thumbnailSize, 40, 120, 60);
    limit(batch.ghostRemovalBase, 0, 1, 0);
}

void programOptionsSettings::checkMisc()
{
    limit(misc.backgroundColor, 0, 8, 2);
    limit(misc.allowedSizeDifference, 0, 10, 0);
    limit(misc.healingAlignment, 0, 2, 0);
    limit(misc.presetFilterOption, 0, 2, 0);
    // A project must keep something to reopen.
    if (!misc.saveHdrDataInProject && !misc.saveInputsInProject)
        misc.saveInputsInProject = true;
    // Preset thumbnails range from 148 to 300; a value out of that range becomes the largest size.
    limit(misc.presetThumbSize, 148, 300, 300);
    limit(misc.splitViewMode, 1, 4, 1);
    // A default tone-mapping file that is no longer found is replaced by the built-in preset file.
    if (!fileExists(misc.defaultToneMappingSettings))
        misc.defaultToneMappingSettings = builtInDefaultPresetFile();
}

void programOptionsSettings::checkSearchHistories()
{
    // The LUT history keeps at most 20 distinct searches, the lens history 30.
    trimHistory(misc.lutSearches, 20);
    trimHistory(misc.lensSearches, 30);
}

void programOptionsSettings::checkHighDpi()
{
    // The empty rectangle only selects a start screen; anyHighDpiScreen covers all screens. Only
    // the active flag is cleared, so userInterfaceHighDPI keeps what the dialog will write.
    if (!querySettingsSystemProbe(QRect()).anyHighDpiScreen)
        activeHighDPI = false;
}

void programOptionsSettings::resetAll()
{
    // Nothing held to fill in survives the reset.
    dropHeldFillIns();
    // The whole reset runs inside one updateSettingsFile call. It removes the three window keys
    // and then every group, using the group list taken before any group is removed; other
    // top-level keys stay in the file.
    updateSettingsFile([](QSettings& s) {
        s.remove(QStringLiteral("Screen"));
        s.remove(QStringLiteral("WindowGeometry"));
        s.remove(QStringLiteral("WindowMaximized"));
        const QStringList groups = s.childGroups();
        for (const QString& group : groups)
            s.remove(group);
    });
}
