// What a run writes: names of results for presets and series, the project
// formats, no tone mapping, HDR inputs with project formats, and skipping
// tasks whose results exist.
#include "batch/batch_fixture.h"

#include <QComboBox>
#include <QFile>

#include "common/watched_pipe.h"
#include "formats/imagesaver.h"
#include "formats/rgbe.h"

namespace {

class BatchOutputsTest : public BatchTest {
protected:
    void SetUp() override
    {
        BatchTest::SetUp();
        options->userFolder = files.filePath("user");
        for (const char* name : {"Natural", "Vivid", "A", "G/B"}) {
            const QString path = options->userFolder + "/presets/" + name + ".bvsx";
            QDir().mkpath(QFileInfo(path).absolutePath());
            ASSERT_TRUE(QFile::copy(builtInDefaultPresetFile(), path));
        }
    }

    static void touch(const QString& path)
    {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("x");
    }
    QStringList outFiles() const { return QDir(out).entryList(QDir::Files, QDir::Name); }

    // A Radiance image of a soft gradient.
    QString radiance(const QString& name)
    {
        const int w = 320, h = 240;
        std::vector<float> rgb(size_t(w) * h * 3);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                for (int c = 0; c < 3; ++c)
                    rgb[(size_t(y) * w + x) * 3 + c] = float(0.01 + 4.0 * x / w + 0.5 * y / h + 0.1 * c);
        const QString path = files.filePath(name);
        imageSaver saver;
        EXPECT_EQ(saveRadianceRGBE(&saver, path, nullptr, w, h, rgb.data(), 0.0, 5.0, false, nullptr), 1);
        return path;
    }

    static QString series(int use)
    {
        return QStringLiteral("UsePreset=\"%1\"").arg(use);
    }
};

TEST_F(BatchOutputsTest, SeriesNamesTakeTheCounterBeforeThePresetPart)
{
    const QStringList photos = bracketOf(files.filePath("in"), "p");
    touch(out + "/sunset-Natural.jpg");
    const QString list = writeList({{"sunset", photos, series(2), {"Natural", "Vivid"}},
                                    {"beach", photos, series(2), {"A", "G/B"}},
                                    {"dusk", photos, series(2), {}}},
                                   out);
    runList(list);
    EXPECT_EQ(outFiles(), QStringList({"beach-A.jpg", "beach-G_B.jpg", "dusk-default.jpg", "sunset-Natural.jpg",
                                       "sunset-Vivid.jpg", "sunset_1-Natural.jpg"}));
    EXPECT_GE(logAt("Tasks: 3, completed: 3, failed: 0, skipped: 0, not run: 0"), 0) << logTexts().join("\n").toStdString();
    EXPECT_EQ(QImage(out + "/sunset_1-Natural.jpg").size(), QSize(640, 480));
}

// A preset that is gone never lends its name to another look: gone before
// the list is loaded, the list says so and runs what it shows; gone between
// loading and the run, a series entry fails its task and a single preset
// gives the defaults with the failure line.
TEST_F(BatchOutputsTest, LostPresetsAreNeverRunUnderTheirNames)
{
    const QStringList photos = bracketOf(files.filePath("in"), "p");
    const QString list = writeList({{"walk", photos, series(2), {"Natural", "MyLook", "Vivid", "A"}},
                                    {"lost", photos, "UsePreset=\"1\" PresetName=\"MyLook\""},
                                    {"gone", photos, "UsePreset=\"1\" PresetName=\"A\""}},
                                   out);
    dlg->show();
    boxes.clear();
    dlg->loadList(list);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].type, styledMessageBox::Warning);
    EXPECT_EQ(boxes[0].text,
              "Could not find all presets defined for the following tasks:<ul><li>walk</li><li>lost</li></ul>");
    ASSERT_EQ(dlg->taskItems.size(), 3);
    EXPECT_EQ(dlg->taskItems[0]->settings.presetSeries, QStringList({"Natural", "Vivid", "A"}));
    EXPECT_EQ(dlg->taskItems[1]->settings.presetName, "default *");

    const QString vivid = options->userFolder + "/presets/Vivid.bvsx";
    const QString a = options->userFolder + "/presets/A.bvsx";
    ASSERT_TRUE(QFile::remove(vivid) && QFile::remove(a));
    runLoaded();
    const QStringList t = logTexts();
    EXPECT_EQ(outFiles(), QStringList({"gone.jpg", "lost.jpg", "walk-Natural.jpg"})) << t.join("\n").toStdString();

    int at = logAt("New task #1/3: walk");
    at = logAt("Loading settings: " + absoluteNativePath(vivid), at);
    ASSERT_GE(at, 0) << t.join("\n").toStdString();
    EXPECT_EQ(t.value(at + 1), "Task ended with error");
    EXPECT_EQ(dlg->logLines.value(at + 1).first, 4);
    // No success line before the next task.
    EXPECT_GT(logAt("Task completed successfully", at), logAt("New task #2/3: lost", at));

    at = logAt("New task #2/3: lost");
    EXPECT_GE(logAt("Loading settings: " + absoluteNativePath(builtInDefaultPresetFile()), at), 0);

    at = logAt("New task #3/3: gone");
    at = logAt("Loading settings: " + absoluteNativePath(a), at);
    ASSERT_GE(at, 0) << t.join("\n").toStdString();
    EXPECT_EQ(t.value(at + 1), "Failed to load tone mapping settings file, using defaults...");
    EXPECT_EQ(dlg->logLines.value(at + 1).first, 4);
    EXPECT_GE(logAt("Task completed successfully", at), 0);
    EXPECT_GE(logAt("Tasks: 3, completed: 2, failed: 1, skipped: 0, not run: 0<br>Failed: walk"), 0)
        << t.join("\n").toStdString();
}

// A preset that exists but cannot be read (a pipe or a folder in its place
// too) never lends its name to another look either: the load names it with
// the reason and keeps it; the run fails a series at that entry with the file
// and the reason, and a single preset gives the defaults with the reason and
// the failure line. The pipe is never opened. A newer version is read.
TEST_F(BatchOutputsTest, UnreadablePresetsAreNeverRunUnderTheirNames)
{
    const QStringList photos = bracketOf(files.filePath("in"), "p");
    const QString presets = options->userFolder + "/presets/";
    const QString empty = presets + "Empty.bvsx";
    const QString broken = presets + "Broken.bvsx";
    {
        QFile e(empty);
        ASSERT_TRUE(e.open(QIODevice::WriteOnly));
        QFile b(broken);
        ASSERT_TRUE(b.open(QIODevice::WriteOnly));
        b.write("<Brivalosettings SettingsFileVersion=\"4.4\"><GlobalOp");
        QFile in(builtInDefaultPresetFile());
        ASSERT_TRUE(in.open(QIODevice::ReadOnly));
        QByteArray newer = in.readAll();
        const int at = newer.indexOf("SettingsFileVersion=\"");
        ASSERT_GE(at, 0);
        newer.replace(at, int(strlen("SettingsFileVersion=\"4.4\"")), "SettingsFileVersion=\"9.9\"");
        QFile n(presets + "Newer.bvsx");
        ASSERT_TRUE(n.open(QIODevice::WriteOnly));
        n.write(newer);
    }
    testutil::watchedPipe pipe(presets + "Pipe.bvsx");
    ASSERT_TRUE(pipe.made());
    const QString folder = presets + "Folder.bvsx";
    ASSERT_TRUE(QDir().mkpath(folder));
    const QString list = writeList({{"walk", photos, series(2), {"Natural", "Empty", "Vivid"}},
                                    {"single", photos, "UsePreset=\"1\" PresetName=\"Broken\""},
                                    {"newer", photos, series(2), {"Newer"}},
                                    {"piped", photos, series(2), {"Natural", "Pipe", "Vivid"}},
                                    {"foldered", photos, "UsePreset=\"1\" PresetName=\"Folder\""}},
                                   out);
    dlg->show();
    boxes.clear();
    dlg->loadList(list);
    const QString cannot = "Cannot load the settings file: ";
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_TRUE(boxes[0].text.startsWith(
        "Could not find all presets defined for the following tasks:<ul><li>walk</li><li>single</li>"
        "<li>piped</li><li>foldered</li></ul><br><br>" +
        cannot + absoluteNativePath(empty) + ": empty file<br>" + cannot + absoluteNativePath(broken) +
        ": not well-formed XML"))
        << boxes[0].text.toStdString();
    EXPECT_TRUE(boxes[0].text.endsWith("<br>" + cannot + absoluteNativePath(pipe.path()) + ": not a regular file<br>" +
                                       cannot + absoluteNativePath(folder) + ": not a regular file"))
        << boxes[0].text.toStdString();
    ASSERT_EQ(dlg->taskItems.size(), 5);
    EXPECT_EQ(dlg->taskItems[0]->settings.presetSeries, QStringList({"Natural", "Empty", "Vivid"}));
    EXPECT_EQ(dlg->taskItems[1]->settings.presetName, "Broken");
    EXPECT_EQ(dlg->taskItems[3]->settings.presetSeries, QStringList({"Natural", "Pipe", "Vivid"}));
    EXPECT_EQ(dlg->taskItems[4]->settings.presetName, "Folder");

    runLoaded();
    const QStringList t = logTexts();
    EXPECT_EQ(outFiles(), QStringList({"foldered.jpg", "newer-Newer.jpg", "piped-Natural.jpg", "single.jpg",
                                       "walk-Natural.jpg"}))
        << t.join("\n").toStdString();
    EXPECT_EQ(pipe.readersSeen(), 0);

    int at = logAt("New task #1/5: walk");
    at = logAt("Loading settings: " + absoluteNativePath(empty), at);
    ASSERT_GE(at, 0) << t.join("\n").toStdString();
    EXPECT_EQ(t.value(at + 1), cannot + absoluteNativePath(empty) + ": empty file");
    EXPECT_EQ(dlg->logLines.value(at + 1).first, 4);
    EXPECT_EQ(t.value(at + 2), "Task ended with error");
    EXPECT_EQ(dlg->logLines.value(at + 2).first, 4);
    EXPECT_GT(logAt("Task completed successfully", at), logAt("New task #2/5: single", at));

    at = logAt("New task #2/5: single");
    at = logAt("Loading settings: " + absoluteNativePath(broken), at);
    ASSERT_GE(at, 0) << t.join("\n").toStdString();
    EXPECT_TRUE(t.value(at + 1).startsWith(cannot + absoluteNativePath(broken) + ": not well-formed XML"))
        << t.value(at + 1).toStdString();
    EXPECT_EQ(dlg->logLines.value(at + 1).first, 4);
    EXPECT_EQ(t.value(at + 2), "Failed to load tone mapping settings file, using defaults...");
    EXPECT_LT(logAt("Task completed successfully", at), logAt("New task #3/5: newer", at));

    at = logAt("New task #4/5: piped");
    ASSERT_GE(at, 0) << t.join("\n").toStdString();
    at = logAt("Loading settings: " + absoluteNativePath(pipe.path()), at);
    ASSERT_GE(at, 0) << t.join("\n").toStdString();
    EXPECT_EQ(t.value(at + 1), cannot + absoluteNativePath(pipe.path()) + ": not a regular file");
    EXPECT_EQ(dlg->logLines.value(at + 1).first, 4);
    EXPECT_EQ(t.value(at + 2), "Task ended with error");
    EXPECT_GT(logAt("Task completed successfully", at), logAt("New task #5/5: foldered", at));

    at = logAt("New task #5/5: foldered");
    ASSERT_GE(at, 0) << t.join("\n").toStdString();
    at = logAt("Loading settings: " + absoluteNativePath(folder), at);
    ASSERT_GE(at, 0) << t.join("\n").toStdString();
    EXPECT_EQ(t.value(at + 1), cannot + absoluteNativePath(folder) + ": not a regular file");
    EXPECT_EQ(dlg->logLines.value(at + 1).first, 4);
    EXPECT_EQ(t.value(at + 2), "Failed to load tone mapping settings file, using defaults...");
    EXPECT_GE(logAt("Task completed successfully", at), 0);
    EXPECT_GE(logAt("Tasks: 5, completed: 3, failed: 2, skipped: 0, not run: 0<br>Failed: walk, piped"), 0)
        << t.join("\n").toStdString();
}

// A task whose preset cannot be read while the user's default preset cannot
// be read either runs on the built-in default, as a task without a preset
// does, and the log says why the default was not loaded; never on the
// previous task's look. The pipe is never opened.
TEST_F(BatchOutputsTest, UnreadableDefaultPresetGivesTheBuiltInDefault)
{
    const QStringList photos = bracketOf(files.filePath("in"), "p");
    const QString presets = options->userFolder + "/presets/";
    {
        QFile in(builtInDefaultPresetFile());
        ASSERT_TRUE(in.open(QIODevice::ReadOnly));
        QByteArray look = in.readAll();
        ASSERT_TRUE(look.contains("Gamma=\"0.90\""));
        look.replace("Gamma=\"0.90\"", "Gamma=\"1.60\"");
        QFile bright(presets + "Bright.bvsx");
        ASSERT_TRUE(bright.open(QIODevice::WriteOnly));
        bright.write(look);
        QFile broken(presets + "Broken.bvsx");
        ASSERT_TRUE(broken.open(QIODevice::WriteOnly));
    }
    const QString emptyDefault = files.filePath("my-default.bvsx");
    {
        QFile e(emptyDefault);
        ASSERT_TRUE(e.open(QIODevice::WriteOnly));
    }
    testutil::watchedPipe pipe(files.filePath("piped-default.bvsx"));
    ASSERT_TRUE(pipe.made());
    const struct {
        QString file;
        QString reason;
    } defaults[] = {{emptyDefault, "empty file"}, {pipe.path(), "not a regular file"}};
    for (const auto& d : defaults) {
        SCOPED_TRACE(d.file.toStdString());
        for (const QString& f : outFiles())
            QFile::remove(out + "/" + f);
        options->misc.defaultToneMappingSettings = d.file;
        runList(writeList({{"bright", photos, "UsePreset=\"1\" PresetName=\"Bright\""},
                           {"broken", photos, "UsePreset=\"1\" PresetName=\"Broken\""},
                           {"plain", photos}},
                          out));
        const QStringList t = logTexts();
        ASSERT_EQ(outFiles(), QStringList({"bright.jpg", "broken.jpg", "plain.jpg"})) << t.join("\n").toStdString();
        const QImage broken(out + "/broken.jpg");
        EXPECT_EQ(broken, QImage(out + "/plain.jpg"));
        EXPECT_NE(broken, QImage(out + "/bright.jpg"));

        int at = logAt("New task #2/3: broken");
        at = logAt("Failed to load tone mapping settings file, using defaults...", at);
        ASSERT_GE(at, 0) << t.join("\n").toStdString();
        EXPECT_EQ(t.value(at + 1), "Cannot load the default tone mapping settings file: " + absoluteNativePath(d.file));
        EXPECT_EQ(dlg->logLines.value(at + 1).first, 4);
        EXPECT_EQ(t.value(at + 2), d.reason);
        EXPECT_EQ(dlg->logLines.value(at + 2).first, 4);
        EXPECT_EQ(t.value(at + 3), "Loading settings: " + absoluteNativePath(builtInDefaultPresetFile()));
        EXPECT_GE(logAt("Task completed successfully", at), 0);
        EXPECT_EQ(options->misc.defaultToneMappingSettings, d.file) << "the user's choice is kept";
    }
    EXPECT_EQ(pipe.readersSeen(), 0);
}

TEST_F(BatchOutputsTest, ProjectFormatsAndNoToneMapping)
{
    const QStringList photos = bracketOf(files.filePath("in"), "p");
    touch(out + "/sunset.bvpx");
    // Project only: one project, renamed past the file present; a series
    // writes its first preset's project only.
    format = 19;
    runList(writeList({{"sunset", photos}, {"dawn", photos, series(2), {"Natural", "Vivid"}}}, out));
    EXPECT_EQ(outFiles(), QStringList({"dawn-Natural.bvpx", "sunset.bvpx", "sunset_1.bvpx"}));
    EXPECT_EQ(logTexts().filter("Saving result...").size(), 2);
    // Each saved project is named in the log, as a saved result is.
    const QString savedAs = "Saved as: " + QDir::toNativeSeparators(QFileInfo(out + "/sunset_1.bvpx").absoluteFilePath());
    EXPECT_GE(logAt(savedAs), 0) << logTexts().join("\n").toStdString();
    EXPECT_EQ(levelOf(savedAs), 1);
    EXPECT_GE(logAt("Tasks: 2, completed: 2, failed: 0, skipped: 0, not run: 0"), 0) << logTexts().join("\n").toStdString();
    const qint64 withoutHdr = QFileInfo(out + "/sunset_1.bvpx").size();

    // With the HDR image the project carries more.
    format = 20;
    runList(writeList({{"hdr", photos}}, out));
    ASSERT_TRUE(QFileInfo::exists(out + "/hdr.bvpx"));
    EXPECT_GT(QFileInfo(out + "/hdr.bvpx").size(), withoutHdr);

    // No tone mapping: no file, the task completes.
    format = 21;
    runList(writeList({{"none", photos}}, out));
    EXPECT_EQ(outFiles(), QStringList({"dawn-Natural.bvpx", "hdr.bvpx", "sunset.bvpx", "sunset_1.bvpx"}));
    EXPECT_GE(logAt("Skipping tone mapping..."), 0);
    EXPECT_GE(logAt("Task completed successfully"), 0);
}

TEST_F(BatchOutputsTest, HdrInputsHaveNoProject)
{
    const QString hdr = radiance("scene.hdr");
    format = 10;
    runList(writeList({{"scene", {hdr}}}, out));
    EXPECT_EQ(levelOf("Cannot save project for a HDR/EXR image."), 3) << logTexts().join("\n").toStdString();
    EXPECT_EQ(outFiles(), QStringList({"scene.jpg"}));
    EXPECT_GE(logAt("Task completed successfully"), 0);

    format = 19;
    runList(writeList({{"again", {hdr}}}, out));
    EXPECT_EQ(outFiles(), QStringList({"scene.jpg"}));
    EXPECT_GE(logAt("Tasks: 1, completed: 0, failed: 1, skipped: 0, not run: 0<br>Failed: again"), 0)
        << logTexts().join("\n").toStdString();
}

TEST_F(BatchOutputsTest, ExistingResultsSkipTheirTask)
{
    const QStringList photos = bracketOf(files.filePath("in"), "p");
    setBuiltInPresetsFolderForTests(files.filePath("builtin"));
    QDir().mkpath(files.filePath("builtin"));
    ASSERT_TRUE(QFile::copy(options->userFolder + "/presets/A.bvsx",
                            files.filePath("builtin/default.bvsx")));
    ASSERT_TRUE(QFile::copy(files.filePath("builtin/default.bvsx"), files.filePath("builtin/Soft.bvsx")));
    QDir().mkpath(options->userFolder + "/presets/A");
    ASSERT_TRUE(QFile::copy(files.filePath("builtin/default.bvsx"), options->userFolder + "/presets/A/B.bvsx"));

    touch(out + "/Sunset.tif");
    touch(out + "/Beach-A_B.exr");
    touch(out + "/Dusk-Soft.jpg");
    const QString list = writeList({{"Sunset", photos},
                                    {"Beach", photos, series(2), {"Soft *", "A/B"}},
                                    {"Dusk", photos, series(2), {"Soft *", "A/B"}}},
                                   out, "SkipExisting=\"1\"");
    runList(list);
    setBuiltInPresetsFolderForTests(QString());
    for (const char* f : {"Sunset.tif", "Beach-A_B.exr", "Dusk-Soft.jpg"}) {
        const QString line = "Skipping task, \"" + absoluteNativePath(out + "/" + f) + "\" already exists...";
        EXPECT_EQ(levelOf(line), 3) << line.toStdString() << "\n" << logTexts().join("\n").toStdString();
    }
    EXPECT_EQ(outFiles(), QStringList({"Beach-A_B.exr", "Dusk-Soft.jpg", "Sunset.tif"}));
    EXPECT_GE(logAt("Tasks: 3, completed: 0, failed: 0, skipped: 3, not run: 0"), 0);
}

} // namespace
