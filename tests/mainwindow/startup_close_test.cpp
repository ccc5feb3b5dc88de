// The end of start-up, the exit questions and the orderly close.
#include <gtest/gtest.h>

#include <QAction>
#include <QActionGroup>
#include <QCheckBox>
#include <QSlider>
#include <QCloseEvent>
#include <QDir>
#include <QFileOpenEvent>
#include <QImage>
#include <QFileInfo>
#include <QSettings>
#include <QTemporaryDir>
#include <QTemporaryFile>
#include <QThread>
#include <QTimer>
#include <QToolBar>

#include <atomic>
#include <cerrno>
#include <cstring>

#include "app/workerwait.h"
#include "core/project.h"
#include "editing/layerstool.h"
#include "core/threadcount.h"
#include "common/test_util.h"
#include "workflow/projectglue.h"
#include "workflow/projectparts.h"
#include "mainwindow/windowdialogs.h"
#include "mainwindow/window_fixture.h"
#include "workflow/batchlog.h"

namespace {

imageInfo_t photoRecord(int id)
{
    imageInfo_t photo;
    photo.id = id;
    photo.path = QString("/photos/p%1.jpg").arg(id);
    return photo;
}

} // namespace

class CloseTest : public MainWindowTest {
protected:
    void SetUp() override
    {
        MainWindowTest::SetUp();
        ASSERT_TRUE(userDir.isValid());
        readyForCloses(userDir.path());
    }
    QString lastPreset() const { return userDir.path() + "/presets/___last.bvsx"; }

    QTemporaryDir userDir;
};

TEST_F(CloseTest, ExitQuestionsByProjectState)
{
    struct row_t {
        const char* name;
        bool photos;
        bool saved;
        bool autoRun;
        int answer;
        bool closes;
        bool asked;
    } rows[] = {
        {"no photos", false, false, false, styledMessageBox::No, true, false},
        {"result saved", true, true, false, styledMessageBox::No, true, false},
        {"declined", true, false, false, styledMessageBox::No, false, true},
        {"confirmed", true, false, false, styledMessageBox::Yes, true, true},
        {"automatic run", true, false, true, styledMessageBox::No, true, false},
    };
    for (const row_t& r : rows) {
        SCOPED_TRACE(r.name);
        boxes.clear();
        log.clear();
        answers.clear();
        answers[QString()] = r.answer;
        commandLineParams.autoProcess = r.autoRun;
        mainWindow* w = makeWindow();
        if (r.photos)
            w->project->photos.append(photoRecord(1));
        w->resultSaved = r.saved;
        EXPECT_EQ(sendClose(), r.closes);
        EXPECT_EQ(!boxes.empty(), r.asked);
        if (r.asked) {
            EXPECT_EQ(boxes.front().text, "Do you really want to exit?");
        }
        // A declined close runs no step of the shutdown.
        EXPECT_EQ(logIndex("Closing the main window\n") >= 0, r.closes);
        EXPECT_EQ(w->isEnabled(), !r.closes);
        if (!r.closes) {
            EXPECT_EQ(stopWorkersRequested.load(), 0);
        }
        w->project->photos.clear();
        window.reset();
        stopWorkersRequested.store(0);
    }
}

TEST_F(CloseTest, PluginExitQuestionSavesOrCloses)
{
    commandLineParams.plugin = true;
    // The hand-back file goes to the host's folder; without one it would land in the working folder.
    QTemporaryDir hostDir;
    commandLineParams.pluginSrcDir = hostDir.path();
    for (int answer : {int(styledMessageBox::Cancel), int(styledMessageBox::Yes), int(styledMessageBox::No)}) {
        SCOPED_TRACE(answer);
        boxes.clear();
        calls.clear();
        answers[QString()] = answer;
        mainWindow* w = makeWindow();
        // The preset library made one at start; only the close may make another.
        QFile::remove(lastPreset());
        w->project->photos.append(photoRecord(1));
        w->project->tmBuffersReady = true;
        const bool closed = sendClose();
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_EQ(boxes.front().text, "Do you want to save the result before exiting and import it to Lightroom?");
        EXPECT_EQ(closed, answer == styledMessageBox::No);
        EXPECT_EQ(calls.contains("saveResultSlot(1,null,0,,1,0)"), answer == styledMessageBox::Yes);
        // The hand-back file is written by the close alone, with the result known then.
        EXPECT_EQ(calls.filter("writePluginCallback(").size(), answer == styledMessageBox::No ? 1 : 0);
        w->project->photos.clear();
        window.reset();
        stopWorkersRequested.store(0);
    }
    // In plug-in mode the last settings are not kept as a preset.
    EXPECT_FALSE(QFileInfo::exists(lastPreset()));
}

// A hand-back file that cannot be written (a folder in its place) is named
// with its reason in a box before the window closes; the folder stays.
TEST_F(CloseTest, PluginCallbackThatCannotBeWrittenIsShownBeforeTheClose)
{
    commandLineParams.plugin = true;
    QTemporaryDir hostDir;
    commandLineParams.pluginSrcDir = hostDir.path();
    const QString callback = hostDir.path() + "/Brivalo3_pluginCallback";
    ASSERT_TRUE(QDir().mkpath(callback));
    answers[QString()] = styledMessageBox::No;
    mainWindow* w = makeWindow();
    w->project->photos.append(photoRecord(1));
    w->project->tmBuffersReady = true;
    EXPECT_TRUE(sendClose());
    ASSERT_EQ(boxes.size(), 2u);
    EXPECT_EQ(boxes[1].type, styledMessageBox::Error);
    EXPECT_EQ(boxes[1].text, "Cannot write file: " + callback + ": " + QString::fromLocal8Bit(strerror(EISDIR)) + ".");
    EXPECT_TRUE(QFileInfo(callback).isDir());
    w->project->photos.clear();
    window.reset();
    stopWorkersRequested.store(0);
}

TEST_F(CloseTest, ShutdownLogsWritesLastPresetAndAbandonsLoading)
{
    mainWindow* w = makeWindow();
    w->show();
    QFile::remove(lastPreset());
    // The copy a post-processing filter keeps for its undo.
    auto* undo = new QTemporaryFile(w->project->sessionPath + "/XXXXXX");
    ASSERT_TRUE(undo->open());
    undo->write("before the filter");
    undo->flush();
    const QString undoPath = undo->fileName();
    w->postProcessUndoFile = undo;
    EXPECT_TRUE(sendClose());
    EXPECT_FALSE(QFile::exists(undoPath));
    EXPECT_EQ(w->postProcessUndoFile, nullptr);
    const int closing = logIndex("Closing the main window\n");
    const int waiting = logIndex("Waiting for threads to terminate...\n");
    const int done = logIndex("Threads should be terminated now\n");
    const int closed = logIndex("Main window closed\n");
    EXPECT_GE(closing, 0);
    EXPECT_GT(waiting, closing);
    EXPECT_GT(done, waiting);
    EXPECT_GT(closed, done);
    // Both worker lists: five load slots and ten named workers, before and after.
    EXPECT_EQ(log.filter(QRegularExpression("^loadPhoto\\.worker\\[\\d\\]=")).size(), 10);
    EXPECT_EQ(log.filter(QRegularExpression("^saveProject\\.worker=")).size(), 2);
    EXPECT_TRUE(QFileInfo(lastPreset()).size() > 0);
    EXPECT_FALSE(w->isEnabled());
    EXPECT_EQ(stopWorkersRequested.load(), 1);
    ASSERT_TRUE(w->projectFileState()->parts);
    EXPECT_TRUE(w->projectFileState()->parts->abandonLoad.load());
    // Nothing was running: no wait logged.
    EXPECT_TRUE(log.filter("still running").isEmpty());
}

TEST_F(CloseTest, AutomaticRunWritesNothingOfTheUsers)
{
    commandLineParams.autoProcess = true;
    mainWindow* w = makeWindow();
    QFile::remove(lastPreset());
    w->presetSizeSlider->setValue(123);
    EXPECT_TRUE(sendClose());
    EXPECT_FALSE(QFileInfo::exists(lastPreset()));
    QSettings s(settingsFilePath(), QSettings::IniFormat);
    EXPECT_FALSE(s.contains("WindowGeometry"));
    EXPECT_FALSE(s.contains("Misc/PresetThumbSize"));
}

TEST_F(CloseTest, PanelStatesStoredAtClose)
{
    mainWindow* w = makeWindow();
    options->misc.healingSize = 77; // no panel yet: the record's value stays
    w->presetSizeSlider->setValue(w->presetSizeSlider->maximum());
    const int size = w->presetSizeSlider->value();
    EXPECT_TRUE(sendClose());
    QSettings s(settingsFilePath(), QSettings::IniFormat);
    EXPECT_EQ(s.value("Misc/PresetThumbSize").toInt(), size);
    EXPECT_EQ(s.value("Misc/Healing/Size").toInt(), 77);
    EXPECT_TRUE(s.contains("Misc/PresetFilter/Option"));
}

// The layers panel's "Intelligent" box and Threshold are written at close and
// come back in the panel of the next start.
TEST_F(CloseTest, MaskPaintingOptionsComeBackAtTheNextStart)
{
    struct row_t {
        bool intelligent;
        int threshold;
    };
    for (const row_t r : { row_t{ false, 7 }, row_t{ true, 2 } }) {
        SCOPED_TRACE(r.intelligent ? "ticked" : "unticked");
        mainWindow* w = makeWindow();
        w->layersPanel->intelligentBox->setChecked(r.intelligent);
        w->layersPanel->thresholdSlider->setValue(r.threshold);
        EXPECT_TRUE(sendClose());
        window.reset();
        QSettings s(settingsFilePath(), QSettings::IniFormat);
        EXPECT_EQ(s.value("Misc/MaskPaintingIntelligent").toBool(), r.intelligent);
        EXPECT_EQ(s.value("Misc/MaskPaintingIntelligentThreshold").toInt(), r.threshold);

        // The next start reads the settings file anew.
        stopWorkersRequested.store(0);
        auto next = std::make_unique<programOptionsSettings>(QRect(0, 0, 800, 600), 0);
        next->userFolder = userDir.path();
        globalOptions = next.get();
        options = std::move(next);
        w = makeWindow();
        EXPECT_EQ(w->layersPanel->intelligentBox->isChecked(), r.intelligent);
        EXPECT_EQ(w->layersPanel->thresholdSlider->value(), r.threshold);
        window.reset();
    }
}

// A worker that ends only after the close asked every worker to stop; its
// finishing call clears the member on the GUI thread, as the real ones do.
TEST_F(CloseTest, RunningWorkersAreWaitedForNeverTerminated)
{
    mainWindow* w = makeWindow();
    auto* fakeWorker = reinterpret_cast<postProcessWorker*>(w);
    auto* fakeSave = reinterpret_cast<saveResultWorker*>(w);
    w->postWorker = fakeWorker;
    w->resultSaveWorker = fakeSave;
    std::atomic<int> saveRounds{0};
    std::atomic<bool> released{false};
    QThread* filter = QThread::create([w]() {
        while (!stopWorkersRequested.load())
            QThread::msleep(1);
        QMetaObject::invokeMethod(w, [w]() { w->postWorker = nullptr; }, Qt::QueuedConnection);
    });
    // The save ignores the stop request until the close has waited past its
    // 50 polls, however long those take on a busy machine.
    QThread* save = QThread::create([w, &saveRounds, &released]() {
        while (!stopWorkersRequested.load() || !released.load())
            QThread::msleep(1);
        saveRounds = 1;
        QMetaObject::invokeMethod(w, [w]() { w->resultSaveWorker = nullptr; }, Qt::QueuedConnection);
    });
    // Runs inside the close's wait, which handles events between polls.
    QTimer release;
    QObject::connect(&release, &QTimer::timeout, [&]() {
        if (logIndex("savePhoto.worker still running, waiting\n") >= 0)
            released = true;
    });
    release.start(1);
    filter->start();
    save->start();
    EXPECT_TRUE(sendClose());
    release.stop();
    released = true;
    EXPECT_EQ(w->postWorker, nullptr);
    EXPECT_EQ(w->resultSaveWorker, nullptr);
    EXPECT_EQ(saveRounds.load(), 1);
    EXPECT_GE(logIndex("savePhoto.worker still running, waiting\n"), 0);
    EXPECT_LT(logIndex("postProcess.worker still running, waiting\n"), 0);
    EXPECT_GT(logIndex("Threads should be terminated now\n"), logIndex("savePhoto.worker still running, waiting\n"));
    filter->wait();
    save->wait();
    delete filter;
    delete save;
}

TEST_F(MainWindowTest, SplashFinishedChecksUpdatesWarnsAndShowsToolBars)
{
    struct row_t {
        const char* name;
        bool autoRun;
        bool autoCheck;
        int cores;
        bool folderReady;
        bool checked;
        bool coreWarning;
    } rows[] = {
        {"interactive", false, true, 2, true, true, true},
        {"automatic run", true, true, 4, true, false, false},
        {"check off", false, false, 4, false, false, false},
    };
    for (const row_t& r : rows) {
        SCOPED_TRACE(r.name);
        calls.clear();
        boxes.clear();
        log.clear();
        commandLineParams.autoProcess = r.autoRun;
        options->misc.autoCheckUpdates = r.autoCheck;
        options->idealThreadCount = 4;
        options->performanceCoreCount = r.cores;
        options->userFolderReady = r.folderReady;
        mainWindow* w = makeWindow();
        w->fileToolBar->hide();
        EXPECT_FALSE(w->startupCompleted);
        w->splashFinished(nullptr);
        EXPECT_TRUE(w->startupCompleted);
        EXPECT_EQ(logIndex("Checking for updates (automatic)\n") >= 0, r.checked);
        EXPECT_FALSE(w->fileToolBar->isHidden());
        if (w->pluginToolBar) {
            EXPECT_TRUE(w->pluginToolBar->isHidden());
        }
        int next = 0;
        if (r.coreWarning) {
            ASSERT_GT(boxes.size(), 0u);
            EXPECT_EQ(boxes[0].identifier, "{987FFD2D-5B44-46CB-A985-7D5339C003E8}");
            EXPECT_TRUE(boxes[0].text.contains(QString("using %1 out of 4 CPU cores").arg(getThreadCount(0))));
            next = 1;
        }
        EXPECT_EQ(int(boxes.size()), next + (r.folderReady ? 0 : 1));
        if (!r.folderReady) {
            EXPECT_TRUE(boxes.back().text.startsWith("Brivalo has no permissions to access the User Data folder"));
        }
        window.reset();
    }
}

TEST_F(MainWindowTest, ExiftoolFailureNotice)
{
    mainWindow* w = makeWindow();
    commandLineParams.autoProcess = true;
    w->notifyAboutExiftoolError();
    EXPECT_TRUE(boxes.empty());
    commandLineParams.autoProcess = false;
    w->project->batchActive = true;
    w->notifyAboutExiftoolError();
    EXPECT_TRUE(boxes.empty());
    ASSERT_EQ(w->batchDialog->logLines.size(), 1);
    EXPECT_EQ(w->batchDialog->logLines[0].first, 3);
    EXPECT_EQ(w->batchDialog->logLines[0].second,
              "Exiftool failed to initialize. EXIF transfer and color space extraction are disabled!");
    w->project->batchActive = false;
    w->notifyAboutExiftoolError();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].identifier, "{351855B2-87DB-421C-A02C-316942798045}");
}

// Files opened from the desktop arrive one event each; a burst opens together
// 250 ms after its last event, missing and unknown files dropped.
TEST_F(MainWindowTest, FileOpenEventsGatherABurst)
{
    QTemporaryDir dir;
    QImage(64, 48, QImage::Format_RGB32).save(dir.filePath("a.png"));
    QImage(64, 48, QImage::Format_RGB32).save(dir.filePath("b.png"));
    testutil::writeFile(dir.filePath("notes.txt"), "text");
    mainWindow* w = makeWindow();
    // The window's slot gets the paths as the application object hands them
    // on after start-up.
    for (const char* name : {"a.png", "missing.png", "notes.txt", "b.png"})
        w->addFileToOpen(dir.filePath(name));
    ASSERT_NE(w->fileOpenTimer, nullptr);
    EXPECT_EQ(w->filesToOpen, QStringList({dir.filePath("a.png"), dir.filePath("b.png")}));
    ASSERT_TRUE(waitFor([w]() { return w->fileOpenTimer == nullptr; }, 5000));
    // Both photos went to one adding call.
    EXPECT_EQ(log.filter("Getting image info: ").size(), 2) << log.filter("image").join("").toStdString();
    // Plug-in mode ignores drops altogether.
    commandLineParams.plugin = true;
    log.clear();
    w->addDroppedImages({dir.filePath("a.png")});
    EXPECT_TRUE(log.filter("Getting image info: ").isEmpty());
}
