// "Load tone mapping settings...", "Save tone mapping settings..." and
// "Default settings": dialogs, project files, history texts, failures and
// the effects switched back on.
#include "presets/ui/presetlibrary_fixture.h"

#include <QAction>
#include <QPushButton>

#include "panels/tonepanels.h"
#include "presets/settingsfile.h"

// The fixture adds the built-in presets and a separate temporary folder holding look.bvsx with
// compression 0.6, outside the presets library.
class SettingsCommandsTest : public PresetLibraryTest {
protected:
    void SetUp() override
    {
        PresetLibraryTest::SetUp();
        writeBuiltIns();
        // An invalid temporary dir would give an empty path, and every file below would land in
        // the wrong place.
        ASSERT_TRUE(looks.isValid());
        writePreset(looks.path() + "/look.bvsx", 0.6);
    }

    // The base layer's compression marks which file, if any, was loaded, since each written file
    // has its own value.
    double layerCompression() const { return window->project->layerSettings[0].compression; }

    // Only the history entries from the recorded calls are kept, so each test compares the exact
    // history texts.
    QStringList history() const { return calls.filter("doAddToHistory"); }

    // These are the visibility buttons of the saturation, color adjust and vignette panels. Tests
    // switch them off and expect a settings load to switch them back on.
    QList<QPushButton*> eyes() const
    {
        return {window->saturationPanel->visibilityButton, window->colorAdjustPanel->visibilityButton,
                window->vignettePanel->visibilityButton};
    }

    QTemporaryDir looks;
};

TEST_F(SettingsCommandsTest, LoadThroughTheDialog)
{
    mainWindow* w = makeWindow();
    for (QPushButton* eye : eyes())
        eye->setChecked(false);
    options->openSaveDialogs.openSaveSettings_LastDir = looks.path();
    // The queued answer is consumed by the next file dialog. With no answer queued, the dialog
    // counts as cancelled.
    fileAnswers.push_back({looks.path() + "/look.bvsx"});
    calls.clear();
    w->loadSettingsAct->trigger();
    ASSERT_EQ(fileRequests.size(), 1u);
    EXPECT_EQ(fileRequests[0].mode, 1);
    EXPECT_EQ(fileRequests[0].title, "Load tone mapping settings");
    EXPECT_EQ(fileRequests[0].filter, "Brivalo settings and projects (*.bvsx; *.bvpx)");
    EXPECT_EQ(fileRequests[0].start, looks.path());
    EXPECT_NEAR(layerCompression(), 0.6, 1e-6);
    // The history text carries only the file name, not its folder.
    EXPECT_EQ(history(), QStringList({"doAddToHistory(Settings: look.bvsx,-1,0,0)"}));
    EXPECT_EQ(options->openSaveDialogs.openSaveSettings_LastDir, looks.path());
    // The three effects are on again, without a render of their own.
    for (QPushButton* eye : eyes())
        EXPECT_TRUE(eye->isChecked());
    EXPECT_TRUE(calls.filter("doToneMapping(null,0,1").isEmpty());

    // Cancelled: nothing.
    calls.clear();
    // No answer is queued, so the dialog is cancelled. No layer change happens and no history
    // entry is added.
    w->loadSettingsSlot();
    EXPECT_TRUE(calls.filter("doAddToHistory").isEmpty());

    // The default file chosen in the dialog counts as the default settings.
    fileAnswers.push_back({options->misc.defaultToneMappingSettings});
    calls.clear();
    w->loadSettingsSlot();
    EXPECT_EQ(history(), QStringList({"doAddToHistory(Default settings,-1,0,0)"}));
    EXPECT_TRUE(boxes.empty());
}

TEST_F(SettingsCommandsTest, FailuresStillAddTheHistoryEntry)
{
    mainWindow* w = makeWindow();
    // A settings file declaring version 3.0 is rejected with the wrong-version box, not the
    // general load error.
    ASSERT_TRUE(testutil::writeFile(looks.path() + "/old.bvsx", "<Brivalosettings SettingsFileVersion=\"3.0\"/>"));
    ASSERT_TRUE(testutil::writeFile(looks.path() + "/LOOK.BVPX", "not a project"));
    const struct {
        QString file;
        QString box;
    } cases[] = {
        {looks.path() + "/old.bvsx", "Error! Wrong version of the settings file."},
        {looks.path() + "/gone.bvsx",
         "Error while loading the settings file.<br><br>" + QDir::toNativeSeparators(looks.path() + "/gone.bvsx")},
        {looks.path() + "/LOOK.BVPX",
         "Error while loading the settings file.<br><br>" + QDir::toNativeSeparators(looks.path() + "/LOOK.BVPX")},
    };
    // Each failing case needs an error box, an unchanged base-layer compression, the "Settings:
    // <name>" history entry anyway, and all three effects switched back on.
    for (const auto& c : cases) {
        for (QPushButton* eye : eyes())
            eye->setChecked(false);
        boxes.clear();
        calls.clear();
        const double before = layerCompression();
        fileAnswers.push_back({c.file});
        w->loadSettingsSlot();
        ASSERT_FALSE(boxes.empty()) << c.file.toStdString();
        EXPECT_EQ(boxes.back().text, c.box);
        EXPECT_EQ(boxes.back().type, styledMessageBox::Error);
        EXPECT_EQ(layerCompression(), before);
        EXPECT_EQ(history(), QStringList({"doAddToHistory(Settings: " + getFileName(c.file) + ",-1,0,0)"}));
        for (QPushButton* eye : eyes())
            EXPECT_TRUE(eye->isChecked());
    }
    // The capital ".BVPX" went the project road: the project reader spoke first.
    EXPECT_EQ(boxes.size(), 2u);
    EXPECT_EQ(boxes.front().text, "Unsupported project version.");
}

TEST_F(SettingsCommandsTest, LoadByNameRecordsOnlyDefaultAndLastUsed)
{
    mainWindow* w = makeWindow();
    const struct {
        QString file;
        QStringList history;
    } cases[] = {
        {options->misc.defaultToneMappingSettings, {"doAddToHistory(Default settings,-1,0,0)"}},
        {presets + "/___last.bvsx", {"doAddToHistory(Preset: last used,-1,0,0)"}},
        {looks.path() + "/look.bvsx", {}},
    };
    for (const auto& c : cases) {
        calls.clear();
        // Loading by name needs no dialog (fileRequests stays empty). Only the default file and
        // ___last.bvsx add history entries; look.bvsx loads silently and leaves compression 0.6 as
        // the last load.
        w->loadSettingsSlot(c.file, true);
        EXPECT_EQ(history(), c.history) << c.file.toStdString();
    }
    EXPECT_NEAR(layerCompression(), 0.6, 1e-6);
    EXPECT_TRUE(fileRequests.empty());
}

TEST_F(SettingsCommandsTest, SaveNames)
{
    mainWindow* w = makeWindow();
    w->project->layerSettings[0].compression = 1.3;
    const struct {
        const char* chosen;
        const char* written;
    } cases[] = {{"look", "look.bvsx"}, {"look.BVSX", "look.BVSX"}, {"look.txt", "look.txt.bvsx"}};
    for (const auto& c : cases) {
        fileAnswers.push_back({looks.path() + "/" + c.chosen});
        w->saveSettingsAct->trigger();
        tmSettings_t read;
        // readSettingsFile returns 0 on success, and compression 1.3 shows that the window's layer
        // settings were written.
        ASSERT_EQ(readSettingsFile(looks.path() + "/" + c.written, &read, true), 0) << c.written;
        EXPECT_NEAR(read.compression, 1.3, 1e-6);
    }
    ASSERT_EQ(fileRequests.size(), 3u);
    EXPECT_EQ(fileRequests[0].mode, 2);
    EXPECT_EQ(fileRequests[0].title, "Save tone mapping settings");
    EXPECT_EQ(fileRequests[0].filter, "Brivalo settings (*.bvsx)");
    EXPECT_EQ(options->openSaveDialogs.openSaveSettings_LastDir, looks.path());
    EXPECT_TRUE(boxes.empty());

    // The longest name the file system takes saves; one byte more fails.
    fileAnswers.push_back({looks.path() + "/" + QString(250, 'q') + ".bvsx"});
    w->saveSettingsSlot();
    EXPECT_TRUE(boxes.empty());
    EXPECT_TRUE(QFile::exists(looks.path() + "/" + QString(250, 'q') + ".bvsx"));
    const QString tooLong = looks.path() + "/" + QString(251, 'q') + ".bvsx";
    fileAnswers.push_back({tooLong});
    w->saveSettingsSlot();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, "Cannot write file: " + QDir::toNativeSeparators(tooLong) + ": File name too long.");
}

TEST_F(SettingsCommandsTest, DialogsStartInThePresetsFolderWhenTheLastFolderIsGone)
{
    mainWindow* w = makeWindow();
    // The stored last folder does not exist, so both dialogs (cancelled, with no answers queued)
    // must start in the user's presets folder.
    options->openSaveDialogs.openSaveSettings_LastDir = looks.path() + "/deleted";
    w->loadSettingsSlot();
    w->saveSettingsSlot();
    ASSERT_EQ(fileRequests.size(), 2u);
    EXPECT_EQ(fileRequests[0].start, user.path() + "/presets");
    EXPECT_EQ(fileRequests[1].start, user.path() + "/presets");
}

TEST_F(SettingsCommandsTest, DefaultSettings)
{
    // The option is set before makeWindow, so the window starts with mine.bvsx (compression 0.9)
    // as its default file.
    writePreset(looks.path() + "/mine.bvsx", 0.9);
    options->misc.defaultToneMappingSettings = looks.path() + "/mine.bvsx";
    mainWindow* w = makeWindow();
    // Compression 2.0 differs from both the 0.9 and 1.4 results, so each load below can be seen.
    w->project->layerSettings[0].compression = 2.0;
    calls.clear();
    w->defaultSettingsAct->trigger();
    EXPECT_NEAR(layerCompression(), 0.9, 1e-6);
    EXPECT_EQ(history(), QStringList({"doAddToHistory(Default settings,-1,0,0)"}));
    EXPECT_TRUE(calls.contains("presetItemChanged(-1,1)"));

    // A default file that is gone: the built-in one, stored in the setting.
    QFile::remove(looks.path() + "/mine.bvsx");
    calls.clear();
    w->defaultSettingsSlot();
    EXPECT_EQ(options->misc.defaultToneMappingSettings, builtInDefaultPresetFile());
    EXPECT_NEAR(layerCompression(), 1.4, 1e-6);
    EXPECT_EQ(history(), QStringList({"doAddToHistory(Default settings,-1,0,0)"}));
    EXPECT_TRUE(boxes.empty());
}
