// The project's life: the questions of a new or closed project, plug-in
// refusals, the scratch-space warning, waiting for a late worker, and the
// workflow tabs' texts and refused changes.
#include "window_fixture.h"

#include <QPushButton>
#include <QTimer>

#include "core/project.h"
#include "mainwindow/docks.h"
#include "platform/system.h"

namespace {

// Each test gets a window built with newProjectShowFileOpen on, and bannersAtStart holds the "New
// project" lines that building it already logged, so banners() counts only the banners a test
// itself causes.
class LifecycleTest : public MainWindowTest {
protected:
    void SetUp() override
    {
        MainWindowTest::SetUp();
        // This is set before makeWindow. The close test checks that even with it on, closing a
        // project asks for no file.
        options->newProjectShowFileOpen = true;
        makeWindow();
        bannersAtStart = log.count("New project\n");
    }
    void TearDown() override
    {
        // This clears the disk-space override so that one test's fake sizes do not reach the next
        // test.
        setDiskSpaceForTests({});
        MainWindowTest::TearDown();
    }
    void addPhoto()
    {
        // One photo in use makes the project non-empty, so a test can tell from photos.size()
        // whether the project was kept or cleared.
        imageInfo_t photo;
        photo.path = "/tmp/a.jpg";
        photo.inUse = true;
        window->project->photos.append(photo);
    }
    int banners() const { return log.count("New project\n") - bannersAtStart; }
    int bannersAtStart = 0;
};

} // namespace

TEST_F(LifecycleTest, NewProjectAsksAndNoKeepsEverything)
{
    addPhoto();
    // Answering No keeps the photo. No banner is logged and no file dialog is requested.
    answers[QString()] = styledMessageBox::No;
    window->newAct->trigger();
    ASSERT_FALSE(boxes.empty());
    EXPECT_EQ(boxes.back().text, QString("Are you sure you want to start a new project?"));
    EXPECT_EQ(window->project->photos.size(), 1);
    EXPECT_EQ(banners(), 0);
    EXPECT_TRUE(fileRequests.empty());
}

TEST_F(LifecycleTest, CloseProjectAsksOnceAndOpensNoFileDialog)
{
    addPhoto();
    answers[QString()] = styledMessageBox::Yes;
    window->closeProject();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes.at(0).text, QString("Close current project?"));
    EXPECT_TRUE(window->project->photos.isEmpty());
    EXPECT_TRUE(fileRequests.empty());
    EXPECT_EQ(banners(), 1);
    EXPECT_EQ(window->rightTabs->currentIndex(), 0);
}

TEST_F(LifecycleTest, PluginRefusesNewButCloseProjectEndsPluginAndAutoMode)
{
    // In plug-in mode New is refused with a box and keeps the photo. closeProject, answered Yes,
    // still clears the photos and turns off both flags.
    commandLineParams.plugin = true;
    commandLineParams.autoProcess = true;
    addPhoto();
    window->newAct->trigger();
    ASSERT_FALSE(boxes.empty());
    EXPECT_EQ(boxes.back().text, QString("This function is unavailable when working in plug-in mode."));
    EXPECT_EQ(window->project->photos.size(), 1);
    answers[QString()] = styledMessageBox::Yes;
    window->closeProject();
    EXPECT_TRUE(window->project->photos.isEmpty());
    EXPECT_FALSE(commandLineParams.plugin);
    EXPECT_FALSE(commandLineParams.autoProcess);
}

TEST_F(LifecycleTest, LittleScratchSpaceWarnsThenGoesOn)
{
    // Only the scratch folder in use is short of space.
    const QString scratch = options->scratchpad.pathCurrent;
    ASSERT_FALSE(scratch.isEmpty());
    // The total size (free false) is 50000 MB for every path, and the free space is 1000 MB for
    // the scratch folder and 40000 MB elsewhere. So the warning names only the scratch folder, and
    // the log line reads 1000.0 MB / 50000.0 MB.
    setDiskSpaceForTests([scratch](const QString& path, bool free) {
        return !free ? 50000.0 : path == scratch ? 1000.0 : 40000.0;
    });
    options->newProjectShowFileOpen = false;
    // The warning comes first, and the project still starts: exactly one banner.
    window->newProject();
    ASSERT_FALSE(boxes.empty());
    EXPECT_TRUE(boxes.at(0).text.startsWith("There is little free disk space for temporary data ("))
        << boxes.at(0).text.toStdString();
    EXPECT_TRUE(boxes.at(0).text.contains("('" + scratch + "': 1000.0 MB)")) << boxes.at(0).text.toStdString();
    EXPECT_EQ(banners(), 1);
    EXPECT_GE(logIndex("Scratchpad disk free space: 1000.0 MB / 50000.0 MB\n"), 0);
}

TEST_F(LifecycleTest, WaitsForALateWorkerAndIgnoresANestedCall)
{
    options->newProjectShowFileOpen = false;
    // A worker that ends only after a while; never terminated.
    static int dummy;
    // A non-null presetWorker is what newProject waits on; the static int only supplies an address
    // for it.
    window->presetWorker = reinterpret_cast<presetThumbWorker*>(&dummy);
    // At 150 ms, while the first call is still waiting, a second newProject arrives. The single
    // banner shows that it is ignored.
    QTimer::singleShot(150, window.get(), [this]() { window->newProject(true, false); });
    // At 400 ms the worker counts as gone, which lets the first call finish and log "* Done".
    QTimer::singleShot(400, window.get(), [this]() { window->presetWorker = nullptr; });
    window->newProject(true, false);
    EXPECT_EQ(window->presetWorker, nullptr);
    EXPECT_EQ(banners(), 1);
    EXPECT_GE(logIndex("* Done\n"), 0);
}

TEST_F(LifecycleTest, TabTextsAndARefusedPostProcessingStep)
{
    myQTabWidget* tabs = window->rightTabs;
    tabs->setEnabled(true);
    for (int i = 0; i < 3; ++i)
        tabs->setTabEnabled(i, true);
    window->rightTabChanged(2);
    EXPECT_EQ(tabs->tabText(0), QString("   1   "));
    EXPECT_EQ(tabs->tabText(1), QString("   2   "));
    EXPECT_EQ(tabs->tabText(2), QString("   3: Postprocessing   "));
    window->project->tmBuffersReady = true;
    window->previousTab = 1;
    {
        // Switching with signals blocked means rightTabChanged runs only from the explicit call
        // below, not once more from the tab widget.
        const bool blocked = tabs->blockSignals(true);
        tabs->setCurrentIndex(2);
        tabs->blockSignals(blocked);
    }
    // Declining sends the tabs back to 1 and leaves previousTab at 1. The descriptive text then
    // moves from tab 3 to tab 2.
    answers[QString()] = styledMessageBox::No;
    window->rightTabChanged(2);
    EXPECT_EQ(boxes.back().text, QString("Before starting to work with the filters, the photo must be tone mapped at "
                                         "full resolution. Do you want to do it now?"));
    EXPECT_EQ(tabs->currentIndex(), 1);
    EXPECT_EQ(window->previousTab, 1);
    EXPECT_EQ(tabs->tabText(1), QString("   2: Tone mapping   "));
    EXPECT_EQ(tabs->tabText(2), QString("   3   "));
}
