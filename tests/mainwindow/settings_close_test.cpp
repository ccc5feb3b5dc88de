// The window's close writes the options its session changed, never those
// another window or process changed while it was open.
#include "mainwindow/window_fixture.h"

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
