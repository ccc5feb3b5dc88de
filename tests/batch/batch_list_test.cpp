// The dialog's task-list file: saving and loading again, failed writes and
// loads, dropped tasks with their messages, options, drops and clearing.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QGroupBox>
#include <QLineEdit>
#include <QMap>
#include <QRadioButton>
#include <QSignalSpy>
#include <QStandardItemModel>
#include <QTemporaryDir>

#include <memory>
#include <optional>

#include "app/log.h"
#include "app/paths.h"
#include "batch/batch.h"
#include "batch/batchtaskitem.h"
#include "batch/listcontainer.h"
#include "batch/tasklistfile.h"
#include "common/gui_wait.h"
#include "common/options_fixture.h"
#include "common/watched_pipe.h"
#include "widgets/pathedit.h"
#include "widgets/slider.h"
#include "widgets/styledmessagebox.h"

namespace {

// One shown message box. Its kind is kept alongside its text so that tests can tell an Error apart
// from a Warning or a Confirmation.
struct shownBox_t {
    int type;
    QString text;
};

// The parent folders are made first. With the default bytes the file holds one character.
// ASSERT_TRUE returns only from touch, so the calling code goes on after a failed open.
void touch(const QString& path, const QByteArray& bytes = "x")
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

// A file that cannot be opened reads as an empty byte array, so a missing file compares equal to
// empty content.
QByteArray readAll(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// The smallest settings file the program loads.
const QByteArray settingsBytes = "<Brivalosettings SettingsFileVersion=\"4.4\"/>";

// A windowless batch dialog over a temporary folder that holds preset files, a settings file and
// photo files. Message boxes and log lines are recorded in the order they appear, and the file
// dialog and the list writer can be replaced per test.
class batchListTest : public globalOptionsTest {
protected:
    void SetUp() override
    {
        globalOptionsTest::SetUp();
        ASSERT_TRUE(dir.isValid());
        options->userFolder = dir.path() + "/user";
        options->batch.generateThumbnails = false;
        options->batch.createTask_LastDir = QString();
        setBuiltInPresetsFolderForTests(dir.path() + "/builtin");
        // Each preset file and the custom settings file gets the smallest content that loads, so
        // only the files that a test damages make a task's presets unreadable.
        for (const char* file :
             {"/builtin/default.bvsx", "/builtin/Soft.bvsx", "/user/presets/G/N.bvsx", "/settings.bvsx"})
            touch(dir.path() + file, settingsBytes);
        // The photos hold one byte each. The tests here use only their paths and whether they
        // exist.
        for (const char* name : {"a.jpg", "b.jpg", "c.jpg", "d.cr2"})
            touch(dir.path() + "/photos/" + name);
        // Records the kind and text of every box and answers it with the current value of answer.
        styledMessageBox::setTestHook([this](styledMessageBox& box) {
            boxes.append({box.type(), box.text()});
            return answer;
        });
        // Log lines are captured so the drop test can look for the createList line that the dialog
        // logs.
        setLogCaptureForTests(&logLines);
        // The dialog is built after both hooks are in place.
        dialog = std::make_unique<batch>(nullptr, nullptr);
    }
    void TearDown() override
    {
        // The dialog goes first, while the hooks that it may call are still set. After that, every
        // test hook is cleared so the next test gets the real file dialog and the real writer.
        dialog.reset();
        setLogCaptureForTests(nullptr);
        styledMessageBox::setTestHook({});
        pathEdit::setFileDialogForTests({});
        setTaskListWriterForTests(nullptr);
        setBuiltInPresetsFolderForTests("");
        globalOptionsTest::TearDown();
    }
    QString photo(const char* name) const { return dir.path() + "/photos/" + name; }
    void addTask(const QString& name, const QStringList& files, batchTaskItemSettings_t settings)
    {
        dialog->addTasksFinishedSingleLoaded(files, name, settings, QString(), QString());
    }
    // A list file of tasks given as (name, settings attributes, files), with
    // the preset series of some tasks by name.
    QString writeList(const QString& fileName, const QList<QStringList>& tasks, const QString& version = "4.3",
                      const QString& options = QString(), const QMap<QString, QStringList>& series = {})
    {
        // The options string goes in unescaped between the root element and Tasks, so a test can
        // pass a whole Options element in it.
        QString xml = QString("<Brivalobatch BatchListFileVersion=\"%1\">%2<Tasks>").arg(version, options);
        // Each entry is laid out as name, then the raw settings attributes, then any number of
        // file paths. With {"T", "", a}, task 1 has empty Settings and one file.
        for (int i = 0; i < tasks.size(); i++) {
            QString presets;
            // The series is looked up by task name. A task without an entry gets an empty
            // PresetSeries element, and tasks with the same name would share one.
            for (const QString& p : series.value(tasks[i][0]))
                presets += QString("<Preset Name=\"%1\"/>").arg(p.toHtmlEscaped());
            xml += QString("<Task%1 Name=\"%2\"><Settings %3/><PresetSeries>%4</PresetSeries><Files>")
                       .arg(i + 1)
                       .arg(tasks[i][0].toHtmlEscaped(), tasks[i][1], presets);
            // Files are numbered from 1, so the entry at index 2 becomes File1. Unlike names and
            // presets, paths are written unescaped.
            for (int f = 2; f < tasks[i].size(); f++)
                xml += QString("<File%1 Path=\"%2\"/>").arg(f - 1).arg(tasks[i][f]);
            xml += QString("</Files></Task%1>").arg(i + 1);
        }
        xml += "</Tasks></Brivalobatch>";
        const QString path = dir.path() + "/" + fileName;
        touch(path, xml.toUtf8());
        return path;
    }
    // Task names in the order the dialog holds them.
    QStringList names() const
    {
        QStringList list;
        for (batchTaskItem* item : dialog->taskItems)
            list.append(item->name());
        return list;
    }

    QTemporaryDir dir;
    std::unique_ptr<batch> dialog;
    QList<shownBox_t> boxes;
    QStringList logLines;
    int answer = styledMessageBox::Ok;
};

} // namespace

TEST_F(batchListTest, SavedListLoadsBackEqual)
{
    // The folder is created so that it still exists at load time. The load then keeps the custom
    // folder and does not mark the path as an error.
    const QString out = dir.path() + "/out";
    QDir().mkpath(out);
    // Every option is moved away from its starting value, so a reload that dropped any one of them
    // would show up below.
    dialog->saveToCustom->setChecked(true);
    dialog->saveToEdit->lineEdit->setText(out);
    dialog->overwriteRadio->setChecked(true);
    dialog->skipExistingBox->setChecked(true);
    // findData picks the entry whose data is 7, whatever its position in the list.
    dialog->rawColorSpaceList->setCurrentIndex(dialog->rawColorSpaceList->findData(7));
    dialog->hdrColorSpaceList->setCurrentIndex(dialog->hdrColorSpaceList->findData(6));
    dialog->rawWhiteBalanceList->setCurrentIndex(1);
    dialog->rawNoiseGroup->setChecked(true);
    dialog->rawWaveletSlider->setValue(7);
    dialog->rawOtherGroup->setChecked(true);
    dialog->rawBrightnessSlider->setValue(1.5);

    // One task uses a preset series, mixing a built-in and a grouped user preset, with deghosting.
    // The other uses a settings file and an HDR method, and later gets a dark frame.
    batchTaskItemSettings_t series;
    series.usePreset = 2;
    series.presetSeries = QStringList{"Soft *", "G/N"};
    series.deghost = true;
    series.deghostStrength = 8;
    batchTaskItemSettings_t custom;
    custom.settingsFn = dir.path() + "/settings.bvsx";
    custom.hdrMethod = 1;
    // The ampersand in the name checks that the name is escaped when saved and restored when
    // loaded.
    addTask("Sea & sky", {photo("a.jpg"), photo("b.jpg")}, series);
    addTask("Raw", {photo("d.cr2")}, custom);
    dialog->taskItems[1]->setDarkFrame(dir.path() + "/dark.tif");

    pathEdit::dialogRequest_t asked;
    // The hook records the request and returns a path without an extension; the file is expected
    // at that path with .bvtx added.
    pathEdit::setFileDialogForTests([&](const pathEdit::dialogRequest_t& r) {
        asked = r;
        return dir.path() + "/lists/mine";
    });
    QDir().mkpath(dir.path() + "/lists");
    dialog->saveList();
    EXPECT_EQ(asked.mode, 2);
    EXPECT_EQ(asked.title, "Save task list");
    EXPECT_EQ(asked.filter, "Brivalo task list (*.bvtx)");
    const QString saved = dir.path() + "/lists/mine.bvtx";
    ASSERT_TRUE(QFileInfo(saved).isFile());
    // After a save, the last folder becomes the folder of the saved list.
    EXPECT_EQ(options->batch.createTask_LastDir, dir.path() + "/lists");
    EXPECT_TRUE(boxes.isEmpty());

    // Change everything, then load the list again.
    dialog->saveToInputDir->setChecked(true);
    // Every option is changed again and a third task is added, so the load must both restore the
    // options and replace the task list rather than add to it.
    dialog->renameRadio->setChecked(true);
    dialog->skipExistingBox->setChecked(false);
    dialog->rawColorSpaceList->setCurrentIndex(0);
    dialog->hdrColorSpaceList->setCurrentIndex(0);
    dialog->rawNoiseGroup->setChecked(false);
    dialog->rawBrightnessSlider->setValue(1);
    addTask("Extra", {photo("c.jpg")}, custom);

    // The spy counts how often the dialog reports a new task list during the load.
    QSignalSpy updated(dialog.get(), &batch::taskListUpdated);
    dialog->loadList(saved);
    EXPECT_TRUE(boxes.isEmpty());
    EXPECT_TRUE(dialog->saveToCustom->isChecked());
    EXPECT_EQ(dialog->saveToEdit->lineEdit->text(), out);
    EXPECT_TRUE(dialog->saveToEdit->isEnabled());
    // An existing folder from the list is not marked as a bad path.
    EXPECT_FALSE(dialog->saveToEdit->lineEdit->property("error").toBool());
    EXPECT_TRUE(dialog->overwriteRadio->isChecked());
    EXPECT_TRUE(dialog->skipExistingBox->isChecked());
    EXPECT_EQ(dialog->rawColorSpaceList->currentData().toInt(), 7);
    EXPECT_EQ(dialog->hdrColorSpaceList->currentData().toInt(), 6);
    EXPECT_EQ(dialog->rawWhiteBalanceList->currentIndex(), 1);
    EXPECT_TRUE(dialog->rawNoiseGroup->isChecked());
    EXPECT_EQ(dialog->rawWaveletSlider->value(), 7);
    EXPECT_TRUE(dialog->rawOtherGroup->isChecked());
    EXPECT_DOUBLE_EQ(dialog->rawBrightnessSlider->value(), 1.5);

    // The Extra task is gone, which shows that loading replaces the tasks.
    ASSERT_EQ(names(), (QStringList{"Sea & sky", "Raw"}));
    const batchTaskItem* first = dialog->taskItems[0];
    const batchTaskItem* second = dialog->taskItems[1];
    EXPECT_EQ(first->settings.usePreset, 2);
    EXPECT_EQ(first->settings.presetSeries, series.presetSeries);
    EXPECT_TRUE(first->settings.deghost);
    EXPECT_EQ(first->settings.deghostStrength, 8);
    ASSERT_EQ(first->photos.size(), 2);
    EXPECT_EQ(first->photos[1].path, photo("b.jpg"));
    EXPECT_EQ(second->settings.settingsFn, custom.settingsFn);
    EXPECT_EQ(second->settings.hdrMethod, 1);
    // The dark frame comes back while the flat frame stays empty, because only the dark frame was
    // set.
    EXPECT_EQ(second->darkFramePath, dir.path() + "/dark.tif");
    EXPECT_TRUE(second->flatFramePath.isEmpty());
    // Every loaded task is selected, and the list reports its first task.
    EXPECT_EQ(dialog->taskList->selectedItems().size(), 2);
    // Exactly one report per load, and it carries the first loaded task.
    ASSERT_EQ(updated.count(), 1);
    EXPECT_EQ(updated[0][0].value<batchTaskItem*>(), first);
    // A dropped file does not move the last folder.
    EXPECT_EQ(options->batch.createTask_LastDir, dir.path() + "/lists");
}

TEST_F(batchListTest, FailedWriteKeepsThePreviousFile)
{
    // The path returned by the file dialog already ends in an upper-case extension. The message
    // names it unchanged, so no second extension is added.
    const QString path = dir.path() + "/keep.BVTX";
    touch(path, "previous list");
    pathEdit::setFileDialogForTests([&](const pathEdit::dialogRequest_t&) { return path; });
    // The writer reports failure. The file on disk must keep its old bytes, and a single Error box
    // names the path.
    setTaskListWriterForTests([](const QString&, const QByteArray&) { return false; });
    dialog->saveList();
    EXPECT_EQ(readAll(path), "previous list");
    ASSERT_EQ(boxes.size(), 1);
    EXPECT_EQ(boxes[0].type, styledMessageBox::Error);
    EXPECT_EQ(boxes[0].text, "Cannot write file: " + path + ". You may not have the required permissions.");

    // Cancelling the dialog writes nothing.
    pathEdit::setFileDialogForTests([](const pathEdit::dialogRequest_t&) { return QString(); });
    setTaskListWriterForTests(nullptr);
    dialog->saveList();
    EXPECT_EQ(readAll(path), "previous list");
    EXPECT_EQ(boxes.size(), 1);
}

TEST_F(batchListTest, RefusedListsLeaveTheTasksAlone)
{
    // This task must survive each refused load below.
    addTask("Keep", {photo("a.jpg")}, batchTaskItemSettings_t());
    const QString notXml = dir.path() + "/broken.bvtx";
    // The unclosed elements make the file not well-formed XML.
    touch(notXml, "<Brivalobatch><Tasks>");
    // Nested too deeply for the DOM builder's stack: refused before it runs.
    const QString deep = dir.path() + "/deep.bvtx";
    touch(deep, "<Brivalobatch BatchListFileVersion=\"4.3\"><Tasks>" + QByteArray("<a>").repeated(200000)
                    + QByteArray("</a>").repeated(200000) + "</Tasks></Brivalobatch>");
    // A pipe without a writer would block the open, and the window with it,
    // for good: refused with its reason, never opened; so is a folder.
    testutil::watchedPipe pipe(dir.path() + "/pipe.bvtx");
    // Without the pipe the pipe case would test nothing, so the test stops here if it could not be
    // made.
    ASSERT_TRUE(pipe.made());
    const QString folder = dir.path() + "/folder.bvtx";
    ASSERT_TRUE(QDir().mkpath(folder));
    // Only the pipe and the folder get this reason after their path.
    const QString notRegular = "<br><br>not a regular file";
    // Each case gives a path and the exact text of the one Error box it must raise. The versions
    // below 4.0 get the version message instead of a path.
    const struct {
        QString path;
        QString text;
    } cases[] = {
        {notXml, "Error while loading the batch list.<br><br>" + notXml},
        {deep, "Error while loading the batch list.<br><br>" + deep},
        {dir.path() + "/none.bvtx", "Error while loading the batch list.<br><br>" + dir.path() + "/none.bvtx"},
        {pipe.path(), "Error while loading the batch list.<br><br>" + pipe.path() + notRegular},
        {folder, "Error while loading the batch list.<br><br>" + folder + notRegular},
        {writeList("old.bvtx", {{"T", "", photo("a.jpg")}}, "3.9"), "Error! Wrong version of the batch list file."},
        {writeList("old2.bvtx", {{"T", "", photo("a.jpg")}}, "3.95"), "Error! Wrong version of the batch list file."},
    };
    // Boxes are cleared for each case, so each load must raise exactly one box, and the Keep task
    // must still be the only one afterwards.
    for (const auto& c : cases) {
        boxes.clear();
        dialog->loadList(c.path);
        ASSERT_EQ(boxes.size(), 1) << qPrintable(c.path);
        EXPECT_EQ(boxes[0].type, styledMessageBox::Error);
        EXPECT_EQ(boxes[0].text, c.text);
        EXPECT_EQ(names(), QStringList{"Keep"});
    }
    // No reader ever opened the pipe during the refused load.
    EXPECT_EQ(pipe.readersSeen(), 0);
    // Versions 4.0 and 10 load.
    for (const char* version : {"4.0", "10"}) {
        dialog->loadList(writeList("new.bvtx", {{"New", "UsePreset=\"1\" PresetName=\"Soft *\"", photo("a.jpg")}},
                                   version));
        EXPECT_EQ(names(), QStringList{"New"}) << version;
    }
}

TEST_F(batchListTest, TasksWithMissingPhotosAreDroppedAndReported)
{
    // Settings of a built-in preset that exists, so only the photos decide whether each of these
    // tasks loads.
    const QString ok = "UsePreset=\"1\" PresetName=\"default *\"";
    QList<QStringList> tasks;
    for (int i = 1; i <= 10; i++)
        tasks.append({QString("T%1").arg(i), ok, photo("a.jpg")});
    // T4 keeps its existing photo and gains a missing one. A single missing file is enough to drop
    // the task.
    tasks[3].append(dir.path() + "/gone/x.jpg");
    // T8's only photo is replaced by a missing path.
    tasks[7][2] = dir.path() + "/gone/y.jpg";
    // Its settings file is gone: loaded with the built-in default, named in the warning.
    tasks[5][1] = "UsePreset=\"0\" SettingsFn=\"" + dir.path() + "/gone.bvsx\"";
    dialog->loadList(writeList("ten.bvtx", tasks));

    // Ten tasks minus T4 and T8 leaves 8.
    EXPECT_EQ(dialog->taskItems.size(), 8);
    EXPECT_FALSE(names().contains("T4") || names().contains("T8"));
    // The preset warning comes first, then the error about dropped tasks.
    ASSERT_EQ(boxes.size(), 2);
    EXPECT_EQ(boxes[0].type, styledMessageBox::Warning);
    EXPECT_EQ(boxes[0].text, "Could not find all presets defined for the following tasks:<ul><li>T6</li></ul>");
    EXPECT_EQ(boxes[1].type, styledMessageBox::Error);
    EXPECT_EQ(boxes[1].text, "The following tasks were not loaded because the input photos were not found:"
                             "<ul><li>T4</li><li>T8</li></ul>Loaded 8 tasks out of 10.");
    // Index 4 holds T6 because T4 was dropped: T1, T2, T3, T5, T6.
    const batchTaskItem* t6 = dialog->taskItems[4];
    EXPECT_EQ(t6->name(), "T6");
    // The task whose settings file is gone is loaded as a single-preset task using the built-in
    // default.
    EXPECT_EQ(t6->settings.usePreset, 1);
    EXPECT_EQ(t6->settings.presetName, "default *");

    // Twelve dropped tasks: ten names and an ellipsis.
    tasks.clear();
    // Twelve tasks, each with only a missing photo, so every one is dropped.
    for (int i = 1; i <= 12; i++)
        tasks.append({QString("M%1").arg(i), ok, dir.path() + "/gone/z.jpg"});
    boxes.clear();
    dialog->loadList(writeList("twelve.bvtx", tasks));
    EXPECT_TRUE(dialog->taskItems.isEmpty());
    ASSERT_EQ(boxes.size(), 1);
    // The list stops after ten names with an ellipsis, and the count reads 0 out of 12.
    EXPECT_TRUE(boxes[0].text.contains("<li>M10</li><li>...</li></ul>Loaded 0 tasks out of 12."))
        << qPrintable(boxes[0].text);
    EXPECT_FALSE(boxes[0].text.contains("M11"));
}

// A list reused after presets were renamed or deleted, or opened where a
// built-in is missing: the tasks are named in the warning and loaded with
// what will be used, so the dialog and the list saved again show the same.
TEST_F(batchListTest, TasksWithLostPresetsAreNamedAndLoadedWithTheDefault)
{
    const QString a = photo("a.jpg");
    // Each task loses its preset in a different way: renamed, a missing built-in, a series with
    // one lost entry, a series with only lost entries, and a deleted preset under a name that
    // contains markup. Kept loses nothing.
    const QList<QStringList> tasks{
        {"Renamed", "UsePreset=\"1\" PresetName=\"G/Old name\"", a},
        {"Kept", "UsePreset=\"1\" PresetName=\"G/N\"", a},
        {"Series", "UsePreset=\"2\"", a},
        {"Neutral", "UsePreset=\"1\" PresetName=\"neutral *\"", a},
        {"All gone", "UsePreset=\"2\"", a},
        {"<b>Bold</b>", "UsePreset=\"1\" PresetName=\"Deleted\"", a},
    };
    // The series are keyed by task name, as writeList looks them up.
    const QMap<QString, QStringList> series{{"Series", {"Soft *", "MyLook", "G/N"}}, {"All gone", {"MyLook"}}};
    dialog->loadList(writeList("lost.bvtx", tasks, "4.3", QString(), series));

    ASSERT_EQ(boxes.size(), 1);
    EXPECT_EQ(boxes[0].type, styledMessageBox::Warning);
    // Kept is left out of the warning, and the name with markup is shown escaped.
    EXPECT_EQ(boxes[0].text, "Could not find all presets defined for the following tasks:<ul><li>Renamed</li>"
                             "<li>Series</li><li>Neutral</li><li>All gone</li><li>&lt;b&gt;Bold&lt;/b&gt;</li></ul>");
    ASSERT_EQ(names(), (QStringList{"Renamed", "Kept", "Series", "Neutral", "All gone", "<b>Bold</b>"}));
    // What each task loads with. A lost single preset becomes default *. A series keeps only the
    // entries that exist, in their order, and is left empty when none do.
    const struct {
        int usePreset;
        QString presetName;
        QStringList series;
    } loaded[] = {
        {1, "default *", {}}, {1, "G/N", {}}, {2, "", {"Soft *", "G/N"}}, {1, "default *", {}},
        {2, "", {}},          {1, "default *", {}},
    };
    for (int i = 0; i < 6; i++) {
        SCOPED_TRACE(names()[i].toStdString());
        const batchTaskItemSettings_t& s = dialog->taskItems[i]->settings;
        EXPECT_EQ(s.usePreset, loaded[i].usePreset);
        // The preset name is compared only for single-preset tasks.
        if (s.usePreset == 1) {
            EXPECT_EQ(s.presetName, loaded[i].presetName);
        }
        EXPECT_EQ(s.presetSeries, loaded[i].series);
    }

    // The dialog shows what a run will use.
    dialog->fillPresetLists();
    dialog->taskList->selectItem(dialog->taskItems[0]->id);
    EXPECT_TRUE(dialog->presetRadio->isChecked());
    EXPECT_EQ(dialog->presetList->currentText(), "default *");
    dialog->taskList->selectItem(dialog->taskItems[2]->id);
    EXPECT_TRUE(dialog->seriesRadio->isChecked());
    // Collects the checked series rows in model order.
    QStringList checked;
    for (int r = 0; r < dialog->seriesModel->rowCount(); r++)
        if (dialog->seriesModel->item(r)->checkState() == Qt::Checked)
            checked << dialog->seriesModel->item(r)->text();
    EXPECT_EQ(checked, (QStringList{"Soft *", "G/N"}));

    // Saved again, the list names only what exists and loads without a word.
    pathEdit::setFileDialogForTests([&](const pathEdit::dialogRequest_t&) { return dir.path() + "/again.bvtx"; });
    // The list saved again must hold none of the lost names, and loading it must raise no box.
    dialog->saveList();
    const QByteArray saved = readAll(dir.path() + "/again.bvtx");
    EXPECT_FALSE(saved.contains("Old name") || saved.contains("MyLook") || saved.contains("neutral") ||
                 saved.contains("Deleted"))
        << saved.constData();
    boxes.clear();
    dialog->loadList(dir.path() + "/again.bvtx");
    EXPECT_TRUE(boxes.isEmpty());
    EXPECT_EQ(dialog->taskItems.size(), 6);
    EXPECT_EQ(dialog->taskItems[2]->settings.presetSeries, (QStringList{"Soft *", "G/N"}));

    // Twelve tasks with lost presets: ten names and an ellipsis, all loaded.
    QList<QStringList> twelve;
    // All twelve tasks load, since only presets are lost; the warning lists ten names and then an
    // ellipsis.
    for (int i = 1; i <= 12; i++)
        twelve.append({QString("P%1").arg(i), "UsePreset=\"1\" PresetName=\"Gone\"", a});
    boxes.clear();
    dialog->loadList(writeList("twelve.bvtx", twelve));
    EXPECT_EQ(dialog->taskItems.size(), 12);
    ASSERT_EQ(boxes.size(), 1);
    EXPECT_TRUE(boxes[0].text.endsWith("<li>P9</li><li>P10</li><li>...</li></ul>")) << qPrintable(boxes[0].text);
    EXPECT_FALSE(boxes[0].text.contains("P11"));
}

// Presets and a settings file that exist but cannot be read now (empty,
// refused, an older version, cut short, a pipe or a folder in place of the
// file): their tasks are named with those of lost presets, each file on a
// line of its own with the reason, and the tasks keep them as the list names
// them, so the list saved again loses nothing and a mended file needs no new
// list. The pipe is never opened. A newer version loads.
TEST_F(batchListTest, TasksWithUnreadablePresetsAreNamedWithTheReasonAndKeepThem)
{
    // Each file fails in a different way: empty, a declared entity, an older version, or an
    // unclosed root. Newer, with a higher version, is expected to load.
    const QString user = dir.path() + "/user/presets/";
    const QString empty = user + "Empty.bvsx";
    const QString entity = user + "G/Entity.bvsx";
    const QString old = user + "Old.bvsx";
    const QString cut = dir.path() + "/cut.bvsx";
    touch(empty, "");
    touch(entity, "<!DOCTYPE a [<!ENTITY e \"x\">]>" + settingsBytes);
    touch(old, "<Brivalosettings SettingsFileVersion=\"3.9\"/>");
    touch(cut, "<Brivalosettings SettingsFileVersion=\"4.4\">");
    touch(user + "Newer.bvsx", "<Brivalosettings SettingsFileVersion=\"9.9\"/>");
    // Held in an optional so the pipe can be released before its path is written as a plain file
    // further down.
    std::optional<testutil::watchedPipe> pipe;
    pipe.emplace(user + "Pipe.bvsx");
    ASSERT_TRUE(pipe->made());
    const QString pipePath = pipe->path();
    // A folder that carries a preset file name.
    const QString folder = user + "G/Folder.bvsx";
    ASSERT_TRUE(QDir().mkpath(folder));
    const QString a = photo("a.jpg");
    // Lost has a preset that is absent rather than unreadable, so it falls back to the default;
    // the other failing tasks keep what the list names.
    const QList<QStringList> tasks{
        {"Series", "UsePreset=\"2\"", a},
        {"Single", "UsePreset=\"1\" PresetName=\"Old\"", a},
        {"Lost", "UsePreset=\"1\" PresetName=\"Deleted\"", a},
        {"Newer", "UsePreset=\"2\"", a},
        {"Custom", "UsePreset=\"0\" SettingsFn=\"" + cut + "\"", a},
        {"Again", "UsePreset=\"1\" PresetName=\"Empty\"", a},
        {"Piped", "UsePreset=\"1\" PresetName=\"Pipe\"", a},
        {"Foldered", "UsePreset=\"2\"", a},
    };
    // Empty appears twice in Series and once more in Again. The warning still counts six files in
    // all, so each unreadable file is reported once.
    const QMap<QString, QStringList> series{{"Series", {"Soft *", "Empty", "G/Entity", "Empty"}},
                                            {"Newer", {"Newer"}},
                                            {"Foldered", {"G/Folder", "Pipe", "Soft *"}}};
    const QString list = writeList("unreadable.bvtx", tasks, "4.3", QString(), series);
    dialog->loadList(list);

    ASSERT_EQ(boxes.size(), 1);
    EXPECT_EQ(boxes[0].type, styledMessageBox::Warning);
    const QString cannot = "Cannot load the settings file: ";
    const QString expected = "Could not find all presets defined for the following tasks:<ul><li>Series</li>"
                             "<li>Single</li><li>Lost</li><li>Custom</li><li>Again</li><li>Piped</li>"
                             "<li>Foldered</li></ul><br><br>" +
                             cannot + absoluteNativePath(empty) + ": empty file<br>" + cannot +
                             absoluteNativePath(entity) + ": declares entities<br>" + cannot +
                             absoluteNativePath(old) + ": unsupported SettingsFileVersion &quot;3.9&quot;<br>" +
                             cannot + absoluteNativePath(cut) + ": not well-formed XML";
    // The head of the message holds the task names and the first four file lines in order. The
    // pipe and folder lines close it, and the count of six rules out any extra line in between.
    EXPECT_TRUE(boxes[0].text.startsWith(expected)) << qPrintable(boxes[0].text);
    EXPECT_TRUE(boxes[0].text.endsWith("<br>" + cannot + absoluteNativePath(pipePath) + ": not a regular file<br>" +
                                       cannot + absoluteNativePath(folder) + ": not a regular file"))
        << qPrintable(boxes[0].text);
    EXPECT_EQ(boxes[0].text.count(cannot), 6) << qPrintable(boxes[0].text);

    ASSERT_EQ(names(), (QStringList{"Series", "Single", "Lost", "Newer", "Custom", "Again", "Piped", "Foldered"}));
    auto settings = [this](int i) { return dialog->taskItems[i]->settings; };
    EXPECT_EQ(settings(0).presetSeries, (QStringList{"Soft *", "Empty", "G/Entity", "Empty"}));
    // Old is kept by name though it cannot be read, while the absent Deleted becomes default *.
    EXPECT_EQ(settings(1).presetName, "Old");
    EXPECT_EQ(settings(2).presetName, "default *");
    EXPECT_EQ(settings(3).presetSeries, QStringList{"Newer"});
    // The task with a cut-short settings file stays a settings-file task with its path.
    EXPECT_EQ(settings(4).usePreset, 0);
    EXPECT_EQ(settings(4).settingsFn, cut);
    EXPECT_EQ(settings(6).usePreset, 1);
    EXPECT_EQ(settings(6).presetName, "Pipe");
    EXPECT_EQ(settings(7).presetSeries, (QStringList{"G/Folder", "Pipe", "Soft *"}));

    // The dialog shows the preset the task keeps.
    dialog->fillPresetLists();
    dialog->taskList->selectItem(dialog->taskItems[1]->id);
    EXPECT_TRUE(dialog->presetRadio->isChecked());
    EXPECT_EQ(dialog->presetList->currentText(), "Old");
    // An edit of another control of such a task keeps them too, single or
    // in a series, even those the preset lists leave out.
    for (int i : {6, 7}) {
        const batchTaskItemSettings_t before = settings(i);
        dialog->taskList->selectItem(dialog->taskItems[i]->id);
        dialog->alignBox->click();
        EXPECT_NE(settings(i).autoAlign, before.autoAlign);
        if (before.usePreset == 1) {
            EXPECT_EQ(settings(i).presetName, before.presetName);
        }
        for (const QString& name : before.presetSeries)
            EXPECT_TRUE(settings(i).presetSeries.contains(name)) << qPrintable(name);
    }

    // Saved again, the list still names them; once mended it loads without a word.
    pathEdit::setFileDialogForTests([&](const pathEdit::dialogRequest_t&) { return dir.path() + "/again.bvtx"; });
    dialog->saveList();
    const QByteArray saved = readAll(dir.path() + "/again.bvtx");
    // The quotes keep a name from matching part of a longer one; the custom file is matched by its
    // file name.
    for (const char* name : {"\"Empty\"", "\"G/Entity\"", "\"Old\"", "cut.bvsx", "\"Pipe\"", "\"G/Folder\""})
        EXPECT_TRUE(saved.contains(name)) << name;
    // Loading, selecting and saving opened no reader on the pipe.
    EXPECT_EQ(pipe->readersSeen(), 0);
    // The pipe object is released before its path is written as a plain file below.
    pipe.reset();
    // rmdir removes only an empty folder; it must succeed so a file can take its path.
    ASSERT_TRUE(QDir().rmdir(folder));
    // Each damaged path gets loadable content, so the saved list must now load with no box.
    for (const QString& file : {empty, entity, old, cut, pipePath, folder})
        touch(file, settingsBytes);
    boxes.clear();
    dialog->loadList(dir.path() + "/again.bvtx");
    EXPECT_TRUE(boxes.isEmpty()) << qPrintable(boxes.value(0).text);
    ASSERT_EQ(dialog->taskItems.size(), 8);
    EXPECT_EQ(dialog->taskItems[0]->settings.presetSeries, (QStringList{"Soft *", "Empty", "G/Entity", "Empty"}));

    // Twelve files that cannot be read: ten lines and an ellipsis.
    QList<QStringList> twelve;
    // Twelve empty presets, one for each task, so every task has an unreadable file.
    for (int i = 1; i <= 12; i++) {
        touch(user + QString("Bad%1.bvsx").arg(i), "");
        twelve.append({QString("B%1").arg(i), QString("UsePreset=\"1\" PresetName=\"Bad%1\"").arg(i), a});
    }
    boxes.clear();
    dialog->loadList(writeList("twelve-bad.bvtx", twelve));
    ASSERT_EQ(boxes.size(), 1);
    // The lines stop after Bad10 with an ellipsis.
    EXPECT_TRUE(boxes[0].text.endsWith(cannot + absoluteNativePath(user + "Bad10.bvsx") + ": empty file<br>..."))
        << qPrintable(boxes[0].text);
    EXPECT_FALSE(boxes[0].text.contains("Bad11"));
}

TEST_F(batchListTest, OptionsThatNoLongerFitAndEmptyLists)
{
    // A custom save folder and a non-default raw colour space are set, so the load must visibly
    // undo them.
    dialog->saveToCustom->setChecked(true);
    dialog->rawColorSpaceList->setCurrentIndex(3);
    addTask("Old", {photo("a.jpg")}, batchTaskItemSettings_t());
    QSignalSpy updated(dialog.get(), &batch::taskListUpdated);
    // A list with no tasks and a save folder that does not exist. The test expects saving to the
    // input folder, the first colour space entry, the old task cleared, no box, and no report,
    // since there is no first task to report.
    dialog->loadList(writeList("empty.bvtx", {}, "4.3",
                               "<Options SaveToDirectory=\"" + dir.path() + "/missing\" RawColorSpace=\"6\"/>"));
    EXPECT_TRUE(dialog->saveToInputDir->isChecked());
    EXPECT_FALSE(dialog->saveToEdit->isEnabled());
    EXPECT_EQ(dialog->rawColorSpaceList->currentIndex(), 0);
    EXPECT_EQ(dialog->rawColorSpaceList->currentText(), "sRGB");
    EXPECT_TRUE(dialog->taskItems.isEmpty());
    EXPECT_TRUE(boxes.isEmpty());
    EXPECT_EQ(updated.count(), 0);
}

TEST_F(batchListTest, DropsLoadOneListElseCreateTasks)
{
    const QString list =
        writeList("drop.bvtx", {{"Dropped", "UsePreset=\"1\" PresetName=\"default *\"", photo("a.jpg")}});
    // An upper-case copy of the list file name.
    const QString upper = dir.path() + "/X.BVTX";
    QFile::copy(list, upper);
    addTask("Old", {photo("b.jpg")}, batchTaskItemSettings_t());

    // Each case gives the dropped paths, whether they load as a list, and the createList log line
    // expected otherwise. Only a single lower-case list file loads. The upper-case name, two
    // lists, photos and a folder all go to task creation; the folder is named with 0 files.
    const struct {
        QStringList paths;
        bool loaded;
        QString created;
    } cases[] = {
        {{upper}, false, "createList: , 1 files\n"},
        {{list, list}, false, "createList: , 2 files\n"},
        {{photo("a.jpg"), photo("b.jpg"), photo("c.jpg")}, false, "createList: , 3 files\n"},
        {{dir.path() + "/photos"}, false, "createList: " + dir.path() + "/photos, 0 files\n"},
        {{list}, true, ""},
    };
    for (const auto& c : cases) {
        // Log lines are cleared for each case so the check sees only this drop.
        logLines.clear();
        // Dropped photos and folders open "Auto create tasks": cancelled here.
        if (!c.loaded)
            testutil::whenModal([](QWidget* w) { static_cast<QDialog*>(w)->reject(); });
        dialog->dropped(c.paths);
        EXPECT_EQ(names(), c.loaded ? QStringList{"Dropped"} : QStringList{"Old"}) << qPrintable(c.paths.first());
        if (!c.created.isEmpty())
            EXPECT_TRUE(logLines.contains(c.created)) << qPrintable(logLines.join("|"));
        else
            EXPECT_FALSE(logLines.join("").contains("createList"));
    }
    // No case raises a message box.
    EXPECT_TRUE(boxes.isEmpty()); // loading never asks
}

TEST_F(batchListTest, ClearAllAsksFirst)
{
    addTask("A", {photo("a.jpg")}, batchTaskItemSettings_t());
    addTask("B", {photo("b.jpg")}, batchTaskItemSettings_t());
    // Answering No keeps both tasks, after exactly one confirmation.
    answer = styledMessageBox::No;
    dialog->clearList();
    ASSERT_EQ(boxes.size(), 1);
    EXPECT_EQ(boxes[0].type, styledMessageBox::Confirmation);
    EXPECT_EQ(boxes[0].text, "Do you really want to delete all tasks?");
    EXPECT_EQ(names(), (QStringList{"A", "B"}));
    answer = styledMessageBox::Yes;
    // Answering Yes empties both the dialog's task items and the task list widget.
    dialog->clearList();
    EXPECT_TRUE(dialog->taskItems.isEmpty());
    EXPECT_TRUE(dialog->taskList->items().isEmpty());
}
