// A close while photos load: the load stops (no worker starts any more, the
// photos waiting are dropped), its workers are asked to stop and waited for,
// and nothing of the pass is shown or handed on.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QDeadlineTimer>
#include <QThread>

#include <atomic>

#include "app/workerwait.h"
#include "mainwindow/photos_fixture.h"

namespace {

std::atomic<int> heldStarted{0};
std::atomic<int> heldEnded{0};

// Starts decoding only once it is asked to stop (or, should nobody ask, the
// close has asked every worker to stop, or a minute has gone): a close
// always finds it mid-decode.
class heldWorker : public loadPhotoWorker {
public:
    using loadPhotoWorker::loadPhotoWorker;
    int loadPhoto() override
    {
        ++heldStarted;
        const QDeadlineTimer limit(60000);
        while (!stopAsked() && !stopWorkersRequested.load() && !limit.hasExpired())
            QThread::msleep(1);
        const int status = loadPhotoWorker::loadPhoto();
        ++heldEnded;
        return status;
    }
};

const char* const profileNoticeId = "{241B1DB3-8979-4A23-BF1F-0025B6F3503E}";

} // namespace

class PhotosCloseTest : public PhotosTest {
protected:
    void SetUp() override
    {
        PhotosTest::SetUp();
        heldStarted = 0;
        heldEnded = 0;
        ASSERT_TRUE(userDir.isValid());
        readyForCloses(userDir.path());
    }
    // Every load slot free, nothing waiting or being loaded.
    void expectLoadOver()
    {
        const loadingState_t& s = window->loadingState;
        for (int i = 0; i < loadingState_t::slotCount; ++i) {
            EXPECT_EQ(s.loadWorkers[i], nullptr) << i;
            EXPECT_EQ(s.loadThreads[i], nullptr) << i;
        }
        EXPECT_TRUE(s.pendingPhotos.isEmpty());
        EXPECT_TRUE(s.loadingNames.isEmpty());
        EXPECT_EQ(QApplication::overrideCursor(), nullptr);
    }
    QStringList photos(int n)
    {
        QStringList paths;
        for (int i = 0; i < n; ++i)
            paths << jpeg(QString("p%1.jpg").arg(i), 320, 240, 20 + 40 * i);
        return paths;
    }

    QTemporaryDir userDir;
};

// By each road the load can start and the window close: the workers of the
// first wave are asked to stop mid-decode and waited for, no further wave
// starts, and nothing is loaded, shown or handed on; the end of start-up
// coming during the close's wait (with fewer cores than the processor's, a
// notice) shows nothing either.
TEST_F(PhotosCloseTest, ACloseWhileWorkersDecodeStopsTheLoad)
{
    const struct {
        const char* name;
        int coreCount;
        int photos;
        bool atStart;   // the start-up list, else the Add command
        bool exitAction; // Ctrl+Q's action, else the close box
        bool splashEnds; // the splash ends during the close
    } rows[] = {
        {"start-up photos, one worker a wave, the close box", 1, 3, true, false, true},
        {"added photos, two workers a wave, Exit", 2, 5, false, true, false},
    };
    mainWindow::setLoadWorkerFactoryForTests(
        [](imageInfo_t* photo, const pyramid_t& buffer, int id, processingProject* project) -> loadPhotoWorker* {
            return new heldWorker(photo, buffer, id, project, capturePhotoLoadOptions(project, photo));
        });
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        heldStarted = 0;
        heldEnded = 0;
        log.clear();
        boxes.clear();
        handOffs.clear();
        stopWorkersRequested.store(0);
        options->performanceCoreCount = row.coreCount;
        const QStringList paths = photos(row.photos);
        commandLineParams.inputPhotos = row.atStart ? paths : QStringList();
        mainWindow* w = makeWindow();
        w->show();
        if (row.atStart) {
            // The queued start-up load runs with the event loop.
            ASSERT_TRUE(waitFor([]() { return heldStarted.load() > 0; }, 60000));
        } else {
            fileAnswers.push_back(paths);
            w->addAct->trigger();
        }
        ASSERT_TRUE(waitFor([&]() { return heldStarted.load() == row.coreCount; }, 60000));
        EXPECT_EQ(heldEnded.load(), 0);

        if (row.splashEnds)
            QMetaObject::invokeMethod(w, [w]() { w->splashFinished(nullptr); }, Qt::QueuedConnection);
        if (row.exitAction) {
            w->exitAct->trigger();
            EXPECT_FALSE(w->isVisible());
        } else {
            EXPECT_TRUE(sendClose());
        }
        // Waited for, and stopped by request.
        EXPECT_EQ(heldEnded.load(), row.coreCount);
        EXPECT_EQ(logCount("Loading stopped, id="), row.coreCount);
        EXPECT_EQ(logCount("Starting image load threads"), 1);
        const int stopped = logIndex(QString("Photo loading stopped (workers asked to stop: %1, waiting photos "
                                             "dropped: %2)\n")
                                         .arg(row.coreCount)
                                         .arg(row.photos - row.coreCount));
        EXPECT_GT(stopped, logIndex("Closing the main window\n"));
        EXPECT_LT(stopped, logIndex("Waiting for threads to terminate...\n"));
        EXPECT_GT(logIndex("Threads should be terminated now\n"), stopped);
        expectLoadOver();
        // The events still queued (the workers' reports) change nothing.
        QCoreApplication::processEvents();
        EXPECT_EQ(heldStarted.load(), row.coreCount);
        EXPECT_TRUE(w->project->photos.isEmpty());
        EXPECT_TRUE(handOffs.isEmpty());
        EXPECT_TRUE(boxes.empty());
        window.reset();
    }
}

// The application may quit without the window's close: the destructor stops
// the load and waits for its workers before the project goes.
TEST_F(PhotosCloseTest, TheWindowGoingWithoutACloseWaitsForItsWorkers)
{
    options->performanceCoreCount = 2;
    mainWindow::setLoadWorkerFactoryForTests(
        [](imageInfo_t* photo, const pyramid_t& buffer, int id, processingProject* project) -> loadPhotoWorker* {
            return new heldWorker(photo, buffer, id, project, capturePhotoLoadOptions(project, photo));
        });
    makeWindow();
    ASSERT_TRUE(window->addImages(photos(3)));
    ASSERT_TRUE(waitFor([]() { return heldStarted.load() == 2; }, 60000));
    window.reset();
    EXPECT_EQ(heldEnded.load(), 2);
    EXPECT_EQ(logCount("Loading stopped, id="), 2);
    EXPECT_EQ(heldStarted.load(), 2);
}

// The close comes while a box of the load waits for its answer: before any
// worker started (a photo without a colour profile), and at the end of the
// pass (a photo that failed). Nothing starts or is handed on after it.
TEST_F(PhotosCloseTest, ACloseWhileABoxOfTheLoadIsUp)
{
    const struct {
        const char* name;
        bool colorManagement;
        bool failedPhoto;
        QString closeAtBox; // the identifier of the box, or its text's start
        bool started;       // addImages started workers
    } rows[] = {
        {"colour-profile notice", true, false, profileNoticeId, false},
        {"failed photo at the end of the pass", false, true, "Failed to load", true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        log.clear();
        boxes.clear();
        handOffs.clear();
        stopWorkersRequested.store(0);
        options->colorManagementEnabled = row.colorManagement;
        QStringList paths = photos(3);
        if (row.failedPhoto) {
            paths[1] = png("cut.png", 320, 240, 90);
            QFile f(paths[1]);
            ASSERT_TRUE(f.open(QIODevice::ReadWrite));
            f.resize(f.size() / 2);
        }
        mainWindow* w = makeWindow();
        w->show();
        bool closed = false;
        styledMessageBox::setTestHook([&](styledMessageBox& box) {
            boxes.push_back({box.type(), box.text(), box.identifier()});
            if (!closed && (box.identifier() == row.closeAtBox || box.text().startsWith(row.closeAtBox))) {
                closed = true;
                EXPECT_TRUE(sendClose());
            }
            // "Do you really want to exit?" once photos were loaded.
            return int(box.button(styledMessageBox::Yes) ? styledMessageBox::Yes : styledMessageBox::Ok);
        });
        EXPECT_EQ(w->addImages(paths), row.started);
        ASSERT_TRUE(waitFor([&]() { return closed && passIdle(); }, 60000));
        EXPECT_EQ(logCount("Starting image load threads"), row.started ? 1 : 0);
        if (!row.started) {
            EXPECT_TRUE(w->project->photos.isEmpty());
        }
        // The box the close came in, and the exit question when photos
        // were loaded; nothing after them.
        ASSERT_EQ(boxes.size(), row.started ? 2u : 1u);
        if (row.started) {
            EXPECT_EQ(boxes[1].text, "Do you really want to exit?");
        }
        EXPECT_TRUE(handOffs.isEmpty());
        expectLoadOver();
        window.reset();
    }
}
