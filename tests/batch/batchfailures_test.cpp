// Tasks that fail: the run logs the reason, goes on with the next task and
// names the failed ones in the summary; no step leaves the run waiting.
#include "batch/batch_fixture.h"

#include <QFile>

#include "common/watched_pipe.h"
#include "hdr/generatehdr_stages.h"
#include "hdr/generatehdrworker.h"
#include "loading/calib_test_util.h"
#include "presets/projectio.h"
#include "workflow/saveresultworker.h"

namespace {

class BatchFailuresTest : public BatchTest {
protected:
    void TearDown() override
    {
        setHdrStageOverrideForTests({});
        saveResultWorker::setWriteHookForTests({});
        setProjectWriteFailureForTests(-1);
        BatchTest::TearDown();
    }
    QString summary() const
    {
        const QStringList t = logTexts().filter("Tasks: ");
        return t.isEmpty() ? QString() : t.last();
    }
};

TEST_F(BatchFailuresTest, ATruncatedPhotoFailsItsTaskAndTheNextOneRuns)
{
    QStringList broken = bracketOf(files.filePath("in"), "a");
    const QStringList good = bracketOf(files.filePath("in"), "b");
    QFile f(broken[1]);
    ASSERT_TRUE(f.open(QIODevice::ReadWrite));
    ASSERT_TRUE(f.resize(300)); // cut inside the header: no picture at all
    f.close();
    runList(writeList({{"broken", broken}, {"good", good}}, out));

    const int ended = logAt("Task ended with error");
    ASSERT_GE(ended, 0) << logTexts().join("\n").toStdString() << "\n" << log.filter("rror").join("\n").toStdString();
    EXPECT_EQ(dlg->logLines[ended].first, 4);
    EXPECT_LT(ended, logAt("New task #2/2: good"));
    // The load's own error is in the log before it.
    bool reason = false;
    for (int i = 0; i < ended; ++i)
        reason |= dlg->logLines[i].first == 4;
    EXPECT_TRUE(reason) << logTexts().join("\n").toStdString();
    EXPECT_TRUE(QFileInfo::exists(out + "/good.jpg"));
    EXPECT_FALSE(QFileInfo::exists(out + "/broken.jpg"));
    EXPECT_EQ(summary(), "Tasks: 2, completed: 1, failed: 1, skipped: 0, not run: 0<br>Failed: broken");
    EXPECT_EQ(levelOf("Tasks: 2"), 4);
    EXPECT_TRUE(boxes.empty());
}

// A pipe or a folder as a task's dark or flat frame is named when the list
// loads and in the run's log, each with its reason, and never opened (a pipe
// without a writer would block the load and the window); the task keeps it
// as the list names it and its photo loads without it.
TEST_F(BatchFailuresTest, CalibrationFramesThatAreNoFilesAreNamedAndNeverOpened)
{
    calibtest::fitsSpec_t spec;
    spec.width = 64;
    spec.height = 48;
    const QString light = calibtest::writeFits(files, "light.fits", spec);
    testutil::watchedPipe dark(files.filePath("dark.fits"));
    ASSERT_TRUE(dark.made());
    const QString flat = files.filePath("flat.fits");
    ASSERT_TRUE(QDir().mkpath(flat));
    taskDef_t stars{"stars", {light}};
    stars.darkFrame = dark.path();
    stars.flatFrame = flat;
    taskDef_t night{"night", {light}};
    night.darkFrame = dark.path();
    // A task without RAW or FITS photos takes no frame: nothing to name.
    testutil::watchedPipe unused(files.filePath("unused.fits"));
    ASSERT_TRUE(unused.made());
    taskDef_t day{"day", bracketOf(files.filePath("in"), "d")};
    day.darkFrame = unused.path();
    const QString list = writeList({stars, day, night}, out);

    dlg->show();
    boxes.clear();
    dlg->loadList(list);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].type, styledMessageBox::Warning);
    EXPECT_EQ(boxes[0].text, "The calibration frames of the following tasks cannot be used:<ul><li>stars</li>"
                             "<li>night</li></ul>Cannot load the dark frame: " +
                                 absoluteNativePath(dark.path()) + "<br>not a regular file<br>Cannot load the flat frame: " +
                                 absoluteNativePath(flat) + "<br>not a regular file");
    ASSERT_EQ(dlg->taskItems.size(), 3);
    EXPECT_EQ(dlg->taskItems[0]->darkFramePath, dark.path());
    EXPECT_EQ(dlg->taskItems[0]->flatFramePath, flat);

    boxes.clear();
    runLoaded();
    const QStringList t = logTexts();
    EXPECT_EQ(dark.readersSeen(), 0);
    int at = logAt("Dark frame: " + absoluteNativePath(dark.path()));
    ASSERT_GE(at, 0) << t.join("\n").toStdString();
    EXPECT_EQ(t.value(at + 1), "Cannot load the dark frame: " + absoluteNativePath(dark.path()));
    EXPECT_EQ(dlg->logLines.value(at + 1).first, 4);
    EXPECT_EQ(t.value(at + 2), "not a regular file");
    EXPECT_EQ(t.value(at + 3), "Flat frame: " + absoluteNativePath(flat));
    EXPECT_EQ(t.value(at + 4), "Cannot load the flat frame: " + absoluteNativePath(flat));
    EXPECT_EQ(t.value(at + 5), "not a regular file");
    EXPECT_EQ(summary(), "Tasks: 3, completed: 3, failed: 0, skipped: 0, not run: 0") << t.join("\n").toStdString();
    EXPECT_LT(logAt(absoluteNativePath(unused.path())), 0) << t.join("\n").toStdString();
    EXPECT_EQ(unused.readersSeen(), 0);
    EXPECT_TRUE(QFileInfo::exists(out + "/stars.jpg"));
    EXPECT_TRUE(boxes.empty());
}

TEST_F(BatchFailuresTest, FailingMergeAndFailingWriteEndTheirWait)
{
    const QStringList a = bracketOf(files.filePath("in"), "a");
    int merges = 0;
    setHdrStageOverrideForTests([&merges](generateHDRworker*, int state, bool) -> hdrStageBody_t {
        if (state != 0 || merges++ > 0)
            return {};
        return [](generateHDRworker* w) {
            w->errorText = QStringLiteral("merge refused");
            emit w->finished(false);
        };
    });
    saveResultWorker::setWriteHookForTests([](const QString&) { return false; });
    runList(writeList({{"merge", a}, {"write", a}, {"later", a}}, out));
    EXPECT_EQ(logTexts().filter("Task ended with error").size(), 3) << logTexts().join("\n").toStdString();
    EXPECT_EQ(summary(), "Tasks: 3, completed: 0, failed: 3, skipped: 0, not run: 0<br>Failed: merge, write, later");
    EXPECT_TRUE(QDir(out).entryList(QDir::Files).isEmpty());
}

TEST_F(BatchFailuresTest, AFailedProjectFailsProjectOnlyFormatsAndKeepsTheImage)
{
    const QStringList a = bracketOf(files.filePath("in"), "a");
    setProjectWriteFailureForTests(0);
    format = 19;
    runList(writeList({{"only", a}}, out));
    EXPECT_EQ(levelOf("Failed to save project."), 4) << logTexts().join("\n").toStdString();
    EXPECT_EQ(summary(), "Tasks: 1, completed: 0, failed: 1, skipped: 0, not run: 0<br>Failed: only");

    setProjectWriteFailureForTests(0);
    format = 10;
    // A settings file that cannot be read: the defaults stand in.
    const QString bad = files.filePath("bad.bvsx");
    QFile f(bad);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("not settings");
    f.close();
    // The load names it; the run asks nothing.
    boxes.clear();
    dlg->show();
    dlg->loadList(writeList({{"both", a, QStringLiteral("UsePreset=\"0\" SettingsFn=\"%1\"").arg(bad)}}, out));
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_TRUE(boxes[0].text.contains("Cannot load the settings file: " + absoluteNativePath(bad)))
        << boxes[0].text.toStdString();
    boxes.clear();
    runLoaded();
    EXPECT_EQ(levelOf("Failed to save project."), 3) << logTexts().join("\n").toStdString();
    EXPECT_EQ(levelOf("Failed to load tone mapping settings file, using defaults..."), 4);
    const int at = logAt("Loading settings: " + absoluteNativePath(bad));
    ASSERT_GE(at, 0);
    EXPECT_TRUE(logTexts().value(at + 1).startsWith("Cannot load the settings file: " + absoluteNativePath(bad) +
                                                    ": not well-formed XML"));
    EXPECT_EQ(summary(), "Tasks: 1, completed: 1, failed: 0, skipped: 0, not run: 0");
    EXPECT_EQ(QDir(out).entryList(QDir::Files), QStringList({"both.jpg"}));
    EXPECT_TRUE(boxes.empty());
}

} // namespace
