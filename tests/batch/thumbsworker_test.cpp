// Task thumbnails: the labels of multi-image photos, files without a
// thumbnail, a pause in the middle of a walk, tasks added or removed while it
// runs, and deliveries for removed tasks.
#include <gtest/gtest.h>

#include <QImage>
#include <QMutex>
#include <QSemaphore>
#include <QTemporaryDir>
#include <QTimer>

#include <atomic>
#include <vector>

#include "batch/thumbsworker.h"
#include "common/gui_wait.h"
#include "common/test_util.h"
#include "common/watched_pipe.h"

namespace {

struct delivery_t {
    int task, label, photo;
    bool success;
    QSize size;
};

class ThumbsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        QObject::connect(&runner, &thumbsRunner::delivered,
                         [this](int task, int label, int photo, QImage* thumb, bool success) {
                             deliveries.push_back({task, label, photo, success, thumb ? thumb->size() : QSize()});
                             delete thumb;
                         });
        QObject::connect(&runner, &thumbsRunner::walkFinished, [this]() { ++walks; });
    }
    void TearDown() override { getThumbsWorker::setReaderForTests({}); }

    // A reader that counts its calls (and may hold each one at a gate);
    // entered counts the calls that have begun.
    void countingReader(QSemaphore* gate = nullptr)
    {
        getThumbsWorker::setReaderForTests([this, gate](const QString& path, int, QImage** image, int h, int shot) {
            ++entered;
            if (gate)
                gate->acquire();
            QMutexLocker lock(&readsMutex);
            reads << QString("%1#%2").arg(path).arg(shot);
            **image = QImage(h * 3 / 2, h, QImage::Format_ARGB32);
            return true;
        });
    }
    static thumbTask_t task(int id, const QStringList& paths, const QList<int>& counts = {})
    {
        thumbTask_t t;
        t.taskId = id;
        t.paths = paths;
        t.imageCounts = counts;
        return t;
    }
    bool walkDone(int n = 1)
    {
        return testutil::waitFor([&]() { return walks >= n && !runner.running(); }, 30000);
    }

    thumbsRunner runner;
    std::vector<delivery_t> deliveries;
    int walks = 0;
    QMutex readsMutex;
    QStringList reads;
    std::atomic<int> entered{0};
};

} // namespace

// A RAW of three images and a JPEG: four deliveries, labels counting images.
TEST_F(ThumbsTest, LabelsCountTheImagesOfEachPhoto)
{
    countingReader();
    runner.renderHeight = 60;
    runner.tasks.append(task(7, {"/p/a.nef", "/p/b.jpg"}, {3, 1}));
    runner.start();
    ASSERT_TRUE(walkDone());
    ASSERT_EQ(deliveries.size(), 4u);
    const int expected[4][2] = {{0, 0}, {1, 0}, {2, 0}, {3, 1}};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(deliveries[i].task, 7);
        EXPECT_EQ(deliveries[i].label, expected[i][0]);
        EXPECT_EQ(deliveries[i].photo, expected[i][1]);
        EXPECT_EQ(deliveries[i].size, QSize(90, 60));
    }
    EXPECT_EQ(reads, QStringList({"/p/a.nef#1", "/p/a.nef#2", "/p/a.nef#3", "/p/b.jpg#1"}));
    EXPECT_TRUE(runner.tasks.visited(7));

    // A new start has nothing left to do: no photo is read again.
    runner.start();
    ASSERT_TRUE(walkDone(2));
    EXPECT_EQ(reads.size(), 4);
}

// The real readers: a JPEG scaled to the render height, a FITS file and a
// missing file and a pipe without a thumbnail (delivered as failures).
TEST_F(ThumbsTest, RealReadersAndFilesWithoutThumbnail)
{
    QTemporaryDir dir;
    const QString jpeg = dir.filePath("a.jpg");
    ASSERT_TRUE(QImage(400, 200, QImage::Format_RGB32).save(jpeg, "JPG"));
    const QString fits = dir.filePath("b.fits");
    testutil::writeFile(fits, QByteArray("SIMPLE  =                    T").leftJustified(2880, ' '));
    // A pipe named like a photo is never opened.
    testutil::watchedPipe pipe(dir.filePath("p.jpg"));
    ASSERT_TRUE(pipe.made());
    runner.renderHeight = 50;
    runner.tasks.append(task(1, {jpeg, fits, dir.filePath("gone.jpg"), pipe.path()}));
    runner.start();
    ASSERT_TRUE(walkDone());
    ASSERT_EQ(deliveries.size(), 4u);
    EXPECT_TRUE(deliveries[0].success);
    EXPECT_EQ(deliveries[0].size, QSize(100, 50));
    EXPECT_FALSE(deliveries[1].success);
    EXPECT_FALSE(deliveries[2].success);
    EXPECT_FALSE(deliveries[3].success);
    EXPECT_EQ(pipe.readersSeen(), 0);
}

// A pause stops the walk within one photo; tasks removed meanwhile get no
// deliveries, tasks added are reached, and the next walk skips what is done.
TEST_F(ThumbsTest, PauseRemoveAndRestart)
{
    QSemaphore gate;
    countingReader(&gate);
    for (int id = 0; id < 4; ++id)
        runner.tasks.append(task(id, {QString("/p/%1a.jpg").arg(id), QString("/p/%1b.jpg").arg(id)}));
    runner.start();
    gate.release(3); // task 0 and the first photo of task 1
    ASSERT_TRUE(testutil::waitFor([&]() { return deliveries.size() == 3 && entered.load() == 4; }, 30000));
    // The walk waits in the second photo of task 1; task 1 goes, and the
    // pause lets that photo finish and ends the walk there.
    runner.tasks.remove(1);
    QTimer::singleShot(0, [&gate]() { gate.release(1); });
    runner.pause();
    EXPECT_FALSE(runner.running());
    EXPECT_EQ(walks, 1);
    EXPECT_EQ(reads.size(), 4);
    EXPECT_EQ(deliveries.size(), 3u); // the thumbnail of the removed task was dropped

    runner.tasks.remove(2);
    runner.tasks.append(task(9, {"/p/9a.jpg"}));
    gate.release(100);
    runner.start();
    ASSERT_TRUE(walkDone(2));
    QStringList delivered;
    for (const delivery_t& d : deliveries)
        delivered << QString("%1/%2").arg(d.task).arg(d.label);
    EXPECT_EQ(delivered, QStringList({"0/0", "0/1", "1/0", "3/0", "3/1", "9/0"}));
    EXPECT_EQ(reads.size(), 7);
}
