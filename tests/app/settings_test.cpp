/*
 * Exercises the program settings record end to end: the constructor reads the settings file, fills
 * defaults computed from a machine probe, runs a version check that can force a few values, and
 * repairs what it read. writeSettings and updateSettingsFile write the file back, and the tests
 * pin down which keys such a write may touch. Every test shares the file at settingsFilePath, the
 * probe and log-capture hooks installed in SetUp, and the held in-memory settings that TearDown
 * releases. The later tests cover a data folder that cannot be written or read, links planted by
 * another user, and two records writing the same file, some of them running in a child process.
 */
#include <gtest/gtest.h>

#include <QDateTime>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <cerrno>
#include <cstring>
#include <functional>
#include <memory>
#include <vector>

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "app/filebeside.h"
#include "app/log.h"
#include "app/paths.h"
#include "app/settings.h"
#include "app/settingswriter.h"
#include "app/kneepoints.h"
#include "app/textutil.h"
#include "common/searchable_home.h"
#include "common/test_util.h"
#include "common/unwritable_folder.h"

namespace {

// Builds a probe for one imagined machine. The two DPI values are fixed, so tests can read them
// back as logicalDpi and physicalDpi, and a high-DPI run gets a scale of 120 / 96 = 1.25.
settingsSystemProbe_t machine(int threads, int primaryWidth, bool highDpi, double ratio = 1.0)
{
    settingsSystemProbe_t p;
    p.idealThreadCount = threads;
    p.primaryScreenWidth = primaryWidth;
    p.anyHighDpiScreen = highDpi;
    p.startScreenPixelRatio = ratio;
    p.startScreenLogicalDpi = 120;
    p.startScreenPhysicalDpi = 101;
    return p;
}

// Sets each pair in order through a QSettings of its own, which writes the file when it goes out
// of scope. The helpers live in an unnamed namespace, so they do not clash with the same-named
// helpers of the other test file.
void writeKeys(const std::vector<std::pair<QString, QVariant>>& keys)
{
    QSettings s(settingsFilePath(), QSettings::IniFormat);
    for (const auto& kv : keys)
        s.setValue(kv.first, kv.second);
}

// Returns the keys in QSettings order, unsorted. Callers that compare against a literal list sort
// them first.
QStringList fileKeys()
{
    QSettings s(settingsFilePath(), QSettings::IniFormat);
    return s.allKeys();
}

// Reads one key straight from the file. The result is an invalid QVariant when the key is absent,
// which some tests check with isValid.
QVariant fileValue(const QString& key)
{
    QSettings s(settingsFilePath(), QSettings::IniFormat);
    return s.value(key);
}

// Each test starts with no settings file, a two-thread 1920-pixel machine without a high-DPI
// screen, and the log captured into log.
class Settings : public ::testing::Test {
protected:
    void SetUp() override
    {
        QFile::remove(settingsFilePath());
        useMachine(machine(2, 1920, false));
        setLogCaptureForTests(&log);
    }
    void TearDown() override
    {
        setLogCaptureForTests(nullptr);
        setSettingsSystemProbeForTests(nullptr);
        // Held settings are dropped before the file is removed. Otherwise settings held by a test
        // whose data folder could not be written would carry over into the next test's reads.
        releaseHeldSettingsForTests();
        QFile::remove(settingsFilePath());
    }
    void useMachine(const settingsSystemProbe_t& p) { setSettingsSystemProbeForTests(&p); }
    // Builds a record the way the program starts one. The constructor reads the file, checks it
    // and may write the version keys, so each call reflects the file as it is at that moment.
    std::unique_ptr<programOptionsSettings> make(int avx2 = 0)
    {
        return std::make_unique<programOptionsSettings>(QRect(0, 0, 800, 570), avx2);
    }

    QStringList log;
};

// With no file at all, the two thread counts come from the probe's 2 threads, and the only keys
// written are the version and the two the version check forces.
TEST_F(Settings, NoFileGivesDefaultsAndVersionCheckWritesThreeKeys)
{
    auto o = make();
    EXPECT_EQ(o->idealThreadCount, 2);
    EXPECT_EQ(o->performanceCoreCount, 2);
    EXPECT_EQ(o->performanceCoreCountBatch, 2);
    EXPECT_FALSE(o->performanceLiveAntiAliasing);
    EXPECT_FALSE(o->performanceLiveToneMappingWhileZoomingAndPanning);
    EXPECT_TRUE(o->performanceLiveToneMapping);
    // Default 2 (fewer than 4 threads), then the version check: 2 threads is not 1.
    EXPECT_EQ(o->performanceResample, 1);
    EXPECT_EQ(o->savingResultDefaultOutputFileName, "%C%L_Brivalo%P");
    EXPECT_EQ(o->externalEditorArgs, "%R");
    EXPECT_EQ(o->misc.language, "en");
    EXPECT_EQ(o->misc.lutSearches, QStringList(QString()));
    EXPECT_EQ(o->misc.defaultToneMappingSettings,
              builtInDefaultPresetFile());
    EXPECT_EQ(o->userFolder, QDir::toNativeSeparators(
        QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation) + "/Brivalo 3"));
    EXPECT_EQ(o->openSaveDialogs.openSaveSettings_LastDir, o->userFolder + "/presets");
    EXPECT_EQ(o->openSaveDialogs.savePhoto_LastDir, o->userFolder + "/examples");
    EXPECT_EQ(o->fileDialogOptions, 0);
    EXPECT_EQ(o->activePixelRatio, 1);
    EXPECT_FALSE(o->resetScheduled);

    // The sorted list shows the version check wrote exactly three keys and nothing else from the
    // defaults.
    QStringList keys = fileKeys();
    keys.sort();
    EXPECT_EQ(keys, (QStringList{"CurrentVersion", "Performance/LiveToneMapping", "Performance/Resample"}));
    EXPECT_EQ(fileValue("CurrentVersion").toString(), "3.16.2");
    EXPECT_TRUE(fileValue("Performance/LiveToneMapping").toBool());
    EXPECT_EQ(fileValue("Performance/Resample").toInt(), 1);
}

// A file already at the current version must not be rewritten by a start. The test proves this by
// comparing both the bytes and the modification time.
TEST_F(Settings, CurrentVersionPresentMeansTheReadWritesNothing)
{
    writeKeys({{"CurrentVersion", "3.16.2"}, {"Performance/LiveToneMapping", false}});
    // The modification time is set far in the past, so any rewrite at all, even one that produces
    // identical bytes, shows up as a changed time.
    const QDateTime old = QDateTime::fromSecsSinceEpoch(1000000000);
    {
        QFile f(settingsFilePath());
        ASSERT_TRUE(f.open(QIODevice::ReadWrite));
        ASSERT_TRUE(f.setFileTime(old, QFileDevice::FileModificationTime));
    }
    const QByteArray before = testutil::readFile(settingsFilePath());

    auto o = make();
    o->readSettings(false);
    EXPECT_FALSE(o->performanceLiveToneMapping);
    EXPECT_EQ(o->performanceResample, 2); // the plain default, untouched
    EXPECT_EQ(testutil::readFile(settingsFilePath()), before);
    EXPECT_EQ(QFileInfo(settingsFilePath()).lastModified(), old);
}

// An older version forces live tone mapping on and resets the resample value. On this one-thread
// machine that value is 2, which replaces the stored 4, and the new version and value are written.
TEST_F(Settings, OtherVersionForcesLiveToneMappingAndResample)
{
    writeKeys({{"CurrentVersion", "3.16.1"}, {"Performance/LiveToneMapping", false},
               {"Performance/Resample", 4}});
    useMachine(machine(1, 1920, false));
    auto o = make();
    EXPECT_TRUE(o->performanceLiveToneMapping);
    EXPECT_EQ(o->performanceResample, 2); // exactly one thread
    EXPECT_EQ(fileValue("CurrentVersion").toString(), "3.16.2");
    EXPECT_EQ(fileValue("Performance/Resample").toInt(), 2);
}

TEST_F(Settings, ComputedDefaultsFollowTheMachine)
{
    // Columns are the machine (threads, primary width, high DPI, the avx2 argument), then the
    // expected live-while-zooming and anti-aliasing flags. The last two are resample as read with
    // the current version and resample after the version check on a file-less start.
    struct row {
        int threads, width;
        bool highDpi;
        int avx2;
        bool liveWhileZooming, antiAliasing;
        int resampleDefault, resampleAfterVersionCheck;
    };
    // Traced from the rows: 4 threads with avx2 1 turn live-while-zooming on, while the same
    // machine with avx2 0 leaves it off. A 2560-pixel screen with 5 threads also leaves it off.
    const row rows[] = {
        {2, 1920, false, 0, false, false, 2, 1},
        {8, 2560, false, 0, true, true, 2, 2},
        {4, 1920, false, 1, true, true, 1, 1},
        {5, 1920, false, 1, true, true, 1, 1},
        {4, 1920, false, 0, false, true, 1, 1},
        {5, 2560, false, 1, false, true, 2, 2}, // large screen needs 6 threads
        {6, 1920, true, 0, true, true, 2, 2},   // a high-DPI screen counts as large
        {1, 1920, false, 1, false, false, 2, 2},
        {3, 2000, false, 1, false, true, 2, 1}, // exactly 2000 px is not large
    };
    for (const row& r : rows) {
        SCOPED_TRACE(testing::Message() << r.threads << " threads, " << r.width << " px, hiDPI " << r.highDpi
                                        << ", avx2 " << r.avx2);
        // Each row gets its own probe and file. withVersion shows the plain computed defaults, and
        // fresh, with no file at all, shows what the version check makes of resample.
        useMachine(machine(r.threads, r.width, r.highDpi));
        QFile::remove(settingsFilePath());
        writeKeys({{"CurrentVersion", "3.16.2"}});
        auto withVersion = make(r.avx2);
        EXPECT_EQ(withVersion->performanceLiveToneMappingWhileZoomingAndPanning, r.liveWhileZooming);
        EXPECT_EQ(withVersion->performanceLiveAntiAliasing, r.antiAliasing);
        EXPECT_EQ(withVersion->performanceResample, r.resampleDefault);
        EXPECT_EQ(withVersion->performanceCoreCount, r.threads);
        EXPECT_EQ(withVersion->activeHighDPI, r.highDpi);

        QFile::remove(settingsFilePath());
        auto fresh = make(r.avx2);
        EXPECT_EQ(fresh->performanceResample, r.resampleAfterVersionCheck);
    }
}

// A probe reporting 96 threads is clamped to 64, both in idealThreadCount and in the two core
// counts derived from it.
TEST_F(Settings, MoreThan64ThreadsCountAs64)
{
    useMachine(machine(96, 1920, false));
    auto o = make();
    EXPECT_EQ(o->idealThreadCount, 64);
    EXPECT_EQ(o->performanceCoreCount, 64);
    EXPECT_EQ(o->performanceCoreCountBatch, 64);
}

// On a four-thread machine, core counts 0, -2, 5 and the text "abc" all become 4, while 1 and 4
// stay. Resample 3, 0 and "x" become 1, while 4, 2 and 1 stay.
TEST_F(Settings, CoreCountAndResampleRepairs)
{
    useMachine(machine(4, 1920, false));
    struct row {
        QVariant coreCount;
        int expectedCoreCount;
        QVariant resample;
        int expectedResample;
    };
    const row rows[] = {
        {0, 4, 3, 1}, {-2, 4, 0, 1}, {5, 4, 4, 4}, {1, 1, 2, 2}, {4, 4, 1, 1}, {"abc", 4, "x", 1},
    };
    // The same bad value goes into both core-count keys, so one row checks the repair of each of
    // them.
    for (const row& r : rows) {
        SCOPED_TRACE(r.coreCount.toString().toStdString());
        writeKeys({{"CurrentVersion", "3.16.2"}, {"Performance/CoreCount", r.coreCount},
                   {"Performance/CoreCountBatch", r.coreCount}, {"Performance/Resample", r.resample}});
        auto o = make();
        EXPECT_EQ(o->performanceCoreCount, r.expectedCoreCount);
        EXPECT_EQ(o->performanceCoreCountBatch, r.expectedCoreCount);
        EXPECT_EQ(o->performanceResample, r.expectedResample);
    }
}

// The older suffix keys are turned into a file name template when no template is stored. With
// AddPresetNameSuffix false, the trailing %P is left out. A bare "%" suffix yields the default
// template. A stored DefaultOutputFileName wins over any suffix.
TEST_F(Settings, OldSuffixBecomesTemplate)
{
    struct row {
        std::vector<std::pair<QString, QVariant>> keys;
        const char* expected;
    };
    const std::vector<row> rows = {
        {{{"SavingResult/Suffix", "_hdr%"}}, "%C%L__hdr%P"},
        {{{"SavingResult/Suffix", "_hdr%"}, {"SavingResult/AddPresetNameSuffix", false}}, "%C%L__hdr"},
        {{{"SavingResult/Suffix", "%"}}, "%C%L_Brivalo%P"},
        {{{"SavingResult/Suffix", "_x"}, {"SavingResult/DefaultOutputFileName", "%C_%L"}}, "%C_%L"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.expected);
        // Each row starts from an empty file, so that keys from the previous row cannot feed the
        // conversion.
        QFile::remove(settingsFilePath());
        writeKeys(r.keys);
        auto o = make();
        EXPECT_EQ(o->savingResultDefaultOutputFileName, r.expected);
        o->writeSettings();
        EXPECT_EQ(fileValue("SavingResult/DefaultOutputFileName").toString(), r.expected);
    }
}

// The old AutoLDR flag alone gives AutoToTM 1. The second write lands on top of the first file, so
// AutoLDR is still set there, yet the stored AutoToTM of 2 wins. With no file, AutoToTM is 0.
TEST_F(Settings, OldAutoLdrGivesAutoToTmDefault)
{
    writeKeys({{"NewProject/AutoLDR", true}});
    EXPECT_EQ(make()->newProjectAutoToTM, 1);

    writeKeys({{"NewProject/AutoLDR", true}, {"NewProject/AutoToTM", 2}});
    EXPECT_EQ(make()->newProjectAutoToTM, 2);

    QFile::remove(settingsFilePath());
    EXPECT_EQ(make()->newProjectAutoToTM, 0);
}

// A fresh write leaves out ShowQtAbout and the old keys, even though showQtAbout was set true in
// memory. The language is still written in both forms, "en" and its installer code.
TEST_F(Settings, WriteLeavesReadOnlyAndOldKeysAlone)
{
    auto o = make();
    o->showQtAbout = true;
    o->writeSettings();
    const QStringList keys = fileKeys();
    for (const char* never : {"ShowQtAbout", "SavingResult/Suffix", "SavingResult/AddPresetNameSuffix",
                              "NewProject/AutoLDR"})
        EXPECT_FALSE(keys.contains(never)) << never;
    EXPECT_EQ(fileValue("Installer/Language").toString(), "1033");
    EXPECT_EQ(fileValue("Misc/Language").toString(), "en");

    // An old file keeps its old keys as they were.
    QFile::remove(settingsFilePath());
    writeKeys({{"SavingResult/Suffix", "_hdr%"}, {"NewProject/AutoLDR", true}, {"ShowQtAbout", true}});
    auto old = make();
    EXPECT_TRUE(old->showQtAbout);
    old->showQtAbout = false;
    old->newProjectAutoToTM = 2;
    old->writeSettings();
    EXPECT_EQ(fileValue("SavingResult/Suffix").toString(), "_hdr%");
    EXPECT_TRUE(fileValue("NewProject/AutoLDR").toBool());
    EXPECT_TRUE(fileValue("ShowQtAbout").toBool());
    EXPECT_EQ(fileValue("NewProject/AutoToTM").toInt(), 2);
}

// The active interface values are fixed at construction for the run. The user* fields hold what
// will be stored for the next start.
TEST_F(Settings, InterfaceChoicesActiveForTheRunStoredForTheNext)
{
    // High DPI asked for, but no such screen: drawn at ratio 1, the wish kept.
    useMachine(machine(2, 1920, false, 2.0));
    writeKeys({{"UserInterface/HighDPI", true}, {"UserInterface/Skin", 1}, {"UserInterface/Scale", 3}});
    auto o = make();
    EXPECT_FALSE(o->activeHighDPI);
    EXPECT_TRUE(o->userInterfaceHighDPI);
    EXPECT_EQ(o->pixelRatio, 1.0);
    EXPECT_EQ(o->screenPixelRatio, 2.0);
    EXPECT_EQ(o->logicalDpi, 120);
    EXPECT_EQ(o->physicalDpi, 101);
    // A scale choice of 3 gives 1.1, the same factor FactorPerChoice expects for that choice.
    EXPECT_DOUBLE_EQ(o->scaleDPI, 1.1);

    o->userInterfaceSkin = 2;
    o->userInterfaceScale = 0;
    o->writeSettings();
    // Changing userInterfaceSkin and writing it does not change activeSkin, which stays at the
    // value read at start.
    EXPECT_EQ(o->activeSkin, 1);
    EXPECT_TRUE(fileValue("UserInterface/HighDPI").toBool());
    EXPECT_EQ(fileValue("UserInterface/Skin").toInt(), 2);
    EXPECT_EQ(fileValue("UserInterface/Scale").toInt(), 0);

    // A partial re-read keeps the run's values.
    o->readSettings(false);
    EXPECT_EQ(o->activeSkin, 1);
    EXPECT_EQ(o->activeScale, 3);

    // With a high-DPI screen and no stored scale, the pixel ratio follows the screen's 2.0, and
    // scaleDPI is 120 / 96.
    useMachine(machine(2, 1920, true, 2.0));
    QFile::remove(settingsFilePath());
    auto hi = make();
    EXPECT_TRUE(hi->activeHighDPI);
    EXPECT_EQ(hi->pixelRatio, 2.0);
    EXPECT_DOUBLE_EQ(hi->scaleDPI, 120 / 96.0);
}

// Choice 0 scales with the DPI over 96: 144 gives 1.5 and 72 gives 0.75. Choices 1 to 4 give 0.9,
// 1.0, 1.1 and 1.2 whatever the DPI. The out-of-range choices 5 and -1 give 1.
TEST(SettingsScale, FactorPerChoice)
{
    EXPECT_DOUBLE_EQ(interfaceScaleFactor(0, 96), 1.0);
    EXPECT_DOUBLE_EQ(interfaceScaleFactor(0, 144), 1.5);
    EXPECT_DOUBLE_EQ(interfaceScaleFactor(0, 72), 0.75);
    EXPECT_DOUBLE_EQ(interfaceScaleFactor(1, 144), 0.9);
    EXPECT_DOUBLE_EQ(interfaceScaleFactor(2, 144), 1.0);
    EXPECT_DOUBLE_EQ(interfaceScaleFactor(3, 144), 1.1);
    EXPECT_DOUBLE_EQ(interfaceScaleFactor(4, 144), 1.2);
    EXPECT_DOUBLE_EQ(interfaceScaleFactor(5, 144), 1.0);
    EXPECT_DOUBLE_EQ(interfaceScaleFactor(-1, 144), 1.0);
}

// Every key of the record: read from the file into its field, written back
// under the same name, and refreshed by a partial read only when it belongs
// to the first part.
class SettingsKeys : public Settings {
protected:
    // fullOnly marks keys that a partial read, readSettings(false), leaves at their current
    // values. The others are refreshed from the file.
    struct key_t {
        const char* key;
        QVariant value;
        std::function<QVariant(const programOptionsSettings&)> field;
        bool fullOnly;
    };

    // An eight-thread high-DPI machine, plus real files and folders for every path-valued key, so
    // those values pass the existence checks and read back unchanged. Every other value is one the
    // repairs keep.
    void SetUp() override
    {
        Settings::SetUp();
        useMachine(machine(8, 1920, true, 2.0));
        ASSERT_TRUE(dir.isValid());
        const QString editor = dir.path() + "/editor";
        const QString preset = dir.path() + "/my.bvsx";
        const QString logo = dir.path() + "/logo.png";
        // The editor, preset, logo and profiles only need to exist. The logo is a red colour image
        // because a grey one is cleared (see SettingsRepair).
        ASSERT_TRUE(testutil::writeFile(editor, "#!/bin/sh\n"));
        ASSERT_TRUE(testutil::writeFile(preset, "<x/>"));
        QImage image(4, 4, QImage::Format_ARGB32);
        image.fill(Qt::red);
        ASSERT_TRUE(image.save(logo));
        const QString monitor = dir.path() + "/monitor.icc";
        const QString custom = dir.path() + "/custom.icc";
        ASSERT_TRUE(testutil::writeFile(monitor, "icc"));
        ASSERT_TRUE(testutil::writeFile(custom, "icc"));
        QDir().mkpath(dir.path() + "/scratch");
        QDir().mkpath(dir.path() + "/user");

        using O = programOptionsSettings;
// K appends one key with its stored value, a captureless accessor returning the field as a
// QVariant, and its fullOnly flag. The macro is undefined after the list.
#define K(key, value, expr, fullOnly) keys.push_back({key, QVariant(value), [](const O& o) { return QVariant(expr); }, fullOnly})
        K("Installer/UserFolder", dir.path() + "/user", o.userFolder, false);
        K("Scratchpad/Standard", false, o.scratchpad.standard, false);
        K("Scratchpad/Path", dir.path() + "/scratch", o.scratchpad.path, false);
        K("Performance/CoreCount", 3, o.performanceCoreCount, false);
        K("Performance/CoreCountBatch", 5, o.performanceCoreCountBatch, false);
        K("Performance/LiveAntiAliasing", false, o.performanceLiveAntiAliasing, false);
        K("Performance/LiveToneMapping", false, o.performanceLiveToneMapping, false);
        K("Performance/LiveToneMappingWhileZoomingAndPanning", false,
          o.performanceLiveToneMappingWhileZoomingAndPanning, false);
        K("Performance/Resample", 4, o.performanceResample, false);
        K("UserInterface/Skin", 2, o.userInterfaceSkin, true);
        K("UserInterface/Scale", 4, o.userInterfaceScale, true);
        K("UserInterface/PixelRatio", 2, o.userInterfacePixelRatio, true);
        K("UserInterface/HighDPI", false, o.userInterfaceHighDPI, true);
        K("ExternalEditor/Enabled", true, o.externalEditorEnabled, false);
        K("ExternalEditor/Path", editor, o.externalEditorPath, false);
        K("ExternalEditor/Compression", 2, o.externalEditorCompression, false);
        K("ExternalEditor/BitDepth", 2, o.externalEditorBitDepth, false);
        K("ExternalEditor/ConvertTo", 4, o.externalEditorConvertTo, false);
        K("ExternalEditor/TransferExif", false, o.externalEditorTransferExif, false);
        K("ExternalEditor/TransferExifGPS", false, o.externalEditorTransferExifGPS, false);
        K("ExternalEditor/TransferExifMakerNotes", false, o.externalEditorTransferExifMakerNotes, false);
        K("ExternalEditor/Dpi", 240, o.externalEditorDpi, false);
        K("ExternalEditor/Args", "-a %R", o.externalEditorArgs, false);
        K("SavingResult/DefaultOutputFileName", "%C%L_x%P", o.savingResultDefaultOutputFileName, false);
        K("SavingResult/JpegQuality", 71, o.savingResultJpegQuality, false);
        K("SavingResult/Jpeg2000Quality", 72, o.savingResultJpeg2000Quality, false);
        K("SavingResult/TiffBitDepth", 2, o.savingResultTiffBitDepth, false);
        K("SavingResult/TiffCompression", 2, o.savingResultTiffCompression, false);
        K("SavingResult/Jpeg2000BitDepth", 2, o.savingResultJpeg2000BitDepth, false);
        K("SavingResult/TransferExif", false, o.savingResultTransferExif, false);
        K("SavingResult/TransferExifGPS", false, o.savingResultTransferExifGPS, false);
        K("SavingResult/TransferExifMakerNotes", false, o.savingResultTransferExifMakerNotes, false);
        K("SavingResult/ConvertTo", 3, o.savingResultConvertTo, false);
        K("SavingResult/Dpi", 150, o.savingResultDpi, false);
        K("SavingResult/Format", 4, o.savingResultFormat, false);
        K("SavingResult/BatchFormat", 13, o.savingResultBatchFormat, false);
        K("SavingResult/HdrFormat", 2, o.savingResultHdrFormat, false);
        K("SavingResult/HdrFormatTiffCompression", false, o.savingResultHdrFormatTiffCompression, false);
        K("SavingResult/HdrNormalize", true, o.savingResultHdrNormalize, false);
        K("SavingResult/HdrConvertTo", 6, o.savingResultHdrConvertTo, false);
        K("SavingResult/SaveToSourceDirByDefault", true, o.savingResultSaveToSourceDirByDefault, false);
        K("SavingResult/HdrRemoveExpTime", false, o.savingResultHdrRemoveExpTime, false);
        K("SavingResult/Batch/ResizeLongEdge", 1000, o.savingResultBatchResizeLongEdge, false);
        K("SavingResult/Batch/ResizeEnabled", true, o.savingResultBatchResizeEnabled, false);
        K("SavingResult/Artist", "Ann, B", o.savingResultArtist, false);
        K("SavingResult/DefaultDescription", "%L", o.savingResultDefaultDescription, false);
        K("SavingResult/ResizeLongEdge", 1024, o.savingResultResizeLongEdge, false);
        K("SavingResult/ResizeEnabled", true, o.savingResultResizeEnabled, false);
        K("UserLogo/Enabled", true, o.userLogoEnabled, false);
        K("UserLogo/Path", logo, o.userLogoPath, false);
        K("UserLogo/Location", 4, o.userLogoLocation, false);
        K("UserLogo/Size", 2, o.userLogoSize, false);
        K("UserLogo/Margin", 25, o.userLogoMargin, false);
        K("UserLogo/FixedScale", 12.5, o.userLogoFixedScale, false);
        K("NewProject/ShowFileOpen", false, o.newProjectShowFileOpen, false);
        K("NewProject/ResetColorAdjustment", false, o.newProjectResetColorAdjustment, false);
        K("NewProject/AutoToTM", 2, o.newProjectAutoToTM, false);
        K("NewProject/AutoToTMautoGhostRemoval", true, o.newProjectAutoToTMautoGhostRemoval, false);
        K("NewProject/AutoToTMplugin", true, o.newProjectAutoToTMplugin, false);
        K("Misc/LastShownNews", "n7", o.misc.lastShownNews, true);
        K("Misc/Language", "de", o.misc.language, true);
        K("Misc/RequireCameraAndLensMountsMatching", false, o.misc.requireCameraAndLensMountsMatching, true);
        K("Misc/AutoCheckUpdates", false, o.misc.autoCheckUpdates, true);
        K("Misc/BackgroundColor", 5, o.misc.backgroundColor, true);
        K("Misc/ZoomWithCtrl", true, o.misc.zoomWithCtrl, false);
        K("Misc/AllowedSizeDifference", 7, o.misc.allowedSizeDifference, true);
        K("Misc/DetectPanorama", false, o.misc.detectPanorama, true);
        K("Misc/UseLastPresetAsDefault", true, o.misc.useLastPresetAsDefault, true);
        K("Misc/ShowCropGuidelines", false, o.misc.showCropGuidelines, true);
        K("Misc/KeepCropAspectRatioSelection", true, o.misc.keepCropAspectRatioSelection, true);
        K("Misc/DistortionLockBoth", false, o.misc.distortionLockBoth, true);
        K("Misc/KeptAspectRatio", 1.5, o.misc.keptAspectRatio, true);
        K("Misc/PresetFilter/Option", 2, o.misc.presetFilterOption, true);
        K("Misc/PresetFilter/UserGroup", "mine", o.misc.presetFilterUserGroup, true);
        K("Misc/MaskPaintingIntelligent", false, o.misc.maskPaintingIntelligent, true);
        K("Misc/MaskPaintingIntelligentThreshold", 9, o.misc.maskPaintingIntelligentThreshold, true);
        K("Misc/SaveHdrDataInProject", true, o.misc.saveHdrDataInProject, true);
        K("Misc/SaveInputsInProject", false, o.misc.saveInputsInProject, true);
        K("Misc/PresetThumbSize", 200, o.misc.presetThumbSize, true);
        K("Misc/LayerMaskUndo", false, o.misc.layerMaskUndo, false);
        K("Misc/SplitViewMode", 3, o.misc.splitViewMode, true);
        K("Misc/DefaultToneMappingSettings", preset, o.misc.defaultToneMappingSettings, false);
        K("Misc/LutSearches", (QStringList{"warm", "film look"}), o.misc.lutSearches, false);
        K("Misc/LensSearches", (QStringList{"50mm"}), o.misc.lensSearches, false);
        K("Misc/Healing/Mode", 1, o.misc.healingMode, true);
        K("Misc/Healing/Alignment", 2, o.misc.healingAlignment, true);
        K("Misc/Healing/Size", 44, o.misc.healingSize, true);
        K("Misc/Healing/Smoothness", 0.25, o.misc.healingSmoothness, true);
        K("Misc/Healing/Opacity", 0.5, o.misc.healingOpacity, true);
        K("OpenSaveDialogs/OpenSavePhoto_LastDir", "/p/photos", o.openSaveDialogs.openSavePhoto_LastDir, true);
        K("OpenSaveDialogs/OpenSaveSettings_LastDir", "/p/presets", o.openSaveDialogs.openSaveSettings_LastDir, true);
        K("OpenSaveDialogs/SavePhoto_LastDir", "/p/out", o.openSaveDialogs.savePhoto_LastDir, true);
        K("OpenSaveDialogs/OpenSavePhoto_LastFilter", "TIFF (*.tif)", o.openSaveDialogs.openSavePhoto_LastFilter, true);
        K("OpenSaveDialogs/Native", false, o.openSaveDialogsNative, false);
        K("Processing/PanoramaMode", true, o.processingPanoramaMode, true);
        K("ColorManagement/Enabled", false, o.colorManagementEnabled, true);
        K("ColorManagement/BpCompensation", true, o.colorManagementBpCompensation, true);
        K("ColorManagement/InputProfile", 7, o.colorManagementInputProfile, true);
        K("ColorManagement/OutputProfile", 10, o.colorManagementOutputProfile, true);
        K("ColorManagement/Intent", 3, o.colorManagementIntent, true);
        K("ColorManagement/CustomMonitorProfile", custom, o.colorManagementCustomMonitorProfile, true);
        K("ColorManagement/SystemMonitorProfile", monitor, o.colorManagementSystemMonitorProfile, true);
        K("GenerateHDR/BatchAutoCrop", false, o.generateHDRBatchAutoCrop, true);
        K("GenerateHDR/AutoAlign", false, o.generateHDRAutoAlign, true);
        K("GenerateHDR/AutoAlignAutoCrop", false, o.generateHDRAutoAlignAutoCrop, true);
        K("GenerateHDR/AutoLensCorrection", true, o.generateHDRAutoLensCorrection, true);
        K("GenerateHDR/AutoLensCorrectionAutoCrop", false, o.generateHDRAutoLensCorrectionAutoCrop, true);
        K("GenerateHDR/Defringe", true, o.generateHDRDefringe, true);
        K("GenerateHDR/Defringe/StrongerOnBorders", false, o.generateHDRDefringeStrongerOnBorders, true);
        K("GenerateHDR/Defringe/Strength", 3.5, o.generateHDRDefringeStrength, true);
        K("GenerateHDR/Defringe/HueKneePoints", "0.1 0.2 0.3;0.5 0.5 1",
          kneePointsToString(o.generateHDRDefringeHueKneePoints), true);
        K("GenerateHDR/AutoLensCorrectionMode", 7, o.generateHDRAutoLensCorrectionMode, true);
        K("GenerateHDR/MoreOptions", true, o.generateHDRMoreOptions, true);
        K("GenerateHDR/Method", 2, o.generateHDRMethod, true);
        K("GenerateHDR/TrueHDR_selectivity", 3, o.generateHDRTrueHDR_selectivity, true);
        K("GenerateHDR/RejectBrightest", 1, o.generateHDRRejectBrightest, true);
        K("GenerateHDR/RejectDarkest", 2, o.generateHDRRejectDarkest, true);
        K("GenerateHDR/SmartMerge_strength", 3, o.generateHDRSmartMerge_strength, true);
        K("GenerateHDR/GhostRemoval", true, o.generateHDRGhostRemoval, true);
        K("GenerateHDR/GhostRemovalMode", 0, o.generateHDRGhostRemovalMode, true);
        K("GenerateHDR/GhostRemovalRepair", false, o.generateHDRGhostRemovalRepair, true);
        K("GenerateHDR/GhostRemovalStrength", 9, o.generateHDRGhostRemovalStrength, true);
        K("GenerateHDR/GhostRemovalSmoothness", 10, o.generateHDRGhostRemovalSmoothness, true);
        K("GenerateHDR/NoiseFilter", false, o.generateHDRNoiseFilter, true);
        K("GenerateHDR/NoiseFilterStrength", 4, o.generateHDRNoiseFilterStrength, true);
        K("GenerateHDR/NoiseFilterSoftness", 5, o.generateHDRNoiseFilterSoftness, true);
        K("GenerateHDR/NoiseFilterColors", 1, o.generateHDRNoiseFilterColors, true);
        K("GenerateHDR/DontRecoverResponceCurve", true, o.generateHDRDontRecoverResponceCurve, true);
        K("GenerateHDR/DontNormalize", true, o.generateHDRDontNormalize, true);
        K("GenerateHDR/DontPreprocess", true, o.generateHDRDontPreprocess, true);
        K("GenerateHDR/SaveHDRtoFile", true, o.generateHDRSaveHDRtoFile, true);
        K("LoadHDR/ColorSpace", 6, o.loadHDRColorSpace, true);
        K("LoadHDR/NoiseFilter", false, o.loadHDRNoiseFilter, true);
        K("LoadHDR/NoiseFilterStrength", 3, o.loadHDRNoiseFilterStrength, true);
        K("LoadHDR/NoiseFilterSoftness", 4, o.loadHDRNoiseFilterSoftness, true);
        K("LoadHDR/NoiseFilterColors", 1, o.loadHDRNoiseFilterColors, true);
        K("LoadRAW/AutoPreview", false, o.loadRAWAutoPreview, true);
        K("LoadRAW/ColorSpace", 7, o.loadRAWColorSpace, true);
        K("LoadRAW/WhiteBalance", 1, o.loadRAWWhiteBalance, true);
        K("LoadRAW/Temperature", 1.25, o.loadRAWTemperature, true);
        K("LoadRAW/Tint", 0.75, o.loadRAWTint, true);
        K("LoadRAW/RecoverHighlights", true, o.loadRAWRecoverHighlights, true);
        K("LoadRAW/AutoBrighten", true, o.loadRAWAutoBrighten, true);
        K("LoadRAW/Brightness", 1.5, o.loadRAWBrightness, true);
        K("LoadRAW/Contrast", 0.5, o.loadRAWContrast, true);
        K("LoadRAW/NoiseFilter", true, o.loadRAWNoiseFilter, true);
        K("LoadRAW/Other", true, o.loadRAWOther, true);
        K("LoadRAW/NoiseFilterWavelet", 7, o.loadRAWNoiseFilterWavelet, true);
        K("LoadRAW/NoiseFilterMedian", 3, o.loadRAWNoiseFilterMedian, true);
        K("LoadRAW/RGGB", true, o.loadRAWRGGB, true);
        K("LoadRAW/LoadAllWithTheSameSettings", false, o.loadRAWLoadAllWithTheSameSettings, true);
        K("LoadRAW/UseLibraw", false, o.loadRAWUseLibraw, true);
        K("LoadRAW/LastDarkFolder", "/p/dark", o.loadRAWLastDarkFolder, true);
        K("LoadRAW/LastFlatFolder", "/p/flat", o.loadRAWLastFlatFolder, true);
        K("LoadRAW/FlipHorizontal", true, o.loadRAWFlipHorizontal, true);
        K("LoadRAW/FlipVertical", true, o.loadRAWFlipVertical, true);
        K("LoadRAW/DemnosaicAlgorithm", 2, o.loadRAWDemnosaicAlgorithm, true);
        K("LoadRAW/DemnosaicAlgorithmPreview", 3, o.loadRAWDemnosaicAlgorithmPreview, true);
        K("LoadFITS/FlipHorizontal", true, o.loadFITSFlipHorizontal, true);
        K("LoadFITS/FlipVertical", true, o.loadFITSFlipVertical, true);
        K("LoadFITS/AutoPreview", false, o.loadFITSAutoPreview, true);
        K("LoadFITS/Black", 0.125, o.loadFITSBlack, true);
        K("LoadFITS/White", 0.875, o.loadFITSWhite, true);
        K("LoadFITS/Gamma", 2.2, o.loadFITSGamma, true);
        K("LoadFITS/LoadAllWithTheSameSettings", false, o.loadFITSLoadAllWithTheSameSettings, true);
        K("LoadFITS/LastDarkFolder", "/f/dark", o.loadFITSLastDarkFolder, true);
        K("LoadFITS/LastFlatFolder", "/f/flat", o.loadFITSLastFlatFolder, true);
        K("EnhanceLDR/NoiseFilter", false, o.enhanceLDRNoiseFilter, true);
        K("EnhanceLDR/NoiseFilterStrength", 5, o.enhanceLDRNoiseFilterStrength, true);
        K("EnhanceLDR/NoiseFilterSoftness", 6, o.enhanceLDRNoiseFilterSoftness, true);
        K("EnhanceLDR/NoiseFilterColors", 2, o.enhanceLDRNoiseFilterColors, true);
        K("Alignment/Method", 1, o.alignmentMethod, true);
        K("Alignment/AutoContrast", true, o.alignmentAutoContrast, true);
        K("SavePreprocessed/PrefixSuffix", "aligned", o.savePreprocessedPrefixSuffix, true);
        K("SavePreprocessed/Prefix", true, o.savePreprocessedPrefix, true);
        K("SavePreprocessed/Format", 3, o.savePreprocessedFormat, true);
        K("Batch/AutoCreate/LDR", false, o.batch.autoCreateLDR, true);
        K("Batch/AutoCreate/Fixed", true, o.batch.autoCreateFixed, true);
        K("Batch/AutoCreate/FixedCount", 5, o.batch.autoCreateFixedCount, true);
        K("Batch/AutoCreate/Automatic", false, o.batch.autoCreateAutomatic, true);
        K("Batch/AutoCreate/AutomaticMinCount", 2, o.batch.autoCreateAutomaticMinCount, true);
        K("Batch/AutoCreate/AutomaticMaxCount", 7, o.batch.autoCreateAutomaticMaxCount, true);
        K("Batch/AutoCreate/AutomaticMaxSecDiff", 30, o.batch.autoCreateAutomaticMaxSecDiff, true);
        K("Batch/AutoCreate/AutomaticAEB", true, o.batch.autoCreateAutomaticAEB, true);
        K("Batch/AutoCreate/Filter", 6, o.batch.autoCreateFilter, true);
        K("Batch/RenameTasks/NamePattern", "task_%1", o.batch.renameTasksNamePattern, true);
        K("Batch/SkipExisting", true, o.batch.skipExisting, true);
        K("Batch/GenerateThumbnails", false, o.batch.generateThumbnails, true);
        K("Batch/ThumbnailSize", 100, o.batch.thumbnailSize, true);
        K("Batch/SavePolicy", 2, o.batch.savePolicy, true);
        K("Batch/CreateTask_LastDir", "/b/in", o.batch.createTask_LastDir, true);
        K("Batch/CreateTask_LastFilter", "RAW", o.batch.createTask_LastFilter, true);
        K("Batch/SaveTo_LastDir", "/b/out", o.batch.saveTo_LastDir, true);
        K("Batch/SaveTo_Custom", true, o.batch.saveTo_Custom, true);
        K("Batch/GhostRemovalBase", 1, o.batch.ghostRemovalBase, true);
        K("LensFun/Favourite/ShowOnly", true, o.lensFavourites.favouriteShowOnly, true);
        K("LensFun/Favourite/SearchOnly", true, o.lensFavourites.favouriteSearchOnly, true);
        K("OptionsOnLoad/Enabled", true, o.optionsOnLoadEnabled, true);
        K("OptionsOnLoad/Resize", 4, o.optionsOnLoadResize, true);
        K("OptionsOnLoad/AutoRotation", false, o.optionsOnLoadAutoRotation, true);
        K("LocalContrastOptions/Visible", true, o.localContrastOptionsVisible, true);
        K("LocalContrastOptions/HaloReduction", true, o.localContrastOptionsHaloReduction, true);
#undef K
    }

    // Puts the current version first so the version check forces nothing, then every key of the
    // list.
    void writeAllKeys()
    {
        std::vector<std::pair<QString, QVariant>> all{{"CurrentVersion", "3.16.2"}};
        for (const key_t& k : keys)
            all.push_back({k.key, k.value});
        writeKeys(all);
    }

    QTemporaryDir dir;
    std::vector<key_t> keys;
};

// Every field equals what was stored. The Native flag set to false shows up as fileDialogOptions
// 16, against 0 with default settings.
TEST_F(SettingsKeys, EveryKeyReadIntoItsFieldAndWrittenBack)
{
    writeAllKeys();
    auto o = make();
    for (const key_t& k : keys)
        EXPECT_EQ(k.field(*o), k.value) << k.key << " read " << k.field(*o).toString().toStdString();
    EXPECT_EQ(o->fileDialogOptions, 16);
    EXPECT_EQ(o->scratchpad.pathCurrent, dir.path() + "/scratch");

    // The file is removed first, so every key found afterwards must come from this single write.
    QFile::remove(settingsFilePath());
    o->writeSettings();
    for (const key_t& k : keys) {
        QVariant stored = fileValue(k.key);
        ASSERT_TRUE(stored.isValid()) << k.key;
        // INI values come back as text. Converting each one to the type of the stored value, for
        // example the string "71" to the int 71, lets it compare equal. The ASSERT stops the test
        // rather than comparing a value whose conversion failed.
        ASSERT_TRUE(stored.convert(k.value.userType())) << k.key;
        EXPECT_EQ(stored, k.value) << k.key;
    }

    // The written file, read by the next start (same version: no forced values).
    writeKeys({{"CurrentVersion", "3.16.2"}});
    auto again = make();
    for (const key_t& k : keys)
        EXPECT_EQ(k.field(*again), k.value) << k.key << " read " << k.field(*again).toString().toStdString();
}

// The record is built with no file, so before holds every default. After the file is filled, a
// partial read must leave the fullOnly fields at those defaults and take the others from the file.
TEST_F(SettingsKeys, PartialReadRefreshesOnlyTheFirstPart)
{
    auto o = make(); // every default
    std::vector<QVariant> before;
    for (const key_t& k : keys)
        before.push_back(k.field(*o));
    const int activeSkin = o->activeSkin;

    writeAllKeys();
    o->readSettings(false);
    for (size_t i = 0; i < keys.size(); ++i) {
        if (keys[i].fullOnly)
            EXPECT_EQ(keys[i].field(*o), before[i]) << keys[i].key;
        else
            EXPECT_EQ(keys[i].field(*o), keys[i].value) << keys[i].key;
    }
    EXPECT_EQ(o->activeSkin, activeSkin);
}

// The user folder is checked and logged before the sanity check starts. With no stored choice, the
// standard private scratch folder is used, and it is not the system temp path.
TEST_F(Settings, SanityCheckLogsAndPicksPrivateScratchFolder)
{
    auto o = make();
    EXPECT_TRUE(log.contains("settings sanity check...\n"));
    EXPECT_TRUE(log.contains("settings sanity check done\n"));
    EXPECT_LT(log.indexOf("user folder ready: 1\n"), log.indexOf("settings sanity check...\n"));
    EXPECT_TRUE(o->scratchpad.standard);
    EXPECT_TRUE(o->scratchpad.path.isEmpty());
    EXPECT_FALSE(o->scratchpad.pathCurrent.isEmpty());
    EXPECT_EQ(o->scratchpad.pathCurrent, defaultScratchFolder());
    EXPECT_NE(o->scratchpad.pathCurrent, QDir::tempPath());

    // The user's own folder stays in use.
    QTemporaryDir own;
    writeKeys({{"Scratchpad/Standard", false}, {"Scratchpad/Path", own.path()}});
    log.clear();
    o->readSettings(false);
    EXPECT_FALSE(o->scratchpad.standard);
    EXPECT_EQ(o->scratchpad.path, own.path());
    EXPECT_EQ(o->scratchpad.pathCurrent, own.path());
    o->writeSettings();
    EXPECT_EQ(fileValue("Scratchpad/Path").toString(), own.path());
    EXPECT_FALSE(fileValue("Scratchpad/Standard").toBool());
}

// The user folder is created with all its missing parents, and it is probed by writing access_test
// into it.
TEST_F(Settings, UserFolderIsCreatedAndProbed)
{
    QTemporaryDir root;
    const QString folder = root.path() + "/a/b/Brivalo 3";
    writeKeys({{"Installer/UserFolder", folder}});
    auto o = make();
    EXPECT_TRUE(o->userFolderReady);
    EXPECT_TRUE(QFileInfo(folder + "/access_test").isFile());
    EXPECT_TRUE(log.contains("checking user folder: " + folder + "\n"));
    EXPECT_TRUE(log.contains("user folder ready: 1\n"));

    // A folder that cannot exist: a plain file stands in its way.
    ASSERT_TRUE(testutil::writeFile(root.path() + "/blocker", "x"));
    writeKeys({{"Installer/UserFolder", root.path() + "/blocker/sub"}});
    log.clear();
    o->readSettings(false);
    EXPECT_FALSE(o->userFolderReady);
    EXPECT_TRUE(log.contains("user folder ready: 0\n"));
}

// resetAll empties the file down to a few window and log keys, while the field changed in memory
// keeps its value of 2.
TEST_F(Settings, ResetAllEmptiesGroupsAndWindowKeys)
{
    writeKeys({{"CurrentVersion", "3.16.2"}, {"LogToFile", 2}, {"ShowQtAbout", true}, {"WindowState", QByteArray("ab")},
               {"LeftDockFloating", true}, {"Screen", 1}, {"WindowGeometry", QRect(1, 2, 3, 4)},
               {"WindowMaximized", false}, {"Dialog/{1234}", false}, {"Installer/UserFolder", "/x"},
               {"Performance/CoreCount", 1}, {"Misc/Healing/Size", 5}});
    auto o = make();
    o->performanceCoreCount = 2;
    o->resetAll();
    EXPECT_EQ(o->performanceCoreCount, 2);
    QStringList keys = fileKeys();
    keys.sort();
    EXPECT_EQ(keys, (QStringList{"CurrentVersion", "LeftDockFloating", "LogToFile", "ShowQtAbout", "WindowState"}));
}

// Runs without the fixture, so it removes the settings file itself, both before and after writing
// it.
TEST(SettingsHelpers, TemplateAndLanguage)
{
    EXPECT_EQ(validOutputFileNameTemplate(""), "%C%L_Brivalo%P");
    EXPECT_EQ(validOutputFileNameTemplate("%C_%L"), "%C_%L");
    EXPECT_EQ(languageFromInstallerCode(0), "en");

    QFile::remove(settingsFilePath());
    storeInstallerLanguage("en");
    EXPECT_EQ(fileValue("Installer/Language").toInt(), 1033);
    QFile::remove(settingsFilePath());
}

} // namespace

// The settings writer changes a copy beside the file and renames it over the
// file: the bytes are those QSettings writes into the file itself, the
// file's mode stays and nothing is left beside it.
TEST_F(Settings, TheWriterLeavesTheBytesQSettingsWrites)
{
    // The starting file has groups out of order, a quoted value with a comma and a Rect value. The
    // writer's output is therefore compared on content that QSettings itself reorders and encodes.
    const QByteArray start = "[Zeta]\nb=1\na=\"x, y\"\n\n[General]\nLogToFile=1\n\n[Alpha]\nkeep=@Rect(0 0 10 10)\n";
    QTemporaryDir dir;
    const QString direct = dir.path() + "/direct.cfg";
    // The same edits (set a list, replace a Rect, remove a key, add a group, set a General key) go
    // once straight into direct and once through updateSettingsFile. Both files must end up byte
    // for byte the same.
    const auto change = [](QSettings& s) {
        s.setValue("Zeta/c", QStringList{"one", "two"});
        s.setValue("Alpha/keep", QRect(1, 2, 3, 4));
        s.remove("Zeta/b");
        s.setValue("New/Key", 2.5);
        s.setValue("LogToFile", 2);
    };
    for (const bool existing : {true, false}) {
        SCOPED_TRACE(existing ? "over a file" : "no file yet");
        QFile::remove(settingsFilePath());
        QFile::remove(direct);
        if (existing) {
            ASSERT_TRUE(testutil::writeFile(settingsFilePath(), start));
            ASSERT_TRUE(testutil::writeFile(direct, start));
            // Only the real file gets mode 0600, so the mode check further down shows the writer
            // kept it across its rename.
            ASSERT_TRUE(QFile::setPermissions(settingsFilePath(), QFile::ReadOwner | QFile::WriteOwner));
        }
        {
            QSettings s(direct, QSettings::IniFormat);
            change(s);
        }
        ASSERT_TRUE(updateSettingsFile(change));
        EXPECT_EQ(testutil::readFile(settingsFilePath()), testutil::readFile(direct));
        struct stat st;
        ASSERT_EQ(::stat(QFile::encodeName(settingsFilePath()).constData(), &st), 0);
        if (existing) {
            EXPECT_EQ(st.st_mode & 07777, 0600u);
        }
        // After the write the data folder holds only settings.cfg: the copy made beside the file
        // and any lock file are gone.
        EXPECT_EQ(QDir(QFileInfo(settingsFilePath()).path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
                  QStringList{"settings.cfg"});
    }
}

// The program's own files follow the rule of every save: a link another user
// made in a sticky, world-writable folder is never written through. As the
// data folder, the settings read as absent and are never written; as the
// user folder or its "access_test", the user folder is not ready. The file
// the link names is untouched and the refusal logged; an ordinary user
// folder gets its "access_test", which stays.
TEST_F(Settings, OwnFilesAreNeverWrittenThroughAnotherUsersLinkInASharedFolder)
{
    // Handing a link to another uid through lchown needs root, so the test skips otherwise.
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to give a link to another user";
    const uid_t other = 4321;
    QTemporaryDir dir;
    const QString victim = dir.path() + "/victim";
    const QString shared = dir.path() + "/shared";
    ASSERT_TRUE(QDir().mkpath(victim));
    ASSERT_TRUE(QDir().mkpath(shared));
    // Mode 01777 makes shared sticky and writable by everyone, the kind of folder the refusal rule
    // applies to.
    ASSERT_EQ(::chmod(QFile::encodeName(shared).constData(), 01777), 0);
    const QByteArray victimBytes = "[Misc]\nLanguage=de\n";
    for (const char* name : {"/settings.cfg", "/access_test"})
        ASSERT_TRUE(testutil::writeFile(victim + name, victimBytes));
    // Makes a symlink and then changes the owner of the link itself, not of its target, to the
    // other uid.
    auto plant = [other](const QString& target, const QString& link) {
        return ::symlink(QFile::encodeName(target).constData(), QFile::encodeName(link).constData()) == 0
               && ::lchown(QFile::encodeName(link).constData(), other, other) == 0;
    };
    auto victimUntouched = [&]() {
        EXPECT_EQ(QDir(victim).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
                  QStringList({"access_test", "settings.cfg"}));
        EXPECT_EQ(testutil::readFile(victim + "/settings.cfg"), victimBytes);
        EXPECT_EQ(testutil::readFile(victim + "/access_test"), victimBytes);
    };
    // The expected refusal starts with the platform's own text for EACCES, so it matches whatever
    // wording strerror gives on this system.
    const QString refusal = QString::fromLocal8Bit(strerror(EACCES)) + ": a link another user made in a shared folder is not followed";

    // An ordinary user folder: its access test file is made and kept.
    const QString mine = dir.path() + "/mine";
    writeKeys({{"Installer/UserFolder", mine}});
    // The second start finds access_test already there and still reports the folder ready.
    EXPECT_TRUE(make()->userFolderReady);
    EXPECT_TRUE(QFileInfo(mine + "/access_test").isFile());
    EXPECT_TRUE(make()->userFolderReady);

    // The user folder, and its access test file, as another user's links.
    ASSERT_TRUE(plant(victim, shared + "/Brivalo 3"));
    ASSERT_TRUE(QDir().mkpath(shared + "/mine"));
    ASSERT_TRUE(plant(victim + "/access_test", shared + "/mine/access_test"));
    ASSERT_EQ(::chmod(QFile::encodeName(shared + "/mine").constData(), 01777), 0);
    for (const QString& folder : {shared + "/Brivalo 3", shared + "/mine"}) {
        SCOPED_TRACE(folder.toStdString());
        log.clear();
        writeKeys({{"Installer/UserFolder", folder}});
        EXPECT_FALSE(make()->userFolderReady);
        victimUntouched();
        EXPECT_FALSE(log.filter(refusal).isEmpty()) << log.join("").toStdString();
    }

    // The data folder as another user's link in a shared folder.
    const QString data = QFileInfo(settingsFilePath()).path();
    const QString share = QFileInfo(data).path();
    struct stat before;
    ASSERT_EQ(::stat(QFile::encodeName(share).constData(), &before), 0);
    ASSERT_TRUE(QDir().rename(data, data + ".mine"));
    ASSERT_EQ(::chmod(QFile::encodeName(share).constData(), 01777), 0);
    ASSERT_TRUE(plant(victim, data));
    log.clear();
    auto o = make();
    // The link is not followed, so the settings read as absent and the language is the default
    // "en" rather than the "de" stored in victim.
    EXPECT_EQ(o->misc.language, "en") << "read as absent";
    o->writeSettings();
    toggleLogToFile(true);
    EXPECT_FALSE(updateSettingsFile([](QSettings& s) { s.setValue("Misc/Language", "fr"); }));
    EXPECT_TRUE(unusableSettingsNotice().contains("\n" + refusal + "\n")) << unusableSettingsNotice().toStdString();
    {
        // Any other writer of the settings reaches no file either.
        QSettings s(settingsFilePath(), QSettings::IniFormat);
        s.setValue("WindowMaximized", true);
    }
    // The session's changes are held, read as absent before.
    EXPECT_EQ(make()->misc.language, "fr");
    victimUntouched();
    EXPECT_FALSE(log.filter(refusal).isEmpty()) << log.join("").toStdString();
    // QFile::remove deletes the link itself. Then the parent's mode is restored and the real data
    // folder is moved back.
    ASSERT_TRUE(QFile::remove(data));
    ASSERT_EQ(::chmod(QFile::encodeName(share).constData(), before.st_mode & 07777), 0);
    ASSERT_TRUE(QDir().rename(data + ".mine", data));
}

// Settings that cannot be stored, whatever the cause, are held for the
// session: the notice says why, worded for settings read from the file or
// absent; the settings read stay in use; every change, through the writer or
// any QSettings, is kept in memory where every reader finds it; nothing in
// the data folder changes. Asked first or after a write that failed, the
// notice is the same; once the folder takes writes again (a new session),
// there is none and writes land.
TEST_F(Settings, SettingsThatCannotBeStoredAreHeldForTheSession)
{
    const QString path = settingsFilePath();
    const QString data = QFileInfo(path).path();
    const QByteArray stored = "[General]\nCurrentVersion=3.16.2\n\n[Misc]\nLanguage=de\n";
    const QString dialogKey = "Dialog/{0C1D2E3F-0000-4000-8000-000000000001}";
    // Builds the expected start notice: the path, the reason from strerror, then one of two
    // wordings depending on whether settings were read from the file or are defaults.
    const auto notice = [&](bool withFile, int error) {
        return "Settings cannot be saved: " + path + "\n" + QString::fromLocal8Bit(strerror(error))
               + (withFile ? "\nThe program runs with the settings stored there;" : "\nThe program runs with its default settings;")
               + " changed settings and \"Don't show again\" choices are kept in memory and saved with the next settings change "
                 "that gets through; those still unsaved when the program ends are lost.";
    };
    const struct {
        const char* what;
        testutil::unwritableFolder::kind_t kind;
        bool withFile;
        bool noticeFirst;
        int error;
    } rows[] = {
        {"a read-only file system", testutil::unwritableFolder::readOnly, true, true, EROFS},
        {"a full disk", testutil::unwritableFolder::full, true, true, ENOSPC},
        {"a read-only file system without settings.cfg, written first", testutil::unwritableFolder::readOnly, false,
         false, EROFS},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        QFile::remove(path);
        ASSERT_TRUE(QDir().mkpath(data));
        if (row.withFile) {
            ASSERT_TRUE(testutil::writeFile(path, stored));
        }
        // spoiled makes the data folder read-only or full for as long as it lives. It is destroyed
        // at the end of each iteration, which restores the folder for the next row.
        testutil::unwritableFolder spoiled(data, row.kind);
        if (!spoiled.made)
            GTEST_SKIP() << "mounting a read-only or full folder needs privileges";
        const auto entries = [&]() { return QDir(data).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot); };
        const QStringList before = entries();
        QString said;
        // noticeFirst asks for the notice before any record exists. The last row asks only after a
        // record was built, and the notice must read the same either way.
        if (row.noticeFirst)
            said = unusableSettingsNotice();
        auto o = make();
        EXPECT_EQ(o->misc.language, row.withFile ? "de" : "en");
        if (!row.noticeFirst)
            said = unusableSettingsNotice();
        EXPECT_EQ(said, notice(row.withFile, row.error));
        // While settings are held, the path points under /dev/null, which is not a folder, so no
        // QSettings opened on it can create or change a real file.
        EXPECT_EQ(settingsFilePath(), "/dev/null/settings.cfg");

        // Each route of writing is tried in turn: the writer, a record's write, and a plain
        // QSettings. The next reads must find every one of those changes.
        EXPECT_FALSE(updateSettingsFile([&](QSettings& s) { s.setValue(dialogKey, false); }));
        o->misc.language = "fr";
        o->writeSettings();
        {
            QSettings s(settingsFilePath(), QSettings::IniFormat);
            s.setValue("WindowMaximized", true);
        }
        EXPECT_FALSE(QSettings(settingsFilePath(), QSettings::IniFormat).value(dialogKey, true).toBool());
        EXPECT_TRUE(QSettings(settingsFilePath(), QSettings::IniFormat).value("WindowMaximized").toBool());
        EXPECT_EQ(make()->misc.language, "fr");
        // A reset also clears the held values, so a new record reads the default language again.
        // The notice stays as it was.
        o->resetAll();
        EXPECT_EQ(make()->misc.language, "en") << "a reset empties the held settings too";
        EXPECT_EQ(unusableSettingsNotice(), said);

        // The data folder's listing, and the stored file when there is one, are unchanged after
        // all those writes.
        EXPECT_EQ(entries(), before);
        if (row.withFile) {
            EXPECT_EQ(testutil::readFile(path), stored);
        }
        // Held settings are dropped before the next row, so its start sees the file again.
        releaseHeldSettingsForTests();
    }
    // With the folder writable again and no held state, there is no notice, the real path is back,
    // and a write lands in a folder holding only settings.cfg.
    QFile::remove(path);
    EXPECT_EQ(unusableSettingsNotice(), QString());
    EXPECT_EQ(settingsFilePath(), path);
    EXPECT_TRUE(updateSettingsFile([&](QSettings& s) { s.setValue(dialogKey, false); }));
    EXPECT_FALSE(fileValue(dialogKey).toBool());
    EXPECT_EQ(QDir(data).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList{"settings.cfg"});
}

// A write that fails keeps its change held, where every reader finds it, and
// the next write tries the file again: the first that gets through lands
// every key changed meanwhile (set or removed), merged with what the file
// holds then, and from then on writes go to the file. A failure met after
// the start's check is said once a session, however often it comes back;
// settings held from the start (the start's own notice) are never said again.
TEST_F(Settings, AFailedWriteIsHeldAndLandsWithTheNext)
{
    const QString path = settingsFilePath();
    const QString data = QFileInfo(path).path();
    const QByteArray seed = "[Seed]\ngone=1\nkeep=1\n";
    const struct {
        const char* what;
        testutil::unwritableFolder::kind_t kind;
        bool heldFromStart;
        QString reason;
    } rows[] = {
        {"a folder read-only for a while", testutil::unwritableFolder::readOnly, false,
         QString::fromLocal8Bit(strerror(EROFS))},
        // The lock is the first file a write makes room for.
        {"a disk full for a while", testutil::unwritableFolder::full, false, "settings.cfg.lock: cannot be made"},
        {"a folder read-only at start", testutil::unwritableFolder::readOnly, true,
         QString::fromLocal8Bit(strerror(EROFS))},
    };
    QStringList notices;
    // Every notice the program raises is collected. unhook clears the hook when the test ends,
    // including ends by ASSERT or skip.
    setSettingsNoticeHook([&notices](const QString& notice) { notices << notice; });
    struct unhook_t {
        ~unhook_t() { setSettingsNoticeHook({}); }
    } unhook;
    // Sets one key through the writer and returns whether the write reached the file.
    const auto set = [](const QString& key, int value) {
        return updateSettingsFile([&](QSettings& s) { s.setValue(key, value); });
    };
    // Reads the real path directly, not settingsFilePath, which may point at held settings while a
    // failure lasts.
    const auto fileHas = [&](const QString& key) { return QSettings(path, QSettings::IniFormat).value(key); };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        releaseHeldSettingsForTests();
        notices.clear();
        log.clear();
        QFile::remove(path);
        ASSERT_TRUE(QDir().mkpath(data));
        ASSERT_TRUE(testutil::writeFile(path, seed));
        std::unique_ptr<testutil::unwritableFolder> spoiled;
        // The unwritable folder is kept in a unique_ptr, so reset() can make the folder writable
        // again partway through a row.
        const auto spoil = [&]() {
            spoiled = std::make_unique<testutil::unwritableFolder>(data, row.kind);
            return spoiled->made;
        };
        // For the held-from-start row, the folder is spoiled before the first notice is asked for,
        // so the start's own check fails. The other rows find no notice and spoil the folder only
        // afterwards.
        if (row.heldFromStart) {
            if (!spoil())
                GTEST_SKIP() << "mounting a read-only or full folder needs privileges";
            EXPECT_TRUE(unusableSettingsNotice().startsWith("Settings cannot be saved: " + path))
                << unusableSettingsNotice().toStdString();
        } else {
            EXPECT_EQ(unusableSettingsNotice().toStdString(), "");
            if (!spoil())
                GTEST_SKIP() << "mounting a read-only or full folder needs privileges";
        }

        // Both the failed set and the failed removal are held. A reader opened on settingsFilePath
        // sees Held/first, does not see Seed/gone, and still sees Seed/keep.
        EXPECT_FALSE(set("Held/first", 1));
        EXPECT_FALSE(updateSettingsFile([](QSettings& s) { s.remove("Seed/gone"); }));
        {
            QSettings held(settingsFilePath(), QSettings::IniFormat);
            EXPECT_EQ(held.value("Held/first").toInt(), 1);
            EXPECT_FALSE(held.contains("Seed/gone"));
            EXPECT_EQ(held.value("Seed/keep").toInt(), 1);
        }
        spoiled.reset();
        EXPECT_EQ(testutil::readFile(path), seed);
        // Another process's change meanwhile.
        QSettings(path, QSettings::IniFormat).setValue("Other/key", 5);

        // This write lands both held changes together with the new one, merged with the file as it
        // is now. Other/key keeps 5, Seed/keep stays, and Seed/gone is removed.
        EXPECT_TRUE(set("Held/second", 2)) << log.join("").toStdString();
        EXPECT_EQ(settingsFilePath().toStdString(), path.toStdString());
        EXPECT_EQ(fileHas("Held/first").toInt(), 1);
        EXPECT_EQ(fileHas("Held/second").toInt(), 2);
        EXPECT_EQ(fileHas("Other/key").toInt(), 5);
        EXPECT_EQ(fileHas("Seed/keep").toInt(), 1);
        EXPECT_FALSE(fileHas("Seed/gone").isValid());

        // The same failure again: held and landed again, said no more.
        ASSERT_TRUE(spoil());
        EXPECT_FALSE(set("Held/third", 3));
        spoiled.reset();
        EXPECT_TRUE(set("Held/fourth", 4));
        EXPECT_EQ(fileHas("Held/third").toInt(), 3);
        EXPECT_EQ(fileHas("Held/fourth").toInt(), 4);
        EXPECT_EQ(fileHas("Held/first").toInt(), 1);

        const QString said = "Settings cannot be saved: " + path + "\n" + row.reason
                             + "\nChanged settings and \"Don't show again\" choices are kept in memory and saved with "
                               "the next settings change that gets through; those still unsaved when the program "
                               "ends are lost.";
        // Rows that failed after the start raise the notice exactly once. The held-from-start row
        // raises none, because its notice came from the start.
        EXPECT_EQ(notices.join('\n').toStdString(), row.heldFromStart ? std::string() : said.toStdString());
        // Each failed write tried the file once.
        EXPECT_EQ(log.filter("updateSettingsFile: cannot write " + path + ": " + row.reason).size(), 3)
            << log.join("").toStdString();
    }
}

// Two windows (two records, as two processes hold them) opened on the same
// settings: a write sets only the options its session changed since it read
// or last wrote them, and those the file lacks; every other key keeps what
// the file holds then, the other window's change and a later one of another
// process included. An option both changed ends as the last write set it.
TEST_F(Settings, AWriteSetsOnlyTheOptionsItsSessionChanged)
{
    // The file holds one value for every option the two records touch, so each record reads the
    // same starting values.
    writeKeys({{"CurrentVersion", "3.16.2"}, {"Misc/ZoomWithCtrl", false}, {"SavingResult/JpegQuality", 80},
               {"Performance/CoreCount", 1}, {"Misc/Language", "en"}, {"Installer/Language", "1033"}});
    auto a = make();
    auto b = make();
    // Window A: "Require Ctrl key..." on and another language, Ok.
    a->misc.zoomWithCtrl = true;
    a->misc.language = "de";
    // Window A writes first, so its two changes are in the file before window B writes.
    a->writeSettings();
    EXPECT_TRUE(fileValue("Misc/ZoomWithCtrl").toBool());

    // Window B changed one other option, and closes.
    b->savingResultJpegQuality = 90;
    // B changed only the JPEG quality, so its write keeps A's zoom setting and language, with the
    // installer code for "de", 1031. The stored core count of 1 also stays.
    b->writeSettings();
    EXPECT_TRUE(fileValue("Misc/ZoomWithCtrl").toBool()) << "window A's change is kept";
    EXPECT_EQ(fileValue("Misc/Language").toString(), "de");
    EXPECT_EQ(fileValue("Installer/Language").toInt(), 1031);
    EXPECT_EQ(fileValue("SavingResult/JpegQuality").toInt(), 90);
    EXPECT_EQ(fileValue("Performance/CoreCount").toInt(), 1);
    // What the file lacked is there now.
    const QStringList keys = fileKeys();
    // Every key B holds in storedValues is in the file after B's write, including keys the file
    // lacked before.
    for (const QString& key : b->storedValues().keys())
        EXPECT_TRUE(keys.contains(key)) << key.toStdString();

    // Against what B last wrote: another process's later change stays,
    // unless B changed that option too.
    writeKeys({{"SavingResult/JpegQuality", 75}, {"SavingResult/Dpi", 150}});
    b->savingResultDpi = 600;
    b->writeSettings();
    EXPECT_EQ(fileValue("SavingResult/JpegQuality").toInt(), 75);
    EXPECT_EQ(fileValue("SavingResult/Dpi").toInt(), 600);
    EXPECT_TRUE(fileValue("Misc/ZoomWithCtrl").toBool());
}

namespace {

// ended is true only when the pipe reached end of file before the limit. status is whatever
// waitpid gives, and said holds every byte the child wrote.
struct childAnswer_t {
    bool ended = false; // within the limit
    int status = -1;
    QByteArray said;
};

// Runs body in a child process as user (setuid when it is not this one) and
// gives what it said; a child still running after limitMs is killed, so the
// test fails there instead of hanging.
childAnswer_t inChild(uid_t user, int limitMs, const std::function<QByteArray()>& body)
{
    childAnswer_t answer;
    int pipeFds[2];
    // O_CLOEXEC keeps the pipe from leaking into anything the child might exec.
    if (::pipe2(pipeFds, O_CLOEXEC) != 0)
        return answer;
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(pipeFds[0]);
        // Supplementary groups and the gid are dropped before the uid, because after setuid a
        // non-root process can no longer change its groups. A failure here exits with 2.
        if (user != ::geteuid() && (::setgroups(0, nullptr) != 0 || ::setgid(user) != 0 || ::setuid(user) != 0))
            ::_exit(2);
        const QByteArray said = body();
        // The child writes everything at once and exits 3 on a short write. _exit skips the atexit
        // handlers and static destructors copied from the parent.
        const bool sent = ::write(pipeFds[1], said.constData(), size_t(said.size())) == ssize_t(said.size());
        ::_exit(sent ? 0 : 3);
    }
    ::close(pipeFds[1]);
    // fork failed: the answer is returned with ended still false.
    if (pid < 0) {
        ::close(pipeFds[0]);
        return answer;
    }
    // Each poll waits only for the time left until the deadline. An interrupted poll or read is
    // retried, a timeout or error ends the loop, and a read of 0 bytes marks a normal end.
    QDeadlineTimer deadline(limitMs);
    for (;;) {
        pollfd p{pipeFds[0], POLLIN, 0};
        const int ready = ::poll(&p, 1, int(qMax<qint64>(0, deadline.remainingTime())));
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready <= 0)
            break;
        char buffer[4096];
        const ssize_t n = ::read(pipeFds[0], buffer, sizeof(buffer));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            answer.ended = n == 0;
            break;
        }
        answer.said.append(buffer, int(n));
    }
    ::close(pipeFds[0]);
    // A child that did not finish in time is killed before being reaped, so waitpid cannot block.
    if (!answer.ended)
        ::kill(pid, SIGKILL);
    ::waitpid(pid, &answer.status, 0);
    return answer;
}

} // namespace

// settings.cfg cannot be read at start (mode 000, or a FIFO in its place),
// and is made readable (the stored file back) while the window is open: the
// start says so (the reason on a line of its own) and never waits on the
// file, the program runs with its defaults, and its close keeps every value
// stored there; only the option the session changed, and the keys the file
// lacks, are written.
TEST_F(Settings, TheCloseAfterAnUnreadableStartKeepsStoredValues)
{
    // Run as another user when root, who reads a file of mode 000.
    const uid_t user = ::geteuid() == 0 ? 65534 : ::geteuid();
    const testutil::searchableHome home("brivalo-unread-XXXXXX");
    ASSERT_TRUE(home.isValid());
    const QString path = settingsFilePath();
    // The settings path must lie under home, so that changing owners and modes below it touches
    // only this test's files.
    ASSERT_TRUE(path.startsWith(home.path())) << path.toStdString();
    useMachine(machine(8, 1920, false));
    const QByteArray stored = "[General]\nCurrentVersion=3.16.2\n\n[GenerateHDR]\nMethod=2\nNoiseFilterStrength=5\n\n"
                              "[Performance]\nCoreCount=3\n\n[SavingResult]\nJpegQuality=77\n";
    const struct {
        const char* what;
        std::function<bool()> spoil;
        std::function<bool()> mend; // run by the child
        QString reason;
    } rows[] = {
        {"mode 000", [&]() { return ::chmod(QFile::encodeName(path).constData(), 0) == 0; },
         [&]() { return ::chmod(QFile::encodeName(path).constData(), 0644) == 0; },
         QString::fromLocal8Bit(strerror(EACCES))},
        {"a FIFO in its place",
         [&]() { return QFile::remove(path) && ::mkfifo(QFile::encodeName(path).constData(), 0644) == 0; },
         [&]() { return QFile::remove(path) && testutil::writeFile(path, stored); }, "a FIFO, not a regular file"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        ASSERT_TRUE(testutil::writeFile(path, stored));
        // The whole home the user's.
        for (QString p = path; p.startsWith(home.path()); p = QFileInfo(p).path())
            ASSERT_EQ(::lchown(QFile::encodeName(p).constData(), user, user), 0) << p.toStdString();
        ASSERT_TRUE(row.spoil());
        // The owner is set again because the FIFO case replaces the file with a new node.
        ASSERT_EQ(::lchown(QFile::encodeName(path).constData(), user, user), 0);
        // The child starts a record, notes its running core count and JPEG quality (the probe's 8
        // threads and the default 100) and the notice. It then mends the file, changes only the
        // Dpi, and writes.
        const childAnswer_t answer = inChild(user, 60000, [&]() {
            programOptionsSettings o(QRect(0, 0, 800, 570), 0);
            const QByteArray running = QByteArray::number(o.performanceCoreCount) + " "
                                       + QByteArray::number(o.savingResultJpegQuality) + "\n";
            const QString notice = unusableSettingsNotice();
            if (!row.mend())
                return QByteArray("not mended");
            // The session's one change, then the close's write.
            o.savingResultDpi = 600;
            o.writeSettings();
            return running + notice.toUtf8();
        });
        // A start that blocked opening the FIFO would run past the 60-second limit and be killed,
        // leaving ended false.
        ASSERT_TRUE(answer.ended) << "the start waited on settings.cfg";
        ASSERT_TRUE(WIFEXITED(answer.status) && WEXITSTATUS(answer.status) == 0) << answer.status;
        EXPECT_EQ(answer.said.toStdString(),
                  ("8 100\nSettings cannot be read or saved: " + path + "\n" + row.reason
                   + "\nThe program runs with its default settings. Settings changed in this session and \"Don't show "
                     "again\" choices are kept in memory and saved with the next settings change that gets through; "
                     "every other setting keeps the value stored there. Those still unsaved when the program ends are "
                     "lost.")
                      .toStdString());
        // The parent reads the mended file: every stored value survived the child's write, its one
        // change is there, and the language key the file lacked was added as "en".
        QSettings s(path, QSettings::IniFormat);
        EXPECT_EQ(s.value("Performance/CoreCount").toInt(), 3);
        EXPECT_EQ(s.value("SavingResult/JpegQuality").toInt(), 77);
        EXPECT_EQ(s.value("GenerateHDR/Method").toInt(), 2);
        EXPECT_EQ(s.value("GenerateHDR/NoiseFilterStrength").toInt(), 5);
        EXPECT_EQ(s.value("SavingResult/Dpi").toInt(), 600);
        EXPECT_EQ(s.value("Misc/Language").toString(), "en") << "a key the file lacked";
        QFile::remove(path);
    }
}
