// The preset thumbnail worker on a real project: every thumbnail equals a
// render of that preset from freshly built tables (the worker keeps tables
// between presets when their inputs did not change), locked panels keep the
// base layer's values, LUT files are read again when they change, and a
// stop request ends a run after the preset in hand with the mutex free.
#include "core/tonemap_fixture.h"

#include "common/test_util.h"
#include "core/tonemap/tmkernel.h"
#include "presets/presetthumbworker.h"

#include <QDir>
#include <QTemporaryDir>

#include <vector>

namespace {

// Appends a knee point made with new; the list keeps the raw pointer, and the test releases such
// lists with freeKneePoints where it clears them.
void addPoint(QList<selKneePoints_t*>& list, double x, double y, double sigma)
{
    list.append(new selKneePoints_t{x, y, sigma});
}

void setCurve(toneCurve_t& c, const QList<QPointF>& points, int type)
{
    // Clearing first lets a curve that already holds points be set again without keeping the old
    // ones; the new points go in as heap copies, and isDefault is cleared.
    c.clearPoints();
    for (const QPointF& p : points)
        c.points.append(new QPointF(p));
    c.type = type;
    c.isDefault = 0;
}

// Rows with red fastest; every entry maps a colour to its inverse.
QByteArray invertingCube(int n, double scale)
{
    // The size line comes first, then one row per entry.
    QByteArray t = "LUT_3D_SIZE " + QByteArray::number(n) + "\n";
    for (int k = 0; k < n * n * n; ++k) {
        // Red runs fastest: for n = 9, k = 10 gives r = 1, g = 1, b = 0. Each channel is scale *
        // (1 - c / (n - 1)), so with scale 1.0, c = 0 gives 1.0, c = 4 gives 0.5 and c = 8 gives
        // 0.
        const int r = k % n, g = (k / n) % n, b = k / (n * n);
        QList<QByteArray> row;
        for (int c : {r, g, b})
            row << QByteArray::number(scale * (1.0 - c / double(n - 1)), 'f', 6);
        t += row.join(' ') + "\n";
    }
    return t;
}

// One thumbnail as finishedSingle hands it over: the preset's id and its image.
struct rendered_t {
    int id;
    QImage image;
};

} // namespace

class PresetThumbWorker : public TonemapFixture {
protected:
    void SetUp() override
    {
        TonemapFixture::SetUp();
        // The user folder must exist before its path goes into the options; the 3dLUT-imports
        // folder under it is where putLut writes the invert.cube that the presets name.
        ASSERT_TRUE(user.isValid());
        options->userFolder = user.path();
        QDir().mkpath(user.path() + "/3dLUT-imports");
        // A 48 by 32 image project with random HDR data and one photo entry;
        // NothingToRenderWithoutPhotos clears that entry to show that the worker then renders
        // nothing.
        makeImageProject(48, 32);
        fillRandomHdr(7, 2.0f);
        project->photos.append(imageInfo_t());
        base = neutralLayer(0);
    }
    void TearDown() override
    {
        // The hook is set through a static call, so it is cleared here; hooks capture the fixture
        // or locals of the test that set them.
        presetThumbWorker::setRenderHookForTests({});
        TonemapFixture::TearDown();
    }

    // Presets that differ in every group of derived tables, some in one only.
    std::vector<presetThumbJob_t> presets()
    {
        // Ids are 10 to 14, all starting neutral. Job 0 stays so. Job 1 changes tone, curves,
        // mask, colour and vignette. Job 2 differs from job 1 in gamma alone. Job 3 has a
        // brightness point and a temperature. Job 4 takes the LUT at 0.75 opacity.
        std::vector<presetThumbJob_t> jobs(5);
        for (int i = 0; i < 5; ++i) {
            jobs[i].id = 10 + i;
            setNeutralTmSettings(&jobs[i].settings);
        }
        tmSettings_t& a = jobs[1].settings;
        a.compression = 0.6;
        a.gamma = 1.3;
        setCurve(a.curveL, {{0, 0}, {0.4, 0.55}, {1, 1}}, 0);
        setCurve(a.curveR, {{0, 0.05}, {1, 0.95}}, 1);
        a.maskEnabled = 1;
        a.maskHighlights = 0.4;
        a.maskShadows = 0.2;
        a.color.saturation = 1.4;
        addPoint(a.color.hueSelectivePoints, 0.3, 0.2, 1.0);
        a.vigAmount = 0.5;
        tmSettings_t& b = jobs[2].settings;
        b = a; // same curves and mask, another gamma
        b.gamma = 0.8;
        tmSettings_t& c = jobs[3].settings;
        addPoint(c.color.brightnessSelectivePoints, 0.5, 0.0, 1.0);
        c.color.temperature = 1.3;
        jobs[4].settings.lutFilePath = "invert.cube";
        jobs[4].settings.lutOpacity = 0.75;
        return jobs;
    }

    // The preset as the spare record renders it from freshly built tables.
    QImage reference(const tmSettings_t& preset)
    {
        tmSettings_t* s = &project->spareSettings;
        copyTmSettings(s, &preset);
        // These four visibility flags are set to 1 for every reference, whatever the preset holds.
        s->color.saturationVisible = 1;
        s->color.colorAdjustVisible = 1;
        s->vignetteVisible = 1;
        s->lutVisible = 1;
        // Tables are built from scratch for every reference; the preview tone mapping then writes
        // three bytes per pixel.
        precalculateTmSettings(project.get(), s);
        const int w = project->width, h = project->height;
        std::vector<uint8_t> rgb(size_t(w) * h * 3);
        doPreviewToneMapping(project.get(), s, rgb.data(), false, false, false);
        QImage image(w, h, QImage::Format_RGB32);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                // Pixel (x, y) starts at (y * w + x) * 3; with w = 48, pixel (2, 1) starts at byte
                // 150.
                const uint8_t* p = &rgb[(size_t(y) * w + x) * 3];
                image.setPixel(x, y, qRgb(p[0], p[1], p[2]));
            }
        // Frees the 3D LUT table loaded for this reference.
        freeTmLut3D(s);
        return image;
    }

    std::vector<rendered_t> run(presetThumbSnapshot_t snapshot, int id = -1)
    {
        std::vector<rendered_t> out;
        // generateThumbs runs in this thread, so the signals reach these lambdas before it
        // returns, and out and finished are filled by then. finished must come exactly once, and
        // presetThumbsMutex must be free afterwards.
        presetThumbWorker worker(project.get(), std::move(snapshot));
        QObject::connect(&worker, &presetThumbWorker::finishedSingle,
                         [&out](int i, QImage image) { out.push_back({i, image}); });
        int finished = 0;
        QObject::connect(&worker, &presetThumbWorker::finished, [&finished]() { ++finished; });
        // The default id -1 renders every job; any other id renders only that job.
        worker.generateThumbs(id);
        EXPECT_EQ(finished, 1);
        EXPECT_TRUE(presetThumbsMutex.tryLock());
        presetThumbsMutex.unlock();
        return out;
    }

    void putLut(const QByteArray& bytes)
    {
        // An ASSERT here leaves only this helper, not the calling test.
        ASSERT_TRUE(testutil::writeFile(user.path() + "/3dLUT-imports/invert.cube", bytes));
    }

    QTemporaryDir user;
    // Layer 0 of the project as neutralLayer gives it; the locked-panel test changes it and copies
    // it into the snapshot's base.
    tmSettings_t* base = nullptr;
};

TEST_F(PresetThumbWorker, EveryThumbnailEqualsAFreshRender)
{
    putLut(invertingCube(9, 1.0));
    presetThumbSnapshot_t snapshot;
    snapshot.jobs = presets();
    const std::vector<rendered_t> images = run(snapshot);
    ASSERT_EQ(images.size(), snapshot.jobs.size());
    // Thumbnails come in job order with matching ids, at the project's 48 by 32 size, and each
    // equals its reference.
    for (size_t i = 0; i < images.size(); ++i) {
        EXPECT_EQ(images[i].id, snapshot.jobs[i].id);
        EXPECT_EQ(images[i].image.size(), QSize(48, 32));
        EXPECT_EQ(images[i].image, reference(snapshot.jobs[i].settings)) << "preset " << i;
    }
    // The presets really differ, the LUT included.
    EXPECT_NE(images[0].image, images[1].image);
    // Jobs 1 and 2 differ only in gamma, so tables kept from job 1 must not stand in for job 2.
    EXPECT_NE(images[1].image, images[2].image);
    EXPECT_NE(images[0].image, images[4].image);

    // One preset wherever it is in the list.
    const std::vector<rendered_t> one = run(snapshot, 13);
    ASSERT_EQ(one.size(), 1u);
    EXPECT_EQ(one[0].id, 13);
    EXPECT_EQ(one[0].image, images[3].image);
}

TEST_F(PresetThumbWorker, LockedPanelsKeepTheBaseLayersValues)
{
    putLut(invertingCube(9, 0.8));
    base->vigAmount = -0.7;
    base->vigSize = 0.4;
    base->vigCenterX = 0.3;
    base->lutFilePath = "invert.cube";
    base->lutOpacity = 1.0;
    base->color.saturation = 0.2;
    presetThumbSnapshot_t snapshot;
    snapshot.jobs = presets();
    snapshot.jobs.pop_back();
    snapshot.vignetteLocked = true;
    snapshot.lutLocked = true;
    snapshot.saturationLocked = true;
    copyTmSettings(&snapshot.base, base);
    const std::vector<rendered_t> images = run(snapshot);
    ASSERT_EQ(images.size(), snapshot.jobs.size());
    for (size_t i = 0; i < images.size(); ++i) {
        tmSettings_t expected;
        // The expected settings are the job's own, with every vignette field, the LUT path and
        // opacity, and the saturation taken from the base layer. Both selective point lists are
        // freed.
        copyTmSettings(&expected, &snapshot.jobs[i].settings);
        expected.vigAmount = base->vigAmount;
        expected.vigSize = base->vigSize;
        expected.vigCenterX = base->vigCenterX;
        expected.vigSmoothness = base->vigSmoothness;
        expected.vigRoundness = base->vigRoundness;
        expected.vigCenterY = base->vigCenterY;
        expected.lutFilePath = base->lutFilePath;
        expected.lutOpacity = base->lutOpacity;
        expected.color.saturation = base->color.saturation;
        freeKneePoints(expected.color.hueSelectivePoints);
        freeKneePoints(expected.color.brightnessSelectivePoints);
        EXPECT_EQ(images[i].image, reference(expected)) << "preset " << i;
    }
    // Job 1's own render differs, so the locks changed its thumbnail.
    EXPECT_NE(images[1].image, reference(snapshot.jobs[1].settings));
}

TEST_F(PresetThumbWorker, ChangedLutFileIsReadAgain)
{
    putLut(invertingCube(9, 1.0));
    presetThumbSnapshot_t snapshot;
    for (int i = 0; i < 2; ++i) {
        presetThumbJob_t job;
        job.id = i;
        setNeutralTmSettings(&job.settings);
        job.settings.lutFilePath = "invert.cube";
        snapshot.jobs.push_back(job);
    }
    // Taken before the run, while the file still holds the size-9 cube at scale 1.0.
    const QImage first = reference(snapshot.jobs[0].settings);
    // When the hook gets id 1, it replaces the file with a size-11 cube at scale 0.5. Job 1 names
    // the same path as job 0, so its thumbnail matches the new file only if the worker reads the
    // file again.
    presetThumbWorker::setRenderHookForTests([this](int id) {
        if (id == 1)
            putLut(invertingCube(11, 0.5));
    });
    const std::vector<rendered_t> images = run(snapshot);
    ASSERT_EQ(images.size(), 2u);
    EXPECT_EQ(images[0].image, first);
    // This reference is computed after the run, from the new file.
    EXPECT_EQ(images[1].image, reference(snapshot.jobs[1].settings));
    EXPECT_NE(images[1].image, first);
}

TEST_F(PresetThumbWorker, StopEndsTheRunAfterThePresetInHand)
{
    presetThumbSnapshot_t snapshot;
    snapshot.jobs = presets();
    for (int way = 0; way < 2; ++way) {
        presetThumbWorker* running = nullptr;
        // Both ways stop during job 11, the second job: way 0 through the worker's requestStop,
        // way 1 through the shared stopWorkersRequested flag.
        presetThumbWorker::setRenderHookForTests([&running, way](int id) {
            if (id != 11)
                return;
            if (way == 0)
                running->requestStop();
            else
                stopWorkersRequested = 1;
        });
        std::vector<int> ids;
        presetThumbWorker worker(project.get(), snapshot);
        // The hook reaches the worker through running, which is set once the worker exists and
        // before generateThumbs can call the hook.
        running = &worker;
        QObject::connect(&worker, &presetThumbWorker::finishedSingle, [&ids](int id, QImage) { ids.push_back(id); });
        worker.generateThumbs();
        // The second preset was cut short: no thumbnail for it, none after.
        EXPECT_EQ(ids, std::vector<int>({10})) << "way " << way;
        EXPECT_TRUE(presetThumbsMutex.tryLock());
        presetThumbsMutex.unlock();
        // The shared flag is reset so that the next way and later tests are not stopped.
        stopWorkersRequested = 0;
    }
}

TEST_F(PresetThumbWorker, NothingToRenderWithoutPhotos)
{
    // With no photos, the run still emits finished once and frees the mutex, as run checks, but
    // yields no thumbnails.
    project->photos.clear();
    presetThumbSnapshot_t snapshot;
    snapshot.jobs = presets();
    EXPECT_TRUE(run(snapshot).empty());
}
