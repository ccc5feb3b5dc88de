// The window's close writes the options its session changed, never those
// another window or process changed while it was open.
#include "mainwindow/window_fixture.h"

#include "common/test_util.h"

#include <QDir>
#include <QFileInfo>
#include <QSettings>
#include <QStringList>

#include <utility>
#include <vector>

// Window B is open while another one (its Ok in the program options, here
// written as that process writes it) changes options, among them the panel
// states the close stores; B is closed having changed one option: that one
// lands, with the window keys, and every option the other changed keeps its
// value.
TEST_F(MainWindowTest, TheCloseKeepsOptionsAnotherWindowChanged)
{
    mainWindow* w = makeWindow();
    w->show();
    const std::vector<std::pair<QString, QVariant>> theirs = {
        {"Misc/ZoomWithCtrl", true},
        {"Performance/CoreCount", 1},
        {"SavingResult/JpegQuality", 77},
        {"GenerateHDR/Method", 2},
        {"Misc/PresetThumbSize", 200},
        {"Misc/PresetFilter/Option", 2},
        {"Misc/MaskPaintingIntelligent", false},
        {"Misc/MaskPaintingIntelligentThreshold", 9},
        {"Misc/LutSearches", QStringList{"warm", "film"}},
        {"Misc/Healing/Size", 44},
        {"Misc/ShowCropGuidelines", false},
    };
    ASSERT_TRUE(updateSettingsFile([&theirs](QSettings& s) {
        for (const auto& kv : theirs)
            s.setValue(kv.first, kv.second);
    }));
    options->savingResultDpi = 600;

    EXPECT_TRUE(w->close());
    QSettings s(settingsFilePath(), QSettings::IniFormat);
    for (const auto& kv : theirs)
        EXPECT_EQ(s.value(kv.first).toString(), QVariant(kv.second).toString()) << kv.first.toStdString();
    EXPECT_EQ(s.value("Misc/LutSearches").toStringList(), (QStringList{"warm", "film"}));
    EXPECT_EQ(s.value("SavingResult/Dpi").toInt(), 600);
    EXPECT_TRUE(s.contains("WindowGeometry"));
    // Keys the file lacked are written.
    EXPECT_TRUE(s.contains("LoadRAW/ColorSpace"));
}

// The window starts while settings.cfg cannot be read (a folder in its
// place), so it runs on the defaults; the stored file is back before the
// close. The close keeps every value stored there, the window's layout
// too, writes the option the session changed and fills in what is missing.
TEST_F(MainWindowTest, TheCloseAfterAnUnreadableStartKeepsStoredValues)
{
    const QString path = settingsFilePath();
    ASSERT_TRUE(QDir().mkpath(QFileInfo(path).path()));
    QFile::remove(path);
    ASSERT_TRUE(QDir().mkdir(path));
    options = std::make_unique<programOptionsSettings>(QRect(0, 0, 800, 600), 0);
    options->activeScale = 2;
    options->scaleDPI = interfaceScaleFactor(2, options->logicalDpi);
    options->pixelRatio = 1.0;
    globalOptions = options.get();
    EXPECT_EQ(options->savingResultJpegQuality, 100);
    mainWindow* w = makeWindow();
    w->show();

    ASSERT_TRUE(QDir().rmdir(path));
    const QByteArray stored = "[General]\nCurrentVersion=0.0.1\nWindowGeometry=@Rect(31 42 640 480)\n"
                              "WindowMaximized=false\n\n[GenerateHDR]\nMethod=2\nNoiseFilterStrength=5\n\n"
                              "[Performance]\nCoreCount=3\n\n[SavingResult]\nJpegQuality=77\n";
    ASSERT_TRUE(testutil::writeFile(path, stored));
    options->savingResultDpi = 600;

    EXPECT_TRUE(w->close());
    QSettings s(path, QSettings::IniFormat);
    EXPECT_EQ(s.value("Performance/CoreCount").toInt(), 3);
    EXPECT_EQ(s.value("SavingResult/JpegQuality").toInt(), 77);
    EXPECT_EQ(s.value("GenerateHDR/Method").toInt(), 2);
    EXPECT_EQ(s.value("GenerateHDR/NoiseFilterStrength").toInt(), 5);
    EXPECT_EQ(s.value("CurrentVersion").toString(), "0.0.1");
    EXPECT_EQ(s.value("WindowGeometry").toRect(), QRect(31, 42, 640, 480));
    EXPECT_FALSE(s.value("WindowMaximized").toBool());
    EXPECT_EQ(s.value("SavingResult/Dpi").toInt(), 600);
    // What the file lacked is written.
    EXPECT_TRUE(s.contains("LoadRAW/ColorSpace"));
    EXPECT_TRUE(s.contains("WindowState"));
    QFile::remove(path);
}
