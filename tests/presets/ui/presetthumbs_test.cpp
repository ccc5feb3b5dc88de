// Preset thumbnails in the window: placeholders without photos, the
// background run on an image (visible items first), the padlocks, the
// one-preset render, the default preset's new settings, and stopping runs
// that are busy: never a deadlock, never a terminated thread.
#include "presets/ui/presetlibrary_fixture.h"

#include <QPushButton>
#include <QThread>
#include <QTimer>

#include <atomic>
#include <mutex>
#include <vector>

#include "panels/tonepanels.h"
#include "presets/presetlibrary.h"

class PresetThumbsTest : public PresetLibraryTest {
protected:
    void SetUp() override
    {
        PresetLibraryTest::SetUp();
        writeBuiltIns({"apple.bvsx"});
        writePreset(presets + "/a.bvsx", 0.5);
        writePreset(presets + "/g/b.bvsx", 0.7);
    }
};

TEST_F(PresetThumbsTest, PlaceholdersWithoutPhotos)
{
    mainWindow* w = makeWindow();
    w->invalidatePresets();
    EXPECT_EQ(w->presetWorker, nullptr);
    for (presetItem* i : w->presetItems) {
        EXPECT_FALSE(i->hasThumbnail);
        EXPECT_EQ(QSize(i->thumbnailWidth, i->thumbnailHeight), QSize(148, 111));
    }
    EXPECT_GE(logIndex("invalidatePresets - done (not thd), 148x111\n"), 0);
}

TEST_F(PresetThumbsTest, BackgroundRunRendersVisibleItemsFirst)
{
    mainWindow* w = makeWindow();
    giveImage();
    setFilter(1);
    std::mutex lock;
    std::vector<int> order;
    presetThumbWorker::setRenderHookForTests([&](int id) {
        std::lock_guard<std::mutex> guard(lock);
        order.push_back(id);
    });
    w->invalidatePresets();
    ASSERT_NE(w->presetWorker, nullptr);
    ASSERT_TRUE(runFinished());
    EXPECT_GE(logIndex("invalidatePresets - done (thd)\n"), 0);
    for (presetItem* i : w->presetItems) {
        EXPECT_TRUE(i->hasThumbnail) << i->caption->text().toStdString();
        EXPECT_EQ(i->renderedImage.size(), QSize(48, 32));
    }
    // The built-in presets are shown, the user presets come after them.
    ASSERT_EQ(order.size(), size_t(w->presetItems.size()));
    std::vector<int> expected;
    for (bool hidden : {false, true})
        for (presetItem* i : w->presetItems)
            if (i->isHidden() == hidden)
                expected.push_back(i->id);
    EXPECT_EQ(order, expected);
    EXPECT_NE(item("a")->renderedImage, item("b")->renderedImage);

    // Nothing missing: no new run.
    const int logged = log.size();
    w->invalidatePresets(true, true);
    EXPECT_EQ(w->presetWorker, nullptr);
    EXPECT_EQ(log.mid(logged).filter("done").size(), 0);

    // A hidden item gets its own thumbnail when asked.
    presetItem* hidden = item("b");
    ASSERT_TRUE(hidden->isHidden());
    hidden->renderedImage = QImage();
    hidden->setThumbnail(nullptr, 148, 111);
    w->renderPresetThumbNow(hidden);
    EXPECT_TRUE(hidden->hasThumbnail);
    EXPECT_EQ(hidden->renderedImage.size(), QSize(48, 32));
}

TEST_F(PresetThumbsTest, LockedVignetteShowsTheBaseLayersVignette)
{
    writePreset(presets + "/v1.bvsx", 1.0);
    writePreset(presets + "/v2.bvsx", 1.0);
    mainWindow* w = makeWindow();
    giveImage();
    // Two presets that differ in their vignette only.
    item("v1")->settings.vigAmount = 0.8;
    item("v2")->settings.vigAmount = -0.8;
    w->invalidatePresets();
    ASSERT_TRUE(runFinished());
    EXPECT_NE(item("v1")->renderedImage, item("v2")->renderedImage);

    w->project->layerSettings[0].vigAmount = 0.3;
    ASSERT_NE(w->vignettePanel->lockButton, nullptr);
    // The padlock asks for new thumbnails by itself.
    w->vignettePanel->lockButton->click();
    ASSERT_NE(w->presetWorker, nullptr);
    ASSERT_TRUE(runFinished());
    const QImage locked = item("v1")->renderedImage;
    EXPECT_EQ(item("v2")->renderedImage, locked);

    // That is the preset rendered with the base layer's vignette.
    w->vignettePanel->lockButton->click();
    ASSERT_TRUE(runFinished());
    item("v1")->settings.vigAmount = 0.3;
    w->invalidatePresets();
    ASSERT_TRUE(runFinished());
    EXPECT_EQ(item("v1")->renderedImage, locked);
    EXPECT_NE(item("v2")->renderedImage, locked);
}

TEST_F(PresetThumbsTest, SetAndResetDefault)
{
    mainWindow* w = makeWindow();
    giveImage();
    presetItem* a = item("a");
    presetItem* def = w->findPresetItem(presetDefaultId);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(def, nullptr);
    calls.clear();
    a->thumbnailLabel->withMenu()->defaultAction->trigger();
    EXPECT_EQ(options->misc.defaultToneMappingSettings, a->path);
    // The chosen preset is applied, the default item takes the layer's
    // settings, rendering and path, and is selected.
    EXPECT_TRUE(calls.contains(QString("presetItemChanged(%1,0)").arg(a->id)));
    EXPECT_EQ(def->path, a->path);
    EXPECT_EQ(def->thumbnailLabel->toolTip(), a->path);
    EXPECT_NEAR(def->settings.compression, w->project->layerSettings[0].compression, 1e-12);
    EXPECT_TRUE(def->hasThumbnail);
    EXPECT_EQ(def->renderedImage.size(), QSize(48, 32));
    EXPECT_EQ(calls.filter("presetItemChanged").last(), QString("presetItemChanged(%1,1)").arg(presetDefaultId));

    // "Reset default" goes back to the built-in file.
    calls.clear();
    def->thumbnailLabel->withMenu()->defaultAction->trigger();
    EXPECT_EQ(options->misc.defaultToneMappingSettings, builtInDefaultPresetFile());
    EXPECT_EQ(def->path, builtInDefaultPresetFile());
    EXPECT_EQ(def->thumbnailLabel->toolTip(), builtInDefaultPresetFile());
    EXPECT_NEAR(w->project->layerSettings[0].compression, 1.4, 1e-6);
    EXPECT_NEAR(def->settings.compression, 1.4, 1e-6);
    EXPECT_TRUE(calls.contains(QString("presetItemChanged(%1,1)").arg(presetDefaultId)));
}

TEST_F(PresetThumbsTest, ChangesDuringRunsNeverDeadlock)
{
    mainWindow* w = makeWindow();
    giveImage();
    answers[QString()] = styledMessageBox::Yes;
    // Slow presets, so that every change meets a run in progress; short polls.
    presetThumbWorker::setRenderHookForTests([](int) { QThread::msleep(2); });
    setWorkerWaitIntervalForTests(2);
    for (int round = 0; round < 50; ++round) {
        w->invalidatePresets();
        w->addPresetButton->click();
        presetItem* added = w->presetItems.isEmpty() ? nullptr : item("user_1");
        ASSERT_NE(added, nullptr) << "round " << round;
        added->renameItem();
        w->invalidatePresets();
        w->presetItemReplace(added->id, true);
        w->invalidatePresets();
        added->thumbnailLabel->withMenu()->defaultAction->trigger();
        w->invalidatePresets();
        w->presetItemRemove(added->id);
        QCoreApplication::processEvents();
    }
    ASSERT_TRUE(runFinished());
    EXPECT_TRUE(presetThumbsMutex.tryLock());
    presetThumbsMutex.unlock();
    EXPECT_FALSE(QFile::exists(presets + "/user_1.bvsx"));
}

TEST_F(PresetThumbsTest, SlowWorkerIsWaitedForNeverTerminated)
{
    mainWindow* w = makeWindow();
    giveImage();
    setWorkerWaitIntervalForTests(5);
    // The first preset ignores the stop and ends only once the window has
    // waited past its 50 polls (whatever time that takes on a busy machine).
    std::atomic<int> rendered{0};
    std::atomic<bool> released{false};
    presetThumbWorker::setRenderHookForTests([&rendered, &released](int) {
        if (rendered.fetch_add(1) == 0) {
            while (!released.load())
                QThread::msleep(1);
        }
    });
    w->invalidatePresets();
    ASSERT_NE(w->presetWorker, nullptr);
    ASSERT_TRUE(waitFor([&]() { return rendered.load() > 0; }));
    // Runs inside the window's wait, which handles events between polls.
    QTimer release;
    QObject::connect(&release, &QTimer::timeout, [&]() {
        if (logIndex("presetThumbWorker still running, waiting\n") >= 0)
            released = true;
    });
    release.start(1);
    calls.clear();
    w->invalidatePresets(false, false);
    release.stop();
    released = true;
    // Waited for: the run is over and the placeholders followed.
    EXPECT_EQ(w->presetWorker, nullptr);
    EXPECT_GE(logIndex("presetThumbWorker still running, waiting\n"), 0);
    EXPECT_EQ(rendered.load(), 1);
    EXPECT_GE(logIndex("invalidatePresets - done (not thd), 48x32\n"), 0);
    EXPECT_TRUE(presetThumbsMutex.tryLock());
    presetThumbsMutex.unlock();
}
