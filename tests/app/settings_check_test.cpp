// Repairs, monitor profile, scratch-folder chain, reset and language codes of
// the program settings record.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QImage>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <functional>
#include <memory>
#include <vector>

#include "app/log.h"
#include "app/paths.h"
#include "app/settings.h"
#include "app/kneepoints.h"
#include "app/textutil.h"
#include "common/test_util.h"

namespace {

using keyValues_t = std::vector<std::pair<QString, QVariant>>;

void writeKeys(const keyValues_t& keys)
{
    QSettings s(settingsFilePath(), QSettings::IniFormat);
    for (const auto& kv : keys)
        s.setValue(kv.first, kv.second);
}

QVariant fileValue(const QString& key)
{
    QSettings s(settingsFilePath(), QSettings::IniFormat);
    return s.value(key);
}

QStringList fileKeys()
{
    QSettings s(settingsFilePath(), QSettings::IniFormat);
    QStringList keys = s.allKeys();
    keys.sort();
    return keys;
}

// Every key and value of the file, to compare two writes.
std::vector<std::pair<QString, QString>> fileSnapshot()
{
    QSettings s(settingsFilePath(), QSettings::IniFormat);
    std::vector<std::pair<QString, QString>> all;
    QStringList keys = s.allKeys();
    keys.sort();
    for (const QString& k : keys)
        all.push_back({k, s.value(k).toStringList().join("|")});
    return all;
}

QString documentsUserFolder()
{
    return QDir::toNativeSeparators(QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation) +
                                    "/Brivalo 3");
}

class SettingsRepair : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        QFile::remove(settingsFilePath());
        probe.idealThreadCount = 4;
        probe.primaryScreenWidth = 1920;
        useProbe();
        setLogCaptureForTests(&log);
    }
    void TearDown() override
    {
        setLogCaptureForTests(nullptr);
        setSettingsSystemProbeForTests(nullptr);
        QFile::remove(settingsFilePath());
    }
    void useProbe() { setSettingsSystemProbeForTests(&probe); }
    // A file of the current version holding keys, read by a new record.
    std::unique_ptr<programOptionsSettings> start(const keyValues_t& keys = {})
    {
        QFile::remove(settingsFilePath());
        keyValues_t all{{"CurrentVersion", "3.16.2"}};
        all.insert(all.end(), keys.begin(), keys.end());
        writeKeys(all);
        return std::make_unique<programOptionsSettings>(QRect(0, 0, 800, 570), 0);
    }
    QString file(const QString& name, const QByteArray& bytes = "x")
    {
        const QString path = dir.path() + "/" + name;
        EXPECT_TRUE(testutil::writeFile(path, bytes));
        return path;
    }

    settingsSystemProbe_t probe;
    QTemporaryDir dir;
    QStringList log;
};

TEST_F(SettingsRepair, DefaultsOfTheSecondHalf)
{
    auto o = start();
    EXPECT_EQ(o->batch.createTask_LastDir, o->userFolder + "/examples");
    EXPECT_EQ(o->batch.saveTo_LastDir, o->userFolder + "/examples");
    EXPECT_TRUE(o->batch.autoCreateAutomatic);
    EXPECT_EQ(o->savePreprocessedPrefixSuffix, "preprocessed");
    EXPECT_EQ(o->loadRAWDemnosaicAlgorithm, 4);
    EXPECT_EQ(o->alignmentMethod, 3);
    EXPECT_EQ(o->colorManagementOutputProfile, 1); // 10 by default, but no monitor profile here
    EXPECT_EQ(kneePointsToString(o->generateHDRDefringeHueKneePoints),
              "0.444444 0 1;0.5 0 1;0.833333 0 1;0.916667 0 1");
}

// One key at a time: the value read, the repaired field, the value written.
TEST_F(SettingsRepair, OutOfRangeValuesAreRepairedAndWrittenRepaired)
{
    using O = programOptionsSettings;
    struct row {
        const char* key;
        QVariant stored;
        QVariant expected;
        std::function<QVariant(const O&)> field;
    };
    const QString grey = dir.path() + "/grey.png";
    const QString colour = dir.path() + "/colour.jpg";
    QImage greyImage(8, 8, QImage::Format_Grayscale8);
    greyImage.fill(128);
    ASSERT_TRUE(greyImage.save(grey));
    QImage colourImage(8, 8, QImage::Format_RGB32);
    colourImage.fill(Qt::blue);
    ASSERT_TRUE(colourImage.save(colour));
    const QString custom = file("custom.icc");
    const QString preset = file("p.bvsx");
    const QString builtIn = builtInDefaultPresetFile();

#define F(expr) [](const O& o) { return QVariant(expr); }
    const std::vector<row> rows = {
        {"ColorManagement/OutputProfile", 7, 1, F(o.colorManagementOutputProfile)},
        {"ColorManagement/OutputProfile", -1, 1, F(o.colorManagementOutputProfile)},
        {"ColorManagement/OutputProfile", 5, 5, F(o.colorManagementOutputProfile)},
        {"ColorManagement/OutputProfile", 0, 0, F(o.colorManagementOutputProfile)},
        {"ColorManagement/InputProfile", 8, 0, F(o.colorManagementInputProfile)},
        {"ColorManagement/Intent", 4, 0, F(o.colorManagementIntent)},
        {"ColorManagement/CustomMonitorProfile", dir.path() + "/gone.icc", "", F(o.colorManagementCustomMonitorProfile)},
        {"ColorManagement/CustomMonitorProfile", custom, custom, F(o.colorManagementCustomMonitorProfile)},
        {"LoadRAW/ColorSpace", 6, 1, F(o.loadRAWColorSpace)},
        {"LoadRAW/ColorSpace", 7, 7, F(o.loadRAWColorSpace)},
        {"LoadRAW/ColorSpace", 0, 1, F(o.loadRAWColorSpace)},
        {"LoadRAW/Temperature", 2.0, 2.0, F(o.loadRAWTemperature)},
        {"LoadRAW/Temperature", 2.5, 1.0, F(o.loadRAWTemperature)},
        {"LoadRAW/Temperature", -0.1, 1.0, F(o.loadRAWTemperature)},
        {"LoadRAW/Tint", 0.0, 0.0, F(o.loadRAWTint)},
        {"LoadRAW/Tint", 3, 1.0, F(o.loadRAWTint)},
        {"LoadRAW/WhiteBalance", 2, 0, F(o.loadRAWWhiteBalance)},
        {"LoadRAW/DemnosaicAlgorithm", 5, 4, F(o.loadRAWDemnosaicAlgorithm)},
        {"LoadRAW/DemnosaicAlgorithmPreview", -1, 0, F(o.loadRAWDemnosaicAlgorithmPreview)},
        {"LoadHDR/ColorSpace", 7, 0, F(o.loadHDRColorSpace)},
        {"GenerateHDR/GhostRemovalSmoothness", 0, 5, F(o.generateHDRGhostRemovalSmoothness)},
        {"GenerateHDR/GhostRemovalSmoothness", 10, 10, F(o.generateHDRGhostRemovalSmoothness)},
        {"GenerateHDR/GhostRemovalStrength", 10, 4, F(o.generateHDRGhostRemovalStrength)},
        {"GenerateHDR/GhostRemovalMode", 2, 1, F(o.generateHDRGhostRemovalMode)},
        {"GenerateHDR/AutoLensCorrectionMode", 0, 5, F(o.generateHDRAutoLensCorrectionMode)},
        {"GenerateHDR/Method", 3, 0, F(o.generateHDRMethod)},
        {"GenerateHDR/TrueHDR_selectivity", 4, 2, F(o.generateHDRTrueHDR_selectivity)},
        {"Alignment/Method", 4, 3, F(o.alignmentMethod)},
        {"Alignment/Method", 2, 2, F(o.alignmentMethod)},
        {"SavePreprocessed/Format", 4, 0, F(o.savePreprocessedFormat)},
        {"Batch/AutoCreate/FixedCount", 1, 3, F(o.batch.autoCreateFixedCount)},
        {"Batch/AutoCreate/FixedCount", 200, 200, F(o.batch.autoCreateFixedCount)},
        {"Batch/AutoCreate/AutomaticMinCount", 200, 1, F(o.batch.autoCreateAutomaticMinCount)},
        {"Batch/AutoCreate/AutomaticMaxCount", 1, 9, F(o.batch.autoCreateAutomaticMaxCount)},
        {"Batch/AutoCreate/AutomaticMaxSecDiff", 121, 2, F(o.batch.autoCreateAutomaticMaxSecDiff)},
        {"Batch/ThumbnailSize", 39, 60, F(o.batch.thumbnailSize)},
        {"Batch/GhostRemovalBase", 2, 0, F(o.batch.ghostRemovalBase)},
        {"SavingResult/JpegQuality", 69, 100, F(o.savingResultJpegQuality)},
        {"SavingResult/JpegQuality", 70, 70, F(o.savingResultJpegQuality)},
        {"SavingResult/JpegQuality", "abc", 100, F(o.savingResultJpegQuality)},
        {"SavingResult/Jpeg2000Quality", 101, 100, F(o.savingResultJpeg2000Quality)},
        {"SavingResult/BatchFormat", 12, 0, F(o.savingResultBatchFormat)},
        {"SavingResult/BatchFormat", 21, 21, F(o.savingResultBatchFormat)},
        {"SavingResult/HdrConvertTo", 7, 0, F(o.savingResultHdrConvertTo)},
        {"SavingResult/Format", 5, 0, F(o.savingResultFormat)},
        {"ExternalEditor/BitDepth", 3, 1, F(o.externalEditorBitDepth)},
        {"Performance/CoreCount", 0, 4, F(o.performanceCoreCount)},
        {"Performance/CoreCount", 5, 4, F(o.performanceCoreCount)},
        {"Performance/CoreCountBatch", 3, 3, F(o.performanceCoreCountBatch)},
        {"Performance/Resample", 3, 1, F(o.performanceResample)},
        {"ExternalEditor/Args", "-open", "%R", F(o.externalEditorArgs)},
        {"ExternalEditor/Args", "-open %r", "%R", F(o.externalEditorArgs)},
        {"Misc/PresetThumbSize", 147, 300, F(o.misc.presetThumbSize)},
        {"Misc/PresetThumbSize", 148, 148, F(o.misc.presetThumbSize)},
        {"Misc/BackgroundColor", 9, 2, F(o.misc.backgroundColor)},
        {"Misc/AllowedSizeDifference", 11, 0, F(o.misc.allowedSizeDifference)},
        {"Misc/SplitViewMode", 0, 1, F(o.misc.splitViewMode)},
        {"Misc/DefaultToneMappingSettings", dir.path() + "/gone.bvsx", builtIn, F(o.misc.defaultToneMappingSettings)},
        {"Misc/DefaultToneMappingSettings", preset, preset, F(o.misc.defaultToneMappingSettings)},
        {"UserLogo/Path", grey, "", F(o.userLogoPath)},
        {"UserLogo/Path", colour, colour, F(o.userLogoPath)},
        {"UserLogo/Path", dir.path() + "/gone.png", "", F(o.userLogoPath)},
        {"UserLogo/FixedScale", 0.5, 10.0, F(o.userLogoFixedScale)},
        {"UserLogo/Margin", 1001, 10, F(o.userLogoMargin)},
        {"GenerateHDR/Defringe/HueKneePoints", "", "0.444444 0 1;0.5 0 1;0.833333 0 1;0.916667 0 1",
         F(kneePointsToString(o.generateHDRDefringeHueKneePoints))},
    };
#undef F

    for (const row& r : rows) {
        SCOPED_TRACE(testing::Message() << r.key << " = " << r.stored.toString().toStdString());
        auto o = start({{r.key, r.stored}});
        EXPECT_EQ(r.field(*o), r.expected);
        o->sanityCheck();
        EXPECT_EQ(r.field(*o), r.expected); // a second check changes nothing
        o->writeSettings();
        QVariant written = fileValue(r.key);
        ASSERT_TRUE(written.convert(r.expected.userType()));
        EXPECT_EQ(written, r.expected);
    }
}

TEST_F(SettingsRepair, KneePointTextKeepsAtMost32Points)
{
    QStringList points;
    for (int i = 0; i < 40; ++i)
        points << QString("%1 0.5 1").arg(i / 40.0);
    auto o = start({{"GenerateHDR/Defringe/HueKneePoints", points.join(";")}});
    ASSERT_EQ(o->generateHDRDefringeHueKneePoints.size(), 32);
    EXPECT_DOUBLE_EQ(o->generateHDRDefringeHueKneePoints.last()->x, 31 / 40.0);

    // The record owns its list: a replacement frees only what it drops.
    QList<selKneePoints_t*> replacement{o->generateHDRDefringeHueKneePoints.first(), new selKneePoints_t{0.25, 0, 1}};
    o->setDefringeHueKneePoints(replacement);
    ASSERT_EQ(o->generateHDRDefringeHueKneePoints.size(), 2);
    EXPECT_DOUBLE_EQ(o->generateHDRDefringeHueKneePoints[0]->x, 0.0);
    EXPECT_DOUBLE_EQ(o->generateHDRDefringeHueKneePoints[1]->x, 0.25);
}

TEST_F(SettingsRepair, BatchModesAndProjectContents)
{
    auto both = start({{"Batch/AutoCreate/LDR", true}, {"Batch/AutoCreate/Automatic", true}});
    EXPECT_FALSE(both->batch.autoCreateLDR);
    EXPECT_FALSE(both->batch.autoCreateFixed);
    EXPECT_FALSE(both->batch.autoCreateAutomatic);

    auto one = start({{"Batch/AutoCreate/Fixed", true}, {"Batch/AutoCreate/Automatic", false}});
    EXPECT_TRUE(one->batch.autoCreateFixed);
    EXPECT_FALSE(one->batch.autoCreateAutomatic);

    auto neither = start({{"Misc/SaveHdrDataInProject", false}, {"Misc/SaveInputsInProject", false}});
    EXPECT_TRUE(neither->misc.saveInputsInProject);
    auto hdrOnly = start({{"Misc/SaveHdrDataInProject", true}, {"Misc/SaveInputsInProject", false}});
    EXPECT_FALSE(hdrOnly->misc.saveInputsInProject);
}

TEST_F(SettingsRepair, MissingExternalEditorIsDisabled)
{
    const QString editor = file("editor");
    auto present = start({{"ExternalEditor/Enabled", true}, {"ExternalEditor/Path", editor}});
    EXPECT_TRUE(present->externalEditorEnabled);
    EXPECT_EQ(present->externalEditorPath, editor);

    auto missing = start({{"ExternalEditor/Enabled", true}, {"ExternalEditor/Path", dir.path() + "/none"}});
    EXPECT_FALSE(missing->externalEditorEnabled);
    EXPECT_TRUE(missing->externalEditorPath.isEmpty());

    // A disabled editor keeps its path even when the program is gone.
    auto disabled = start({{"ExternalEditor/Enabled", false}, {"ExternalEditor/Path", dir.path() + "/none"}});
    EXPECT_EQ(disabled->externalEditorPath, dir.path() + "/none");
}

TEST_F(SettingsRepair, SearchHistoriesLoseRepeatsThenTheTail)
{
    QStringList lens;
    for (int i = 0; i < 31; ++i)
        lens << QString("lens %1").arg(i);
    QStringList lut;
    for (int i = 0; i < 22; ++i)
        lut << QString("lut %1").arg(i);
    lut.insert(3, "lut 0");
    lut.insert(10, "lut 5");
    lut.append("lut 21");
    ASSERT_EQ(lut.size(), 25);

    auto o = start({{"Misc/LensSearches", lens}, {"Misc/LutSearches", lut}});
    EXPECT_EQ(o->misc.lensSearches, lens.mid(0, 30));
    QStringList expectedLut;
    for (int i = 0; i < 20; ++i)
        expectedLut << QString("lut %1").arg(i);
    EXPECT_EQ(o->misc.lutSearches, expectedLut);
    o->writeSettings();
    EXPECT_EQ(fileValue("Misc/LutSearches").toStringList(), expectedLut);
}

TEST_F(SettingsRepair, ActiveInterfaceRepairedStoredKept)
{
    probe.anyHighDpiScreen = false;
    useProbe();
    auto o = start({{"UserInterface/Scale", 7}, {"UserInterface/Skin", 3}, {"UserInterface/PixelRatio", -1},
                    {"UserInterface/HighDPI", true}});
    EXPECT_EQ(o->activeScale, 0);
    EXPECT_EQ(o->activeSkin, 0);
    EXPECT_EQ(o->activePixelRatio, 0);
    EXPECT_FALSE(o->activeHighDPI);
    EXPECT_EQ(o->pixelRatio, 1.0);
    EXPECT_EQ(o->userInterfaceScale, 7);
    EXPECT_TRUE(o->userInterfaceHighDPI);
    o->writeSettings();
    EXPECT_EQ(fileValue("UserInterface/Scale").toInt(), 7);
    EXPECT_EQ(fileValue("UserInterface/Skin").toInt(), 3);
    EXPECT_TRUE(fileValue("UserInterface/HighDPI").toBool());
}

TEST_F(SettingsRepair, SecondSanityCheckChangesNothing)
{
    auto o = start({{"LoadRAW/ColorSpace", 6}, {"Batch/AutoCreate/LDR", true}, {"Misc/LutSearches", QStringList{"a", "a", "b"}},
                    {"GenerateHDR/Defringe/HueKneePoints", ""}, {"ExternalEditor/Args", "x"},
                    {"SavingResult/DefaultOutputFileName", "HDR"}, {"ColorManagement/OutputProfile", 10},
                    {"Scratchpad/Standard", false}, {"Scratchpad/Path", dir.path() + "/gone"},
                    {"UserInterface/Scale", 9}});
    o->writeSettings();
    const auto first = fileSnapshot();
    const int activeScale = o->activeScale;
    o->sanityCheck();
    o->writeSettings();
    EXPECT_EQ(fileSnapshot(), first);
    EXPECT_EQ(o->activeScale, activeScale);
}

TEST_F(SettingsRepair, NewMonitorProfileBecomesTheOutputProfile)
{
    const QString monitor = file("monitor.icc");
    probe.monitorProfilePath = monitor;
    useProbe();

    auto o = start({{"ColorManagement/OutputProfile", 2}});
    EXPECT_EQ(o->colorManagementOutputProfile, 10);
    EXPECT_EQ(o->colorManagementSystemMonitorProfile, monitor);
    const int asked = log.indexOf("getting monitor color profile...\n");
    ASSERT_GE(asked, 0);
    EXPECT_EQ(log.indexOf("monitor color profile: " + monitor + "\n"), asked + 1);
    o->writeSettings();
    EXPECT_EQ(fileValue("ColorManagement/OutputProfile").toInt(), 10);
    EXPECT_EQ(fileValue("ColorManagement/SystemMonitorProfile").toString(), monitor);

    // The same profile again: the user's choice is kept.
    auto again = start({{"ColorManagement/OutputProfile", 2}, {"ColorManagement/SystemMonitorProfile", monitor}});
    EXPECT_EQ(again->colorManagementOutputProfile, 2);

    // A system path that names no file changes nothing.
    probe.monitorProfilePath = dir.path() + "/gone.icc";
    useProbe();
    auto ghost = start({{"ColorManagement/OutputProfile", 3}});
    EXPECT_EQ(ghost->colorManagementOutputProfile, 3);
    EXPECT_TRUE(ghost->colorManagementSystemMonitorProfile.isEmpty());
}

TEST_F(SettingsRepair, SystemProfileChoiceWithoutProfileFallsBackToSrgb)
{
    probe.monitorProfilePath.clear();
    useProbe();
    auto none = start({{"ColorManagement/OutputProfile", 10}});
    EXPECT_EQ(none->colorManagementOutputProfile, 1);
    EXPECT_TRUE(log.contains("monitor color profile: \n"));

    // The profile seen last time was removed since.
    auto removed = start({{"ColorManagement/OutputProfile", 10},
                          {"ColorManagement/SystemMonitorProfile", dir.path() + "/gone.icc"}});
    EXPECT_EQ(removed->colorManagementOutputProfile, 1);

    // Still there: the system profile stays chosen.
    const QString kept = file("kept.icc");
    auto present = start({{"ColorManagement/OutputProfile", 10}, {"ColorManagement/SystemMonitorProfile", kept}});
    EXPECT_EQ(present->colorManagementOutputProfile, 10);
}

// The user's scratch folder, then the private standard folder, then the
// default user-folder location.
class SettingsScratch : public SettingsRepair {
protected:
    void TearDown() override
    {
        if (!blocked.isEmpty())
            QFile::remove(blocked);
        SettingsRepair::TearDown();
    }
    // Puts a plain file where the standard scratch folder would be made.
    void blockStandardFolder()
    {
        const QString standard = defaultScratchFolder();
        ASSERT_FALSE(standard.isEmpty());
        ASSERT_TRUE(QDir(standard).removeRecursively());
        ASSERT_TRUE(testutil::writeFile(standard, "x"));
        blocked = standard;
        ASSERT_TRUE(defaultScratchFolder().isEmpty());
    }
    QString blocked;
};

TEST_F(SettingsScratch, RemovedUserFolderFallsBackToStandard)
{
    const QString gone = dir.path() + "/scratch";
    auto o = start({{"Scratchpad/Standard", false}, {"Scratchpad/Path", gone}});
    const int first = log.indexOf("(1)>> scratchpad.path = '" + gone + "'\n");
    ASSERT_GE(first, 0);
    EXPECT_EQ(log.value(first + 1), "(1)>> scratchpad.pathCurrent = '" + gone + "'\n");
    EXPECT_EQ(log.value(first + 2), "(1)>> - not accessible, trying standard temp location\n");
    EXPECT_FALSE(log.join("").contains("(2)>>"));
    EXPECT_TRUE(o->scratchpad.standard);
    EXPECT_TRUE(o->scratchpad.path.isEmpty());
    EXPECT_EQ(o->scratchpad.pathCurrent, defaultScratchFolder());

    o->writeSettings();
    EXPECT_TRUE(fileKeys().contains("Scratchpad/Path"));
    EXPECT_TRUE(fileValue("Scratchpad/Path").toString().isEmpty());
    EXPECT_TRUE(fileValue("Scratchpad/Standard").toBool());
}

TEST_F(SettingsScratch, UnusableStandardFolderFallsBackToDocuments)
{
    blockStandardFolder();
    const QString gone = dir.path() + "/scratch";
    auto o = start({{"Scratchpad/Standard", false}, {"Scratchpad/Path", gone}});
    EXPECT_TRUE(log.contains("(1)>> - not accessible, trying standard temp location\n"));
    const int second = log.indexOf("(2)>> scratchpad.pathCurrent = ''\n");
    ASSERT_GE(second, 0);
    EXPECT_EQ(log.value(second + 1), "(2)>> - not accessible, using User directory\n");
    EXPECT_FALSE(o->scratchpad.standard);
    EXPECT_EQ(o->scratchpad.path, documentsUserFolder());
    EXPECT_EQ(o->scratchpad.pathCurrent, documentsUserFolder());

    o->writeSettings();
    EXPECT_EQ(fileValue("Scratchpad/Path").toString(), documentsUserFolder());
    EXPECT_FALSE(fileValue("Scratchpad/Standard").toBool());

    // Standard chosen in the file: the same last resort.
    log.clear();
    auto standard = start({{"Scratchpad/Standard", true}});
    EXPECT_FALSE(log.join("").contains("(1)>>"));
    EXPECT_TRUE(log.contains("(2)>> - not accessible, using User directory\n"));
    EXPECT_EQ(standard->scratchpad.pathCurrent, documentsUserFolder());
}

TEST(SettingsTemplate, ValidTemplatesStayOthersBecomeTheDefault)
{
    for (const char* kept : {"%C%L_Brivalo%P", "%C_%L", "%F", "%0_HDR", "%1", "%L-%C", "x%1_%F"})
        EXPECT_EQ(validOutputFileNameTemplate(kept), kept) << kept;
    for (const char* replaced : {"%C", "%L", "%F_%C_%L", "HDR", "%N_%P", "", "%c%l", "%0_%C", "%f"})
        EXPECT_EQ(validOutputFileNameTemplate(replaced), "%C%L_Brivalo%P") << replaced;
}

TEST(SettingsTemplate, TiffCompressionOnlyForTiffHdr)
{
    EXPECT_FALSE(hdrTiffCompressionVisible(0));
    EXPECT_FALSE(hdrTiffCompressionVisible(1));
    EXPECT_TRUE(hdrTiffCompressionVisible(2));
    EXPECT_FALSE(hdrTiffCompressionVisible(3));
    EXPECT_FALSE(hdrTiffCompressionVisible(-1));
}

TEST_F(SettingsRepair, ResetAllKeepsOnlyTheWindowStateKeys)
{
    auto o = start();
    o->writeSettings();
    writeKeys({{"LogToFile", 2}, {"ShowQtAbout", true}, {"WindowState", QByteArray("ab")},
               {"LeftDockGeometry", QRect(0, 0, 100, 100)}, {"RightDockGeometry", QRect(1, 1, 100, 100)},
               {"LeftDockFloating", true}, {"RightDockFloating", false}, {"Screen", 1},
               {"WindowGeometry", QRect(1, 2, 3, 4)}, {"WindowMaximized", false}, {"Dialog/{1234-abcd}", false},
               {"GenerateHDR/Specific/TIFF|Cam|Lens/Defringe", true}, {"LensFun/Favourite/Camera/A|B|1", true},
               {"Alignment/WindowGeometry", QRect(5, 5, 50, 50)}, {"Batch/WindowMaximized", true},
               {"Installer/UserFolder", dir.path() + "/other"}});
    o->resetAll();
    EXPECT_EQ(fileKeys(), (QStringList{"CurrentVersion", "LeftDockFloating", "LeftDockGeometry", "LogToFile",
                                       "RightDockFloating", "RightDockGeometry", "ShowQtAbout", "WindowState"}));
    EXPECT_EQ(fileValue("LogToFile").toInt(), 2);

    // The next start reads the emptied file: the default user folder again.
    auto next = std::make_unique<programOptionsSettings>(QRect(0, 0, 800, 570), 0);
    EXPECT_EQ(next->userFolder, documentsUserFolder());
}

TEST_F(SettingsRepair, LanguageCodesBothWays)
{
    const std::pair<const char*, int> table[] = {
        {"cz", 1029}, {"de", 1031}, {"gr", 1032}, {"en", 1033}, {"es", 1034}, {"fr", 1036},
        {"hu", 1038}, {"it", 1040}, {"nl", 1043}, {"no", 1044}, {"pl", 1045}, {"br", 1046},
        {"ro", 1048}, {"ru", 1049}, {"sk", 1051}, {"sv", 1053}, {"tr", 1055}, {"pt", 2070},
    };
    for (const auto& l : table) {
        EXPECT_EQ(languageFromInstallerCode(l.second), l.first);
        storeInstallerLanguage(l.first);
        EXPECT_EQ(fileValue("Installer/Language").toString(), QString::number(l.second)) << l.first;
    }
    for (int other : {0, 1041, -1, 1030})
        EXPECT_EQ(languageFromInstallerCode(other), "en") << other;
    for (const char* other : {"DE", "xx", "", "de "}) {
        storeInstallerLanguage(other);
        EXPECT_EQ(fileValue("Installer/Language").toInt(), 1033) << other;
    }

    // Through the record: the identifier gives the default language, and
    // every write stores the identifier of the language in use.
    auto german = start({{"Installer/Language", 1031}});
    EXPECT_EQ(german->misc.language, "de");
    auto japanese = start({{"Installer/Language", 1041}});
    EXPECT_EQ(japanese->misc.language, "en");
    auto o = start({{"Misc/Language", "de"}});
    o->writeSettings();
    EXPECT_EQ(fileValue("Installer/Language").toInt(), 1031);
    o->misc.language = "xx";
    o->writeSettings();
    EXPECT_EQ(fileValue("Installer/Language").toInt(), 1033);
    EXPECT_EQ(fileValue("Misc/Language").toString(), "xx");
}

} // namespace
